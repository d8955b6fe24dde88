// Vamor账本 and 村账报账登记 against the real service, behind the second password: a clerk unlocks
// once and keeps both books (filters, a negative balance in red, the forms' refusals with the
// dialog kept, edit, delete, next step, back, a bundle of three, an 已统计 entry's edit, the
// categories); a read-only clerk sees no writing control and is refused on save.
#include "gui/assistant_tools/assistant_gui_fixture.hpp"
#include "common/clock.hpp"
#include "support/portal_helpers.hpp"

namespace vamor::client::tk::test {
namespace {

class MoneyPagesTest : public AssistantGuiTest {
protected:
    // Signs in as `as` with the clerk right and opens `kind` through the gate.
    void open_as_clerk(As as, const std::string& kind) {
        vamor::test::make_clerk(server, as);
        sign_in(as);
        when_shown(*rt, "二次密码登录", [&](const std::string& w) {
            type_into(w, {vamor::test::kPin});
            invoke_button(w, "进入");
        });
        ASSERT_TRUE(page->show_kind(kind));
        settle();
    }
    std::string stage_text(const std::string& label) {
        // The value label follows its stage's title label.
        bool next = false;
        for (const auto& w : descendants_in_order(page->pages.at("reimburse").path())) {
            if (rt->call({"winfo", "class", w}).text() != "Label") continue;
            const std::string t = rt->call({w, "cget", "-text"}).text();
            if (next) return t;
            next = t == label;
        }
        return {};
    }
    // A click on a stage cell's label: its binding run as Tk runs it.
    void click_cell(const std::string& label) { rt->call({"uplevel", "#0", rt->call({"bind", label, "<Button-1>"})}); }
    std::string label_widget(const std::string& kind, const std::string& prefix) {
        for (const auto& w : descendants(*rt, page->pages.at(kind).path()))
            if (rt->call({"winfo", "class", w}).text() == "Label" && rt->call({w, "cget", "-text"}).text().starts_with(prefix))
                return w;
        return {};
    }
};

TEST_F(MoneyPagesTest, TheClerkKeepsTheLedger) {
    open_as_clerk(As::staff, "ledger");
    const auto entries = entries_of("ledger");  // month, search
    const std::string month = rt->call({entries.at(0), "get"}).text();
    ASSERT_EQ(month.size(), 7u);
    EXPECT_TRUE(label_is("ledger", "资金结余 ¥0.00"));

    // The form's own refusals keep the dialog; then the service's.
    click("ledger", "记收入");
    std::string w = dialog("记收入");
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(input_text(w, 0), "收入");
    EXPECT_EQ(input_text(w, 1).substr(0, 7), month);
    const auto refused = [&](const std::vector<std::string>& typed, const std::string& box) {
        type_into(w, typed);
        press(w, "保存");
        EXPECT_TRUE(box_shown(box));
        EXPECT_FALSE(gone(w)) << box;
    };
    refused({"收入", "2026-02-30", "100", "拨款"}, "失败|日期无效：2026-02-30");
    refused({"收入", month + "-01", "nan", "拨款"}, "失败|「金额」须为数字");
    refused({"收入", month + "-01", "0", "拨款"}, "失败|金额必须大于 0");
    refused({"收入", month + "-01", "100", ""}, "失败|请填写摘要");
    EXPECT_EQ(input_text(w, 2), "100");
    type_into(w, {"收入", month + "-01", "100", "上级拨款[$x]"});
    press(w, "保存");
    EXPECT_TRUE(gone(w));
    EXPECT_TRUE(label_is("ledger", "资金结余 ¥100.00"));

    click("ledger", "记支出");
    w = dialog("记支出");
    type_into(w, {"支出", "2020-05-06", "1250.5", "修路"});
    press(w, "保存");
    EXPECT_TRUE(gone(w));
    // The balance is the whole ledger's, red below zero; the list is this month's.
    EXPECT_TRUE(label_is("ledger", "资金结余 ¥-1,150.50"));
    EXPECT_EQ(rt->call({label_widget("ledger", "资金结余"), "cget", "-foreground"}).text(), "#8B3A3A");
    auto rows = rows_when("ledger", [](const auto& r) { return r.size() == 1; });
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].find("|收入|上级拨款[$x]|100.00|100.00"), std::string::npos) << rows[0];
    EXPECT_TRUE(label_is("ledger", month + " 收入 ¥100.00 · 支出 ¥0.00 · 1 笔"));

