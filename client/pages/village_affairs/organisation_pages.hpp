// The page module of the village's organisation: the four team rosters, the grid and dispute pages.
#pragma once

namespace vamor::client {

class MainPage;

// Registers those pages' builders and loaders and fills the `dispute_status_filter` slot.
void register_organisation_pages(MainPage& page);

}  // namespace vamor::client
