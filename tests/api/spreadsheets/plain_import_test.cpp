// The plain import over real HTTP: templates, households and residents appended from filled
// workbooks (field-name, example and blank rows skipped), the row rules and their errors, and the
// workbooks refused as a whole.
#include "support/register_helpers.hpp"
#include "support/xlsx_files.hpp"

namespace vamor::test {
namespace {

using PlainImportTest = ApiTest;

// Runs a complete statement, so a test can add its own WHERE clause, and turns the single value it
// returns into an integer.
std::int64_t count(const ApiServer& api, const std::string& sql) { return api::json_int(value(api, sql)); }

// The LEFT JOIN keeps a household that has no group, and ordering by id gives the order of
// insertion, so a test may address the rows by index.
std::vector<db::Row> households_of(const ApiServer& api) {
    return rows(api, "SELECT h.household_no, h.head_name, g.name AS grp, g.code, h.land_area AS land, h.is_vacant AS vacant, "
                     "h.is_separated AS separated, h.house_id, h.actual_address AS address "
                     "FROM households h LEFT JOIN village_groups g ON g.id = h.group_id ORDER BY h.id");
}

TEST_F(PlainImportTest, TemplatesHoldTheHeadersAndTheFieldNames) {
    const auto r = api.get("/api/import/template/households", As::viewer);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.header("Content-Disposition").find("template_households.xlsx"), std::string::npos);
    const xlsx::Workbook book(r.body);
    EXPECT_EQ(book.sheet_names(), (std::vector<std::string>{"导入模板", "填写说明"}));
    // The workbook must open on the sheet to be filled in, not on the notes behind it.
    EXPECT_EQ(book.active_index(), 0u);
    const auto sheets = read_back(r.body);
    EXPECT_EQ(sheets.at("导入模板"),
              (std::vector<std::vector<std::string>>{
                  {"村民小组", "户号", "户主", "户主耕地面积", "实际住址", "空挂户", "人户分离", "房屋ID", "备注"},
                  {"group_name", "household_no", "head_name", "land_area", "actual_address", "is_vacant", "is_separated",
                   "house_id", "remark"}}));
    EXPECT_EQ(sheets.at("填写说明").size(), 8u);
    const auto bad = api.get("/api/import/template/veterans");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.detail(), "仅支持房屋/户籍户/居民模板");
}

TEST_F(PlainImportTest, HouseholdsFromTheirTemplate) {
    // The template as downloaded, filled in below its field-name row.
    const auto tpl = read_back(api.get("/api/import/template/households").body).at("导入模板");
    // The field-name row goes back in as the first data row, as it would when a user fills in the
    // download. The header is sheet row 1, so data[i] stands on sheet row i + 2, and the error
    // texts below count that way.
    std::vector<std::vector<Json>> data{{tpl[1].begin(), tpl[1].end()}};
    data.push_back({"一组", "H1", "王五", "3.5", "村东", "是", "否", "", "备注"});
    data.push_back({" ", "　"});  // blank: skipped, never an empty household
    // Same number as the row two above it. It is data[3], hence row 5 in the error list, and the
    // first H1 keeps its values.
    data.push_back({"一组", "H1", "重复", "", "", "", "", "", ""});
    // The mark （示例） in the head's name makes this an example row: H2 is neither stored nor
    // reported.
    data.push_back({"二组", "H2", "赵六（示例）", "", "", "", "", "", ""});
    // The flag columns take more than 是 and 否: 人户分离 in the vacancy column and 分离 in the separation
    // column are both stored as 1.
    data.push_back({"二组", "H3", "钱七", "", "", "人户分离", "分离", "12", ""});
    data.push_back({"", "", "无号", "不知道", "", "", "", "", ""});
    const auto r = post_file(api, "/api/import/households", one_sheet({tpl[0].begin(), tpl[0].end()}, data, "导入模板"));
    ASSERT_EQ(r.status, 200) << r.body;
    // Bad rows do not undo good ones: H1 and H3 are stored although rows 5 and 8 are reported. The
    // error texts use sheet row numbers, so a user can find the row in the workbook.
    EXPECT_EQ(r.json, (Json{{"created", 2}, {"skipped", 2},
                            {"errors", {"第5行户号重复：H1", "第8行户主耕地面积无效：不知道"}}}));
    const auto stored = households_of(api);
    EXPECT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0], (Json{{"household_no", "H1"}, {"head_name", "王五"}, {"grp", "一组"}, {"code", "一组"},
                               {"land", 3.5}, {"vacant", 1}, {"separated", 0}, {"house_id", nullptr}, {"address", "村东"}}));
    EXPECT_EQ(stored[1]["vacant"], 1);
    EXPECT_EQ(stored[1]["separated"], 1);
    EXPECT_EQ(stored[1]["house_id"], 12);
    // An empty land area is stored as zero, while text that is no number, as in row 8, is an
    // error.
    EXPECT_EQ(stored[1]["land"], 0.0);
    EXPECT_EQ(op_log(api, "import", "households")["detail"], "created=2 skipped=2");
}