    // A month that is no month leaves the list as it was.
    set_entry(entries.at(0), "2026-13");
    click("ledger", "查询");
    EXPECT_TRUE(box_shown("提示|月份须为 YYYY-MM（留空为全部）"));
    EXPECT_EQ(rows_of(page_view("ledger")).size(), 1u);
    // Another month is named as such; emptied: every row, and the line names the whole ledger.
    set_entry(entries.at(0), " 2020-05 ");
    click("ledger", "查询");
    rows = rows_when("ledger", [](const auto& r) { return r.size() == 1 && r[0].find("修路") != std::string::npos; });
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(label_is("ledger", "2020-05 收入 ¥0.00 · 支出 ¥1,250.50 · 1 笔"));
    set_entry(entries.at(0), "");
    click("ledger", "查询");
    rows = rows_when("ledger", [](const auto& r) { return r.size() == 2; });
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(label_is("ledger", "全部收入 ¥100.00 · 支出 ¥1,250.50 · 2 笔"));
    EXPECT_NE(rows[0].find("|支出|修路|1,250.50|-1,150.50"), std::string::npos) << rows[0];
    // Type and summary filters.
    rt->call({combos_of("ledger").at(0), "set", "支出"});
    click("ledger", "查询");
    EXPECT_EQ(rows_when("ledger", [](const auto& r) { return r.size() == 1; }).size(), 1u);
    rt->call({combos_of("ledger").at(0), "set", "全部"});
    set_entry(entries.at(1), "拨款");
    click("ledger", "查询");
    rows = rows_when("ledger", [](const auto& r) { return r.size() == 1 && r[0].find("拨款") != std::string::npos; });
    ASSERT_EQ(rows.size(), 1u);
    set_entry(entries.at(1), "");

    // Edit by double click, delete with the question.
    click("ledger", "查询");
    rows_when("ledger", [](const auto& r) { return r.size() == 2; });
    const std::string road = rt->call({page_view("ledger"), "children", ""}).elements().at(0).text();
    double_click(page_view("ledger"), road);
    w = dialog("修改账目");
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(input_text(w, 0), "支出");
    EXPECT_EQ(input_text(w, 2), "1250.5");
    type_into(w, {"支出", "2020-05-06", "50", "修路"});
    press(w, "保存");
    EXPECT_TRUE(gone(w));
    EXPECT_TRUE(label_is("ledger", "资金结余 ¥50.00"));
    // The reload keeps the edited row selected.
    EXPECT_EQ(rt->call({page_view("ledger"), "selection"}).text(), road);
    rt->call({page_view("ledger"), "selection", "remove", road});
    click("ledger", "删除");
    EXPECT_TRUE(box_shown("提示|请先选择一笔账"));
    select("ledger", road);
    EXPECT_TRUE(return_says_no("确认|删除「修路」？", [&] { click("ledger", "删除"); }));  // Return keeps it
    click("ledger", "删除");
    EXPECT_TRUE(box_shown("确认|删除「修路」？"));
    EXPECT_TRUE(label_is("ledger", "资金结余 ¥100.00"));
}

