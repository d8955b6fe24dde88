/*
 * Shows the dialog in which the signed-in user changes the password. The new password is checked
 * here first, then save_from_form posts the change and, once the service has accepted it, the
 * login remembered on this PC is updated through a page hook.
 */
#include "client/http_client.hpp"
#include "client/pages/admin/admin_pages.hpp"
#include "client/pages/admin/admin_parts.hpp"
#include "client/pages/households_residents/office_page_parts.hpp"
#include "client/shell/main_page.hpp"
#include "common/text.hpp"

namespace vamor::client {

void change_password_dialog(MainPage& page) {
    // Once the dialog was offered, the weak-password question is not asked again on this page.
    page.user["_must_change_password"] = false;
    const DialogShell shell = dialog_shell(page, "修改密码", "480x420");
    page.rt().call({"wm", "minsize", shell.window.path(), 460, 400});
    admin::hint(shell.box, "请填写原密码与新密码，新密码至少 6 位。");
    auto fields = std::make_shared<FieldMap>();
    admin::masked_entry(shell.box, "原密码", *fields, "old");
    admin::masked_entry(shell.box, "新密码（至少6位）", *fields, "new");
    admin::masked_entry(shell.box, "确认新密码", *fields, "again");
    // The click handler needs the button it belongs to, so it shares a holder that is filled once
    // primary_btn returns.
    const auto button = std::make_shared<tk::Widget>();
    *button = primary_btn(shell.card, "确定", [&page, shell, button, fields] {
        const std::string typed = fields->at("new").text();
        // Compares the texts as typed, before trimming: a blank at the end of only one field is a
        // mismatch.
        if (typed != fields->at("again").text())
            return show_field_failure(shell.window, fields->at("again").widget, "两次新密码不一致");
        // The length test and the request both use the trimmed text, so six characters must remain
        // without outer blanks. The old password is sent untrimmed.
        const std::string fresh = trim(typed);
        if (u8_length(fresh) < 6) return show_field_failure(shell.window, fields->at("new").widget, "新密码至少 6 位");
        const Json body{{"old_password", fields->at("old").text()}, {"new_password", fresh}};
        auto remember = page.hooks.update_remembered_login;
        save_from_form(
            page, shell, *button,
            [body, fresh, remember] {
                api().post("/api/me/password", body);
                // The password is already changed at this point, so a failure to update the
                // remembered login must not be reported as a failed change.
                try {
                    if (remember) remember(fresh);
                } catch (const std::exception&) {
                }
            },
            [&page] { page_message(page, "完成", "密码已修改。若勾选了记住密码，下次登录将使用新密码。"); });
    });
    // Enter in the last field presses 确定 (nothing while it is disabled, as the change runs).
    fields->at("again").widget.bind("<Return>", [button](const auto&) { button->call({"invoke"}); });
}

}  // namespace vamor::client
