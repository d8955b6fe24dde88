// Lines of a text that must fit a width, broken where Chinese text may break and never between a
// number and the words beside it. A label left to wrap a long text by itself breaks at the last
// space that fits, which in "全部 16728 条房屋将删除…" is the one after the number; texts whose
// counts must read whole are broken here first, so that every line fits and the label keeps them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vamor::client {

// The width of a text in the unit of `width` (pixels of the label's font).
using MeasureText = std::function<int(std::string_view)>;

// `text` with each of its lines that is wider than `width` broken into lines that are not. A line
// may break:
//  - at a " · " or " / " between two parts, which goes with the break;
//  - at a space, which goes with the break, unless a digit stands beside it (a number keeps the
//    words on both sides: "全部 16728 条", "不变 0");
//  - between two characters that are neither ASCII nor space, unless the second closes (，。、）」…)
//    or the first opens (（「『“) something.
// The break taken is the last one between parts whose line fits, else the last other one that
// fits. A stretch without a break that is wider than a line by itself is cut after the last
// character that fits, as the label would cut it.
std::string break_lines(std::string_view text, int width, const MeasureText& measure);

}  // namespace vamor::client