TEST_F(MoneyPagesTest, TheClerkMovesReimbursementsThroughTheirStages) {
    open_as_clerk(As::staff, "reimburse");
    EXPECT_TRUE(pump_until([&] { return stage_text("待报账") == "0 笔 · ¥0.00"; })) << stage_text("待报账");
    const auto add = [&](const std::string& date, const std::string& category, const std::string& amount,
                         const std::string& reason) {
        click("reimburse", "登待报账");
        const std::string w = dialog("登待报账");
        type_into(w, {date, category, amount, reason});
        press(w, "保存");
        EXPECT_TRUE(gone(w)) << reason;
    };
    // Refusals first.
    click("reimburse", "登待报账");
    std::string w = dialog("登待报账");
    type_into(w, {"2026-1-5", "办公用品", "10"});
    press(w, "保存");
    EXPECT_TRUE(box_shown("失败|发生日期请按 YYYY-MM-DD 填写"));
    type_into(w, {"2026-01-05", "办公用品", "abc"});
    press(w, "保存");
    EXPECT_TRUE(box_shown("失败|「金额」须为数字"));
    type_into(w, {"2026-01-05", "办公用品", "-3"});
    press(w, "保存");
    EXPECT_TRUE(box_shown("失败|金额必须大于 0"));
    EXPECT_FALSE(gone(w));
    rt->call({"destroy", w});

    add("2026-01-05", "办公用品", "10", "纸笔");
    add("2026-01-06", "办公用品", "20.5", "墨盒");
    add("2026-01-07", "差旅费", "30", "去镇里");
    add("2026-01-08", "差旅费", "40", "去县里");
    EXPECT_TRUE(pump_until([&] { return stage_text("待报账") == "4 笔 · ¥100.50"; })) << stage_text("待报账");
    auto rows = rows_when("reimburse", [](const auto& r) { return r.size() == 4; });
    ASSERT_EQ(rows.size(), 4u);

    // Three into a bundle of a new category; the page ends on 已开票 with one 汇总 row.
    const auto items = rt->call({page_view("reimburse"), "children", ""}).elements();
    click("reimburse", "组合开票");
    EXPECT_TRUE(box_shown("提示|请至少勾选两条待报账再组合开票"));
    rt->call({page_view("reimburse"), "selection", "set", tk::Obj::list({items[0], items[1], items[2]})});
    click("reimburse", "组合开票");
    w = dialog("组合开票");
    ASSERT_FALSE(w.empty());
    EXPECT_TRUE(has_text(w, "已选 3 条，填写汇总费用项"));
    type_into(w, {"村务汇总[1]"});
    press(w, "确认组合");
    EXPECT_TRUE(box_shown("完成|已组合开票，进入已开票"));
    rows = rows_when("reimburse", [](const auto& r) { return r.size() == 1 && r[0].ends_with("|汇总"); });
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].find("|村务汇总[1]|"), std::string::npos) << rows[0];
    EXPECT_TRUE(pump_until([&] { return stage_text("待报账") == "1 笔 · ¥10.00"; })) << stage_text("待报账");
    EXPECT_EQ(stage_text("已开票"), "1 笔 · ¥90.50");

    // Bundling on 已开票 is refused; next step, then back with the question.
    const std::string bundle = rt->call({page_view("reimburse"), "children", ""}).elements().at(0).text();
    rt->call({page_view("reimburse"), "selection", "set", tk::Obj::list({bundle, bundle})});
    click("reimburse", "下一步");
    EXPECT_TRUE(box_shown("完成|已进入「已统计」"));
    EXPECT_TRUE(pump_until([&] { return rows_of(page_view("reimburse")).empty(); }));
    // A click on the 已统计 cell switches the list.
    const std::string counted_cell = widget_with(page->pages.at("reimburse").path(), "Label", "已统计");
    ASSERT_FALSE(counted_cell.empty());
    click_cell(counted_cell);
    rows = rows_when("reimburse", [](const auto& r) { return r.size() == 1; });
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rt->call({"set", rt->call({of_class(page->pages.at("reimburse").path(), "TRadiobutton").at(0), "cget", "-variable"})}).text(), "已统计");
    // Its edit: date, category and amount disabled; only the reason and remark change.
    double_click(page_view("reimburse"), bundle);
    w = dialog("修改报账");
    ASSERT_FALSE(w.empty());
    const auto fields = inputs(w);
    for (int i : {0, 1, 2}) EXPECT_EQ(rt->call({fields.at(i), "cget", "-state"}).text(), "disabled") << i;
    rt->call({fields.at(3), "delete", 0, "end"});
    rt->call({fields.at(3), "insert", 0, "一月汇总"});
    press(w, "保存");
    EXPECT_TRUE(gone(w));
    rows = rows_when("reimburse", [](const auto& r) { return r.size() == 1 && r[0].find("一月汇总") != std::string::npos; });
    EXPECT_NE(rows.at(0).find("|村务汇总[1]|一月汇总|90.50|"), std::string::npos) << rows.at(0);
    rt->call({page_view("reimburse"), "selection", "set", bundle});
    answers["确认"] = "no";
    click("reimburse", "退回");
    EXPECT_TRUE(box_shown("确认|确认退回上一步？"));
    answers.erase("确认");
    click("reimburse", "退回");
    EXPECT_TRUE(box_shown("完成|已退回「已开票」"));
    EXPECT_TRUE(pump_until([&] { return stage_text("已开票") == "1 笔 · ¥90.50"; }));

    // 待报账: delete the one left.
    click_cell(widget_with(page->pages.at("reimburse").path(), "Label", "待报账"));
    rows = rows_when("reimburse", [](const auto& r) { return r.size() == 1 && r[0].find("纸笔") != std::string::npos; });
    ASSERT_EQ(rows.size(), 1u);
    click("reimburse", "删除");
    EXPECT_TRUE(box_shown("提示|请先选择记录"));
    select("reimburse", rt->call({page_view("reimburse"), "children", ""}).elements().at(0).text());
    EXPECT_TRUE(return_says_no("确认|仅待报账可删除，确认删除？", [&] { click("reimburse", "删除"); }));  // Return keeps it
    click("reimburse", "删除");
    EXPECT_TRUE(box_shown("确认|仅待报账可删除，确认删除？"));
    EXPECT_TRUE(pump_until([&] { return rows_of(page_view("reimburse")).empty(); }));
}

