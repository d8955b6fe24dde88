// 变更历史: the field-level change history of residents and households (page kind `change_logs`),
// searchable and filtered by action, with the button to the move dialog for writers.
#pragma once

namespace vamor::client {

class MainPage;

// Registers the builder and loader of the change-history page.
void register_change_log_page(MainPage& page);

}  // namespace vamor::client