TEST_F(PlainImportTest, ResidentsJoinOrMakeHouseholdsByNumber) {
    // H5 exists before the import and belongs to another group, so the row for 孙八 has to find it
    // by its number and move it.
    const auto moved = make_household(api, "H5", "旧户主", nullptr, make_group(api, "旧组"));
    // Headers are matched by meaning, not by one fixed wording: 组别 and 户籍号 are accepted here where
    // the household template writes 村民小组 and 户号.
    const std::vector<Json> header{"组别", "户籍号", "姓名", "与户主关系", "身份证号", "性别", "出生年月", "在世/去世", "备注"};
    // These rows are sheet rows 2 to 8. The date given for 张三 differs from the one in the identity
    // number (5 January against 1 January 1990), which shows that the column wins over the number.
    const std::vector<std::vector<Json>> data{
        {"三组", "H9", "张三", "户主", "430102199001011234", "男", Json{{"date", "1990-01-05"}}, "", ""},
        {"三组", "H9", "李四", "妻", "", "M", "1991/2/3", "已故", ""},
        {"", "H9", "王五", "子", "430102199001011234", "", "", "", ""},
        {"三组", "H5", "孙八", "", "", "女", "", "健在", ""},
        {"", "", "", "", "", "", "", "", "只有备注"},
        {"", "", "周九", "", "", "", "九零年", "", ""},
        {"", "", "吴十", "", "", "", "", "", "请于导入前请删"},
    };
    const auto r = post_file(api, "/api/import/residents", one_sheet(header, data));
    ASSERT_EQ(r.status, 200) << r.body;
    // 张三, 李四 and 孙八 are stored. The last row, with the request to delete it in its remark, is
    // passed over without an error, while a row with nothing but an ordinary remark is reported
    // for its missing name.
    EXPECT_EQ(r.json["created"], 3);
    EXPECT_EQ(r.json["errors"], (Json{"第4行身份证重复：430102199001011234", "第6行缺少姓名", "第7行出生日期无效：九零年"}));
    const auto people = rows(api,
                             "SELECT r.name, r.gender, r.birth_date, r.life_status, h.household_no, h.head_name, g.name AS grp "
                             "FROM residents r LEFT JOIN households h ON h.id = r.household_id "
                             "LEFT JOIN village_groups g ON g.id = h.group_id ORDER BY r.id");
    ASSERT_EQ(people.size(), 3u);
    EXPECT_EQ(people[0], (Json{{"name", "张三"}, {"gender", "男"}, {"birth_date", "1990-01-05"}, {"life_status", "在世"},
                               {"household_no", "H9"}, {"head_name", "张三"}, {"grp", "三组"}}));
    // Values are normalised on the way in: 1991/2/3 gets its zeros, 已故 becomes 去世, and a gender
    // that is not recognised, such as M, becomes 未知 instead of an error.
    EXPECT_EQ(people[1], (Json{{"name", "李四"}, {"gender", "未知"}, {"birth_date", "1991-02-03"}, {"life_status", "去世"},
                               {"household_no", "H9"}, {"head_name", "张三"}, {"grp", "三组"}}));
    EXPECT_EQ(people[2]["household_no"], "H5");
    EXPECT_EQ(people[2]["grp"], "三组");  // the household moved into the row's group
    EXPECT_EQ(people[2]["life_status"], "在世");
    // The first row creates H9 and the next one joins it, so a number repeated within one workbook
    // gives one household.
    EXPECT_EQ(count(api, "SELECT COUNT(*) FROM households WHERE household_no='H9'"), 1);
    // The id is unchanged, so the household was updated in place and not replaced.
    EXPECT_EQ(api::json_int(value(api, "SELECT id FROM households WHERE household_no='H5'")), moved);
}

TEST_F(PlainImportTest, WorkbooksRefusedAsAWhole) {
    const std::string good = one_sheet({"楼栋", "地址"}, {{"1栋", "村东"}});
    // Each case breaks one condition. The 21 MiB body is no workbook either, yet the answer speaks
    // of its size, so the size is checked before the content is read. The workbook in `good` is
    // used for the wrong kind and for the viewer, where only the path or the role can be the
    // cause.
    const struct {
        std::string path;
        std::string bytes;
        As as;
        int status;
        const char* detail;
    } cases[] = {
        {"/api/import/groups", good, As::staff, 400, "仅支持导入房屋/户籍户/居民"},
        {"/api/import/houses", "名字,地址\n张三,村东\n", As::staff, 400, "无法读取 Excel 文件"},
        {"/api/import/houses", std::string(21 * 1024 * 1024, 'x'), As::staff, 400, "文件过大"},
        {"/api/import/houses", one_sheet({"楼栋"}, {}), As::staff, 400, "表格无数据"},
        {"/api/import/houses", one_sheet({"甲", "乙"}, {{"1", "2"}}), As::staff, 400, "表头无法识别，请先下载模板"},
        {"/api/import/houses", good, As::viewer, 403, "只读账号无写权限"},
    };
    for (const auto& c : cases) {
        const auto r = post_file(api, c.path, c.bytes, c.as);
        EXPECT_EQ(r.status, c.status) << c.detail;
        EXPECT_EQ(r.detail(), c.detail);
    }
    // A JSON body carries no uploaded file, so the request fails validation with 422 before any
    // workbook rule applies.
    EXPECT_EQ(api.send("POST", "/api/import/houses", "{}", As::staff).status, 422);
    // Must run before the accepted import below, which adds the first house. That import also
    // shows that `good` was refused above for its path or role, not its content.
    EXPECT_EQ(count(api, "SELECT COUNT(*) FROM houses"), 0);
    const auto ok = post_file(api, "/api/import/houses", good);
    EXPECT_EQ(ok.json["created"], 1);
}

}  // namespace
}  // namespace vamor::test
