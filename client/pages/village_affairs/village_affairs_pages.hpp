// The page module of the village affairs pages: the workbench, the notice page, the dashboard,
// the analytics screen and the duplicate and checkup pages.
#pragma once

namespace vamor::client {

class MainPage;

// Registers the builders and loaders of those pages and fills the `update_wb_intro` slot.
void register_village_affairs_pages(MainPage& page);

}  // namespace vamor::client
