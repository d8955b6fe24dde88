// A table over a long row list that holds only the rows in view: a Tree whose treeview items are
// the rows that fit its height, drawn again as it scrolls, while its vertical scroll bar, the
// wheel and the arrow keys move over the whole list. Tk's memory and work stay those of one
// screen of rows whether the list has 50 rows or 50,000; the rows themselves stay in the
// caller's structures (RowSource). The selection is kept by row position, also for rows
// scrolled out of view: a click chooses a row, Ctrl+click adds or removes one, Shift+click
// chooses the rows from the focus row to the clicked one.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/tk/tree.hpp"

namespace vamor::client::tk {

// The rows a VirtualTable shows, by position. Read on the Tk thread only, while it is shown.
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual std::size_t size() const = 0;
    // The id of row `index` (< size()): never empty, and no two rows share one.
    virtual std::string id(std::size_t index) const = 0;
    // Row `index` with its id.
    virtual Row row(std::size_t index) const = 0;
    // The position of row `id`; none when it is not among the rows.
    virtual std::optional<std::size_t> find(const std::string& id) const = 0;
};

class VirtualTable {
public:
    VirtualTable(const Widget& parent, const std::vector<Column>& columns, int height_rows = 12);

    // The frame holding the table and its scroll bars (for pack/grid) / the treeview itself.
    const Widget& widget() const { return tree_.widget(); }
    const Widget& view() const { return tree_.view(); }

    // Shows `rows` from the top with nothing selected. Gives back the source shown before, so that
    // a large one can be let go off the Tk thread.
    std::shared_ptr<const RowSource> show(std::shared_ptr<const RowSource> rows);
    // The shown rows changed in place or grew at their end: the rows in view are drawn again.
    void refresh() const;

    // The rows shown (null before the first show()).
    const std::shared_ptr<const RowSource>& rows() const;
    std::size_t size() const;
    bool contains(const std::string& id) const;
    // The ids of the selected rows in row order, those scrolled out of view too.
    std::vector<std::string> selection() const;
    // Selects the rows `ids` among the shown rows (and no other) and scrolls the first into view.
    void select(const std::vector<std::string>& ids) const;
    // Scrolls row `id` into view.
    void see(const std::string& id) const;
    // The position of the first row in view.
    std::size_t first_shown() const;
    // `fn(id)` on a double click on a row.
    void on_double_click(std::function<void(const std::string& id)> fn) const { tree_.on_double_click(std::move(fn)); }

    struct State;

private:
    Tree tree_;
    std::shared_ptr<State> state_;
};

}  // namespace vamor::client::tk
