// The check page's windows of stored results: one person's detail (also from the 医保结果 buttons
// of the resident card and the household dossier) and the filter window over the roster with its
// export (filter_export.cpp writes the workbook).
#include <algorithm>
#include <unordered_map>

#include "client/file_dialogs.hpp"
#include "client/http_client.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/look.hpp"
#include "client/pages/insurance/check_page.hpp"
#include "client/pages/insurance/filter_export.hpp"
#include "client/pages/insurance/yibao_check.hpp"
#include "client/shell/main_page.hpp"
#include "client/shell/page_catalogue.hpp"
#include "client/shell/working_note.hpp"
#include "client/tk/flow_row.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/modal_window.hpp"
#include "client/tk/runtime.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

namespace yc = yibao_check;

// The label copies its parent's background, so the parent must be a classic Tk widget: ttk widgets
// have no -background option to ask for.
tk::Widget text_label(const tk::Widget& parent, const std::string& text, int size, const std::string& fg) {
    return tk::create(parent, "label", {"-text", text, "-font", parent.rt().font(font(size)), "-foreground", fg,
                                        "-background", parent.cget("-background"), "-anchor", "w", "-justify", "left"});
}

// The width in pixels, or 0 when Tk's answer cannot be had or is not a number, so that a failed
// question does not stop the detail window from opening.
int screen_width(tk::Runtime& rt) {
    try {
        return std::stoi(rt.call({"winfo", "screenwidth", "."}).text());
    } catch (const std::exception&) {
        return 0;
    }
}

// A window that holds the input grab while it is open and gives it back to the window that had it.
void hold_grab(const tk::Widget& win) {
    // Tk's default for the title bar's close button is a plain destroy; going through close_modal
    // is what lets the grab be handed back.
    win.rt().call({"wm", "protocol", win.path(), "WM_DELETE_WINDOW",
                   win.command([win](const std::vector<std::string>&) { tk::close_modal(win); })});
    tk::hold_input(win);
}

// Builds the window from an answer whose "person" is an object, which show_resident_detail checks
// first. The window keeps its own copy of the pages and asks the service nothing more while it is
// open.
void build_detail(MainPage& page, const Json& found, const std::string& id_card, const std::string& given_name) {
    tk::Runtime& rt = page.rt();
    const Json person = found.value("person", Json::object());
    const Json pages = found.value("pages", Json::object());
    const std::string stored_name = trim(string_at(person, "name"));
    // The title prefers the name the caller knows, while the heading line below prefers the stored
    // one, so a name that differs between the two shows up in the window.
    const std::string title_name = !trim(given_name).empty() ? trim(given_name) : stored_name;
    const tk::Widget win = tk::create(rt.root(), "toplevel", {"-background", color("panel")});
    rt.call({"wm", "title", win.path(), "医保收录明细 · " + title_name + " " + id_card});
    rt.call({"wm", "transient", win.path(), "."});
    const int width = yc::detail_window_width(screen_width(rt));
    rt.call({"wm", "geometry", win.path(), std::to_string(width) + "x680"});
    rt.call({"wm", "minsize", win.path(), std::min(1100, width), 520});

    const std::string sep = "\u3000";
    const std::string head = (stored_name.empty() ? title_name : stored_name) + sep + trim(string_at(person, "id_card")) + sep +
                             trim(string_at(person, "group_name")) + sep + "状态：" + trim(string_at(person, "status")) + sep +
                             "收录：" + trim(string_at(person, "captured_at"));
    text_label(win, head, 13, color("ink")).pack({"-fill", "x", "-padx", 12, "-pady", tk::Obj::list({10, 6})});

    // True when at least one page has a row. It decides on the warning and on the space left under
    // the tables.
    bool any = false;
    for (const auto& pg : yc::PAGE_SPECS()) {
        const Json rows = pages.value(std::string(pg.key), Json::array());
        any = any || (rows.is_array() && !rows.empty());
    }
    // Packed before the notebook on purpose: Tk gives out room in packing order, so the expanding
    // notebook cannot squeeze the warning out of a small window.
    if (!any)
        text_label(win, "已收录此人，但三页均无「正常参保」行（可能全部为暂停）。", 12, "#B45309")
            .pack({"-side", "bottom", "-fill", "x", "-padx", 12, "-pady", tk::Obj::list({4, 10})});

    const tk::Widget book = tk::create(win, "ttk::notebook");
    book.pack({"-fill", "both", "-expand", 1, "-padx", 12, "-pady", tk::Obj::list({0, any ? 12 : 0})});
    std::vector<tk::Widget> tabs;
    // The tabs are made in the order of PAGE_SPECS, since show_tab uses one index for both the tab
    // and its page.
    for (const auto& pg : yc::PAGE_SPECS()) {
        tabs.push_back(tk::create(book, "frame", {"-background", color("panel")}));
        book.call({"add", tabs.back().path(), "-text", std::string(pg.label)});
    }
    // Only the tab shown holds its table: a hidden tab holds nothing.
    const auto show_tab = [book, tabs, pages] {
        const std::string current = book.call({"select"}).text();
        for (std::size_t i = 0; i < tabs.size(); ++i) {
            const tk::Widget& tab = tabs[i];
            for (const auto& child : book.rt().call({"winfo", "children", tab.path()}).elements())
                book.rt().call({"destroy", child});
            // Tested after the clearing, so a tab that has just been left loses its table too.
            if (tab.path() != current) continue;
            const ResultPage& pg = yc::PAGE_SPECS()[i];
            std::vector<tk::Column> columns;
            for (const auto& c : pg.columns)
                columns.push_back({.key = std::string(c), .heading = std::string(c), .width = yc::detail_column_width(c),
                                   .anchor = "w", .min_width = 90, .stretch = true, .fits_values = false});
            const tk::Tree tree(tab, columns, 18);
            tree.widget().pack({"-fill", "both", "-expand", 1});
            std::vector<tk::Row> rows;
            const Json stored = pages.value(std::string(pg.key), Json::array());
            if (stored.is_array())
                for (const auto& r : stored) {
                    tk::Row row;
                    for (const auto& c : pg.columns) {
                        // A missing key, a null or a row that is not an object gives an empty
                        // cell, which keeps the later values under their own headings.
                        const auto it = r.is_object() ? r.find(std::string(c)) : r.end();
                        row.values.push_back(it == r.end() || it->is_null() ? std::string() : value_text(*it));
                    }
                    rows.push_back(std::move(row));
                }
            tree.insert_rows(std::move(rows));
        }
    };
    book.bind("<<NotebookTabChanged>>", [show_tab](const std::vector<std::string>&) { show_tab(); });
    // Fills the first tab without waiting for an event. Should the event come as well, the table
    // is only built again, as show_tab clears first.
    show_tab();
    hold_grab(win);
}

}  // namespace

