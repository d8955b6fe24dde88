#include "client/tk/tree.hpp"

#include <algorithm>
#include <deque>
#include <iterator>
#include <optional>
#include <unordered_set>
#include <utility>

#include "client/look.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/runtime.hpp"

namespace vamor::client::tk {

struct Tree::Fill {
    std::deque<Row> waiting;
    std::vector<std::function<void()>> done;
    std::optional<TimerId> step;
    std::optional<std::size_t> place_at;  // while rows replace those shown: where the next one goes
    std::optional<std::string> query;     // the query whose answer the rows are (show)
    std::string wanted;                   // the row the next show selects when it holds it
    // The columns that fit their values: value index, key, and the least width set so far.
    struct Fitting {
        std::size_t index;
        std::string key;
        int least;
    };
    std::vector<Fitting> fitting;
    Obj cell_font;
    int frame_width = 0;  // what the view asks for besides its columns
    // The rows fill the view's height (fill_height): the style the view was made with, its row
    // height, and the pixels added under the heading now.
    std::string base_style;
    int base_row = 0;
    int heading_extra = 0;
};

namespace {

std::vector<std::string> texts(const Obj& list) {
    std::vector<std::string> out;
    for (const auto& o : list.elements()) out.push_back(o.text());
    return out;
}

void schedule_step(const Widget& view, const std::shared_ptr<Tree::Fill>& fill);

// Told to the table's view when a column widened to a value (hold_columns).
constexpr const char* kWidened = "<<ColumnWidened>>";

// Room around a cell's text, and around a heading's text besides the heading style's padding.
constexpr int kCellFrame = 14, kHeadingFrame = 6;

int style_padding_x(const Runtime& rt, const char* style) {
    const auto parts = rt.call({"ttk::style", "lookup", style, "-padding"}).elements();
    try {
        return parts.empty() ? 0 : std::stoi(parts.front().text());
    } catch (const std::exception&) {
        return 0;
    }
}

// Widens the columns that fit their values to the widest of `row`'s values in them. The width is
// also the column's least: a narrower window would otherwise take it back from the column.
void fit_values(const Widget& view, Tree::Fill& fill, const Row& row) {
    for (auto& [index, key, least] : fill.fitting) {
        if (index >= row.values.size() || row.values[index].empty()) continue;
        const int need = text_width(view.rt(), fill.cell_font, row.values[index]) + kCellFrame;
        if (need <= least) continue;
        least = need;
        view.call({"column", key, "-minwidth", need});
        if (need > std::stoi(view.call({"column", key, "-width"}).text())) view.call({"column", key, "-width", need});
        view.rt().call({"event", "generate", view.path(), kWidened});
    }
}

void insert_row(const Widget& view, Tree::Fill& fill, const Row& row) {
    fit_values(view, fill, row);
    if (fill.place_at) {
        const std::size_t at = (*fill.place_at)++;
        if (view.call({"exists", row.id}).text() == "1") {
            view.call({"item", row.id, "-values", Obj::list(row.values), "-tags", Obj::list(row.tags)});
            view.call({"move", row.id, "", static_cast<long long>(at)});
        } else {
            view.call({"insert", "", static_cast<long long>(at), "-id", row.id, "-values", Obj::list(row.values), "-tags",
                       Obj::list(row.tags)});
        }
        return;
    }
    if (row.id.empty())
        view.call({"insert", "", "end", "-values", Obj::list(row.values), "-tags", Obj::list(row.tags)});
    else
        view.call({"insert", "", "end", "-id", row.id, "-values", Obj::list(row.values), "-tags", Obj::list(row.tags)});
}

void insert_step(const Widget& view, const std::shared_ptr<Tree::Fill>& fill) {
    fill->step.reset();
    for (std::size_t n = 0; n < Tree::rows_per_step && !fill->waiting.empty(); ++n) {
        insert_row(view, *fill, fill->waiting.front());
        fill->waiting.pop_front();
    }
    if (!fill->waiting.empty()) return schedule_step(view, fill);
    fill->place_at.reset();
    auto done = std::move(fill->done);
    fill->done.clear();
    for (auto& fn : done) fn();
}

void schedule_step(const Widget& view, const std::shared_ptr<Tree::Fill>& fill) {
    fill->step = view.rt().ui().defer([view, fill] { insert_step(view, fill); }, view.life());
}

// The row that takes the selection over when none of the selected rows `chosen` of `shown` stays
// among the rows coming (`kept`): of the rows shown that come again as records, the first after
// the first selected row, else the last before it. Empty when a selected row stays or none is
// selected.
std::string heir(const std::vector<std::string>& shown, const std::vector<std::string>& chosen,
                 const std::unordered_set<std::string>& kept, const std::unordered_set<std::string>& records) {
    if (chosen.empty() || std::any_of(chosen.begin(), chosen.end(), [&](const auto& item) { return kept.count(item) > 0; }))
        return {};
    const auto at = std::find(shown.begin(), shown.end(), chosen.front());
    if (at == shown.end()) return {};
    const auto next = std::find_if(at + 1, shown.end(), [&](const auto& item) { return records.count(item) > 0; });
    if (next != shown.end()) return *next;
    const auto before = std::find_if(std::make_reverse_iterator(at), shown.rend(),
                                     [&](const auto& item) { return records.count(item) > 0; });
    return before != shown.rend() ? *before : std::string();
}

int number(const Obj& value, int fallback) {
    try {
        return std::stoi(value.text());
    } catch (const std::exception&) {
        return fallback;
    }
}

// A view taller than its heading and its whole rows would leave a blank strip under its last row,
// as a treeview draws only whole rows: its rows grow to share the strip, and what no row can take
// (fewer pixels than rows) goes under the heading. Each such view takes a style of its own, derived
// from the one it was made with (the rows' height and the heading's padding are style options).
void fill_height(const Widget& view, Tree::Fill& fill) {
    Runtime& rt = view.rt();
    const int height = number(rt.call({"winfo", "height", view.path()}), 0);
    const int rows_asked = number(view.cget("-height"), 0);
    const std::string style = view.cget("-style");
    const int row_now = number(rt.call({"ttk::style", "lookup", style, "-rowheight"}), fill.base_row);
    // The heading and the frame as the table style draws them.
    const int heading = number(rt.call({"winfo", "reqheight", view.path()}), 0) - rows_asked * row_now - fill.heading_extra;
    const int room = height - heading;
    if (height <= 1 || fill.base_row <= 0 || room < fill.base_row) return;
    const int rows = room / fill.base_row, row = room / rows, extra = room - rows * row;
    if (row == row_now && extra == fill.heading_extra) return;
    const std::string filled = row == fill.base_row && extra == 0
                                   ? fill.base_style
                                   : "R" + std::to_string(row) + "x" + std::to_string(extra) + "." + fill.base_style;
    if (filled != fill.base_style) {
        rt.call({"ttk::style", "configure", filled, "-rowheight", row});
        auto pad = rt.call({"ttk::style", "lookup", fill.base_style + ".Heading", "-padding"}).elements();
        const int left = pad.empty() ? 0 : number(pad[0], 0);
        const int top = pad.size() > 1 ? number(pad[1], 0) : left;
        const int right = pad.size() > 2 ? number(pad[2], 0) : left;
        const int bottom = pad.size() > 3 ? number(pad[3], 0) : top;
        rt.call({"ttk::style", "configure", filled + ".Heading", "-padding", Obj::list({left, top, right, bottom + extra})});
    }
    fill.heading_extra = extra;
    view.configure({"-style", filled});
}

}  // namespace

Tree::Tree(const Widget& parent, const std::vector<Column>& columns, int height_rows)
    : frame_(create(parent, "frame", {"-background", color("panel"), "-highlightthickness", 0})),
      fill_(std::make_shared<Fill>()) {
    std::vector<std::string> keys;
    for (const auto& c : columns) keys.push_back(c.key);
    view_ = create(frame_, "ttk::treeview",
                   {"-columns", Obj::list(keys), "-show", "headings", "-style", "Vamor.Treeview", "-height",
                    height_rows, "-selectmode", "extended"});
    Runtime& rt = parent.rt();
    const std::string style = view_.cget("-style");
    const std::string heading_style = style + ".Heading";
    const Obj heading_font = rt.call({"ttk::style", "lookup", heading_style, "-font"});
    const int heading_frame = 2 * style_padding_x(rt, heading_style.c_str()) + kHeadingFrame;
    fill_->cell_font = rt.call({"ttk::style", "lookup", style, "-font"});
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Column& c = columns[i];
        const int need = text_width(rt, heading_font, c.heading) + heading_frame;
        const int sample = c.sample.empty() ? 0 : text_width(rt, fill_->cell_font, c.sample) + kCellFrame;
        view_.call({"heading", c.key, "-text", c.heading, "-anchor", c.anchor});
        const int least = std::max({c.min_width, need, sample});
        view_.call({"column", c.key, "-width", std::max({c.width, need, sample}), "-minwidth", least, "-anchor", c.anchor,
                    "-stretch", c.stretch ? 1 : 0});
        if (c.fits_values) fill_->fitting.push_back({i, c.key, least});
    }
    fill_->frame_width = std::stoi(rt.call({"winfo", "reqwidth", view_.path()}).text());
    for (const auto& c : columns) fill_->frame_width -= std::stoi(view_.call({"column", c.key, "-width"}).text());
    down_ = create(frame_, "ttk::scrollbar",
                         {"-orient", "vertical", "-style", "Vamor.Vertical.TScrollbar", "-command",
                          Obj::list({view_.path(), "yview"})});
    Widget across = create(frame_, "ttk::scrollbar",
                           {"-orient", "horizontal", "-style", "Vamor.Horizontal.TScrollbar", "-command",
                            Obj::list({view_.path(), "xview"})});
    view_.configure({"-yscrollcommand", Obj::list({down_.path(), "set"}), "-xscrollcommand",
                     Obj::list({across.path(), "set"})});
    view_.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
    down_.grid({"-row", 0, "-column", 1, "-sticky", "ns"});
    across.grid({"-row", 1, "-column", 0, "-sticky", "ew"});
    parent.rt().call({"grid", "columnconfigure", frame_.path(), 0, "-weight", 1});
    parent.rt().call({"grid", "rowconfigure", frame_.path(), 0, "-weight", 1});
    fill_->base_style = style;
    fill_->base_row = number(rt.call({"ttk::style", "lookup", style, "-rowheight"}), 0);
    view_.bind_beside(view_.path(), "<Configure>", [view = view_, fill = fill_](const auto&) { fill_height(view, *fill); });
}

