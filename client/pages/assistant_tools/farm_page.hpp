// 种田补贴助手 (`farm_subsidy`): the plots of one village group with one row per planting, the row
// editor, 同户主 / 加行+ / 删行−, the bulk fills, import, clearing and exports (farm_page.cpp), and
// the three report windows 数据分析, 村组汇总 and 种植人汇总 (farm_reports.cpp).
#pragma once

#include "common/json.hpp"

namespace vamor::client {
class MainPage;
}

namespace vamor::client::assistant {

void register_farm_page(MainPage& page);

// The report windows of an answer of /api/farm/dashboard, /api/farm/summary/village-group and
// /api/farm/summary/planters.
void farm_dashboard_window(MainPage& page, const Json& answer);
void farm_village_summary_window(MainPage& page, const Json& answer);
void farm_planter_summary_window(MainPage& page, const Json& answer);

}  // namespace vamor::client::assistant
