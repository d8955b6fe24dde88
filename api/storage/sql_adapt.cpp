// The SQLite rewriter of MySQL-dialect statements, on the word scanner of sql_words.hpp. An
// ordinary statement costs one scan for the trigger words plus the %s pass, and nothing else.
//
// Keywords are matched in the raw statement: string literals are not skipped. The service's own
// statements carry their values as bound parameters, so a literal that holds one of these SQL
// words is not expected.
#include "api/storage/sql_adapt.hpp"

#include <algorithm>
#include <cstddef>

#include "api/storage/sql_words.hpp"

namespace vamor::db {
namespace {

using namespace sql_words;
using sv = std::string_view;
constexpr std::size_t npos = sv::npos;

// An identifier of word characters with optional backticks on either side (`?\w+`?), from `pos`.
// Gives the name and sets `end` past it, or an empty view when there is none.
sv backticked_name(sv s, std::size_t pos, std::size_t& end) {
    if (pos < s.size() && s[pos] == '`') ++pos;
    const std::size_t e = word_end(s, pos);
    if (e == pos) return {};
    end = (e < s.size() && s[e] == '`') ? e + 1 : e;
    return s.substr(pos, e - pos);
}

// Runs `try_at(s, pos, end, out)` at every whole-word occurrence of `kw` not inside an earlier
// replacement. On success try_at has appended the replacement of s[pos, end) to `out`. Gives false
// (and leaves `out` empty) when nothing was replaced; otherwise `out` holds the whole new text.
template <class Try>
bool replace_each(sv s, sv kw, std::string& out, Try try_at) {
    std::size_t copied = 0;
    bool changed = false;
    for (std::size_t pos = find_keyword(s, 0, kw); pos != npos; pos = find_keyword(s, pos + 1, kw)) {
        if (pos < copied) continue;
        if (!changed) out.reserve(s.size() + 64);
        const std::size_t mark = out.size();
        out.append(s.substr(copied, pos - copied));
        std::size_t end = pos;
        if (try_at(s, pos, end, out)) {
            copied = end;
            changed = true;
        } else {
            out.resize(mark);
        }
    }
    if (!changed) {
        out.clear();
        return false;
    }
    out.append(s.substr(copied));
    return true;
}

// Calls f(arg) for each argument of `text` as split_args cuts it (sql_adapt.hpp).
template <class F>
void for_each_arg(sv text, F f) {
    char quote = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == ',') {
            f(trim_spaces(text.substr(start, i - start)));
            start = i + 1;
        }
    }
    if (start < text.size()) f(trim_spaces(text.substr(start)));
}

// ---- ON DUPLICATE KEY UPDATE -------------------------------------------------------------------

// In the assignments of ON DUPLICATE KEY UPDATE: `col` = VALUES(`col2`) -> col=excluded.col2.
void rewrite_values_assignments(sv a, std::string& out) {
    std::size_t copied = 0;
    for (std::size_t v = find_keyword(a, 0, "VALUES"); v != npos; v = find_keyword(a, v + 1, "VALUES")) {
        // After VALUES: \s*(\s*`?col2`?\s*)
        std::size_t p = skip_spaces(a, v + 6);
        if (p >= a.size() || a[p] != '(') continue;
        std::size_t e = 0;
        const sv col2 = backticked_name(a, skip_spaces(a, p + 1), e);
        if (col2.empty()) continue;
        e = skip_spaces(a, e);
        if (e >= a.size() || a[e] != ')') continue;
        // Before VALUES: `?col`?\s*=\s*
        std::size_t b = v;
        while (b > 0 && is_space(a[b - 1])) --b;
        if (b == 0 || a[b - 1] != '=') continue;
        --b;
        while (b > 0 && is_space(a[b - 1])) --b;
        if (b > 0 && a[b - 1] == '`') --b;
        const std::size_t name_end = b;
        while (b > 0 && is_word_char(a[b - 1])) --b;
        if (b == name_end) continue;
        const sv col = a.substr(b, name_end - b);
        if (b > 0 && a[b - 1] == '`') --b;
        if (b < copied) continue;
        out.append(a.substr(copied, b - copied));
        out.append(col).append("=excluded.").append(col2);
        copied = e + 1;
        v = e;
    }
    out.append(a.substr(copied));
}

