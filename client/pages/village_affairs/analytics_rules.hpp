// What the full-screen analytics window shows from the answer of /api/screen (no Tk): the six
// total cards with the list each opens, and the four panels of bars.
#pragma once

#include <string>
#include <vector>

#include "client/pages/village_affairs/dashboard_rules.hpp"
#include "common/json.hpp"

namespace vamor::client {

struct ScreenCard {
    const char* title;
    const char* key;  // of the answer's `totals`
    StatTarget target;
};
// 在世居民, 户籍户, 房屋, 本月巡查, 未办结诉求, 已故档案.
const std::vector<ScreenCard>& SCREEN_CARDS();
// The card's figure: the total's whole value, 0 when missing.
std::string screen_card_value(const Json& answer, const ScreenCard& card);

struct PanelItem {
    std::string label;
    double value = 0;
    std::string text;  // whole value
};
struct ScreenPanel {
    std::string title;
    std::string colour;  // of its bars
    std::vector<PanelItem> items;
};
// 年龄结构 and 专项档案 (left), 近六月巡查 and 网格巡查覆盖率 % (right), in that order.
std::vector<ScreenPanel> screen_panels(const Json& answer);

}  // namespace vamor::client