// Checks what can be checked locally, then looks the person up on a worker and opens the window,
// or a message, in the callback. `person_id` is a shortcut from the roster; without it the person
// is sought by resident id and card number.
void show_resident_detail(MainPage& page, const std::string& resident_id, const std::string& id_card, const std::string& name,
                          std::optional<std::int64_t> person_id) {
    if (!yibao_enabled()) return check_message(page, "提示", "Win7 版不含湘医保核对", "info");
    const std::string number = trim(id_card);
    if (number.empty()) return check_message(page, "提示", "无身份证号，无法查看医保结果");
    page.run_async(
        [resident_id, number, person_id] {
            // A failure here is dropped on purpose: the read that follows meets the same trouble
            // and its error is the one shown.
            try {
                yc::ensure_schema(api());
            } catch (const std::exception&) {
            }
            if (person_id) {
                try {
                    return yc::get_person(api(), *person_id);
                } catch (const ApiError& e) {
                    if (e.status() != 404) throw;  // gone since the roster load: found afresh then
                }
            }
            return yc::get_person_of_resident(api(), resident_id, number);
        },
        [&page, number, name](tk::Result<Json> r) {
            if (!r.ok()) return check_message(page, "医保结果", zh_err(r.error()), "error");
            const Json& found = r.value();
            // Covers the answer of get_person_of_resident for nobody found, an object whose
            // "person" is null. That is a normal outcome, so it gives a hint and not an error.
            if (!found.is_object() || !found.value("person", Json()).is_object()) {
                const std::string who = trim(name).empty() ? "此人" : trim(name);
                return check_message(page, "医保结果", who + " 尚未收录医保查询结果。\n请到「湘医保核对」加载名单后查询收录。", "info");
            }
            build_detail(page, found, number, name);
        });
}

// Uses the selected row, or the current one when nothing is selected and the roster still has it.
void view_detail(MainPage& page, const CheckPtr& s) {
    std::optional<std::string> rid = selected_rid(*s);
    if (!rid && s->roster->find(s->current_rid)) rid = s->current_rid;
    const yc::RosterRow* row = rid ? s->roster->find(*rid) : nullptr;
    if (!row) return check_message(page, "提示", "请先选中一行");
    show_resident_detail(page, row->id, row->id_card, row->name, row->db_person_id);
}

// ---- Filter window ----

