// What the dossier, the resident card and the short resident form work out without Tk: lines of
// the household, house and history, relatives and their labels, the columns of the card's right
// area, the one-card match, the short form's number reading and household match, the edit record.
#include <gtest/gtest.h>

#include "client/pages/households_residents/dossier_model.hpp"
#include "client/pages/households_residents/resident_add_rules.hpp"
#include "client/pages/households_residents/resident_card_model.hpp"

namespace vamor::client {
namespace {

// Checks the models behind the dossier, the resident card and the short resident form, which turn
// records into display lines, ordered lists, column layouts and request bodies. Fields may be
// missing, null or empty in these records, and much of what is tested is what then stands in their
// place. The card part also covers arithmetic on widths and block counts. The form part reads
// birth and gender from the typed number, finds the household by head and group, and flattens
// special-list records into the keys the edit form uses.
TEST(DossierModel, HouseholdAndHouseLines) {
    const Json h{{"household_no", "DS1"}, {"head_name", "王五"}, {"land_area", 2.5}, {"group_name", nullptr},
                 {"special_tags", "低保户"}, {"is_vacant", 1}, {"is_separated", 1}, {"actual_address", ""}};
    // The 3 is the caller's own member count, used because this record has no member_count.
    const auto lines = household_lines(h, 3);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "户号：DS1\u3000\u3000户主：王五\u3000\u3000人口数：3");  // counted when the field is absent
    EXPECT_EQ(lines[1], "户主耕地：2.5 亩\u3000\u3000村民小组：未分组\u3000\u3000专项：低保户");
    EXPECT_EQ(lines[2], "标记：空挂户、人户分离\u3000\u3000实际住址：-");
    EXPECT_EQ(lines[3], "备注：-");
    // Here the record's own 5 wins over the count of 1 passed in.
    EXPECT_EQ(household_lines(Json{{"member_count", 5}, {"land_area", ""}}, 1)[0],
              "户号：-\u3000\u3000户主：-\u3000\u3000人口数：5");

