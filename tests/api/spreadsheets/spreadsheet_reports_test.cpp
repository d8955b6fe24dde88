// Report workbooks over real HTTP: the special-list report (sheets, headers, row order, masking,
// file names) and the population report (grouping by building and by grid, gender and age bands at
// the reference date of a year or a quarter), read back by our reader and by openpyxl.
#include <fmt/format.h>

#include "common/clock.hpp"
#include "common/id_card.hpp"
#include "support/register_helpers.hpp"
#include "support/xlsx_files.hpp"

namespace vamor::test {
namespace {

using ReportsTest = ApiTest;
using Rows = std::vector<std::vector<std::string>>;

// Removes the dashes from the local date, so 2025-01-31 becomes 20250131, the form used in the
// download names.
std::string today_digits() {
    std::string d = today_local();
    std::erase(d, '-');
    return d;
}

// The download name of an answer (its plain-ASCII form).
std::string file_name(const HttpReply& r) {
    const std::string header = r.header("Content-Disposition");
    // The opening quote is part of the search text, so an encoded filename*= form does not match.
    const auto start = header.find("filename=\"");
    // The whole header is returned, so that a failed comparison prints what was really sent.
    if (start == std::string::npos) return header;
    // 10 is the length of filename=" with its quote. For filename="a.xlsx" at position 0 the
    // closing quote is at 16, and 16 - 0 - 10 leaves the six characters of the name.
    return header.substr(start + 10, header.find('"', start + 10) - start - 10);
}

// The workbook of a successful answer, checked to read the same with openpyxl.
SheetTexts workbook(const HttpReply& r, const std::vector<std::string>& sheet_names) {
    // EXPECT and not ASSERT, because gtest's fatal assertions can only be used in functions that
    // return void.
    EXPECT_EQ(r.status, 200) << r.body;
    const auto ours = read_back(r.body);
    const auto theirs = openpyxl_texts(r.body);
    EXPECT_TRUE(theirs.has_value());
    // Without this test a failed openpyxl run would lead to reading an empty optional. The names
    // are compared as a vector, so the order of the sheets counts too.
    if (theirs) {
        EXPECT_EQ(theirs->sheets, sheet_names);
        EXPECT_EQ(theirs->texts, ours);
    }
    return ours;
}

TEST_F(ReportsTest, SpecialReportHasASheetPerListNewestRowFirst) {
    const auto hid = make_household(api, "001", "张三");
    exec(api, "INSERT INTO veterans(name, id_card, phone, enlist_date, remark) VALUES('老兵甲','430102195001011234','13812345678','1970-03-01',NULL)");
    // Leading zeros would be lost if the export wrote these as numeric cells. This row is also
    // inserted second, so it must come out first.
    exec(api, "INSERT INTO veterans(name, id_card, phone, service_status) VALUES('老兵乙','0012','007','退役军人')");
    // The new row's id is kept, because the id is the first column of the exported sheet.
    const auto dibao = exec(api, "INSERT INTO dibao_households(household_id, head_name, member_count, monthly_amount) "
                                 "VALUES(%s,'张三',3,450.5)",
                            {hid});

    const auto one = api.get("/api/reports/special?kind=veterans", As::staff);
    EXPECT_EQ(file_name(one), "veterans_" + today_digits() + ".xlsx");
    const auto sheets = workbook(one, {"军人"});
    const Rows& rows = sheets.at("军人");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"id", "name", "id_card", "phone", "gender", "service_status", "enlist_date",
                                                 "discharge_date", "military_type", "rank_title", "disability_level",
                                                 "merit_info", "address", "remark"}));
    EXPECT_EQ(rows[1][1], "老兵乙");  // newest id first
    EXPECT_EQ(rows[1][2], "0012");    // numbers that look like numbers stay text
    EXPECT_EQ(rows[1][3], "007");
    EXPECT_EQ(rows[2][1], "老兵甲");
    EXPECT_EQ(rows[2][2], "430102195001011234");
    EXPECT_EQ(rows[2][6], "1970-03-01");
    EXPECT_EQ(op_log(api, "export", "report_special")["detail"], "veterans");

    const auto all = api.get("/api/reports/special?kind=%20all%20");
    // The spaces around the kind are ignored when the lists are chosen, but the log entry checked
    // below keeps the text as it was sent.
    EXPECT_EQ(file_name(all), "special_report_" + today_digits() + ".xlsx");
    const auto every = workbook(all, {"军人", "党员信息", "低保户", "特困户", "残疾人"});
    ASSERT_EQ(every.at("低保户").size(), 2u);
    // Columns the insert left unset read back as empty text. The amount comes back as 450.5,
    // without padding to two decimals.
    EXPECT_EQ(every.at("低保户")[1], (std::vector<std::string>{std::to_string(dibao), std::to_string(hid), "张三", "", "", "3", "", "450.5"}));
    EXPECT_EQ(every.at("残疾人").size(), 1u);  // the header row only
    EXPECT_EQ(every.at("残疾人")[0].size(), 11u);
    EXPECT_EQ(op_log(api, "export", "report_special")["detail"], " all ");
    // The kind may be left out.
    EXPECT_EQ(api.get("/api/reports/special").status, 200);

    // A viewer gets masked numbers.
    const auto masked = read_back(api.get("/api/reports/special?kind=veterans", As::viewer).body).at("军人");
    // The first and last four characters stay and the ten between them become stars; a phone
    // number keeps its first three and last four. The row order is the same as for staff, so row 2
    // is again 老兵甲.
    EXPECT_EQ(masked[2][2], "4301**********1234");
    EXPECT_EQ(masked[2][3], "138****5678");
    EXPECT_EQ(masked[1][2], "0012");  // shorter than 8: as it is

    const auto unknown = api.get("/api/reports/special?kind=foo");
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(unknown.detail(), "不支持专项：foo");
    EXPECT_EQ(api.get("/api/reports/special", As::anon).status, 401);
}