void Tree::insert_rows(std::vector<Row> rows, std::function<void()> done) const {
    for (auto& row : rows) fill_->waiting.push_back(std::move(row));
    if (done) fill_->done.push_back(std::move(done));
    if (!fill_->step) schedule_step(view_, fill_);
}

void Tree::show(std::vector<Row> rows, const std::string& query, std::function<void()> done) const {
    const std::string wanted = std::exchange(fill_->wanted, {});
    const bool ids = std::none_of(rows.begin(), rows.end(), [](const Row& row) { return row.id.empty(); });
    if (ids && shows(query)) {
        replace_rows(std::move(rows), std::move(done));
    } else {
        clear();
        fill_->query = query;
        insert_rows(std::move(rows), std::move(done));
    }
    if (wanted.empty()) return;
    // Once every row is in, over whatever the rows chose.
    insert_rows({}, [view = view_, wanted] {
        if (view.call({"exists", wanted}).text() != "1") return;
        view.call({"selection", "set", wanted});
        view.call({"focus", wanted});
        view.call({"see", wanted});
    });
}

void Tree::select_when_shown(std::string item) const { fill_->wanted = std::move(item); }

bool Tree::shows(const std::string& query) const { return fill_->query == query; }

void Tree::replace_rows(std::vector<Row> rows, std::function<void()> done) const {
    drop_waiting();
    std::unordered_set<std::string> kept, records;
    for (const Row& row : rows) {
        kept.insert(row.id);
        if (row.record) records.insert(row.id);
    }
    const std::vector<std::string> shown = items();
    const std::string next = heir(shown, selection(), kept, records);
    std::vector<std::string> gone;
    for (const auto& item : shown)
        if (!kept.count(item)) gone.push_back(item);
    if (!gone.empty()) view_.call({"delete", Obj::list(gone)});
    fill_->place_at = 0;
    insert_rows(std::move(rows), std::move(done));
    if (next.empty()) return;
    // Once every row is in, unless `done` chose a row already. The rows gone may have stood above
    // the view, the heir with them: it is scrolled into view.
    insert_rows({}, [view = view_, next] {
        if (!view.call({"selection"}).elements().empty() || view.call({"exists", next}).text() != "1") return;
        view.call({"selection", "set", next});
        view.call({"focus", next});
        view.call({"see", next});
    });
}

