#include "client/file_dialogs.hpp"

#include "client/tk/runtime.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

std::optional<std::filesystem::path> chosen(const std::string& path) {
    if (path.empty()) return std::nullopt;
    return std::filesystem::path(path);
}

// The options a dialog is asked with: -filetypes only when there are types.
std::vector<tk::Obj> with_types(std::vector<tk::Obj> args, const FileTypes& types) {
    if (types.empty()) return args;
    std::vector<tk::Obj> list;
    for (const auto& [label, pattern] : types) list.push_back(tk::Obj::list({label, pattern}));
    args.emplace_back("-filetypes");
    args.push_back(tk::Obj::list(list));
    return args;
}

// The window a dialog asked for over `over` comes up above: the window whose button asked for it.
// Tk keeps one file dialog per parent and shows it again next time, and without a window manager
// a window shown again stays where it was in the stack, under any window opened since: a new one
// comes up on top.
std::string dialog_parent(const tk::Widget& over) {
    tk::Runtime& rt = over.rt();
    const std::string parent = rt.acting().owner_for(rt, over.path());
    const std::string kept = (parent == "." ? "" : parent) + ".__tk_filedialog";
    if (rt.call({"winfo", "exists", kept}).text() == "1") rt.call({"destroy", kept});
    return parent;
}

const FileTypes& xlsx_types() {
    static const FileTypes types{{"Excel", "*.xlsx"}};
    return types;
}

}  // namespace

std::string safe_file_name(std::string_view name) {
    std::string out;
    for (const char ch : trim(name)) {
        const auto byte = static_cast<unsigned char>(ch);
        const bool special = byte < 0x20 || byte == 0x7F || std::string_view(R"(*?/\:"<>|)").find(ch) != std::string_view::npos;
        out += special ? '_' : ch;
    }
    if (!out.empty() && (out.front() == '~' || out.front() == '$' || out.front() == '.')) out.front() = '_';
    return out;
}

std::optional<std::filesystem::path> choose_save(const tk::Widget& over, const std::string& title,
                                                 const std::string& proposed, const std::string& default_ext,
                                                 const FileTypes& types) {
    return chosen(over.rt()
                      .call(with_types({"tk_getSaveFile", "-title", title, "-initialfile", safe_file_name(proposed),
                                        "-defaultextension", default_ext, "-parent", dialog_parent(over)},
                                       types))
                      .text());
}

std::optional<std::filesystem::path> choose_open(const tk::Widget& over, const std::string& title, const FileTypes& types) {
    return chosen(over.rt().call(with_types({"tk_getOpenFile", "-title", title, "-parent", dialog_parent(over)}, types)).text());
}

std::optional<std::filesystem::path> choose_save_xlsx(const tk::Widget& over, const std::string& title,
                                                      const std::string& proposed) {
    return choose_save(over, title, proposed, ".xlsx", xlsx_types());
}

std::optional<std::filesystem::path> choose_open_xlsx(const tk::Widget& over, const std::string& title) {
    return choose_open(over, title, xlsx_types());
}

}  // namespace vamor::client
