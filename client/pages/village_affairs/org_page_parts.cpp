/*
 * Gives the organisation pages one way to refuse bad input, send a request and speak to the user.
 * A dialog body is built first, on the calling side, and the request then runs through the page's
 * worker call with its outcome handled in the callback.
 */
#include "client/pages/village_affairs/org_page_parts.hpp"

#include "client/look.hpp"
#include "client/pages/households_residents/record_bodies.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/runtime.hpp"

namespace vamor::client {

std::optional<Json> dialog_body(const DialogShell& shell, const std::function<Json()>& build) {
    try {
        // Exceptions other than FormError pass through to the caller.
        return build();
    } catch (const FormError& e) {
        show_failure(shell.window, e.what());
        return std::nullopt;
    }
}

void send_from_page(MainPage& page, std::function<Json()> request, std::function<void(const Json&)> done) {
    page.run_async(std::move(request), [&page, done = std::move(done)](tk::Result<Json> r) {
        // On failure `done` is skipped, so callers reload their tables after a success alone.
        if (!r.ok()) return show_failure(page.widget(), zh_err(r.error()));
        done(r.value());
    });
}

void org_notice(MainPage& page, const std::string& text, const tk::Widget& window) {
    // An empty or already destroyed window gives an empty parent, so the note never names a window
    // that is gone.
    tk::show_message(page.rt(), {.title = "提示", .text = text, .icon = "info", .type = "ok",
                                 .parent = window.path().empty() || !window.exists() ? std::string() : window.path()});
}

bool org_ask(MainPage& page, const std::string& title, const std::string& text) {
    return tk::show_message(page.rt(), {.title = title, .text = text, .icon = "question", .type = "yesno", .parent = {}}) ==
           "yes";
}

tk::Widget muted_label(const tk::Widget& parent, const std::string& text, int size) {
    return tk::create(parent, "label",
                      {"-text", text, "-font", parent.rt().font(font(size)), "-foreground", color("muted"),
                       "-background", parent.cget("-background"), "-anchor", "w", "-justify", "left"});
}

}  // namespace vamor::client
