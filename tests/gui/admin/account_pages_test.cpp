// The own-password dialog by its three ways in, the operation-log page and the accounts page with
// its dialogs, against the real service; every refusal with its text, and names with Tcl
// metacharacters shown and sent literally.
#include <algorithm>
#include <cctype>

#include "gui/admin/admin_gui_fixture.hpp"

namespace vamor::client::tk::test {
namespace {

using AccountPagesTest = AdminGuiTest;

int login_status(vamor::test::ApiServer& server, const std::string& user, const std::string& password) {
    return server.post("/api/login", Json{{"username", user}, {"password", password}}, As::anon).status;
}

TEST_F(AccountPagesTest, PasswordDialogOpensThreeWaysAndChangesThePassword) {
    // The sidebar button of an administrator.
    invoke_button(page->widget().path(), "修改密码");
    std::string w = dialog("修改密码");
    ASSERT_FALSE(w.empty());
    rt->call({"destroy", w});
    // The personal menu's entry.
    page->select_menu("personal");
    page->top_tab_btns.at("_password").call({"invoke"});
    w = dialog("修改密码");
    ASSERT_FALSE(w.empty());
    rt->call({"destroy", w});
    // The weak-password question, answered yes; the dialog clears the flag.
    sign_in(As::staff, Json{{"_must_change_password", true}});
    w = dialog("修改密码");
    ASSERT_FALSE(w.empty());
    EXPECT_TRUE(box_shown("安全提示|当前账号仍在使用默认的弱初始密码，存在安全风险。\n是否现在修改密码？"));
    EXPECT_FALSE(truthy(page->user["_must_change_password"]));

    const struct {
        std::vector<std::string> typed;
        std::string box;
        int field;  // the input the cursor is back in once the box is answered; -1: none named
    } refusals[] = {
        {{vamor::test::kStaffPassword, "abcdef1", "abcdef2"}, "失败|两次新密码不一致", 2},
        {{vamor::test::kStaffPassword, "  ab1  ", "  ab1  "}, "失败|新密码至少 6 位", 1},
        {{"wrong-old-pw", "Fresh[$x]{1}", "Fresh[$x]{1}"}, "失败|原密码不正确", -1},
    };
    for (const auto& r : refusals) {
        type_into(w, r.typed);
        rt->call({"focus", "-force", w});  // on the window, away from every input
        press(w, "确定");
        EXPECT_TRUE(box_shown(r.box));
        EXPECT_FALSE(gone(w)) << r.box;
        EXPECT_EQ(input_text(w, 1), r.typed[1]);  // what was typed stays
        if (r.field >= 0) {
            EXPECT_TRUE(pump_until([&] { return rt->call({"focus"}).text() == inputs(w).at(r.field); })) << r.box;
        }
    }
    // Enter in the last field presses 确定, as in 二次密码登录.
    type_into(w, {vamor::test::kStaffPassword, " Fresh[$x]{1} ", " Fresh[$x]{1} "});
    const std::string last = inputs(w).at(2);
    rt->call({"focus", "-force", last});
    rt->call({"event", "generate", last, "<KeyPress>", "-keysym", "Return"});
    EXPECT_TRUE(box_shown("完成|密码已修改。若勾选了记住密码，下次登录将使用新密码。"));
    EXPECT_TRUE(gone(w));
    EXPECT_EQ(login_status(server, "staff", "Fresh[$x]{1}"), 200);  // trimmed, literally
    EXPECT_NE(login_status(server, "staff", vamor::test::kStaffPassword), 200);
}

TEST_F(AccountPagesTest, OperationLogSearchesAndFiltersTheNewestHundred) {
    for (int i = 0; i < 105; ++i)
        exec(server, "INSERT INTO op_logs(user_id, action, target_type, target_id, detail, created_at) VALUES(%s,'create','resident',%s,%s,%s)",
             {server.user_id(As::staff), i, "第" + std::to_string(i) + "条", "2026-01-01 08:00:00"});
    exec(server, "INSERT INTO op_logs(user_id, action, target_type, target_id, detail, created_at) VALUES(%s,'export','residents',0,%s,'2026-02-01 09:00:00')",
         {server.user_id(As::admin), "导出 [exit] {$x} \"q\""});
    open("op_logs");
    auto rows = rows_when("op_logs", [](const auto& r) { return r.size() >= 100; });
    EXPECT_EQ(rows.size(), 100u);
    // The newest first: the export in words, its target id 0 left empty and its detail as stored.
    EXPECT_TRUE(rows.front().starts_with("2026-02-01 09:00:00|")) << rows.front();
    EXPECT_TRUE(rows.front().ends_with("|导出|居民||导出 [exit] {$x} \"q\"")) << rows.front();

    // The filter offers the actions in words and sends their codes.
    const auto bar = inputs(page->pages.at("op_logs").path());
    for (const auto& v : rt->call({bar.at(1), "cget", "-values"}).elements()) {
        const std::string word = v.text();
        EXPECT_TRUE(std::none_of(word.begin(), word.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
            << word;
    }
    rt->call({bar.at(1), "set", "导出"});
    invoke_button(page->pages.at("op_logs").path(), "查询");
    rows = rows_when("op_logs", [](const auto& r) { return r.size() == 1; });
    ASSERT_EQ(rows.size(), 1u);
    rt->call({bar.at(1), "set", "全部操作"});
    rt->call({"event", "generate", bar.at(0), "<FocusIn>"});  // the placeholder goes
    rt->call({bar.at(0), "delete", 0, "end"});
    rt->call({bar.at(0), "insert", 0, "第10"});
    invoke_button(page->pages.at("op_logs").path(), "查询");
    rows = rows_when("op_logs", [](const auto& r) { return r.size() == 6; });  // 第10, 第100 … 第104
    EXPECT_EQ(rows.size(), 6u);
    EXPECT_TRUE(rows.back().find("staff用户|新增|居民|10|第10条") != std::string::npos) << rows.back();
}

TEST_F(AccountPagesTest, AccountsAreCreatedBoundSwitchedAndReset) {
    const auto secretary = exec(server, "INSERT INTO residents(name) VALUES('张[书记]')");
    ASSERT_EQ(server.post("/api/committee_members", {{"resident_id", secretary}, {"role_title", "书记"}}).status, 200);
    ASSERT_EQ(server.post("/api/committee_members", {{"name", "驻村乙"}, {"team_type", "stationed"}}).status, 200);
    open("users");
    auto rows = rows_when("users", [](const auto& r) { return r.size() >= 3; });
    ASSERT_EQ(rows.size(), 3u);

    invoke_button(page->pages.at("users").path(), "新建账号");
    std::string w = dialog("新建账号");
    ASSERT_FALSE(w.empty());
    ASSERT_TRUE(pump_until([&] { return !inputs(w).empty(); }));
    // The cadre fills an empty display name with the cadre's name.
    type_into(w, {"new{$u}", "pass[1]23", "", "录入员", "村委·书记 张[书记]"});
    EXPECT_EQ(input_text(w, 2), "张[书记]");
    toggle(w, "报账员（可见Vamor账本/报账）");
    type_into(w, {"new{$u}", "pass[1]23", "张[书记]", "录入员", "村委·书记 张[书记]", "12"});
    press(w, "创建");
    EXPECT_TRUE(box_shown("失败|报账员必须设置二次密码（至少4位）"));
    type_into(w, {"new{$u}", "pass[1]23", "张[书记]", "只读", "村委·书记 张[书记]", "1234"});
    press(w, "创建");
    ASSERT_TRUE(pump_until([&] { return gone(w); }));
    rows = rows_when("users", [](const auto& r) { return r.size() == 4; });
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_TRUE(rows.back().find("|new{$u}|张[书记]|只读|村委·书记 张[书记]|是|已设|启用|") != std::string::npos) << rows.back();
    EXPECT_EQ(login_status(server, "new{$u}", "pass[1]23"), 200);

    // The bound cadre is no longer offered for a new account.
    invoke_button(page->pages.at("users").path(), "新建账号");
    w = dialog("新建账号");
    ASSERT_TRUE(pump_until([&] { return inputs(w).size() >= 5; }));
    const auto offered = rt->call({inputs(w).at(4), "cget", "-values"}).elements();
    EXPECT_EQ(offered.size(), 2u);  // 不绑定 and the stationed cadre
    type_into(w, {"new{$u}", "pass[1]23"});
    press(w, "创建");
    EXPECT_TRUE(box_shown("失败|用户名已存在"));
    rt->call({"destroy", w});

    // Binding: the new account's cadre is preselected; a second account bound to it is refused.
    const std::string new_id = rows.back().substr(0, rows.back().find('|'));
    select("users", std::to_string(server.user_id(As::staff)));
    invoke_button(page->pages.at("users").path(), "绑定村干部");
    w = dialog("绑定村干部 · staff");
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(input_text(w, 0), "（不绑定）");
    type_into(w, {"村委·书记 张[书记]"});
    press(w, "保存");
    EXPECT_TRUE(box_shown("失败|该村干部已绑定账号「new{$u}」"));
    std::string stationed;
    for (const auto& v : rt->call({inputs(w).at(0), "cget", "-values"}).elements())
        if (v.text().find("驻村乙") != std::string::npos) stationed = v.text();
    EXPECT_TRUE(stationed.starts_with("驻村")) << stationed;
    type_into(w, {stationed});
    press(w, "保存");
    EXPECT_TRUE(box_shown("完成|绑定已保存"));
    rows = rows_when("users", [](const auto& r) { return r.size() == 4 && r[1].find("驻村乙") != std::string::npos; });
    EXPECT_NE(rows.at(1).find("|" + stationed + "|"), std::string::npos) << rows.at(1);

    // 启停切换: the own account is refused; another one goes off and on.
    select("users", std::to_string(server.user_id(As::admin)));
    invoke_button(page->pages.at("users").path(), "启停切换");
    EXPECT_TRUE(box_shown("失败|不能停用当前登录账号"));
    select("users", new_id);
    invoke_button(page->pages.at("users").path(), "启停切换");
    rows = rows_when("users", [](const auto& r) { return r.size() == 4 && r.back().find("|停用|") != std::string::npos; });
    EXPECT_NE(rows.back().find("|停用|"), std::string::npos);

    // 重置密码: too short, then saved; without a selection the page asks for one.
    rt->call({page_view("users"), "selection", "set", tk::Obj::list(std::vector<std::string>{})});
    invoke_button(page->pages.at("users").path(), "重置密码");
    EXPECT_TRUE(box_shown("提示|请先选择账号"));
    select("users", std::to_string(server.user_id(As::staff)));
    invoke_button(page->pages.at("users").path(), "重置密码");
    w = dialog("重置密码");
    type_into(w, {" 12345 "});
    press(w, "保存");
    EXPECT_TRUE(box_shown("失败|密码至少6位"));
    type_into(w, {"Reset{$}9"});
    press(w, "保存");
    EXPECT_TRUE(box_shown("完成|密码已重置"));
    EXPECT_EQ(login_status(server, "staff", "Reset{$}9"), 200);
}

}  // namespace
}  // namespace vamor::client::tk::test
