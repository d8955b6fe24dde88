// Tk's save and open dialogs: every file dialog of the client goes through here. choose_save
// cleans the name the program proposes first: Tk's save dialog reads "*" and "?" as a pattern
// (its list empties and 保存 saves nothing), and the file system reads "/" as a folder. A dialog
// belongs to the window whose button asked for it (tk/acting_window.hpp) and comes up above it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/tk/widget.hpp"

namespace vamor::client {

// A dialog's file types: label and pattern ("Excel", "*.xlsx").
using FileTypes = std::vector<std::pair<std::string, std::string>>;

// `name` with each of * ? / \ : " < > | and each control character replaced by "_", blanks at
// either end removed, and a leading "~", "$" or "." (a home folder, a variable, a hidden file to
// the dialog) replaced by "_". Pure, no Tk.
std::string safe_file_name(std::string_view name);

// A save dialog titled `title` over `over` (or over the window the clerk acts in, when `over` is
// the main window), offering safe_file_name(`proposed`), with
// `default_ext` added to a name typed without one and `types` to choose from (none: any file);
// nothing when cancelled.
std::optional<std::filesystem::path> choose_save(const tk::Widget& over, const std::string& title,
                                                 const std::string& proposed, const std::string& default_ext = {},
                                                 const FileTypes& types = {});
// An open dialog titled `title` over `over` (as for choose_save) for `types` (none: any file; a
// pattern may name several extensions: ".jpg .png"); nothing when cancelled.
std::optional<std::filesystem::path> choose_open(const tk::Widget& over, const std::string& title,
                                                 const FileTypes& types = {});

// The same for Excel workbooks ("Excel" "*.xlsx", default extension ".xlsx").
std::optional<std::filesystem::path> choose_save_xlsx(const tk::Widget& over, const std::string& title,
                                                      const std::string& proposed);
std::optional<std::filesystem::path> choose_open_xlsx(const tk::Widget& over, const std::string& title);

}  // namespace vamor::client
