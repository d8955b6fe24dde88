// The file choosers of the list page's output and input buttons: Tk's own save and open dialogs
// over the window that asked, with the xlsx file type.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "client/tk/widget.hpp"

namespace vamor::client {

// A save dialog titled `title` over `over`, offering `initial_name` with the default extension
// ".xlsx"; nothing when cancelled.
std::optional<std::filesystem::path> choose_save_xlsx(const tk::Widget& over, const std::string& title,
                                                      const std::string& initial_name);
// An open dialog for "Excel" "*.xlsx" over `over`; nothing when cancelled.
std::optional<std::filesystem::path> choose_open_xlsx(const tk::Widget& over, const std::string& title);

}  // namespace vamor::client
