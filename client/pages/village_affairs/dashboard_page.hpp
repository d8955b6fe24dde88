// 数据看板 (page kind `dashboard`): the answer of /api/dashboard as cards and bar lists, each of
// which opens its list through the statistic navigation. Repainted on every show and 刷新看板;
// only the latest load paints, and a failed one leaves the page as it was.
#pragma once

namespace vamor::client {

class MainPage;

// Registers the page's builder and loader.
void register_dashboard_page(MainPage& page);

}  // namespace vamor::client
