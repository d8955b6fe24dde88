/*
 * Helpers for UTF-8 text held as bytes, plus rounding and number formatting. Nothing here consults
 * the locale for characters: classes and case cover ASCII, with U+3000 as the one extra blank.
 * Counting and cutting step from lead byte to lead byte and tolerate broken text, whereas
 * valid_utf8 is the strict test.
 */
#include "common/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vamor {
namespace {

bool is_ascii_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// U+3000 is E3 80 80 in UTF-8.
bool starts_with_ideographic_space(std::string_view s, std::size_t pos) {
    return pos + 3 <= s.size() && static_cast<unsigned char>(s[pos]) == 0xE3 &&
           static_cast<unsigned char>(s[pos + 1]) == 0x80 && static_cast<unsigned char>(s[pos + 2]) == 0x80;
}

// Length in bytes of the code point that starts with `lead` (1 for stray bytes).
std::size_t seq_len(unsigned char lead) {
    // The high bits of the lead byte give the length. A stray byte counts as 1, so callers' loops
    // always move forward.
    if (lead < 0x80) return 1;
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xE) return 3;
    if ((lead >> 3) == 0x1E) return 4;
    return 1;
}

// Byte offset of code point `n` (or s.size()).
std::size_t byte_offset(std::string_view s, std::size_t n) {
    std::size_t pos = 0;
    while (n > 0 && pos < s.size()) {
        pos += seq_len(static_cast<unsigned char>(s[pos]));
        --n;
    }
    // A sequence cut off at the end can push the position past the text, hence the clamp.
    return pos < s.size() ? pos : s.size();
}

}  // namespace

// Compares text with digit runs taken as numbers, so "a2" comes before "a10". Runs are compared as
// digit strings, never converted, so their length cannot overflow anything.
bool natural_less(std::string_view a, std::string_view b) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (!digit(a[i]) || !digit(b[j])) {
            // Compared as unsigned bytes, so non-ASCII characters sort after ASCII whether or not
            // char is signed.
            if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i, ++j;
            continue;
        }
        const std::size_t a_run = i, b_run = j;
        while (i < a.size() && digit(a[i])) ++i;
        while (j < b.size() && digit(b[j])) ++j;
        const std::string_view x = a.substr(a_run, i - a_run), y = b.substr(b_run, j - b_run);
        // For a run of zeros the search returns npos, and the minimum then keeps the last zero:
        // "000" is compared as "0". Both runs hold at least one digit here.
        const std::size_t x_zeros = std::min(x.find_first_not_of('0'), x.size() - 1);
        const std::size_t y_zeros = std::min(y.find_first_not_of('0'), y.size() - 1);
        const std::string_view x_value = x.substr(x_zeros), y_value = y.substr(y_zeros);
        // Without leading zeros the longer run is the larger number; equal lengths can be compared
        // as text.
        if (x_value.size() != y_value.size()) return x_value.size() < y_value.size();
        if (x_value != y_value) return x_value < y_value;
        // Equal values with different padding still get an order: "2" comes before "02", whatever
        // follows.
        if (x.size() != y.size()) return x.size() < y.size();
    }
    // At least one text is used up, so the one with less left comes first; identical texts give
    // false, as sorting requires.
    return a.size() - i < b.size() - j;
}

std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e) {
        if (is_ascii_space(static_cast<unsigned char>(s[b]))) ++b;
        else if (starts_with_ideographic_space(s, b)) b += 3;
        else break;
    }
    while (e > b) {
        // The e - b test keeps the three-byte look back from reaching in front of the part still
        // kept.
        if (is_ascii_space(static_cast<unsigned char>(s[e - 1]))) --e;
        else if (e - b >= 3 && starts_with_ideographic_space(s, e - 3)) e -= 3;
        else break;
    }
    return std::string(s.substr(b, e - b));
}

std::size_t u8_length(std::string_view s) {
    std::size_t n = 0;
    // A cut-off last character still counts as one.
    for (std::size_t pos = 0; pos < s.size(); pos += seq_len(static_cast<unsigned char>(s[pos]))) ++n;
    return n;
}

std::string u8_truncate(std::string_view s, std::size_t n) { return std::string(s.substr(0, byte_offset(s, n))); }

std::string u8_substr(std::string_view s, std::size_t start, std::size_t count) {
    const std::size_t b = byte_offset(s, start);
    // npos means the rest of the text and needs no scan. Otherwise count is measured in code
    // points from b, which byte_offset has already kept within the text.
    const std::size_t e = count == std::string::npos ? s.size() : b + byte_offset(s.substr(b), count);
    return std::string(s.substr(b, e - b));
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool all_digits(std::string_view s) {
    // Empty text is not a number, so callers can convert after this test without checking for
    // emptiness.
    if (s.empty()) return false;
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        unsigned cp = 0;
        if (c < 0x80) { ++i; continue; }
        if ((c >> 5) == 0x6) { len = 2; cp = c & 0x1F; }
        else if ((c >> 4) == 0xE) { len = 3; cp = c & 0x0F; }
        else if ((c >> 3) == 0x1E) { len = 4; cp = c & 0x07; }
        else return false;
        // Checked before the continuation bytes are read, so a cut-off sequence is refused and not
        // read past its end.
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 0x2) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses code points written longer than necessary, values above 0x10FFFF and surrogates.
        // The bytes C0 80 decode to 0, which is below 0x80, so they fail.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

std::string hex_lower(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Without the cast a signed char above 0x7F would give a negative index.
        out += kHex[static_cast<unsigned char>(c) >> 4];
        out += kHex[static_cast<unsigned char>(c) & 0xF];
    }
    return out;
}

double round_half_even(double value, int digits) {
    const double scale = std::pow(10.0, digits);
    const double x = value * scale;
    // Snap values that are a representation error away from a tie onto the tie.
    const double fl = std::floor(x);
    const double diff = x - fl;
    double r;
    // Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. With two digits, 1.005 scales to
    // just under 100.5, counts as a tie and gives 1.0.
    if (std::fabs(diff - 0.5) < 1e-9) r = (std::fmod(fl, 2.0) == 0.0) ? fl : fl + 1.0;
    else r = std::round(x);
    return r / scale;
}

// Writes the fewest digits that read back as the same double, always marked as a float by a point
// or an exponent. The digits come from scientific form and the point is then placed by hand.
std::string shortest_decimal(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string sci(buf, res.ptr);  // "-d.ddde+XX"
    const auto e = sci.find('e');
    std::string mantissa = sci.substr(0, e);
    const int exponent = std::stoi(sci.substr(e + 1));
    const bool negative = mantissa.front() == '-';
    if (negative) mantissa.erase(0, 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;
    const int point = exponent + 1;  // digits before the decimal point
    std::string out = negative ? "-" : "";
    // Very large and very small values keep an exponent of at least two digits: 1e16 gives "1e+16"
    // and 0.00001 gives "1e-05", while 0.0001 is written out.
    if (point > 16 || point < -3) {
        out += digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char exp[16];
        std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        return out + exp;
    }
    // For 0.05 the digits are "5" and point is -1, so one zero goes in between.
    if (point <= 0) return out + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    // For 100 the digits are "1" and point is 3: two zeros are added, then ".0".
    if (static_cast<std::size_t>(point) >= digits.size())
        return out + digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
    return out + digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
}

}  // namespace vamor
