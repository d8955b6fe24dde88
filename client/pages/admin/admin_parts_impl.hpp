// The template of admin_parts.hpp.
#pragma once

#include "client/shell/main_page.hpp"

namespace vamor::client::admin {

// Hands `r` to `then` unexamined, so a failed `work` is for `then` to deal with.
template <class Work, class Then>
void run_in_dialog(MainPage& page, const DialogShell& shell, Work work, Then then, const std::string& working,
                   WhileWorking closing) {
    set_busy(shell.window, true);
    const std::optional<tk::Widget> line = working.empty() ? std::nullopt : std::optional(working_line(shell, working));
    const std::optional<std::string> request =
        closing == WhileWorking::stays_open ? std::optional(refuse_close(shell)) : std::nullopt;
    page.run_async(std::move(work), [shell, line, request, then = std::move(then)](auto r) mutable {
        // The window can be gone by the time the answer arrives, so its widgets are touched only
        // while it exists.
        if (shell.window.exists()) {
            set_busy(shell.window, false);
            if (line && line->exists()) line->destroy();
            if (request) allow_close(shell, *request);
        }
        // Runs even when the window is gone, so `then` must not count on the dialog.
        then(std::move(r));
    });
}

}  // namespace vamor::client::admin
