// 统计大屏 (page kind `screen`): the launch page, and the full-screen analytics window for
// meeting-room projection: dark, kept on top, filling the screen, showing /api/screen and asking
// again every 60 s from the start of one refresh to the start of the next. Closing the window in
// any way ends its cycle: no answer paints into it and no request is made after it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/tk/widget.hpp"

namespace vamor::client {

class MainPage;

// Registers the launch page's builder and loader.
void register_screen_page(MainPage& page);

// One open analytics window. Tk thread only; its widgets are gone once it is closed.
struct AnalyticsWindow {
    tk::Widget window, refresh_label, close_button;
    std::map<std::string, tk::Widget> card_values;  // card title -> its value label
    std::vector<tk::Widget> panels;                 // the four panels' bodies
    std::uint64_t requests = 0, answers = 0;        // refreshes started and answers painted (or failed)
};

// Opens a new window and starts its refresh cycle, one refresh every `period_ms`.
std::shared_ptr<AnalyticsWindow> open_analytics_screen(MainPage& page, int period_ms = 60000);

}  // namespace vamor::client
