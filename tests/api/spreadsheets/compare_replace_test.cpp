// The compare-and-replace import over real HTTP: for each of the ten kinds, a seeded table
// compared with a workbook and then replaced by it (benefit periods ended and opened); how
// workbooks are read; the replace's row rules; a row that fails leaving nothing behind; a replace
// that fails leaving every table as it was.
#include "common/clock.hpp"
#include "support/register_helpers.hpp"
#include "support/xlsx_files.hpp"

namespace vamor::test {
namespace {

using CompareReplaceTest = ApiTest;

// The table name and the condition are pasted into the SQL as text, so they come from literals in
// these tests; values belong in params, bound to the %s marks of the condition. The default 1=1
// counts the whole table.
std::int64_t count(const ApiServer& api, const std::string& table, const std::string& where = "1=1",
                   const db::Params& params = {}) {
    return api::json_int(value(api, "SELECT COUNT(*) FROM " + table + " WHERE " + where, params));
}

// The rows go straight into the table, past the import under test. Columns that are not named take
// the table's defaults, and several cases below rely on those defaults being equal to what the
// file says.
void insert_rows(const ApiServer& api, const std::string& table, const std::string& columns,
                 const std::vector<db::Params>& rows) {
    std::string marks;
    // One mark per value of the first row, so three values give %s,%s,%s. The list must not be
    // empty, since front() is read, and every row needs as many values as there are columns named.
    for (std::size_t i = 0; i < rows.front().size(); ++i) marks += i ? ",%s" : "%s";
    auto block = api.storage().block();
    block->executemany("INSERT INTO " + table + "(" + columns + ") VALUES(" + marks + ")", rows);
}

// Each kind: stored rows A (the file keeps it as it is), B (the file changes it) and C (the file
// leaves it out); the file holds A, B changed and a new row D. For kinds with a benefit type, C's
// person has an open period that the replace ends.
struct KindCase {
    // Used both as the last part of the import address and as the SCOPED_TRACE text that names the
    // failing case.
    const char* kind;
    const char* table;
    // The order here must match the order of the values in each stored row, because the two are
    // joined only by position.
    const char* columns;
    std::vector<db::Params> stored;
    std::vector<Json> header;
    // Cells follow the order of header. A string becomes a text cell to compare and a number a
    // numeric one, so both ways of writing a value occur across the kinds.
    std::vector<std::vector<Json>> file;
    // Null for houses, households and residents, which skips both the seeding of a period and the
    // checks on periods.
    const char* benefit_type = nullptr;
    // The id card of row C, under which the open period is seeded and later looked up as ended. It
    // stays empty where there is no benefit type.
    const char* removed_card = "";
};

std::vector<KindCase> kind_cases() {
    using P = db::Params;
    // Row A must equal the stored row as text, defaults included: veteran V1 is stored with a name
    // and card only, yet the file's 未知 and 退役军人 have to count as unchanged. That is also why
    // untouched amounts are written 0.0 and untouched flags 0. A new case must keep to one row
    // each of unchanged, changed, removed and added, or the shared counts in the test fail.
    return {
        {"houses", "houses", "building, unit, room_no, address",
         {P{"1栋", "1", "101", "村东"}, P{"1栋", "1", "102", "村东"}, P{"2栋", "1", "201", "村西"}},
         {"楼栋", "单元", "门牌", "地址", "备注"},
         {{"1栋", "1", "101", "村东", ""}, {"1栋", "1", "102", "村南", ""}, {"3栋", "1", "301", "村北", ""}}},
        {"households", "households", "household_no, head_name, land_area, actual_address, is_vacant, is_separated",
         {P{"H1", "甲", 0, "", 0, 0}, P{"H2", "乙", 0, "", 0, 0}, P{"H3", "丙", 0, "", 0, 0}},
         {"户号", "户主", "户主耕地面积", "空挂户", "人户分离"},
         {{"H1", "甲", "0.0", "0", "0"}, {"H2", "乙改", "0.0", "0", "0"}, {"H4", "丁", "2.5", "是", "否"}}},
        {"residents", "residents", "name, id_card, gender",
         {P{"甲", "R1", "男"}, P{"乙", "R2", "女"}, P{"丙", "R3", "男"}},
         {"姓名", "身份证号", "性别", "在世状态"},
         {{"甲", "R1", "男", "在世"}, {"乙改", "R2", "女", "在世"}, {"丁", "R4", "男", "在世"}}},
        {"veterans", "veterans", "name, id_card",
         {P{"甲", "V1"}, P{"乙", "V2"}, P{"丙", "V3"}},
         {"姓名", "身份证号", "性别", "军人类型"},
         {{"甲", "V1", "未知", "退役军人"}, {"乙", "V2", "未知", "现役军人"}, {"丁", "V4", "男", ""}},
         "veteran", "V3"},
        {"party_members", "party_members", "name, id_card",
         {P{"甲", "P1"}, P{"乙", "P2"}, P{"丙", "P3"}},
         {"姓名", "身份证号", "党员状态"},
         {{"甲", "P1", "正式党员"}, {"乙", "P2", "预备党员"}, {"丁", "P4", ""}},
         "party", "P3"},
        {"disabled_persons", "disabled_persons", "name, id_card",
         {P{"甲", "D1"}, P{"乙", "D2"}, P{"丙", "D3"}},
         {"姓名", "身份证号", "残疾类别", "护理补贴", "生活补贴"},
         {{"甲", "D1", "", "0.0", "0.0"}, {"乙", "D2", "视力", "0.0", "0.0"}, {"丁", "D4", "", "", ""}},
         "disabled", "D3"},
        {"dibao_households", "dibao_households", "head_name, id_card",
         {P{"甲", "B1"}, P{"乙", "B2"}, P{"丙", "B3"}},
         {"户主", "身份证号", "保障人数", "月保障金"},
         {{"甲", "B1", 1, "0.0"}, {"乙", "B2", 3, "0.0"}, {"丁", "B4", 2, 300}},
         "dibao", "B3"},
        {"tekun_households", "tekun_households", "head_name, id_card",
         {P{"甲", "T1"}, P{"乙", "T2"}, P{"丙", "T3"}},
         {"户主", "身份证号", "月救助金"},
         {{"甲", "T1", "0.0"}, {"乙", "T2", "500.0"}, {"丁", "T4", ""}},
         "tekun", "T3"},
        {"farm_subsidies", "farm_subsidies",
         "year, household_name, id_card, land_area, plant_area, early_rice, middle_rice, late_rice, ratoon_rice, subsidy_amount",
         {P{2024, "甲", "F1", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
          P{2024, "乙", "F2", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
          P{2024, "丙", "F3", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}},
         {"年度", "户名", "身份证"},
         {{2024, "甲", "F1"}, {2024, "乙改", "F2"}, {2024, "丁", "F4"}},
         "farm_subsidy", "F3"},
        {"head_onecards", "head_onecards", "head_name, id_card",
         {P{"甲", "O1"}, P{"乙", "O2"}, P{"丙", "O3"}},
         {"姓名", "身份证号", "银行账号", "状态"},
         {{"甲", "O1", "", "正常"}, {"乙", "O2", "6222", "正常"}, {"丁", "O4", "", "未发卡"}},
         "head_card", "O3"},
    };
}

// All kinds run one after another in the same database, so each case meets what the earlier
// replaces left behind. The compare runs before the replace on the same bytes, and the replace
// still finds three rows to delete, which shows that comparing wrote nothing.
TEST_F(CompareReplaceTest, EachKindComparedAndReplaced) {
    // Out of the farm file's scope: another year's row stays.
    insert_rows(api, "farm_subsidies", "year, household_name, id_card", {{2023, "旧", "F1"}});
    for (const auto& c : kind_cases()) {
        SCOPED_TRACE(c.kind);
        insert_rows(api, c.table, c.columns, c.stored);
        // The period is open because it has no end date. A farm period also carries the year 2024,
        // the year the farm file covers; the other kinds leave the year null.
        if (c.benefit_type)
            exec(api, "INSERT INTO resident_benefits(id_card, name, benefit_type, start_date, year) VALUES(%s,'丙',%s,'2020-01-01',%s)",
                 {c.removed_card, c.benefit_type, std::string(c.kind) == "farm_subsidies" ? Json(2024) : Json(nullptr)});
        const std::string file = one_sheet(c.header, c.file, "对比导入");

        const auto compared = post_file(api, std::string("/api/import/compare/") + c.kind, file);
        ASSERT_EQ(compared.status, 200) << compared.body;
        // The file holds A, B and D and the table A, B and C. D is added, B changed, C removed and
        // A unchanged, so each side adds up to 3.
        EXPECT_EQ(compared.json["file_rows"], 3);
        EXPECT_EQ(compared.json["db_rows"], 3);
        EXPECT_EQ(compared.json["added"], 1);
        EXPECT_EQ(compared.json["changed"], 1) << compared.json["samples"]["changed"];
        EXPECT_EQ(compared.json["removed"], 1);
        EXPECT_EQ(compared.json["unchanged"], 1) << compared.json["samples"]["changed"];
        EXPECT_EQ(compared.json["samples"]["added"].size(), 1u);
        // Taken from the whole table, not from the compared scope: for farm_subsidies it is 4, the
        // three rows of 2024 and the one of 2023, while db_rows is 3.
        const auto before = count(api, c.table);

        const auto replaced = post_file(api, std::string("/api/import/replace/") + c.kind, file);
        ASSERT_EQ(replaced.status, 200) << replaced.body;
        // A replace deletes the whole scope and writes the file anew, so A counts as deleted and
        // created even though it did not change.
        EXPECT_EQ(replaced.json["deleted"], 3);
        EXPECT_EQ(replaced.json["created"], 3);
        EXPECT_EQ(replaced.json["errors"], Json::array());
        EXPECT_EQ(count(api, c.table), before);
        const auto again = post_file(api, std::string("/api/import/compare/") + c.kind, file);
        // Only the sum is fixed, because a replace may store a value in another form than the
        // file's text. The 是 of household H4 is stored as 1 and the card status 未发卡 as 未登记, and
        // both then compare as changes. No key may be new, though, so added is 0.
        EXPECT_EQ(again.json["unchanged"].get<int>() + again.json["changed"].get<int>(), 3) << again.body;
        EXPECT_EQ(again.json["added"], 0);
        if (c.benefit_type) {
            // A, B and D each have one open period written by the import. A leftover open period
            // or one opened twice would change the 3.
            EXPECT_EQ(count(api, "resident_benefits", "benefit_type=%s AND end_date IS NULL AND source='import'",
                            {c.benefit_type}),
                      3);
            // The period of C is kept as history and closed with today's date instead of being
            // deleted.
            EXPECT_EQ(count(api, "resident_benefits", "id_card=%s AND end_date=%s", {c.removed_card, today_local()}), 1);
        }
    }
    EXPECT_EQ(count(api, "farm_subsidies", "year=2023"), 1);
    // The log line has the same form for every kind; years stays an empty list where the kind is
    // not limited by year.
    EXPECT_EQ(op_log(api, "import", "head_onecards")["detail"], "replace deleted=3 created=3 errors=0 years=[]");
    EXPECT_EQ(op_log(api, "import", "farm_subsidies")["detail"], "replace deleted=3 created=3 errors=0 years=[2024]");
}

TEST_F(CompareReplaceTest, KindsAndTemplates) {
    const auto kinds = api.get("/api/import/kinds", As::viewer);
    ASSERT_EQ(kinds.json["items"].size(), 10u);
    // scope_year tells the caller that a replace of this kind touches only the years named in the
    // file, as the farm test below checks in detail.
    EXPECT_EQ(kinds.json["items"][8], (Json{{"kind", "farm_subsidies"}, {"label", "种田补贴"}, {"replace", true}, {"scope_year", true}}));
    EXPECT_EQ(kinds.json["items"][0]["scope_year"], false);

    const auto tpl = api.get("/api/import/compare-template/residents", As::viewer);
    ASSERT_EQ(tpl.status, 200);
    EXPECT_NE(tpl.header("Content-Disposition").find("compare_template_residents.xlsx"), std::string::npos);
    const auto sheets = read_back(tpl.body);
    // The second row holds field names and the third an example marked 示例. The reader has to
    // recognise both as not being data when the template comes back.
    ASSERT_EQ(sheets.at("对比导入").size(), 3u);
    EXPECT_EQ(sheets.at("对比导入")[1][0], "group_name");
    EXPECT_NE(sheets.at("对比导入")[2][2].find("示例"), std::string::npos);
    EXPECT_EQ(sheets.at("填写说明").size(), 10u);
    // The farm template has one row fewer than the residents one, so the number of leading rows to
    // skip is not the same for each kind.
    EXPECT_EQ(read_back(api.get("/api/import/compare-template/farm_subsidies").body).at("对比导入").size(), 2u);
    EXPECT_EQ(api.get("/api/import/compare-template/groups").detail(), "不支持的导入类型");

    // A downloaded template posted unchanged holds no data rows.
    make_resident(api, nullptr, "甲");
    const auto compared = post_file(api, "/api/import/compare/residents", tpl.body);
    // Were the field names and the example taken for people, this would be 2.
    EXPECT_EQ(compared.json["file_rows"], 0);
    EXPECT_EQ(compared.json["removed"], 1);
    // The compare accepts a file without data rows and shows that the one resident would go, but
    // the replace refuses it, so posting a blank template cannot empty the table.
    const auto replaced = post_file(api, "/api/import/replace/residents", tpl.body);
    EXPECT_EQ(replaced.status, 400);
    EXPECT_EQ(replaced.detail(), "文件无有效数据行");
    EXPECT_EQ(count(api, "residents"), 1);
}

TEST_F(CompareReplaceTest, CompareCountsTheDeceasedResidentsItWouldRemove) {
    // An export lists the living only: re-imported, it would remove every deceased resident.
    for (const auto& [name, card, status] : {std::tuple{"甲", "R1", "在世"}, std::tuple{"乙", "R2", "去世"},
                                             std::tuple{"丙", "R3", "去世"}, std::tuple{"丁", "R4", "在世"},
                                             std::tuple{"戊", "R5", "去世"}})
        exec(api, "INSERT INTO residents(name, id_card, life_status) VALUES(%s,%s,%s)", {name, card, status});
    const auto r = post_file(api, "/api/import/compare/residents",
                             one_sheet({"姓名", "身份证号", "在世状态"}, {{"甲", "R1", "在世"}, {"戊", "R5", "去世"}}));
    ASSERT_EQ(r.status, 200) << r.body;
    // R2, R3 and R4 are missing from the file. R4 is living, so it counts here but not among the
    // deceased.
    EXPECT_EQ(r.json["removed"], 3);
    EXPECT_EQ(r.json["removed_deceased"], 2);  // 乙 and 丙; 戊 stays

    // The field is present for kinds that have no life status too, with the value 0, so a client
    // can read it without checking the kind.
    const auto houses = post_file(api, "/api/import/compare/houses", one_sheet({"楼栋", "单元", "门牌"}, {{"1栋", "1", "101"}}));
    ASSERT_EQ(houses.status, 200) << houses.body;
    EXPECT_EQ(houses.json["removed_deceased"], 0);
}

TEST_F(CompareReplaceTest, HowWorkbooksAreRead) {
    // The data on a second sheet of any name, after an instructions sheet; aliases and field names
    // as headers; a repeated number keyed once, by its later row.
    const auto hid = make_household(api, "H7", "甲");
    // One resident with a number and two without, all in H7. The compare keys the first by its
    // card and has to find another key for the other two.
    exec(api, "INSERT INTO residents(household_id, name, id_card) VALUES(%s,'甲','R1')", {hid});
    exec(api, "INSERT INTO residents(household_id, name) VALUES(%s,'无号一')", {hid});
    exec(api, "INSERT INTO residents(household_id, name) VALUES(%s,'无号二')", {hid});
    // The first sheet has no known headers and must be passed over. The third row of the list
    // repeats R2, the fourth is blank, and the last has a name but neither number nor household.
    const std::string file = xlsx_bytes({{"填写说明", {{"说明"}, {"这里不填"}}},
                                        {"名单", {{"组别", "household_no", "姓名", "身份证号", "户籍户ID"},
                                                  {"一组", "H7", "甲", "R1", ""},
                                                  {"一组", "H8", "乙", "R2", ""},
                                                  {"一组", "H8", "乙二", "R2", ""},
                                                  {"", "", "", "", ""},
                                                  {"", "", "丙", "", ""}}}});
    const auto r = post_file(api, "/api/import/compare/residents", file);
    ASSERT_EQ(r.status, 200) << r.body;
    // Five rows lie under the headers. The blank one is not counted, while both rows of R2 are,
    // although they form a single key.
    EXPECT_EQ(r.json["file_rows"], 4);
    EXPECT_EQ(r.json["db_rows"], 3);
    EXPECT_EQ(r.json["duplicate_keys"], 1);
    EXPECT_EQ(r.json["added"], 2);    // R2 (its later row), and 丙 by name
    EXPECT_EQ(r.json["removed"], 1);  // the two without numbers share the key of household H7
    const auto& changed = r.json["samples"]["changed"][0];
    EXPECT_EQ(changed["key"], "R1");
    // A column that the file has but leaves empty counts as an empty new value, so the household
    // id shows up as a change. Both sides of a diff are text, which is why the id is turned into a
    // string here.
    EXPECT_EQ(changed["diff"]["household_id"], (Json{{"old", std::to_string(hid)}, {"new", ""}}));
    EXPECT_EQ(changed["diff"]["group_name"], (Json{{"old", ""}, {"new", "一组"}}));
    // The number is H7 on both sides, and the diff holds only fields that differ.
    EXPECT_FALSE(changed["diff"].contains("household_no"));
    // Samples show the whole stored row, ids as numbers; of two rows of one key the later counts.
    EXPECT_EQ(changed["old"]["household_no"], "H7");
    EXPECT_EQ(changed["old"]["household_id"], hid);
    EXPECT_EQ(changed["new"]["household_no"], "H7");
    EXPECT_EQ(r.json["samples"]["removed"][0]["row"]["name"], "无号二");
    EXPECT_EQ(r.json["samples"]["added"][0]["row"]["name"], "乙二");
    // The confirmation says what the replace deletes, the lists it empties and the links that other
    // records hold to the deleted rows.
    EXPECT_EQ(r.json["warning"], "全部 3 条居民将删除后按文件重写，「军人」「党员信息」「残疾人」名单将清空，"
                                 "亲属关联、待遇履历、证件与附件、巡查记录、调解诉求、村干部、一卡通、文书、优秀党员表彰和"
                                 "医保核对结果与居民的关联将失效。");

    // The compare does not read flags: a stored 0 against "否" is a change. The replace deletes the
    // households in the recycle bin too.
    exec(api, "INSERT INTO households(household_no, head_name, is_vacant) VALUES('H9','乙',0)");
    exec(api, "INSERT INTO households(household_no, head_name, deleted_at) VALUES('H0','丙','2026-01-02 03:04:05')");
    // The header 是否空挂 reaches the same field as 空挂户 in the cases above. H9 is the only household
    // in the file, so it is the first changed sample.
    const auto flags = post_file(api, "/api/import/compare/households", one_sheet({"户号", "户主", "是否空挂"}, {{"H9", "乙", "否"}}));
    EXPECT_EQ(flags.json["samples"]["changed"][0]["diff"]["is_vacant"], (Json{{"old", "0"}, {"new", "否"}}));
    // The three are H7, H9 and H0. H0 has a deletion time, so it is also the one the text reports
    // as being in the recycle bin.
    EXPECT_EQ(flags.json["warning"], "全部 3 条户籍户（含回收站中 1 条）将删除后按文件重写，「低保户」「特困户」「一卡通」名单"
                                     "将清空，全部居民将不再属于任何户籍户，巡查记录、调解诉求、种田补贴、待遇履历和附件与户籍户"
                                     "的关联将失效。");
    const auto cards = post_file(api, "/api/import/compare/head_onecards", one_sheet({"姓名"}, {{"甲"}}));
    // The warning is built for an empty table as well, with 0 as its count.
    EXPECT_EQ(cards.json["warning"], "全部 0 条一卡通将删除后按文件重写，待遇履历按文件同步，文件中没有的人结束享受。");

    // Viewers are refused the compare as well as the replace. The broken file starts with the
    // signature of a zip archive, which an xlsx file is, so looking at the first bytes alone would
    // let it through. The sheet with the single header 甲 has no data and an unknown header, and it
    // gets the message about missing data, so that check comes first.
    const struct {
        std::string path;
        std::string bytes;
        As as;
        int status;
        const char* detail;
    } refused[] = {
        {"/api/import/compare/groups", file, As::staff, 400, "不支持的导入类型"},
        {"/api/import/compare/residents", file, As::viewer, 403, "只读账号无写权限"},
        {"/api/import/replace/residents", file, As::viewer, 403, "只读账号无写权限"},
        {"/api/import/compare/residents", "PK\x03\x04 broken", As::staff, 400, "无法读取 Excel 文件"},
        {"/api/import/replace/residents", "姓名,住址\n", As::staff, 400, "无法读取 Excel 文件"},
        {"/api/import/compare/residents", one_sheet({"甲"}, {}), As::staff, 400, "表格无数据（请填写「对比导入」工作表）"},
        {"/api/import/replace/houses", one_sheet({"甲", "乙"}, {{"1", "2"}}), As::staff, 400,
         "表头无法识别，请先下载最新对比导入模板（须含村民小组/户号等列）"},
        {"/api/import/compare/farm_subsidies", one_sheet({"户名"}, {{"甲"}}), As::staff, 400, "种田补贴导入必须填写年度"},
    };
    for (const auto& c : refused) {
        const auto bad = post_file(api, c.path, c.bytes, c.as);
        EXPECT_EQ(bad.status, c.status) << c.path << " " << c.detail;
        EXPECT_EQ(bad.detail(), c.detail);
    }
    // The three seeded residents are still there after every compare above and after the refused
    // replaces.
    EXPECT_EQ(count(api, "residents"), 3);

    // More stored rows than one read takes: each is compared once.
    std::vector<db::Params> houses;
    for (int i = 0; i < 1100; ++i) houses.push_back({"楼" + std::to_string(i), "1", "101"});
    insert_rows(api, "houses", "building, unit, room_no", houses);
    // The file names the house inserted last. If the compare stopped after its first read, or took
    // a row twice, the counts 1100, 1099 and 1 could not all hold.
    const auto many = post_file(api, "/api/import/compare/houses", one_sheet({"楼栋", "单元", "门牌"}, {{"楼1099", "1", "101"}}));
    EXPECT_EQ(many.json["db_rows"], 1100);
    EXPECT_EQ(many.json["warning"], "全部 1100 条房屋将删除后按文件重写，户籍户与房屋的关联、房屋附件的归属将失效，地图标注将清除。");
    EXPECT_EQ(many.json["removed"], 1099);
    EXPECT_EQ(many.json["unchanged"], 1);
}

TEST_F(CompareReplaceTest, FarmSubsidiesReplaceOnlyTheYearsTheFileNames) {
    insert_rows(api, "farm_subsidies", "year, household_name, id_card", {{2022, "旧", "F9"}, {2023, "甲", "F1"}});
    // Years and amounts come as numbers and as text, one amount with a thousands comma, and one
    // row has no year. A single missing year is accepted here, whereas a file without any year
    // column is refused.
    const std::string file = one_sheet({"年度", "户名", "身份证", "补贴金额"},
                                       {{2024, "乙", "F2", 120}, {"2023", "甲", "F1", "1,200.5"}, {"", "无年度", "F3", ""}});
    const auto compared = post_file(api, "/api/import/compare/farm_subsidies", file);
    // The years are sorted, although the file names 2024 first, and the empty year adds nothing to
    // the list.
    EXPECT_EQ(compared.json["years"], (Json{2023, 2024}));
    // Only the stored row of 2023 is in scope; the one of 2022 is neither counted nor deleted.
    EXPECT_EQ(compared.json["db_rows"], 1);
    EXPECT_EQ(compared.json["warning"],
              "「种田补贴」年度 2023,2024 的全部 1 条将删除后按文件重写，待遇履历按文件同步，文件中没有的人结束享受。");
    for (int round = 1; round <= 2; ++round) {
        const auto r = post_file(api, "/api/import/replace/farm_subsidies", file);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json["years"], (Json{2023, 2024}));
        // The first round finds only the seeded row of 2023. The second finds the rows of 2023 and
        // 2024 that the first one wrote.
        EXPECT_EQ(r.json["deleted"], round == 1 ? 1 : 2);
    }
    EXPECT_EQ(count(api, "farm_subsidies", "year=2022"), 1);
    // Each round stores the row without a year under year 0 and no round has 0 in its scope, so
    // two rounds leave two of them.
    EXPECT_EQ(count(api, "farm_subsidies", "year=0"), 2);  // a row without a year is never replaced
    EXPECT_EQ(count(api, "farm_subsidies", "year=2023 AND subsidy_amount=1200.5"), 1);
    // A farm period starts on the first of January of its year. The second round must find the
    // period of the first and not open another, or this would be 2.
    EXPECT_EQ(count(api, "resident_benefits", "benefit_type='farm_subsidy' AND year=2024 AND start_date='2024-01-01' AND end_date IS NULL"), 1);
}

TEST_F(CompareReplaceTest, ReplaceRowRules) {
    const auto old_group = make_group(api, "旧组");
    const auto kept = make_household(api, "H5", "老户", nullptr, old_group);
    // This resident's card R9 is what the rows below are matched by, even where they give another
    // name or none; the id is kept to check the links.
    const auto rid = exec(api, "INSERT INTO residents(household_id, name, id_card, life_status) VALUES(%s,'户主甲','R9','在世')", {kept});
    exec(api, "INSERT INTO residents(household_id, name, id_card) VALUES(%s,'妻乙','R8')", {kept});

    // The first row has no name and takes it from the resident with card R9. The blank row is
    // skipped without an error. Short status words are mapped to the stored ones, while a word
    // that is not known, 别的, is kept as it is.
    const auto party = post_file(api, "/api/import/replace/party_members",
                                 one_sheet({"姓名", "身份证号", "党支部", "党员状态"},
                                           {{"", "R9", "新支部", "预备"}, {"丁", "P4", "新支部", "发展对象"}, {"", "", "", ""},
                                            {"戊", "P5", "", "别的"}}));
    ASSERT_EQ(party.status, 200) << party.body;
    EXPECT_EQ(party.json["errors"], Json::array());
    // Two rows name the branch, but it is made once.
    EXPECT_EQ(count(api, "party_branches", "name='新支部'"), 1);
    // P4 and P5 belong to no resident, so their rows are stored without a link instead of being
    // refused.
    EXPECT_EQ(rows(api, "SELECT resident_id, name, party_status, party_branch FROM party_members ORDER BY id"),
              (std::vector<db::Row>{{{"resident_id", rid}, {"name", "户主甲"}, {"party_status", "预备党员"}, {"party_branch", "新支部"}},
                                    {{"resident_id", nullptr}, {"name", "丁"}, {"party_status", "入党积极分子"}, {"party_branch", "新支部"}},
                                    {{"resident_id", nullptr}, {"name", "戊"}, {"party_status", "别的"}, {"party_branch", ""}}}));

    const auto cards = post_file(api, "/api/import/replace/head_onecards",
                                 one_sheet({"姓名", "身份证号", "状态", "银行账号"}, {{"甲", "R9", "未发卡", "6222"}}));
    ASSERT_EQ(cards.status, 200) << cards.body;
    // The file has no card number, so the bank account fills both fields. The household is that of
    // resident R9, found by card although the row's name is 甲.
    EXPECT_EQ(rows(api, "SELECT household_id, card_no, bank_account, status FROM head_onecards")[0],
              (Json{{"household_id", kept}, {"card_no", "6222"}, {"bank_account", "6222"}, {"status", "未登记"}}));

    // A dibao row opens a period for each living member from its start date; a veteran's from the discharge.
    ASSERT_EQ(post_file(api, "/api/import/replace/dibao_households",
                        one_sheet({"户主", "身份证号", "开始日期"}, {{"户主甲", "R9", Json{{"date", "2021-03-01"}}}}))
                  .status, 200);
    // Both R9 and R8 live in the household, so one row gives two periods. The start comes from a
    // real date cell, not from text.
    EXPECT_EQ(count(api, "resident_benefits", "benefit_type='dibao' AND start_date='2021-03-01' AND household_id=%s", {kept}), 2);
    ASSERT_EQ(post_file(api, "/api/import/replace/veterans",
                        one_sheet({"姓名", "身份证号", "入伍时间", "退伍时间"}, {{"甲", "R9", "1970-01-01", "1975/6/1"}}))
                  .status, 200);
    // The discharge written 1975/6/1 is normalised to 1975-06-01, and the enlistment date of 1970
    // is not used for the period.
    EXPECT_EQ(count(api, "resident_benefits", "benefit_type='veteran' AND start_date='1975-06-01' AND resident_id=%s", {rid}), 1);

    // Households: flags read, residents left without household, the household lists emptied.
    const auto households = post_file(api, "/api/import/replace/households",
                                      one_sheet({"户号", "户主", "是否空挂", "组别"}, {{"H1", "甲", "是", "一组"}, {"H2", "", "", ""}}));
    ASSERT_EQ(households.status, 200) << households.body;
    // Rows are numbered from the first data row, so H2 is row 2. Its failure does not undo H1, and
    // the answer is still 200.
    EXPECT_EQ(households.json["errors"], (Json{"第2行：缺少户主姓名"}));
    EXPECT_EQ(count(api, "households", "household_no='H1' AND is_vacant=1"), 1);
    EXPECT_EQ(count(api, "residents", "household_id IS NOT NULL"), 0);
    // Both lists were filled earlier in this test, so the zero comes from the replace of the
    // households.
    EXPECT_EQ(count(api, "dibao_households") + count(api, "head_onecards"), 0);

    // Residents: households found or made by number (the first row's name heads a new one, whatever
    // its relation), moved into the row's group; the person lists emptied.
    make_household(api, "H5", "老户", nullptr, old_group);
    // H6 is new: it is headed by 子丙 from its first row, and the empty group of the second row must
    // not clear 新组. H5 exists, so it keeps its head 老户 but moves from 旧组 to 三组.
    const auto residents = post_file(api, "/api/import/replace/residents",
                                     one_sheet({"村民小组", "户号", "姓名", "与户主关系", "身份证号", "性别", "在世状态"},
                                               {{"新组", "H6", "子丙", "子", "R1", "M", "已故"},
                                                {"", "H6", "妻丁", "妻", "R2", "女", ""},
                                                {"三组", "H5", "孙戊", "", "R3", "", "健在"}}));
    ASSERT_EQ(residents.status, 200) << residents.body;
    EXPECT_EQ(residents.json["created"], 3);
    EXPECT_EQ(rows(api, "SELECT h.household_no, h.head_name, g.name AS grp FROM households h "
                        "LEFT JOIN village_groups g ON g.id = h.group_id WHERE h.household_no IN ('H5','H6') ORDER BY h.household_no"),
              (std::vector<db::Row>{{{"household_no", "H5"}, {"head_name", "老户"}, {"grp", "三组"}},
                                    {{"household_no", "H6"}, {"head_name", "子丙"}, {"grp", "新组"}}}));
    // The gender M is not among the words understood and becomes 未知, while 已故 is read as 去世.
    EXPECT_EQ(rows(api, "SELECT gender, life_status FROM residents ORDER BY id")[0], (Json{{"gender", "未知"}, {"life_status", "去世"}}));
    EXPECT_EQ(count(api, "veterans") + count(api, "party_members") + count(api, "disabled_persons"), 0);
}

TEST_F(CompareReplaceTest, AFailingRowLeavesNothingAndTheErrorsAreCapped) {
    // This row names a new group and a new household but lacks the resident's name, so it fails.
    // Neither the group nor the household may outlive it.
    std::vector<std::vector<Json>> data{{"新组", "H77", "", "R0"}};
    for (int i = 1; i <= 60; ++i) data.push_back({"", "", "", "R" + std::to_string(i)});
    // The only valid row comes last, after 61 failures, to show that the import goes on past them
    // and past the limit on reported errors.
    data.push_back({"一组", "H1", "甲", "R100"});
    const auto r = post_file(api, "/api/import/replace/residents", one_sheet({"村民小组", "户号", "姓名", "身份证号"}, data));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["created"], 1);
    // The answer lists the first 50 of the 61 errors; the log entry below still gives the full
    // number.
    ASSERT_EQ(r.json["errors"].size(), 50u);
    EXPECT_EQ(r.json["errors"][0], "第1行：缺少姓名");
    EXPECT_EQ(count(api, "village_groups", "name='新组'"), 0);
    EXPECT_EQ(count(api, "households", "household_no='H77'"), 0);
    EXPECT_EQ(count(api, "households", "household_no='H1'"), 1);
    EXPECT_EQ(op_log(api, "import", "residents")["detail"], "replace deleted=0 created=1 errors=61 years=[]");
}

// The replace empties several tables before it writes the file. A failure halfway must undo all of
// it, including the deletion of the residents and of the lists already emptied.
TEST_F(CompareReplaceTest, AReplaceThatFailsLeavesEveryTableAsItWas) {
    const auto hid = make_household(api, "H1", "甲");
    const auto rid = make_resident(api, hid, "甲");
    exec(api, "INSERT INTO veterans(resident_id, name, id_card) VALUES(%s,'甲','V1')", {rid});
    exec(api, "DROP TABLE disabled_persons");  // emptying it fails after veterans were emptied
    const auto r = post_file(api, "/api/import/replace/residents", one_sheet({"姓名", "身份证号"}, {{"乙", "R2"}}));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(count(api, "residents"), 1);
    EXPECT_EQ(count(api, "veterans"), 1);
    // The count alone would also be 1 if the file's 乙 had taken the place of 甲, so the name is
    // checked too.
    EXPECT_EQ(value(api, "SELECT name FROM residents"), "甲");
}

}  // namespace
}  // namespace vamor::test
