/*
 * Creates the standalone SQLite database from the MySQL schema file and gives it a first
 * administrator. The schema text is split into statements, each CREATE TABLE is rewritten into
 * SQLite's dialect by a chain of word-level passes, and the results run inside one transaction
 * that a failure rolls back. The administrator's password comes from the caller, the environment
 * or a private file, and is generated and stored when none of them has one. A mutex shared by the
 * password functions keeps threads of this process from working on that file at the same time. The
 * conversion functions work on text alone and touch neither the database nor the disk.
 */
#include "api/storage/bootstrap_sqlite.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "api/auth/password.hpp"
#include "api/storage/sql_words.hpp"
#include "api/storage/sqlite_connection.hpp"
#include "common/text.hpp"
#include "platform/data_files.hpp"
#include "platform/paths.hpp"

#ifndef VAMOR_SOURCE_DIR
#define VAMOR_SOURCE_DIR ""
#endif

namespace vamor::db {
namespace fs = std::filesystem;
namespace {

constexpr const char* kSchemaMissing = "找不到数据库结构文件 sql/mysql_dump_schema.sql";
constexpr const char* kFirstVillageName = "本村（单机版）";
constexpr std::uintmax_t kNewFileBytes = 100;  // shorter than SQLite's own file header

// ---------------------------------------------------------------------------------------------
// The MySQL DDL conversion, on the word scanner of sql_words.hpp. Quoted text and backticked names
// are always copied whole.

using namespace sql_words;

bool is_quote(char c) { return c == '\'' || c == '"' || c == '`'; }

// One past the parenthesis that closes the one at `open`, or npos.
std::size_t paren_end(std::string_view s, std::size_t open) {
    // The character at `open` must be the opening parenthesis, which brings the depth to 1. Quoted
    // runs are jumped over, so that a ')' inside an enum value such as 'a)' does not close the
    // list.
    int depth = 0;
    for (std::size_t i = open; i < s.size();) {
        if (s[i] == '\'' || s[i] == '"') {
            i = quoted_end(s, i);
            continue;
        }
        if (s[i] == '(') ++depth;
        if (s[i] == ')' && --depth == 0) return i + 1;
        ++i;
    }
    return std::string_view::npos;
}

// One past "(<digits>)" or "(<digits>,<digits>)" (blanks allowed) at `pos`, or npos.
std::size_t number_args_end(std::string_view s, std::size_t pos, int count) {
    std::size_t i = skip_spaces(s, pos);
    if (i >= s.size() || s[i] != '(') return std::string_view::npos;
    // Each round starts on the '(' or ',' before a number and ends on the character after it,
    // which has to be ',' between numbers and ')' after the last. With count 2, "(10, 2)" matches
    // and "(10)" does not.
    for (int n = 0; n < count; ++n) {
        i = skip_spaces(s, i + 1);
        const std::size_t digits = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        if (i == digits) return std::string_view::npos;
        i = skip_spaces(s, i);
        if (i >= s.size() || s[i] != (n + 1 == count ? ')' : ',')) return std::string_view::npos;
    }
    return i + 1;
}

std::string without_backticks(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '`') out.push_back(c);
    return out;
}

void trim_right(std::string& s) {
    while (!s.empty() && is_space(s.back())) s.pop_back();
}

// Walks `s` and lets `at_word` rewrite the text that starts at each word outside quoted runs:
// it appends its replacement to `out` and answers where scanning resumes, or npos to keep the
// word as it stands.
template <class AtWord>
std::string rewrite_words(std::string_view s, AtWord at_word) {
    // Words are taken whole, so a keyword inside a longer word is not offered to the callback.
    // Because `out` is handed over directly, the callback can also trim what has been written so
    // far, which remove_clauses does.
    std::string out;
    out.reserve(s.size() + 16);
    std::size_t i = 0;
    while (i < s.size()) {
        if (is_quote(s[i])) {
            const std::size_t e = quoted_end(s, i);
            out.append(s.substr(i, e - i));
            i = e;
        } else if (word_starts_at(s, i)) {
            const std::size_t resume = at_word(s, i, out);
            if (resume != std::string_view::npos) {
                i = resume;
            } else {
                const std::size_t e = word_end(s, i);
                out.append(s.substr(i, e - i));
                i = e;
            }
        } else {
            out.push_back(s[i++]);
        }
    }
    return out;
}

// Clauses SQLite has no use for. Each matcher answers one past the clause at `pos`, or npos.
std::size_t comment_clause_end(std::string_view s, std::size_t pos) {
    if (!keyword_at(s, pos, "COMMENT")) return std::string_view::npos;
    const std::size_t q = skip_spaces(s, pos + 7);
    // Only a single-quoted text directly after the word makes it a comment clause, so a column
    // that is merely called comment is kept.
    if (q >= s.size() || s[q] != '\'') return std::string_view::npos;
    return quoted_end(s, q);
}

std::size_t collate_clause_end(std::string_view s, std::size_t pos) {
    if (!keyword_at(s, pos, "COLLATE")) return std::string_view::npos;
    const std::size_t w = skip_spaces(s, pos + 7);
    if (w == pos + 7 || !word_starts_at(s, w)) return std::string_view::npos;
    return word_end(s, w);
}

std::size_t charset_clause_end(std::string_view s, std::size_t pos) {
    if (!keyword_at(s, pos, "CHARACTER")) return std::string_view::npos;
    const std::size_t set = skip_spaces(s, pos + 9);
    if (set == pos + 9 || !keyword_at(s, set, "SET")) return std::string_view::npos;
    const std::size_t w = skip_spaces(s, set + 3);
    if (w == set + 3 || !word_starts_at(s, w)) return std::string_view::npos;
    return word_end(s, w);
}

std::size_t on_update_clause_end(std::string_view s, std::size_t pos) {
    if (!keyword_at(s, pos, "ON")) return std::string_view::npos;
    const std::size_t upd = skip_spaces(s, pos + 2);
    if (upd == pos + 2 || !keyword_at(s, upd, "UPDATE")) return std::string_view::npos;
    const std::size_t ts = skip_spaces(s, upd + 6);
    if (ts == upd + 6 || !keyword_at(s, ts, "CURRENT_TIMESTAMP")) return std::string_view::npos;
    // 17 is the length of CURRENT_TIMESTAMP. An ON UPDATE followed by anything else does not match
    // and is kept.
    return ts + 17;
}

// With comment_only set, just the COMMENT clauses go. Otherwise "a int COLLATE x NOT NULL" also
// loses its collation and becomes "a int NOT NULL".
std::string remove_clauses(std::string_view s, bool comment_only) {
    return rewrite_words(s, [comment_only](std::string_view t, std::size_t pos, std::string& out) {
        std::size_t e = comment_clause_end(t, pos);
        if (e == std::string_view::npos && !comment_only) {
            e = collate_clause_end(t, pos);
            if (e == std::string_view::npos) e = charset_clause_end(t, pos);
            if (e == std::string_view::npos) e = on_update_clause_end(t, pos);
        }
        if (e != std::string_view::npos) trim_right(out);  // the clause goes with the blanks before it
        return e;
    });
}

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> words) {
    for (auto w : words)
        if (equals_ci(word, w)) return true;
    return false;
}

