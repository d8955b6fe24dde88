// The page module of the village's organisation: the party page (with its awards and the branch
// binding from the person card), the four team rosters, the grid and dispute pages.
#pragma once

namespace vamor::client {

class MainPage;

// Registers those pages' builders and loaders and fills the `party_step`, `stat_filters` (disputes,
// grids) and `bind_party_branch` slots.
void register_organisation_pages(MainPage& page);

}  // namespace vamor::client
