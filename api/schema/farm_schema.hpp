// The farm-subsidy register: household plots and the plantings that divide them.
#pragma once

#include "api/storage/db.hpp"

namespace vamor::api {

// Creates farm_plots and farm_plantings where missing, in the connection's dialect.
void ensure_farm_tables(db::Connection& conn);

}  // namespace vamor::api
