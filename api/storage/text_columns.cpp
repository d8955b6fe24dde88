/*
 * Refuses text that its column cannot hold before the write runs. A statement is scanned just far
 * enough to pair its leading parameters with column names; each text bound straight to a column is
 * then checked for NUL characters and against that column's limit. Limits come first from the base
 * schema file, parsed once, and otherwise from the database's own column list, which is cached
 * behind a mutex for the whole process. A statement whose form the scanner does not recognise gets
 * no pairing and passes unchecked.
 */
#include "api/storage/text_columns.hpp"

#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "api/storage/bootstrap_sqlite.hpp"
#include "common/text.hpp"

namespace vamor::db {
namespace {

using Columns = std::map<std::string, std::optional<TextLimit>, std::less<>>;

// ---- reading column types ----

bool is_word_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// The number in "(n)" right after `pos`, or 0.
std::size_t length_arg(std::string_view type, std::size_t pos) {
    // A `pos` of npos, from a type without parentheses, also ends here. For "varchar(64)" pos is 7
    // and the loop below builds 6, then 64.
    if (pos >= type.size() || type[pos] != '(') return 0;
    std::size_t n = 0;
    for (std::size_t i = pos + 1; i < type.size() && type[i] >= '0' && type[i] <= '9'; ++i)
        n = n * 10 + static_cast<std::size_t>(type[i] - '0');
    return n;
}

// The base schema file: table → column → limit, read once. Missing or unreadable: no tables.
const std::map<std::string, Columns, std::less<>>& declared_tables() {
    // A function-local static is initialised once even when several threads arrive together, and
    // the map is not changed afterwards, so it is read without a lock.
    static const auto tables = [] {
        std::map<std::string, Columns, std::less<>> out;
        std::string text;
        try {
            // A stream that fails to open throws nothing: the text stays empty, no table is
            // declared, and lookups go on to the database.
            std::ifstream in(find_schema_file(), std::ios::binary);
            std::ostringstream all;
            all << in.rdbuf();
            text = all.str();
        } catch (const std::exception&) {
            return out;
        }
        for (const auto& stmt : split_statements(text)) {
            std::istringstream lines(stmt);
            std::string line, table;
            while (std::getline(lines, line)) {
                const std::string t = trim(line);
                if (ascii_lower(t).starts_with("create table")) {
                    const auto open = t.find('`'), close = t.find('`', open + 1);
                    // Without a backticked table name the rest of the statement is given up, as
                    // its columns could not be filed under a table.
                    if (open == std::string::npos || close == std::string::npos) break;
                    table = t.substr(open + 1, close - open - 1);
                    continue;
                }
                // Columns are recognised by the backtick that opens their line, so key and
                // constraint lines, which begin with a word, are passed over.
                if (table.empty() || t.empty() || t[0] != '`') continue;
                const auto close = t.find('`', 1);
                if (close == std::string::npos) continue;
                const std::string rest = trim(std::string_view(t).substr(close + 1));
                // The type ends at the first space or comma: "varchar(64) NOT NULL," becomes
                // "varchar(64)". A type without a limit is stored too, as an empty value, which
                // tells a known unlimited column from an unknown one.
                out[table][t.substr(1, close - 1)] = text_limit_of_type(rest.substr(0, rest.find_first_of(" ,")));
            }
        }
        return out;
    }();
    return tables;
}

// Columns the database itself declares for `table` (the service's own tables keep their MySQL
// types on SQLite too).
Columns live_columns(Connection& conn, std::string_view table) {
    Columns out;
    // The table name is itself a text parameter, but a SELECT has no write shape, so checking this
    // statement does not lead to another column lookup.
    const auto rows = conn.is_sqlite()
                          ? conn.fetch_all("SELECT name, type FROM pragma_table_info(%s)", {std::string(table)})
                          : conn.fetch_all("SELECT COLUMN_NAME AS name, COLUMN_TYPE AS type FROM information_schema.COLUMNS"
                                           " WHERE TABLE_SCHEMA=DATABASE() AND TABLE_NAME=%s",
                                           {std::string(table)});
    for (const auto& row : rows) {
        const Json& name = row["name"];
        const Json& type = row["type"];
        if (name.is_string()) out[name.get<std::string>()] = text_limit_of_type(type.is_string() ? type.get<std::string>() : "");
    }
    return out;
}

// Limits learnt from the database, per table; a table is read again when a column is missing
// (a column added since), at most once per missing column.
class LiveLimits {
public:
    std::optional<TextLimit> find(Connection& conn, std::string_view table, std::string_view column) {
        {
            // The lock is held only for the lookup and released before the database is read. Two
            // threads may therefore read the same table at once; both then merge what they found.
            std::lock_guard lock(mutex_);
            if (const auto t = tables_.find(table); t != tables_.end())
                if (const auto c = t->second.find(column); c != t->second.end()) return c->second;
        }
        Columns fresh = live_columns(conn, table);  // outside the lock: it runs a statement
        std::lock_guard lock(mutex_);
        Columns& known = tables_[std::string(table)];
        // Merging keeps the names already noted as missing, while a column added since then
        // replaces its own empty entry with its real limit.
        for (auto& [name, limit] : fresh) known[name] = limit;
        const auto c = known.find(column);
        if (c != known.end()) return c->second;
        known[std::string(column)] = std::nullopt;  // not a column (yet): no limit, no further reads
        return std::nullopt;
    }

private:
    std::mutex mutex_;
    std::map<std::string, Columns, std::less<>> tables_;
};

// One cache serves all connections of the process, hence the mutex inside it.
LiveLimits& live_limits() {
    static LiveLimits limits;
    return limits;
}

void check_text(Connection& conn, std::string_view table, std::string_view column, const Json& value) {
    if (!value.is_string()) return;
    const auto& text = value.get_ref<const std::string&>();
    // NUL is looked for before the limit, so it is refused in columns without a limit as well.
    if (text.find('\0') != std::string::npos)
        throw TextRefused(std::string(table), std::string(column), TextRefused::Why::nul, {});
    const auto limit = column_text_limit(conn, table, column);
    if (!limit) return;
    // A limit of 0 means that unit is not limited. The byte count is compared first because it is
    // at least the character count, so short texts need no counting. With max_chars 64, forty
    // Chinese letters take 120 bytes and pass the first test, but count as 40 and are accepted.
    if ((limit->max_chars && text.size() > limit->max_chars && u8_length(text) > limit->max_chars) ||
        (limit->max_bytes && text.size() > limit->max_bytes))
        throw TextRefused(std::string(table), std::string(column), TextRefused::Why::too_long, *limit);
}

// ---- which column each parameter of a write is bound to ----

class Scanner {
public:
    // Only a view is kept, and the items handed out are views into it too, so the statement's text
    // must outlive both.
    explicit Scanner(std::string_view sql) : s_(sql) {}