// Tries INSERT INTO t (cols) VALUES (vals) ON DUPLICATE KEY UPDATE … with INSERT at `pos`.
bool on_duplicate_at(sv s, std::size_t pos, std::string& out) {
    std::size_t p = skip_spaces(s, pos + 6);
    if (!keyword_at(s, p, "INTO")) return false;
    p = skip_spaces(s, p + 4);
    std::size_t e = 0;
    const sv table = backticked_name(s, p, e);
    if (table.empty()) return false;
    p = skip_spaces(s, e);
    if (p >= s.size() || s[p] != '(') return false;
    const std::size_t cols_end = s.find(')', p + 1);
    if (cols_end == npos) return false;
    const sv cols = s.substr(p + 1, cols_end - p - 1);
    p = skip_spaces(s, cols_end + 1);
    if (!keyword_at(s, p, "VALUES")) return false;
    p = skip_spaces(s, p + 6);
    if (p >= s.size() || s[p] != '(') return false;
    const std::size_t vals_end = s.find(')', p + 1);
    if (vals_end == npos) return false;
    const sv vals = s.substr(p + 1, vals_end - p - 1);
    p = skip_spaces(s, vals_end + 1);
    for (const sv kw : {sv("ON"), sv("DUPLICATE"), sv("KEY"), sv("UPDATE")}) {
        if (!keyword_at(s, p, kw)) return false;
        p = skip_spaces(s, p + kw.size());
    }
    sv assignments = s.substr(p);
    for (;;) {  // trimmed, without trailing semicolons
        assignments = trim_spaces(assignments);
        if (assignments.empty() || assignments.back() != ';') break;
        assignments.remove_suffix(1);
    }

    out.reserve(s.size() + 48);
    out.append("INSERT INTO ").append(table).append(" (");
    sv first;
    bool first_col = true;
    std::size_t start = 0;
    for (;;) {  // split at every comma, trim, strip backticks at both ends
        const std::size_t comma = cols.find(',', start);
        sv c = trim_spaces(cols.substr(start, comma == npos ? npos : comma - start));
        while (!c.empty() && c.front() == '`') c.remove_prefix(1);
        while (!c.empty() && c.back() == '`') c.remove_suffix(1);
        if (first_col) {
            first = c;
            first_col = false;
        } else {
            out.append(", ");
        }
        out.append(c);
        if (comma == npos) break;
        start = comma + 1;
    }
    out.append(") VALUES (").append(vals).append(") ON CONFLICT(").append(first).append(") DO UPDATE SET ");
    rewrite_values_assignments(assignments, out);
    return true;
}

bool step_on_duplicate(sv s, std::string& out) {
    for (std::size_t pos = find_keyword(s, 0, "INSERT"); pos != npos; pos = find_keyword(s, pos + 1, "INSERT")) {
        if (on_duplicate_at(s, pos, out)) return true;
        out.clear();
    }
    return false;
}

// ---- FIELD(…) ----------------------------------------------------------------------------------

// A replaced call can only give a new FIELD( match to a FIELD word standing just before it
// (`FIELD FIELD(a,b)`); `again` records that case, so the repeat pass runs only then.
bool field_at(sv s, std::size_t pos, std::size_t& end, std::string& out, bool& again) {
    const std::size_t open = skip_spaces(s, pos + 5);
    if (open >= s.size() || s[open] != '(') return false;
    const std::size_t close = s.find_first_of("()", open + 1);
    if (close == npos || s[close] == '(') return false;
    const sv args = s.substr(open + 1, close - open - 1);
    std::size_t n = 0;
    for_each_arg(args, [&n](sv) { ++n; });
    if (n < 2) return false;
    std::size_t i = 0;
    for_each_arg(args, [&](sv a) {
        if (i == 0) {
            out.append("(CASE ").append(a);
        } else {
            out.append(" WHEN ").append(a).append(" THEN ").append(std::to_string(i));
        }
        ++i;
    });
    out.append(" ELSE 0 END)");
    end = close + 1;
    std::size_t b = pos;
    while (b > 0 && is_space(s[b - 1])) --b;
    if (b >= 5 && keyword_at(s, b - 5, "FIELD")) again = true;
    return true;
}

