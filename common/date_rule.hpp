// The rule of a typed date, one for every form of the desktop client, the reading of the service's
// field errors and the service's own refusals: a date is written YYYY-MM-DD and names a day of the
// calendar.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vamor {

// How a typed date reads: written YYYY-MM-DD and naming a day; written so but naming none
// (2026-13-45, 2026-02-30); or written some other way (2026-2-3, 2026/02/03, 昨天).
enum class DateText { day, no_such_day, other_form };
DateText read_date_text(std::string_view text);

// Why `text` is no date for the field called `label`: "<label>请按 YYYY-MM-DD 填写" for text of
// another form; for a date that names no day "<label>无效：<text>" ("去世日期无效：2026-13-45"), the
// label followed by 日期 when it does not end in 日期 or 时间 ("任期止日期无效：2026-13-45"); nullopt
// for a day.
std::optional<std::string> date_problem(std::string_view label, std::string_view text);

}  // namespace vamor
