// Values shared by the cash ledger and the reimbursement register: amounts in yuan and month filters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace vamor::api {

// The largest amount a DECIMAL(12,2) column holds; both backends refuse more alike.
inline constexpr double kMaxMoney = 9999999999.99;

// An amount rounded to two decimals (half to even); null, empty text or a value that is no number
// is 0. Every amount stored, summed or answered passes through it.
double money(const Json& value);
double money(double value);

// The dates [from, to) of "YYYY-MM" naming a real month; nullopt for every other value (which
// selects all dates and is no error).
struct DateRange {
    std::string from, to;
};
std::optional<DateRange> month_range(std::string_view month);

}  // namespace vamor::api
