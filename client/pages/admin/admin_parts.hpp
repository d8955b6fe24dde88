// Parts the administration dialogs share: masked fields, hint lines, check boxes, footers of
// several buttons, a dialog that waits for its worker with its buttons disabled, backup file types,
// and the nested wait of a dialog whose answer its caller needs.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/dialogs.hpp"
#include "client/file_dialogs.hpp"
#include "client/tk/inputs.hpp"

namespace vamor::client {
class MainPage;
}

namespace vamor::client::admin {

// entry() whose input shows as "*".
void masked_entry(const tk::Widget& box, const std::string& label, FieldMap& fields, const std::string& key,
                  int width = 400);
// A left-aligned line of text in `box` (font `size`, colour `fg`), wrapped at `wrap` pixels.
tk::Widget hint(const tk::Widget& box, const std::string& text, int size = 12, const std::string& fg = {},
                int wrap = 460);
// A check box packed at the left of `box`.
tk::CheckBox check(const tk::Widget& box, const std::string& text, bool checked);

enum class Look { accent, danger };
// Buttons side by side in the footer of a dialog card, each as wide as the others.
std::vector<tk::Widget> footer_buttons(const tk::Widget& card,
                                       std::vector<std::tuple<std::string, Look, std::function<void()>>> buttons);

// Sets every button below `window` to "disabled" (busy) or "normal".
void set_busy(const tk::Widget& window, bool busy);

// A line under the buttons of `shell` that says what runs ("正在恢复…"), drawn before any work
// starts; the caller destroys it when the work ends.
tk::Widget working_line(const DialogShell& shell, const std::string& text);

// Whether a dialog's close button (and what acts as it) closes the dialog while its work runs: a
// dialog whose work must not be cut from its outcome (a restore, a clearing, which end the
// session) stays open and rings the bell instead.
enum class WhileWorking { may_close, stays_open };

// Makes the close request of `shell`'s window ring the bell; gives the request it replaced, for
// allow_close.
std::string refuse_close(const DialogShell& shell);
void allow_close(const DialogShell& shell, const std::string& request);

// Runs `work` on a worker while `shell` keeps its grab with its buttons disabled and, when
// `working` is given, shows it as working_line; `then` runs on the Tk thread with the outcome (the
// buttons enabled again, the line gone and the window closable again while it still exists).
template <class Work, class Then>
void run_in_dialog(MainPage& page, const DialogShell& shell, Work work, Then then, const std::string& working = {},
                   WhileWorking closing = WhileWorking::may_close);

// The file types of backups an upload or a restore opens.
const FileTypes& BACKUP_OPEN_TYPES();

// Writes `bytes` to `path` through a temporary file in its folder renamed when complete; throws
// ClientError "无法写入文件：<path>（<reason>）" and leaves nothing under `path` when it fails.
void save_file(const std::filesystem::path& path, const std::string& bytes);

// Runs the event loop until `window` is gone.
void wait_closed(const tk::Widget& window);

}  // namespace vamor::client::admin

#include "client/pages/admin/admin_parts_impl.hpp"
