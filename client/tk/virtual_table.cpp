#include "client/tk/virtual_table.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "client/tk/runtime.hpp"

namespace vamor::client::tk {

struct VirtualTable::State {
    Tree tree;
    int height_rows;
    std::shared_ptr<const RowSource> rows;
    std::size_t first = 0;           // position of the first row in view
    std::vector<std::string> drawn;  // ids of the rows in view, from `first`
    std::set<std::size_t> selected;
    std::optional<std::size_t> focus;  // the row keys and Shift+click start from
    int row_height = 0;
    std::optional<int> top;  // y of the first row (below the headings), once measured
    bool measuring = false;

    State(Tree t, int height) : tree(std::move(t)), height_rows(height) {}
    const Widget& view() const { return tree.view(); }
    std::size_t size() const { return rows ? rows->size() : 0; }
};

namespace {

using StatePtr = std::shared_ptr<VirtualTable::State>;

constexpr int kWheelRows = 3;

int number(const std::string& text, int fallback) {
    try {
        return std::stoi(text);
    } catch (const std::exception&) {
        return fallback;
    }
}

bool laid_out(const VirtualTable::State& st) {
    const Widget& view = st.view();
    return view.rt().call({"winfo", "ismapped", view.path()}).text() == "1" &&
           number(view.rt().call({"winfo", "height", view.path()}).text(), 1) > 1;
}

// How many whole rows the treeview has room for: its requested height until it is on the screen.
std::size_t rows_that_fit(const VirtualTable::State& st) {
    if (!laid_out(st) || !st.top) return static_cast<std::size_t>(std::max(1, st.height_rows));
    const int height = number(st.view().rt().call({"winfo", "height", st.view().path()}).text(), 1);
    return static_cast<std::size_t>(std::max(1, (height - *st.top) / std::max(1, st.row_height)));
}

// Takes the treeview's selection and focus of the rows in view into the table's own.
void take_selection(VirtualTable::State& st) {
    if (st.drawn.empty()) return;
    std::unordered_set<std::string> chosen;
    for (const auto& item : st.view().call({"selection"}).elements()) chosen.insert(item.text());
    const std::string focus = st.view().call({"focus"}).text();
    for (std::size_t k = 0; k < st.drawn.size(); ++k) {
        if (chosen.count(st.drawn[k])) st.selected.insert(st.first + k);
        else st.selected.erase(st.first + k);
        if (st.drawn[k] == focus) st.focus = st.first + k;
    }
}

void measure_later(const StatePtr& st);

// Draws the rows from `first` that fit, with their selection and focus; the scroll bar shows
// where they are in the whole list.
void draw(const StatePtr& stp) {
    VirtualTable::State& st = *stp;
    const std::size_t total = st.size(), fit = rows_that_fit(st);
    st.first = std::min(st.first, total > fit ? total - fit : 0);
    st.tree.clear();
    std::vector<Row> rows;
    for (std::size_t i = st.first; i < total && i < st.first + fit; ++i) rows.push_back(st.rows->row(i));
    st.drawn.clear();
    for (const Row& r : rows) st.drawn.push_back(r.id);
    st.tree.insert_now(rows);
    std::vector<std::string> chosen;
    for (std::size_t k = 0; k < st.drawn.size(); ++k) {
        if (st.selected.count(st.first + k)) chosen.push_back(st.drawn[k]);
        if (st.focus == st.first + k) st.view().call({"focus", st.drawn[k]});
    }
    st.view().call({"selection", "set", Obj::list(chosen)});
    st.view().call({"yview", "moveto", 0});
    const double whole = static_cast<double>(std::max<std::size_t>(total, 1));
    st.tree.vertical_bar().call({"set", static_cast<double>(st.first) / whole,
                                 total == 0 ? 1.0 : static_cast<double>(st.first + st.drawn.size()) / whole});
    if (!st.top && !st.drawn.empty()) measure_later(stp);
}

// Once the treeview is on the screen: where its first row starts, and so how many rows fit.
void measure_later(const StatePtr& stp) {
    if (stp->measuring) return;
    stp->measuring = true;
    const std::weak_ptr<VirtualTable::State> weak = stp;
    stp->view().rt().ui().defer([weak] {
        const auto st = weak.lock();
        if (!st) return;
        st->measuring = false;
        if (st->top || st->drawn.empty() || !laid_out(*st)) return;
        const auto box = st->view().call({"bbox", st->drawn.front()}).elements();
        if (box.size() < 4) return;
        st->top = number(box[1].text(), 0);
        take_selection(*st);
        draw(st);
    }, stp->view().life());
}

void scroll_to(const StatePtr& st, std::ptrdiff_t first) {
    take_selection(*st);
    st->first = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, first));
    draw(st);
}