void Tree::drop_waiting() const {
    if (fill_->step) view_.rt().ui().cancel(*fill_->step);
    fill_->step.reset();
    fill_->waiting.clear();
    fill_->done.clear();
    fill_->place_at.reset();
}

void Tree::clear() const {
    drop_waiting();
    fill_->query.reset();
    view_.call({"delete", view_.call({"children", ""})});
}

bool Tree::filling() const { return fill_->step.has_value(); }

void Tree::insert_now(const std::vector<Row>& rows) const {
    for (const Row& row : rows) insert_row(view_, *fill_, row);
}

int Tree::column_width(const std::string& key) const { return std::stoi(view_.call({"column", key, "-width"}).text()); }

namespace {

// The columns shown, in order (the tree column #0 too when it shows).
std::vector<Obj> shown_columns(const Widget& view) {
    std::vector<Obj> shown = view.call({"cget", "-displaycolumns"}).elements();
    if (shown.size() == 1 && shown.front().text() == "#all") shown = view.call({"cget", "-columns"}).elements();
    if (view.cget("-show").find("tree") != std::string::npos) shown.emplace_back("#0");
    return shown;
}

int column_option(const Widget& view, const Obj& column, const char* option) {
    return std::stoi(view.call({"column", column, option}).text());
}

}  // namespace

