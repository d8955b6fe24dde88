// The farm register's import (xlsx, CSV in UTF-8 and GBK, comma or tab), its refusals that store
// nothing, the export read back with openpyxl, the three reports and the clearing.
#include <iconv.h>

#include <fstream>

#include "common/text.hpp"
#include "support/farm_helpers.hpp"
#include "support/xlsx_files.hpp"

namespace vamor::test {
namespace {

// Returns the text in GBK, for building an upload in that encoding. The input must be UTF-8 whose
// characters GBK can express.
std::string gbk(const std::string& utf8) {
    iconv_t cd = iconv_open("GBK", "UTF-8");
    // Twice the input size is ample, as GBK needs at most two bytes for a character and one for
    // ASCII.
    std::string out(utf8.size() * 2, '\0');
    // iconv takes a non-const pointer by its signature but doesn't write to the input, so the cast
    // leaves the string unchanged.
    char* in = const_cast<char*>(utf8.data());
    std::size_t in_left = utf8.size(), out_left = out.size();
    char* dst = out.data();
    iconv(cd, &in, &in_left, &dst, &out_left);
    iconv_close(cd);
    // iconv lowers out_left as it writes, so what remains is the unused tail, and cutting it off
    // leaves just the converted bytes.
    out.resize(out.size() - out_left);
    return out;
}

class FarmImportTest : public FarmTest {
protected:
    // Sends the bytes unchanged as a multipart upload, so a byte order mark, GBK text or a broken
    // file reaches the server exactly as the test wrote it.
    HttpReply import(const std::string& bytes, const std::string& file_name, As as = As::staff) {
        return reply_of(api.client(as)->Post("/api/farm/import", httplib::MultipartFormDataItems{{"file", bytes, file_name, ""}}));
    }
    // (village, group, household, id_card, land) of every plot in id order.
    std::vector<std::vector<Json>> plots() {
        // Reads the database and not the API, because the API masks ID cards for some roles and
        // the tests compare what is really stored.
        std::vector<std::vector<Json>> out;
        for (const auto& r : rows(api, "SELECT village, group_name, household, id_card, land_area FROM farm_plots ORDER BY id"))
            out.push_back({r["village"], r["group_name"], r["household"], r["id_card"], num(r["land_area"])});
        return out;
    }
};

using Plots = std::vector<std::vector<Json>>;

TEST_F(FarmImportTest, CsvInEitherEncodingAndEitherDelimiter) {
    // One small file gathers several cleanups: a quoted number with a thousands comma, a
    // lower-case x in the ID card, a blank row that is skipped, and an empty land cell that
    // becomes 0.
    const std::string csv = "村,组,户,耕地数量,身份证号码\r\n新村,1,张三,\"1,234.5\",43012319900101123x\r\n,,,,\r\n新村,2,李四,,\r\n";
    const Plots expected{{"新村", "1", "张三", "43012319900101123X", 1234.5}, {"新村", "2", "李四", "", 0.0}};
    const struct {
        std::string bytes, name;
    } files[] = {
        {csv, "a.csv"},
        {"\xEF\xBB\xBF" + csv, "b.txt"},
        {gbk(csv), "c.csv"},
        {"村\t组\t户 \t耕 地\t身份证\n新村\t1\t张三\t1234.5\t43012319900101123X\n新村\t2\t李四\t0\n", "d.tsv"},
    };
    for (const auto& f : files) {
        // Each file must start from an empty register; otherwise the second one would report
        // updates instead of two new households.
        exec(api, "DELETE FROM farm_plots");
        const auto r = import(f.bytes, f.name);
        ASSERT_EQ(r.status, 200) << f.name << r.body;
        EXPECT_EQ(r.json["msg"], "新增 2 户，更新 0 户") << f.name;
        EXPECT_EQ(plots(), expected) << f.name;
    }
    // Again without ID cards: every plot updated, the stored numbers kept.
    const auto again = import("村,组,户,面积\n新村,1,张三,7\n新村,2,李四,8\n新村,2,王五,1\n新村,2,王五,2\n", "e.csv");
    // Four rows give one new household and three updates. The last household appears twice in the
    // file, so its second row updates what the first has just added, and its land ends at 2.
    EXPECT_EQ(again.json, (Json{{"ok", true}, {"added", 1}, {"updated", 3}, {"msg", "新增 1 户，更新 3 户"}}));
    EXPECT_EQ(plots(), (Plots{{"新村", "1", "张三", "43012319900101123X", 7.0}, {"新村", "2", "李四", "", 8.0}, {"新村", "2", "王五", "", 2.0}}));
    // The log counts the three updated households under "skip"; "ok" stands for the new ones.
    EXPECT_EQ(op_log(api, "import", "farm_plots")["detail"], "ok=1,skip=3");
}

// One name in one group with two ID-card numbers is two households, in one file and across files;
// a row without a number keeps to the name, and cannot choose between two households of it.
TEST_F(FarmImportTest, OneNameWithTwoIdCardsIsTwoHouseholds) {
    const std::string a = "430123199001011234", b = "430123198502021235", c = "43012319700101123X", d = "430123196001011237";
    // The steps run on one register without clearing, so the second depends on the households the
    // first left behind.
    const struct {
        std::string csv;
        Json added, updated;
        Plots plots;
    } steps[] = {
        {"新村,1,张三,2," + a + "\n新村,1,张三,3," + b + "\n新村,1,李四,1,\n", 3, 0,
         {{"新村", "1", "张三", a, 2.0}, {"新村", "1", "张三", b, 3.0}, {"新村", "1", "李四", "", 1.0}}},
        // Each row finds its own household whatever the order; a number fills the plot without one.
        {"新村,1,张三,5," + b + "\n新村,1,张三,4," + a + "\n新村,1,李四,6,43012319700101123x\n新村,1,李四,8," + d + "\n", 1, 3,
         {{"新村", "1", "张三", a, 4.0}, {"新村", "1", "张三", b, 5.0}, {"新村", "1", "李四", c, 6.0}, {"新村", "1", "李四", d, 8.0}}},
    };
    // In the second step the first two rows find their households by ID card although their order
    // is reversed. The third gives its number to the household that had none; the fourth has the
    // same name but another number, so it becomes a new household. That makes three updates and
    // one addition.
    for (const auto& step : steps) {
        const auto r = import("村,组,户,耕地,身份证\n" + step.csv, "a.csv");
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json["added"], step.added) << step.csv;
        EXPECT_EQ(r.json["updated"], step.updated) << step.csv;
        EXPECT_EQ(plots(), step.plots) << step.csv;
    }
    // The first row is fine by itself and the second can't be assigned. The refusal covers the
    // whole file, so the good row must not appear in the register either.
    const auto shared = import("村,组,户,耕地\n新村,1,王五,1\n新村,1,张三,9\n", "b.csv");
    EXPECT_EQ(shared.status, 400);
    EXPECT_EQ(shared.detail(), "户「张三」有多户同名，请填写身份证号区分");
    EXPECT_EQ(plots(), steps[1].plots);
}

TEST_F(FarmImportTest, ABadFileStoresNothing) {
    // The stored plot has land 9, and several of the files name the same household with other
    // values. A partly applied import would show up as a changed number or an extra plot.
    plot("张三", 9, "1");
    // Some files put a good row before the bad one, which proves that earlier rows aren't kept
    // when a later one fails. An empty detail means that just the start of the message is checked.
    const struct {
        std::string bytes, name, detail;
    } cases[] = {
        {"", "a.csv", "文件为空"},
        {"\xFF\xFE\xFD\x80", "a.csv", "无法识别文件编码"},
        {"村,户,耕地数量\n新村,张三,1\n", "a.csv", "表头需包含：村、组、户、耕地数量（当前缺少「组」）；身份证可选"},
        {"村,组,户\n新村,1,张三\n", "a.csv", "表头需包含：村、组、户、耕地数量（当前缺少「耕地数量」）；身份证可选"},
        {"村,组,户,耕地\n新村,1,李四,2\n新村,1,,2\n", "a.csv", "存在缺少「户」的行"},
        {"村,组,户,耕地\n新村,1,李四,2\n新村,1,张三,-1\n", "a.csv", "户「张三」耕地数量无效"},
        {"村,组,户,耕地\n新村,1,张三,约三亩\n", "a.csv", "户「张三」耕地数量无效"},
        {"村,组,户,耕地\n新村,1,张三,nan\n", "a.csv", "户「张三」耕地数量无效"},
        {"村,组,户,耕地,身份证\n新村,1,张三,1,12345\n", "a.csv", "户「张三」身份证格式无效"},
        {"not a zip", "a.xlsx", ""},
    };
    for (const auto& c : cases) {
        const auto r = import(c.bytes, c.name);
        EXPECT_EQ(r.status, 400) << c.name << " " << c.bytes;
        if (!c.detail.empty()) {
            EXPECT_EQ(r.detail(), c.detail) << c.bytes;
        } else {
            // rfind with position 0 tests for a prefix. What follows the colon comes from the
            // failed parsing and is left open.
            EXPECT_EQ(r.detail().rfind("解析失败：", 0), 0u) << r.body;
        }
    }
    EXPECT_EQ(plots(), (Plots{{"新村", "1", "张三", "", 9.0}}));
    // The file is valid, so the 403 can only come from the viewer's role.
    EXPECT_EQ(import("村,组,户,耕地\n新村,1,张三,1\n", "a.csv", As::viewer).status, 403);
}

TEST_F(FarmImportTest, WorkbookImportAndExportReadBack) {
    // Groups are given both as numbers and as text, and missing ID cards as empty cells, since a
    // workbook may hold either. The number 10 must come back from the export as "10".
    const auto bytes = one_sheet({"村", "组", "户", "耕地数量", "身份证"},
                                 {{"新村", 10, "张三", 2.5, "430123199001011234"}, {"新村", 2, "李四", 3, nullptr}, {"旧村", "1", "王五", 1, nullptr}});
    const auto r = post_file(api, "/api/farm/import", bytes);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["added"], 3);
    const auto zhang = value(api, "SELECT id FROM farm_plots WHERE household='张三'").get<std::int64_t>();
    // Three rows of 0.5 split 1.5 of the land of 2.5, so the export should show 1.5 split and 1
    // left on each of them.
    for (const char* name : {"甲", "乙", "丙"}) planting(zhang, name, 0.5, 0.5);

