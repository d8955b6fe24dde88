// What the life-event and household-mark dialogs read and say, without Tk: whole-number ids typed
// by hand, the head's land area as the field shows and sends it, the records of a list's last
// load, and the questions and closing texts of deaths and moves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.hpp"

namespace vamor::client {

// The record of `id` among a list's last load, an empty object when it is not there.
Json record_of(const Json& items, std::int64_t id);

// The land area as its field shows it: six significant digits at most, no trailing zeros (2.50 as
// 2.5); a value that is not a number unchanged; nothing when empty.
std::string land_field_text(const Json& value);
// The typed land area: empty means 0; `error` says why text is refused.
struct LandInput {
    double area = 0;
    std::string error;
};
LandInput read_land_area(const std::string& text);

// Why the typed death date cannot be sent ("请填写去世日期", or the date rule's sentence); nullopt
// for a date the service takes. Checked before the question of a death is asked.
std::optional<std::string> death_date_problem(const std::string& typed);
// "确认登记 #{id} {name} 去世？" and the note that the resident leaves the household.
std::string decease_question(std::int64_t id, const std::string& name);
// "成功 n，失败 m", with the former heads among the dead (`heads`) and the first 8 errors.
std::string batch_done_text(const Json& answer, bool heads);

}  // namespace vamor::client