    void skip_spaces() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    bool at_end() {
        skip_spaces();
        return i_ >= s_.size();
    }
    // The next word or backticked name (backticks removed); empty when none stands here.
    std::string name() {
        skip_spaces();
        if (i_ < s_.size() && s_[i_] == '`') {
            const auto close = s_.find('`', i_ + 1);
            if (close == std::string_view::npos) return {};
            std::string out(s_.substr(i_ + 1, close - i_ - 1));
            i_ = close + 1;
            return out;
        }
        const std::size_t start = i_;
        while (i_ < s_.size() && is_word_char(s_[i_])) ++i_;
        return std::string(s_.substr(start, i_ - start));
    }
    // `kw` must be given in upper case, since only the scanned word is converted. On a mismatch
    // the position goes back, so callers can try one keyword after another.
    bool keyword(std::string_view kw) {
        skip_spaces();
        const std::size_t save = i_;
        if (ascii_upper(name()) == kw) return true;
        i_ = save;
        return false;
    }
    bool punct(char c) {
        skip_spaces();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    // The items of the parenthesised list that opens here, split at its top-level commas.
    std::optional<std::vector<std::string_view>> list() {
        if (!punct('(')) return std::nullopt;
        auto items = split(true);
        if (!items.second) return std::nullopt;
        return std::move(items.first);
    }
    // The top-level items up to a top-level WHERE, ORDER, LIMIT or the end (an UPDATE's SET list).
    std::vector<std::string_view> assignments() { return split(false).first; }

private:
    // Items split at top-level commas, up to the parenthesis that closes the list (in_list; false
    // as second when there is none) or up to a top-level WHERE, ORDER, LIMIT or the end.
    std::pair<std::vector<std::string_view>, bool> split(bool in_list) {
        std::vector<std::string_view> items;
        std::size_t start = i_;
        int depth = 0;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            // Quoted text is jumped over whole, so commas, parentheses and keywords inside it
            // neither split nor end the list.
            if (c == '\'' || c == '"' || c == '`') {
                skip_quoted();
                continue;
            }
            // Tested before the depth is lowered: at depth 0 this parenthesis closes the list
            // itself, not a nested call.
            if (c == ')' && depth == 0 && in_list) {
                items.push_back(trimmed(s_.substr(start, i_ - start)));
                ++i_;
                return {std::move(items), true};
            }
            if (c == '(') ++depth;
            if (c == ')') --depth;
            if (c == ',' && depth == 0) {
                items.push_back(trimmed(s_.substr(start, i_ - start)));
                start = i_ + 1;
            }
            // Words are taken whole and only from their first character, so order_id is not read
            // as ORDER. In "a=%s, b=IF(c, %s, 0) WHERE id=%s" the items are "a=%s" and "b=IF(c,
            // %s, 0)"; the comma inside IF stands at depth 1.
            if (!in_list && depth == 0 && is_word_char(c) && (i_ == 0 || !is_word_char(s_[i_ - 1]))) {
                std::size_t e = i_;
                while (e < s_.size() && is_word_char(s_[e])) ++e;
                const std::string word = ascii_upper(s_.substr(i_, e - i_));
                if (word == "WHERE" || word == "ORDER" || word == "LIMIT") break;
                i_ = e;
                continue;
            }
            ++i_;
        }
        // The last item has no comma after it. For a parenthesised list, coming here means the
        // text ended before the list closed, which the flag reports.
        items.push_back(trimmed(s_.substr(start, i_ - start)));
        return {std::move(items), !in_list};
    }

