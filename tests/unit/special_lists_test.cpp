// The pure rules of the special lists: statuses, the entitled-veteran rule, disability grades,
// input models, row serialisation and the registry.
#include "api/households_residents/special_lists.hpp"

#include <gtest/gtest.h>

#include "api/web/http_error.hpp"

namespace vamor::api {
namespace {

// A fixed day keeps the age limits exact: someone born on 1964-06-15 turns 60 on it, someone born
// a day later is still 59.
constexpr id_card::Ymd kToday{2024, 6, 15};

// Values that are not text, such as null or 3, give the default status instead of an error.
TEST(SpecialLists, PartyStatusAliases) {
    // Each status by its aliases, padded or not; anything else is a full member.
    const std::pair<Json, const char*> cases[] = {
        {nullptr, "正式党员"}, {"  ", "正式党员"}, {" 正式 ", "正式党员"}, {"正式党员", "正式党员"},
        {"预备", "预备党员"}, {" 预备党员", "预备党员"}, {"积极分子", "入党积极分子"}, {"入党积极分子", "入党积极分子"},
        {"极积分子", "入党积极分子"}, {"发展对象 ", "入党积极分子"}, {"党员", "正式党员"}, {"probationary", "正式党员"},
        {3, "正式党员"},
    };
    for (const auto& [input, status] : cases) EXPECT_EQ(normalize_party_status(input), status) << input.dump();
}

TEST(SpecialLists, VeteranAndGenderNormalisation) {
    // Only outer blanks are trimmed: 现役 军人 with a blank inside is no alias and falls to 退役军人.
    const std::pair<Json, const char*> statuses[] = {
        {"现役", "现役军人"}, {" 现役军人 ", "现役军人"}, {"退伍", "退役军人"},
        {"", "退役军人"},     {nullptr, "退役军人"},      {"现役 军人", "退役军人"},
    };
    for (const auto& [input, status] : statuses) EXPECT_EQ(normalize_veteran_status(input), status) << input.dump();
    EXPECT_FALSE(is_retired_veteran_status("现役"));
    EXPECT_TRUE(is_retired_veteran_status(nullptr));

    EXPECT_EQ(normalize_gender(" 女 "), "女");
    EXPECT_EQ(normalize_gender("female"), "未知");
    EXPECT_EQ(normalize_gender(nullptr), "未知");
    // The second argument replaces 未知 as the answer for a value that is not a known gender.
    EXPECT_EQ(normalize_gender(1, "男"), "男");
}

TEST(SpecialLists, EntitledVeteranRule) {
    struct Case {
        const char* what;
        Json status, birth, id_card;
        bool youfu;
    };
    // A readable birth date decides alone; the ID-card number is used only when the date is
    // missing or unreadable. For example "unknown" is skipped, the number gives 1959-01-01, and
    // the age is 65. Fifteen-digit numbers carry a two-digit year: 500101 reads as 1950-01-01, age
    // 74. Impossible dates, future dates and ages above 120 count as no age, and without an age
    // nobody is entitled.
    const Case cases[] = {
        {"exactly 60 today", "退役军人", "1964-06-15", "", true},
        {"one day short of 60", "退役军人", "1964-06-16", "", false},
        {"birth date with a time", "退役军人", "1950-01-01 00:00:00", "", true},
        {"blank status counts as retired", "", "1950-01-01", "", true},
        {"active soldier aged 70", "现役军人", "1954-01-01", "", false},
        {"active written short", "现役", "1954-01-01", "", false},
        {"neither birth date nor number", "退役军人", nullptr, "", false},
        {"unreadable birth date, number of a 65-year-old", "退役军人", "unknown", "430102195901011234", true},
        {"birth date wins over the number", "退役军人", "1990-01-01", "430102195001011234", false},
        {"number of a 59-year-old", "退役军人", nullptr, "430102196506161234", false},
        {"15-digit number, 1900s", "退役军人", nullptr, "430102500101123", true},
        {"number giving an age above 120", "退役军人", nullptr, "430102189001011234", false},
        {"number giving a future date", "退役军人", nullptr, "430102203001011234", false},
        {"number with an impossible date", "退役军人", nullptr, "430102195002301234", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_youfu_veteran(c.status, c.birth, c.id_card, kToday), c.youfu) << c.what;
    EXPECT_EQ(person_age_years("1964-06-15", nullptr, kToday), 60);
    EXPECT_EQ(person_age_years(nullptr, "x", kToday), std::nullopt);
}

TEST(SpecialLists, GradeOneAndTwoDisability) {
    // A plain search for a grade sign is not enough: III contains II, and 12 contains both digits,
    // yet neither is grade one or two. Text around the grade, as in 肢体2级, and blanks inside it,
    // the ideographic one included, do no harm.
    const std::pair<const char*, bool> cases[] = {
        {"一级", true},    {"Ⅱ级", true},  {"2", true},    {"I", true},     {"II", true},
        {"二等", true},    {"贰级", true}, {"1级", true},  {"等级2", true}, {"\xE3\x80\x80一 级", true},
        {"肢体2级", true}, {"12", false},  {"3级", false}, {"三级", false}, {"", false},
        {"  ", false},     {"III", false}, {"四", false},
    };
    for (const auto& [level, severe] : cases) EXPECT_EQ(is_grade_12_disability(level), severe) << level;
}

TEST(SpecialLists, InputModelDefaultsBlanksAndErrors) {
    const Json rec = parse_model(DibaoIn, web::Body::parse(R"({"household_id": " ", "member_count": "",
        "monthly_amount": "300.5", "start_date": "2024-3-1", "head_name": "李<四>'"})"));
    // The whole object is compared, so fields absent from the request must appear with their
    // defaults. Blanks become null or the default (member_count 1), numeric text becomes a number,
    // the date is padded to 2024-03-01, and the name keeps its markup characters unescaped.
    EXPECT_EQ(rec, (Json{{"household_id", nullptr},
                         {"head_name", "李<四>'"},
                         {"id_card", ""},
                         {"phone", ""},
                         {"member_count", 1},
                         {"category", ""},
                         {"monthly_amount", 300.5},
                         {"start_date", "2024-03-01"},
                         {"address", ""},
                         {"remark", ""}}));

    const Json vet =
        parse_model(VeteranIn, web::Body::parse(R"({"resident_id": "7", "gender": "M", "enlist_date": ""})"));
    EXPECT_EQ(vet["resident_id"], 7);
    // "M" is not a known gender, so it is stored as 未知 and not rejected.
    EXPECT_EQ(vet["gender"], "未知");
    EXPECT_EQ(vet["service_status"], "退役军人");
    EXPECT_EQ(vet["enlist_date"], nullptr);

    try {
        // Four fields are bad at once: text that is no number, a day that does not exist, a null
        // name and an address of 256 characters.
        parse_model(VeteranIn, web::Body::parse(R"({"resident_id": "abc", "enlist_date": "2024-02-30",
            "name": null, "address": ")" + std::string(256, 'a') +
                                                R"("})"));
        FAIL() << "accepted";
    } catch (const web::HttpError& e) {
        EXPECT_EQ(e.status(), 422);
        std::vector<std::string> fields;
        for (const auto& err : e.detail()) fields.push_back(err["loc"][1].get<std::string>());
        // All errors are reported together, in the order of the model's fields: name comes before
        // enlist_date although the request has them the other way round.
        EXPECT_EQ(fields, (std::vector<std::string>{"resident_id", "name", "enlist_date", "address"}));
    }
    EXPECT_THROW(parse_model(TekunIn, web::Body::parse("[1]")), web::HttpError);
}

TEST(SpecialLists, SerialisedRowsAreMaskedAndAmountsFloating) {
    const Json row = {{"id", 3},
                      {"id_card", "430102199001011234"},
                      {"phone", nullptr},
                      {"monthly_amount", 300},
                      {"living_amount", 12.5},
                      {"member_count", 2},
                      {"start_date", "2024-01-01"}};
    const Json masked = serialize_row(row, false);
    // The first and last four characters stay, and the ten between them become stars.
    EXPECT_EQ(masked["id_card"], "4301**********1234");
    EXPECT_EQ(masked["phone"], "");
    EXPECT_TRUE(masked["monthly_amount"].is_number_float());
    // The printed form is checked because JSON numbers compare equal across types: 300 == 300.0
    // would hold even without the conversion. The amount must be floating, while member_count
    // stays an integer.
    EXPECT_EQ(masked["monthly_amount"].dump(), "300.0");
    EXPECT_EQ(masked["living_amount"], 12.5);
    EXPECT_TRUE(masked["member_count"].is_number_integer());
    EXPECT_EQ(masked["start_date"], "2024-01-01");
    EXPECT_EQ(serialize_row(row, true)["id_card"], "430102199001011234");
    // The third argument leaves the phone number readable even though full display is off.
    EXPECT_EQ(serialize_row(Json{{"phone", "13812345678"}}, false, false)["phone"], "13812345678");
}

TEST(SpecialLists, RegistryReplacesByKindAndKeepsOrder) {
    // A new registry already holds the built-in kinds, in the order of kRegisterListKinds.
    SpecialRegistry registry;
    std::vector<std::string> kinds;
    for (const auto& k : registry.all()) kinds.push_back(k->kind);
    EXPECT_EQ(kinds, (std::vector<std::string>(std::begin(kRegisterListKinds), std::end(kRegisterListKinds))));
    EXPECT_EQ(registry.find("veterans")->label, "军人");
    EXPECT_STREQ(registry.find("dibao_households")->link_column(), "household_id");
    // An unknown kind gives null, so callers must test the result before using it.
    EXPECT_EQ(registry.find("nothing"), nullptr);

    SpecialKind extra;
    extra.kind = "extra";
    extra.label = "一";
    registry.add(extra);
    extra.label = "二";
    registry.add(extra);
    // Five built-in kinds plus one: adding "extra" again replaced its entry instead of appending a
    // second.
    EXPECT_EQ(registry.all().size(), 6u);
    EXPECT_EQ(registry.find("extra")->label, "二");
}

}  // namespace
}  // namespace vamor::api
