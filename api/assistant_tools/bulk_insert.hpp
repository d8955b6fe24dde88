// Many rows into one table with multi-row INSERT statements, so that a sync or an import of tens
// of thousands of rows costs a few hundred statements instead of one round trip (and, on MySQL,
// one commit) per row.
#pragma once

#include <string_view>
#include <vector>

#include "api/storage/db.hpp"

namespace vamor::api {

// Inserts `rows` (each with one value per column of `columns`, a text like "t(a, b, c)") in
// statements of at most `per_statement` rows. Throws what the connection throws.
void insert_rows(db::Connection& conn, std::string_view table_and_columns, const std::vector<db::Params>& rows,
                 std::size_t per_statement = 400);

}  // namespace vamor::api