    // Without a house record the household's stored address is shown, and the fixed text appears
    // when that is missing as well.
    EXPECT_EQ(house_lines(nullptr, Json{{"house_address", "幸福路1号"}}), std::vector<std::string>{"幸福路1号"});
    EXPECT_EQ(house_lines(nullptr, Json::object()), std::vector<std::string>{"未关联房屋"});
    // The house's empty address is filled from the household's one, on a line of its own below the
    // room.
    EXPECT_EQ(house_lines(Json{{"building", "3"}, {"unit", "2"}, {"room_no", "301"}, {"address", ""}},
                          Json{{"house_address", "标签"}}),
              (std::vector<std::string>{"3栋 2单元 301", "地址：标签"}));
    // The missing start date shows as a dash, and the remark follows it on the same line.
    EXPECT_EQ(dibao_lines(Json{{"category", "A"}, {"member_count", 2}, {"monthly_amount", 450.0}, {"remark", "复核"}}),
              (std::vector<std::string>{"类别：A\u3000人数：2\u3000月金：450.0", "开始：-\u3000复核"}));
    // No record gives no lines at all, not a line of dashes.
    EXPECT_TRUE(tekun_lines(nullptr).empty());
}

TEST(DossierModel, FocusMemberComesFirst) {
    const Json members = Json::array({Json{{"id", 1}}, Json{{"id", 2}}, Json{{"id", 3}}});
    // The member moves to the front and the others keep their order, so 1, 2, 3 with focus on 3
    // becomes 3, 1, 2.
    EXPECT_EQ(focus_first(members, 3), Json::array({Json{{"id", 3}}, Json{{"id", 1}}, Json{{"id", 2}}}));
    EXPECT_EQ(focus_first(members, std::nullopt), members);
}

TEST(DossierModel, HistoryTexts) {
    // A null resident name leaves its place empty, which is why two wide spaces stand side by side
    // in the result.
    EXPECT_EQ(visit_line(Json{{"visit_date", "2026-01-02"}, {"visit_type", "走访"}, {"resident_name", nullptr},
                              {"reason", "慰问"}, {"result", "已办"}}),
              "2026-01-02\u3000走访\u3000\u3000慰问 → 已办");
    const Json change{{"created_at", "2026-01-02 10:00:00"}, {"action", "update"}, {"shown_action", "update"},
                      {"field_name", "phone"}, {"old_value", "1"}, {"new_value", "2"}, {"detail", "改号"}};
    EXPECT_EQ(change_line(change, false), "2026-01-02 10:00:00\u3000修改\u3000手机号 1→2\u3000改号");
    // The flag drops the detail and leaves the rest of the line as it was.
    EXPECT_EQ(change_line(change, true), "2026-01-02 10:00:00\u3000修改\u3000手机号 1→2");

    const Json a{{"id", 7}, {"category", ""}, {"file_name", std::string(40, 'x') + ".pdf"}};
    // The name has 44 characters; the button keeps 31 and an ellipsis, 32 in total. The label
    // below keeps the full name and adds the id, which tells apart files that look the same once
    // cut.
    EXPECT_EQ(attachment_button_text(a), "[其他] " + std::string(31, 'x') + "…");
    EXPECT_EQ(attachment_label(a), "#7 [其他] " + std::string(40, 'x') + ".pdf");

    const Json list = Json::array({Json{{"entity_type", "household"}, {"entity_id", 9}},
                                   Json{{"entity_type", "resident"}, {"entity_id", 5}},
                                   Json{{"entity_type", "resident"}, {"entity_id", 6}}});
    // Attachments of the household stay beside those of resident 5, while resident 6's are
    // dropped.
    EXPECT_EQ(attachments_of_focus(list, 5), Json::array({list[0], list[1]}));
}

TEST(ResidentCardModel, RelationLabels) {
    const struct {
        const char *link, *group, *gender, *label;
    } cases[] = {
        {"父", "父母", "男", "父亲"}, {"孙", "孙子女", "男", "孙子女"}, {"干亲", "其他", "女", "干亲"},
        {"", "配偶", "女", "妻子"},   {"", "子女", "男", "儿子"},       {"", "兄弟姐妹", "未知", "兄弟姐妹"},
        {"", "其他", "女", "其他"},   {"", "", "女", "亲属"},
    };
    // The recorded link is considered before the group. A bare group is narrowed by gender where
    // there is a word for it, so 子女 with 男 gives 儿子; with an unknown gender the group name stays.
    // With neither link nor group the label is 亲属.
    for (const auto& c : cases) EXPECT_EQ(relation_label(c.link, c.group, c.gender), c.label) << c.link << c.group;
}

TEST(ResidentCardModel, RelativesInDisplayOrder) {
    // The groups are given out of display order, and the mother before the father, so the expected
    // order has to come from the function.
    const Json family{{"groups",
                       {{"其他", Json::array({Json{{"name", "表亲"}}})},
                        {"子女", Json::array({Json{{"name", "小明"}, {"gender", "男"}, {"inferred", true}, {"via", "与户主关系"}},
                                              Json{{"name", "外孙"}, {"link_relation", "外孙"}, {"inferred", true}, {"via", "小明"}}})},
                        {"父母", Json::array({Json{{"name", "母"}, {"link_relation", "母"}},
                                              Json{{"name", "父"}, {"link_relation", "父"}, {"life_status", "去世"}}})}}}};
    const auto relatives = ordered_relatives(family);
    std::vector<std::string> headings;
    for (const auto& r : relatives) headings.push_back(relative_heading(r));
    // An inferred relative names the person it was inferred through, but a via of 与户主关系 is no
    // person and gives the plain 推断.
    EXPECT_EQ(headings, (std::vector<std::string>{"父亲\u3000父\u3000已故", "母亲\u3000母", "儿子\u3000小明\u3000推断",
                                                  "外孙\u3000外孙\u3000经小明推断", "其他\u3000表亲"}));
}

TEST(ResidentCardModel, ColumnFlow) {
    const struct {
        int width, columns, column_width;
    } cases[] = {{800, 3, 253}, {500, 2, 234}, {430, 1, 380}};
    for (const auto& c : cases) {
        // The number of columns depends on the width; the second argument is the available height,
        // which matters for column_height below.
        const CardFlow f = card_flow(c.width, 450);
        EXPECT_EQ(f.columns, c.columns) << c.width;
        EXPECT_EQ(f.column_width, c.column_width) << c.width;
    }
    // An equal share to each column, in order: no column stands empty beside a full one.
    const auto where = flow_blocks(40, card_flow(800, 450));
    // The share per column is rounded up: 40 blocks over 3 columns make 14 each, so index 13 ends
    // the first column and index 28 lies in the third. Likewise 7 blocks split as 3, 3 and 1.
    EXPECT_EQ(where[13], 0);
    EXPECT_EQ(where[14], 1);
    EXPECT_EQ(where[28], 2);
    EXPECT_EQ(where[39], 2);
    EXPECT_EQ(flow_blocks(7, card_flow(800, 450)), (std::vector<int>{0, 0, 0, 1, 1, 1, 2}));
    EXPECT_EQ(flow_blocks(2, card_flow(800, 450)), (std::vector<int>{0, 1}));
    // The column height has a floor of 80, so a very low window still leaves room for content.
    EXPECT_EQ(card_flow(800, 50).column_height, 80);

    // The column takes 32 percent of the width, held between 300 and 400: 1100 gives 352, 700
    // would give 224 and is raised to 300, and 2000 would give 640 and is cut to 400.
    EXPECT_EQ(person_column_width(1000), 320);
    EXPECT_EQ(person_column_width(1100), 352);
    EXPECT_EQ(person_column_width(700), 300);
    EXPECT_EQ(person_column_width(2000), 400);
}

TEST(ResidentCardModel, OneCardRecordAndHouseholdOfTheCard) {
    const Json rows = Json::array({Json{{"id", 1}, {"resident_id", 8}, {"id_card", "X"}},
                                   Json{{"id", 2}, {"resident_id", nullptr}, {"id_card", "4305"}}});
    // Row 2 has no resident id and is found by its card number, which the last argument allows.
    EXPECT_EQ((*pick_head_card(rows, 7, "4305", true))["id"], 2);
    EXPECT_FALSE(pick_head_card(rows, 7, "4305", false));  // by name only the resident id counts
    // A matching resident id is enough even with no card number.
    EXPECT_EQ((*pick_head_card(rows, 8, "", false))["id"], 1);

    EXPECT_EQ(card_household_id(Json{{"household_id", 3}, {"last_household_id", 4}}), 3);
    // Someone who has left a household is still shown with the last one they belonged to.
    EXPECT_EQ(card_household_id(Json{{"household_id", nullptr}, {"last_household_id", 4}}), 4);
    // An id of 0 means no household, just as null does.
    EXPECT_FALSE(card_household_id(Json{{"household_id", 0}}));
    // An empty relation keeps its place as a dash, while an empty gender is left out altogether.
    EXPECT_EQ(member_row_text(Json{{"name", "李四"}, {"relation", ""}, {"gender", ""}}), "李四\u3000-");
    EXPECT_EQ(member_row_text(Json{{"name", "李四"}, {"relation", "子"}, {"gender", "男"}, {"special_tags", "党员"}}),
              "李四\u3000子\u3000男\u3000·党员");
}

TEST(ResidentAddRules, GenderAndBirthFromTheTypedNumber) {
    const struct {
        const char *typed, *gender, *birth;
    } cases[] = {
        {"43052119900520123X", "男", "1990-05-20"},
        {"4305 2119 9005 2024 2x", "女", "1990-05-20"},  // blanks dropped
        {"430521900520121", "男", "1990-05-20"},          // 15 digits: 19xx
        {"4305211990052012", "未知", nullptr},            // 16 characters
        {"43052119991399123X", "男", "1999-13-99"},       // the date is not validated
    };
    for (const auto& c : cases) {
        // In the 18-character form the birth date is characters 7 to 14 and the 17th gives the
        // gender, odd for male: 3 in the first case, 2 in the second. The 15-digit form has a
        // two-digit year and uses its last digit, here 1.
        const QuickIdFields f = quick_id_fields(c.typed);
        EXPECT_EQ(f.gender, c.gender) << c.typed;
        // A null expected birth stands for no date, so both sides are brought to an empty text
        // before comparing.
        EXPECT_EQ(f.birth.value_or(""), c.birth ? c.birth : "") << c.typed;
    }
    EXPECT_EQ(quick_id_line(quick_id_fields("")), "性别 / 出生：未知  /  —");
}

TEST(ResidentAddRules, HouseholdFoundByHeadAndGroup) {
    const Json rows = Json::array({Json{{"id", 1}, {"head_name", "张三"}, {"group_name", "二组"}},
                                   Json{{"id", 2}, {"head_name", " 张三 "}, {"group_name", ""}},
                                   Json{{"id", 3}, {"head_name", "张三"}, {"group_name", "一组"}},
                                   Json{{"id", 4}, {"head_name", "张三"}, {"group_name", "一组"}}});
    // Household 1 comes earlier and has the right head but another group, so it is passed over; 3
    // and 4 both fit and the earlier one wins.
    EXPECT_EQ((*match_household(rows, "张三", "一组"))["id"], 3);   // first in list order
    // The stored head name has blanks around it and still matches, so names are trimmed before
    // comparing.
    EXPECT_EQ((*match_household(rows, "张三", "三组"))["id"], 2);   // none in the group: one without
    // A head of the same name in a different group may be a different person, so nothing is
    // returned.
    EXPECT_FALSE(match_household(Json::array({rows[0]}), "张三", "一组"));  // only in another group
    EXPECT_EQ(household_not_found("张三", "一组"), "未找到户主「张三」（组别：一组） 的户籍户，请核对后重试或先到「户籍户」建户。");
    // Unnamed groups and repeated names are dropped from the choices.
    EXPECT_EQ(group_name_choices(Json::array({Json{{"name", "一组"}}, Json{{"name", ""}}, Json{{"name", "一组"}}})),
              std::vector<std::string>{"一组"});
    // With no groups the list still has one entry, the constant that stands for no choice.
    EXPECT_EQ(group_name_choices(Json::array()), std::vector<std::string>{kNoGroupChosen});
    // The number has 16 characters, so nothing can be read from it: the gender is sent as 未知 and
    // the birth date as null.
    const Json body = quick_resident_body(9, {"王小", "4305211990052012", "", "子", "汉族"});
    EXPECT_EQ(body["gender"], "未知");
    EXPECT_TRUE(body["birth_date"].is_null());
    EXPECT_EQ(body["household_id"], 9);
}

TEST(ResidentAddRules, EditRecordCarriesTheSpecialLists) {
    const Json item{{"id", 5}, {"name", "赵六"}};
    const Json specials{{"veteran", {{"service_status", ""}, {"enlist_date", "1980-01-01"}, {"remark", nullptr}}},
                        {"party_member", {{"party_branch_id", 3}, {"party_status", ""}, {"apply_date", "2000-01-01"}}},
                        {"disabled", {{"certificate_no", "C9"}, {"nursing_amount", 110.0}}}};
    // Each list's fields get a prefix in the flat record, so the two kinds of date, enlist_date
    // and apply_date, end up as veteran_enlist_date and party_apply_date. The presence of the
    // veteran entry also sets is_veteran.
    const Json r = edit_record(item, specials);
    EXPECT_EQ(r["name"], "赵六");
    EXPECT_EQ(r["is_veteran"], true);
    // An empty status is filled with the usual value for its list, as party_status is below, while
    // the null remark becomes an empty text.
    EXPECT_EQ(r["veteran_service_status"], "退役军人");
    EXPECT_EQ(r["veteran_enlist_date"], "1980-01-01");
    EXPECT_EQ(r["veteran_remark"], "");
    // The name already starts with party_ and gets no second prefix.
    EXPECT_EQ(r["party_branch_id"], 3);
    EXPECT_EQ(r["party_status"], "正式党员");
    EXPECT_EQ(r["party_apply_date"], "2000-01-01");
    EXPECT_EQ(r["disability_certificate_no"], "C9");
    EXPECT_EQ(r["disability_nursing_amount"], 110.0);
    // The flag is absent, not false, when the person is on no special list.
    EXPECT_FALSE(edit_record(item, Json::object()).contains("is_veteran"));
}

}  // namespace
}  // namespace vamor::client