namespace {

using FilterPtr = std::shared_ptr<FilterWindow>;

// The rows of the filter window: the roster's rows that matched, as they were then.
class FilterRows final : public tk::RowSource {
public:
    // The rows are added on the worker in apply_filter before the table gets the object, and are
    // not changed after that, so no lock is needed.
    std::size_t size() const override { return rows_.size(); }
    std::string id(std::size_t index) const override { return rows_[index]->id; }
    tk::Row row(std::size_t index) const override {
        const yc::RosterRow& r = *rows_[index];
        tk::Row out{.values = {}, .tags = {}, .id = r.id};
        // One value per filter column, in the order in which open_filter_window builds the table's
        // columns from the same list.
        for (const auto& [key, title] : MainPage::YIBAO_FILTER_COLS()) out.values.push_back(r.field(key));
        return out;
    }
    std::optional<std::size_t> find(const std::string& id) const override {
        const auto it = index_.find(id);
        if (it == index_.end()) return std::nullopt;
        return it->second;
    }
    void add(yc::Roster::RowPtr row) {
        // The size before push_back is the position the row is about to take: the first row is
        // indexed as 0. The id has to be read before the row is moved away. For a repeated id the
        // index keeps the first position.
        index_.emplace(row->id, rows_.size());
        rows_.push_back(std::move(row));
    }

private:
    std::vector<yc::Roster::RowPtr> rows_;
    std::unordered_map<std::string, std::size_t> index_;
};

// 应用筛选: the roster's rows are matched on a worker (a snapshot of them); the answer of the
// filter started last is shown.
void apply_filter(MainPage& page, const CheckPtr& s, const FilterPtr& f) {
    std::vector<yc::ColumnFilter> filters;
    // The entry widgets are read here, before the worker starts; the worker gets only their text.
    for (const auto& [key, inc, exc] : f->entries) filters.push_back({key, inc.value(), exc.value()});
    // Numbers this run. If 应用筛选 is pressed twice, the runs carry 1 and 2, and the answer to 1 is
    // dropped because filter_seq is already 2.
    const std::uint64_t seq = ++f->filter_seq;
    page.run_async(
        [rows = s->roster->rows(), filters = std::move(filters)] {
            auto matched = std::make_shared<FilterRows>();
            for (const auto& row : rows)
                if (yc::row_matches(*row, filters)) matched->add(row);
            return matched;
        },
        [&page, s, f, seq](tk::Result<std::shared_ptr<FilterRows>> r) {
            // The window may also have been closed while the worker ran, and then there is no
            // table to fill.
            if (seq != f->filter_seq || !f->win.exists() || !f->tree) return;
            if (!r.ok()) return check_message(page, "筛选失败", zh_err(r.error()), "error");
            // Taken before the rows are moved into the table.
            const std::size_t shown = r.value()->size();
            // What show hands back is passed to free_on_worker, so releasing a long list does not
            // hold up the window.
            free_on_worker(page, {f->tree->show(std::move(r.value()))});
            f->summary.configure({"-text", "当前显示 " + std::to_string(shown) + " / 共 " + std::to_string(s->roster->size()) +
                                               " 人（可导出）"});
            // Counts the answers shown, whereas filter_seq counts the runs started; the two differ
            // while a run is under way or after one was dropped or failed.
            ++f->filters_shown;
        });
}

// Leaving full screen goes to the maximised state and not to the size the window was created with.
// The button's text names what the next press will do.
void set_full(tk::Runtime& rt, FilterWindow& f, bool full) {
    if (!f.win.exists()) return;
    f.full = full;
    rt.call({"wm", "attributes", f.win.path(), "-fullscreen", full ? 1 : 0});
    if (!full) rt.call({"wm", "attributes", f.win.path(), "-zoomed", 1});
    f.full_btn.configure({"-text", full ? "退出全屏" : "全屏"});
}

// Gathers ids from the table, asks for a file, turns the ids into roster rows and writes them on a
// worker. The ids come from the table's selection or from the rows it shows, so conditions typed
// but not yet applied have no effect.
void export_chosen(MainPage& page, const CheckPtr& s, const FilterPtr& f, bool selected_only) {
    std::vector<std::string> ids;
    if (selected_only) {
        ids = f->tree->selection();
        if (ids.empty()) return check_message(page, "提示", "请先在表格中选中行，或改用「导出当前筛选」");
    } else {
        if (const auto& shown = f->tree->rows())
            for (std::size_t i = 0; i < shown->size(); ++i) ids.push_back(shown->id(i));
        if (ids.empty()) return check_message(page, "提示", "当前筛选结果为空");
    }
    const auto path = choose_save_xlsx(f->win, "导出 Excel", "湘医保筛选导出.xlsx");
    // The dialog was cancelled: nothing is exported and nothing is said.
    if (!path) return;
    std::vector<yc::Roster::RowPtr> rows;
    // Ids are looked up in the roster as it is now; one that it no longer holds is left out, and
    // the count reported at the end leaves it out too.
    for (const auto& id : ids)
        if (const auto i = s->roster->index_of(id)) rows.push_back(s->roster->rows()[*i]);
    // Counted before the rows are moved into the worker's closure.
    const std::size_t n = rows.size();
    auto finished = show_working(f->win, "正在导出…");
    page.run_async([rows = std::move(rows), path = *path] { return write_filter_export(api(), rows, path); },
                   [&page, n, path = *path, finished](tk::Result<bool> r) {
                       // Ends the working note first, so it goes away on failure as well as on
                       // success.
                       finished();
                       if (!r.ok()) return check_message(page, "导出失败", zh_err(r.error()), "error");
                       check_message(page, "完成", "已导出 " + std::to_string(n) + " 人：\n" + path.string(), "info");
                   });
}

}  // namespace

