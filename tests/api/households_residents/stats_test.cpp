// Population statistics over real HTTP: every count on a seeded register, the fixed key order, and
// the soft fallbacks of a database that lacks the tables other features own.
#include <chrono>
#include <set>

#include "support/register_helpers.hpp"

namespace vamor::test {
namespace {

using StatsTest = ApiTest;

// Turned into an array, the names can be compared with kKeyOrder in one check, which fails for a
// missing, an extra or a moved key.
Json keys(const Json& object) {
    Json out = Json::array();
    for (const auto& [key, _] : object.items()) out.push_back(key);
    return out;
}

// The three tests compare with this same list, also when tables or the birth column are gone, so a
// new count has to be added here at its exact place.
const Json kKeyOrder = {
    "houses",           "households",      "residents",         "male",           "female",
    "gender_unknown",   "age_0_17",        "age_18_35",         "age_36_59",      "age_60_plus",
    "age_unknown",      "elderly_60",      "elderly_70",        "elderly_80",     "elderly_90",
    "elderly_100",      "deceased",        "deceased_year",     "deceased_month", "vacant_households",
    "separated_households", "visits_month", "visits_year",      "visits_total",   "disputes_open",
    "disputes_done",    "disputes_total",  "party_full",        "party_probation", "party_activist",
    "party_branches",   "veterans_retired", "veterans_active",  "youfu_objects",  "veterans",
    "party_members",    "dibao_households", "tekun_households", "disabled_persons", "only_children",
    "two_daughter_households", "unsupported_children", "shidu_elderly", "shinen_elderly"};

// Writes straight into the table, so a test can store a gender with a trailing space, a missing
// life status or a deleted resident. A null argument becomes SQL NULL, while the default ID card
// is an empty string. The returned id links veterans to their resident.
std::int64_t person(const ApiServer& api, const Json& gender, const Json& birth, const std::string& id_card = "",
                    const Json& life_status = "在世", const Json& death_date = nullptr, const Json& deleted_at = nullptr) {
    return exec(api,
                "INSERT INTO residents(name, gender, birth_date, id_card, life_status, death_date, deleted_at)"
                " VALUES('某人',%s,%s,%s,%s,%s,%s)",
                {gender, birth, id_card, life_status, death_date, deleted_at});
}

// "YYYYMMDD" of an ISO date.
std::string digits(const std::string& iso) { return iso.substr(0, 4) + iso.substr(5, 2) + iso.substr(8, 2); }

std::string last_day_of_this_month() {
    using namespace std::chrono;
    const auto t = id_card::today_ymd();
    // The calendar finds the month's length: February 2024 gives 2024-02-29.
    const year_month_day_last end{year{t.year} / month{static_cast<unsigned>(t.month)} / last};
    return id_card::iso_text({t.year, t.month, static_cast<int>(static_cast<unsigned>(end.day()))});
}

TEST_F(StatsTest, EveryFamilyOfCountsOnASeededRegister) {
    const auto today = id_card::today_ymd();
    const std::string year_start = id_card::iso_text({today.year, 1, 1});
    // The first of January lies in the current month only during January; the month's deaths and
    // visits are then 2 rather than 1.
    const bool january = today.month == 1;

    // Households 1 to 4 count and 5 is deleted. Vacant are 2 and 3, separated is 3 alone; the NULL
    // flags of 4 mean neither.
    make_house(api);
    make_house(api);
    make_household(api, "1", "甲");
    exec(api, "INSERT INTO households(household_no, is_vacant) VALUES('2', 1)");
    exec(api, "INSERT INTO households(household_no, is_vacant, is_separated) VALUES('3', 1, 1)");
    exec(api, "INSERT INTO households(household_no, is_vacant, is_separated) VALUES('4', NULL, NULL)");
    exec(api, "INSERT INTO households(household_no, is_vacant, deleted_at) VALUES('5', 1, '2024-01-01 00:00:00')");

    // The living are 60, 59, -1, 76, 96, unknown, 106 and 26 years old. The age bands hold 1, 1, 1
    // and 4, plus 1 unknown, which makes the 8 residents. The elderly counts overlap instead, each
    // taking everyone from its age up: 4, 3, 2, 2 and 1.
    person(api, "男", years_ago(60));                                         // 60 today
    // The trailing space is ignored, so this is the third man. One day short of 60 keeps him in
    // age_36_59.
    person(api, "男 ", years_ago(60, 1));                                     // 60 tomorrow
    person(api, "女", years_ago(-1));                                         // born in the future
    // Without a birth date the age comes from the ID card; an 18-character number holds YYYYMMDD
    // after its first six digits.
    const auto by_id18 = person(api, "女", nullptr, "430102" + digits(years_ago(76)) + "0019");
    // A 15-digit number has a two-digit year, so the century is cut off here. It has to be read as
    // 19xx for this resident to reach elderly_90.
    const auto by_id15 = person(api, "", nullptr, "430102" + digits(years_ago(96)).substr(2) + "001");
    person(api, nullptr, nullptr, "4301021950010100");                        // 16 characters: no age
    person(api, "未知", years_ago(106));
    const auto young = person(api, "男", years_ago(26), "", nullptr);          // null life status is living
    person(api, "男", years_ago(30), "", "在世", nullptr, "2024-01-01 00:00:00");  // deleted

    // The deleted row of these five is ignored. The other four make up the deceased, but the year
    // takes only today and the year start: the death a year ago and the missing date fall out.
    person(api, "男", nullptr, "", "去世", id_card::iso_text(today));
    person(api, "女", nullptr, "", "去世", year_start);
    const auto old_deceased = person(api, "男", years_ago(86), "", "去世", years_ago(1));
    person(api, "男", nullptr, "", "去世", nullptr);
    person(api, "男", nullptr, "", "去世", id_card::iso_text(today), "2024-01-01 00:00:00");

    // The last day of the month may still lie ahead, yet it counts for month and year. The date a
    // year back is only in the total.
    for (const auto& date : {last_day_of_this_month(), year_start, years_ago(1)})
        exec(api, "INSERT INTO visit_records(visit_date) VALUES(%s)", {date});
    // The first two are open and the next three done; "其他" is neither, so the total of 6 exceeds
    // their sum.
    for (const char* status : {"待处理", "处理中", "已办结", "已调解", "办结", "其他"})
        exec(api, "INSERT INTO disputes(title, status) VALUES('纠纷', %s)", {status});

    // Branches are listed by sort order, and the two that share 1 in the order they were added:
    // b2, b3, b1.
    const auto b1 = exec(api, "INSERT INTO party_branches(name, sort_order) VALUES('一支部', 2)");
    const auto b2 = exec(api, "INSERT INTO party_branches(name, sort_order) VALUES('二支部', 1)");
    const auto b3 = exec(api, "INSERT INTO party_branches(name, sort_order) VALUES('三支部', 1)");
    // Different spellings fall together: 2 full, 2 on probation and 3 activists, "发展对象" among
    // them, with "其他" in the total only. The two members without a branch count overall but under
    // no branch, so the branches hold 4, 2 and 0 of the 8.
    const std::pair<const char*, Json> members[] = {{"正式党员", b1}, {"正式", b1},         {"预备", b2},
                                                    {"预备党员", nullptr}, {"入党积极分子", b2}, {"极积分子", nullptr},
                                                    {"发展对象", b1}, {"其他", b1}};
    for (const auto& [status, branch] : members)
        exec(api, "INSERT INTO party_members(name, party_status, party_branch_id) VALUES('党员', %s, %s)", {status, branch});

    // Entitled: the retired veterans aged 60 or more, whatever became of their resident.
    const std::pair<const char*, Json> veterans[] = {
        {"", by_id18}, {"现役", by_id15}, {"退役军人", young}, {"现役军人", nullptr}, {" 退役军人", old_deceased}};
    // An empty status counts as retired and a leading space is ignored, which gives 3 retired and
    // 2 active. Entitled are the resident of 76 and the deceased one born 86 years ago; the one of
    // 26 is too young.
    for (const auto& [status, resident] : veterans)
        exec(api, "INSERT INTO veterans(name, service_status, resident_id) VALUES('兵', %s, %s)", {status, resident});

    exec(api, "INSERT INTO dibao_households(head_name) VALUES('甲')");
    exec(api, "INSERT INTO disabled_persons(name) VALUES('乙')");
    exec(api, "INSERT INTO disabled_persons(name) VALUES('丙')");
    exec(api, "INSERT INTO only_children(name) VALUES('丁')");

    const auto r = api.get("/api/stats", As::viewer);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(keys(r.json), kKeyOrder);
    const Json expected = {
        {"houses", 2},
        {"households", 4},
        {"residents", 8},
        {"male", 3},
        {"female", 2},
        {"gender_unknown", 3},
        {"age_0_17", 1},
        {"age_18_35", 1},
        {"age_36_59", 1},
        {"age_60_plus", 4},
        {"age_unknown", 1},
        {"elderly_60", 4},
        {"elderly_70", 3},
        {"elderly_80", 2},
        {"elderly_90", 2},
        {"elderly_100", 1},
        {"deceased", 4},
        {"deceased_year", 2},
        {"deceased_month", january ? 2 : 1},
        {"vacant_households", 2},
        {"separated_households", 1},
        {"visits_month", january ? 2 : 1},
        {"visits_year", 2},
        {"visits_total", 3},
        {"disputes_open", 2},
        {"disputes_done", 3},
        {"disputes_total", 6},
        {"party_full", 2},
        {"party_probation", 2},
        {"party_activist", 3},
        {"party_branches",
         Json::array({Json{{"id", b2}, {"name", "二支部"}, {"member_count", 2}, {"full_count", 0},
                           {"probation_count", 1}, {"activist_count", 1}},
                      Json{{"id", b3}, {"name", "三支部"}, {"member_count", 0}, {"full_count", 0},
                           {"probation_count", 0}, {"activist_count", 0}},
                      Json{{"id", b1}, {"name", "一支部"}, {"member_count", 4}, {"full_count", 2},
                           {"probation_count", 0}, {"activist_count", 1}}})},
        {"veterans_retired", 3},
        {"veterans_active", 2},
        {"youfu_objects", 2},
        {"veterans", 5},
        {"party_members", 8},
        {"dibao_households", 1},
        {"tekun_households", 0},
        {"disabled_persons", 2},
        {"only_children", 1},
        {"two_daughter_households", 0},
        {"unsupported_children", 0},
        {"shidu_elderly", 0},
        {"shinen_elderly", 0}};
    // Comparing key by key lets a failure name its count; a missing key reads as null and fails
    // too.
    for (const auto& [key, want] : expected.items()) EXPECT_EQ(r.json.value(key, Json()), want) << key;
}

TEST_F(StatsTest, TablesOfOtherFeaturesMayBeMissing) {
    make_house(api);
    make_household(api, "1", "甲");
    person(api, "女", years_ago(40));
    for (const char* table : {"visit_records", "disputes", "party_members", "veterans", "dibao_households",
                              "only_children", "shinen_elderly"})
        exec(api, std::string("DROP TABLE ") + table);

    const auto r = api.get("/api/stats");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(keys(r.json), kKeyOrder);
    const std::set<std::string> ones = {"houses", "households", "residents", "female", "age_36_59"};
    for (const auto& [key, value] : r.json.items()) {
        // party_branches is a list, so without the members table it has to be an empty list rather
        // than 0.
        const Json want = key == "party_branches" ? Json::array() : Json(ones.count(key) ? 1 : 0);
        EXPECT_EQ(value, want) << key;
    }
}

TEST_F(StatsTest, WithoutReadableAgesEveryoneIsOfUnknownAge) {
    // A register from before birth dates were kept: the age pass cannot run, the plain counts can.
    person(api, "男", nullptr, "430102195001010019");
    person(api, "女", nullptr);
    exec(api, "INSERT INTO veterans(name, service_status) VALUES('兵', '退役军人')");
    // SQLite keeps a column an index reads; a register of that time had no such indexes.
    if (test_backend() == db::Backend::sqlite)
        for (const char* index :
             {"residents_idx_filter_birth", "residents_idx_stats_birth_covering", "residents_idx_birth_key"})
            exec(api, std::string("DROP INDEX ") + index);
    // The first resident's ID card holds a birth date in 1950, but with the column gone it gives
    // no age either: both residents are of unknown age.
    exec(api, "ALTER TABLE residents DROP COLUMN birth_date");

    const auto r = api.get("/api/stats");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(keys(r.json), kKeyOrder);
    // The veteran counts as retired but has no resident to take an age from, so nobody is
    // entitled.
    const Json expected = {{"residents", 2},   {"male", 1},       {"female", 1},   {"age_unknown", 2},
                           {"age_60_plus", 0}, {"elderly_60", 0}, {"age_36_59", 0}, {"veterans", 1},
                           {"veterans_retired", 1}, {"veterans_active", 0}, {"youfu_objects", 0}};
    for (const auto& [key, want] : expected.items()) EXPECT_EQ(r.json.value(key, Json()), want) << key;
}

}  // namespace
}  // namespace vamor::test
