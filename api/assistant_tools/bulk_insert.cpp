/*
 * Splits the rows into runs and sends each run as one INSERT with its values flattened in row
 * order; no rows means no statement.
 */
#include "api/assistant_tools/bulk_insert.hpp"

#include <algorithm>
#include <string>

#include "api/sql_in_list.hpp"

namespace vamor::api {

void insert_rows(db::Connection& conn, std::string_view table_and_columns, const std::vector<db::Params>& rows,
                 std::size_t per_statement) {
    // Zero would leave the loop stuck at its start. With 400, 1000 rows go out as 400, 400 and
    // 200.
    per_statement = std::max<std::size_t>(per_statement, 1);
    for (std::size_t start = 0; start < rows.size(); start += per_statement) {
        const std::size_t end = std::min(rows.size(), start + per_statement);
        std::string sql = "INSERT INTO " + std::string(table_and_columns) + " VALUES";
        db::Params params;
        for (std::size_t i = start; i < end; ++i) {
            sql += (i == start ? "(" : ",(") + placeholders(rows[i].size()) + ")";
            params.insert(params.end(), rows[i].begin(), rows[i].end());
        }
        conn.execute(sql, params);
    }
}

}  // namespace vamor::api
