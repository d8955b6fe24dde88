// The MySQL backend (MariaDB Connector/C). Autocommit on, so every statement commits at once;
// found-rows semantics so that "rows changed" counts matched rows as SQLite does. Statements with
// parameters run as prepared statements with every value bound; a connection keeps the last ones
// it ran prepared, so a statement run again costs one execution, not a new parse and plan.
//
// A connection handshake (TCP, authentication, character set) costs more than most requests'
// queries, so connections of blocks that ended cleanly wait in a small pool for the next block on
// the same server and database. One whose session may have changed (a transaction, a savepoint, a
// named lock, anything but a plain read or row write, or a server status with a transaction open
// or autocommit off) is reset on the server before it is used again (COM_RESET_CONNECTION: open
// transactions rolled back, session variables, temporary tables, user locks and prepared
// statements gone); one that only read and wrote rows is as a fresh one would be, and skips that
// round trip. A connection that met any error is closed, never pooled; one the server closed while
// it waited (killed, timed out, lost in a restart) is found without a round trip and closed
// together with every other idle connection to that server.
#include "api/storage/mysql_connection.hpp"

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "api/storage/row_builder.hpp"
#include "api/storage/sql_words.hpp"
#include "api/storage/text_columns.hpp"

namespace vamor::db {
namespace {

struct MysqlCloser {
    void operator()(MYSQL* m) const { mysql_close(m); }
};
struct StmtCloser {
    void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
struct ResultFree {
    void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};
using ResPtr = std::unique_ptr<MYSQL_RES, ResultFree>;
using StmtPtr = std::unique_ptr<MYSQL_STMT, StmtCloser>;

// "Data too long for column 'name' at row 1": the column, or empty.
std::string column_named_in(const std::string& msg) {
    const auto open = msg.find('\'');
    const auto close = open == std::string::npos ? open : msg.find('\'', open + 1);
    return close == std::string::npos ? std::string() : msg.substr(open + 1, close - open - 1);
}

[[noreturn]] void raise(unsigned code, const std::string& msg) {
    if (code == ER_DATA_TOO_LONG) throw TextRefused({}, column_named_in(msg), TextRefused::Why::too_long, {});
    switch (code) {
        case ER_DUP_ENTRY:
        case ER_DUP_KEY:
        case ER_BAD_NULL_ERROR:
        case ER_NO_REFERENCED_ROW:
        case ER_NO_REFERENCED_ROW_2:
        case ER_ROW_IS_REFERENCED:
        case ER_ROW_IS_REFERENCED_2:
        case ER_DUP_UNIQUE:
        case ER_DUP_ENTRY_WITH_KEY_NAME:
            throw IntegrityError(msg);
        case WARN_DATA_TRUNCATED:
        case ER_WARN_DATA_OUT_OF_RANGE:
        case ER_TRUNCATED_WRONG_VALUE:
        case ER_TRUNCATED_WRONG_VALUE_FOR_FIELD:
        case ER_DIVISION_BY_ZERO:
        case ER_WRONG_VALUE_FOR_TYPE:
        case ER_WARN_NULL_TO_NOTNULL:
            throw DataError(msg);
        default:
            throw DbError(msg);
    }
}

// MySQL dialect uses %s for parameters; prepared statements want ?. A doubled %% is a literal %.
std::string to_prepared(std::string_view sql) {
    std::string out;
    out.reserve(sql.size());
    for (std::size_t i = 0; i < sql.size(); ++i) {
        if (sql[i] == '%' && i + 1 < sql.size()) {
            if (sql[i + 1] == 's') { out += '?'; ++i; continue; }
            if (sql[i + 1] == '%') { out += '%'; ++i; continue; }
        }
        out += sql[i];
    }
    return out;
}

bool is_integer_type(enum_field_types t) {
    return t == MYSQL_TYPE_TINY || t == MYSQL_TYPE_SHORT || t == MYSQL_TYPE_LONG || t == MYSQL_TYPE_INT24 ||
           t == MYSQL_TYPE_LONGLONG || t == MYSQL_TYPE_YEAR;
}
bool is_real_type(enum_field_types t) {
    return t == MYSQL_TYPE_DECIMAL || t == MYSQL_TYPE_NEWDECIMAL || t == MYSQL_TYPE_FLOAT || t == MYSQL_TYPE_DOUBLE;
}
bool is_blob_type(enum_field_types t) {
    return t == MYSQL_TYPE_TINY_BLOB || t == MYSQL_TYPE_MEDIUM_BLOB || t == MYSQL_TYPE_LONG_BLOB ||
           t == MYSQL_TYPE_BLOB || t == MYSQL_TYPE_STRING || t == MYSQL_TYPE_VAR_STRING || t == MYSQL_TYPE_VARCHAR;
}

// Dates and whole-second date-times are fetched as MYSQL_TIME and written here, instead of by the
// client library's printf for each value.
bool is_plain_time_type(const MYSQL_FIELD& f) {
    return f.type == MYSQL_TYPE_DATE ||
           ((f.type == MYSQL_TYPE_DATETIME || f.type == MYSQL_TYPE_TIMESTAMP) && f.decimals == 0);
}

// "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS", as the text protocol writes a value of that column.
std::string time_text(const MYSQL_TIME& t, bool date_only) {
    char out[19];
    const auto put = [&out](std::size_t at, unsigned value, std::size_t digits) {
        for (std::size_t i = digits; i-- > 0; value /= 10) out[at + i] = static_cast<char>('0' + value % 10);
    };
    put(0, t.year, 4);
    out[4] = '-';
    put(5, t.month, 2);
    out[7] = '-';
    put(8, t.day, 2);
    if (date_only) return std::string(out, 10);
    out[10] = ' ';
    put(11, t.hour, 2);
    out[13] = ':';
    put(14, t.minute, 2);
    out[16] = ':';
    put(17, t.second, 2);
    return std::string(out, 19);
}

// One column value from its text form, typed by the column's kind.
Json typed_value(const MYSQL_FIELD& f, const char* data, unsigned long len) {
    std::string text(data, len);
    try {
        if (is_integer_type(f.type) || f.type == MYSQL_TYPE_BIT) {
            if (f.type == MYSQL_TYPE_BIT) {
                std::uint64_t v = 0;
                for (char c : text) v = (v << 8) | static_cast<unsigned char>(c);
                return v;
            }
            if (f.flags & UNSIGNED_FLAG) return static_cast<std::uint64_t>(std::stoull(text));
            return static_cast<std::int64_t>(std::stoll(text));
        }
        if (is_real_type(f.type)) return std::stod(text);
    } catch (const std::exception&) {
        return text;
    }
    if (is_blob_type(f.type) && f.charsetnr == 63)  // the binary character set
        return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()));
    return text;
}

using MysqlPtr = std::unique_ptr<MYSQL, MysqlCloser>;

// A connection and the statements it keeps prepared on the server for its next blocks: a statement
// run again (a session check, a count, a page of the same size) is only executed, not parsed,
// planned and described anew. A reset of the session drops them on the server, so they go before
// it.
struct Link {
    MysqlPtr m;
    std::vector<std::pair<std::string, StmtPtr>> prepared;  // least recently used first

