// The one way route handlers reach the database. Statements are written once in MySQL dialect
// with %s placeholders; the SQLite backend rewrites each statement (sql_adapt.hpp) before it runs.
// Rows are ordered JSON objects keyed by column label, in result order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace vamor::db {

using Row = Json;                 // an object: label -> value
using Params = std::vector<Json>;  // positional values: null, bool, integer, real, text, binary

// Engine errors. IntegrityError: unique, primary-key or NOT NULL violation. DataError: a value
// that does not fit its column. Every other engine error is a plain DbError with the engine's text.
struct DbError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct IntegrityError : DbError {
    using DbError::DbError;
};
struct DataError : DbError {
    using DbError::DbError;
};

// The outcome of one statement. `rowcount` is the number of rows changed by a write
// (-1 before any statement); `columns` is empty when the statement returned no rows.
struct Result {
    std::vector<Row> rows;
    std::vector<std::string> columns;
    std::int64_t lastrowid = 0;
    std::int64_t rowcount = -1;
};

enum class Backend { sqlite, mysql };

// One open database connection. Not shared between threads at the same time.
class Connection {
public:
    virtual ~Connection() = default;
    virtual Backend backend() const = 0;
    // Runs one statement with `params` bound in order.
    virtual Result execute(std::string_view sql, const Params& params = {}) = 0;
    // Runs one statement once per parameter list; returns the last lastrowid and the summed rowcount.
    virtual Result executemany(std::string_view sql, const std::vector<Params>& seq) = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
    // Called by Block once its work ended normally and was committed. A backend that keeps
    // connections for later blocks may keep this one; a connection closed without it never is.
    virtual void block_ended_cleanly() noexcept {}
    // Which database this connection reaches, as a text equal for every connection to it: the
    // SQLite file (device and inode, so that a file put in its place is another database), or
    // the MySQL server and database.
    virtual std::string database_identity() const = 0;

    // Serialises a check and the write it decides (is this number taken? then insert it): taken
    // before the check and held until that write is stored, so that no other connection taking
    // the same lock runs its check in between — on MySQL not even one of another service on the
    // same database. SQLite: the block's transaction begins now as a write transaction (one
    // writer per file, whatever the name). MySQL: the named lock `name` of this database, held
    // until release_write_locks. Throws DbError when the lock is not had within 30 s.
    virtual void lock_for_write(std::string_view name) = 0;
    // Gives back what lock_for_write took; Block calls it when it ends. A caller may call it as
    // soon as the decided write is stored: outside a transaction MySQL commits each statement, so
    // other writers need not wait for the rest of the block (inside one, and on SQLite, the locks
    // stay to the block's end). Never throws.
    virtual void release_write_locks() noexcept {}

    bool is_sqlite() const { return backend() == Backend::sqlite; }
    std::vector<Row> fetch_all(std::string_view sql, const Params& params = {});
    std::optional<Row> fetch_one(std::string_view sql, const Params& params = {});
    // The first column of the first row, or null.
    Json fetch_value(std::string_view sql, const Params& params = {});
};

// A connection for one block of work. Ends by committing when the scope is left normally and by
// rolling back when an exception leaves it; the connection is closed in both cases. A failing
// commit throws from the destructor (it never runs during unwinding).
class Block {
public:
    explicit Block(std::unique_ptr<Connection> conn);
    Block(Block&&) noexcept = default;
    Block& operator=(Block&&) = delete;
    ~Block() noexcept(false);

    Connection& conn() { return *conn_; }
    Connection* operator->() { return conn_.get(); }

private:
    std::unique_ptr<Connection> conn_;
    int uncaught_at_start_;
};

// MySQL connection settings, fixed when the service is assembled.
struct MysqlSettings {
    std::string host;
    unsigned port = 3306;
    std::string user = "vamor";
    std::string password;
    std::string database = "vamor";
};

// Storage settings: which backend, and where. `sqlite_path` empty means "read VAMOR_SQLITE_PATH
// (else the default path) at every open".
struct StorageSettings {
    Backend backend = Backend::sqlite;
    std::string sqlite_path;
    MysqlSettings mysql;
};

// The backend a storage mode names: "sqlite", "standalone" or "local" (trimmed, any case) is
// SQLite; anything else, empty included, MySQL.
Backend backend_named(std::string_view mode);

// The backend from VAMOR_DB_MODE (backend_named) and the MySQL settings from VAMOR_DB_*.
// Throws std::invalid_argument when VAMOR_DB_PORT is not an integer.
StorageSettings storage_settings_from_env();

// A connection for one block of work of the backend `settings` name: a finished one of the same
// database when one waits for reuse, else a new one. Throws DbError when none can be opened.
std::unique_ptr<Connection> connect(const StorageSettings& settings);
// How many connections connect() has handed out in this process so far (for tests and diagnostics).
std::uint64_t connections_handed_out();

}  // namespace vamor::db
