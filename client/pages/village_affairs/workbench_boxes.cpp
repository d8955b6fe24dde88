// The workbench's to-do box and notice box.
#include <algorithm>

#include "client/look.hpp"
#include "client/pages/households_residents/household_windows.hpp"
#include "client/pages/village_affairs/figure_widgets.hpp"
#include "client/pages/village_affairs/notice_page.hpp"
#include "client/pages/village_affairs/workbench_page.hpp"
#include "client/pages/village_affairs/workbench_rules.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/frames.hpp"
#include "client/tk/runtime.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

// Rows built in one turn of the UI loop. With 130 to-dos the turns build rows 0 to 59, 60 to 119
// and 120 to 129.
constexpr std::size_t kRowsPerStep = 60;
constexpr const char* kUrgent = "#8B3A3A";
constexpr const char* kUrgentHover = "#F5E6E6";

tk::Widget label(const tk::Widget& parent, const std::string& text, const FontSpec& f, const std::string& fg) {
    return tk::create(parent, "label", {"-text", text, "-font", parent.rt().font(f), "-foreground", color(fg),
                                        "-background", color("panel"), "-anchor", "w", "-justify", "left"});
}

// A flat, left-aligned button of one line: `text` cut short to the width it is given, then `tail`.
tk::Widget flat_button(const tk::Widget& parent, const std::string& text, const std::string& tail, const FontSpec& f,
                       const std::string& fg, const std::string& hover, std::function<void()> on_click) {
    tk::Widget b = tk::create(parent, "button",
                              {"-text", text, "-font", parent.rt().font(f), "-foreground", color(fg), "-activeforeground",
                               color(fg), "-background", color("panel"), "-activebackground", color(hover), "-relief",
                               "flat", "-borderwidth", 0, "-highlightthickness", 0, "-anchor", "w", "-justify", "left",
                               "-padx", 6, "-pady", 2, "-cursor", "hand2"});
    b.configure({"-command", b.command([fn = std::move(on_click)](const std::vector<std::string>&) { fn(); })});
    elide_to_width(b, text, tail);
    return b;
}

// A box's header: the title on the left, a small flat button on the right.
void box_header(const tk::Widget& box, const std::string& title, const std::string& button, std::function<void()> on_click) {
    // The button is packed before the title, so it keeps its place on the right when the box gets
    // narrow.
    const tk::Widget head = tk::create(box, "frame", {"-background", color("panel")});
    head.pack({"-fill", "x", "-pady", tk::Obj::list({0, 4})});
    const tk::Widget b = tk::min_box(head, 52, 24);
    tk::Widget flat = tk::create(b, "button", {"-text", button, "-font", head.rt().font(font(12)), "-foreground",
                                               color("accent"), "-activeforeground", color("accent"), "-background",
                                               color("panel"), "-activebackground", color("accent_soft"), "-relief",
                                               "flat", "-borderwidth", 0, "-highlightthickness", 0, "-cursor", "hand2"});
    flat.configure({"-command", flat.command([fn = std::move(on_click)](const std::vector<std::string>&) { fn(); })});
    tk::fill_box(b, flat);
    b.pack({"-side", "right"});
    label(head, title, font(14, "bold"), "ink").pack({"-side", "left"});
}

// Opens what a to-do refers to: a household's dossier over the households list, else its page.
void open_todo(MainPage& page, const Json& item) {
    const std::string target = string_at(item, "goto");
    // An item that is no object, or has no ref_id, gives null and so fails the integer test below.
    const Json ref = item.is_object() ? item.value("ref_id", Json()) : Json();
    // A households to-do without an integer ref_id falls through and just opens the list.
    if (target == "households" && ref.is_number_integer()) {
        // When the list page cannot be shown, the dossier is not opened either.
        if (!page.show_kind("households")) return;
        // The dossier waits 300 ms so that the list is there beneath it. The callback holds page
        // by reference, hence the page's life token.
        page.rt().ui().after(300, [&page, hid = ref.get<std::int64_t>()] { open_dossier(page, hid); }, page.life());
        return;
    }
    if (!target.empty()) page.show_kind(target);
}

