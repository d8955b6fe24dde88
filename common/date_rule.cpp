/*
 * Sorts typed text into a real day, an impossible day or another form, then words the refusal from
 * that result.
 */
#include "common/date_rule.hpp"

#include "common/id_card.hpp"
#include "common/text.hpp"

namespace vamor {

DateText read_date_text(std::string_view text) {
    // The length test comes first, so the indexing stays in range; "2026-2-3" has eight characters
    // and stops here.
    const bool shaped = text.size() == 10 && text[4] == '-' && text[7] == '-' && all_digits(text.substr(0, 4)) &&
                        all_digits(text.substr(5, 2)) && all_digits(text.substr(8, 2));
    if (!shaped) return DateText::other_form;
    // The shape is already settled, so a failed read can only mean a day that does not exist.
    return id_card::read_iso_date(text) ? DateText::day : DateText::no_such_day;
}

std::optional<std::string> date_problem(std::string_view label, std::string_view text) {
    switch (read_date_text(text)) {
    case DateText::day: return std::nullopt;
    case DateText::no_such_day: {
        // "任期止" is called a date here; "去世日期" and "入伍时间" say so already.
        const bool named = label.ends_with("日期") || label.ends_with("时间");
        return std::string(label) + (named ? "" : "日期") + "无效：" + std::string(text);
    }
    case DateText::other_form: break;
    }
    return std::string(label) + "请按 YYYY-MM-DD 填写";
}

}  // namespace vamor