// MySQL column types to SQLite type names (SQLite only needs the affinity).
std::string replace_types(std::string_view s) {
    // A word that is not a known type, or a type without the arguments its branch requires, gives
    // npos and is copied unchanged. Column names in backticks never reach the callback, so a
    // column called `date` keeps its name.
    return rewrite_words(s, [](std::string_view t, std::size_t pos, std::string& out) -> std::size_t {
        constexpr auto npos = std::string_view::npos;
        const std::size_t we = word_end(t, pos);
        const std::string_view w = t.substr(pos, we - pos);
        if (equals_ci(w, "enum")) {
            const std::size_t open = skip_spaces(t, we);
            if (open >= t.size() || t[open] != '(') return npos;
            // The enum's value list is dropped with the type, so the SQLite column accepts any
            // text.
            const std::size_t close = paren_end(t, open);
            if (close == npos) return npos;
            out += "TEXT";
            return close;
        }
        if (is_one_of(w, {"int", "tinyint", "smallint", "mediumint", "bigint"})) {
            out += "INTEGER";
            const std::size_t u = skip_spaces(t, we);
            // "unsigned" has 8 letters and is dropped when it directly follows the type. A display
            // width such as the (11) of int(11) is left in place, which SQLite accepts.
            return (u > we && keyword_at(t, u, "unsigned")) ? u + 8 : we;
        }
        if (equals_ci(w, "decimal")) {
            const std::size_t e = number_args_end(t, we, 2);
            if (e == npos) return npos;
            out += "REAL";
            return e;
        }
        if (is_one_of(w, {"double", "float"})) {
            out += "REAL";
            return we;
        }
        if (is_one_of(w, {"varchar", "char"})) {
            const std::size_t e = number_args_end(t, we, 1);
            if (e == npos) return npos;
            out += "TEXT";
            return e;
        }
        if (is_one_of(w, {"text", "longtext", "mediumtext", "datetime", "timestamp", "date", "time"})) {
            out += "TEXT";
            return we;
        }
        if (is_one_of(w, {"blob", "longblob"})) {
            out += "BLOB";
            return we;
        }
        return npos;
    });
}

