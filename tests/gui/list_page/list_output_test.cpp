// The list page's output and input buttons on a real main page over the real service: exports
// (the conditional resident export with its age range and algorithm, the log row an export
// leaves), the compare-import round trip with its confirmation, and the print page. Tk's file
// dialogs and the browser are stubbed: the dialogs answer a chosen path and note what they were
// offered, the browser is a script named xdg-open first on PATH that notes its arguments.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "client/file_dialogs.hpp"
#include "client/list_page/compare_import.hpp"
#include "client/list_page/list_export.hpp"
#include "client/list_page/print_page.hpp"
#include "client/tk/message_box.hpp"
#include "client/pages/admin/admin_rules.hpp"
#include "client/shell/action_names.hpp"
#include "gui/households_residents/register_gui_fixture.hpp"
#include "gui/shell/working_notes.hpp"
#include "support/scoped_env.hpp"
#include "support/test_storage.hpp"
#include "support/xlsx_files.hpp"

namespace vamor::client::tk::test {
namespace {

namespace fs = std::filesystem;
using vamor::test::As;
using vamor::test::exec;
using vamor::test::years_ago;

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int mode_of(const fs::path& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

class ListOutputTest : public RegisterGuiTest {
protected:
    void SetUp() override {
        RegisterGuiTest::SetUp();
        // The file dialogs answer ::answer_path and note their arguments in ::offered.
        rt->call({"proc", "tk_getSaveFile", "args", "lappend ::offered $args; return $::answer_path"});
        rt->call({"proc", "tk_getOpenFile", "args", "lappend ::offered $args; return $::answer_path"});
        answer_path("");
    }
    void answer_path(const fs::path& p) { rt->call({"set", "::answer_path", p.string()}); }
    // The -initialfile the last save dialog offered.
    std::string offered_name() {
        const auto all = rt->call({"set", "::offered"}).elements();
        const auto last = all.back().elements();
        for (std::size_t i = 0; i + 1 < last.size(); ++i)
            if (last[i].text() == "-initialfile") return last[i + 1].text();
        return {};
    }
    bool list_loaded(const std::string& kind) {
        return pump_until([&] {
            const ListPage& lp = page->list_pages.at(kind);
            return lp.load_seq > 0 && lp.shown_seq == lp.load_seq;
        });
    }
    // The names (column 姓名) of an exported residents workbook and its 记录数.
    std::pair<std::vector<std::string>, std::string> exported_residents(const fs::path& file) {
        const auto sheets = vamor::test::read_back(slurp(file));
        const auto& rows = sheets.at("residents");
        std::vector<std::string> names;
        for (std::size_t i = 2; i < rows.size() && !rows[i].empty(); ++i) names.push_back(rows[i].at(4));
        std::sort(names.begin(), names.end());
        return {names, sheets.at("导出信息").at(5).at(1)};
    }

    vamor::test::TempDir dir;
};

TEST_F(ListOutputTest, ExportsSaveTheServicesWorkbookWithTheResidentsAgeRange) {
    for (const auto& [name, birth] : {std::pair{"八十五", years_ago(85)}, std::pair{"八十", years_ago(80)},
                                      std::pair{"将满八十", years_ago(80, 1)}, std::pair{"三十", years_ago(30)}})
        exec(server, "INSERT INTO residents(name, birth_date) VALUES(%s,%s)", {name, birth});
    const bool turns_eighty_this_year = years_ago(80, 1).substr(0, 4) == years_ago(80).substr(0, 4);

    const fs::path households = dir.path() / "户.xlsx";
    answer_path(households);
    page->run_action(action::export_kind, "households");
    // At once, before the workbook arrives.
    EXPECT_EQ(working_notes(*rt, page->widget().path()), std::vector<std::string>{"正在导出…"});
    ASSERT_TRUE(box_shown("完成|已导出到\n" + households.string()));
    EXPECT_TRUE(working_notes(*rt, page->widget().path()).empty());
    EXPECT_EQ(offered_name(), "households.xlsx");
    EXPECT_EQ(vamor::test::read_back(slurp(households)).at("households").at(1).at(0), "编号");
    // The log tells the export without the search nobody typed.
    EXPECT_EQ(admin::log_row(server.get("/api/op_logs?action=export").json.at("items").at(0)).back(), "行数 0");

    page->run_action(action::export_kind, "groups");
    EXPECT_TRUE(box_shown("导出失败|不支持导出该模块"));

    // The dialog starts from the list's hidden bounds and its life-status filter.
    page->show_kind("residents");
    ASSERT_TRUE(list_loaded("residents"));
    hold_filters(*page, "residents", {{"age_min", "60"}});
    page->run_action(action::export_kind, "residents");
    const std::string opened = window_titled("居民条件导出");
    ASSERT_FALSE(opened.empty());
    save_screenshot(*rt, "export_residents_dialog.png");
    rt->call({"destroy", opened});
    const ResidentExportView first = export_residents_dialog(*page);
    EXPECT_EQ(first.fields.at("age_min").text(), "60");
    EXPECT_EQ(first.fields.at("life_status").text(), "在世");
    first.shell.close();
    drop_held_filters(*page, "residents");

    struct Case {
        std::string lower, upper, algorithm, file_name;
        std::vector<std::string> names;
    };
    std::vector<std::string> by_year{"八十", "八十五"};
    if (turns_eighty_this_year) by_year.push_back("将满八十");
    std::sort(by_year.begin(), by_year.end());
    // An empty bound reads 不限: a "*" in the name would turn the save dialog's name into a pattern.
    for (Case c : {Case{"80", "", "足月（满周岁）", "居民_80~不限岁_足月.xlsx", {"八十", "八十五"}},
                   Case{"80", "", "按年份", "居民_80~不限岁_按年份.xlsx", by_year},
                   Case{"", "84", "足月（满周岁）", "居民_不限~84岁_足月.xlsx", {"三十", "将满八十", "八十"}},
                   Case{" ", "", "足月（满周岁）", "居民_不限~不限岁_足月.xlsx", {"三十", "将满八十", "八十", "八十五"}},
                   Case{"60", "79", "足月（满周岁）", "居民_60~79岁_足月.xlsx", {"将满八十"}}}) {
        std::sort(c.names.begin(), c.names.end());
        const ResidentExportView v = export_residents_dialog(*page);
        v.fields.at("age_min").set(c.lower);
        v.fields.at("age_max").set(c.upper);
        v.fields.at("age_mode").set(c.algorithm);
        const fs::path file = dir.path() / c.file_name;
        answer_path(file);
        rt->call({v.go.path(), "invoke"});
        ASSERT_TRUE(box_shown("完成|已导出到\n" + file.string())) << c.file_name;
        EXPECT_TRUE(gone(v.shell.window.path()));
        EXPECT_EQ(offered_name(), c.file_name);
        const auto [names, count] = exported_residents(file);
        EXPECT_EQ(names, c.names) << c.file_name;
        EXPECT_EQ(count, std::to_string(c.names.size())) << c.file_name;
    }

    // Whatever a caller proposes, the save dialog offers a name without a character it reads specially.
    answer_path("");
    EXPECT_FALSE(choose_save_xlsx(page->widget(), "导出", "户:2024/*?.xlsx"));
    EXPECT_EQ(offered_name(), "户_2024___.xlsx");

    // A bound that is not a number stops at a hint; a cancelled save dialog leaves the dialog open.
    const ResidentExportView v = export_residents_dialog(*page);
    v.fields.at("age_max").set("八十");
    rt->call({v.go.path(), "invoke"});
    EXPECT_TRUE(box_shown("提示|年龄上限请填数字"));
    v.fields.at("age_max").set("");
    answer_path("");
    rt->call({v.go.path(), "invoke"});
    EXPECT_FALSE(gone(v.shell.window.path()));
    v.shell.close();
}

TEST_F(ListOutputTest, CompareImportRoundTripReplacesOnlyAfterConfirmation) {
    for (const char* room : {"101", "102", "201"}) vamor::test::make_house(server, "1栋", "1", room, std::string("幸福路") + room);
    const auto houses = [&] { return vamor::test::value(server, "SELECT COUNT(*) FROM houses").get<int>(); };
    page->show_kind("houses");
    ASSERT_TRUE(list_loaded("houses"));

    // 是: the template, which the clerk fills in: 101 as it is, 109 new; 102 and 201 are left out.
    answers["对比导入"] = "yes";
    const fs::path tpl = dir.path() / "模板.xlsx";
    answer_path(tpl);
    page->run_action(action::compare_import_kind, "houses");
    ASSERT_TRUE(box_shown("完成|模板已保存：\n" + tpl.string() + "\n填好后再次点「对比导入」并选「否」。"));
    EXPECT_EQ(offered_name(), "compare_template_houses.xlsx");
    const auto sheet = vamor::test::read_back(slurp(tpl)).at("对比导入");
    ASSERT_GE(sheet.size(), 2u);
    const std::vector<std::string>& fields = sheet[1];
    const auto row = [&](std::map<std::string, std::string> values) {
        std::vector<Json> cells;
        for (const auto& f : fields) cells.push_back(values.count(f) ? Json(values[f]) : Json(""));
        return cells;
    };
    std::vector<std::vector<Json>> rows;
    for (const auto& r : {sheet[0], sheet[1]}) rows.emplace_back(r.begin(), r.end());
    rows.push_back(row({{"building", "1栋"}, {"unit", "1"}, {"room_no", "101"}, {"address", "幸福路101"}}));
    rows.push_back(row({{"building", "1栋"}, {"unit", "1"}, {"room_no", "109"}, {"address", "幸福路109"}}));
    const fs::path filled = dir.path() / "填好的.xlsx";
    {
        std::ofstream out(filled, std::ios::binary);
        out << vamor::test::xlsx_bytes({{"对比导入", rows}});
    }

    // 否: the comparison. The replacement question says that every house goes and what then no
    // longer holds, whatever the comparison counts; the Return key on it declines and changes nothing.
    answers["对比导入"] = "no";
    answer_path(filled);
    EXPECT_TRUE(return_says_no("确认全量替换|" +
                                   lines_for_box(*rt, "「房屋」对比结果\n文件 2 行 / 库中 3 行\n新增 1 · 变更 0 · 删除 2 · 不变 1\n\n"
                                                      "全部 3 条房屋将删除后按文件重写，户籍户与房屋的关联、房屋附件的归属将失效，地图标注将清除。\n\n"
                                                      "是否立即清空原数据并导入？"),
                               [&] { page->run_action(action::compare_import_kind, "houses"); }));
    EXPECT_EQ(houses(), 3);

    answers["确认全量替换"] = "yes";
    page->run_action(action::compare_import_kind, "houses");
    ASSERT_TRUE(box_shown("导入完成|已删除 3 条，写入 2 条"));
    EXPECT_EQ(houses(), 2);
    ASSERT_TRUE(pump_until([&] { return page->list_pages.at("houses").tree.items().size() == 2; }));

    // A cancelled choice does nothing more; a viewer is refused before anything is asked.
    answers["对比导入"] = "cancel";
    const auto shown = boxes.size();
    page->run_action(action::compare_import_kind, "houses");
    EXPECT_EQ(boxes.size(), shown + 1);
    open_page(As::viewer);
    page->run_action(action::compare_import_kind, "houses");
    EXPECT_TRUE(box_shown("提示|只读账号无导入权限"));
}

// Whether `shown` is `text` broken into lines, each break standing for a " · " or " / " between
// parts, a space or nothing, and none but a break between parts having a digit beside it.
bool broken_keeping_numbers(std::string_view shown, std::string_view text) {
    const auto digit = [](std::string_view s, std::size_t at) { return at < s.size() && s[at] >= '0' && s[at] <= '9'; };
    std::size_t i = 0, j = 0;
    while (i < text.size() || j < shown.size()) {
        if (i < text.size() && j < shown.size() && text[i] == shown[j]) {
            ++i, ++j;
            continue;
        }
        if (j >= shown.size() || shown[j] != '\n') return false;
        ++j;
        if (text.substr(i, 4) == " · " || text.substr(i, 3) == " / ") {
            i += text[i + 1] == '/' ? 3 : 4;
            continue;
        }
        const bool after_digit = i > 0 && digit(text, i - 1);
        if (text.substr(i, 1) == " ") ++i;
        if (after_digit || digit(text, i)) return false;
    }
    return true;
}

// With a register of 16,728 houses the question's counts are wider than its box: each stays with
// its words on one line, no line ends in a separator, and the box, a warning, adds no break of
// its own.
TEST_F(ListOutputTest, TheReplaceQuestionKeepsEveryNumberWithItsWords) {
    exec(server, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 16728) "
                 "INSERT INTO houses(building, unit, room_no, address) SELECT '9栋', '1', i, '幸福路' || i FROM n");
    const auto sheet = vamor::test::read_back(server.get("/api/import/compare-template/houses").body).at("对比导入");
    std::vector<std::vector<Json>> rows;
    for (const auto& r : {sheet.at(0), sheet.at(1)}) rows.emplace_back(r.begin(), r.end());
    for (const char* room : {"101", "102"}) {
        std::vector<Json> cells;
        for (const auto& field : sheet[1]) cells.push_back(field == "room_no" ? room : field == "building" ? "1栋" : "");
        rows.push_back(cells);
    }
    const fs::path filled = dir.path() / "填好的.xlsx";
    {
        std::ofstream out(filled, std::ios::binary);
        out << vamor::test::xlsx_bytes({{"对比导入", rows}});
    }
    page->show_kind("houses");
    ASSERT_TRUE(list_loaded("houses"));
    answers["对比导入"] = "no";
    answers["确认全量替换"] = "hold";
    answer_path(filled);
    // The box waits in its own loop: it is read, and answered 否, from a timer that runs there.
    std::string shown, icon, height, unwrapped_height;
    bool read = false;
    std::function<void()> read_box = [&] {
        const std::string box = window_titled("确认全量替换");
        if (box.empty() || rt->call({"winfo", "ismapped", box}).text() != "1") return void(rt->ui().after(20, read_box));
        save_screenshot(*rt, "compare_replace_question.png");
        const std::string msg = box + ".msg";
        shown = rt->call({msg, "cget", "-text"}).text();
        icon = rt->call({box + ".bitmap", "cget", "-image"}).text();
        // A label of the same text that never wraps: as high as the box's when the box wraps nothing more.
        rt->call({"ttk::label", ".unwrapped", "-text", shown, "-font", rt->call({msg, "cget", "-font"})});
        height = rt->call({"winfo", "reqheight", msg}).text();
        unwrapped_height = rt->call({"winfo", "reqheight", ".unwrapped"}).text();
        rt->call({"destroy", ".unwrapped"});
        rt->call({box + ".no", "invoke"});
        read = true;
    };
    rt->ui().after(20, read_box);
    page->run_action(action::compare_import_kind, "houses");
    ASSERT_TRUE(pump_until([&] { return read; }));
    EXPECT_EQ(icon, "::tk::icons::warning");
    EXPECT_TRUE(broken_keeping_numbers(shown, "「房屋」对比结果\n文件 2 行 / 库中 16728 行\n新增 2 · 变更 0 · 删除 16728 · 不变 0\n\n"
                                              "全部 16728 条房屋将删除后按文件重写，户籍户与房屋的关联、房屋附件的归属将失效，地图标注将清除。\n\n"
                                              "是否立即清空原数据并导入？"))
        << shown;
    std::istringstream lines(shown);
    for (std::string line; std::getline(lines, line);) EXPECT_FALSE(line.ends_with("·") || line.ends_with("/")) << line;
    EXPECT_EQ(height, unwrapped_height) << shown;
    EXPECT_EQ(vamor::test::value(server, "SELECT COUNT(*) FROM houses").get<int>(), 16728);
}

TEST(CompareImportTexts, SummaryAndResultLines) {
    EXPECT_EQ(compare_summary("farm_subsidies", Json::parse(R"({"file_rows":3,"db_rows":1,"added":2,"years":[2024,"2025"],
                                                               "warning":"将清空"})")),
              "「种田补贴」对比结果\n文件 3 行 / 库中 1 行\n新增 2 · 变更 0 · 删除 0 · 不变 0\n涉及年度：2024, 2025\n\n将清空\n\n"
              "是否立即清空原数据并导入？");
    EXPECT_EQ(compare_summary("odd_kind", Json::parse(R"({"label":"","years":[]})")),
              "「odd_kind」对比结果\n文件 0 行 / 库中 0 行\n新增 0 · 变更 0 · 删除 0 · 不变 0\n\n\n\n是否立即清空原数据并导入？");
    EXPECT_EQ(compare_summary("residents", Json::parse(R"({"removed":4,"removed_deceased":3})")),
              "「居民」对比结果\n文件 0 行 / 库中 0 行\n新增 0 · 变更 0 · 删除 4（其中已故 3） · 不变 0\n\n\n\n是否立即清空原数据并导入？");
    Json errors = Json::array();
    for (int i = 1; i <= 20; ++i) errors.push_back("第" + std::to_string(i) + "行");
    const std::string text = replace_result_text(Json{{"deleted", 4}, {"created", 2}, {"errors", errors}});
    EXPECT_TRUE(text.starts_with("已删除 4 条，写入 2 条\n\n部分失败：\n第1行\n")) << text;
    EXPECT_TRUE(text.ends_with("\n第15行")) << text;
    EXPECT_EQ(replace_result_text(Json::object()), "已删除 0 条，写入 0 条");
}

TEST_F(ListOutputTest, PrintWritesAnEscapedPageInAPrivateFolderAndOpensIt) {
    const fs::path bin = dir.path() / "bin", opened = dir.path() / "opened.txt";
    fs::create_directories(bin);
    {
        std::ofstream script(bin / "xdg-open");
        script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << opened.string() << ".tmp'\nmv '" << opened.string()
               << ".tmp' '" << opened.string() << "'\n";
    }
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const vamor::test::ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));

