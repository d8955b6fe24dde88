// 工作台 (page kind `workbench`), the home page: slogan, village introduction, the teams, the ten
// statistic cards whose every figure opens its list, the to-do centre and the latest notices.
// A load asks /api/workbench, /api/stats and /api/org at once on workers and paints only while it
// is the latest load; the full to-do list follows 350 ms after the call (or once the workbench
// answer is in, when that is later). The parts: workbench_cards.cpp (card area and the special-care
// tile), workbench_boxes.cpp (to-do box and notice box).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "client/tk/widget.hpp"
#include "common/json.hpp"

namespace vamor::client {

class MainPage;
struct WbCard;

// The built workbench of one main page. Tk thread only.
struct WorkbenchState {
    tk::Widget slogan_lbl, intro_body, roster_grid, asof, groups, todos, notices;
    std::string slogan_text;
    std::map<std::string, tk::Widget> roster_hosts;  // column key -> host frame
    Json roster;                                     // the last roster received; null before
    std::uint64_t load_seq = 0;        // the load started last; older answers and timers are dropped
    bool answer_pending = false;       // that load's workbench answer is not back yet
    bool todo_refresh_due = false;     // its to-do refresh waits for that answer
    int card_columns = 0;              // columns of the card area as laid out last
    int card_least = 0;                // the width the widest card needs
    // Counters for tests and benchmarks: workbench answers painted, to-do boxes painted in full.
    std::uint64_t painted = 0, todo_paints = 0;
};

// Registers the workbench's builder and loader and fills the `update_wb_intro` slot.
void register_workbench_page(MainPage& page);
// The workbench of `page`; null before its page is built.
std::shared_ptr<const WorkbenchState> workbench_state(const MainPage& page);

// ---- Parts of the page (workbench_cards.cpp, workbench_boxes.cpp) --------------------------------

// Empties the card area and lays `cards` out in as many equal columns as fit whole (at most 10),
// with the special-care tile showing `youfu` before the 退役军人 row; re-laid out on every resize.
void paint_wb_cards(MainPage& page, WorkbenchState& wb, const std::vector<WbCard>& cards, const std::string& youfu);
// Lays the cards out again for the card area's present width (bound to its <Configure>).
void layout_wb_cards(WorkbenchState& wb);
// Empties the to-do box and paints `todos` ({total, summary, items}); rows go in 60 per step, each
// step only while load `seq` is the latest. Counts a complete paint in wb.todo_paints.
void paint_wb_todos(MainPage& page, const std::shared_ptr<WorkbenchState>& wb, const Json& todos, std::uint64_t seq);
// Empties the notice box and paints at most 8 of `notices`.
void paint_wb_notices(MainPage& page, WorkbenchState& wb, const Json& notices);
// Runs load_workbench (the boxes' 刷新 buttons).
void load_workbench(MainPage& page, const std::shared_ptr<WorkbenchState>& wb);

}  // namespace vamor::client