    const auto exported = api.get("/api/farm/export?village=%E6%96%B0%E6%9D%91&group_name=10");  // 新村
    ASSERT_EQ(exported.status, 200) << exported.body;
    EXPECT_NE(exported.header("Content-Disposition").find("UTF-8''种田补贴明细.xlsx"), std::string::npos)
        << exported.header("Content-Disposition");
    const auto view = openpyxl_texts(exported.body);
    ASSERT_TRUE(view);
    const auto& sheet = view->texts.at("种田补贴明细");
    // A header and one line for each planting. The group filter leaves a single household, whose
    // own columns are repeated on its three lines.
    ASSERT_EQ(sheet.size(), 4u);
    EXPECT_EQ(sheet[0], (std::vector<std::string>{"村", "组", "户", "身份证", "耕地", "已分解", "未分解", "种植人", "种植面积", "早稻", "中稻", "晚稻", "再生稻"}));
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_EQ(sheet[i], (std::vector<std::string>{"新村", "10", "张三", "430123199001011234", "2.5", "1.5", "1", sheet[i][7], "0.5", "0.5", "0", "0", "0"}));
    // Every number is a text cell.
    TempDir dir;
    const std::string path = (dir.path() / "export.xlsx").string();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the fixture opens it by path.
    std::ofstream(path, std::ios::binary) << exported.body;
    // "s" is the cell type for text, and it is the sole type in the sheet, numbers included. If
    // the fixture gives no output, the empty string fails the comparison.
    EXPECT_EQ(trim(run_xlsx_fixture("types", path).value_or("")), R"({"种田补贴明细": ["s"]})");