    Link() = default;
    explicit Link(MysqlPtr connection) : m(std::move(connection)) {}
    Link(Link&&) noexcept = default;
    // The statements go before their connection, as in the destructor.
    Link& operator=(Link&& other) noexcept {
        prepared = std::move(other.prepared);
        m = std::move(other.m);
        return *this;
    }

    explicit operator bool() const { return m != nullptr; }
    MYSQL* get() const { return m.get(); }
};

// Which server, account and database a connection belongs to (fields joined by NUL bytes).
std::string pool_key(const MysqlSettings& s) {
    std::string key = s.host;
    for (const std::string* part : {&s.user, &s.password, &s.database}) {
        key += '\0';
        key += *part;
    }
    return key + '\0' + std::to_string(s.port);
}

// A pooled connection made ready for a new block, or an empty one when it is no longer usable.
Link reset_for_reuse(Link link) {
    link.prepared.clear();
    if (mysql_reset_connection(link.get()) != 0) return {};
    unsigned status = 0;
    mariadb_get_infov(link.get(), MARIADB_CONNECTION_SERVER_STATUS, &status);
    // The reset gives the session the server's default; a server set to autocommit off would
    // otherwise keep every statement of the block in one transaction.
    if (!(status & SERVER_STATUS_AUTOCOMMIT) && mysql_autocommit(link.get(), 1) != 0) return {};
    return link;
}

// Whether a statement is worth keeping prepared. MariaDB runs a prepared statement with a UNION
// or a subquery again no faster than a new one, and often slower: the search's candidate sets
// took twice the server time under concurrent use, the resident list's total a third more.
bool keeps_well(std::string_view sql) {
    namespace w = sql_words;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        if (w::equals_ci_at(sql, i, "UNION")) return false;
        if (sql[i] == '(' && w::equals_ci_at(sql, w::skip_spaces(sql, i + 1), "SELECT")) return false;
    }
    return true;
}

