/*
 * Turns typed text and JSON records into values, problem sentences and result texts, with no
 * shared state and no request of its own. The dialogs call the readers before sending and
 * batch_done_text on the answer. Refusals come back as text, so the caller decides where to show
 * them.
 */
#include "client/pages/households_residents/life_event_rules.hpp"

#include <cmath>
#include <cstdlib>

#include "client/dialogs.hpp"
#include "client/pages/households_residents/dossier_model.hpp"
#include "client/pages/households_residents/person_card_model.hpp"
#include "common/date_rule.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

constexpr std::size_t kListedAtMost = 8;

}  // namespace

Json record_of(const Json& items, std::int64_t id) {
    if (items.is_array())
        for (const Json& item : items)
            if (id_of(item) == id) return item;
    // An empty object rather than null lets callers look up fields without testing whether the row
    // was found.
    return Json::object();
}

std::string land_field_text(const Json& value) {
    if (value.is_null() || (value.is_string() && trim(value.get<std::string>()).empty())) return {};
    return land_text(value);
}

LandInput read_land_area(const std::string& text) {
    const std::string t = trim(text);
    if (t.empty()) return {};
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // strtod stops at the first character it cannot use, so "3亩" leaves `end` short of the text's
    // end and is refused, while " 2.50 " is trimmed and gives 2.5. The isfinite test refuses "inf"
    // and "nan", which strtod accepts.
    if (end != t.c_str() + t.size() || !std::isfinite(v)) return {0, "面积请填写数字（亩）"};
    if (v < 0) return {0, "面积不能为负"};
    return {v, {}};
}

std::optional<std::string> death_date_problem(const std::string& typed) {
    if (typed.empty()) return "请填写去世日期";
    return date_problem("去世日期", typed);
}

std::string decease_question(std::int64_t id, const std::string& name) {
    return "确认登记 #" + std::to_string(id) + " " + name + " 去世？\n\n登记后将移出户籍户，进入已故人员库。";
}

std::string batch_done_text(const Json& answer, bool heads) {
    std::string text = "成功 " + shown(answer, "success") + "，失败 " + shown(answer, "failed");
    const Json warn = answer.value("warn_heads", Json::array());
    if (heads && warn.is_array() && !warn.empty()) {
        std::string names;
        for (std::size_t i = 0; i < warn.size() && i < kListedAtMost; ++i)
            names += (i ? "、" : "") + shown(warn[i], "name") + "(户#" + shown(warn[i], "household_id") + ")";
        text += "\n原户主：" + names + "\n请及时做户主变更";
    }
    const Json errors = answer.value("errors", Json::array());
    // The array test comes before size(), so an `errors` of another type adds no lines.
    for (std::size_t i = 0; errors.is_array() && i < errors.size() && i < kListedAtMost; ++i)
        text += "\n#" + shown(errors[i], "id") + " " + shown(errors[i], "error");
    return text;
}

}  // namespace vamor::client
