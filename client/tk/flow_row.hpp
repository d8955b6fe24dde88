// A row of widgets that wraps onto further rows when it is narrower than its widgets, so that
// every button of a toolbar stays whole and clickable however narrow the page (the fit rule,
// fit.hpp). Left items run from the left edge; right items stand against the right edge, on the
// last row of the left ones when they fit there, else on rows of their own.
#pragma once

#include <memory>
#include <vector>

#include "client/tk/widget.hpp"

namespace vamor::client::tk {

class FlowRow {
public:
    enum class Side { left, right };

    // `gap`: pixels between items of a row; `row_gap`: between rows.
    explicit FlowRow(const Widget& parent, int gap = 8, int row_gap = 8);

    // The frame to place in the page; items are created as its children.
    const Widget& widget() const { return frame_; }
    // Adds a child of widget(). Right items are given from the right edge leftwards: the first one
    // stands rightmost.
    void add(const Widget& item, Side side = Side::left) const;
    // Shows or hides an item given to add(); a hidden item keeps its place in the order and takes
    // no room until shown again.
    void show(const Widget& item, bool shown) const;
    // Lays the items out again for the present width (also runs on every change of size).
    void relayout() const;
    // Destroys every item.
    void clear() const;

    struct State;

private:
    Widget frame_;
    std::shared_ptr<State> state_;
};

// Where the items of a flow row go; pure, for the row and its tests.
struct FlowItem {
    int width = 0, height = 0;
    bool right = false;
};
struct FlowPlace {
    int x = 0, y = 0;
};
struct FlowLayout {
    std::vector<FlowPlace> places;  // in the order of the items given
    int height = 0;                 // of all rows
};
FlowLayout flow_layout(const std::vector<FlowItem>& items, int width, int gap, int row_gap);

}  // namespace vamor::client::tk
