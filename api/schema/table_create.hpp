// CREATE TABLE statements of the tables the service adds itself, in the dialect of the connection.
#pragma once

#include <string>
#include <string_view>

namespace vamor::api {

// "CREATE TABLE IF NOT EXISTS <table>" with an auto-increment `id`, then `columns` (each ending in
// a comma), then `created_at` and `updated_at`. SQLite: both stamps default to local time, without
// keys; MySQL: `updated_at` follows every update, `mysql_keys` (the primary key first) end the list,
// InnoDB, utf8mb4.
std::string create_table_sql(std::string_view table, std::string_view columns, bool sqlite,
                             std::string_view mysql_keys);

}  // namespace vamor::api
