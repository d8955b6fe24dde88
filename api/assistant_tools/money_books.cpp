/*
 * Brings amounts and month texts into one form: the JSON overload of money hands numbers to the
 * double one for rounding.
 */
#include "api/assistant_tools/money_books.hpp"

#include <cstdio>

#include "api/web/body.hpp"
#include "common/text.hpp"

namespace vamor::api {

double money(double value) { return round_half_even(value, 2) + 0.0; }  // + 0.0: no "-0.0"

double money(const Json& value) {
    const auto number = web::json_to_float(value);
    return number ? money(*number) : 0.0;
}

std::optional<DateRange> month_range(std::string_view month) {
    // The length test comes first so that month[4] exists, and the digit tests keep std::stoi from
    // throwing.
    if (month.size() != 7 || month[4] != '-' || !all_digits(month.substr(0, 4)) || !all_digits(month.substr(5)))
        return std::nullopt;
    const int y = std::stoi(std::string(month.substr(0, 4)));
    const int m = std::stoi(std::string(month.substr(5)));
    if (m < 1 || m > 12) return std::nullopt;
    char from[16], to[16];
    std::snprintf(from, sizeof from, "%04d-%02d-01", y, m);
    // December runs into the next year: "2024-12" ends at 2025-01-01.
    std::snprintf(to, sizeof to, "%04d-%02d-01", m == 12 ? y + 1 : y, m == 12 ? 1 : m + 1);
    return DateRange{from, to};
}

}  // namespace vamor::api