// A living resident in `building` (null: no house; "": a house without a building).
std::int64_t person(const ApiServer& api, const Json& building, const Json& gender, const Json& birth,
                    const Json& id_card = "") {
    // A null building gives no house at all, while an empty string still creates a house. The two
    // reach the report by different ways, so they must stay distinct here.
    const Json house = building.is_null() ? Json(nullptr) : Json(make_house(api, building.get<std::string>()));
    const auto hid = make_household(api, "", "户主", house);
    // Returns the resident's id, which the tests use to change the row afterwards. The life status
    // is left to the column's default, which the report counts as living.
    return exec(api, "INSERT INTO residents(household_id, name, gender, birth_date, id_card) VALUES(%s,'某',%s,%s,%s)",
                {hid, gender, birth, id_card});
}

// The workbook is read back as text, so the numbers are turned into text to compare equal to a
// whole row.
std::vector<std::string> counts(const std::string& key, std::vector<int> values) {
    std::vector<std::string> row{key};
    for (const int v : values) row.push_back(std::to_string(v));
    return row;
}

// Fixes the order of the numbers given to counts(): the total, three genders, then five age bands.
// Without the label, the first age band is therefore at index 4.
const std::vector<std::string> kDetailHeader{"分组", "人数", "男", "女", "未知性别", "0-17", "18-35", "36-59", "60+", "未知年龄"};

