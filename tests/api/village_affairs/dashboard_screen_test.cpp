// The dashboard and the analytics screen over real HTTP on one register: totals, deaths, the
// month's changes, both age rules, special shares, genders, dispute states, trends, buildings and
// the two ways of counting a grid.
#include <chrono>
#include <map>

#include "api/village_affairs/analytics_screen.hpp"
#include "api/village_affairs/statistics_figures.hpp"
#include "support/register_helpers.hpp"

namespace vamor::test {
namespace {

// "YYYYMMDD" of an ISO date.
std::string digits(const std::string& iso) { return iso.substr(0, 4) + iso.substr(5, 2) + iso.substr(8, 2); }

// The first day of the month `back` months before this one.
std::string month_start(int back) {
    const auto t = id_card::today_ymd();
    const int months = t.year * 12 + t.month - 1 - back;
    return id_card::iso_text({months / 12, months % 12 + 1, 1});
}

// {label: count} of [{label, count}] items, summing repeated labels.
std::map<std::string, std::int64_t> by_label(const Json& items) {
    std::map<std::string, std::int64_t> out;
    for (const auto& item : items) out[item["label"].get<std::string>()] += item["count"].get<std::int64_t>();
    return out;
}

class DashboardScreenTest : public ApiTest {
protected:
    std::int64_t person(const Json& household_id, const std::string& name, const Json& gender, const Json& birth,
                        const std::string& id_card = "", const Json& life_status = "在世",
                        const Json& death_date = nullptr, const Json& deleted_at = nullptr) {
        return exec(api,
                    "INSERT INTO residents(household_id, name, gender, birth_date, id_card, life_status, death_date,"
                    " deleted_at) VALUES(%s,%s,%s,%s,%s,%s,%s,%s)",
                    {household_id, name, gender, birth, id_card, life_status, death_date, deleted_at});
    }
    void change(const std::string& action, const Json& entity_id, const Json& created_at = nullptr,
                const std::string& entity_type = "resident") {
        if (created_at.is_null())
            exec(api, "INSERT INTO change_logs(entity_type, entity_id, action) VALUES(%s,%s,%s)",
                 {entity_type, entity_id, action});
        else
            exec(api, "INSERT INTO change_logs(entity_type, entity_id, action, created_at) VALUES(%s,%s,%s,%s)",
                 {entity_type, entity_id, action, created_at});
    }

