/*
 * Lays out the pages' shared grids and runs their message boxes, saves, requests and exports. The
 * layout helpers give each bar, table and button row a fixed grid row of one parent. The request
 * helpers pass the work to the page's runner and finish in a callback that turns the button back
 * on and reports the outcome. The callbacks hold the page by reference, so it must outlive a
 * running request, while button and window handles are checked for existence before use.
 */
#include "client/pages/assistant_tools/assistant_parts.hpp"

#include "client/file_dialogs.hpp"
#include "client/look.hpp"
#include "client/pages/households_residents/record_bodies.hpp"
#include "client/shell/main_page.hpp"
#include "client/shell/working_note.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/runtime.hpp"
#include "platform/atomic_file.hpp"

namespace vamor::client::assistant {
namespace {

// An empty result stands for no particular parent. It is also given for a window that was
// destroyed in the meantime, so a box is not attached to a path Tk no longer knows.
std::string parent_of(const tk::Widget& window) {
    return window.path().empty() || !window.exists() ? std::string() : window.path();
}

// The path is tested first, so exists() is asked only of a handle that names a widget. The
// existence test matters in the request callbacks, which can run after the button is gone.
void set_state(const tk::Widget& button, const char* state) {
    if (!button.path().empty() && button.exists()) button.configure({"-state", state});
}

}  // namespace

tk::Widget button_in(const tk::Widget& box) {
    // Tk lists children in stacking order, so this takes the lowest one. A box without children is
    // returned unchanged, which lets a bare button be passed too.
    const auto children = box.rt().call({"winfo", "children", box.path()}).elements();
    return children.empty() ? box : tk::Widget(box.rt(), children.front().text());
}

void enable(const tk::Widget& button, bool on) { set_state(button, on ? "normal" : "disabled"); }

BarsAndTable bars_and_table(const tk::Widget& parent, int bar_count, const std::vector<tk::Column>& columns, int rows) {
    tk::Runtime& rt = parent.rt();
    // Without a weight the column would keep its natural width and the "ew" stickiness of the bars
    // would have no spare room to fill.
    rt.call({"grid", "columnconfigure", parent.path(), 0, "-weight", 1});
    std::vector<tk::FlowRow> bars;
    for (int i = 0; i < bar_count; ++i) {
        bars.emplace_back(parent);
        bars.back().widget().grid({"-row", i, "-column", 0, "-sticky", "ew", "-padx", 16, "-pady", tk::Obj::list({0, 10})});
    }
    const tk::Tree tree(parent, columns, rows);
    // The bars used rows 0 to bar_count - 1, so bar_count is the next free row: with two bars the
    // table lands in row 2.
    tree.widget().grid({"-row", bar_count, "-column", 0, "-sticky", "nsew", "-padx", 16, "-pady", tk::Obj::list({0, 16})});
    rt.call({"grid", "rowconfigure", parent.path(), bar_count, "-weight", 1});
    return {std::move(bars), tree};
}

BarTableButtons bar_table_buttons(const tk::Widget& parent, const std::vector<tk::Column>& columns, int rows) {
    BarsAndTable top = bars_and_table(parent, 1, columns, rows);
    top.tree.view().configure({"-selectmode", "browse"});
    // Gridding again with one option keeps the placement already made. The 16 pixels below the
    // table are dropped because the button row under it brings its own bottom margin.
    top.tree.widget().grid({"-pady", 0});
    const tk::FlowRow below(parent);
    // Row 2 follows from the single bar in row 0 and the table in row 1, so it has to move if the
    // bar count above changes.
    below.widget().grid({"-row", 2, "-column", 0, "-sticky", "ew", "-padx", 16, "-pady", tk::Obj::list({10, 16})});
    return {top.bars.front(), top.tree, below};
}

void notice(MainPage& page, const std::string& text, const tk::Widget& window) {
    tk::show_message(page.rt(), {.title = "提示", .text = text, .icon = "info", .type = "ok", .parent = parent_of(window)});
}

void failure(MainPage& page, const std::string& text, const tk::Widget& window) {
    tk::show_message(page.rt(), {.title = "失败", .text = text, .icon = "error", .type = "ok", .parent = parent_of(window)});
}

void done_box(MainPage& page, const std::string& text) {
    tk::show_message(page.rt(), {.title = "完成", .text = text, .icon = "info", .type = "ok", .parent = {}});
}

bool ask(MainPage& page, const std::string& text, const std::string& title) {
    return tk::show_message(page.rt(), {.title = title, .text = text, .icon = "question", .type = "yesno", .parent = {}}) ==
           "yes";
}

void save_record(MainPage& page, const DialogShell& shell, const tk::Widget& button, const std::function<Json()>& make_body,
                 const std::string& path, std::optional<std::int64_t> id, const tk::Tree& list,
                 std::function<void()> reload) {
    // The form is read here, before anything is sent, and the request below carries a copy of the
    // body, so it touches no widgets. With id 7 the request is a PUT to `path` + "/7".
    Json body;
    try {
        body = make_body();
    } catch (const FormError& e) {
        return failure(page, e.what(), shell.window);
    }
    save_from_form(
        page, shell, button,
        [body, path, id] { return id ? api().put(path + "/" + std::to_string(*id), body) : api().post(path, body); },
        [list, adding = !id, reload = std::move(reload)](const Json& answer) {
            // The id is handed to the table before the reload, since the new row appears only once
            // the reload has filled the list.
            if (adding) list.select_when_shown(record_text(answer, "id"));
            reload();
        });
}

void send_from_page(MainPage& page, const tk::Widget& button, std::function<Json()> request,
                    std::function<void(const Json&)> done) {
    set_state(button, "disabled");
    page.run_async(std::move(request), [&page, button, done = std::move(done)](tk::Result<Json> r) {
        // Restored for both outcomes and before `done` runs, so a state that `done` gives the
        // button is kept.
        set_state(button, "normal");
        if (!r.ok()) return failure(page, zh_err(r.error()));
        done(r.value());
    });
}

void export_xlsx(MainPage& page, const tk::Widget& button, const std::string& title, const std::string& initial,
                 const std::string& path, Params params) {
    // A cancelled dialog returns before the button is disabled or the note shown, so nothing needs
    // undoing.
    const auto file = choose_save_xlsx(main_window(page), title, initial);
    if (!file) return;
    set_state(button, "disabled");
    auto finished = show_working(page.widget(), "正在导出…");
    page.run_async(
        [path, params = std::move(params), file = *file] {
            // The download stays outside the try block, so a failed request keeps its own error
            // text, while a failed write is turned into a ClientError that names the file.
            const std::string bytes = api().get_bytes(path, params, kBytesTimeout);
            try {
                platform::write_file_atomic(file, bytes, 0644);
            } catch (const std::exception&) {
                throw ClientError("无法写入文件：" + file.string());
            }
        },
        [&page, button, file = *file, finished](tk::Result<void> r) {
            // The note is closed and the button restored before a box opens, because show_message
            // returns only after the user has answered.
            finished();
            set_state(button, "normal");
            if (!r.ok()) return failure(page, zh_err(r.error()));
            done_box(page, "已导出：\n" + file.string());
        });
}

std::optional<std::filesystem::path> choose_table_file(MainPage& page, const std::string& title) {
    return choose_open(main_window(page), title, {{"Excel/CSV", ".xlsx .csv .txt"}, {"全部", "*"}});
}

tk::Widget line_label(const tk::Widget& parent, const std::string& text, int size, const std::string& fg) {
    return tk::create(parent, "label",
                      {"-text", text, "-font", parent.rt().font(font(size)), "-foreground", color(fg), "-background",
                       parent.cget("-background"), "-anchor", "w", "-justify", "left"});
}

}  // namespace vamor::client::assistant
