/*
 * Finds where a quoted run of SQL text ends, in one forward pass.
 */
#include "api/storage/sql_words.hpp"

namespace vamor::db::sql_words {

std::size_t quoted_end(std::string_view s, std::size_t pos) {
    const char q = s[pos];
    std::size_t i = pos + 1;
    while (i < s.size()) {
        if (s[i] == '\\' && q != '`') {
            i += 2;
            continue;
        }
        if (s[i] == q) {
            if (i + 1 < s.size() && s[i + 1] == q) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    // A trailing backslash can carry i past the end, so the size is returned.
    return s.size();
}

}  // namespace vamor::db::sql_words