void scroll_by(const StatePtr& st, std::ptrdiff_t rows) { scroll_to(st, static_cast<std::ptrdiff_t>(st->first) + rows); }

// Scrolls the fewest rows that bring row `index` into view.
void bring_into_view(VirtualTable::State& st, std::size_t index) {
    const std::size_t fit = rows_that_fit(st);
    if (index < st.first) st.first = index;
    else if (index >= st.first + fit) st.first = index + 1 - fit;
}

// The scroll bar's command: "moveto FRACTION" or "scroll N units|pages".
void on_scroll_bar(const StatePtr& st, const std::vector<std::string>& args) {
    if (args.size() >= 2 && args[0] == "moveto") {
        const double fraction = std::clamp(std::atof(args[1].c_str()), 0.0, 1.0);
        return scroll_to(st, static_cast<std::ptrdiff_t>(fraction * static_cast<double>(st->size()) + 0.5));
    }
    if (args.size() >= 3 && args[0] == "scroll") {
        const std::ptrdiff_t n = number(args[1], 0);
        const std::ptrdiff_t page = std::max<std::ptrdiff_t>(1, static_cast<std::ptrdiff_t>(st->drawn.size()) - 1);
        scroll_by(st, args[2] == "pages" ? n * page : n);
    }
}

// Up and Down move the focus row and choose it alone, scrolling where it leaves the view; without
// a focus row they choose the first row in view.
void step_focus(const StatePtr& st, std::ptrdiff_t step) {
    take_selection(*st);
    if (st->size() == 0) return;
    const std::ptrdiff_t last = static_cast<std::ptrdiff_t>(st->size()) - 1;
    const std::size_t to = st->focus ? static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(
                                           static_cast<std::ptrdiff_t>(*st->focus) + step, 0, last))
                                     : st->first;
    st->selected = {to};
    st->focus = to;
    bring_into_view(*st, to);
    draw(st);
}

// The row in view at a point of the treeview; none outside the rows.
std::optional<std::size_t> row_at(const VirtualTable::State& st, const std::string& x, const std::string& y) {
    const std::string region = st.view().call({"identify", "region", x, y}).text();
    if (region != "cell" && region != "tree") return std::nullopt;
    const std::string item = st.view().call({"identify", "item", x, y}).text();
    const auto it = std::find(st.drawn.begin(), st.drawn.end(), item);
    if (it == st.drawn.end()) return std::nullopt;
    return st.first + static_cast<std::size_t>(it - st.drawn.begin());
}

// A binding whose script ends with "break": Tk's own treeview bindings do not run after it.
void bind_instead(const Widget& view, const char* event, CommandFn fn, std::string_view fields = {}) {
    view.rt().call({"bind", view.path(), event, bind_script(view.command(std::move(fn)), {}, fields) + "; break"});
}

}  // namespace

