// 一卡通 against the real service: a generated village synced into more than 500 rows, the count
// line and status buttons with their navigation, the group fall-back, the resident picker, the
// form's refusals (its own and the service's) with the dialog kept, edit, delete, the export read
// back (all rows of the filters, written whole or not at all), and a read-only clerk.
#include <regex>
#include <sstream>

#include "gui/assistant_tools/assistant_gui_fixture.hpp"

namespace vamor::client::tk::test {
namespace {

class HeadCardPageTest : public AssistantGuiTest {
protected:
    std::int64_t count(const std::string& sql) {
        return vamor::test::rows(server, sql).at(0)["n"].get<std::int64_t>();
    }
};

constexpr int kHouseholds = 300;  // 600 residents

TEST_F(HeadCardPageTest, SyncFillsMoreThanAListAndTheStatusButtonsNavigate) {
    seed_village(kHouseholds);
    open("head_card");
    EXPECT_TRUE(label_is("head_card", "共 0 人"));
    click("head_card", "从居民同步");
    EXPECT_TRUE(box_shown("确认|按全部在世居民批量补建一卡通档案？\n（已有身份证/居民关联的会跳过，银行账号需自行填写）"));
    EXPECT_TRUE(box_shown("完成|新建 600 人，跳过 0 人"));
    EXPECT_TRUE(label_is("head_card", "共 600 人"));
    EXPECT_EQ(rows_when("head_card", [](const auto& r) { return r.size() == 500; }).size(), 500u);
    const std::string status_btn = widget_with(page->pages.at("head_card").path(), "Button", "未登记 600");
    ASSERT_FALSE(status_btn.empty());

    // A second sync skips everyone; the status button then lists the rows of its status.
    click("head_card", "从居民同步");
    EXPECT_TRUE(box_shown("完成|新建 0 人，跳过 600 人"));
    exec(server, "UPDATE head_onecards SET status='挂失' WHERE id IN (1, 2, 3)");
    click("head_card", "查询");
    std::string lost;
    ASSERT_TRUE(pump_until([&] { return !(lost = widget_with(page->pages.at("head_card").path(), "Button", "挂失 3")).empty(); }));
    EXPECT_FALSE(widget_with(page->pages.at("head_card").path(), "Button", "未登记 597").empty());
    rt->call({lost, "invoke"});
    EXPECT_TRUE(label_is("head_card", "共 3 人"));
    auto rows = rows_when("head_card", [](const auto& r) { return r.size() == 3; });
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rt->call({combos_of("head_card").at(1), "get"}).text(), "挂失");
    // The name with Tcl metacharacters shows as it is.
    EXPECT_NE(std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.find("|王[$x]{|") != std::string::npos; }),
              rows.end());

    // A group that no longer occurs falls back to 全部小组.
    const auto combos = combos_of("head_card");
    rt->call({combos.at(1), "set", "全部状态"});
    rt->call({combos.at(0), "set", "二组"});
    click("head_card", "查询");
    EXPECT_TRUE(label_is("head_card", "共 300 人"));
    exec(server, "DELETE FROM head_onecards WHERE group_name='二组'");
    exec(server, "UPDATE residents SET household_id=1 WHERE household_id IN (SELECT id FROM households WHERE group_id=2)");
    exec(server, "DELETE FROM households WHERE group_id=2");
    click("head_card", "查询");
    EXPECT_TRUE(label_is("head_card", "共 0 人"));
    EXPECT_EQ(rt->call({combos.at(0), "get"}).text(), "全部小组");
    click("head_card", "查询");
    EXPECT_TRUE(label_is("head_card", "共 300 人"));
}

