/*
 * Runs one dialog request off the Tk thread while its window stays open. The close command is
 * saved, replaced by a bell, and put back in the completion callback before either outcome is
 * reported, so that a failure leaves a dialog that can be closed or sent again.
 */
#include "client/pages/households_residents/dialog_sending.hpp"

#include "client/http_client.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/runtime.hpp"

namespace vamor::client {

void send_from_dialog_on_worker(MainPage& page, const DialogShell& shell, const tk::Widget& button,
                                const std::string& label, std::function<Json()> request,
                                std::function<void(const Json& answer)> done, const std::string& failed) {
    tk::Runtime& rt = shell.window.rt();
    const std::string& w = shell.window.path();
    // Escape goes through the close request too (tk/modal_window).
    const std::string close_request = rt.call({"wm", "protocol", w, "WM_DELETE_WINDOW"}).text();
    rt.call({"wm", "protocol", w, "WM_DELETE_WINDOW", tk::Obj::list({"bell", "-displayof", w})});
    show_saving(button, true);
    page.run_async(std::move(request), [shell, button, label, close_request, failed,
                                        done = std::move(done)](tk::Result<Json> r) {
        show_saving(button, false, label);
        // A destroyed window has no close command to restore, and wm protocol raises a Tcl error
        // for its path.
        if (shell.window.exists())
            shell.window.rt().call({"wm", "protocol", shell.window.path(), "WM_DELETE_WINDOW", close_request});
        if (!r.ok()) return show_failure(shell.window, failed + zh_err(r.error()));
        done(r.value());
    });
}

}  // namespace vamor::client