// Replaces FIELD calls until the text no longer changes.
bool step_field(sv s, std::string& out) {
    bool again = false;
    auto at = [&again](sv t, std::size_t pos, std::size_t& end, std::string& o) {
        return field_at(t, pos, end, o, again);
    };
    if (!replace_each(s, "FIELD", out, at)) return false;
    std::string next;
    while (again) {
        again = false;
        if (!replace_each(out, "FIELD", next, at)) break;
        out.swap(next);
        next.clear();
    }
    return true;
}

// ---- INSERT IGNORE, CHAR_LENGTH, CAST … AS UNSIGNED --------------------------------------------

bool step_insert_ignore(sv s, std::string& out) {
    return replace_each(s, "INSERT", out, [](sv t, std::size_t pos, std::size_t& end, std::string& o) {
        const std::size_t p = skip_spaces(t, pos + 6);
        if (p == pos + 6 || !keyword_at(t, p, "IGNORE")) return false;
        o.append("INSERT OR IGNORE");
        end = p + 6;
        return true;
    });
}

bool step_char_length(sv s, std::string& out) {
    return replace_each(s, "CHAR_LENGTH", out, [](sv t, std::size_t pos, std::size_t& end, std::string& o) {
        const std::size_t p = skip_spaces(t, pos + 11);
        if (p >= t.size() || t[p] != '(') return false;
        o.append("length(");
        end = p + 1;
        return true;
    });
}

// CAST(<expr> AS UNSIGNED) -> CAST(<expr> AS INTEGER) when <expr> holds no parenthesis.
bool step_cast(sv s, std::string& out) {
    return replace_each(s, "CAST", out, [](sv t, std::size_t pos, std::size_t& end, std::string& o) {
        const std::size_t open = skip_spaces(t, pos + 4);
        if (open >= t.size() || t[open] != '(') return false;
        const std::size_t close = t.find_first_of("()", open + 1);
        if (close == npos || t[close] == '(') return false;
        sv inner = trim_spaces(t.substr(open + 1, close - open - 1));
        if (inner.size() < 8 || !equals_ci_at(inner, inner.size() - 8, "UNSIGNED")) return false;
        inner.remove_suffix(8);
        if (inner.empty() || !is_space(inner.back())) return false;
        inner = trim_spaces(inner);
        if (inner.size() < 2 || !equals_ci_at(inner, inner.size() - 2, "AS")) return false;
        inner.remove_suffix(2);
        if (inner.empty() || !is_space(inner.back())) return false;
        const sv expr = trim_spaces(inner);
        if (expr.empty()) return false;
        o.append("CAST(").append(expr).append(" AS INTEGER)");
        end = close + 1;
        return true;
    });
}

// ---- GROUP_CONCAT ------------------------------------------------------------------------------

// The '(' of a GROUP_CONCAT call whose name stands at `pos`, or npos.
inline std::size_t group_concat_open(sv s, std::size_t pos) {
    const std::size_t p = skip_spaces(s, pos + 12);
    return (p < s.size() && s[p] == '(') ? p : npos;
}

// Whole-word ORDER, white space, whole-word BY at `pos`; gives the end of BY or npos.
inline std::size_t order_by_at(sv s, std::size_t pos) {
    if (!keyword_at(s, pos, "ORDER")) return npos;
    const std::size_t p = skip_spaces(s, pos + 5);
    if (p == pos + 5 || !keyword_at(s, p, "BY")) return npos;
    return p + 2;
}

bool group_concat_applies(sv s) {
    bool any_call = false;
    for (std::size_t pos = find_keyword(s, 0, "GROUP_CONCAT"); pos != npos;
         pos = find_keyword(s, pos + 1, "GROUP_CONCAT")) {
        const std::size_t open = group_concat_open(s, pos);
        if (open == npos) continue;
        any_call = true;
        const std::size_t close = std::min(s.find(')', open + 1), s.size());
        const sv inside = s.substr(open + 1, close - open - 1);
        for (std::size_t o = find_keyword(inside, 0, "ORDER"); o != npos; o = find_keyword(inside, o + 1, "ORDER"))
            if (order_by_at(inside, o) != npos) return true;
    }
    return any_call && find_keyword(s, 0, "SEPARATOR") != npos;
}

