// The office pages of the household register: visits, buildings, change history, the recycle bin
// with soft delete, and the reports page.
#pragma once

namespace vamor::client {

class MainPage;

// Registers the builders and loaders of those pages and the lists' soft-delete slot.
void register_office_pages(MainPage& page);

}  // namespace vamor::client
