#include "client/tk/flow_row.hpp"

#include <algorithm>
#include <optional>

#include "client/tk/runtime.hpp"

namespace vamor::client::tk {
namespace {

struct Line {
    std::vector<std::size_t> left, right;  // item indexes, left to right on screen
    int left_width = 0, right_width = 0;
    std::optional<std::size_t> note;
    int note_width = 0;
};

int span(const std::vector<FlowItem>& items, const std::vector<std::size_t>& idx, int gap) {
    int w = 0;
    for (std::size_t i : idx) w += items[i].width;
    return idx.empty() ? 0 : w + gap * static_cast<int>(idx.size() - 1);
}

}  // namespace

FlowLayout flow_layout(const std::vector<FlowItem>& items, int width, int gap, int row_gap,
                       const std::function<int(int)>& note_height) {
    std::vector<Line> lines;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].right || items[i].note) continue;
        if (lines.empty() || (!lines.back().left.empty() && lines.back().left_width + gap + items[i].width > width))
            lines.emplace_back();
        Line& l = lines.back();
        l.left_width += (l.left.empty() ? 0 : gap) + items[i].width;
        l.left.push_back(i);
    }
    // Right items were given from the right edge leftwards; on screen they read the other way.
    std::vector<std::size_t> right;
    for (std::size_t i = items.size(); i-- > 0;)
        if (items[i].right) right.push_back(i);
    if (!right.empty()) {
        const int whole = span(items, right, gap);
        if (!lines.empty() && lines.back().left_width + gap + whole <= width) {
            lines.back().right = right;
            lines.back().right_width = whole;
        } else {
            lines.emplace_back();
            for (std::size_t i : right) {
                Line& l = lines.back();
                if (!l.right.empty() && l.right_width + gap + items[i].width > width) lines.emplace_back();
                Line& cur = lines.back();
                cur.right_width += (cur.right.empty() ? 0 : gap) + items[i].width;
                cur.right.push_back(i);
            }
        }
    }

    // The note goes between the left and the right items of the last row when the room there
    // holds it on two lines; else on a row of its own.
    if (const auto it = std::find_if(items.begin(), items.end(), [](const FlowItem& i) { return i.note; }); it != items.end()) {
        int room = width;
        if (!lines.empty()) {
            const Line& l = lines.back();
            room -= l.left_width + l.right_width + gap * ((l.left.empty() ? 0 : 1) + (l.right.empty() ? 0 : 1));
        }
        if (lines.empty() || 2 * room < it->width) {
            lines.emplace_back();
            room = width;
        }
        lines.back().note = static_cast<std::size_t>(it - items.begin());
        lines.back().note_width = std::max(1, std::min(it->width, room));
    }

    FlowLayout out;
    out.places.resize(items.size());
    int y = 0;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const Line& l = lines[n];
        int h = 0;
        for (std::size_t i : l.left) h = std::max(h, items[i].height);
        for (std::size_t i : l.right) h = std::max(h, items[i].height);
        const int note_h = !l.note ? 0 : note_height ? note_height(l.note_width) : items[*l.note].height;
        h = std::max(h, note_h);
        int x = 0;
        for (std::size_t i : l.left) {
            out.places[i] = {x, y + (h - items[i].height) / 2};
            x += items[i].width + gap;
        }
        if (l.note) out.places[*l.note] = {x, y + (h - note_h) / 2, l.note_width};
        x = std::max(0, width - l.right_width);
        for (std::size_t i : l.right) {
            out.places[i] = {x, y + (h - items[i].height) / 2};
            x += items[i].width + gap;
        }
        y += h + (n + 1 < lines.size() ? row_gap : 0);
    }
    out.height = y;
    return out;
}

struct FlowRow::State {
    int gap = 8, row_gap = 8;
    struct Item {
        Widget widget;
        bool right = false;
        bool hidden = false;
        bool note = false;
    };
    std::vector<Item> items;
    std::vector<FlowItem> last;                  // sizes of the last layout
    int last_width = -1;
};

