// The page module of the assistant tools: installs 一卡通, Vamor账本, 村账报账登记, 种田补贴助手, 证件归档 and 文书.
#pragma once

namespace vamor::client {

class MainPage;

void register_assistant_tools_pages(MainPage& page);

}  // namespace vamor::client