// Reads a single-quoted MySQL literal whose opening quote is at `pos`: a backslash takes the next
// character literally (\' is a quote), and '' is a quote too. Gives the position past the closing
// quote, or npos when the literal does not close.
std::size_t read_separator_literal(sv s, std::size_t pos, std::string& text) {
    for (std::size_t i = pos + 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\\' && i + 1 < s.size()) {
            const char n = s[++i];
            if (n != '\'' && n != '\\' && n != '"') text.push_back('\\');
            text.push_back(n);
        } else if (c == '\'') {
            if (i + 1 < s.size() && s[i + 1] == '\'') {
                text.push_back('\'');
                ++i;
            } else {
                return i + 1;
            }
        } else {
            text.push_back(c);
        }
    }
    return npos;
}

void append_sql_literal(std::string& out, sv text) {
    out.push_back('\'');
    for (const char c : text) {
        if (c == '\'') out.push_back('\'');
        out.push_back(c);
    }
    out.push_back('\'');
}

bool group_concat_at(sv s, std::size_t pos, std::size_t& end, std::string& out) {
    const std::size_t open = group_concat_open(s, pos);
    if (open == npos) return false;
    std::size_t close = npos;
    int depth = 0;
    for (std::size_t i = open; i < s.size(); ++i) {
        if (s[i] == '(') {
            ++depth;
        } else if (s[i] == ')' && --depth == 0) {
            close = i;
            break;
        }
    }
    if (close == npos) return false;
    sv arg = s.substr(open + 1, close - open - 1);

    // A trailing SEPARATOR '<text>' gives the separator and is cut off.
    std::string sep = ",";
    for (std::size_t k = find_keyword(arg, 0, "SEPARATOR"); k != npos; k = find_keyword(arg, k + 1, "SEPARATOR")) {
        const std::size_t q = skip_spaces(arg, k + 9);
        if (q >= arg.size() || arg[q] != '\'') continue;
        std::string text;
        const std::size_t after = read_separator_literal(arg, q, text);
        if (after == npos || skip_spaces(arg, after) != arg.size()) continue;
        sep = std::move(text);
        arg = arg.substr(0, k);
        break;
    }
    // From the first ORDER BY after white space to the end, the argument is cut off.
    for (std::size_t o = find_keyword(arg, 0, "ORDER"); o != npos; o = find_keyword(arg, o + 1, "ORDER")) {
        if (o > 0 && is_space(arg[o - 1]) && order_by_at(arg, o) != npos) {
            arg = arg.substr(0, o);
            break;
        }
    }
    arg = trim_spaces(arg);

    if (keyword_at(arg, 0, "DISTINCT")) {
        if (sep == ",") {
            out.append("GROUP_CONCAT(").append(arg).append(")");
        } else {
            // SQLite takes DISTINCT only in a one-argument aggregate; the connection registers
            // vamor_group_concat_distinct(x, sep) so that values stay distinct, as on MySQL.
            out.append("vamor_group_concat_distinct(").append(trim_spaces(arg.substr(8))).append(", ");
            append_sql_literal(out, sep);
            out.append(")");
        }
    } else {
        out.append("GROUP_CONCAT(").append(arg).append(", ");
        append_sql_literal(out, sep);
        out.append(")");
    }
    end = close + 1;
    return true;
}

bool step_group_concat(sv s, std::string& out) {
    if (!group_concat_applies(s)) return false;
    return replace_each(s, "GROUP_CONCAT", out, group_concat_at);
}

// ---- placeholders ------------------------------------------------------------------------------

void append_placeholders(sv s, std::string& out) {
    out.reserve(out.size() + s.size());
    std::size_t copied = 0;
    for (std::size_t i = s.find('%'); i != npos; i = s.find('%', i + 1)) {
        if (i + 1 < s.size() && s[i + 1] == 's') {
            out.append(s.data() + copied, i - copied);
            out.push_back('?');
            copied = i + 2;
            ++i;
        }
    }
    out.append(s.data() + copied, s.size() - copied);
}

// ---- the fast path ------------------------------------------------------------------------

struct Triggers {
    bool duplicate = false, field = false, ignore = false, char_length = false, cast = false,
         group_concat = false;
    bool any() const { return duplicate || field || ignore || char_length || cast || group_concat; }
};