VirtualTable::VirtualTable(const Widget& parent, const std::vector<Column>& columns, int height_rows)
    : tree_(parent, columns, height_rows), state_(std::make_shared<State>(tree_, height_rows)) {
    const Widget& view = tree_.view();
    Runtime& rt = view.rt();
    state_->row_height = number(rt.call({"ttk::style", "lookup", view.cget("-style"), "-rowheight"}).text(), 20);
    const std::weak_ptr<State> weak = state_;
    const auto with = [weak](auto fn) {
        return [weak, fn](const std::vector<std::string>& args) {
            if (const auto st = weak.lock()) fn(st, args);
        };
    };
    // The treeview scrolls only as the table says; the bar speaks of the whole list, and the
    // treeview's own reports of its few items go nowhere.
    view.configure({"-yscrollcommand", view.command([](const std::vector<std::string>&) {})});
    tree_.vertical_bar().configure(
        {"-command", view.command(with([](const StatePtr& st, const auto& args) { on_scroll_bar(st, args); }))});
    view.bind("<Configure>", with([](const StatePtr& st, const auto&) {
        take_selection(*st);
        draw(st);
    }));
    for (const auto& [event, rows] : {std::pair{"<Button-4>", -kWheelRows}, std::pair{"<Button-5>", kWheelRows}})
        bind_instead(view, event, with([rows = rows](const StatePtr& st, const auto&) { scroll_by(st, rows); }));
    bind_instead(view, "<MouseWheel>", with([](const StatePtr& st, const auto& args) {
        scroll_by(st, number(args.at(0), 0) > 0 ? -kWheelRows : kWheelRows);
    }), "%D");
    for (const auto& [event, step] : {std::pair{"<Up>", -1}, std::pair{"<Down>", 1}})
        bind_instead(view, event, with([step = step](const StatePtr& st, const auto&) { step_focus(st, step); }));
    for (const auto& [event, pages] : {std::pair{"<Prior>", -1}, std::pair{"<Next>", 1}})
        bind_instead(view, event, with([pages = pages](const StatePtr& st, const auto&) {
            on_scroll_bar(st, {"scroll", std::to_string(pages), "pages"});
        }));
    // A click chooses one row: rows chosen out of view are let go before Tk chooses the clicked
    // one. Ctrl+click (Tk's toggle) keeps them.
    view.bind("<ButtonPress-1>", with([](const StatePtr& st, const auto& at) {
        if (row_at(*st, at.at(0), at.at(1))) st->selected.clear();
    }), "%x %y");
    view.bind("<Control-ButtonPress-1>", [](const auto&) {});
    bind_instead(view, "<Shift-ButtonPress-1>", with([](const StatePtr& st, const auto& at) {
        const auto row = row_at(*st, at.at(0), at.at(1));
        if (!row) return;
        take_selection(*st);
        const std::size_t from = st->focus.value_or(*row);
        st->selected.clear();
        for (std::size_t i = std::min(from, *row); i <= std::max(from, *row); ++i) st->selected.insert(i);
        st->focus = from;
        draw(st);
        st->view().rt().call({"focus", st->view().path()});
    }), "%x %y");
    draw(state_);
}

std::shared_ptr<const RowSource> VirtualTable::show(std::shared_ptr<const RowSource> rows) {
    auto before = std::exchange(state_->rows, std::move(rows));
    state_->first = 0;
    state_->drawn.clear();
    state_->selected.clear();
    state_->focus.reset();
    draw(state_);
    return before;
}

void VirtualTable::refresh() const {
    take_selection(*state_);
    draw(state_);
}

const std::shared_ptr<const RowSource>& VirtualTable::rows() const { return state_->rows; }

std::size_t VirtualTable::size() const { return state_->size(); }

bool VirtualTable::contains(const std::string& id) const { return state_->rows && state_->rows->find(id).has_value(); }

std::vector<std::string> VirtualTable::selection() const {
    take_selection(*state_);
    std::vector<std::string> out;
    out.reserve(state_->selected.size());
    for (const std::size_t i : state_->selected)
        if (i < state_->size()) out.push_back(state_->rows->id(i));
    return out;
}

void VirtualTable::select(const std::vector<std::string>& ids) const {
    State& st = *state_;
    st.selected.clear();
    st.focus.reset();
    if (st.rows)
        for (const auto& id : ids)
            if (const auto i = st.rows->find(id)) {
                st.selected.insert(*i);
                if (!st.focus) st.focus = *i;
            }
    if (st.focus) bring_into_view(st, *st.focus);
    draw(state_);
}

void VirtualTable::see(const std::string& id) const {
    const auto i = state_->rows ? state_->rows->find(id) : std::nullopt;
    if (!i) return;
    take_selection(*state_);
    bring_into_view(*state_, *i);
    draw(state_);
}

std::size_t VirtualTable::first_shown() const { return state_->first; }

}  // namespace vamor::client::tk