TEST_F(ReportsTest, PopulationReportCountsGenderAndAgeAtTheEndOfThePeriod) {
    // Reference date 2020-12-31: one building per case, so that each row shows one person.
    struct Case {
        const char* building;
        Json gender, birth, id_card;
        // Added to 4 to find the age column in the expected row.
        int bucket;  // 0-17, 18-35, 36-59, 60+, unknown
    };
    // The dates sit on the band edges: one day separates 17 from 18 at the reference date. In an
    // 18-digit number, digits 7 to 14 are the birth date (19850101 in b04); the 15-digit form has
    // a two-digit year, read as 19xx. The 30th of February in b08 gives an unknown age, not a
    // failed report.
    const Case cases[] = {
        {"b01", "男", "2003-01-01", "", 0},                  // 17
        {"b02", "女", "2002-12-31", "", 1},                  // 18 that day
        {"b03", "未知", "2021-05-01", "", 0},                // born after the reference date: 0
        {"b04", "", nullptr, "430102198501011234", 1},       // from the number: 35
        {"b05", nullptr, nullptr, "43010219610101123X", 2},  // 59
        {"b06", "男", "1960-12-31", "430102200001011234", 3},  // the birth date wins: 60
        {"b07", "男", nullptr, "430102850101123", 1},        // an old 15-digit number: 1985-01-01, 35
        {"b08", "男", nullptr, "430102198502301234", 4},     // no such day
    };
    for (const auto& c : cases) person(api, c.building, c.gender, c.birth, c.id_card);
    // Not counted: deceased, in the bin; counted without a building: a household in the bin.
    exec(api, "UPDATE residents SET life_status='去世' WHERE id=%s", {person(api, "b09", "男", "1990-01-01")});
    // Neither this resident nor the deceased one may add to a count; since b09 has no other
    // countable resident, it gets no line at all.
    exec(api, "UPDATE residents SET deleted_at='2026-01-01 00:00:00' WHERE id=%s", {person(api, "b09", "男", "1990-01-01")});
    const auto binned = person(api, "b09", "女", "1990-01-01");
    // Only the household goes into the bin, the resident does not. The person still counts, but
    // the building is no longer taken from that household, so the line is 未填楼栋 and not b09.
    exec(api, "UPDATE households SET deleted_at='2026-01-01 00:00:00' WHERE id=(SELECT household_id FROM residents WHERE id=%s)",
         {binned});
    person(api, " b01 ", "女", "1990-01-01");  // trimmed into b01
    person(api, nullptr, "男", "1990-01-01");

    const auto r = api.get("/api/reports/population?year=2020", As::viewer);
    EXPECT_EQ(file_name(r), "population_2020Y_building_" + today_digits() + ".xlsx");
    const auto sheets = workbook(r, {"报表说明", "分组明细", "年龄汇总"});
    EXPECT_EQ(sheets.at("报表说明"), (Rows{{"系统", "Vamor系统"},
                                          {"报表", "人口结构年报"},
                                          {"周期", "2020年"},
                                          {"统计日", "2020-12-31"},
                                          {"分组", "按楼栋"},
                                          {"说明", "仅统计在世且未删除居民"}}));
    Rows expected{kDetailHeader};
    // The buildings are named in sorted order, so the expected lines can follow the order of the
    // cases.
    for (const auto& c : cases) {
        // The comparisons become 0 or 1. Everything other than 男 and 女 falls under unknown gender:
        // the word 未知, an empty string and null.
        std::vector<int> v{1, c.gender == "男", c.gender == "女", c.gender != "男" && c.gender != "女", 0, 0, 0, 0, 0};
        v[4 + c.bucket] = 1;
        // b01 also holds the woman entered as " b01 ", aged 30 at the reference date, so its line
        // has two people in two age bands.
        if (std::string(c.building) == "b01") v = {2, 1, 1, 0, 1, 1, 0, 0, 0};
        expected.push_back(counts(c.building, v));
    }
    // The woman whose household is in the bin and the man without a house, both 30.
    expected.push_back(counts("未填楼栋", {2, 1, 1, 0, 0, 2, 0, 0, 0}));
    // Eight cases, the second person in b01 and the two without a building make 11. The genders (5
    // + 3 + 3) and the age bands (2 + 6 + 1 + 1 + 1) must each add up to that as well.
    expected.push_back(counts("合计", {11, 5, 3, 3, 2, 6, 1, 1, 1}));
    EXPECT_EQ(sheets.at("分组明细"), expected);
    EXPECT_EQ(sheets.at("年龄汇总"),
              (Rows{{"年龄段", "人数"}, {"0-17", "2"}, {"18-35", "6"}, {"36-59", "1"}, {"60+", "1"}, {"未知年龄", "1"}}));
    EXPECT_EQ(op_log(api, "export", "report_population")["detail"], "2020年/building");
}