TEST_F(MoneyPagesTest, CategoriesAndTheirRefusals) {
    open_as_clerk(As::staff, "reimburse");
    click("reimburse", "费用项");
    const std::string w = dialog("费用项设置");
    ASSERT_FALSE(w.empty());
    const std::string list = of_class(w, "Treeview").at(0);
    const std::string name = of_class(w, "TEntry").at(0);
    set_entry(name, "项目费{x}");
    toggle(w, "需关联项目");
    invoke_button(w, "添加");
    EXPECT_TRUE(pump_until([&] {
        for (const auto& r : rows_of(list))
            if (r.find("|项目费{x}|是") != std::string::npos) return true;
        return false;
    }));
    set_entry(name, "项目费{x}");
    invoke_button(w, "添加");
    EXPECT_TRUE(box_shown("失败|该费用项已存在"));
    EXPECT_FALSE(gone(w));
    // The Return key on the question of 删除选中 keeps the item.
    for (const auto& item : rt->call({list, "children", ""}).elements())
        if (rt->call({list, "item", item.text(), "-values"}).text().find("项目费{x}") != std::string::npos)
            rt->call({list, "selection", "set", item.text()});
    EXPECT_TRUE(return_says_no("确认|删除该费用项？", [&] { invoke_button(w, "删除选中"); }));
    const auto kept = rows_of(list);
    EXPECT_EQ(std::count_if(kept.begin(), kept.end(), [](const auto& r) { return r.find("|项目费{x}|") != std::string::npos; }), 1);
    rt->call({"destroy", w});
    // The forms offer the new name; the service refuses a category that needs a project.
    click("reimburse", "登待报账");
    const std::string form = dialog("登待报账");
    const auto fields = inputs(form);
    const auto offered = rt->call({fields.at(1), "cget", "-values"}).elements();
    EXPECT_NE(std::find_if(offered.begin(), offered.end(), [](const auto& v) { return v.text() == "项目费{x}"; }), offered.end());
    type_into(form, {"2026-01-05", "项目费{x}", "10"});
    press(form, "保存");
    EXPECT_TRUE(box_shown("失败|该费用项需关联项目。项目资料库尚未完善，暂不能报账。"));
    EXPECT_FALSE(gone(form));
}

TEST_F(MoneyPagesTest, AReadOnlyClerkSeesNoWritingControlAndIsRefusedOnSave) {
    vamor::test::make_clerk(server, As::admin);
    vamor::test::Portal admin(server, As::admin);
    ASSERT_EQ(admin.post("/api/portal/ledger/records",
                         {{"type", "income"}, {"amount", 5}, {"note", "拨款"}, {"record_date", today_local()}})
                  .status,
              200);
    open_as_clerk(As::viewer, "ledger");
    for (const char* writing : {"记收入", "记支出", "编辑", "删除"}) EXPECT_FALSE(has_button("ledger", writing)) << writing;
    EXPECT_TRUE(has_button("ledger", "查询"));
    const auto rows = rows_when("ledger", [](const auto& r) { return r.size() == 1; });
    ASSERT_EQ(rows.size(), 1u);
    double_click(page_view("ledger"), rt->call({page_view("ledger"), "children", ""}).elements().at(0).text());
    const std::string w = dialog("修改账目");
    ASSERT_FALSE(w.empty());
    press(w, "保存");
    EXPECT_TRUE(box_shown("失败|只读账号无写权限"));
    EXPECT_FALSE(gone(w));
    rt->call({"destroy", w});
    ASSERT_TRUE(page->show_kind("reimburse"));
    settle();
    for (const char* writing : {"登待报账", "费用项", "组合开票", "下一步", "退回", "编辑", "删除"})
        EXPECT_FALSE(has_button("reimburse", writing)) << writing;
    EXPECT_TRUE(has_button("reimburse", "查询"));
}

}  // namespace
}  // namespace vamor::client::tk::test
