/*
 * Shared helpers from which the administration dialogs are put together. The widget helpers create
 * their widget and lay it out in one step, so the order of calls is the order on screen. The rest
 * serve the work around a dialog, such as writing a file with an error text fit to show, or
 * blocking until a window is closed.
 */
#include "client/pages/admin/admin_parts.hpp"

#include "client/http_client.hpp"
#include "client/look.hpp"
#include "client/tk/buttons.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/runtime.hpp"
#include "platform/atomic_file.hpp"

namespace vamor::client::admin {

void masked_entry(const tk::Widget& box, const std::string& label, FieldMap& fields, const std::string& key, int width) {
    entry(box, label, fields, key, width);
    // entry() has to come first, since it puts the field into the map and at() throws for an
    // absent key.
    fields.at(key).widget.configure({"-show", "*"});
}

tk::Widget hint(const tk::Widget& box, const std::string& text, int size, const std::string& fg, int wrap) {
    tk::Widget label = tk::create(box, "label",
                                  {"-text", text, "-font", box.rt().font(font(size)), "-foreground",
                                   fg.empty() ? color("muted") : fg, "-background", color("panel"), "-anchor", "w",
                                   "-justify", "left", "-wraplength", wrap});
    label.pack({"-fill", "x", "-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({6, 2})});
    return label;
}

tk::CheckBox check(const tk::Widget& box, const std::string& text, bool checked) {
    tk::CheckBox cb(box, text, checked);
    cb.widget().pack({"-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({10, 0})});
    return cb;
}

std::vector<tk::Widget> footer_buttons(const tk::Widget& card,
                                       std::vector<std::tuple<std::string, Look, std::function<void()>>> buttons) {
    tk::Runtime& rt = card.rt();
    const tk::Widget footer = dialog_footer(card);
    const tk::Widget row = tk::create(footer, "frame", {"-background", color("panel")});
    row.grid({"-row", 0, "-column", 0, "-sticky", "ew", "-padx", 18, "-pady", 12});
    std::vector<tk::Widget> out;
    int column = 0;
    for (auto& [text, look, fn] : buttons) {
        const tk::Widget holder = tk::min_box(row, 1, 40);
        tk::Widget b = tk::make_button(holder, text, std::move(fn),
                                       look == Look::danger ? tk::ButtonKind::danger : tk::ButtonKind::primary);
        tk::fill_box(holder, b);
        holder.grid({"-row", 0, "-column", column, "-sticky", "ew", "-padx", 4});
        // Equal weight within one uniform group gives the columns the same width, so two buttons
        // take half the row each and three a third.
        rt.call({"grid", "columnconfigure", row.path(), column, "-weight", 1, "-uniform", "b"});
        ++column;
        out.push_back(b);
    }
    return out;
}

const FileTypes& BACKUP_OPEN_TYPES() {
    static const FileTypes types{{"加密备份", "*.vbak"}, {"备份 ZIP", "*.zip"}, {"所有文件", "*.*"}};
    return types;
}

void save_file(const std::filesystem::path& path, const std::string& bytes) {
    try {
        platform::write_file_atomic(path, bytes, 0644);
    } catch (const std::filesystem::filesystem_error& e) {
        // Turns the file system error into a ClientError that names the path and the reason taken
        // from the error code. Other exceptions pass through unchanged.
        throw ClientError("无法写入文件：" + path.string() + "（" + platform::write_failure_text(e.code().value()) + "）");
    }
}

void wait_closed(const tk::Widget& window) {
    // tkwait keeps handling events until the window is destroyed, so the interface stays alive
    // while the caller waits. Tk reports an error for a window that is already gone, hence the
    // check.
    if (window.exists()) window.rt().call({"tkwait", "window", window.path()});
}

}  // namespace vamor::client::admin
