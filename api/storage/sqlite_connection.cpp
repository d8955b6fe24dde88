// The SQLite backend: statements are rewritten from MySQL dialect, one block is one transaction
// opened at the first write (as Python's sqlite3 module does), and errors are sorted into the
// IntegrityError / DataError kinds the MySQL backend raises too.
#include "api/storage/sqlite_connection.hpp"

#include <sqlite3.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include "api/storage/row_builder.hpp"
#include "api/storage/sql_adapt.hpp"
#include "api/storage/text_columns.hpp"
#include "common/text.hpp"
#include "platform/private_files.hpp"

namespace vamor::db {
namespace {

std::atomic<std::int64_t> mmap_limit{std::int64_t{256} << 20};

struct StmtCloser {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtCloser>;
struct DbCloser {
    void operator()(sqlite3* d) const { sqlite3_close_v2(d); }
};
using DbPtr = std::unique_ptr<sqlite3, DbCloser>;

[[noreturn]] void raise(sqlite3* h, int rc) {
    const std::string msg = sqlite3_errmsg(h);
    if ((rc & 0xFF) == SQLITE_CONSTRAINT) throw IntegrityError(msg);
    const std::string low = ascii_lower(msg);
    if (low.find("datatype") != std::string::npos || low.find("cast") != std::string::npos ||
        low.find("overflow") != std::string::npos)
        throw DataError(msg);
    throw DbError(msg);
}

// GROUP_CONCAT(DISTINCT x SEPARATOR 'sep') for SQLite, which allows DISTINCT only in one-argument
// aggregates: keeps the first occurrence of each value, in visiting order.
struct DistinctConcat {
    std::set<std::string> seen;
    std::string out;
    bool any = false;
};

void distinct_concat_step(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    auto** slot = static_cast<DistinctConcat**>(sqlite3_aggregate_context(ctx, sizeof(DistinctConcat*)));
    if (!slot) return sqlite3_result_error_nomem(ctx);
    if (!*slot) *slot = std::make_unique<DistinctConcat>().release();  // owned until final
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return;
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    std::string value(text ? text : "", static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
    DistinctConcat& acc = **slot;
    if (!acc.seen.insert(value).second) return;
    if (acc.any) {
        const auto* sep = argc > 1 ? reinterpret_cast<const char*>(sqlite3_value_text(argv[1])) : ",";
        acc.out += sep ? sep : "";
    }
    acc.out += value;
    acc.any = true;
}

void distinct_concat_final(sqlite3_context* ctx) {
    auto** slot = static_cast<DistinctConcat**>(sqlite3_aggregate_context(ctx, 0));
    if (!slot || !*slot) return sqlite3_result_null(ctx);
    std::unique_ptr<DistinctConcat> acc(*slot);
    *slot = nullptr;
    if (!acc->any) return sqlite3_result_null(ctx);
    sqlite3_result_text(ctx, acc->out.data(), static_cast<int>(acc->out.size()), SQLITE_TRANSIENT);
}

// vamor_fingerprint(v1, …, vn): an order-independent digest of a set of rows, as the text
// "<rows>-<sum>": the number of rows and the sum (mod 2^64, hex) of a 64-bit hash of each row's
// values, their types included. Lets a caller tell cheaply whether rows changed since it looked.
struct RowDigest {
    std::uint64_t rows;
    std::uint64_t sum;
};

std::uint64_t fnv1a(std::uint64_t h, const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ULL;
    return h;
}

// Spreads every input bit over the whole word, so that sums of nearby hashes do not cancel.
std::uint64_t spread(std::uint64_t x) {
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

void fingerprint_step(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    auto* acc = static_cast<RowDigest*>(sqlite3_aggregate_context(ctx, sizeof(RowDigest)));  // zeroed
    if (!acc) return sqlite3_result_error_nomem(ctx);
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (int i = 0; i < argc; ++i) {
        const unsigned char type = static_cast<unsigned char>(sqlite3_value_type(argv[i]));
        h = fnv1a(h, &type, 1);
        if (type == SQLITE_INTEGER) {
            const sqlite3_int64 v = sqlite3_value_int64(argv[i]);
            h = fnv1a(h, &v, sizeof v);
        } else if (type == SQLITE_FLOAT) {
            const double v = sqlite3_value_double(argv[i]);
            h = fnv1a(h, &v, sizeof v);
        } else if (type != SQLITE_NULL) {
            const void* p = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(argv[i])) : sqlite3_value_blob(argv[i]);
            const auto n = static_cast<std::uint64_t>(sqlite3_value_bytes(argv[i]));
            h = fnv1a(h, &n, sizeof n);
            if (p) h = fnv1a(h, p, n);
        }
    }
    ++acc->rows;
    acc->sum += spread(h);
}

void fingerprint_final(sqlite3_context* ctx) {
    const auto* acc = static_cast<RowDigest*>(sqlite3_aggregate_context(ctx, 0));
    char text[48];
    const int n = std::snprintf(text, sizeof text, "%llu-%016llx", static_cast<unsigned long long>(acc ? acc->rows : 0),
                                static_cast<unsigned long long>(acc ? acc->sum : 0));
    sqlite3_result_text(ctx, text, n, SQLITE_TRANSIENT);
}

bool is_dml(std::string_view sql) {
    std::size_t i = 0;
    while (i < sql.size() && (sql[i] == ' ' || sql[i] == '\t' || sql[i] == '\n' || sql[i] == '\r' || sql[i] == '(')) ++i;
    std::size_t j = i;
    while (j < sql.size() && ((sql[j] >= 'a' && sql[j] <= 'z') || (sql[j] >= 'A' && sql[j] <= 'Z'))) ++j;
    const std::string word = ascii_upper(sql.substr(i, j - i));
    return word == "INSERT" || word == "UPDATE" || word == "DELETE" || word == "REPLACE";
}

// Opening a SQLite connection (schema parse, WAL set-up and tear-down) costs far more than a
// typical request's query, so finished connections wait here for the next block on the same
// file. A handle is reused only while the path still names the same file (a restored or
// unlocked database is a new file); sealing empties the pool first.
// A connection's prepared statements stay with its handle: most requests run the same few
// statements, and preparing one costs as much as running a small indexed query. Each is reset
// after use, so an idle handle holds no locks.
struct CachedStmt {
    std::string text;  // as run on SQLite
    StmtPtr stmt;
};
struct Handle {
    DbPtr db;
    std::unordered_map<std::string, CachedStmt> stmts;  // declared after db: finalized before it closes
};

struct IdleHandle {
    Handle handle;
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
};

class HandlePool {
public:
    // The handle given back last: the few handles a quiet desktop needs stay warm, and the others
    // never map and cache the whole file as well (each mapping counts towards the process's memory).
    Handle take(const std::string& path, dev_t dev, ino_t ino) {
        std::vector<IdleHandle> stale;  // closed outside the lock
        Handle found;
        {
            std::lock_guard lock(mutex_);
            for (auto it = idle_.end(); it != idle_.begin();) {
                --it;
                if (it->path != path) continue;
                if (it->dev != dev || it->ino != ino) {
                    stale.push_back(std::move(*it));
                    it = idle_.erase(it);
                    continue;
                }
                if (!found.db) {
                    found = std::move(it->handle);
                    it = idle_.erase(it);
                }
            }
        }
        return found;
    }
    void give(IdleHandle h) {
        std::lock_guard lock(mutex_);
        if (idle_.size() >= kMaxIdle) idle_.erase(idle_.begin());
        idle_.push_back(std::move(h));
    }
    void clear() {
        std::vector<IdleHandle> all;
        std::lock_guard lock(mutex_);
        all.swap(idle_);
    }

private:
    static constexpr std::size_t kMaxIdle = 32;
    std::mutex mutex_;
    std::vector<IdleHandle> idle_;
};

HandlePool& pool() {
    static HandlePool p;
    return p;
}

// Writers of one file take turns, in this process, in the order they came: a writer waits on a
// condition variable until the one before it commits. SQLite's own busy handler sleeps and
// retries instead, so under many concurrent writes a waiting writer is overtaken again and again
// by newcomers (writes waited 20 s and more at 64 connections). Other processes are still kept
// apart by SQLite's file locks.
class WriterQueue {
public:
    // False when the turn did not come within `timeout`.
    bool enter(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        const std::uint64_t me = next_++;
        waiting_.push_back(me);
        if (!turn_.wait_for(lock, timeout, [&] { return !busy_ && waiting_.front() == me; })) {
            waiting_.erase(std::find(waiting_.begin(), waiting_.end(), me));
            turn_.notify_all();
            return false;
        }
        waiting_.pop_front();
        busy_ = true;
        return true;
    }
    void leave() {
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        turn_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    std::deque<std::uint64_t> waiting_;
    std::uint64_t next_ = 0;
    bool busy_ = false;
};

// The queue of one database file (by device and inode); files are few, so queues are kept.
WriterQueue& writer_queue(dev_t dev, ino_t ino) {
    static std::mutex mutex;
    static std::map<std::pair<dev_t, ino_t>, std::unique_ptr<WriterQueue>> queues;
    std::lock_guard lock(mutex);
    auto& q = queues[{dev, ino}];
    if (!q) q = std::make_unique<WriterQueue>();
    return *q;
}

bool file_identity(const std::string& path, dev_t& dev, ino_t& ino) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    dev = st.st_dev;
    ino = st.st_ino;
    return true;
}

class SqliteConnection final : public Connection {
public:
    explicit SqliteConnection(const std::string& path) : path_(path) {
        if (file_identity(path, dev_, ino_)) h_ = pool().take(path, dev_, ino_);
        if (h_.db) return;
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2(path.c_str(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        h_.db.reset(raw);
        if (rc != SQLITE_OK) {
            const std::string msg = raw ? sqlite3_errmsg(raw) : "out of memory";
            throw DbError("无法打开数据库 " + path + "：" + msg);
        }
        keep_sqlite_files_private(path);
        sqlite3_busy_timeout(db(), 30000);
        sqlite3_create_function_v2(db(), "vamor_group_concat_distinct", 2, SQLITE_UTF8, nullptr, nullptr,
                                   distinct_concat_step, distinct_concat_final, nullptr);
        sqlite3_create_function_v2(db(), "vamor_fingerprint", -1, SQLITE_UTF8, nullptr, nullptr, fingerprint_step,
                                   fingerprint_final, nullptr);
        // Memory-mapped reads let every connection share the pages the OS already holds.
        for (const std::string& pragma : {std::string("PRAGMA foreign_keys=OFF"), std::string("PRAGMA journal_mode=WAL"),
                                          std::string("PRAGMA synchronous=NORMAL"), sqlite_mmap_pragma()})
            exec_plain(pragma.c_str());
        pooled_ = file_identity(path, dev_, ino_);
    }

    ~SqliteConnection() override {
        sqlite3* db = h_.db.get();
        // An open transaction ends here; a handle that could not roll back is closed (which does).
        const bool rolled_back =
            !db || sqlite3_get_autocommit(db) || sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK;
        leave_writers();
        if (!db || !pooled_ || !rolled_back) return;
        for (sqlite3_stmt* st = sqlite3_next_stmt(db, nullptr); st; st = sqlite3_next_stmt(db, st))
            if (sqlite3_stmt_busy(st)) return;  // a statement still running: close instead
        pool().give(IdleHandle{std::move(h_), path_, dev_, ino_});
    }

    Backend backend() const override { return Backend::sqlite; }
    std::string database_identity() const override {
        if (!pooled_) return "sqlite:" + path_;  // no file identity to be had
        return "sqlite:" + std::to_string(dev_) + ":" + std::to_string(ino_);
    }

    Result execute(std::string_view sql, const Params& params) override {
        check_statement_texts(*this, sql, params);  // first: it may run a statement of its own
        const CachedStmt& c = statement(sql);
        begin_if_write(c.text);
        const ResetAfterUse in_use{c.stmt.get()};
        Result r;
        bind(c.stmt.get(), params);
        step_all(c.stmt.get(), r);
        r.lastrowid = sqlite3_last_insert_rowid(db());
        r.rowcount = is_dml(c.text) ? sqlite3_changes(db()) : -1;
        return r;
    }

    Result executemany(std::string_view sql, const std::vector<Params>& seq) override {
        for (const auto& params : seq) check_statement_texts(*this, sql, params);
        const CachedStmt& c = statement(sql);
        begin_if_write(c.text);
        const ResetAfterUse in_use{c.stmt.get()};
        sqlite3_stmt* stmt = c.stmt.get();
        Result r;
        r.rowcount = 0;
        for (const auto& params : seq) {
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
            bind(stmt, params);
            Result one;
            try {
                step_all(stmt, one);
            } catch (const IntegrityError&) {
                throw;
            } catch (const DbError& e) {
                // Only integrity errors are sorted here; the rest pass on as engine errors.
                throw DbError(e.what());
            }
            r.rowcount += sqlite3_changes(db());
        }
        r.lastrowid = sqlite3_last_insert_rowid(db());
        return r;
    }

    void commit() override {
        if (!sqlite3_get_autocommit(db())) exec_plain("COMMIT");
        leave_writers();
    }
    // SQLite has one writer per file: holding it from the check on is the whole lock.
    void lock_for_write(std::string_view) override {
        if (sqlite3_get_autocommit(db())) begin_writing("BEGIN IMMEDIATE");
    }
    void rollback() override {
        if (!sqlite3_get_autocommit(db())) exec_plain("ROLLBACK");
        leave_writers();
    }

private:
    struct ResetAfterUse {
        sqlite3_stmt* stmt;
        ~ResetAfterUse() {
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
        }
    };

    sqlite3* db() const { return h_.db.get(); }

    // The prepared statement for `sql`, from this handle's cache when it ran before. Statements made
    // on the fly (IN lists of every length) could grow the cache without end, so it starts afresh
    // when full.
    const CachedStmt& statement(std::string_view sql) {
        std::string key(sql);
        if (auto it = h_.stmts.find(key); it != h_.stmts.end()) return it->second;
        std::string text = adapt_sql(sql);
        StmtPtr stmt = prepare(text);
        if (h_.stmts.size() >= kMaxCachedStmts) h_.stmts.clear();
        return h_.stmts.emplace(std::move(key), CachedStmt{std::move(text), std::move(stmt)}).first->second;
    }
    static constexpr std::size_t kMaxCachedStmts = 128;

    void exec_plain(const char* sql) {
        const int rc = sqlite3_exec(db(), sql, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) raise(db(), rc);
    }

    void begin_if_write(const std::string& sql) {
        if (sqlite3_get_autocommit(db()) && is_dml(sql)) begin_writing("BEGIN");
    }

    // A write transaction, begun in this file's turn (kept when a transaction SQLite ended by
    // itself leaves it held: it is given back at the block's commit or rollback).
    void begin_writing(const char* begin) {
        if (!writing_ && pooled_) {
            if (!writer_queue(dev_, ino_).enter(kWriterWait)) throw DbError("database is locked");
            writing_ = true;
        }
        try {
            exec_plain(begin);
        } catch (...) {
            leave_writers();
            throw;
        }
    }
    void leave_writers() noexcept {
        if (!writing_) return;
        writing_ = false;
        writer_queue(dev_, ino_).leave();
    }
    static constexpr std::chrono::milliseconds kWriterWait{30000};  // as SQLite's busy time-out

    StmtPtr prepare(const std::string& sql) {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        const int rc = sqlite3_prepare_v3(db(), sql.c_str(), static_cast<int>(sql.size() + 1), SQLITE_PREPARE_PERSISTENT,
                                          &raw, &tail);
        StmtPtr stmt(raw);
        if (rc != SQLITE_OK) raise(db(), rc);
        if (!stmt) throw DbError("空的 SQL 语句");
        if (tail && !trim(tail).empty()) throw DbError("You can only execute one statement at a time.");
        return stmt;
    }

    void bind(sqlite3_stmt* s, const Params& params) {
        const int expected = sqlite3_bind_parameter_count(s);
        if (static_cast<int>(params.size()) != expected)
            throw DbError("Incorrect number of bindings supplied. The current statement uses " +
                          std::to_string(expected) + ", and there are " + std::to_string(params.size()) +
                          " supplied.");
        for (int i = 0; i < expected; ++i) {
            const Json& v = params[static_cast<std::size_t>(i)];
            const int idx = i + 1;
            int rc = SQLITE_OK;
            if (v.is_null()) rc = sqlite3_bind_null(s, idx);
            else if (v.is_boolean()) rc = sqlite3_bind_int(s, idx, v.get<bool>() ? 1 : 0);
            else if (v.is_number_unsigned()) rc = sqlite3_bind_int64(s, idx, static_cast<sqlite3_int64>(v.get<std::uint64_t>()));
            else if (v.is_number_integer()) rc = sqlite3_bind_int64(s, idx, v.get<std::int64_t>());
            else if (v.is_number_float()) rc = sqlite3_bind_double(s, idx, v.get<double>());
            else if (v.is_string()) {
                const auto& str = v.get_ref<const std::string&>();
                rc = sqlite3_bind_text(s, idx, str.data(), static_cast<int>(str.size()), SQLITE_TRANSIENT);
            } else if (v.is_binary()) {
                const auto& bin = v.get_binary();
                rc = sqlite3_bind_blob(s, idx, bin.data(), static_cast<int>(bin.size()), SQLITE_TRANSIENT);
            } else {
                const std::string str = v.dump();
                rc = sqlite3_bind_text(s, idx, str.data(), static_cast<int>(str.size()), SQLITE_TRANSIENT);
            }
            if (rc != SQLITE_OK) raise(db(), rc);
        }
    }

    void step_all(sqlite3_stmt* s, Result& r) {
        const int ncol = sqlite3_column_count(s);
        for (int c = 0; c < ncol; ++c) r.columns.emplace_back(sqlite3_column_name(s, c));
        const RowBuilder build(r.columns);
        for (;;) {
            const int rc = sqlite3_step(s);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) raise(db(), rc);
            Row row = build.start();
            for (int c = 0; c < ncol; ++c) build.put(row, static_cast<std::size_t>(c), column_value(s, c));
            r.rows.push_back(std::move(row));
        }
    }

    static Json column_value(sqlite3_stmt* s, int c) {
        switch (sqlite3_column_type(s, c)) {
            case SQLITE_INTEGER: return static_cast<std::int64_t>(sqlite3_column_int64(s, c));
            case SQLITE_FLOAT: return sqlite3_column_double(s, c);
            case SQLITE_TEXT: {
                const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
                return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, c)));
            }
            case SQLITE_BLOB: {
                const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, c));
                const auto n = static_cast<std::size_t>(sqlite3_column_bytes(s, c));
                return Json::binary(std::vector<std::uint8_t>(p, p + n));
            }
            default: return nullptr;
        }
    }

    Handle h_;
    std::string path_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    bool pooled_ = true;
    bool writing_ = false;  // this connection holds its file's writer turn
};

// Before any other SQLite call: the process-wide memory statistics take a global mutex on every
// allocation, which serialises concurrent requests.
const bool memstatus_off = [] { return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK; }();

}  // namespace

void close_idle_sqlite_connections() { pool().clear(); }

void keep_sqlite_files_private(const std::string& path) noexcept {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) platform::narrow_to_owner(path + suffix);
}

void set_sqlite_mmap_limit(std::int64_t bytes) { mmap_limit = std::max<std::int64_t>(0, bytes); }

std::string sqlite_mmap_pragma() { return "PRAGMA mmap_size=" + std::to_string(mmap_limit.load()); }

std::unique_ptr<Connection> connect_sqlite(const std::string& path) { return std::make_unique<SqliteConnection>(path); }

}  // namespace vamor::db