// Opens the filter window, or brings the open one to the front with its conditions and rows
// untouched. The window's state lives in a FilterWindow shared by `s` and the handlers, which
// check win.exists() where they may run after it has closed.
void open_filter_window(MainPage& page, const CheckPtr& s) {
    tk::Runtime& rt = page.rt();
    if (s->roster->empty()) return check_message(page, "提示", "请先「加载名单」");
    if (s->filter && s->filter->win.exists()) {
        const std::string open = s->filter->win.path();
        rt.call({"wm", "deiconify", open});
        rt.call({"raise", open});
        rt.call({"focus", "-force", open});
        rt.call({"wm", "attributes", open, "-zoomed", 1});
        return;
    }
    auto f = std::make_shared<FilterWindow>();
    f->win = tk::create(rt.root(), "toplevel", {"-background", color("panel")});
    s->filter = f;
    const std::string w = f->win.path();
    rt.call({"wm", "title", w, "湘医保 · 筛选与导出"});
    // 1280×760, or the screen when that is smaller; maximised once it shows.
    const int sw = std::stoi(rt.call({"winfo", "screenwidth", "."}).text());
    const int sh = std::stoi(rt.call({"winfo", "screenheight", "."}).text());
    // The 40 pixels are kept free of the height. On 1920×1080 this gives 1280x760+320+140; on
    // 1366×768 it gives 1280x728+43+0.
    const int ww = std::min(1280, sw), wh = std::min(760, sh - 40);
    rt.call({"wm", "geometry", w,
             std::to_string(ww) + "x" + std::to_string(wh) + "+" + std::to_string((sw - ww) / 2) + "+" + std::to_string(std::max(0, (sh - 40 - wh) / 2))});
    rt.call({"wm", "transient", w, "."});
    // Tied to the window's life and checked again inside, as the window may be closed within those
    // 80 ms.
    rt.ui().after(80, [f] {
        if (f->win.exists()) f->win.rt().call({"wm", "attributes", f->win.path(), "-zoomed", 1});
    }, f->win.life());

    const tk::FlowRow top(f->win);
    top.widget().pack({"-fill", "x", "-padx", 12, "-pady", tk::Obj::list({10, 6})});
    top.add(text_label(top.widget(), "「含」= 必须包含该字；「不含」= 排除含该字的行。多列可同时生效。筛选后可导出当前结果或选中行。", 12,
                       color("ink2")));
    f->full_btn = list_button(top.widget(), "全屏", ListButtonStyle::soft, 90, [&rt, f] { set_full(rt, *f, !f->full); });
    // The box is what goes into the row, so it is added before full_btn is changed below to the
    // button inside it.
    top.add(f->full_btn, tk::FlowRow::Side::right);
    // The notes of an export beside 全屏.
    const tk::Widget notes = tk::create(top.widget(), "frame", {"-background", color("panel")});
    note_area(f->win).pack({"-in", notes.path()});
    top.add(notes, tk::FlowRow::Side::right);
    // set_full sets -text, so it needs the inner button. If no child is a button, the widget
    // list_button gave is kept. The click handler reads f->full_btn when it runs and so gets the
    // new value.
    f->full_btn = [&] {
        // The button itself, whose text changes (list_button gives its box).
        for (const auto& c : rt.call({"winfo", "children", f->full_btn.path()}).elements())
            if (rt.call({"winfo", "class", c}).text() == "Button" || rt.call({"winfo", "class", c}).text() == "TButton")
                return tk::Widget(rt, c.text());
        return f->full_btn;
    }();
    f->win.bind("<F11>", [&rt, f](const std::vector<std::string>&) { set_full(rt, *f, !f->full); });
    // Escape only leaves full screen; in the normal state it does nothing and does not close the
    // window.
    f->win.bind("<Escape>", [&rt, f](const std::vector<std::string>&) {
        if (f->full) set_full(rt, *f, false);
    });

    const tk::Widget panel = tk::create(f->win, "labelframe", {"-text", "列筛选（含 / 不含）", "-font", rt.font(font(12, "bold")),
                                                               "-foreground", color("ink"), "-background", color("panel"),
                                                               "-padx", 8, "-pady", 6});
    panel.pack({"-fill", "x", "-padx", 12, "-pady", tk::Obj::list({0, 6})});
    const auto& cols = MainPage::YIBAO_FILTER_COLS();
    for (std::size_t i = 0; i < cols.size(); ++i) {
        const tk::Widget cell = tk::create(panel, "frame", {"-background", color("panel")});
        // Six cells to a row: column 7, counted from 0, lands in row 1, column 1.
        cell.grid({"-row", static_cast<int>(i / 6), "-column", static_cast<int>(i % 6), "-sticky", "ew", "-padx", 4, "-pady", 3});
        text_label(cell, cols[i].second, 11, color("ink2")).pack({"-fill", "x"});
        const tk::Entry inc(cell, "含…", 10), exc(cell, "不含…", 10);
        inc.widget().pack({"-fill", "x"});
        exc.widget().pack({"-fill", "x", "-pady", tk::Obj::list({2, 0})});
        for (const auto* e : {&inc, &exc})
            e->widget().bind("<Return>", [&page, s, f](const std::vector<std::string>&) { apply_filter(page, s, f); });
        // Kept with the column's key, from which apply_filter later builds its conditions.
        f->entries.emplace_back(cols[i].first, inc, exc);
        // Equal weights share the width among the six grid columns; setting one again for later
        // rows changes nothing.
        rt.call({"grid", "columnconfigure", panel.path(), static_cast<int>(i % 6), "-weight", 1});
    }

    const tk::FlowRow bar(f->win);
    bar.widget().pack({"-fill", "x", "-padx", 12, "-pady", tk::Obj::list({0, 6})});
    f->summary = text_label(bar.widget(), "", 12, color("ink2"));
    bar.add(f->summary);
    const auto right = [&](const char* text, ListButtonStyle style, int width, std::function<void()> fn) {
        bar.add(list_button(bar.widget(), text, style, width, std::move(fn)), tk::FlowRow::Side::right);
    };
    // Given from the right edge leftwards.
    right("应用筛选", ListButtonStyle::accent, 90, [&page, s, f] { apply_filter(page, s, f); });
    // Emptying the fields alone would leave the old rows in the table, so the filter is run again.
    right("清空条件", ListButtonStyle::soft, 90, [&page, s, f] {
        for (const auto& [key, inc, exc] : f->entries) {
            inc.set("");
            exc.set("");
        }
        apply_filter(page, s, f);
    });
    right("导出当前筛选", ListButtonStyle::dark, 110, [&page, s, f] { export_chosen(page, s, f, false); });
    right("导出选中行", ListButtonStyle::soft, 100, [&page, s, f] { export_chosen(page, s, f, true); });

    std::vector<tk::Column> columns;
    for (const auto& [key, title] : cols) {
        // The ID-card column starts wider and fits its values; only the insured place and the note
        // take up spare width.
        const int width = key == "id_card" ? 140 : 90;
        columns.push_back({.key = key, .heading = title, .width = width, .anchor = "w", .min_width = width,
                           .stretch = key == "insure_place" || key == "note", .fits_values = key == "id_card"});
    }
    // Made after the buttons, whose handlers look up f->tree when pressed. It is packed last with
    // -expand, so it gets the height the bars above leave over.
    f->tree.emplace(f->win, columns, 22);
    f->tree->widget().pack({"-fill", "both", "-expand", 1, "-padx", 12, "-pady", tk::Obj::list({0, 12})});

    // The order matters: full screen is left and the rows are taken out while the window still
    // exists, then it is destroyed. Dropping s->filter makes the next opening build a new window
    // with empty conditions.
    rt.call({"wm", "protocol", w, "WM_DELETE_WINDOW", f->win.command([&page, &rt, f, s](const std::vector<std::string>&) {
                 if (f->full) set_full(rt, *f, false);
                 free_on_worker(page, {f->tree->show(nullptr)});
                 f->win.destroy();
                 s->filter.reset();
             })});
    // Fills the table at once, with the entries still empty.
    apply_filter(page, s, f);
}

}  // namespace vamor::client
