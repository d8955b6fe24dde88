// The request of a dialog of the household register (a wizard's confirmation, a form's 保存) sent
// on a worker, so that the window goes on drawing and answering while the service works.
#pragma once

#include <functional>
#include <string>

#include "client/dialogs.hpp"
#include "common/json.hpp"

namespace vamor::client {

class MainPage;

// Sends `request` on a worker for the dialog `shell`. Meanwhile `button` reads 保存中… (show_saving)
// and the window refuses Escape and its close button with the bell, so that no request runs on
// behind a closed window; afterwards the button reads `label` again and the window closes as
// before. Then, on the Tk thread and only while the page lives: a failure shows "失败" over the
// window (over the main window when the window went meanwhile) as `failed` and the reason; a
// success runs `done(answer)`, also when the window went meanwhile: it still reports and reloads
// then, but runs no follow-up for the window gone.
void send_from_dialog_on_worker(MainPage& page, const DialogShell& shell, const tk::Widget& button,
                                const std::string& label, std::function<Json()> request,
                                std::function<void(const Json& answer)> done, const std::string& failed = {});

}  // namespace vamor::client