// SQLite's CURRENT_TIMESTAMP is UTC; the system keeps every time stamp in local time, as MySQL does.
std::string local_time_defaults(std::string_view s) {
    return rewrite_words(s, [](std::string_view t, std::size_t pos, std::string& out) -> std::size_t {
        if (!keyword_at(t, pos, "DEFAULT")) return std::string_view::npos;
        const std::size_t ts = skip_spaces(t, pos + 7);
        if (ts == pos + 7 || !keyword_at(t, ts, "CURRENT_TIMESTAMP")) return std::string_view::npos;
        std::size_t e = ts + 17;
        // An empty pair of parentheses after the word belongs to the default and is consumed with
        // it, so that CURRENT_TIMESTAMP() does not leave a stray "()" behind.
        if (const std::size_t p = skip_spaces(t, e); p + 1 < t.size() && t[p] == '(' && t[p + 1] == ')') e = p + 2;
        // SQLite takes an expression as a default only inside parentheses.
        out += "DEFAULT (datetime('now','localtime'))";
        return e;
    });
}

bool has_word_outside_quotes(std::string_view s, std::string_view word) {
    bool found = false;
    // Used purely as a scanner: the callback keeps every word and the rewritten text is thrown
    // away.
    rewrite_words(s, [&](std::string_view t, std::size_t pos, std::string&) {
        if (keyword_at(t, pos, word)) found = true;
        return std::string_view::npos;
    });
    return found;
}

// The first word of a column line, without its backticks.
std::string column_name(std::string_view line) {
    if (!line.empty() && line.front() == '`') {
        const std::size_t close = line.find('`', 1);
        return std::string(line.substr(1, (close == std::string_view::npos ? line.size() : close) - 1));
    }
    return std::string(line.substr(0, word_end(line, 0)));
}

// ---------------------------------------------------------------------------------------------
// CREATE TABLE statements.

struct CreateTable {
    std::string name;
    // A view into the statement given to find_create_table, so that text must outlive this object.
    std::string_view body;
};

// Whether the text after a closing parenthesis can end a CREATE TABLE statement.
bool ends_create_table(std::string_view s, std::size_t pos) {
    const std::size_t i = skip_spaces(s, pos);
    return i == s.size() || s[i] == ';' || starts_with_ci(s.substr(i), "ENGINE") ||
           starts_with_ci(s.substr(i), "DEFAULT") || starts_with_ci(s.substr(i), "AUTO_INCREMENT");
}

// `CREATE TABLE <name> (<body>)` anywhere in the statement; the body reaches the last closing
// parenthesis that the table options, a semicolon or the end of the text follow. The IF NOT
// EXISTS form does not match.
std::optional<CreateTable> find_create_table(std::string_view stmt) {
    for (std::size_t at = 0; at + 6 <= stmt.size(); ++at) {
        if (!starts_with_ci(stmt.substr(at), "CREATE")) continue;
        std::size_t i = at + 6;
        std::size_t j = skip_spaces(stmt, i);
        if (j == i || !starts_with_ci(stmt.substr(j), "TABLE")) continue;
        i = j + 5;
        j = skip_spaces(stmt, i);
        if (j == i) continue;
        if (j < stmt.size() && stmt[j] == '`') ++j;
        const std::size_t name_end = word_end(stmt, j);
        if (name_end == j) continue;
        std::string name(stmt.substr(j, name_end - j));
        i = name_end;
        if (i < stmt.size() && stmt[i] == '`') ++i;
        i = skip_spaces(stmt, i);
        if (i >= stmt.size() || stmt[i] != '(') continue;
        const std::size_t body_start = i + 1;
        // Searching from the end finds the table's own closing parenthesis before those of its
        // columns. One inside the options, as in COMMENT='x (y)', is followed by a quote, fails
        // the check and is passed over.
        for (std::size_t close = stmt.size(); close-- > body_start;) {
            if (stmt[close] == ')' && ends_create_table(stmt, close + 1))
                return CreateTable{std::move(name), stmt.substr(body_start, close - body_start)};
        }
    }
    return std::nullopt;
}