// Whether running `sql` may leave the session other than a fresh connection's. Only plain reads
// and row writes keep it: any other statement (SET, START TRANSACTION, SAVEPOINT, DO, CREATE, …),
// a user variable, a named lock function or a set insert id does not.
bool may_change_session(std::string_view sql) {
    namespace w = sql_words;
    std::size_t at = 0;
    while (at < sql.size() && (w::is_space(sql[at]) || sql[at] == '(')) ++at;
    const std::string_view word = sql.substr(at, w::word_end(sql, at) - at);
    bool plain = false;
    for (const std::string_view kw : {"SELECT", "INSERT", "UPDATE", "DELETE", "REPLACE", "WITH", "SHOW"})
        plain = plain || w::equals_ci(word, kw);
    if (!plain || sql.find('@') != std::string_view::npos) return true;
    for (std::size_t i = 0; i + 5 <= sql.size(); ++i)
        if (w::equals_ci_at(sql, i, "LOCK(") || w::equals_ci_at(sql, i, "INSERT_ID(")) return true;
    return false;
}

// Whether a connection's session is no longer a fresh one's: a transaction open or autocommit off
// by the server's own account, or a statement or lock that may have changed it.
bool session_changed(MYSQL* link, bool touched) {
    unsigned status = 0;
    mariadb_get_infov(link, MARIADB_CONNECTION_SERVER_STATUS, &status);
    return touched || (status & SERVER_STATUS_IN_TRANS) || !(status & SERVER_STATUS_AUTOCOMMIT);
}

// Whether an idle connection still stands, without a round trip: the server sends nothing
// unasked, so anything to read (an error packet, the end of the stream) means it closed the
// connection: killed, timed out, or gone in a restart.
bool still_open(MYSQL* link) {
    pollfd p{.fd = static_cast<int>(mysql_get_socket(link)), .events = POLLIN, .revents = 0};
    return p.fd >= 0 && ::poll(&p, 1, 0) == 0;
}

// Connections wait here between blocks, most recently used first.
class LinkPool {
public:
    // A connection to `key` ready for a new block, or null. One whose session changed is reset on
    // the server first; connections idle for longer than kIdleLimit are closed instead (the server
    // may have timed them out), and when one turns out closed by the server, every other idle one
    // to it goes too.
    Link take(const std::string& key) {
        Link link;
        bool changed = false;
        {
            std::vector<Idle> stale;  // closed outside the lock
            std::lock_guard lock(mutex_);
            const auto now = Clock::now();
            for (auto it = idle_.end(); it != idle_.begin();) {
                --it;
                if (now - it->since > kIdleLimit) {
                    stale.push_back(std::move(*it));
                    it = idle_.erase(it);
                    continue;
                }
                if (it->key == key) {
                    link = std::move(it->link);
                    changed = it->session_changed;
                    idle_.erase(it);
                    break;
                }
            }
        }
        if (!link) return {};
        if (!still_open(link.get())) link = {};
        else if (changed) link = reset_for_reuse(std::move(link));
        if (!link) drop(&key);
        return link;
    }

    // A connection whose block ended cleanly; `session_changed` when it must be reset before reuse.
    void give(std::string key, Link link, bool session_changed) {
        Idle oldest;  // closed outside the lock
        std::lock_guard lock(mutex_);
        if (idle_.size() >= kMaxIdle) {
            oldest = std::move(idle_.front());
            idle_.erase(idle_.begin());
        }
        idle_.push_back(Idle{std::move(key), std::move(link), Clock::now(), session_changed});
    }

