// 智能查重 (page kind `duplicates`) and 数据质检 (page kind `checkup`): each runs its scan of the
// register on demand and lists what it found with a summary; a double-click leads to the record.
// Showing either page loads nothing; a failed run leaves the page as it was.
#pragma once

namespace vamor::client {

class MainPage;

// Registers the builders of both pages.
void register_quality_pages(MainPage& page);

}  // namespace vamor::client