namespace {

void lay_out(const Widget& frame, FlowRow::State& s, bool force) {
    Runtime& rt = frame.rt();
    const int width = std::stoi(rt.call({"winfo", "width", frame.path()}).text());
    std::vector<FlowItem> items;
    std::vector<std::size_t> shown;  // indexes into s.items
    int widest = 1;
    const auto px = [&rt](const Widget& w, const char* what) { return std::stoi(rt.call({"winfo", what, w.path()}).text()); };
    // A note's frame around its text: border, highlight and padding on each side.
    const auto note_frame = [](const Widget& w) {
        return 2 * (std::stoi(w.cget("-borderwidth")) + std::stoi(w.cget("-highlightthickness")) + std::stoi(w.cget("-padx")));
    };
    const Widget* note = nullptr;
    for (std::size_t i = 0; i < s.items.size(); ++i) {
        const auto& item = s.items[i];
        if (item.hidden) continue;
        FlowItem it{px(item.widget, "reqwidth"), px(item.widget, "reqheight"), item.right};
        if (item.note) {
            // Its text on one line; its height follows the wrap the layout gives it.
            note = &item.widget;
            it.note = true;
            it.height = 0;
            it.width = std::stoi(rt.call({"font", "measure", item.widget.cget("-font"), item.widget.cget("-text")}).text()) +
                       note_frame(item.widget);
        } else {
            widest = std::max(widest, it.width);
        }
        items.push_back(it);
        shown.push_back(i);
    }
    // Not laid out yet: one row, as wide as it would like to be.
    const int room = width > 1 ? width : span(items, [&] {
        std::vector<std::size_t> all(items.size());
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
        return all;
    }(), s.gap);
    if (!force && room == s.last_width && items.size() == s.last.size() &&
        std::equal(items.begin(), items.end(), s.last.begin(), [](const FlowItem& a, const FlowItem& b) {
            return a.width == b.width && a.height == b.height;
        }))
        return;
    s.last = items;
    s.last_width = room;
    const FlowLayout layout = flow_layout(items, room, s.gap, s.row_gap, [&](int w) {
        note->configure({"-wraplength", std::max(1, w - note_frame(*note))});
        return px(*note, "reqheight");
    });
    for (std::size_t n = 0; n < shown.size(); ++n)
        s.items[shown[n]].widget.place({"-x", layout.places[n].x, "-y", layout.places[n].y});
    // The row asks for the height its rows take and for the width of its widest item, so that a
    // narrow page can still shrink it down to one item a row.
    frame.configure({"-height", std::max(1, layout.height), "-width", widest});
}

}  // namespace

FlowRow::FlowRow(const Widget& parent, int gap, int row_gap)
    : frame_(create(parent, "frame", {"-background", parent.cget("-background"), "-highlightthickness", 0,
                                      "-borderwidth", 0, "-height", 1, "-width", 1})),
      state_(std::make_shared<State>()) {
    state_->gap = gap;
    state_->row_gap = row_gap;
    frame_.bind("<Configure>", [frame = frame_, s = state_](const auto&) { lay_out(frame, *s, false); });
}

void FlowRow::add(const Widget& item, Side side) const {
    state_->items.push_back({item, side == Side::right, false});
    // An item that asks for another size (a label's new text) moves its neighbours.
    item.bind("<Configure>", [frame = frame_, s = state_](const auto&) { lay_out(frame, *s, false); });
    lay_out(frame_, *state_, true);
}

void FlowRow::add_note(const Widget& label) const {
    state_->items.push_back({label, false, false, true});
    // A new text is laid out again: its length decides where it goes and how it wraps.
    label.bind("<Configure>", [frame = frame_, s = state_](const auto&) { lay_out(frame, *s, false); });
    lay_out(frame_, *state_, true);
}

void FlowRow::show(const Widget& item, bool shown) const {
    for (auto& it : state_->items)
        if (it.widget.path() == item.path() && it.hidden == shown) {
            it.hidden = !shown;
            if (!shown) frame_.rt().call({"place", "forget", item.path()});
        }
    lay_out(frame_, *state_, true);
}

void FlowRow::relayout() const { lay_out(frame_, *state_, true); }

void FlowRow::clear() const {
    for (const auto& it : state_->items) it.widget.destroy();
    state_->items.clear();
    lay_out(frame_, *state_, true);
}

}  // namespace vamor::client::tk
