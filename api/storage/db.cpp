/*
 * Turns environment settings into a backend choice, opens connections for it and gives each block
 * of work its transaction end. A Block owns the connection from connect(); its destructor commits
 * or rolls back, then gives back the write locks, then lets the connection go. The fetch helpers
 * are thin views over execute(), so the whole result is read even when one row or value is wanted.
 */
#include "api/storage/db.hpp"

#include <atomic>
#include <exception>

#include "api/storage/mysql_connection.hpp"
#include "api/storage/sqlite_connection.hpp"
#include "common/text.hpp"
#include "platform/data_files.hpp"
#include "platform/paths.hpp"

namespace vamor::db {

std::vector<Row> Connection::fetch_all(std::string_view sql, const Params& params) {
    return execute(sql, params).rows;
}

std::optional<Row> Connection::fetch_one(std::string_view sql, const Params& params) {
    auto r = execute(sql, params);
    if (r.rows.empty()) return std::nullopt;
    return std::move(r.rows.front());
}

Json Connection::fetch_value(std::string_view sql, const Params& params) {
    auto r = execute(sql, params);
    if (r.rows.empty() || r.rows.front().empty()) return nullptr;
    return r.rows.front().begin().value();
}

// The count is compared, not tested for zero: a Block made during unwinding starts at 1, and still
// commits if it ends at 1.
Block::Block(std::unique_ptr<Connection> conn) : conn_(std::move(conn)), uncaught_at_start_(std::uncaught_exceptions()) {}

Block::~Block() noexcept(false) {
    if (!conn_) return;  // moved from
    auto conn = std::move(conn_);  // closed when this scope ends, whatever happens below
    // Declared after `conn`, so destroyed before it: the locks go back on a live connection, even
    // when commit() throws.
    struct Release {
        Connection& conn;
        ~Release() { conn.release_write_locks(); }  // after the commit or rollback
    } release{*conn};
    if (std::uncaught_exceptions() > uncaught_at_start_) {
        try {
            // An exception escaping here during unwinding would end the process.
            conn->rollback();
        } catch (...) {
        }
        return;
    }
    conn->commit();
    // Not reached when commit() throws, so that connection is never marked for reuse.
    conn->block_ended_cleanly();
}

Backend backend_named(std::string_view mode) {
    const std::string m = ascii_lower(trim(mode));
    return m == "sqlite" || m == "standalone" || m == "local" ? Backend::sqlite : Backend::mysql;
}

StorageSettings storage_settings_from_env() {
    StorageSettings s;
    s.backend = backend_named(platform::env_text("VAMOR_DB_MODE"));
    s.mysql.host = platform::env_text("VAMOR_DB_HOST");
    if (s.mysql.host.empty()) s.mysql.host = "127.0.0.1";
    if (const auto port = platform::env_text("VAMOR_DB_PORT"); !port.empty()) {
        std::size_t used = 0;
        long v = -1;
        try {
            v = std::stol(port, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        // "3306x" stops at used = 4 of 5 characters and is refused; "70000" parses whole but
        // exceeds the range.
        if (used != port.size() || v <= 0 || v > 65535)
            throw std::invalid_argument("VAMOR_DB_PORT 不是有效的端口号：" + port);
        s.mysql.port = static_cast<unsigned>(v);
    }
    if (auto v = platform::env_text("VAMOR_DB_USER"); !v.empty()) s.mysql.user = v;
    if (const char* pw = std::getenv("VAMOR_DB_PASSWORD")) s.mysql.password = pw;
    if (auto v = platform::env_text("VAMOR_DB_NAME"); !v.empty()) s.mysql.database = v;
    return s;
}

namespace {
std::atomic<std::uint64_t> handed_out{0};
}

std::uint64_t connections_handed_out() { return handed_out.load(std::memory_order_relaxed); }

std::unique_ptr<Connection> connect(const StorageSettings& settings) {
    // Counted before opening, so failed attempts count too.
    handed_out.fetch_add(1, std::memory_order_relaxed);
    if (settings.backend == Backend::mysql) return connect_mysql(settings.mysql);
    return connect_sqlite(settings.sqlite_path.empty() ? platform::database_file().string() : settings.sqlite_path);
}

}  // namespace vamor::db