    void SetUp() override {
        const auto t = id_card::today_ymd();
        today = id_card::iso_text(t);
        year_start = id_card::iso_text({t.year, 1, 1});
        january = t.month == 1;
        const auto a1 = make_house(api, "A栋"), a2 = make_house(api, "A栋"), b1 = make_house(api, "B栋");
        const auto c1 = make_house(api, " 丙栋 ");
        hA1 = make_household(api, "1", "甲", a1);
        hA2 = exec(api, "INSERT INTO households(household_no, house_id, deleted_at) VALUES('2', %s,"
                        " '2024-01-01 00:00:00')", {a2});
        hB = make_household(api, "3", "丁", b1);
        const auto hC = make_household(api, "4", "己", c1);
        const auto none = exec(api, "INSERT INTO households(household_no, created_at) VALUES('5', '2020-01-01 00:00:00')");

        person(hA1, "甲", "男", years_ago(10));
        person(hA1, "乙", "女", years_ago(-1));                                          // born in the future
        person(hA1, "丙", nullptr, nullptr, "430102" + digits(years_ago(70)).substr(2) + "001");  // old number
        person(hB, "丁", "", nullptr, "430102" + digits(years_ago(40)));                  // 14 characters
        person(hB, "戊", "男", nullptr, "430102190001011234");                            // over 120
        person(hC, "己", "女", nullptr);
        const auto old = person(none, "庚", "男", years_ago(100));
        exec(api, "UPDATE residents SET created_at='2020-01-01 00:00:00' WHERE id=%s", {old});
        person(hA2, "辛", "男", years_ago(92));                                          // deleted household
        person(hA1, "壬", "男", years_ago(20), "", nullptr);                             // null status: living
        person(hA1, "癸", "男", years_ago(20), "", "");                                  // empty status: neither
        person(hA1, "删", "男", years_ago(20), "", "在世", nullptr, "2024-01-01 00:00:00");

        person(nullptr, "死1", "男", nullptr, "", "去世", today);
        person(nullptr, "死2", "男", nullptr, "", "去世", year_start);
        const auto undated = person(nullptr, "死3", "男", nullptr, "", "去世");
        change("decease", undated);
        change("decease", undated);
        person(nullptr, "死4", "男", nullptr, "", "去世");
        person(nullptr, "死5", "男", nullptr, "", "去世", today, "2024-01-01 00:00:00");
        person(nullptr, "死6", "男", nullptr, "", "去世", years_ago(1));
        change("decease", 999, month_start(2));

        change("move_in", 1);
        change("move_in", 2);
        change("move_out", 3);
        change("move_in", 4, "2020-01-01 00:00:00");
        change("move_in", hA1, nullptr, "household");

        exec(api, "INSERT INTO visit_records(household_id, visit_date) VALUES(%s,%s)", {hA1, month_start(0)});
        exec(api, "INSERT INTO visit_records(household_id, visit_date) VALUES(%s,%s)", {hA2, today});
        exec(api, "INSERT INTO visit_records(household_id, visit_date) VALUES(%s,%s)", {hB, years_ago(-1)});
        exec(api, "INSERT INTO visit_records(household_id, visit_date) VALUES(%s,%s)", {hB, month_start(5)});

        exec(api, "INSERT INTO disputes(title, status, household_id) VALUES('一', '待处理', %s)", {hA1});
        exec(api, "INSERT INTO disputes(title, status, household_id) VALUES('二', '处理中', %s)", {hA2});
        exec(api, "INSERT INTO disputes(title, status, household_id) VALUES('三', '已办结', %s)", {hB});
        exec(api, "INSERT INTO disputes(title, status) VALUES('四', NULL)");
        exec(api, "INSERT INTO disputes(title, status) VALUES('五', '')");

        exec(api, "INSERT INTO veterans(name) VALUES('兵')");
        exec(api, "INSERT INTO party_members(name) VALUES('党一')");
        exec(api, "INSERT INTO party_members(name) VALUES('党二')");

        g1 = exec(api, "INSERT INTO grids(name) VALUES('一网格')");
        exec(api, "INSERT INTO grid_buildings(grid_id, building) VALUES(%s, 'A栋')", {g1});
        g2 = exec(api, "INSERT INTO grids(name, buildings) VALUES('二网格', ' B栋 ，')");
        g3 = exec(api, "INSERT INTO grids(name) VALUES('三网格')");
    }

