// The one rule of a typed date: how a text reads and the sentence that refuses it.
#include <gtest/gtest.h>

#include "common/date_rule.hpp"

namespace vamor {
namespace {

TEST(DateRule, ATypedDateIsADayAnImpossibleDayOrAnotherForm) {
    struct Case {
        const char* typed;
        DateText reads;
        const char* problem;  // nullptr for a day
    };
    const Case cases[] = {
        {"2026-03-01", DateText::day, nullptr},
        {"2024-02-29", DateText::day, nullptr},  // a leap year
        {"2000-02-29", DateText::day, nullptr},  // a leap century
        {"2026-12-31", DateText::day, nullptr},
        {"2026-13-45", DateText::no_such_day, "去世日期无效：2026-13-45"},
        {"2026-02-30", DateText::no_such_day, "去世日期无效：2026-02-30"},
        {"2023-02-29", DateText::no_such_day, "去世日期无效：2023-02-29"},
        {"1900-02-29", DateText::no_such_day, "去世日期无效：1900-02-29"},
        {"2026-04-31", DateText::no_such_day, "去世日期无效：2026-04-31"},
        {"2026-00-10", DateText::no_such_day, "去世日期无效：2026-00-10"},
        {"0000-01-01", DateText::no_such_day, "去世日期无效：0000-01-01"},
        {"2026-1-5", DateText::other_form, "去世日期请按 YYYY-MM-DD 填写"},
        {"2026/03/01", DateText::other_form, "去世日期请按 YYYY-MM-DD 填写"},
        {"20260301", DateText::other_form, "去世日期请按 YYYY-MM-DD 填写"},
        {"2026-03-01 ", DateText::other_form, "去世日期请按 YYYY-MM-DD 填写"},
        {"2026-03-0１", DateText::other_form, "去世日期请按 YYYY-MM-DD 填写"},  // a full-width digit
        {"昨天", DateText::other_form, "去世日期请按 YYYY-MM-DD 填写"},
        {"", DateText::other_form, "去世日期请按 YYYY-MM-DD 填写"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(read_date_text(c.typed), c.reads);
        const auto problem = date_problem("去世日期", c.typed);
        EXPECT_EQ(problem, c.problem ? std::optional<std::string>(c.problem) : std::nullopt);
    }
}

// A day that does not exist is called invalid under the field's name, which says "date" once.
TEST(DateRule, AnImpossibleDayIsAnInvalidDateOfItsField) {
    const struct {
        const char* label;
        const char* problem;
    } cases[] = {
        {"任期止", "任期止日期无效：2026-13-45"},
        {"任期起", "任期起日期无效：2026-13-45"},
        {"去世日期", "去世日期无效：2026-13-45"},
        {"日期", "日期无效：2026-13-45"},
        {"入伍时间", "入伍时间无效：2026-13-45"},
    };
    for (const auto& c : cases) EXPECT_EQ(date_problem(c.label, "2026-13-45"), c.problem) << c.label;
}

}  // namespace
}  // namespace vamor
