// The clerk right and the second password against the real service: the administrator's dialog
// 报账权限, and the gate of the money books with its question, 设置二次密码 and 二次密码登录;
// after an unlock every request carries the unlock token.
#include "gui/admin/admin_gui_fixture.hpp"
#include "support/portal_helpers.hpp"

namespace vamor::client::tk::test {
namespace {

using PortalGateTest = AdminGuiTest;

TEST_F(PortalGateTest, AdministratorSetsTheClerkRightAndTheSecondPassword) {
    open("users");
    rows_when("users", [](const auto& r) { return r.size() == 3; });
    const std::string staff = std::to_string(server.user_id(As::staff));
    select("users", staff);
    invoke_button(page->pages.at("users").path(), "报账权限");
    std::string w = dialog("报账权限 · staff");
    ASSERT_FALSE(w.empty());
    EXPECT_TRUE(has_text(w, "尚未设置二次密码"));
    EXPECT_FALSE(has_text(w, "管理员也可关闭报账员；关闭后账号管理里仍可再打开。"));
    type_into(w, {" 12 "});
    press(w, "保存");
    EXPECT_TRUE(box_shown("失败|二次密码至少4位"));
    toggle(w, "设为报账员（可进Vamor账本 / 村账报账）");
    type_into(w, {""});
    press(w, "保存");
    EXPECT_TRUE(box_shown("失败|设为报账员时请填写二次密码"));
    type_into(w, {" 2468 "});
    press(w, "保存");
    EXPECT_TRUE(box_shown("完成|报账权限已保存"));
    // The staff account is the second row.
    auto rows = rows_when("users", [](const auto& r) { return r.size() == 3 && r[1].find("|是|已设|") != std::string::npos; });
    ASSERT_NE(rows.at(1).find("|是|已设|"), std::string::npos) << rows.at(1);
    EXPECT_EQ(server.post("/api/portal/auth/unlock", Json{{"pin", "2468"}}, As::staff).status, 200);

    // Off again with the field left empty: no second password needed, the stored one kept.
    select("users", staff);
    invoke_button(page->pages.at("users").path(), "报账权限");
    w = dialog("报账权限 · staff");
    EXPECT_TRUE(has_text(w, "已设置二次密码"));
    toggle(w, "设为报账员（可进Vamor账本 / 村账报账）");
    press(w, "保存");
    EXPECT_TRUE(pump_until([&] { return gone(w); }));
    rows = rows_when("users", [](const auto& r) { return r.size() == 3 && r[1].find("|否|已设|") != std::string::npos; });
    EXPECT_NE(rows.at(1).find("|否|已设|"), std::string::npos) << rows.at(1);

    select("users", std::to_string(server.user_id(As::admin)));
    invoke_button(page->pages.at("users").path(), "报账权限");
    w = dialog("报账权限 · ");
    EXPECT_TRUE(has_text(w, "管理员也可关闭报账员；关闭后账号管理里仍可再打开。"));
    rt->call({"destroy", w});
}

TEST_F(PortalGateTest, AClerkSetsASecondPasswordAndUnlocksOnce) {
    exec(server, "UPDATE users SET is_reimburse_clerk=1, portal_pin_hash='' WHERE id=%s", {server.user_id(As::staff)});
    sign_in(As::staff);
    ASSERT_TRUE(page->can_portal_finance);
    ASSERT_FALSE(page->has_portal_pin);

    // No: the page stays shut and nothing was set.
    answers["二次密码"] = "no";
    EXPECT_FALSE(page->show_kind("ledger"));
    EXPECT_TRUE(box_shown("二次密码|您尚未设置账本/报账二次密码。\n是否现在设置？（设置后才能进入）"));
    EXPECT_NE(page->current_kind, "ledger");
    answers.erase("二次密码");

    // Yes: set (after two refusals), then the unlock dialog at once (after two more).
    const auto step = [&](const std::string& w, const std::vector<std::string>& typed, const std::string& button,
                          const std::string& box) {
        type_into(w, typed);
        const std::size_t before = boxes.size();
        invoke_button(w, button);
        EXPECT_TRUE(pump_until([&] { return boxes.size() > before; })) << box;
        EXPECT_EQ(boxes.back(), box);
    };
    when_shown(*rt, "设置二次密码", [&](const std::string& w) {
        step(w, {"123", "123"}, "保存", "失败|二次密码至少4位");
        step(w, {"2468", "2469"}, "保存", "失败|两次输入不一致");
        step(w, {" [$x] ", "[$x]"}, "保存", "完成|二次密码已保存");
    });
    when_shown(*rt, "二次密码登录", [&](const std::string& w) {
        step(w, {" "}, "进入", "失败|请输入二次密码");
        step(w, {"9999"}, "进入", "失败|二次密码错误");
        type_into(w, {"[$x]"});
        // Enter in the field presses 进入.
        rt->call({"focus", "-force", inputs(w).at(0)});
        rt->call({"event", "generate", inputs(w).at(0), "<KeyPress>", "-keysym", "Return"});
    });
    EXPECT_TRUE(page->show_kind("ledger"));
    EXPECT_EQ(page->current_kind, "ledger");
    EXPECT_TRUE(page->has_portal_pin);
    ASSERT_FALSE(api().portal_unlock().empty());
    EXPECT_EQ(api().headers().at("X-Portal-Unlock"), api().portal_unlock());
    // The unlock token opens the money books for this account.
    vamor::test::Portal portal(server, As::staff, api().portal_unlock());
    EXPECT_EQ(portal.get("/api/portal/reimburse/summary").status, 200);

    // After one unlock the other book asks nothing.
    const std::size_t shown = boxes.size();
    EXPECT_TRUE(page->show_kind("reimburse"));
    EXPECT_EQ(boxes.size(), shown);
}

TEST_F(PortalGateTest, AClerkWithASecondPasswordIsAskedOnlyForIt) {
    vamor::test::make_clerk(server, As::staff);
    sign_in(As::staff);
    // Closing the dialog by its close button counts as no unlock.
    when_shown(*rt, "二次密码登录", [&](const std::string& w) { rt->call({"destroy", w}); });
    EXPECT_FALSE(page->show_kind("reimburse"));
    EXPECT_TRUE(api().portal_unlock().empty());
    when_shown(*rt, "二次密码登录", [&](const std::string& w) {
        type_into(w, {vamor::test::kPin});
        invoke_button(w, "进入");
    });
    EXPECT_TRUE(page->show_kind("reimburse"));
    EXPECT_FALSE(api().portal_unlock().empty());
}

}  // namespace
}  // namespace vamor::client::tk::test
