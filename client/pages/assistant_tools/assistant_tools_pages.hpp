// The page module of the assistant tools: installs 一卡通, Vamor账本, 村账报账登记 and 种田补贴助手.
#pragma once

namespace vamor::client {

class MainPage;

void register_assistant_tools_pages(MainPage& page);

}  // namespace vamor::client
