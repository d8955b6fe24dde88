/*
 * Asks for an xlsx path through Tk's file dialogs and turns the text they answer with into an
 * optional path.
 */
#include "client/list_page/file_choice.hpp"

#include "client/tk/runtime.hpp"

namespace vamor::client {
namespace {

// Tk answers a cancelled dialog with an empty string, which becomes nullopt here, so callers need
// to test only the optional.
std::optional<std::filesystem::path> chosen(const std::string& path) {
    if (path.empty()) return std::nullopt;
    return std::filesystem::path(path);
}

// The outer list is needed even for one type: -filetypes takes a list of name and pattern pairs.
tk::Obj xlsx_types() { return tk::Obj::list({tk::Obj::list({"Excel", "*.xlsx"})}); }

}  // namespace

std::optional<std::filesystem::path> choose_save_xlsx(const tk::Widget& over, const std::string& title,
                                                      const std::string& initial_name) {
    return chosen(over.rt()
                      .call({"tk_getSaveFile", "-title", title, "-defaultextension", ".xlsx", "-filetypes", xlsx_types(),
                             "-initialfile", initial_name, "-parent", over.path()})
                      .text());
}

std::optional<std::filesystem::path> choose_open_xlsx(const tk::Widget& over, const std::string& title) {
    return chosen(
        over.rt().call({"tk_getOpenFile", "-title", title, "-filetypes", xlsx_types(), "-parent", over.path()}).text());
}

}  // namespace vamor::client
