// The table of the themed layer: a ttk::treeview in the "Vamor.Treeview" style with scroll bars.
// Long lists go in 60 rows per step, each step on a later turn of the event loop, so the window
// keeps drawing and answering while a page fills. Its rows fill whatever height it is given: no
// blank strip stays under the last whole row (its rows grow by the few pixels that would be left).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/tk/widget.hpp"

namespace vamor::client::tk {

// A column of the table. Its width is at least what its heading needs in the heading font, also
// as the smallest width a stretching column keeps (the fit rule, fit.hpp); a column that
// `fits_values` also widens to the longest value put in it and keeps that width in a narrow window
// (numbers: an ID-card number must show its check digit), as one with a `sample` keeps the
// sample's. Wider tables scroll sideways.
struct Column {
    std::string key;
    std::string heading;
    int width = 120;
    std::string anchor = "w";
    int min_width = 40;
    bool stretch = true;
    bool fits_values = false;
    std::string sample = {};  // a value the column shows whole from the start (before any row is in)
};

struct Row {
    std::vector<std::string> values;  // in column order
    std::vector<std::string> tags;
    std::string id = {};  // the item's identifier; empty = one that Tk chooses
    bool record = true;   // false: a row that only separates others (it never takes over the selection)
};

class Tree {
public:
    static constexpr std::size_t rows_per_step = 60;

    Tree(const Widget& parent, const std::vector<Column>& columns, int height_rows = 12);

    // The frame holding the table and its scroll bars (for pack/grid) / the treeview itself.
    const Widget& widget() const { return frame_; }
    const Widget& view() const { return view_; }

    // Appends `rows` after any rows still waiting; `done` runs on the Tk thread once every row
    // given so far is in. Nothing is inserted before the next turn of the event loop.
    void insert_rows(std::vector<Row> rows, std::function<void()> done = {}) const;
    // Shows `rows` as the answer to `query` (the request with its parameters: whatever tells one
    // query from another). The same query's rows again (a reload after an edit, the page shown
    // again) replace those shown in place: a row whose id is shown already is changed where it
    // stands, the others come and go, so that the view keeps its scroll position and the selected
    // rows that remain stay selected; when every selected row went (deleted), the next record row
    // takes the selection, else the one before, and is scrolled into view. Another query's rows, or rows without ids, start
    // at the top with nothing selected. Rows still waiting are dropped (their `done` never runs);
    // `done` as for insert_rows, before the selection goes over to a neighbour.
    void show(std::vector<Row> rows, const std::string& query, std::function<void()> done = {}) const;
    // Selects row `item` and scrolls it into view once the rows of the next show() are in, when
    // they hold it: the record an add form just created, as its list reloads. Rows without it (the
    // record is on another page of results, or filtered out) are shown as show() shows them. The
    // next show() ends the wish either way; an empty `item` wishes nothing.
    void select_when_shown(std::string item) const;
    // True when the rows shown are the answer to `query`.
    bool shows(const std::string& query) const;
    // Removes every row, and the rows still waiting (their `done` never runs).
    void clear() const;
    // True while rows are waiting to go in.
    bool filling() const;
    // Appends `rows` now, in this turn (a few: the rows of one view of a VirtualTable).
    void insert_now(const std::vector<Row>& rows) const;
    // The vertical scroll bar (a VirtualTable drives it by its own row list).
    const Widget& vertical_bar() const { return down_; }

    std::vector<std::string> items() const;
    std::vector<std::string> item_values(const std::string& item) const;
    std::vector<std::string> selection() const;
    // The present width of column `key`.
    int column_width(const std::string& key) const;
    // The width that shows every column shown at its least width (the fit rule above) with the
    // vertical scroll bar: a pane narrower than this scrolls the table sideways.
    int least_width() const;
    // `fn(item)` on a double click on a row.
    void on_double_click(std::function<void(const std::string& item)> fn) const;

    struct Fill;

private:
    void replace_rows(std::vector<Row> rows, std::function<void()> done) const;
    void drop_waiting() const;

    Widget frame_;
    Widget view_;
    Widget down_;
    std::shared_ptr<Fill> fill_;
};

// A table in a pane beside another: keeps the grid column `column` of `master`, which holds `tree`
// with `padding` pixels beside it, at least the tree's least_width(), now and whenever a column
// widens to its values, and starts the columns at their least widths (those that stretch share
// what the pane has more). Every column shows without sideways scrolling; two tables that take
// turns in one column leave it the width of the wider. Call before the tree is first shown.
void hold_columns(const Tree& tree, const Widget& master, int column, int padding);

}  // namespace vamor::client::tk
