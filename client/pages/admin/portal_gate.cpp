/*
 * Puts a second password in front of the finance pages and maintains that password and the clerk
 * right. ensure_portal_unlocked passes a client that is already unlocked; otherwise it has a
 * missing password set first and then asks for it. Those two dialogs block until their window
 * closes and return a shared flag that is raised by a successful answer. The unlock token is kept
 * in the API client and the matching flag in the page, and the gate wants both. The
 * administrator's dialog for another account does not wait; it reports through a callback.
 */
#include "client/pages/admin/portal_gate.hpp"

#include <memory>

#include "client/http_client.hpp"
#include "client/look.hpp"
#include "client/pages/admin/admin_pages.hpp"
#include "client/pages/admin/admin_parts.hpp"
#include "client/pages/households_residents/office_page_parts.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/message_box.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace admin {
namespace {

// Accepts flags sent as booleans, numbers or text. The second test is there for the text "0",
// which as a non-empty text could otherwise pass for true.
bool flag(const Json& user, const char* key) {
    const Json v = user.value(key, Json());
    return truthy(v) && value_text(v) != "0";
}

// 二次密码登录: waits until the dialog is closed; true when the unlock succeeded.
bool unlock_dialog(MainPage& page) {
    const DialogShell shell = dialog_shell(page, "二次密码登录", "420x240");
    hint(shell.box, "Vamor账本 / 村账报账登记需二次密码验证", 12, color("ink2"), 360);
    auto fields = std::make_shared<FieldMap>();
    masked_entry(shell.box, "二次密码", *fields, "pin", 340);
    // Shared between the success handler, which sets it, and this function, which reads it after
    // the window has closed.
    auto unlocked = std::make_shared<bool>(false);
    // The command needs the very button it is attached to, so the handle is allocated first and
    // filled in once the button exists.
    const auto enter = std::make_shared<tk::Widget>();
    *enter = primary_btn(shell.card, "进入", [&page, shell, enter, fields, unlocked] {
        const std::string pin = field_text(*fields, "pin");
        // An empty password is refused here: the dialog stays open and no request is sent.
        if (pin.empty()) return show_failure(shell.window, "请输入二次密码");
        save_from_form(page, shell, *enter, [pin] { return api().post("/api/portal/auth/unlock", Json{{"pin", pin}}); },
                       [&page, unlocked](const Json& answer) {
                           // Token and page flag are set together, as ensure_portal_unlocked
                           // passes only when both are present.
                           api().set_portal_unlock(string_at(answer, "unlock_token"));
                           page.portal_unlocked = true;
                           *unlocked = true;
                       },
                       {.working = "验证中…"});
    });
    // Enter presses 进入 (nothing while it is disabled, as the check runs).
    fields->at("pin").widget.bind("<Return>", [enter](const auto&) { enter->call({"invoke"}); });
    // Closing the window without a successful answer leaves the flag false.
    wait_closed(shell.window);
    return *unlocked;
}

}  // namespace

bool set_own_portal_pin(MainPage& page) {
    const DialogShell shell = dialog_shell(page, "设置二次密码", "420x320");
    auto fields = std::make_shared<FieldMap>();
    masked_entry(shell.box, "新二次密码(至少4位)", *fields, "pin", 340);
    masked_entry(shell.box, "再输一次", *fields, "again", 340);
    auto saved = std::make_shared<bool>(false);
    const auto button = std::make_shared<tk::Widget>();
    *button = primary_btn(shell.card, "保存", [&page, shell, button, fields, saved] {
        const std::string pin = field_text(*fields, "pin");
        // Length is checked before equality, so "123" typed twice is reported as too short.
        if (u8_length(pin) < 4) return show_failure(shell.window, "二次密码至少4位");
        if (pin != field_text(*fields, "again")) return show_failure(shell.window, "两次输入不一致");
        save_from_form(page, shell, *button, [pin] { return api().post("/api/portal/auth/set-pin", Json{{"pin", pin}}); },
                       [&page, saved](const Json&) {
                           // The gate reads the page's flag; the user record is updated along with
                           // it so the two agree without a new login.
                           page.has_portal_pin = true;
                           page.user["has_portal_pin"] = true;
                           *saved = true;
                           page_message(page, "完成", "二次密码已保存");
                       });
    });
    wait_closed(shell.window);
    return *saved;
}

// What the save needs from `user` is copied while the dialog is built, so the reference is not
// used after this function returns.
void edit_user_portal_finance(MainPage& page, const Json& user, std::function<void()> reload) {
    const DialogShell shell = dialog_shell(page, "报账权限 · " + string_at(user, "username"), "460x320");
    const bool has_pin = flag(user, "has_portal_pin");
    const tk::CheckBox clerk = check(shell.box, "设为报账员（可进Vamor账本 / 村账报账）", flag(user, "is_reimburse_clerk"));
    hint(shell.box, has_pin ? "已设置二次密码" : "尚未设置二次密码", 12, color("ink2"), 400);
    if (string_at(user, "role") == "admin") hint(shell.box, "管理员也可关闭报账员；关闭后账号管理里仍可再打开。", 12, {}, 400);
    auto fields = std::make_shared<FieldMap>();
    masked_entry(shell.box, "设置/重置二次密码(至少4位，留空不改)", *fields, "pin", 380);
    const std::string path = "/api/users/" + percent_encode(value_text(user.value("id", Json())));
    const auto button = std::make_shared<tk::Widget>();
    *button = primary_btn(shell.card, "保存", [&page, shell, button, fields, clerk, has_pin, path, reload = std::move(reload)] {
        // The clerk right is sent with every save, while `portal_pin` is added only when something
        // was typed; a blank field thus sends no password.
        Json body{{"is_reimburse_clerk", clerk.checked()}};
        const std::string pin = field_text(*fields, "pin");
        if (!pin.empty()) {
            if (u8_length(pin) < 4) return show_failure(shell.window, "二次密码至少4位");
            body["portal_pin"] = pin;
        }
        // A clerk must have a password. Box ticked and field blank: saved if the account already
        // has one, refused if not. With the box cleared, a blank field is accepted.
        if (clerk.checked() && pin.empty() && !has_pin) return show_failure(shell.window, "设为报账员时请填写二次密码");
        save_from_form(page, shell, *button, [path, body] { return api().put(path, body); },
                       [&page, reload](const Json&) {
                           if (reload) reload();
                           page_message(page, "完成", "报账权限已保存");
                       });
    });
}

}  // namespace admin

// Setting a password does not unlock by itself: a user without one goes through both dialogs in
// turn.
bool ensure_portal_unlocked(MainPage& page) {
    // Either one missing, such as a set flag with an empty token, leads on to the checks below.
    if (page.portal_unlocked && !api().portal_unlock().empty()) return true;
    if (!page.can_portal_finance) return false;
    try {
        if (!page.has_portal_pin) {
            const std::string answer = tk::show_message(
                page.rt(), {.title = "二次密码",
                            .text = "您尚未设置账本/报账二次密码。\n是否现在设置？（设置后才能进入）",
                            .icon = "question",
                            .type = "yesno",
                            .parent = {}});
            // The setting dialog opens only after yes; declining, or closing it without a save,
            // keeps the gate shut.
            if (answer != "yes" || !admin::set_own_portal_pin(page)) return false;
        }
        return admin::unlock_dialog(page);
    } catch (const std::exception&) {
        // The gate stays shut on any failure of its own.
        return false;
    }
}

}  // namespace vamor::client