// Builds one batch of rows from index `from` and then queues itself for the next batch, so a long
// list does not hold up the UI in one go.
void add_todo_rows(MainPage& page, const std::shared_ptr<WorkbenchState>& wb, const tk::Widget& list,
                   std::shared_ptr<const Json> items, std::size_t from, std::uint64_t seq) {
    // The number alone is not enough: the full to-do list is painted under the same load number as
    // the shorter first one. In that case it is the vanished list frame that stops the older
    // batches.
    if (seq != wb->load_seq || !list.exists()) return;  // a newer paint took the box
    const std::size_t to = std::min(items->size(), from + kRowsPerStep);
    for (std::size_t i = from; i < to; ++i) {
        const Json& item = (*items)[i];
        const TodoLine line = todo_line(item);
        const tk::Widget row = tk::create(list, "frame", {"-background", color("panel")});
        const tk::Widget type_box = tk::min_box(row, 88, 30);
        tk::fill_box(type_box, label(type_box, line.label, font(11), line.urgent ? kUrgent : "muted"));
        type_box.pack({"-side", "left", "-anchor", "n"});
        // The handler captures its own copy of the item, because the shared array is released once
        // the last batch is done.
        flat_button(row, line.title, "", font(12), line.urgent ? kUrgent : "ink", line.urgent ? kUrgentHover : "accent_soft",
                    [&page, item] { open_todo(page, item); })
            .pack({"-side", "left", "-fill", "x", "-expand", 1});
        row.pack({"-fill", "x"});
    }
    if (to < items->size()) {
        // Passing the shared pointer along keeps the array alive between turns without copying it.
        page.rt().ui().defer([&page, wb, list, items, to, seq] { add_todo_rows(page, wb, list, items, to, seq); }, list.life());
        return;
    }
    // Reached only after the last row, so a paint that was overtaken by a newer one is not
    // counted.
    ++wb->todo_paints;
}

}  // namespace

// Rebuilds the whole box: header and summary at once, rows later. The box must already have been
// made by the page's builder. `seq` is the load this answer belongs to and lets the later batches
// notice that they are out of date.
void paint_wb_todos(MainPage& page, const std::shared_ptr<WorkbenchState>& wb, const Json& todos, std::uint64_t seq) {
    const tk::Widget& box = wb->todos;
    clear_children(box);
    box_header(box, todo_header(todos), "刷新", [&page, wb] { load_workbench(page, wb); });
    if (const std::string summary = todo_summary_line(todos); !summary.empty()) {
        tk::Widget line = label(box, summary, font(11), "muted");
        line.pack({"-fill", "x", "-pady", tk::Obj::list({0, 4})});
        tk::wrap_to_width(line);
    }
    // A list of its own height that scrolls inside the page.
    const tk::Widget holder = tk::create(box, "frame", {"-background", color("panel"), "-height", 220});
    holder.pack({"-fill", "x"});
    // Without this Tk would shrink or stretch the holder to fit its content, and the 220 px height
    // would be ignored.
    box.rt().call({"pack", "propagate", holder.path(), 0});
    const tk::ScrollFrame scroll(holder, "panel");
    scroll.widget().pack({"-fill", "both", "-expand", 1});
    // The array is copied out because the rows are built after this function returns, when the
    // caller's JSON may be gone. Missing or malformed items count as an empty list.
    auto items = std::make_shared<const Json>(todos.is_object() && todos.contains("items") && todos["items"].is_array()
                                                  ? todos["items"]
                                                  : Json::array());
    if (items->empty()) {
        label(scroll.body(), "暂无待办", font(12), "muted").pack({"-anchor", "w", "-pady", 6});
        // An empty list is complete right away, so it is counted here instead of in add_todo_rows.
        ++wb->todo_paints;
        return;
    }
    // The rows go in on later turns, so that the page is drawn first.
    page.rt().ui().defer([&page, wb, list = scroll.body(), items = std::move(items), seq] { add_todo_rows(page, wb, list, items, 0, seq); },
                         scroll.body().life());
}

// Paints in a single pass, unlike the to-dos, since at most kWbNotices buttons are made. An answer
// that is no array is shown as having no notices.
void paint_wb_notices(MainPage& page, WorkbenchState& wb, const Json& notices) {
    const tk::Widget& box = wb.notices;
    clear_children(box);
    box_header(box, "通知", "全部", [&page] { page.show_kind("notices"); });
    if (!notices.is_array() || notices.empty()) {
        label(box, "暂无通知", font(12), "muted").pack({"-anchor", "w", "-pady", 6});
        return;
    }
    for (std::size_t i = 0; i < std::min(notices.size(), kWbNotices); ++i) {
        const Json& notice = notices[i];
        const WbNoticeText text = wb_notice_text(notice);
        // The date is passed as the tail, so a long title is shortened and the date stays
        // readable. The click handler keeps its own copy of the notice.
        tk::Widget b = flat_button(box, text.title, text.date, font(12), "ink2", "accent_soft",
                                   [&page, notice] { show_notice(page, notice, NoticeViewer::workbench); });
        // The box's width follows the requests of both boxes: the button asks for none.
        b.configure({"-width", 1});
        b.pack({"-fill", "x"});
    }
}

}  // namespace vamor::client
