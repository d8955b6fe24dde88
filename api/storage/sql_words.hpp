// The words of SQL text, as the SQLite adapter (sql_adapt.hpp) and the schema bootstrap
// (bootstrap_sqlite.hpp) both scan it. Hand-written instead of std::regex: every statement of the
// service passes through the adapter.
//
// A word is a run of ASCII letters, digits, '_' and bytes of multi-byte UTF-8 sequences, so a
// Chinese letter glued to a keyword makes it part of a longer word, as a Unicode \w would. Keywords
// match as whole words in any letter case.
//
// The one difference between the two users: the adapter matches keywords in the raw statement,
// string literals included, while the bootstrap walks past quoted text (quoted_end) and rewrites
// only what lies outside it.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace vamor::db::sql_words {

inline constexpr std::array<bool, 256> kWordChar = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
    return t;
}();

inline constexpr std::array<char, 256> kLower = [] {
    std::array<char, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return t;
}();

inline bool is_word_char(char c) { return kWordChar[static_cast<unsigned char>(c)]; }
inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
inline char lower(char c) { return kLower[static_cast<unsigned char>(c)]; }

// `a` and `b` are the same text up to ASCII letter case.
inline bool equals_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// `s` holds `text` at `pos` in any letter case, whole word or not.
inline bool equals_ci_at(std::string_view s, std::size_t pos, std::string_view text) {
    return pos <= s.size() && s.size() - pos >= text.size() && equals_ci(s.substr(pos, text.size()), text);
}

inline bool starts_with_ci(std::string_view s, std::string_view prefix) { return equals_ci_at(s, 0, prefix); }

// `kw` stands at `pos` as a whole word, in any letter case.
inline bool keyword_at(std::string_view s, std::size_t pos, std::string_view kw) {
    return equals_ci_at(s, pos, kw) && (pos == 0 || !is_word_char(s[pos - 1])) &&
           (pos + kw.size() == s.size() || !is_word_char(s[pos + kw.size()]));
}

// The next whole-word occurrence of `kw` (which begins with a letter) at or after `from`, quoted
// text included; npos when there is none.
inline std::size_t find_keyword(std::string_view s, std::size_t from, std::string_view kw) {
    const char first = lower(kw[0]);
    for (std::size_t i = from; i + kw.size() <= s.size(); ++i)
        if (static_cast<char>(s[i] | 0x20) == first && keyword_at(s, i, kw)) return i;
    return std::string_view::npos;
}

// A word begins at `pos`.
inline bool word_starts_at(std::string_view s, std::size_t pos) {
    return pos < s.size() && is_word_char(s[pos]) && (pos == 0 || !is_word_char(s[pos - 1]));
}

// One past the word characters from `pos` on.
inline std::size_t word_end(std::string_view s, std::size_t pos) {
    while (pos < s.size() && is_word_char(s[pos])) ++pos;
    return pos;
}

inline std::size_t skip_spaces(std::string_view s, std::size_t pos) {
    while (pos < s.size() && is_space(s[pos])) ++pos;
    return pos;
}

inline std::string_view trim_spaces(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// One past the quoted run (', " or `) that opens at `pos`. A doubled quote, and in string literals
// a backslash escape, stay inside the run; an unterminated run reaches the end of the text.
std::size_t quoted_end(std::string_view s, std::size_t pos);

}  // namespace vamor::db::sql_words