// The body split at commas outside parentheses and quoted text.
std::vector<std::string_view> split_definitions(std::string_view body) {
    std::vector<std::string_view> parts;
    int depth = 0;
    std::size_t start = 0;
    // The commas in decimal(10,2) and enum('a','b') lie at depth 1 and do not split. The text
    // after the last comma is always added, so an empty body gives one empty part, which
    // convert_create_table skips.
    for (std::size_t i = 0; i < body.size();) {
        const char c = body[i];
        if (c == '\'' || c == '"') {
            i = quoted_end(body, i);
            continue;
        }
        if (c == '(') ++depth;
        if (c == ')' && depth > 0) --depth;
        if (c == ',' && depth == 0) {
            parts.push_back(body.substr(start, i - start));
            start = i + 1;
        }
        ++i;
    }
    parts.push_back(body.substr(start));
    return parts;
}

struct KeyDef {
    std::string name;
    std::string columns;
};

// `<name> (<columns>)` after a KEY or INDEX word, or nothing when the part has another shape.
std::optional<KeyDef> parse_key(std::string_view part, std::size_t after_keyword) {
    std::size_t i = skip_spaces(part, after_keyword);
    if (i == after_keyword) return std::nullopt;
    if (i < part.size() && part[i] == '`') ++i;
    const std::size_t name_end = word_end(part, i);
    if (name_end == i) return std::nullopt;
    KeyDef key{std::string(part.substr(i, name_end - i)), {}};
    i = name_end;
    if (i < part.size() && part[i] == '`') ++i;
    i = skip_spaces(part, i);
    // Taking the last ')' keeps nested parentheses within the column list and leaves out what
    // follows it, such as USING BTREE.
    const std::size_t close = part.rfind(')');
    if (i >= part.size() || part[i] != '(' || close == std::string_view::npos || close <= i + 1) return std::nullopt;
    key.columns = without_backticks(part.substr(i + 1, close - i - 1));
    return key;
}

// Position after "KEY" or "INDEX" when the part begins with one of them (after `from`), else npos.
std::size_t after_key_word(std::string_view part, std::size_t from) {
    if (keyword_at(part, from, "KEY")) return from + 3;
    if (keyword_at(part, from, "INDEX")) return from + 5;
    return std::string_view::npos;
}

struct Converted {
    std::string table;
    std::vector<std::string> statements;  // the table first, then its indexes
};

// Sorts the parts of the table body: columns become definitions, keys become separate CREATE INDEX
// statements, since SQLite has no KEY clause inside a table, and foreign keys are left out.
std::optional<Converted> convert_create_table(std::string_view stmt) {
    const auto found = find_create_table(stmt);
    if (!found) return std::nullopt;
    const std::string& table = found->name;
    std::vector<std::string> definitions;
    std::vector<std::string> indexes;
    std::optional<std::string> primary_key;
    bool auto_increment = false;

    for (const auto raw : split_definitions(found->body)) {
        const std::string part = trim(raw);
        if (part.empty()) continue;
        if (starts_with_ci(part, "PRIMARY KEY")) {
            // Held back until all columns are known, because whether it is needed depends on
            // finding an AUTO_INCREMENT column.
            primary_key = without_backticks(part);
            continue;
        }
        if (keyword_at(part, 0, "UNIQUE")) {
            const std::size_t kw = skip_spaces(part, 6);
            const std::size_t after = kw > 6 ? after_key_word(part, kw) : std::string_view::npos;
            if (after == std::string_view::npos) continue;
            if (const auto key = parse_key(part, after))
                indexes.push_back("CREATE UNIQUE INDEX IF NOT EXISTS `" + key->name + "` ON `" + table + "` (" +
                                  key->columns + ")");
            continue;
        }
        if (const std::size_t after = after_key_word(part, 0); after != std::string_view::npos) {
            // Index names belong to their table in MySQL but share one namespace in a SQLite
            // database, so the table name goes in front: key idx_name of table users becomes
            // users_idx_name.
            if (const auto key = parse_key(part, after))
                indexes.push_back("CREATE INDEX IF NOT EXISTS `" + table + "_" + key->name + "` ON `" + table +
                                  "` (" + key->columns + ")");
            continue;
        }
        if (keyword_at(part, 0, "CONSTRAINT") || starts_with_ci(part, "FOREIGN KEY")) continue;
        if (auto column = convert_column(part)) {
            auto_increment = auto_increment || column->auto_increment;
            definitions.push_back(std::move(column->definition));
        }
    }
    // An auto-increment column already declares itself the primary key, and SQLite refuses a table
    // with two. Otherwise the clause goes last, since SQLite wants table constraints after the
    // columns.
    if (primary_key && !auto_increment) definitions.push_back(*primary_key);

    std::string create = "CREATE TABLE IF NOT EXISTS `" + table + "` (\n  ";
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        if (i > 0) create += ",\n  ";
        create += definitions[i];
    }
    create += "\n)";

    Converted result{table, {std::move(create)}};
    for (auto& index : indexes) result.statements.push_back(std::move(index));
    return result;
}