    void skip_quoted() {
        const char q = s_[i_++];
        while (i_ < s_.size()) {
            if (s_[i_] == '\\' && q != '`') {
                i_ += 2;
                continue;
            }
            // A doubled quote ends this run and its second half opens the next one at once, so
            // split still steps over the whole literal.
            if (s_[i_++] == q) return;
        }
    }
    static std::string_view trimmed(std::string_view v) {
        while (!v.empty() && (v.front() == ' ' || v.front() == '\n' || v.front() == '\t' || v.front() == '\r')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\n' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
        return v;
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

std::size_t placeholders_in(std::string_view text) {
    std::size_t n = 0;
    // Written as i + 1 < size because size() - 1 would wrap around on empty text.
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '%' && text[i + 1] == 's') ++n;
    return n;
}

// The table and, for each leading parameter, the column it is written to ("" inside an expression).
struct WriteShape {
    std::string table;
    // Entry i belongs to parameter i, so each placeholder must add exactly one entry, even an
    // empty one; a skipped one would shift later parameters onto the wrong columns.
    std::vector<std::string> columns;
};

// Appends what each placeholder of `value` writes: the column for a bare %s, nothing otherwise.
void add_value(WriteShape& shape, std::string_view value, std::string_view column) {
    if (value == "%s") {
        shape.columns.emplace_back(column);
        return;
    }
    // "COALESCE(%s, %s)" adds two empty entries: what finally reaches the column is not known from
    // either parameter, so neither is checked.
    for (std::size_t n = placeholders_in(value); n > 0; --n) shape.columns.emplace_back();
}

std::string column_of(std::string_view target) {
    // Drops a table or alias prefix and the backticks: "u.`name`" gives "name".
    const auto dot = target.rfind('.');
    std::string name(dot == std::string_view::npos ? target : target.substr(dot + 1));
    std::erase(name, '`');
    return trim(name);
}

std::optional<WriteShape> write_shape(std::string_view sql) {
    Scanner sc(sql);
    while (sc.punct('(')) {
    }
    WriteShape shape;
    if (sc.keyword("UPDATE")) {
        sc.keyword("IGNORE");
        shape.table = sc.name();
        if (shape.table.empty()) return std::nullopt;
        if (!sc.keyword("SET")) {
            sc.name();  // an alias
            if (!sc.keyword("SET")) return std::nullopt;
        }
        for (const std::string_view item : sc.assignments()) {
            // The first equals sign parts target from value; later ones belong to the value, as in
            // "a=IF(b=%s, 1, 0)".
            const auto eq = item.find('=');
            // Stopping here keeps the entries gathered so far in step with their parameters; those
            // after them go unchecked.
            if (eq == std::string_view::npos) return shape;
            std::string_view value = item.substr(eq + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            add_value(shape, value, column_of(item.substr(0, eq)));
        }
        return shape;
    }
    if (!sc.keyword("INSERT") && !sc.keyword("REPLACE")) return std::nullopt;
    if (sc.keyword("OR")) sc.name();  // OR IGNORE, OR REPLACE
    sc.keyword("IGNORE");
    if (!sc.keyword("INTO")) return std::nullopt;
    shape.table = sc.name();
    const auto columns = sc.list();
    // Without a column list, or with a SELECT in place of VALUES, there are no names to pair, so
    // no shape is returned.
    if (shape.table.empty() || !columns || !(sc.keyword("VALUES") || sc.keyword("VALUE"))) return std::nullopt;
    // Rows are appended one after another, as their parameters are. "(a, b) VALUES (%s, 1), (%s,
    // %s)" gives a, a, b for three parameters.
    do {
        const auto values = sc.list();
        if (!values) break;
        for (std::size_t i = 0; i < values->size(); ++i)
            add_value(shape, (*values)[i], i < columns->size() ? column_of((*columns)[i]) : std::string());
    } while (sc.punct(','));
    return shape;
}

}  // namespace

std::optional<TextLimit> text_limit_of_type(std::string_view type) {
    const std::string t = ascii_lower(trim(type));
    if (t.starts_with("varchar") || t.starts_with("char")) {
        // CHAR and VARCHAR count characters, the TEXT types below bytes. A missing or zero length
        // yields no limit.
        const std::size_t n = length_arg(t, t.find('('));
        if (n) return TextLimit{.max_chars = n};
        return std::nullopt;
    }
    if (t.starts_with("tinytext")) return TextLimit{.max_bytes = 255};
    if (t.starts_with("mediumtext")) return TextLimit{.max_bytes = 16777215};
    // Matched more narrowly than the others, so that only TEXT itself, alone or followed by a
    // space or a length, gets this limit.
    if (t == "text" || t.starts_with("text ") || t.starts_with("text(")) return TextLimit{.max_bytes = 65535};
    return std::nullopt;
}

TextRefused::TextRefused(std::string table_, std::string column_, Why why_, TextLimit limit_)
    : DataError(why_ == Why::nul ? "NUL character for column '" + column_ + "'"
                                 : "Data too long for column '" + column_ + "'"),
      table(std::move(table_)),
      column(std::move(column_)),
      why(why_),
      limit(limit_) {}

std::optional<TextLimit> column_text_limit(Connection& conn, std::string_view table, std::string_view column) {
    const auto& declared = declared_tables();
    // A column found in the schema file settles the answer even when it has no limit; only tables
    // or columns absent there cost a database lookup.
    if (const auto t = declared.find(table); t != declared.end())
        if (const auto c = t->second.find(column); c != t->second.end()) return c->second;
    return live_limits().find(conn, table, column);
}

void check_record_texts(Connection& conn, std::string_view table, const Json& record) {
    // Each key is taken as a column name, and the first refused value throws, leaving the rest
    // unlooked at.
    if (!record.is_object()) return;
    for (const auto& [column, value] : record.items()) check_text(conn, table, column, value);
}

void check_statement_texts(Connection& conn, std::string_view sql, const Params& params) {
    // Statements without a text parameter skip the scan altogether, since only strings can be
    // refused.
    bool any_text = false;
    for (const auto& p : params) any_text = any_text || p.is_string();
    if (!any_text) return;
    const auto shape = write_shape(sql);
    if (!shape) return;
    // The shape covers leading parameters only, so those of a WHERE clause lie beyond n. It may
    // also hold more entries than were supplied; that mismatch is left for the binding step to
    // report.
    const std::size_t n = std::min(shape->columns.size(), params.size());
    for (std::size_t i = 0; i < n; ++i)
        if (!shape->columns[i].empty()) check_text(conn, shape->table, shape->columns[i], params[i]);
}

}  // namespace vamor::db
