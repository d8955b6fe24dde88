// The MySQL backend (MariaDB Connector/C): every statement commits at once, statements with
// parameters run prepared with every value bound, and connections of blocks that ended cleanly
// wait in a small pool for the next block.
#pragma once

#include <memory>

#include "api/storage/db.hpp"

namespace vamor::db {

// A MySQL connection (autocommit on, utf8mb4, connect time-out 5 s, read and write time-outs
// 30 s). A pooled one is reset on the server before it is handed out; when one turns out closed
// by the server (or fails its reset), every other idle connection to that server is closed too.
// A connection goes back to the pool only from a Block that ended cleanly and never after any
// error; it keeps its last 16 statements with parameters prepared on the server for later blocks
// (dropped with a reset). Throws DbError when the server cannot be reached.
std::unique_ptr<Connection> connect_mysql(const MysqlSettings& settings);
// Closes the MySQL connections that wait for reuse.
void close_idle_mysql_connections();

}  // namespace vamor::db