    // Every idle connection to `key`, or all.
    void drop(const std::string* key) {
        std::vector<Idle> dropped;
        std::lock_guard lock(mutex_);
        for (auto it = idle_.begin(); it != idle_.end();) {
            if (key && it->key != *key) {
                ++it;
                continue;
            }
            dropped.push_back(std::move(*it));
            it = idle_.erase(it);
        }
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Idle {
        std::string key;
        Link link;
        Clock::time_point since;
        bool session_changed;
    };
    // One per request handled at the same moment is enough; every idle connection also holds a
    // thread of the server, whose default limit is 151 for all PCs together.
    static constexpr std::size_t kMaxIdle = 32;
    static constexpr auto kIdleLimit = std::chrono::minutes(5);
    std::mutex mutex_;
    std::vector<Idle> idle_;  // oldest first
};

LinkPool& link_pool() {
    static LinkPool p;
    return p;
}

Link open_link(const MysqlSettings& s) {
    MysqlPtr m(mysql_init(nullptr));
    if (!m) throw DbError("MySQL 客户端初始化失败");
    unsigned connect_timeout = 5, rw_timeout = 30;
    mysql_options(m.get(), MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
    mysql_options(m.get(), MYSQL_OPT_READ_TIMEOUT, &rw_timeout);
    mysql_options(m.get(), MYSQL_OPT_WRITE_TIMEOUT, &rw_timeout);
    mysql_options(m.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    const char* database = s.database.empty() ? nullptr : s.database.c_str();
    if (!mysql_real_connect(m.get(), s.host.c_str(), s.user.c_str(), s.password.c_str(), database, s.port, nullptr,
                            CLIENT_FOUND_ROWS))
        raise(mysql_errno(m.get()), mysql_error(m.get()));
    if (mysql_autocommit(m.get(), 1) != 0) raise(mysql_errno(m.get()), mysql_error(m.get()));
    return Link(std::move(m));
}

class MysqlConnection final : public Connection {
public:
    explicit MysqlConnection(const MysqlSettings& s)
        : key_(pool_key(s)),
          identity_("mysql:" + s.host + ":" + std::to_string(s.port) + "/" + s.database),
          m_(link_pool().take(key_)) {
        if (!m_) m_ = open_link(s);
    }

    ~MysqlConnection() override {
        if (clean_end_ && !failed_) {
            const bool changed = session_changed(m_.get(), session_touched_);
            link_pool().give(std::move(key_), std::move(m_), changed);
        }
    }

    Backend backend() const override { return Backend::mysql; }
    std::string database_identity() const override { return identity_; }

    Result execute(std::string_view sql, const Params& params) override {
        session_touched_ = session_touched_ || may_change_session(sql);
        return whole([&] {
            if (params.empty()) return run_text(sql);
            check_statement_texts(*this, sql, params);
            if (!keeps_well(sql)) {
                // Prepared and run in one round trip; the statement is closed with the result.
                StmtPtr stmt(mysql_stmt_init(m_.get()));
                if (!stmt) fail(mysql_errno(m_.get()), mysql_error(m_.get()));
                return run_prepared(stmt.get(), params, to_prepared(sql));
            }
            return run_kept(to_prepared(sql), params);
        });
    }

    Result executemany(std::string_view sql, const std::vector<Params>& seq) override {
        session_touched_ = session_touched_ || may_change_session(sql);
        return whole([&] {
            Result r;
            r.rowcount = 0;
            if (seq.empty()) return r;
            for (const auto& params : seq) check_statement_texts(*this, sql, params);
            StmtPtr stmt = prepare(to_prepared(sql));
            for (const auto& params : seq) {
                Result one = run_prepared(stmt.get(), params);
                r.rowcount += one.rowcount;
                r.lastrowid = one.lastrowid;
            }
            return r;
        });
    }

    // With autocommit on and no transaction open, every statement is committed already: the
    // COMMIT would be a round trip that changes nothing.
    void commit() override {
        if (!session_changed(m_.get(), false)) return;
        if (mysql_commit(m_.get())) fail(mysql_errno(m_.get()), mysql_error(m_.get()));
    }
    void rollback() override { mysql_rollback(m_.get()); }
    void block_ended_cleanly() noexcept override { clean_end_ = true; }

    // A named lock of the server, so that it holds across services sharing the database. Lock
    // names are server-wide and at most 64 characters: the database's name goes into a digest.
    void lock_for_write(std::string_view name) override {
        const Json got = fetch_value("SELECT GET_LOCK(" + std::string(kLockName) + ", 30)", {std::string(name)});
        if (!got.is_number_integer() || got.get<std::int64_t>() != 1)
            throw DbError("数据库繁忙，未能取得写入锁：" + std::string(name));
        held_locks_.emplace_back(name);
    }
    // Inside a transaction the decided write is not yet seen by others: the locks stay until the
    // block's commit or rollback, after which Block calls this again.
    void release_write_locks() noexcept override {
        if (m_.get()->server_status & SERVER_STATUS_IN_TRANS) return;
        for (const auto& name : held_locks_) {
            try {
                execute("DO RELEASE_LOCK(" + std::string(kLockName) + ")", {name});
            } catch (...) {
                // Released anyway when the connection closes.
            }
        }
        held_locks_.clear();
    }

private:
    [[noreturn]] void fail(unsigned code, const std::string& msg) {
        failed_ = true;
        raise(code, msg);
    }

    // Runs one statement; a statement that does not finish (whatever left it: an engine error,
    // a wrong parameter count, no memory while reading rows) leaves the connection unfit for reuse.
    template <class Run>
    Result whole(Run&& run) {
        const bool failed_before = failed_;
        failed_ = true;
        Result r = run();
        failed_ = failed_before;
        return r;
    }

    Result run_text(std::string_view sql) {
        if (mysql_real_query(m_.get(), sql.data(), sql.size())) fail(mysql_errno(m_.get()), mysql_error(m_.get()));
        Result r;
        ResPtr res(mysql_store_result(m_.get()));
        if (!res) {
            if (mysql_field_count(m_.get()) != 0) fail(mysql_errno(m_.get()), mysql_error(m_.get()));
            r.rowcount = static_cast<std::int64_t>(mysql_affected_rows(m_.get()));
            r.lastrowid = static_cast<std::int64_t>(mysql_insert_id(m_.get()));
            return r;
        }
        const unsigned n = mysql_num_fields(res.get());
        const MYSQL_FIELD* fields = mysql_fetch_fields(res.get());
        for (unsigned c = 0; c < n; ++c) r.columns.emplace_back(fields[c].name);
        const RowBuilder build(r.columns);
        while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
            const unsigned long* lens = mysql_fetch_lengths(res.get());
            Row out = build.start();
            for (unsigned c = 0; c < n; ++c)
                build.put(out, c, row[c] ? typed_value(fields[c], row[c], lens[c]) : Json(nullptr));
            r.rows.push_back(std::move(out));
        }
        r.rowcount = static_cast<std::int64_t>(r.rows.size());
        return r;
    }

    // Runs `sql` with `params` as a statement this connection keeps prepared: one it prepared
    // before, or a new one, prepared and run in one round trip and then kept (the least recently
    // used one is closed when there are too many).
    Result run_kept(std::string sql, const Params& params) {
        auto& kept = m_.prepared;
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            if (it->first != sql) continue;
            std::rotate(it, it + 1, kept.end());
            MYSQL_STMT* stmt = kept.back().second.get();
            try {
                return run_prepared(stmt, params);
            } catch (const DbError&) {
                if (mysql_stmt_errno(stmt) != CR_NEW_STMT_METADATA) throw;
            }
            // Its result has other columns than when it was prepared (a table changed meanwhile,
            // say by another PC's upgrade): closing it reads what the server still sends for it,
            // and it is prepared anew.
            kept.pop_back();
            break;
        }
        // The oldest goes first: its close is not answered, so closed after the new one it could
        // still count on the server while this connection waits for nothing more.
        if (kept.size() >= kKeptStatementsMax) kept.erase(kept.begin());
        StmtPtr stmt(mysql_stmt_init(m_.get()));
        if (!stmt) fail(mysql_errno(m_.get()), mysql_error(m_.get()));
        Result r = run_prepared(stmt.get(), params, sql);
        kept.emplace_back(std::move(sql), std::move(stmt));
        return r;
    }

    StmtPtr prepare(const std::string& sql) {
        StmtPtr stmt(mysql_stmt_init(m_.get()));
        if (!stmt) fail(mysql_errno(m_.get()), mysql_error(m_.get()));
        if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()))
            fail(mysql_stmt_errno(stmt.get()), mysql_stmt_error(stmt.get()));
        return stmt;
    }

    // Runs `stmt` with `params` bound: a statement prepared before, or (`direct` not empty) the
    // text `direct`, prepared and run in one round trip (the server then checks the count).
    Result run_prepared(MYSQL_STMT* stmt, const Params& params, const std::string& direct = {}) {
        if (direct.empty()) {
            const unsigned long expected = mysql_stmt_param_count(stmt);
            if (expected != params.size())
                throw DbError("参数个数不符：语句需要 " + std::to_string(expected) + " 个，提供了 " +
                              std::to_string(params.size()) + " 个");
        } else {
            unsigned int count = static_cast<unsigned int>(params.size());
            mysql_stmt_attr_set(stmt, STMT_ATTR_PREBIND_PARAMS, &count);
        }
        // Owned storage for the bound values; MYSQL_BIND points into it.
        std::vector<MYSQL_BIND> binds(params.size());
        std::vector<long long> ints(params.size());
        std::vector<double> reals(params.size());
        std::vector<std::string> texts(params.size());
        std::vector<unsigned long> lens(params.size());
        for (std::size_t i = 0; i < params.size(); ++i) {
            const Json& v = params[i];
            MYSQL_BIND& b = binds[i];
            std::memset(&b, 0, sizeof b);
            if (v.is_null()) {
                b.buffer_type = MYSQL_TYPE_NULL;
            } else if (v.is_boolean() || v.is_number_integer()) {
                ints[i] = v.is_boolean() ? (v.get<bool>() ? 1 : 0)
                          : v.is_number_unsigned() ? static_cast<long long>(v.get<std::uint64_t>())
                                                   : v.get<long long>();
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.buffer = &ints[i];
                b.is_unsigned = v.is_number_unsigned();
            } else if (v.is_number_float()) {
                reals[i] = v.get<double>();
                b.buffer_type = MYSQL_TYPE_DOUBLE;
                b.buffer = &reals[i];
            } else {
                if (v.is_string()) texts[i] = v.get<std::string>();
                else if (v.is_binary()) texts[i].assign(v.get_binary().begin(), v.get_binary().end());
                else texts[i] = v.dump();
                lens[i] = texts[i].size();
                b.buffer_type = v.is_binary() ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
                b.buffer = texts[i].data();
                b.buffer_length = lens[i];
                b.length = &lens[i];
            }
        }
        if (!binds.empty() && mysql_stmt_bind_param(stmt, binds.data()))
            fail(mysql_stmt_errno(stmt), mysql_stmt_error(stmt));
        const int failed = direct.empty() ? mysql_stmt_execute(stmt)
                                          : mariadb_stmt_execute_direct(stmt, direct.data(), direct.size());
        if (failed) fail(mysql_stmt_errno(stmt), mysql_stmt_error(stmt));

        Result r;
        ResPtr meta(mysql_stmt_result_metadata(stmt));
        if (!meta) {
            r.rowcount = static_cast<std::int64_t>(mysql_stmt_affected_rows(stmt));
            r.lastrowid = static_cast<std::int64_t>(mysql_stmt_insert_id(stmt));
            return r;
        }
        fetch_rows(stmt, meta.get(), r);
        return r;
    }

    // Fetches every row: integer columns as 64-bit integers, dates and date-times as MYSQL_TIME,
    // every other column as text (the client library converts); each value as the text protocol
    // would give it, typed by its column kind.
    void fetch_rows(MYSQL_STMT* stmt, MYSQL_RES* meta, Result& r) {
        my_bool update_max = 1;
        mysql_stmt_attr_set(stmt, STMT_ATTR_UPDATE_MAX_LENGTH, &update_max);
        if (mysql_stmt_store_result(stmt)) fail(mysql_stmt_errno(stmt), mysql_stmt_error(stmt));
        const unsigned n = mysql_num_fields(meta);
        const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
        std::vector<MYSQL_BIND> out(n);
        std::vector<std::string> bufs(n);
        std::vector<long long> ints(n);
        std::vector<unsigned long> lens(n);
        std::vector<my_bool> nulls(n);
        std::vector<MYSQL_TIME> times(n);
        enum class Kind { integer, time, text };
        std::vector<Kind> kinds(n, Kind::text);
        for (unsigned c = 0; c < n; ++c) {
            r.columns.emplace_back(fields[c].name);
            std::memset(&out[c], 0, sizeof out[c]);
            out[c].length = &lens[c];
            out[c].is_null = &nulls[c];
            if (is_integer_type(fields[c].type)) {
                kinds[c] = Kind::integer;
                out[c].buffer_type = MYSQL_TYPE_LONGLONG;
                out[c].buffer = &ints[c];
                out[c].is_unsigned = (fields[c].flags & UNSIGNED_FLAG) != 0;
                continue;
            }
            if (is_plain_time_type(fields[c])) {
                kinds[c] = Kind::time;
                out[c].buffer_type = fields[c].type;
                out[c].buffer = &times[c];
                out[c].buffer_length = sizeof times[c];
                continue;
            }
            bufs[c].resize(std::max<unsigned long>(fields[c].max_length, 64) + 1);
            out[c].buffer_type = MYSQL_TYPE_STRING;
            out[c].buffer = bufs[c].data();
            out[c].buffer_length = bufs[c].size();
        }
        if (n && mysql_stmt_bind_result(stmt, out.data())) fail(mysql_stmt_errno(stmt), mysql_stmt_error(stmt));
        const RowBuilder build(r.columns);
        for (;;) {
            const int rc = mysql_stmt_fetch(stmt);
            if (rc == MYSQL_NO_DATA) break;
            if (rc == 1) fail(mysql_stmt_errno(stmt), mysql_stmt_error(stmt));
            Row row = build.start();
            for (unsigned c = 0; c < n; ++c) {
                if (nulls[c]) {
                    build.put(row, c, nullptr);
                } else if (kinds[c] == Kind::integer) {
                    build.put(row, c, out[c].is_unsigned ? Json(static_cast<std::uint64_t>(ints[c]))
                                                         : Json(static_cast<std::int64_t>(ints[c])));
                } else if (kinds[c] == Kind::time) {
                    build.put(row, c, time_text(times[c], fields[c].type == MYSQL_TYPE_DATE));
                } else if (lens[c] > bufs[c].size()) {  // MYSQL_DATA_TRUNCATED: fetch the whole value
                    std::string big(lens[c], '\0');
                    MYSQL_BIND one;
                    std::memset(&one, 0, sizeof one);
                    one.buffer_type = MYSQL_TYPE_STRING;
                    one.buffer = big.data();
                    one.buffer_length = big.size();
                    mysql_stmt_fetch_column(stmt, &one, c, 0);
                    build.put(row, c, typed_value(fields[c], big.data(), lens[c]));
                } else {
                    build.put(row, c, typed_value(fields[c], bufs[c].data(), lens[c]));
                }
            }
            r.rows.push_back(std::move(row));
        }
        r.rowcount = static_cast<std::int64_t>(r.rows.size());
        mysql_stmt_free_result(stmt);
    }

    // A list page runs about ten statements. Every statement kept counts against the server's
    // limit for all connections together (max_prepared_stmt_count, 16,382 by default): 16 for each
    // of a PC's pooled connections leave room for dozens of PCs.
    static constexpr std::size_t kKeptStatementsMax = 16;
    static constexpr const char* kLockName = "CONCAT('vamor:', SHA1(CONCAT(DATABASE(), ':', %s)))";

    std::string key_;
    std::string identity_;
    Link m_;
    bool clean_end_ = false;
    bool failed_ = false;
    bool session_touched_ = false;  // a statement ran that may have changed the session
    std::vector<std::string> held_locks_;
};

}  // namespace

std::unique_ptr<Connection> connect_mysql(const MysqlSettings& settings) {
    return std::make_unique<MysqlConnection>(settings);
}

void close_idle_mysql_connections() { link_pool().drop(nullptr); }

}  // namespace vamor::db
