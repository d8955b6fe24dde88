// Document numbers <prefix>-<YYYY>-<NNNN>: the next one of a prefix in the year of saving.
#pragma once

#include <string>
#include <string_view>

#include "api/storage/db.hpp"

namespace vamor::api {

// The number after the largest sequence that any row holds for `prefix` and the current local
// year (prefix letters in any case), at least four digits. Call inside the block's transaction
// before the row is stored: it takes the numbering lock, held until the block ends, so that two
// documents saved at the same moment never get one number.
std::string next_doc_no(db::Connection& conn, std::string_view prefix);

}  // namespace vamor::api
