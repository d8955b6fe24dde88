// The data checkup: gaps and contradictions of the register, each with a severity and the record
// to mend, and the health score they leave.
#pragma once

#include "api/storage/db.hpp"

namespace vamor::api {

// {total, info_total, summary, items, score}: one bounded query per rule and table, the issues
// sorted by severity and type, the first 500 listed, numbers as stored (the caller masks
// extra.id_card). Throws db::DbError.
Json data_checkup(db::Connection& conn);

}  // namespace vamor::api