// One pass over the words of the statement, looking for the words that some rule needs.
Triggers scan_triggers(sv s) {
    Triggers t;
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        if (!is_word_char(s[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < n && is_word_char(s[i])) ++i;
        switch (i - start) {
            case 4: t.cast = t.cast || equals_ci_at(s, start, "CAST"); break;
            case 5: t.field = t.field || equals_ci_at(s, start, "FIELD"); break;
            case 6: t.ignore = t.ignore || equals_ci_at(s, start, "IGNORE"); break;
            case 9: t.duplicate = t.duplicate || equals_ci_at(s, start, "DUPLICATE"); break;
            case 11: t.char_length = t.char_length || equals_ci_at(s, start, "CHAR_LENGTH"); break;
            case 12: t.group_concat = t.group_concat || equals_ci_at(s, start, "GROUP_CONCAT"); break;
            default: break;
        }
    }
    return t;
}

// Runs `step` on `cur`; when it changed the text, `cur` views the new text (kept in `hold`).
template <class Step>
inline void apply(sv& cur, std::string& hold, std::string& scratch, Step step) {
    if (step(cur, scratch)) {
        hold.swap(scratch);
        scratch.clear();
        cur = hold;
    }
}

}  // namespace

std::optional<std::string> rewrite_show_columns(std::string_view sql) {
    const sv s = trim_spaces(sql);
    if (!keyword_at(s, 0, "SHOW")) return std::nullopt;
    std::size_t p = skip_spaces(s, 4);
    if (!keyword_at(s, p, "COLUMNS")) return std::nullopt;
    p = skip_spaces(s, p + 7);
    if (!keyword_at(s, p, "FROM")) return std::nullopt;
    p = skip_spaces(s, p + 4);
    std::size_t e = 0;
    const sv table = backticked_name(s, p, e);
    if (table.empty()) return std::nullopt;
    p = skip_spaces(s, e);
    std::string out;
    out.reserve(64 + s.size());
    out.append("SELECT name AS Field FROM pragma_table_info('").append(table).append("')");
    if (p == s.size()) return out;
    if (p == e || !keyword_at(s, p, "LIKE")) return std::nullopt;
    p = skip_spaces(s, p + 4);
    if (p >= s.size() || s[p] != '\'') return std::nullopt;
    const std::size_t q = s.find('\'', p + 1);
    if (q == npos || q + 1 != s.size()) return std::nullopt;
    out.append(" WHERE name='").append(s.substr(p + 1, q - p - 1)).append("'");
    return out;
}

std::string rewrite_on_duplicate(std::string_view sql) {
    std::string out;
    if (!step_on_duplicate(sql, out)) return std::string(sql);
    return out;
}

std::string rewrite_field(std::string_view sql) {
    std::string out;
    if (!step_field(sql, out)) return std::string(sql);
    return out;
}

std::vector<std::string> split_args(std::string_view text) {
    std::vector<std::string> args;
    for_each_arg(text, [&args](sv a) { args.emplace_back(a); });
    return args;
}

std::string rewrite_group_concat(std::string_view sql) {
    std::string out;
    if (!step_group_concat(sql, out)) return std::string(sql);
    return out;
}

std::string rewrite_mysql_funcs(std::string_view sql) {
    sv cur = sql;
    std::string hold, scratch;
    apply(cur, hold, scratch, step_insert_ignore);
    apply(cur, hold, scratch, step_char_length);
    apply(cur, hold, scratch, step_cast);
    apply(cur, hold, scratch, step_group_concat);
    return std::string(cur);
}

std::string rewrite_placeholders(std::string_view sql) {
    std::string out;
    append_placeholders(sql, out);
    return out;
}

std::string adapt_sql(std::string_view sql) {
    if (keyword_at(sql, skip_spaces(sql, 0), "SHOW")) {
        if (auto r = rewrite_show_columns(sql)) return std::move(*r);
    }
    sv cur = sql;
    std::string hold, scratch;  // empty strings: no allocation unless a step applies
    if (const Triggers t = scan_triggers(sql); t.any()) {
        if (t.duplicate) apply(cur, hold, scratch, step_on_duplicate);
        if (t.field) apply(cur, hold, scratch, step_field);
        if (t.ignore) apply(cur, hold, scratch, step_insert_ignore);
        if (t.char_length) apply(cur, hold, scratch, step_char_length);
        if (t.cast) apply(cur, hold, scratch, step_cast);
        if (t.group_concat) apply(cur, hold, scratch, step_group_concat);
    }
    std::string out;
    append_placeholders(cur, out);
    return out;
}

}  // namespace vamor::db