int Tree::least_width() const {
    int least = fill_->frame_width + std::stoi(view_.rt().call({"winfo", "reqwidth", down_.path()}).text());
    for (const Obj& c : shown_columns(view_)) least += column_option(view_, c, "-minwidth");
    return least;
}

void hold_columns(const Tree& tree, const Widget& master, int column, int padding) {
    // A view narrower than its columns when first laid out keeps them so (and scrolls sideways):
    // they start at their least widths, and those that stretch share the room the pane has.
    const Widget& view = tree.view();
    for (const Obj& c : shown_columns(view)) view.call({"column", c, "-width", column_option(view, c, "-minwidth")});
    const auto hold = [tree, master, column, padding] {
        Runtime& rt = master.rt();
        const int now = std::stoi(rt.call({"grid", "columnconfigure", master.path(), column, "-minsize"}).text());
        const int need = tree.least_width() + padding;
        if (need > now) rt.call({"grid", "columnconfigure", master.path(), column, "-minsize", need});
    };
    hold();
    view.bind(kWidened, [hold](const std::vector<std::string>&) { hold(); });
}

std::vector<std::string> Tree::items() const { return texts(view_.call({"children", ""})); }

std::vector<std::string> Tree::item_values(const std::string& item) const {
    return texts(view_.call({"item", item, "-values"}));
}

std::vector<std::string> Tree::selection() const { return texts(view_.call({"selection"})); }

void Tree::on_double_click(std::function<void(const std::string& item)> fn) const {
    view_.bind("<Double-1>", [view = view_, fn = std::move(fn)](const std::vector<std::string>& at) {
        const std::string item = view.call({"identify", "item", at.at(0), at.at(1)}).text();
        if (!item.empty()) fn(item);
    }, "%x %y");
}

}  // namespace vamor::client::tk
