// The template of admin_parts.hpp.
#pragma once

#include "client/shell/main_page.hpp"

namespace vamor::client::admin {

template <class Work, class Then>
void run_in_dialog(MainPage& page, const DialogShell& shell, Work work, Then then) {
    set_busy(shell.window, true);
    page.run_async(std::move(work), [shell, then = std::move(then)](auto r) mutable {
        if (shell.window.exists()) set_busy(shell.window, false);
        then(std::move(r));
    });
}

}  // namespace vamor::client::admin