// ---------------------------------------------------------------------------------------------
// The SQLite file, through the C API: the bootstrap runs before any connection class exists.

struct DbCloser {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
    void operator()(sqlite3_stmt* st) const noexcept { sqlite3_finalize(st); }
};

class SqliteFile {
public:
    explicit SqliteFile(const fs::path& path) {
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        // The handle is taken over before the result is checked, because SQLite can return one
        // even when opening fails and it still has to be closed. Throwing from here destroys db_,
        // which does that.
        db_.reset(raw);
        if (rc != SQLITE_OK) {
            const std::string why = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
            throw std::runtime_error("无法打开数据库文件 " + path.string() + "：" + why);
        }
        keep_sqlite_files_private(path.string());
        // Waits up to 30 seconds for a lock held by another connection instead of failing at once.
        sqlite3_busy_timeout(db_.get(), 30000);
    }

    // Runs one statement with text parameters bound in order; the engine's message on failure.
    std::optional<std::string> try_exec(std::string_view sql, const std::vector<std::string>& params = {}) {
        auto st = prepare(sql);
        // A statement that cannot be compiled comes back as null; the reason is still held by the
        // connection.
        if (!st) return sqlite3_errmsg(db_.get());
        for (std::size_t i = 0; i < params.size(); ++i)
            sqlite3_bind_text(st.get(), static_cast<int>(i + 1), params[i].data(), static_cast<int>(params[i].size()),
                              SQLITE_TRANSIENT);
        int rc;
        while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) return sqlite3_errmsg(db_.get());
        return std::nullopt;
    }

    void exec(std::string_view sql, const std::vector<std::string>& params = {}) {
        if (auto err = try_exec(sql, params)) throw std::runtime_error(*err);
    }

    std::int64_t count(std::string_view sql) {
        auto st = prepare(sql);
        if (!st || sqlite3_step(st.get()) != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db_.get()));
        return sqlite3_column_int64(st.get(), 0);
    }

private:
    std::unique_ptr<sqlite3_stmt, StmtFinalizer> prepare(std::string_view sql) {
        sqlite3_stmt* raw = nullptr;
        // sqlite3_prepare_v2 compiles only the first statement of the text, so callers pass one at
        // a time.
        sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
        return std::unique_ptr<sqlite3_stmt, StmtFinalizer>(raw);
    }

    std::unique_ptr<sqlite3, DbCloser> db_;
};

// Rolls back unless committed, so that a failed bootstrap leaves the file as new as it found it.
class Transaction {
public:
    explicit Transaction(SqliteFile& db) : db_(db) { db_.exec("BEGIN"); }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() {
        if (!committed_) db_.try_exec("ROLLBACK");
    }
    void commit() {
        db_.exec("COMMIT");
        // Set only after COMMIT succeeded; when it throws, the destructor still rolls back.
        committed_ = true;
    }

private:
    // The SqliteFile must outlive the transaction. In init_sqlite_db it is declared first and
    // therefore destroyed last.
    SqliteFile& db_;
    bool committed_ = false;
};

