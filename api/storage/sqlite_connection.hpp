// The SQLite backend: statements in MySQL dialect are rewritten (sql_adapt.hpp) before they run;
// closed connections wait, per database file, for reuse by the next block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "api/storage/db.hpp"

namespace vamor::db {

// A connection to the database file at `path`, reusing an idle one of the same file. Throws
// DbError when the file cannot be opened.
std::unique_ptr<Connection> connect_sqlite(const std::string& path);
// Takes group and other rights from a SQLite database file and its -wal, -shm and -journal files
// (SQLite creates the database 0644 and gives the others the database's rights).
void keep_sqlite_files_private(const std::string& path) noexcept;
// Closes the SQLite connections that wait for reuse (before sealing, restoring or removing a file).
void close_idle_sqlite_connections();

// The most bytes of its database file a connection maps into memory (256 MiB unless set; 0 reads
// through the page cache only). Every connection maps the file on its own and each mapping counts
// towards the process's resident memory. Applies to connections opened afterwards; any thread.
void set_sqlite_mmap_limit(std::int64_t bytes);
// The PRAGMA that sets the present limit on a connection.
std::string sqlite_mmap_pragma();

}  // namespace vamor::db
