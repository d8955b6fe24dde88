// The person card's rules without Tk: ages, land areas, the copy toast, the card's colours, the
// lines of "身份与待遇" and the filter of repeated tags and benefit rows, the grid's columns.
#include <gtest/gtest.h>

#include "client/pages/households_residents/person_card_model.hpp"

namespace vamor::client {
namespace {

// Checks the functions that turn a resident's JSON record, plus a second JSON object with special
// records and benefit rows, into the card's texts, colours and columns. age_text gets this fixed
// day, so the expected ages do not move with the clock. clean_card_inputs returns both inputs with
// repeats taken out, in the shape identity_lines reads; open_row builds benefit rows for the tests
// of both.
const id_card::Ymd kToday{2026, 5, 19};

// The age is the year difference, less one before the birthday: 2026 - 1990 is 36, so a birth on
// 20 May gives 35 on 19 May. A date that can be read but lies ahead ends the search, and the
// number is not consulted.
TEST(PersonCardModel, AgeComesFromTheBirthDateElseFromTheIdCard) {
    const struct {
        const char* birth;
        // Digits 7 to 14 hold the birth date. The sample's last digit is not the standard check
        // character (the weighted sum 252 leaves 10, which calls for 2, not 4), so these cases
        // hold only while the checksum is not enforced here.
        const char* id;
        const char* age;
    } cases[] = {
        {"1990-05-20", "", "35岁"},                       // the birthday is tomorrow
        {"1990-05-19 00:00:00", "", "36岁"},              // first ten characters only
        {"", "430521199005201234", "35岁"},               // no birth date: the number
        {"not a date", "430521199005201234", "35岁"},     // unreadable date: the number
        {"not a date", "", ""},
        {"", "12345", ""},                                // number does not parse
        {"2030-01-01", "430521199005201234", ""},         // a birth ahead gives nothing
    };
    for (const auto& c : cases) EXPECT_EQ(age_text(c.birth, c.id, kToday), c.age) << c.birth << " / " << c.id;
}

TEST(PersonCardModel, LandAreaInItsShortestForm) {
    const std::pair<Json, const char*> cases[] = {
        {2.5, "2.5"}, {"2.50", "2.5"}, {3.0, "3"}, {12.345678, "12.3457"}, {nullptr, "0"},
        {"", "0"},    {0, "0"},        {"约三亩", "约三亩"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(land_text(value), text) << value.dump();
}

TEST(PersonCardModel, ToastShowsAtMost36Characters) {
    EXPECT_EQ(copy_toast_text("电话", " 13812345678 "), "已复制电话：13812345678");
    // The limit of 36 applies to the value after the label and colon: the last four of the forty
    // letters give way to one ellipsis.
    const std::string forty(40, 'a');
    EXPECT_EQ(copy_toast_text("备注", forty), "已复制备注：" + std::string(36, 'a') + "…");
    for (const char* ignored : {"", " ", "-", "无"}) EXPECT_FALSE(copyable(ignored)) << ignored;
    EXPECT_TRUE(copyable("张三"));
}

TEST(PersonCardModel, GenderAndBirthFallBackToTheIdCard) {
    EXPECT_EQ(card_gender(Json{{"gender", "未知"}, {"id_card", "430521199005201234"}}), "男");  // 17th digit 3
    EXPECT_EQ(card_gender(Json{{"gender", "女"}, {"id_card", "430521199005201234"}}), "女");
    EXPECT_EQ(card_gender(Json{{"gender", "未知"}}), "未知");
    EXPECT_EQ(card_gender(Json::object()), "-");
    EXPECT_EQ(card_birth(Json{{"id_card", "430521199005201234"}}), "1990-05-20");
    EXPECT_EQ(card_birth(Json{{"id_card", "bad"}}), "-");
}

TEST(PersonCardModel, CardLookFollowsTheFirstMatchingState) {
    EXPECT_EQ(card_look(true, true, true).background, "card_deceased");
    // With both later flags set, the second decides: the border is accent and not the
    // card_head_line that the third gives alone.
    EXPECT_EQ(card_look(false, true, true).border, "accent");
    EXPECT_EQ(card_look(false, true, true).border_width, 2);
    EXPECT_EQ(card_look(false, true, false).background, "accent_soft");
    EXPECT_EQ(card_look(false, false, true).border, "card_head_line");
    EXPECT_EQ(card_look(false, false, false).background, "card_member");
}

Json open_row(const std::string& type, const std::string& label, const Json& amount, const std::string& category = {}) {
    return Json{{"benefit_type", type}, {"benefit_label", label}, {"category", category}, {"amount", amount},
                {"unit", "元/月"}, {"end_date", nullptr}};
}

TEST(PersonCardModel, IdentityLines) {
    // The empty service_status is printed as 退役军人, and an ideographic space joins the parts.
    const Json veteran = Json{{"specials", {{"veteran", {{"service_status", ""}, {"military_type", "陆军"}}}}}};
    EXPECT_EQ(identity_lines(Json::object(), veteran), std::vector<std::string>{"军人：退役军人\u3000陆军"});

    const Json party_bare = Json{{"specials", {{"party_member", {{"id", 1}}}}}};
    EXPECT_EQ(identity_lines(Json::object(), party_bare), std::vector<std::string>{"党员"});

    // The open row wins over the household record; a zero amount prints no amount.
    const Json dibao{{"benefits", Json::array({open_row("dibao", "低保", 450.0, "A类")})},
                     {"dibao", {{"category", "B类"}, {"monthly_amount", 300}}},
                     {"tekun", {{"support_type", "分散供养"}, {"monthly_amount", 0}}}};
    // 450.0 and A类 come from the row, not 300 and B类 from the record; a double keeps its ".0" in
    // the text.
    EXPECT_EQ(identity_lines(Json::object(), dibao),
              (std::vector<std::string>{"低保：A类\u3000450.0元/月", "特困：分散供养"}));

    // Level 三级: no subsidy line; level 二级 with open rows: both parts on one line.
    const Json third{{"specials", {{"disabled", {{"disability_type", "肢体"}, {"disability_level", "三级"},
                                                 {"nursing_amount", 110}}}}}};
    // The stored nursing_amount of 110 does not bring up a subsidy line at this level.
    EXPECT_EQ(identity_lines(Json::object(), third), std::vector<std::string>{"残疾：肢体\u3000三级"});
    const Json second{{"specials", {{"disabled", {{"disability_type", "肢体"}, {"disability_level", "二级"},
                                                  {"certificate_no", "C1"}}}}},
                      {"benefits", Json::array({open_row("disabled_nursing", "护理", 110.0),
                                                open_row("disabled_living", "生活", 110.0)})}};
    EXPECT_EQ(identity_lines(Json::object(), second),
              (std::vector<std::string>{"残疾：肢体\u3000二级\u3000证号 C1", "护理补贴 110.0 元/月\u3000生活补贴 110.0 元/月"}));

    // Only the tags say 残疾: the bare line.
    EXPECT_EQ(identity_lines(Json{{"special_tags", "残疾人"}}, Json::object()), std::vector<std::string>{"残疾"});
}

TEST(PersonCardModel, AtMostEightOtherBenefitsInOrder) {
    Json rows = Json::array();
    // Row 0 carries the number 0 and the others empty text, so the first two lines show that zero
    // prints here, unlike the 特困 amount above, while empty text leaves the part out.
    for (int i = 0; i < 10; ++i) rows.push_back(open_row("other", "补贴" + std::to_string(i), i == 0 ? Json(0) : Json(""), "类"));
    const auto lines = identity_lines(Json::object(), Json{{"benefits", rows}});
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "补贴0 / 类 / 0元/月");  // zero is an amount
    EXPECT_EQ(lines[1], "补贴1 / 类");
}

TEST(PersonCardModel, TagsRepeatingTheVeteranRecordAreDropped) {
    const Json vet{{"specials", {{"veteran", {{"service_status", "退役军人"}}}}}};
    EXPECT_EQ(clean_card_inputs(Json{{"special_tags", "退役军人、党员"}}, vet).person["special_tags"], "党员");
    EXPECT_EQ(clean_card_inputs(Json{{"special_tags", "退役军人"}}, vet).person["special_tags"], "");
    // Without a veteran record, or without a change, the tags stay as stored.
    EXPECT_EQ(clean_card_inputs(Json{{"special_tags", "退役军人，党员"}}, Json::object()).person["special_tags"], "退役军人，党员");
    // Nothing here repeats the veteran record, so the text is not rewritten, even though
    // split_tags would merge the two equal tags.
    EXPECT_EQ(clean_card_inputs(Json{{"special_tags", "党员,党员"}}, vet).person["special_tags"], "党员,党员");
    // Three separators split the text, and blanks and repeats go. 无 survives beside other tags but
    // gives no tag when it stands alone.
    EXPECT_EQ(split_tags(" 党员，残疾人,党员、 、无 "), (std::vector<std::string>{"党员", "残疾人", "无"}));
    EXPECT_TRUE(split_tags("无").empty());
}

TEST(PersonCardModel, BenefitRowsRepeatingTheSubsidyLineOrEachOtherAreDropped) {
    const Json nursing = open_row("disabled_nursing", "护理", 110.0), living = open_row("disabled_living", "生活", 110.0);
    // Of seven entries three stay. Both 220 rows equal the 110 + 110 of the subsidy line, whatever
    // their names; 50.001 counts as the same amount as 50; the text entry is not a row. That makes
    // dropped=4.
    const Json extras{{"benefits", Json::array({nursing, living, open_row("other", "视力一级", 220, "一级"),
                                                open_row("other", "任意名称", 220.0), open_row("rent", "租房", 50),
                                                open_row("rent", "租房", 50.001), "not a row"})}};
    const CleanCard clean = clean_card_inputs(Json::object(), extras);
    // proof is optional, so this fatal check has to come before it is dereferenced.
    ASSERT_TRUE(clean.proof);
    EXPECT_EQ(*clean.proof, "benefits dedupe v3 dropped=4 show_nl=True nurse=110 live=110 kept_open=3");
    EXPECT_EQ(clean.extras["benefits"], Json::array({nursing, living, open_row("rent", "租房", 50)}));
    // Applied twice, nothing more changes.
    const CleanCard again = clean_card_inputs(Json::object(), clean.extras);
    EXPECT_FALSE(again.proof);
    EXPECT_EQ(again.extras, clean.extras);
    // Without a subsidy line a summary-like row stays.
    const Json alone{{"benefits", Json::array({open_row("other", "视力一级", 220, "一级")})}};
    // The 220 row that was dropped above stays, since there is no 110 + 110 for it to match.
    EXPECT_FALSE(clean_card_inputs(Json::object(), alone).proof);
}

TEST(PersonCardModel, GridColumns) {
    const struct {
        int width, columns, card;
    } cases[] = {{1000, 3, 322}, {500, 1, 400}, {10, 1, 280}, {3000, 4, 400}};
    // Card widths run from 280 to 400 in these cases: at 10 the card is wider than the space, at
    // 500 two cards of 280 would not fit and the single one stops at 400, and at 3000 the count
    // stops at four.
    for (const auto& c : cases) {
        const GridColumns g = grid_columns(c.width);
        EXPECT_EQ(g.columns, c.columns) << c.width;
        EXPECT_EQ(g.card_width, c.card) << c.width;
    }
}

}  // namespace
}  // namespace vamor::client