    std::string today, year_start;
    bool january = false;
    std::int64_t hA1 = 0, hA2 = 0, hB = 0, g1 = 0, g2 = 0, g3 = 0;
};

TEST_F(DashboardScreenTest, Dashboard) {
    const auto r = api.get("/api/dashboard", As::viewer);
    ASSERT_EQ(r.status, 200) << r.body;
    const Json& d = r.json;
    Json keys = Json::array();
    for (const auto& [key, _] : d.items()) keys.push_back(key);
    EXPECT_EQ(keys, (Json{"as_of", "month_start", "year_start", "totals", "death", "month", "age_groups",
                          "elderly_stats", "specials", "gender", "disputes", "grid_heat"}));
    EXPECT_EQ(d["as_of"], today);
    EXPECT_EQ(d["month_start"], month_start(0));
    EXPECT_EQ(d["year_start"], year_start);
    EXPECT_EQ(d["totals"], (Json{{"houses", 4}, {"households", 4}, {"residents", 9}, {"deceased", 5}, {"grids", 3}}));
    EXPECT_EQ(d["death"], (Json{{"month", january ? 3 : 2}, {"year", 3}, {"total", 5}}));
    EXPECT_EQ(d["month"], (Json{{"new_residents", 9}, {"new_households", 4}, {"move_in", 2}, {"move_out", 1},
                                {"decease", january ? 3 : 2}, {"visits", 3}}));
    EXPECT_EQ(d["age_groups"], (Json::array({{{"label", "0-17"}, {"count", 2}}, {{"label", "18-35"}, {"count", 1}},
                                             {{"label", "36-59"}, {"count", 1}}, {{"label", "60+"}, {"count", 3}},
                                             {{"label", "未知"}, {"count", 2}}})));
    Json elderly = Json::array();
    for (const auto& [threshold, count] : std::vector<std::pair<int, int>>{{60, 3}, {70, 3}, {80, 2}, {90, 2}, {100, 1}})
        elderly.push_back({{"label", std::to_string(threshold) + "岁及以上"}, {"threshold", threshold}, {"count", count}});
    EXPECT_EQ(d["elderly_stats"], elderly);
    EXPECT_EQ(d["specials"], (Json::array({{{"label", "军人"}, {"count", 1}, {"ratio", 11.1}},
                                           {{"label", "党员"}, {"count", 2}, {"ratio", 22.2}},
                                           {{"label", "低保户"}, {"count", 0}, {"ratio", 0.0}},
                                           {{"label", "特困户"}, {"count", 0}, {"ratio", 0.0}},
                                           {{"label", "残疾人"}, {"count", 0}, {"ratio", 0.0}}})));
    ASSERT_EQ(d["gender"].size(), 4u);  // null and empty each as their own 未知
    EXPECT_EQ(by_label(d["gender"]), (std::map<std::string, std::int64_t>{{"未知", 2}, {"女", 2}, {"男", 5}}));
    std::map<std::string, std::int64_t> disputes;
    for (const auto& [status, n] : d["disputes"].items()) disputes[status] = n.get<std::int64_t>();
    EXPECT_EQ(disputes, (std::map<std::string, std::int64_t>{{"未知", 2}, {"处理中", 1}, {"已办结", 1}, {"待处理", 1}}));
    // The grid's own column serves when it has no building rows; deleted households count.
    EXPECT_EQ(d["grid_heat"],
              (Json::array({{{"id", g1}, {"name", "一网格"}, {"households", 2}, {"visited_households", 2},
                             {"visit_rate", 100.0}, {"visits_month", 2}, {"disputes_open", 2}, {"disputes_total", 2}},
                            {{"id", g2}, {"name", "二网格"}, {"households", 1}, {"visited_households", 1},
                             {"visit_rate", 100.0}, {"visits_month", 1}, {"disputes_open", 0}, {"disputes_total", 1}},
                            {{"id", g3}, {"name", "三网格"}, {"households", 0}, {"visited_households", 0},
                             {"visit_rate", 0.0}, {"visits_month", 0}, {"disputes_open", 0}, {"disputes_total", 0}}})));
    EXPECT_EQ(api.get("/api/dashboard", As::anon).status, 401);
}

TEST_F(DashboardScreenTest, AnalyticsScreen) {
    const auto r = api.get("/api/screen", As::viewer);
    ASSERT_EQ(r.status, 200) << r.body;
    const Json& s = r.json;
    Json keys = Json::array();
    for (const auto& [key, _] : s.items()) keys.push_back(key);
    EXPECT_EQ(keys, (Json{"as_of", "refreshed_at", "totals", "age_groups", "gender", "specials", "trends",
                          "building_top", "grid_heat", "disputes"}));
    EXPECT_EQ(s["as_of"], today);
    EXPECT_EQ(s["refreshed_at"].get<std::string>().substr(0, 10), today);
    EXPECT_EQ(s["refreshed_at"].get<std::string>().size(), 19u);
    EXPECT_EQ(s["totals"], (Json{{"houses", 4}, {"households", 4}, {"living", 9}, {"deceased", 5}, {"grids", 3},
                                 {"visits_month", 3}, {"disputes_open", 2}}));
    // Never below 0 and no upper bound; a number must have a number's layout.
    EXPECT_EQ(s["age_groups"], (Json::array({{{"label", "0-17"}, {"count", 2}}, {{"label", "18-35"}, {"count", 1}},
                                             {{"label", "36-59"}, {"count", 0}}, {{"label", "60+"}, {"count", 4}},
                                             {{"label", "未知"}, {"count", 2}}})));
    EXPECT_EQ(s["gender"].size(), 4u);
    EXPECT_EQ(s["specials"][1], (Json{{"label", "党员"}, {"count", 2}}));
    ASSERT_EQ(s["trends"].size(), 6u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(s["trends"][i]["month"], month_start(5 - i).substr(0, 7));
    EXPECT_EQ(s["trends"][5], (Json{{"month", month_start(0).substr(0, 7)}, {"new_residents", 14}, {"visits", 2},
                                    {"decease", 2}}));
    EXPECT_EQ(s["trends"][3]["decease"], 1);
    EXPECT_EQ(s["trends"][0]["visits"], 1);
    EXPECT_EQ(by_label(s["building_top"]),
              (std::map<std::string, std::int64_t>{{"A栋", 4}, {"B栋", 2}, {"未填", 2}, {"丙栋", 1}}));
    EXPECT_EQ(s["building_top"][0], (Json{{"label", "A栋"}, {"count", 4}}));
    EXPECT_EQ(s["building_top"][3], (Json{{"label", "丙栋"}, {"count", 1}}));
    // Only building rows count; a household visited after its deletion lifts the rate past 100.
    EXPECT_EQ(s["grid_heat"], (Json::array({{{"id", g1}, {"name", "一网格"}, {"households", 1}, {"visit_rate", 200.0},
                                             {"disputes_open", 2}},
                                            {{"id", g2}, {"name", "二网格"}, {"households", 0}, {"visit_rate", 0.0},
                                             {"disputes_open", 0}},
                                            {{"id", g3}, {"name", "三网格"}, {"households", 0}, {"visit_rate", 0.0},
                                             {"disputes_open", 0}}})));
    ASSERT_EQ(s["disputes"].size(), 5u);
    EXPECT_EQ(by_label(s["disputes"]),
              (std::map<std::string, std::int64_t>{{"未知", 2}, {"处理中", 1}, {"已办结", 1}, {"待处理", 1}}));
    EXPECT_EQ(api.get("/api/screen", As::anon).status, 401);

    // In January the trends reach back into August of the year before.
    auto block = api.storage().block();
    const Json january = api::analytics_screen(block.conn(), api::report_dates({2027, 1, 20}), "2027-01-20 08:00:00");
    Json months = Json::array();
    for (const auto& m : january["trends"]) months.push_back(m["month"]);
    EXPECT_EQ(months, (Json{"2026-08", "2026-09", "2026-10", "2026-11", "2026-12", "2027-01"}));
}

// Each stored birth date and number alone: the figures count the resident in the band and the
// elderly counts its age gives under each rule. SQLite counts ranges of an index on a birth key
// worked out in SQL, so the table holds what that reading must agree with the rules on: texts
// that are no date, dates that do not exist, padded and wide numbers, numbers of every length.
TEST(LivingFiguresTest, EveryResidentCountsWhereItsAgeRulePutsIt) {
    const id_card::Ymd today{2026, 6, 15};
    const bool sqlite = test_backend() == db::Backend::sqlite;
    struct Case {
        Json birth;
        std::string id_card;
    };
    const Case cases[] = {
        {"2008-06-15", ""},                      // 18 today
        {"2008-06-16", ""},                      // 17 until tomorrow
        {"1966-06-15", ""},                      // 60
        {"1926-06-15", ""},                      // 100
        {"1900-01-01", ""},                      // 126: no upper bound from a stored date
        {"2027-01-01", ""},                      // born in the future
        {nullptr, "430102200806150011"},         // 18 by the number
        {nullptr, "430102202701010011"},         // a future date in the number
        {nullptr, "430102190001011234"},         // 126 by the number
        {nullptr, "430102190506150011"},         // 121 by the number
        {nullptr, "430102190506160011"},         // 120 by the number
        {nullptr, "430102660615001"},            // old 15-digit number: 1966
        {nullptr, "430102191006151"},            // 15 digits read both ways: 1919-10-06 or 1910-06-15
        {nullptr, "430102 196606150011"},        // a blank inside
        {nullptr, "  43010219660615"},           // padded to 16 characters, 14 inside
        {nullptr, "43010266061500X"},            // 15 characters, not all digits
        {nullptr, "43010219660615"},             // 14 characters
        {nullptr, "4301021966061500"},           // 16 characters
        {nullptr, "43010219660615001234"},       // 20 characters
        {nullptr, "43A102196606150011"},         // 18 characters, a letter before the date
        {nullptr, "43010219660615001x"},         // lower-case check character
        {nullptr, " 430102 19660615\t0011\u3000"}, // padded, spaces inside
        {nullptr, "\u3000430102196606150011"},     // an ideographic space in front
        {nullptr, "中430102196606150011"},        // wide character: bytes, not characters, count
        {nullptr, "430102196602300011"},         // 30 February
        {nullptr, "430102000006150011"},         // year 0
        {nullptr, "４３０１０２１９６６０６１５００１１"},  // full-width digits
        {"", "430102196606150011"},              // empty date: the number serves
        {"1966-02-29", "430102200006150011"},     // no such date: the number serves
        {"1966-6-15", "430102200006150011"},      // not written YYYY-MM-DD
        {"1966-06-15 08:30:00", ""},            // a time after the date
        {"0000-06-15", ""},                      // year 0
        {" 1966-06-15", "430102200006150011"},   // a space in front
        {"1966-13-01", ""},                      // month 13
    };
    ApiServer api;
    for (const auto& c : cases) {
        // MariaDB keeps a real date as a date and nothing else.
        Json stored = c.birth;
        if (!sqlite && c.birth.is_string()) {
            const std::string ten = c.birth.get<std::string>().substr(0, 10);
            stored = id_card::read_iso_date(ten) ? Json(ten) : Json(nullptr);
        }
        exec(api, "DELETE FROM residents");
        exec(api, "INSERT INTO residents(name, gender, birth_date, id_card) VALUES('甲', '男', %s, %s)",
             {stored, c.id_card});
        for (const auto rule : {api::AgeRule::person_age, api::AgeRule::not_below_zero}) {
            const auto age = (rule == api::AgeRule::person_age ? id_card::person_age : id_card::age_not_below_zero)(
                value_text(stored), c.id_card, today);
            auto block = api.storage().block();
            const auto figures = api::living_figures(block.conn(), today, rule);
            const std::size_t band = !age ? 4 : *age < 18 ? 0 : *age < 36 ? 1 : *age < 60 ? 2 : 3;
            for (std::size_t i = 0; i < 5; ++i)
                EXPECT_EQ(figures.bands[i]["count"], i == band ? 1 : 0)
                    << c.birth << " " << c.id_card << " rule " << static_cast<int>(rule);
            for (const auto& e : figures.elderly)
                EXPECT_EQ(e["count"], age && *age >= e["threshold"].get<int>() ? 1 : 0)
                    << c.birth << " " << c.id_card << " " << e;
            EXPECT_EQ(figures.genders, (Json::array({{{"label", "男"}, {"count", 1}}})));
        }
    }
}

// An old 15-digit number gives 19 + characters 7-12 as the birth date on the dashboard too, never
// characters 7-14, whether those read as a date or not.
TEST(DashboardOldNumbersTest, AgeTableReadsThemAsNineteenYYMMDD) {
    ApiServer api;
    for (const char* number : {"110101850612124",   // 1985-06-12; characters 7-14 are no date
                               "430102200801011",   // 1920-08-01, not 2008-01-01
                               "430102198512311"})  // 1919, month 85: unknown, not 1985-12-31
        exec(api, "INSERT INTO residents(name, id_card, life_status) VALUES('甲', %s, '在世')", {number});
    const Json d = api.get("/api/dashboard").json;
    EXPECT_EQ(by_label(d["age_groups"]), (std::map<std::string, std::int64_t>{
                                             {"0-17", 0}, {"18-35", 0}, {"36-59", 1}, {"60+", 1}, {"未知", 1}}));
    EXPECT_EQ(d["elderly_stats"][4], (Json{{"label", "100岁及以上"}, {"threshold", 100}, {"count", 1}}));
}

TEST(DashboardEmptyTest, NoLivingResidentsGiveZeroRatiosAndEmptyBands) {
    ApiServer api;
    const auto d = api.get("/api/dashboard").json;
    for (const auto& s : d["specials"]) EXPECT_EQ(s["ratio"], 0.0) << s;
    for (const auto& band : d["age_groups"]) EXPECT_EQ(band["count"], 0) << band;
    EXPECT_EQ(d["grid_heat"], Json::array());
    EXPECT_EQ(d["disputes"], Json::object());
}

}  // namespace
}  // namespace vamor::test