    const std::string evil = "<b onclick=\"x()\">甲</b>&'";
    const auto a = vamor::test::make_household(server, "A1", evil), b = vamor::test::make_household(server, "B1", "乙");
    vamor::test::make_member(server, a, evil, "户主");
    vamor::test::make_member(server, a, "甲妻", "妻", "女");
    vamor::test::make_member(server, b, "乙", "户主");
    page->show_kind("residents");
    ASSERT_TRUE(list_loaded("residents"));

    const fs::path file = print_kind(*page, "residents");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.filename(), "vamor_print_residents.html");
    EXPECT_EQ(mode_of(file.parent_path()), 0700);
    EXPECT_EQ(mode_of(file), 0600);
    ASSERT_TRUE(pump_until([&] { return fs::exists(opened); }));
    EXPECT_EQ(slurp(opened), "1\n" + file.string() + "\n");

    const std::string html = slurp(file);
    EXPECT_EQ(html.find("<b "), std::string::npos);
    EXPECT_NE(html.find("<td>&lt;b onclick=&quot;x()&quot;&gt;甲&lt;/b&gt;&amp;&#39;</td>"), std::string::npos);
    EXPECT_NE(html.find("<h1>Vamor系统 · 居民名单</h1>\n<p>共 3 条</p>"), std::string::npos);
    std::size_t gaps = 0;
    for (auto at = html.find("<tr class=\"gap\">"); at != std::string::npos; at = html.find("<tr class=\"gap\">", at + 1)) ++gaps;
    EXPECT_EQ(gaps, 1u);

    // After a failed load the page is empty; houses show their map mark.
    page->last_items["residents"] = Json::array();
    EXPECT_NE(slurp(print_kind(*page, "residents")).find("<p>共 0 条</p>"), std::string::npos);
    const std::string houses = print_page_html("houses", Json::parse(R"([{"id":1,"lat":0,"lng":0},{"id":2,"lat":28.1}])"));
    EXPECT_NE(houses.find("<td>已标注</td>"), std::string::npos);
    EXPECT_NE(houses.find("<td>未标注</td>"), std::string::npos);
}

}  // namespace
}  // namespace vamor::client::tk::test
