// The rules of the record forms that need no window: dialog sizes, request bodies built from the
// typed texts, and what the ID-card number gives the resident form.
#include <gtest/gtest.h>

#include "client/dialogs.hpp"
#include "client/pages/households_residents/record_bodies.hpp"

namespace vamor::client {
namespace {

// Checks how typed texts become request bodies: empty input turns into a default or null, and
// input that cannot be read or saved stops the build with a FormError that names the field. This
// fixed day goes to read_id_card_line and resident_body, so the expected age does not depend on
// the clock. id18 completes ID numbers, and resident gives a filled input that the resident tests
// alter before building the body again. The dialog tests are plain arithmetic on widths and
// heights.
const id_card::Ymd kToday{2024, 6, 15};

// 18 digits with the right check character for the 17 given.
std::string id18(const std::string& first17) { return first17 + id_card::check_char(first17); }

// The first case traced: 728 × 0.92 is 669.76, cut to 669; x is (1366 - 520) / 2 = 423; y is (768
// - 669) / 2, cut to 49, less 10, so 39. Other rounding would shift these values by a pixel. The
// centre is the screen's, not the main page's: the fourth case has (1920 - 752) / 2 = 584.
TEST(DialogSizeRules, FitKeepsDialogsOnScreenAndInsideTheMainPage) {
    struct Case {
        int screen_w, screen_h, main_w, main_h, pref_w, pref_h, min_w, min_h;
        DialogPlacement want;
    };
    const Case cases[] = {
        // capped at 92 % of the main page's height, centred 10 px above the middle
        {1366, 768, 1366, 728, 520, 680, 420, 320, {520, 669, 423, 39, 420, 320}},
        // a screen that cannot be read counts as 1366 × 768; a small main page caps nothing
        {0, 0, 500, 300, 520, 780, 360, 480, {520, 696, 423, 26, 360, 480}},
        // a tiny screen: the minimum wins over the screen, the position never goes negative
        {400, 300, 0, 0, 900, 900, 420, 320, {420, 320, 0, 0, 420, 320}},
        // 94 % of the main page's width
        {1920, 1080, 800, 600, 900, 500, 420, 320, {752, 500, 584, 280, 420, 320}},
        // minimums above the size reached are lowered to it
        {1366, 768, 0, 0, 300, 200, 200, 100, {300, 200, 533, 274, 200, 100}},
    };
    for (const Case& c : cases) {
        const DialogPlacement p =
            fit_dialog_size(c.screen_w, c.screen_h, c.main_w, c.main_h, c.pref_w, c.pref_h, c.min_w, c.min_h);
        SCOPED_TRACE(std::to_string(c.pref_w) + "x" + std::to_string(c.pref_h));
        EXPECT_EQ(p.width, c.want.width);
        EXPECT_EQ(p.height, c.want.height);
        EXPECT_EQ(p.x, c.want.x);
        EXPECT_EQ(p.y, c.want.y);
        EXPECT_EQ(p.min_width, c.want.min_width);
        EXPECT_EQ(p.min_height, c.want.min_height);
    }
}

TEST(DialogSizeRules, ShellSizeTextGivesSizeAndMinimum) {
    struct Case {
        const char* text;
        int w, h, min_w, min_h;
    };
    // Spaces and a capital X are accepted, but a missing or zero half brings back the whole
    // default of 520 × 680. The minimum heights fit the height held between 360 and 480: 420
    // stays, 780 gives 480, 300 gives 360, so the minimum can exceed the height itself. The
    // minimum width is 360 for 480 and 520, but 640 for 640 and 300 for 300.
    const Case cases[] = {
        {"480x420", 480, 420, 360, 420}, {"520x780", 520, 780, 360, 480}, {"abc", 520, 680, 360, 480},
        {" 640 X 300 ", 640, 300, 640, 360}, {"520x", 520, 680, 360, 480}, {"0x0", 520, 680, 360, 480},
        {"300x200", 300, 200, 300, 360},
    };
    for (const Case& c : cases) {
        const DialogSize d = parse_dialog_size(c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(d.width, c.w);
        EXPECT_EQ(d.height, c.h);
        EXPECT_EQ(d.min_width, c.min_w);
        EXPECT_EQ(d.min_height, c.min_h);
    }
}

// Whole numbers as fields, list rows and records carry them: typed text, JSON numbers and texts.
TEST(WholeNumbers, TextsValuesAndIds) {
    // An id must be above zero, so "0" and "-3" are whole numbers but no ids. A JSON number passes
    // when it has no fraction and fits a signed 64-bit integer: 3.0 gives 3, while 1e300 and
    // 18446744073709551615 give nothing. true is not read as 1.
    const struct {
        Json value;
        std::optional<std::int64_t> whole, id;
    } cases[] = {
        {"12", 12, 12},
        {" 7\u3000", 7, 7},
        {"+5", 5, 5},
        {"-3", -3, std::nullopt},
        {"0", 0, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"+-3", std::nullopt, std::nullopt},
        {"1.5", std::nullopt, std::nullopt},
        {"12a", std::nullopt, std::nullopt},
        {"__gap__3", std::nullopt, std::nullopt},
        {"１２", std::nullopt, std::nullopt},  // full-width digits
        {"99999999999999999999", std::nullopt, std::nullopt},
        {42, 42, 42},
        {-42, -42, std::nullopt},
        {3.0, 3, 3},
        {2.5, std::nullopt, std::nullopt},
        {1e300, std::nullopt, std::nullopt},
        {18446744073709551615u, std::nullopt, std::nullopt},
        {nullptr, std::nullopt, std::nullopt},
        {true, std::nullopt, std::nullopt},
        {Json::array({1}), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(whole_value(c.value), c.whole) << c.value;
        EXPECT_EQ(id_of(Json{{"hid", c.value}}, "hid"), c.id) << c.value;
        // Text cases also go through the two text functions, so a typed field and a JSON string
        // must give the same answer.
        if (c.value.is_string()) {
            EXPECT_EQ(whole_text(c.value.get<std::string>()), c.whole) << c.value;
            EXPECT_EQ(id_in_text(c.value.get<std::string>()), c.id) << c.value;
        }
    }
    EXPECT_EQ(id_of(Json{{"id", 9}}), 9);
    EXPECT_EQ(id_of(Json{{"hid", 9}}), std::nullopt);  // no such key
    EXPECT_EQ(id_of(Json::array({9})), std::nullopt);
}

TEST(HouseholdBody, EmptyNumbersTakeDefaultsAndDatesBecomeNull) {
    // After the texts come the ticks for the dibao_ and tekun_ sections and the group id. Keys
    // absent from the map count as empty fields: amounts become 0.0, the member count 1, the house
    // id and the dates null.
    const Json b = household_body({{"household_no", "H1"}, {"head_name", "张三"}}, true, false, std::nullopt);
    EXPECT_EQ(b["land_area"], 0.0);
    EXPECT_TRUE(b["house_id"].is_null());
    EXPECT_TRUE(b["group_id"].is_null());
    EXPECT_EQ(b["dibao_member_count"], 1);
    EXPECT_EQ(b["dibao_monthly_amount"], 0.0);
    EXPECT_EQ(b["tekun_monthly_amount"], 0.0);
    EXPECT_TRUE(b["dibao_start_date"].is_null());
    EXPECT_TRUE(b["tekun_start_date"].is_null());
    EXPECT_EQ(b["is_dibao"], true);
    EXPECT_EQ(b["is_tekun"], false);
    // The sections go out also when their box is off.
    EXPECT_EQ(b["tekun_support_type"], "");

    const Json typed = household_body({{"head_name", "张三"}, {"land_area", "2.5"}, {"house_id", "7"},
                                       {"dibao_member_count", "3"}, {"dibao_monthly_amount", "450"},
                                       {"dibao_start_date", "2024-01-01"}},
                                      true, false, 4);
    EXPECT_EQ(typed["land_area"], 2.5);
    EXPECT_EQ(typed["house_id"], 7);
    EXPECT_EQ(typed["group_id"], 4);
    EXPECT_EQ(typed["dibao_member_count"], 3);
    EXPECT_EQ(typed["dibao_monthly_amount"], 450.0);
    EXPECT_EQ(typed["dibao_start_date"], "2024-01-01");
}

TEST(HouseholdBody, NumbersThatDoNotParseAreRefusedByName) {
    const std::pair<const char*, const char*> cases[] = {{"land_area", "户主耕地面积请填写数字"},
                                                         {"house_id", "房屋ID请填写整数"},
                                                         {"dibao_member_count", "保障人数请填写整数"},
                                                         {"tekun_monthly_amount", "月救助金请填写数字"}};
    for (const auto& [key, message] : cases) {
        try {
            // Both sections are ticked because an unticked one is not read, and a bad
            // tekun_monthly_amount would then pass. "12a" shows that a leading number is not
            // enough.
            household_body({{"head_name", "张三"}, {key, "12a"}}, true, true, std::nullopt);
            // Reached when nothing was thrown; without it an accepted value would let the test
            // pass.
            ADD_FAILURE() << key;
        } catch (const FormError& e) {
            EXPECT_STREQ(e.what(), message);
            EXPECT_EQ(e.field(), key);  // the cursor goes back there
        }
    }
}

TEST(HouseholdBody, RefusesAHouseholdWithoutHead) {
    for (const Texts& t : {Texts{}, Texts{{"household_no", "H1"}, {"head_name", ""}, {"land_area", "2"}}}) {
        try {
            household_body(t, true, false, std::nullopt);
            ADD_FAILURE() << "saved without head";
        } catch (const FormError& e) {
            EXPECT_STREQ(e.what(), "请填写户主");
            EXPECT_EQ(e.field(), "head_name");
        }
    }
}

// What a section holds while its box is not ticked is neither read nor sent.
TEST(HouseholdBody, AnUntickedSectionGoesOutEmpty) {
    // Three values here cannot be read: 三 as a count, 昨天 as a date and x as an amount. They show
    // that an unticked section is not parsed, since reading one would throw.
    const Texts t{{"head_name", "张三"},           {"dibao_phone", "139"},          {"dibao_member_count", "三"},
                  {"dibao_start_date", "昨天"},     {"tekun_support_type", "集中"}, {"tekun_monthly_amount", "x"}};
    EXPECT_TRUE(section_typed(t, "dibao_"));
    EXPECT_TRUE(section_typed(t, "tekun_"));
    // A key with the prefix is not enough: its text must not be empty, and head_name lies outside
    // the section.
    EXPECT_FALSE(section_typed({{"head_name", "张三"}, {"dibao_phone", ""}}, "dibao_"));

    const Json b = household_body(t, false, false, std::nullopt);
    EXPECT_EQ(b["dibao_phone"], "");
    EXPECT_EQ(b["dibao_member_count"], 1);
    EXPECT_TRUE(b["dibao_start_date"].is_null());
    EXPECT_EQ(b["tekun_support_type"], "");
    EXPECT_EQ(b["tekun_monthly_amount"], 0.0);
    // Ticked, the same texts are read: the first that does not parse is refused.
    EXPECT_THROW(household_body(t, true, false, std::nullopt), FormError);
    const Json tekun = household_body({{"head_name", "张三"}, {"tekun_support_type", "集中"}}, false, true, std::nullopt);
    EXPECT_EQ(tekun["tekun_support_type"], "集中");
}

TEST(HouseholdBody, GroupIdComesFromTheComboText) {
    // The keys have the form group_choice builds. A text that is not a key falls back to the whole
    // number before "·", or to the whole text when there is no "·"; 一组 and x1 are not numbers, so
    // they give no group.
    const std::map<std::string, std::int64_t> known{{"3 · 一组", 3}};
    EXPECT_EQ(group_id_for("3 · 一组", known), 3);
    EXPECT_EQ(group_id_for("未分组", known), std::nullopt);
    EXPECT_EQ(group_id_for("12 · 不在列表", known), 12);  // typed over: the number before "·"
    EXPECT_EQ(group_id_for("12", known), 12);
    EXPECT_EQ(group_id_for("一组", known), std::nullopt);
    EXPECT_EQ(group_id_for("x1 · 一组", known), std::nullopt);
    EXPECT_EQ(group_choice(Json{{"id", 3}, {"name", "一组"}}), "3 · 一组");
}

TEST(CheckAnswers, DuplicatesNameTheirHolder) {
    const Json household{{"exists", true}, {"items", {{{"id", 5}, {"head_name", "李四"}}}}};
    EXPECT_EQ(household_duplicate_message(household), "户号已存在：#5 李四");
    EXPECT_EQ(household_duplicate_message(Json{{"exists", true}, {"items", {{{"id", 5}}}}}), "户号已存在：#5 ");
    EXPECT_EQ(household_duplicate_message(Json{{"exists", false}, {"items", Json::array()}}), "");
    const Json resident{{"exists", true}, {"items", {{{"id", 9}, {"name", "王五"}}}}};
    EXPECT_EQ(id_card_duplicate_message(resident), "身份证号已存在：#9 王五");
}

TEST(IdCardLine, ValidNumbersGiveGenderAgeAndBirth) {
    // Digit 17 is 1, odd, hence 男. The birthday on 7 March has passed by 15 June, so 2024 - 1990 =
    // 34 needs no deduction.
    const IdCardLine male = read_id_card_line(id18("11010119900307001"), kToday);
    EXPECT_EQ(male.gender, "男");
    EXPECT_EQ(male.birth, "1990-03-07");
    EXPECT_EQ(male.text, "年龄：34岁（1990-03-07）");
    EXPECT_EQ(male.color_key, "ink");
    // 15 digits: a birth year in the 1900s.
    const IdCardLine old = read_id_card_line("110101650720002", kToday);
    // In the 15-digit form the last digit decides: 2 is even, hence 女.
    EXPECT_EQ(old.gender, "女");
    EXPECT_EQ(old.birth, "1965-07-20");
    // Fourteen digits, month 13 and empty text share one muted line, and birth stays unset so that
    // a caller can tell there is no date to use.
    for (const std::string& bad : {std::string("11010119900307"), std::string("11010119901307001X"), std::string()}) {
        const IdCardLine line = read_id_card_line(bad, kToday);
        EXPECT_EQ(line.text, "年龄：—（证号无效或不完整）");
        EXPECT_EQ(line.color_key, "muted");
        EXPECT_FALSE(line.birth);
    }
}

// A baseline for resident_body. edit_item is not set here, which makes the input an addition.
// kNoBranch is the prompt entry and maps to a null id, while 一支部 maps to 4, the value later
// expected in party_branch_id.
ResidentInput resident(Texts texts) {
    ResidentInput in;
    in.texts = std::move(texts);
    in.gender = "未知";
    in.relation = "户主";
    in.veteran_service_status = "退役军人";
    in.party_status = "正式党员";
    in.party_branch = kNoBranch;
    in.branches = {{kNoBranch, nullptr}, {"一支部", 4}};
    return in;
}

TEST(ResidentBody, IdCardNumberDecidesGenderAndBirth) {
    // Digit 17 is 2, even, so the body must say 女.
    ResidentInput in = resident({{"name", "张三"}, {"id_card", id18("11010119900307002")}});
    in.gender = "男";  // the number overrides what the combo says
    Json b = resident_body(in, kToday);
    EXPECT_EQ(b["gender"], "女");
    EXPECT_EQ(b["birth_date"], "1990-03-07");

    // An incomplete number: the combo's gender, no birth date when adding.
    in.texts["id_card"] = "1101011990030700";
    // The number has sixteen digits, so nothing is taken from it although all eight digits of the
    // birth date are already there.
    b = resident_body(in, kToday);
    EXPECT_EQ(b["gender"], "男");
    EXPECT_TRUE(b["birth_date"].is_null());

    // When editing, the stored birth date stays.
    in.edit_item = Json{{"id", 3}, {"birth_date", "1990-03-07"}};
    EXPECT_EQ(resident_body(in, kToday)["birth_date"], "1990-03-07");

    in.gender = "";
    EXPECT_EQ(resident_body(in, kToday)["gender"], "未知");
}

TEST(ResidentBody, RefusesWhatCannotBeSaved) {
    // The refusal and the field it names.
    const auto refused = [](ResidentInput in) {
        try {
            resident_body(in, kToday);
        } catch (const FormError& e) {
            return std::string(e.what()) + " @" + e.field();
        }
        // Returned when no exception came, so a body that was built shows up as a readable
        // mismatch.
        return std::string("(accepted)");
    };
    ResidentInput gender = resident({{"name", "张三"}});
    gender.gender = "男性";
    EXPECT_EQ(refused(gender), "性别请填写：男 / 女 / 未知 @gender");
    EXPECT_EQ(refused(resident({{"name", "张三"}, {"household_id", "1a"}})), "户籍户ID请填写整数 @household_id");
    EXPECT_EQ(refused(resident({{"name", ""}})), "请填写姓名 @name");
    // Month 13 is no date. Just the field is compared, so the wording of the message may change.
    EXPECT_TRUE(refused(resident({{"name", "张三"}, {"veteran_enlist_date", "2026-13-45"}})).ends_with(" @veteran_enlist_date"));
}

TEST(ResidentBody, PartyFieldsFollowStatusAndTick) {
    ResidentInput in = resident({{"name", "张三"}, {"party_join_date", ""}, {"party_duty", "委员"}});
    in.is_party_member = true;
    in.party_branch = "一支部";
    Json b = resident_body(in, kToday);
    EXPECT_EQ(b["party_branch"], "一支部");
    EXPECT_EQ(b["party_branch_id"], 4);
    EXPECT_TRUE(b["party_join_date"].is_null());
    EXPECT_EQ(b["party_duty"], "委员");

    // An activist keeps a branch too: the service refuses party records without one.
    in.party_status = "入党积极分子";
    b = resident_body(in, kToday);
    EXPECT_EQ(b["party_status"], "入党积极分子");
    EXPECT_EQ(b["party_branch"], "一支部");
    EXPECT_EQ(b["party_branch_id"], 4);
    // 其他 carries no branch: 一支部 is still chosen in the input but goes out as empty text with a
    // null id.
    in.party_status = "其他";
    b = resident_body(in, kToday);
    EXPECT_EQ(b["party_branch"], "");
    EXPECT_TRUE(b["party_branch_id"].is_null());

    // The prompt is no branch; an empty status is a full member.
    in.party_status = "";
    in.party_branch = kNoBranch;
    b = resident_body(in, kToday);
    EXPECT_EQ(b["party_status"], "正式党员");
    EXPECT_EQ(b["party_branch"], "");

    // Unticked: every party field empty or null.
    in.is_party_member = false;
    // The branch is chosen again and 委员 is still among the texts, so it is the missing tick that
    // empties them.
    in.party_branch = "一支部";
    b = resident_body(in, kToday);
    EXPECT_EQ(b["party_status"], "");
    EXPECT_EQ(b["party_branch"], "");
    EXPECT_TRUE(b["party_branch_id"].is_null());
    EXPECT_EQ(b["party_duty"], "");

    // The veteran type is one of two.
    in.veteran_service_status = "老兵";
    EXPECT_EQ(resident_body(in, kToday)["veteran_service_status"], "退役军人");
}

TEST(ResidentBody, AnEditSendsBackWhatTheFormDoesNotShow) {
    ResidentInput in = resident({{"name", "张三"}});
    in.is_party_member = true;
    // These seven stored fields have no entry in the input's texts, so the body has to take them
    // from edit_item. A stored null comes back as null and does not turn into empty text.
    in.edit_item = Json{{"id", 8},
                        {"veteran_remark", "参战"},
                        {"party_remark", "优秀党员"},
                        {"disability_remark", "轻度"},
                        {"party_apply_date", "2010-01-02"},
                        {"party_activist_date", "2011-01-02"},
                        {"party_probation_date", nullptr},
                        {"party_confirmation_date", "2013-01-02"}};
    const Json b = resident_body(in, kToday);
    EXPECT_EQ(b["veteran_remark"], "参战");
    EXPECT_EQ(b["party_remark"], "优秀党员");
    EXPECT_EQ(b["disability_remark"], "轻度");
    EXPECT_EQ(b["party_apply_date"], "2010-01-02");
    EXPECT_EQ(b["party_activist_date"], "2011-01-02");
    EXPECT_TRUE(b["party_probation_date"].is_null());
    EXPECT_EQ(b["party_confirmation_date"], "2013-01-02");
    // An addition sends none of them: the service's defaults apply.
    EXPECT_FALSE(resident_body(resident({{"name", "张三"}}), kToday).contains("veteran_remark"));
}

TEST(PickerBodies, ResidentPickKeepsTheHousesAddressWhenNoneIsTyped) {
    // The list's address is the door-plate label with a member count; the house's own address is stored.
    const Json record{{"id", 12}, {"name", "张三"}, {"id_card", "X"}, {"phone", nullptr}, {"address", "一组张三屋（5人）"},
                      {"house_address", "一组张三屋（5人）"}, {"house_own_address", "一组3号"}, {"gender", "男性"}};
    // Each extra is a key, a label and the typed text; the last argument holds fields that
    // overrule the record, null for none. Empty text becomes null for the date, and for the
    // address it brings in house_own_address.
    Json b = resident_pick_body(record,
                                {{"service_status", "军人类型", "现役军人"},
                                 {"enlist_date", "入伍时间", ""},
                                 {"address", "地址", ""},
                                 {"remark", "备注", "r"}},
                                nullptr);
    EXPECT_EQ(b["resident_id"], 12);
    EXPECT_EQ(b["phone"], "");
    // 男性 is replaced here, whereas resident_body refuses it.
    EXPECT_EQ(b["gender"], "未知");
    EXPECT_EQ(b["address"], "一组3号");
    EXPECT_TRUE(b["enlist_date"].is_null());
    EXPECT_EQ(b["service_status"], "现役军人");
    // The typed 新址 wins over the house's own address, and the name in the last argument replaces
    // the record's 张三.
    b = resident_pick_body(record, {{"address", "地址", "新址"}}, Json{{"party_status", "预备党员"}, {"name", "改"}});
    EXPECT_EQ(b["address"], "新址");
    EXPECT_EQ(b["party_status"], "预备党员");
    EXPECT_EQ(b["name"], "改");
    EXPECT_EQ(resident_row_label(record), "#12 张三 X ");
    // The list's address is not used as a fallback: without house_own_address the field goes out
    // empty.
    EXPECT_EQ(resident_pick_body(Json{{"id", 13}, {"address", "一组李四屋（1人）"}}, {}, nullptr)["address"], "")
        << "a resident without a house";
}

TEST(PickerBodies, HouseholdPickConvertsExtrasAndKeepsRecordValues) {
    const Json record{{"id", 5}, {"household_no", "H5"}, {"head_name", "李四"}, {"id_card", "ID5"}, {"phone", "139"},
                      {"house_address", ""}, {"address", "二组"}, {"member_count", 0}};
    // Each empty field has its own fallback: id_card takes the record's ID5, member_count becomes
    // 1 and not the stored 0, monthly_amount 0.0 and start_date null. The empty house_address
    // gives way to the record's address, 二组.
    Json b = household_pick_body(record, {{"id_card", "身份证", ""},
                                          {"member_count", "保障人数", ""},
                                          {"monthly_amount", "月保障金", ""},
                                          {"start_date", "开始日期", ""},
                                          {"category", "低保类别", "A类"}});
    EXPECT_EQ(b["household_id"], 5);
    EXPECT_EQ(b["id_card"], "ID5");
    EXPECT_EQ(b["address"], "二组");
    EXPECT_EQ(b["member_count"], 1);
    EXPECT_EQ(b["monthly_amount"], 0.0);
    EXPECT_TRUE(b["start_date"].is_null());
    EXPECT_EQ(b["category"], "A类");
    // No extra names member_count this time, so the record's text "4" is used and sent as a
    // number.
    b = household_pick_body(Json{{"id", 5}, {"member_count", "4"}, {"house_address", "一组"}},
                            {{"phone", "手机", "138"}, {"monthly_amount", "月保障金", "300.5"}});
    EXPECT_EQ(b["member_count"], 4);
    EXPECT_EQ(b["address"], "一组");
    EXPECT_EQ(b["phone"], "138");
    EXPECT_EQ(b["monthly_amount"], 300.5);
    try {
        household_pick_body(record, {{"member_count", "保障人数", "三"}});
        ADD_FAILURE() << "accepted";
    } catch (const FormError& e) {
        EXPECT_EQ(e.field(), "member_count");
    }
    EXPECT_EQ(household_row_label(record), "#5 H5 李四 ");
}

}  // namespace
}  // namespace vamor::client
