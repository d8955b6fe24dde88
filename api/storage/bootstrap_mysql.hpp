// The start step of shared mode. A shared MySQL database is made from the base schema file with
// the MySQL tools and holds no account; its first administrator is created here, as the
// standalone bootstrap creates it in a new SQLite file.
#pragma once

#include "api/storage/db.hpp"

namespace vamor::db {

// When the shared database has no user, creates the first administrator ("admin", password
// first_admin_password()) and gives true. Services that start at the same moment on one database
// take turns on a server lock, so exactly one creates it. Throws std::runtime_error when the
// schema is missing or the lock cannot be had, DbError when the server cannot be reached.
bool ensure_shared_db(const MysqlSettings& settings);

}  // namespace vamor::db
