/*
 * Shows a modal password window and keeps it open until the database is unlocked or the user
 * leaves. The button and the Return key share one submit action, which either reports the failure
 * in a message box or sets the shared result and closes the window. That result is read once
 * wait() returns.
 */
#include "client/app/db_unlock_dialog.hpp"

#include <memory>

#include "api/host/service_start.hpp"
#include "client/dialogs.hpp"
#include "client/look.hpp"
#include "client/tk/buttons.hpp"
#include "client/tk/inputs.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/modal_window.hpp"
#include "client/tk/runtime.hpp"

namespace vamor::client {

bool prompt_db_unlock(const tk::Widget& owner) {
    tk::Runtime& rt = owner.rt();
    tk::ModalWindow win(owner, "解锁数据库", 420, 220);
    const tk::Widget& w = win.window();
    // Held by shared pointer because submit is copied into the button and the Return binding, and
    // all copies must write the flag read at the end. It stays false when the window closes
    // without a successful unlock.
    auto unlocked = std::make_shared<bool>(false);

    tk::Widget body = tk::create(w, "frame", {"-background", color("bg")});
    body.pack({"-fill", "both", "-expand", 1, "-padx", 18, "-pady", 12});
    const auto label = [&](const std::string& text, const tk::Obj& font_obj, const std::string& fg) {
        tk::create(body, "label", {"-text", text, "-font", font_obj, "-foreground", fg, "-background", color("bg"),
                                   "-anchor", "w"})
            .pack({"-fill", "x", "-pady", tk::Obj::list({0, 4})});
    };
    label("数据库已加密", rt.font(font(14, "bold")), color("ink"));
    label("请输入库密码后继续（与登录密码可以不同）", rt.font(font(11)), "#555555");
    auto password = std::make_shared<tk::Entry>(body, "", 36, "*");
    password->widget().pack({"-anchor", "w", "-pady", 4});
    auto remember = std::make_shared<tk::CheckBox>(body, "记住本机（仅此电脑）", true, nullptr, "bg");
    remember->widget().pack({"-anchor", "w", "-pady", 2});

    // Success is the absence of an exception. On failure the early return skips close(), so the
    // typed password stays in the field for correction. An empty password is not filtered here; it
    // goes to unlock_with_password like any other.
    const auto submit = [&rt, win, unlocked, password, remember] {
        try {
            api::unlock_with_password(password->value(), remember->checked());
        } catch (const std::exception& e) {
            tk::show_message(rt, {.title = "解锁失败", .text = e.what(), .icon = "error", .parent = win.window().path()});
            return;
        }
        *unlocked = true;
        win.close();
    };
    tk::make_button(body, "解锁并启动", submit, tk::ButtonKind::primary, 16).pack({"-anchor", "w", "-pady", 6});
    w.bind("<Return>", [submit](const std::vector<std::string>&) { submit(); });
    rt.call({"focus", "-force", password->widget().path()});
    // A password typed is not dropped by Escape or the close button unasked.
    leave_form_when_asked(w);

    win.wait();
    return *unlocked;
}

}  // namespace vamor::client
