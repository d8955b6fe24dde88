// 种田补贴助手 against the real service: a CSV of plots imported and split into rows with 〃 / 拆 /
// —, the row editor with its refusals, 同户主 / 加行+ / 删行−, the bulk fills with their guards, the
// three reports, both exports read back, the clearing, a read-only clerk, and the table keeping its
// scroll position and selected row across the row actions.
#include "client/tk/fit.hpp"
#include "gui/assistant_tools/assistant_gui_fixture.hpp"

namespace vamor::client::tk::test {
namespace {

class FarmPageTest : public AssistantGuiTest {
protected:
    std::filesystem::path csv(const std::string& name, const std::string& text) {
        const auto p = dir.path() / name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    std::string summary_line() {
        for (const auto& w : descendants(*rt, page->pages.at("farm_subsidy").path()))
            if (rt->call({"winfo", "class", w}).text() == "Label") {
                const std::string t = rt->call({w, "cget", "-text"}).text();
                if (t.find(" 户 · 耕地 ") != std::string::npos || t.starts_with("按组填写")) return t;
            }
        return {};
    }
    std::vector<std::string> farm_rows() { return rows_of(page_view("farm_subsidy")); }
    std::vector<std::string> items() {
        std::vector<std::string> out;
        for (const auto& i : rt->call({page_view("farm_subsidy"), "children", ""}).elements()) out.push_back(i.text());
        return out;
    }
    std::vector<std::string> rows_until(std::size_t n, const std::string& containing = {}) {
        return rows_when("farm_subsidy", [&](const auto& r) {
            if (r.size() != n) return false;
            if (containing.empty()) return true;
            for (const auto& row : r)
                if (row.find(containing) != std::string::npos) return true;
            return false;
        });
    }
    vamor::test::TempDir dir;
};

TEST_F(FarmPageTest, ImportSplitEditFillReportExportAndClear) {
    open("farm_subsidy");
    ASSERT_TRUE(pump_until([&] { return summary_line().starts_with("当前 · 0 户 · 耕地 0 亩\u3000｜\u3000"); })) << summary_line();
    const auto combos = combos_of("farm_subsidy");  // village, group
    EXPECT_EQ(rt->call({combos.at(1), "cget", "-values"}).text(), "请选择组别");
    // No group: the fills refuse before sending, also with a search text alone.
    set_entry(entries_of("farm_subsidy").at(0), "张");
    click("farm_subsidy", "空种植人填户名");
    EXPECT_TRUE(box_shown("提示|请先选择组别"));
    click("farm_subsidy", "早稻全种");
    EXPECT_TRUE(pump_until([&] { return std::count(boxes.begin(), boxes.end(), "提示|请先选择组别") == 2; }));
    set_entry(entries_of("farm_subsidy").at(0), "");

    // An import the service refuses, then the real one.
    answer_file(csv("bad.csv", "村,组,户\n新村,1组,张\n").string());
    click("farm_subsidy", "导入耕地");
    EXPECT_TRUE(box_shown("失败|表头需包含：村、组、户、耕地数量（当前缺少「耕地数量」）；身份证可选"));
    const std::string offered = rt->call({"lindex", rt->call({"set", "::offered"}), "end"}).text();
    EXPECT_NE(offered.find("Excel/CSV"), std::string::npos) << offered;
    EXPECT_NE(offered.find("全部"), std::string::npos) << offered;
    answer_file(csv("plots.csv", "村,组,户,耕地数量\n新村,1组,张[$a],3\n新村,1组,李四,2\n新村,2组,王五,1.5\n").string());
    click("farm_subsidy", "导入耕地");
    EXPECT_TRUE(box_shown("完成|新增 3 户，更新 0 户"));
    auto rows = rows_until(2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(pump_until([&] { return summary_line().starts_with("1组 · 2 户 · 耕地 5 亩"); })) << summary_line();
    EXPECT_EQ(rows[0], "1|1组|张[$a]||3|0|3|||0|0|0|0");

    // The editor on a plot without plantings proposes the household and the whole land.
    double_click(page_view("farm_subsidy"), "p1");
    std::string w = dialog("编辑 · 张[$a]");
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(input_text(w, 0), "张[$a]");
    EXPECT_EQ(input_text(w, 1), "3");
    type_into(w, {"张[$a]", "2", "abc"});
    press(w, "保存");
    EXPECT_TRUE(box_shown("失败|「早稻」须为数字"));
    type_into(w, {"张[$a]", "inf", "2"});
    press(w, "保存");
    EXPECT_TRUE(box_shown("失败|「种植面积」须为数字"));
    EXPECT_FALSE(gone(w));
    type_into(w, {"张[$a]", "2", "2"});
    press(w, "保存");
    EXPECT_TRUE(gone(w));
    rows = rows_until(2, "|张[$a]|2|2|");
    ASSERT_EQ(rows.size(), 2u);

    // 加行+ splits the plot: 〃, 拆 and —.
    select("farm_subsidy", items().at(0));
    click("farm_subsidy", "加行+");
    rows = rows_until(3);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows[0].starts_with("1|1组|张[$a]||3|2|0|张[$a]|2|2|0|0|0")) << rows[0];
    EXPECT_TRUE(rows[1].starts_with("〃|张[$a] 拆|〃|〃|1|—||1|")) << rows[1];
    select("farm_subsidy", items().at(1));
    click("farm_subsidy", "同户主");
    EXPECT_TRUE(box_shown("提示|该户已拆分多行，请双击各行分别填写种植人"));
    // The split row's editor: the service's refusal keeps the dialog.
    double_click(page_view("farm_subsidy"), items().at(1));
    w = dialog("编辑 · 张[$a]");
    ASSERT_FALSE(w.empty());
    EXPECT_TRUE(has_text(w, "本行分解面积*"));
    type_into(w, {"赵六", "1", "1", "1"});
    press(w, "保存");
    EXPECT_TRUE(box_shown("失败|种了早稻就不能再计中稻"));
    EXPECT_FALSE(gone(w));
    type_into(w, {"赵六", "1", "0", "1"});
    press(w, "保存");
    EXPECT_TRUE(gone(w));
    rows = rows_until(3, "|赵六|1|0|1|");
    // 删行− needs a planting row; the Return key on its question keeps the row.
    select("farm_subsidy", items().at(2));
    click("farm_subsidy", "删行−");
    EXPECT_TRUE(box_shown("提示|请选择要删除的种植行"));
    select("farm_subsidy", items().at(1));
    EXPECT_TRUE(return_says_no("确认|删除本行种植记录？", [&] { click("farm_subsidy", "删行−"); }));

    // Fills of the group, the question first where the page asks one.
    click("farm_subsidy", "空种植人填户名");
    EXPECT_TRUE(pump_until([&] {
        return std::find_if(boxes.begin(), boxes.end(), [](const auto& b) { return b.starts_with("完成|已填 1 户"); }) != boxes.end();
    }));
    rows = rows_until(3, "|李四|2|");
    // A fill that overwrites every row of the group: the Return key on its question keeps them.
    EXPECT_TRUE(return_says_no("确认|将本组所有行「晚稻」设为各行面积？", [&] { click("farm_subsidy", "晚稻全种"); }));
    click("farm_subsidy", "晚稻全种");
    EXPECT_TRUE(box_shown("确认|将本组所有行「晚稻」设为各行面积？"));
    rows = rows_until(3, "|李四|2|0|0|2|0");
    click("farm_subsidy", "种田大户批量填");
    w = dialog("种田大户批量填");
    press(w, "确定");
    EXPECT_TRUE(box_shown("提示|请填写大户姓名"));
    type_into(w, {"大户{钱}"});
    press(w, "确定");
    EXPECT_TRUE(gone(w));
    rows = rows_until(3, "|大户{钱}|");

    // Reports.
    click("farm_subsidy", "数据分析");
    w = dialog("种田数据分析");
    ASSERT_FALSE(w.empty());
    EXPECT_TRUE(has_text(w, "户数：3"));
    EXPECT_TRUE(has_text(w, "耕地：6.5 亩"));
    rt->call({"destroy", w});
    click("farm_subsidy", "村组汇总");
    w = dialog("村组汇总");
    ASSERT_FALSE(w.empty());
    EXPECT_TRUE(pump_until([&] { return rows_of(of_class(w, "Treeview").at(0)).size() == 2; }));
    EXPECT_TRUE(has_text(w, "合计：2 组 · 3 户 · 耕地 6.5 亩"));
    rt->call({"destroy", w});
    click("farm_subsidy", "种植人汇总");
    w = dialog("种植人汇总");
    ASSERT_FALSE(w.empty());
    EXPECT_TRUE(pump_until([&] { return !rows_of(of_class(w, "Treeview").at(0)).empty(); }));
    rt->call({"destroy", w});

    // Exports: the group shown, then everything, each proposing a name of its own.
    const auto last_offered = [&] { return rt->call({"lindex", rt->call({"set", "::offered"}), "end"}).text(); };
    answer_file((dir.path() / "当前.xlsx").string());
    click("farm_subsidy", "导出当前");
    EXPECT_TRUE(box_shown("完成|已导出：\n" + (dir.path() / "当前.xlsx").string()));
    EXPECT_NE(last_offered().find("-initialfile 种田补贴明细_当前筛选.xlsx"), std::string::npos) << last_offered();
    answer_file((dir.path() / "全部.xlsx").string());
    click("farm_subsidy", "导出全部");
    EXPECT_TRUE(box_shown("完成|已导出：\n" + (dir.path() / "全部.xlsx").string()));
    EXPECT_NE(last_offered().find("-initialfile 种田补贴明细_全部.xlsx"), std::string::npos) << last_offered();
    const auto current = workbook_rows(dir.path() / "当前.xlsx");
    const auto all = workbook_rows(dir.path() / "全部.xlsx");
    EXPECT_GT(all.size(), current.size());
    bool wang = false;
    for (const auto& r : all) wang = wang || (r.size() > 2 && r[2] == "王五");
    EXPECT_TRUE(wang);

    // Clearing asks for the word first.
    click("farm_subsidy", "清空");
    w = dialog("清空种田数据");
    ASSERT_FALSE(w.empty());
    type_into(w, {"全部清空（户+种植）", "清 空"});
    press(w, "确认清空");
    EXPECT_TRUE(box_shown("提示|请输入「清空」二字确认"));
    EXPECT_FALSE(gone(w));
    type_into(w, {"全部清空（户+种植）", " 清空 "});
    press(w, "确认清空");
    EXPECT_TRUE(gone(w));
    // The group asked for is gone: the box falls back to 请选择组别, and the next 查询 lists all.
    EXPECT_TRUE(pump_until([&] { return summary_line().starts_with("1组 · 0 户"); })) << summary_line();
    EXPECT_TRUE(farm_rows().empty());
    EXPECT_EQ(rt->call({combos.at(1), "get"}).text(), "请选择组别");
    click("farm_subsidy", "查询");
    EXPECT_TRUE(pump_until([&] { return summary_line().starts_with("当前 · 0 户"); })) << summary_line();
}

TEST_F(FarmPageTest, RowActionsKeepTheScrollPositionAndTheSelectedRow) {
    for (int i = 0; i < 80; ++i)
        exec(server, "INSERT INTO farm_plots(village, group_name, household, id_card, land_area) VALUES('新村','1组',%s,'',3)",
             {"户" + std::to_string(i)});
    open("farm_subsidy");
    ASSERT_EQ(rows_until(80).size(), 80u);
    const std::string view = page_view("farm_subsidy");
    settle();
    rt->call({view, "yview", "scroll", 40, "units"});
    settle();
    // The position of the first row in view.
    const auto top = [&] {
        const double first = std::stod(rt->call({view, "yview"}).elements().at(0).text());
        return static_cast<long>(first * static_cast<double>(items().size()) + 0.5);
    };
    const long at = top();
    ASSERT_GE(at, 30);
    // The plot of a row id "p<plot>" or "p<plot>_<planting>", and the household of the row `below` the first in view.
    const auto plot_of = [](const std::string& item) { return item.substr(0, item.find('_')); };
    const auto household = [&](int below) { return rt->call({view, "item", items().at(at + below), "-values"}).elements().at(2).text(); };
    const auto has_row = [](const std::vector<std::string>& rows, const std::string& part) {
        return std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.find(part) != std::string::npos; });
    };
    const std::string edited = household(3), same = household(5);
    const struct {
        const char* button;
        int row;  // below the first row in view
        std::function<void()> answer;
        std::function<bool(const std::vector<std::string>&)> done;
    } cases[] = {
        {"编辑行", 3,
         [&] {
             const std::string w = dialog("编辑 · " + edited);
             ASSERT_FALSE(w.empty());
             type_into(w, {"种植人甲", "3"});
             press(w, "保存");
         },
         [&](const auto& rows) { return has_row(rows, "|种植人甲|"); }},
        {"同户主", 5, [] {}, [&](const auto& rows) { return has_row(rows, "|" + same + "|3|"); }},
        {"加行+", 3, [] {}, [](const auto& rows) { return rows.size() == 81; }},
        // The new planting row of the split plot goes: its plot's first row takes the selection.
        {"删行−", 4, [] {}, [](const auto& rows) { return rows.size() == 80; }},
    };
    for (const auto& c : cases) {
        const std::string item = items().at(at + c.row);
        select("farm_subsidy", item);
        click("farm_subsidy", c.button);
        c.answer();
        rows_when("farm_subsidy", c.done);
        settle();
        EXPECT_EQ(top(), at) << c.button;
        const auto chosen = rt->call({view, "selection"}).elements();
        ASSERT_EQ(chosen.size(), 1u) << c.button;
        EXPECT_EQ(plot_of(chosen[0].text()), plot_of(item)) << c.button;
    }
}

// The table filled in a wide window keeps the whole ID-card number when the window narrows to
// 1280×720: the other columns scroll sideways instead.
TEST_F(FarmPageTest, AnIdCardNumberStaysWholeInANarrowWindow) {
    const std::string number = "43052119900101123X";
    exec(server, "INSERT INTO farm_plots(village, group_name, household, id_card, land_area) VALUES('新村','1组','张',%s,3)",
         {number});
    open("farm_subsidy");
    ASSERT_EQ(rows_until(1).size(), 1u);
    settle();
    const std::string view = page_view("farm_subsidy");
    const int need = text_width(*rt, rt->call({"ttk::style", "lookup", rt->call({view, "cget", "-style"}), "-font"}), number);
    for (const char* size : {"1366x768+0+0", "1280x720+0+0"}) {
        rt->call({"wm", "geometry", ".", size});
        settle();
        EXPECT_GE(std::stoi(rt->call({view, "column", "id_card", "-width"}).text()), need) << size;
    }
}

TEST_F(FarmPageTest, AReadOnlyClerkSeesNoWritingControlAndIsRefusedOnSave) {
    exec(server, "INSERT INTO farm_plots(village, group_name, household, id_card, land_area) VALUES('新村','1组','张','',3)");
    sign_in(As::viewer);
    open("farm_subsidy");
    ASSERT_EQ(rows_until(1).size(), 1u);
    for (const char* writing : {"导入耕地", "清空", "空种植人填户名", "早稻全种", "编辑行", "同户主", "加行+", "删行−"})
        EXPECT_FALSE(has_button("farm_subsidy", writing)) << writing;
    for (const char* reading : {"查询", "导出当前", "导出全部", "村组汇总", "种植人汇总", "数据分析"})
        EXPECT_TRUE(has_button("farm_subsidy", reading)) << reading;
    double_click(page_view("farm_subsidy"), items().at(0));
    const std::string w = dialog("编辑 · 张");
    ASSERT_FALSE(w.empty());
    press(w, "保存");
    EXPECT_TRUE(box_shown("失败|只读账号无写权限"));
    EXPECT_FALSE(gone(w));
}

}  // namespace
}  // namespace vamor::client::tk::test