    // scope=all overrides the village, which matches nothing here, so the whole register is
    // exported.
    const auto all = openpyxl_texts(api.get("/api/farm/export?scope=all&village=x", As::viewer).body);
    ASSERT_TRUE(all);
    const auto& every = all->texts.at("种田补贴明细");
    ASSERT_EQ(every.size(), 6u);  // 3 rows of 张三, 李四, 王五 (旧村 sorts after 新村)
    EXPECT_EQ(every[2][3], "4301**********1234");  // viewers see numbers masked; group 2 comes before 10
    EXPECT_EQ(every[5][0], "旧村");
    // The older address reads the same register. Its filter choices cover both villages in number
    // order even though the list itself is narrowed to group 2.
    const auto legacy = api.get("/api/farm-subsidies?group_name=2");
    EXPECT_EQ(legacy.json["total"], 1);
    EXPECT_EQ(legacy.json["items"][0]["land_area"], 3.0);
    EXPECT_EQ(legacy.json["filters"], (Json{{"villages", {"新村", "旧村"}}, {"groups", {"1", "2", "10"}}, {"years", Json::array()}}));
}

TEST_F(FarmImportTest, ReportsOverTheWholeRegister) {
    const auto a = plot("张三", 10, "10", "新村");
    const auto b = plot("李四", 4, "2", "旧村");
    plot("王五", 1, "2", "新村");
    // The split of 12 exceeds this plot's land of 10 on purpose: the reports below differ in how
    // they treat the shortfall of 2.
    planting(a, "老赵", 12, 6, 0, 6);  // more than the land (an import lowered it)
    planting(b, "老赵", 2, 0, 2, 0, 1);
    planting(b, "小钱", 1);

    const auto dash = api.get("/api/farm/dashboard", As::viewer);
    ASSERT_EQ(dash.status, 200) << dash.body;
    EXPECT_EQ(dash.json["plots"], 3);
    EXPECT_EQ(dash.json["land"], 15.0);
    EXPECT_EQ(dash.json["planters"], 2);
    EXPECT_EQ(dash.json["split"], 15.0);
    // The dashboard works with the totals: land 10 + 4 + 1 = 15 and split 12 + 2 + 1 = 15 leave 0.
    // The overdrawn plot cancels out what the two others still have free.
    EXPECT_EQ(dash.json["unsplit"], 0.0);
    EXPECT_EQ(dash.json["by_group"][0], (Json{{"village", "新村"}, {"group_name", "2"}, {"households", 1}, {"land_area", 1.0}}));
    EXPECT_EQ(dash.json["crop_by_village"][1], (Json{{"village", "旧村"}, {"early_rice", 0.0}, {"middle_rice", 2.0}, {"late_rice", 0.0}, {"ratoon_rice", 1.0}}));

    const auto vg = api.get("/api/farm/summary/village-group");
    ASSERT_EQ(vg.json["groups"].size(), 3u);
    EXPECT_EQ(vg.json["groups"][1]["group_name"], "10");
    // 10 - 12 would be negative, so the group's remainder is held at 0.
    EXPECT_EQ(vg.json["groups"][1]["left_area"], 0.0);
    // The village adds up its groups' remainders, 0 + 1 = 1, and doesn't take 11 - 12 from its own
    // totals.
    EXPECT_EQ(vg.json["villages"][0], (Json{{"village", "新村"}, {"groups", 2}, {"households", 2}, {"land_area", 11.0}, {"split_area", 12.0},
                                            {"left_area", 1.0}, {"early_rice", 6.0}, {"middle_rice", 0.0}, {"late_rice", 6.0}, {"ratoon_rice", 0.0}}));
    // Group 2 exists in both villages and counts once for each, because a group is told apart by
    // its village as well.
    EXPECT_EQ(vg.json["total"]["groups"], 3);
    // The remainders are 0, 1 and 1, so this report says 2 where the dashboard says 0 for the same
    // register.
    EXPECT_EQ(vg.json["total"]["left_area"], 2.0);

    const auto planters = api.get("/api/farm/summary/planters");
    // The planter's rows are merged by name across villages: 12 + 2 = 14 of area, with the groups
    // listed in number order.
    EXPECT_EQ(planters.json["rows"][0], (Json{{"planter_name", "老赵"}, {"plots", 2}, {"groups_cnt", 2}, {"villages_cnt", 2}, {"group_names", "2、10"},
                                              {"area", 14.0}, {"early_rice", 6.0}, {"middle_rice", 2.0}, {"late_rice", 6.0}, {"ratoon_rice", 1.0}}));
    EXPECT_EQ(planters.json["total"]["planters"], 2);
    EXPECT_EQ(planters.json["total"]["plots"], 3);
    EXPECT_EQ(api.get("/api/farm-subsidies/summary").json["totals"]["plant_area"], 15.0);
}