std::string read_text_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("无法读取文件 " + path.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// ---------------------------------------------------------------------------------------------
// The first administrator password.

// Letters and digits that cannot be mistaken for one another when read off a screen or paper.
constexpr std::string_view kPasswordAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";
constexpr std::size_t kPasswordLength = 16;

// The alphabet has 56 characters, so the limit is 256 - 32 = 224 and each one is hit by exactly 4
// byte values. A byte of 223 gives the last character, and 224 and above are skipped. Should 64
// bytes not yield 16 characters, the outer loop draws more.
std::string random_password() {
    // Rejection sampling keeps every letter equally likely.
    constexpr unsigned limit = 256 - 256 % kPasswordAlphabet.size();
    std::string out;
    std::array<unsigned char, 64> buf{};
    while (out.size() < kPasswordLength) {
        if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1) throw std::runtime_error("无法生成随机数");
        for (unsigned char b : buf) {
            if (b >= limit) continue;
            out.push_back(kPasswordAlphabet[b % kPasswordAlphabet.size()]);
            if (out.size() == kPasswordLength) break;
        }
    }
    // Unlike a plain memset, this call is not optimised away, so the random bytes do not linger on
    // the stack.
    OPENSSL_cleanse(buf.data(), buf.size());
    return out;
}

struct FdCloser {
    // -1 means there is nothing to close.
    int fd = -1;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// Writes `content` readable by the owner only: a private temporary file renamed into place, so
// the file is never seen half written or with wider rights.
void write_private_file(const fs::path& path, const std::string& content) {
    const std::string failure = "无法写入初始管理员密码文件 " + path.string();
    // The temporary file sits in the target's own folder, because rename replaces a file
    // atomically only within one file system. mkostemp writes the name it chose over the X
    // characters in this string.
    std::string tmp = (path.parent_path() / (path.filename().string() + ".XXXXXX")).string();
    FdCloser file{::mkostemp(tmp.data(), O_CLOEXEC)};
    if (file.fd < 0) throw std::runtime_error(failure);
    bool done = false;
    // Removes the temporary file on every way out before the rename. It refers to `done` instead
    // of copying it, so it sees the value at the time of leaving.
    struct Cleanup {
        const std::string& tmp;
        const bool& done;
        ~Cleanup() {
            if (!done) ::unlink(tmp.c_str());
        }
    } cleanup{tmp, done};

    if (::fchmod(file.fd, S_IRUSR | S_IWUSR) != 0) throw std::runtime_error(failure);
    std::size_t written = 0;
    // write may take only part of the data or be interrupted by a signal, so the loop continues
    // from what has been written.
    while (written < content.size()) {
        const ssize_t n = ::write(file.fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error(failure);
        written += static_cast<std::size_t>(n);
    }
    // The content has to be on disk before the new name points to it; otherwise a crash could
    // leave an empty or partial file under the final name.
    if (::fsync(file.fd) != 0) throw std::runtime_error(failure);
    const int fd = file.fd;
    // Ownership is given up before closing, so that a failing close is reported but the descriptor
    // is not closed a second time by FdCloser.
    file.fd = -1;
    if (::close(fd) != 0) throw std::runtime_error(failure);
    if (::rename(tmp.c_str(), path.c_str()) != 0) throw std::runtime_error(failure);
    done = true;
}

// Held while the password file is checked, read or created. Without it two threads could each find
// no file and generate different passwords. It is not recursive, so the overload without arguments
// must not hold it when it calls the other.
std::mutex& password_file_mutex() {
    static std::mutex m;
    return m;
}

// ---------------------------------------------------------------------------------------------

std::vector<fs::path> exe_roots() {
    // For a program at /opt/app/bin/server this gives /opt/app/bin/sql and then /opt/app/sql. When
    // the link cannot be read the list is empty and the other roots decide.
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return {};
    const fs::path dir = exe.parent_path();
    return {dir / "sql", dir.parent_path() / "sql"};
}

}  // namespace

// A missing file, one whose size cannot be read and one under 100 bytes all count as new. Every
// complete SQLite database is larger, as its header alone takes 100 bytes.
bool is_new_database_file(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec || size < kNewFileBytes;
}

std::vector<fs::path> resource_roots() {
    // An explicit folder pins the schema (tests rely on it to see exactly one folder).
    if (const auto dir = platform::env_text("VAMOR_SCHEMA_DIR"); !dir.empty()) {
        fs::path p = fs::path(dir).lexically_normal();
        // A trailing slash leaves an empty last component. Without this step "/srv/app/sql/" would
        // lead to /srv/app/sql/sql instead of /srv/app/sql.
        if (p.filename().empty()) p = p.parent_path();
        return {p.parent_path() / "sql"};
    }
    std::vector<fs::path> roots = exe_roots();
    if (const std::string_view src = VAMOR_SOURCE_DIR; !src.empty()) roots.push_back(fs::path(src) / "sql");
    return roots;
}

fs::path find_schema_file() {
    // The folder order outranks the file name: a schema.sql in an earlier folder is taken before a
    // mysql_dump_schema.sql in a later one.
    for (const auto& root : resource_roots()) {
        for (const char* name : {"mysql_dump_schema.sql", "schema.sql"}) {
            std::error_code ec;
            if (fs::is_regular_file(root / name, ec)) return root / name;
        }
    }
    throw std::runtime_error(kSchemaMissing);
}

// Works line by line: a statement ends where a line's last visible character is a semicolon, so
// one in the middle of a line does not split. Lines starting with "--" are dropped.
std::vector<std::string> split_statements(std::string_view sql_text) {
    std::vector<std::string> statements;
    std::string current;
    bool has_lines = false;
    auto finish = [&](bool strip_semicolons) {
        std::string stmt = trim(current);
        if (strip_semicolons) {
            while (!stmt.empty() && stmt.back() == ';') stmt.pop_back();
            stmt = trim(stmt);
        }
        if (!stmt.empty()) statements.push_back(std::move(stmt));
        current.clear();
        has_lines = false;
    };

    std::size_t pos = 0;
    // The comparison includes the end position, so a last line without a newline is handled too.
    // After a final newline this yields one empty line, which finish discards.
    while (pos <= sql_text.size()) {
        std::size_t nl = sql_text.find('\n', pos);
        if (nl == std::string_view::npos) nl = sql_text.size();
        const std::string_view line = sql_text.substr(pos, nl - pos);
        pos = nl + 1;
        const std::string bare = trim(line);
        if (bare.rfind("--", 0) == 0) continue;
        if (has_lines) current.push_back('\n');
        current.append(line);
        has_lines = true;
        if (!bare.empty() && bare.back() == ';') finish(true);
    }
    // A last statement without a semicolon is still returned.
    if (has_lines) finish(false);
    return statements;
}

std::vector<std::string> mysql_create_to_sqlite(std::string_view stmt) {
    auto converted = convert_create_table(stmt);
    return converted ? std::move(converted->statements) : std::vector<std::string>{};
}

std::string strip_comment(std::string_view line) { return remove_clauses(line, true); }

std::optional<ConvertedColumn> convert_column(std::string_view line) {
    std::string text = trim(line);
    while (!text.empty() && text.back() == ',') text.pop_back();
    text = trim(text);
    if (text.empty()) return std::nullopt;
    if (starts_with_ci(text, "PRIMARY KEY")) return ConvertedColumn{text, false};
    // Keys and constraints are not columns. convert_create_table has filtered them before it
    // calls, so this serves callers that pass a single line of the dump.
    for (std::string_view prefix : {"KEY ", "INDEX ", "UNIQUE KEY", "CONSTRAINT ", "FOREIGN KEY"})
        if (starts_with_ci(text, prefix)) return std::nullopt;

    // The order matters. The time default goes last because its replacement contains the word
    // datetime, which replace_types would turn into TEXT. Example: "`at` datetime DEFAULT
    // CURRENT_TIMESTAMP COMMENT 'x'" loses the comment, then gets type TEXT, then the local-time
    // default.
    std::string def = local_time_defaults(replace_types(remove_clauses(text, false)));
    // SQLite allows AUTOINCREMENT only on a column declared INTEGER PRIMARY KEY, so the whole
    // definition is replaced and just the name survives: "`id` bigint NOT NULL AUTO_INCREMENT"
    // becomes "`id` INTEGER PRIMARY KEY AUTOINCREMENT".
    if (has_word_outside_quotes(def, "AUTO_INCREMENT"))
        return ConvertedColumn{"`" + column_name(def) + "` INTEGER PRIMARY KEY AUTOINCREMENT", true};
    return ConvertedColumn{without_backticks(def), false};
}

std::string first_admin_password() { return first_admin_password(platform::initial_admin_password_file()); }

// The environment comes first and is not written to the file; next comes the stored password, and
// last a new one. A new one is saved before it is returned, so a start that fails later finds the
// same password again.
std::string first_admin_password(const fs::path& file) {
    if (auto from_env = platform::env_text("VAMOR_ADMIN_PASSWORD"); !from_env.empty()) return from_env;

    std::lock_guard lock(password_file_mutex());
    std::error_code ec;
    if (fs::exists(file, ec)) {
        if (auto stored = trim(read_text_file(file)); !stored.empty()) return stored;
    }
    // An empty file holds no usable password: a fresh one replaces it.
    std::string password = random_password();
    write_private_file(file, password);
    std::cerr << "已生成初始管理员密码，保存在 " << file.string() << "（仅本用户可读）\n";
    return password;
}

// Looks in the same places as first_admin_password but never generates anything; nothing is
// returned when the file is missing or blank.
std::optional<std::string> known_first_admin_password() {
    if (auto from_env = platform::env_text("VAMOR_ADMIN_PASSWORD"); !from_env.empty()) return from_env;
    std::lock_guard lock(password_file_mutex());
    const fs::path file = platform::initial_admin_password_file();
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    if (auto stored = trim(read_text_file(file)); !stored.empty()) return stored;
    return std::nullopt;
}

void init_sqlite_db(const fs::path& db_path, const std::string& admin_password, const fs::path& password_file) {
    // The schema comes first: without it no file may be left behind that later counts as a database.
    const std::string schema = read_text_file(find_schema_file());
    if (db_path.has_parent_path()) fs::create_directories(db_path.parent_path());

    SqliteFile db(db_path);
    db.exec("PRAGMA foreign_keys=OFF");
    Transaction tx(db);

    // Refused tables are collected and the loop goes on, so that the final error names all of them
    // along with the first reason.
    std::vector<std::string> refused_tables;
    std::string first_error;
    for (const auto& stmt : split_statements(schema)) {
        // Everything else in the dump is skipped.
        if (!starts_with_ci(stmt, "CREATE TABLE")) continue;
        const auto converted = convert_create_table(stmt);
        if (!converted) {
            std::cerr << "无法识别的建表语句：" << u8_truncate(stmt, 80) << "\n";
            refused_tables.push_back(u8_truncate(stmt, 40));
            if (first_error.empty()) first_error = "无法识别的建表语句";
            continue;
        }
        // Statement 0 is the table and the others are its indexes. A refused index is only
        // reported on stderr, as the table works without it, while a refused table makes the
        // bootstrap fail.
        for (std::size_t i = 0; i < converted->statements.size(); ++i) {
            const auto& sql = converted->statements[i];
            const auto err = db.try_exec(sql);
            if (!err) continue;
            std::cerr << "SQLite 拒绝了语句（" << *err << "）：\n" << sql << "\n";
            if (i == 0) {
                refused_tables.push_back(converted->table);
                if (first_error.empty()) first_error = *err;
                break;  // its indexes cannot exist without it
            }
        }
    }
    if (!refused_tables.empty()) {
        std::string names;
        for (const auto& t : refused_tables) names += (names.empty() ? "" : "、") + t;
        // Leaving by this exception destroys tx, which rolls back the tables created so far.
        throw std::runtime_error("无法创建数据表 " + names + "：" + first_error);
    }

    // The tables are created with IF NOT EXISTS, so this function can run on a file that already
    // has them; existing accounts are then left alone.
    if (db.count("SELECT COUNT(*) FROM users") == 0) {
        // A password given by the caller wins, then the given file, then the default location.
        // Only the hash goes into the database.
        const std::string password = !admin_password.empty() ? admin_password
                                     : password_file.empty() ? first_admin_password()
                                                             : first_admin_password(password_file);
        db.exec("INSERT INTO users(username, password_hash, display_name, role, status) VALUES(?, ?, ?, ?, 1)",
                {kFirstAdminUsername, auth::hash_password(password), kFirstAdminDisplayName, "admin"});
        // IGNORE keeps a village name that is already stored.
        db.exec("INSERT OR IGNORE INTO app_settings(k, v) VALUES(?, ?)", {"village_name", kFirstVillageName});
    }
    tx.commit();
}

fs::path ensure_standalone_db() {
    const fs::path path = platform::database_file();
    // An existing database is returned untouched: this step creates the schema but does not
    // upgrade it.
    if (is_new_database_file(path)) init_sqlite_db(path);
    return path;
}

}  // namespace vamor::db
