// Rewrites one MySQL-dialect statement for SQLite. Pure text in, text out; no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vamor::db {

// All steps below, in order; a rewritten SHOW COLUMNS is final.
std::string adapt_sql(std::string_view sql);

// SHOW COLUMNS FROM t [LIKE 'c'] -> SELECT name AS Field FROM pragma_table_info('t') [WHERE name='c'].
std::optional<std::string> rewrite_show_columns(std::string_view sql);
// INSERT INTO t (cols) VALUES (vals) ON DUPLICATE KEY UPDATE … -> … ON CONFLICT(<first col>) DO UPDATE SET …
std::string rewrite_on_duplicate(std::string_view sql);
// FIELD(x, a1, …, an) -> (CASE x WHEN a1 THEN 1 … ELSE 0 END)
std::string rewrite_field(std::string_view sql);
std::vector<std::string> split_args(std::string_view text);
// INSERT IGNORE, CHAR_LENGTH(, CAST(x AS UNSIGNED), then rewrite_group_concat.
std::string rewrite_mysql_funcs(std::string_view sql);
// GROUP_CONCAT(… ORDER BY … SEPARATOR '…') -> SQLite's GROUP_CONCAT, or the registered
// vamor_group_concat_distinct(x, sep) aggregate for DISTINCT with a separator other than ",".
std::string rewrite_group_concat(std::string_view sql);
// %s -> ? everywhere; %% stays.
std::string rewrite_placeholders(std::string_view sql);

}  // namespace vamor::db
