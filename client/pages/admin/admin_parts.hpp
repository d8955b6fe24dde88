// Parts the administration dialogs share: masked fields, hint lines, check boxes, footers of
// several buttons, backup file types, and the nested wait of a dialog whose answer its caller needs.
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

// The file types of backups an upload or a restore opens.
const FileTypes& BACKUP_OPEN_TYPES();

// Writes `bytes` to `path` through a temporary file in its folder renamed when complete; throws
// ClientError "无法写入文件：<path>（<reason>）" and leaves nothing under `path` when it fails.
void save_file(const std::filesystem::path& path, const std::string& bytes);

// Runs the event loop until `window` is gone.
void wait_closed(const tk::Widget& window);

}  // namespace vamor::client::admin

