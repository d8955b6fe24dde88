// A row of widgets that wraps onto further rows when it is narrower than its widgets, so that
// every button of a toolbar stays whole and clickable however narrow the page (the fit rule,
// fit.hpp). Left items run from the left edge; right items stand against the right edge, on the
// last row of the left ones when they fit there, else on rows of their own. A note (a label of
// help text) wraps into the room the last row leaves beside them when that room holds it on two
// lines, else takes a row of its own below: help that would cost a row of the page costs none.
#pragma once

#include <functional>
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
    // Adds the note: a label, child of widget(), whose wrap length the row sets from now on.
    void add_note(const Widget& label) const;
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
    bool note = false;  // at most one; `width` is its text on one line
};
struct FlowPlace {
    int x = 0, y = 0;
    int width = 0;  // a note's: the width it wraps to
};
struct FlowLayout {
    std::vector<FlowPlace> places;  // in the order of the items given
    int height = 0;                 // of all rows
};
// `note_height(w)`: the note's height wrapped to `w` pixels (its item's height when not given).
FlowLayout flow_layout(const std::vector<FlowItem>& items, int width, int gap, int row_gap,
                       const std::function<int(int)>& note_height = {});

}  // namespace vamor::client::tk