TEST_F(ReportsTest, PopulationReportPeriodsAndGrids) {
    const auto today = id_card::today_ymd();
    struct Case {
        std::string query;
        std::string about_kind, title, reference, file_title;
    };
    // Integer division puts months 1 to 3 in quarter 1 and so on: May gives (5 - 1) / 3 + 1 = 2.
    const int q_now = (today.month - 1) / 3 + 1;
    const std::string now = id_card::iso_text(today);
    // Quarter 0 stands for the current quarter, whose last month is q_now * 3, with 30 days in
    // June and September and 31 in March and December. Period is case-sensitive: Quarter falls
    // back to the annual report. For the current year and a later one the reference date is today,
    // not a 31 December still to come.
    const Case cases[] = {
        {"period=quarter&quarter=2&year=2025", "人口结构季报", "2025年Q2", "2025-06-30", "2025YQ2"},
        {"period=quarter&quarter=3&year=2025", "人口结构季报", "2025年Q3", "2025-09-30", "2025YQ3"},
        {"period=quarter&quarter=4&year=2025", "人口结构季报", "2025年Q4", "2025-12-31", "2025YQ4"},
        {"period=quarter&quarter=0&year=2024", "人口结构季报", fmt::format("2024年Q{}", q_now),
         id_card::iso_text({2024, q_now * 3, q_now == 2 || q_now == 3 ? 30 : 31}), fmt::format("2024YQ{}", q_now)},
        {"period=Quarter&year=2024", "人口结构年报", "2024年", "2024-12-31", "2024Y"},
        {"", "人口结构年报", fmt::format("{}年", today.year), now, fmt::format("{}Y", today.year)},
        {fmt::format("year={}", today.year + 1), "人口结构年报", fmt::format("{}年", today.year + 1), now,
         fmt::format("{}Y", today.year + 1)},
    };
    for (const auto& c : cases) {
        const auto r = api.get("/api/reports/population?" + c.query);
        ASSERT_EQ(r.status, 200) << c.query;
        // No grouping is asked for, so the name also shows that building is the default.
        EXPECT_EQ(file_name(r), "population_" + c.file_title + "_building_" + today_digits() + ".xlsx") << c.query;
        const auto about = read_back(r.body).at("报表说明");
        EXPECT_EQ(about[1][1], c.about_kind) << c.query;
        EXPECT_EQ(about[2][1], c.title) << c.query;
        EXPECT_EQ(about[3][1], c.reference) << c.query;
    }
    // Query values that are not whole numbers, or a negative year, are refused by validation and
    // do not fall back to a default.
    for (const char* bad : {"year=abc", "quarter=1.5", "year=-1"})
        EXPECT_EQ(api.get(std::string("/api/reports/population?") + bad).status, 422) << bad;

    // By grid: A is covered by two grids, C by none; a person without a building is in no grid.
    const auto g1 = exec(api, "INSERT INTO grids(name) VALUES('一网格')");
    const auto g2 = exec(api, "INSERT INTO grids(name) VALUES('二网格')");
    // A belongs to both grids, so its resident has to appear in two lines.
    exec(api, "INSERT INTO grid_buildings(grid_id, building) VALUES(%s,'A'),(%s,'A'),(%s,'B')", {g1, g2, g2});
    person(api, "A", "男", "1990-01-01");
    person(api, "B", "女", "1950-01-01");
    person(api, "C", "女", nullptr);
    person(api, nullptr, "男", "2015-01-01");
    const auto r = api.get("/api/reports/population?group_by=%20grid%20&year=2020");
    EXPECT_EQ(file_name(r), "population_2020Y_grid_" + today_digits() + ".xlsx");
    const auto sheets = workbook(r, {"报表说明", "分组明细", "年龄汇总"});
    EXPECT_EQ(sheets.at("报表说明")[4], (std::vector<std::string>{"分组", "按网格"}));
    // The sum line adds up the lines above it: 1 + 1 + 2 + 1 = 5, although only four people exist,
    // because the man in A counts once in each of his grids. A building outside the grids keeps a
    // line of its own under its name, and people without a building share one.
    EXPECT_EQ(sheets.at("分组明细"), (Rows{kDetailHeader,
                                          counts("C（未入网格）", {1, 0, 1, 0, 0, 0, 0, 0, 1}),
                                          counts("一网格", {1, 1, 0, 0, 0, 1, 0, 0, 0}),
                                          counts("二网格", {2, 1, 1, 0, 0, 1, 0, 1, 0}),
                                          counts("未分楼栋（未入网格）", {1, 1, 0, 0, 1, 0, 0, 0, 0}),
                                          counts("合计", {5, 3, 2, 0, 1, 2, 0, 1, 1})}));
    // Here the log holds the trimmed grouping, unlike the special report, which logs its kind as
    // sent.
    EXPECT_EQ(op_log(api, "export", "report_population")["detail"], "2020年/grid");
}

TEST_F(ReportsTest, PopulationReportWithoutResidentsHasAZeroSum) {
    const auto sheets = workbook(api.get("/api/reports/population?year=2020"), {"报表说明", "分组明细", "年龄汇总"});
    // With nobody to count, the sheet still has its header and a sum line of zeros, so a reader
    // can rely on both being there.
    EXPECT_EQ(sheets.at("分组明细"), (Rows{kDetailHeader, counts("合计", {0, 0, 0, 0, 0, 0, 0, 0, 0})}));
}

}  // namespace
}  // namespace vamor::test
