/*
 * Builds one CSV record field by field, quoting just the fields that need it; an empty list gives
 * a bare line end.
 */
#include "common/csv.hpp"

namespace vamor {

std::string csv_line(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) line += ',';
        const std::string& f = fields[i];
        if (f.find_first_of(",\"\r\n") == std::string::npos) {
            line += f;
            continue;
        }
        line += '"';
        for (char c : f) {
            // Doubles an inner quote: a"b is written "a""b".
            if (c == '"') line += '"';
            line += c;
        }
        line += '"';
    }
    return line + "\r\n";
}

}  // namespace vamor