TEST_F(HeadCardPageTest, PickerFormRefusalsEditDeleteAndExport) {
    seed_village(3);
    open("head_card");
    click("head_card", "从居民新增");
    std::string w = dialog("从居民新增一卡通");
    ASSERT_FALSE(w.empty());
    // The cursor starts in the search field, not in the list of residents found.
    EXPECT_TRUE(pump_until([&] { return rt->call({"focus"}).text() == of_class(w, "TEntry").at(0); }))
        << "the cursor is in " << rt->call({"focus"}).text();
    const std::string text = of_class(w, "Text").at(0);
    // The residents found, one a line: "#id name …", without an index of the program's own.
    const auto lines = [&](const std::string& t) {
        std::vector<std::string> out;
        std::istringstream in(rt->call({t, "get", "1.0", "end"}).text());
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(line);
        return out;
    };
    ASSERT_TRUE(pump_until([&] { return lines(text).size() >= 6; }));
    for (const auto& line : lines(text)) EXPECT_TRUE(std::regex_match(line, std::regex("#[0-9]+ .+"))) << line;
    EXPECT_EQ(lines(text).at(0).rfind("#1 王[$x]{ ", 0), 0u) << lines(text).at(0);
    // A line that is no result: the picker stays.
    rt->call({text, "mark", "set", "insert", "end"});
    press(w, "选中并填写");
    EXPECT_TRUE(box_shown("提示|请先点选一行居民"));
    ASSERT_FALSE(gone(w));
    rt->call({text, "mark", "set", "insert", "1.3"});
    invoke_button(w, "选中并填写");
    EXPECT_TRUE(gone(w));
    w = dialog("新增一卡通");
    ASSERT_FALSE(w.empty());
    // 姓名, 村民小组, 身份证, 手机, 银行账号, 开户行, 状态, 户籍户ID, 居民ID, 备注
    EXPECT_EQ(input_text(w, 0), "王[$x]{");
    EXPECT_EQ(input_text(w, 1), "一组");
    EXPECT_EQ(input_text(w, 5), "农村信用社");
    EXPECT_EQ(input_text(w, 6), "正常");
    EXPECT_EQ(input_text(w, 7), "1");
    EXPECT_EQ(input_text(w, 8), "1");
    const std::string card = input_text(w, 2), phone = input_text(w, 3);
    EXPECT_EQ(card.size(), 18u);

    const auto refused = [&](const std::vector<std::string>& typed, const std::string& box) {
        type_into(w, typed);
        press(w, "保存");
        EXPECT_TRUE(box_shown(box));
        EXPECT_FALSE(gone(w)) << box;
    };
    refused({"王[$x]{", "一组", card, phone, "6217001", "农村信用社", "正常", "1.5"}, "失败|「关联户籍户ID」须为整数");
    EXPECT_EQ(input_text(w, 4), "6217001");
    refused({"  "}, "失败|请填写姓名");
    refused({"王[$x]{", "一组", card, phone, "6217001", "农村信用社", "丢了", "1"}, "失败|状态须为：正常/未登记/挂失/注销");
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM head_onecards"), 0);
    type_into(w, {"王[$x]{", "一组", card, phone, "6217001", "农村信用社", "正常", "1"});
    press(w, "保存");
    EXPECT_TRUE(gone(w));
    auto rows = rows_when("head_card", [](const auto& r) { return r.size() == 1; });
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].find("|王[$x]{|"), std::string::npos) << rows[0];
    EXPECT_NE(rows[0].find("|6217001|农村信用社|正常"), std::string::npos) << rows[0];

    // The same resident again: the service refuses, the dialog keeps what was typed.
    click("head_card", "从居民新增");
    w = dialog("从居民新增一卡通");
    const std::string text2 = of_class(w, "Text").at(0);
    ASSERT_TRUE(pump_until([&] { return lines(text2).size() >= 6; }));
    rt->call({text2, "mark", "set", "insert", "1.0"});
    invoke_button(w, "选中并填写");
    w = dialog("新增一卡通");
    const std::string account = inputs(w).at(4);
    set_entry(account, "6217002");
    press(w, "保存");
    EXPECT_TRUE(box_shown("失败|该身份证已有一卡通档案"));
    ASSERT_FALSE(gone(w));
    EXPECT_EQ(input_text(w, 4), "6217002");
    refused({"王[$x]{", "一组", "", "", "6217001", "", "", "", "", ""}, "失败|该银行账号已存在");
    rt->call({"destroy", w});
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM head_onecards"), 1);

    // The card added is the one selected. Edit through the button, then the export read back, then delete.
    const std::string id = rt->call({page_view("head_card"), "children", ""}).elements().at(0).text();
    EXPECT_EQ(rt->call({page_view("head_card"), "selection"}).text(), id);
    rt->call({page_view("head_card"), "selection", "set", tk::Obj::list({})});
    click("head_card", "编辑");
    EXPECT_TRUE(box_shown("提示|请先选择一条记录"));
    select("head_card", id);
    click("head_card", "编辑");
    w = dialog("编辑一卡通");
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(input_text(w, 4), "6217001");
    type_into(w, {"王[$x]{", "一组", card, phone, "6217009", "农商银行", "挂失"});
    press(w, "保存");
    EXPECT_TRUE(gone(w));
    rows = rows_when("head_card", [](const auto& r) { return r.size() == 1 && r[0].find("6217009") != std::string::npos; });
    EXPECT_NE(rows.at(0).find("|6217009|农商银行|挂失"), std::string::npos) << rows.at(0);

    vamor::test::TempDir out;
    answer_file((out.path() / "一卡通.xlsx").string());
    click("head_card", "导出");
    EXPECT_TRUE(box_shown("完成|已导出：\n" + (out.path() / "一卡通.xlsx").string()));
    EXPECT_NE(rt->call({"lindex", rt->call({"set", "::offered"}), "end"}).text().find("一卡通.xlsx"), std::string::npos);
    const auto sheet = workbook_rows(out.path() / "一卡通.xlsx");
    ASSERT_EQ(sheet.size(), 3u);  // title, headings, the row
    EXPECT_EQ(sheet[2].at(2), "王[$x]{");
    EXPECT_EQ(sheet[2].at(5), "6217009");
    // A folder that does not exist: "失败", and nothing is left behind.
    const auto missing = out.path() / "无此文件夹" / "一卡通.xlsx";
    answer_file(missing.string());
    click("head_card", "导出");
    EXPECT_TRUE(box_shown("失败|无法写入文件：" + missing.string()));
    EXPECT_FALSE(std::filesystem::exists(missing));

    select("head_card", id);
    answers["确认"] = "no";
    click("head_card", "删除");
    EXPECT_TRUE(box_shown("确认|删除一卡通「王[$x]{」？"));
    answers.erase("确认");
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM head_onecards"), 1);
    select("head_card", id);
    click("head_card", "删除");
    EXPECT_TRUE(pump_until([&] { return rows_of(page_view("head_card")).empty(); }));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM head_onecards"), 0);
}