TEST_F(FarmImportTest, ClearingNeedsTheWordAndAMode) {
    const auto id = plot("张三", 3);
    planting(id, "甲", 1);
    // The refusals run while the plot and its planting exist. The counts of 1 and 1 in the next
    // answer show that none of them cleared anything.
    expect_refusals(api, {
        {"POST", "/api/farm/clear", {{"confirm_text", "清"}}, As::staff, 400, "请输入「清空」二字确认"},
        {"POST", "/api/farm/clear", {{"confirm_text", "清空"}, {"mode", "some"}}, As::staff, 400, "未知清空方式"},
        {"POST", "/api/farm/clear", {{"confirm_text", "清空"}}, As::viewer, 403, "只读账号无写权限"},
    });
    // The trailing space in the confirmation is accepted. Mode "plantings" removes the plantings
    // and keeps the households with their land.
    const auto some = api.post("/api/farm/clear", {{"confirm_text", "清空 "}, {"mode", "plantings"}}, As::staff);
    EXPECT_EQ(some.json, (Json{{"ok", true}, {"msg", "已清空种植与稻作 1 条，户耕地仍保留 1 户"}, {"plots", 1}, {"plantings", 1}}));
    EXPECT_EQ(api.get(plot_path(id, "/plantings")).json["summary"]["split_area"], 0.0);
    // Without a mode everything goes. The answer reports 0 plantings because the step before has
    // already removed them.
    const auto all = api.post("/api/farm/clear", {{"confirm_text", "清空"}}, As::staff);
    EXPECT_EQ(all.json["msg"], "已清空全部数据：1 户、0 条种植记录");
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM farm_plots"), 0);
    EXPECT_EQ(op_log(api, "delete", "farm_clear")["detail"], "all");
}

}  // namespace
}  // namespace vamor::test
