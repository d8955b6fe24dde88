// Text rules shared by the data service and the desktop client: every length, cut and slice
// counts Unicode code points, never bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vamor {

// Removes leading and trailing white space: ASCII blanks, tabs, line breaks and U+3000
// (the ideographic space of Chinese input methods).
std::string trim(std::string_view s);

// Number of code points in UTF-8 text (invalid bytes count one each).
std::size_t u8_length(std::string_view s);

// The first `n` code points of `s`.
std::string u8_truncate(std::string_view s, std::size_t n);

// Code points [start, start+count) of `s`.
std::string u8_substr(std::string_view s, std::size_t start, std::size_t count = std::string::npos);

// ASCII lower / upper case; other bytes unchanged.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);

// True when `s` is not empty and holds only the ASCII digits 0-9.
bool all_digits(std::string_view s);

// True when `s` is valid UTF-8.
bool valid_utf8(std::string_view s);

// Order of names that number their things ("2组栋" before "10组栋"): runs of ASCII digits compare
// by their value (with fewer leading zeros first when equal), everything else byte by byte, which
// is code-point order in UTF-8.
bool natural_less(std::string_view a, std::string_view b);

// Two lower-case hexadecimal digits per byte.
std::string hex_lower(std::string_view bytes);

// The shortest text that reads back as `value`, as the import rules and the stored-value texts
// write numbers: fixed notation with a fractional part ("3.0", "0.0001") from 1e-4 to below 1e16,
// else exponent notation ("1e+16", "1.5e-05"); "inf", "-inf", "nan" for the rest.
std::string shortest_decimal(double value);

// Rounds half to even ("banker's rounding") at `digits` decimal places.
double round_half_even(double value, int digits = 0);

}  // namespace vamor