TEST_F(HeadCardPageTest, AReadOnlyClerkSeesNoWritingControlAndIsRefusedOnSave) {
    seed_village(3);
    sign_in(As::admin);
    open("head_card");
    click("head_card", "从居民同步");
    EXPECT_TRUE(box_shown("完成|新建 6 人，跳过 0 人"));
    sign_in(As::viewer);
    open("head_card");
    const auto rows = rows_when("head_card", [](const auto& r) { return r.size() == 6; });
    ASSERT_EQ(rows.size(), 6u);
    for (const char* writing : {"对比导入", "删除", "编辑", "从居民新增", "从居民同步"})
        EXPECT_FALSE(has_button("head_card", writing)) << writing;
    for (const char* reading : {"查询", "导出", "未登记 6"}) EXPECT_TRUE(has_button("head_card", reading)) << reading;
    // Masked numbers for a viewer.
    EXPECT_EQ(rows[0].find("4305211960"), std::string::npos) << rows[0];
    double_click(page_view("head_card"), rt->call({page_view("head_card"), "children", ""}).elements().at(0).text());
    const std::string w = dialog("编辑一卡通");
    ASSERT_FALSE(w.empty());
    press(w, "保存");
    EXPECT_TRUE(box_shown("失败|只读账号无写权限"));
    EXPECT_FALSE(gone(w));
}

}  // namespace
}  // namespace vamor::client::tk::test
