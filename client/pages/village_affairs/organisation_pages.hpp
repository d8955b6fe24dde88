// The page module of the village's organisation: the four team rosters.
#pragma once

namespace vamor::client {

class MainPage;

// Registers those pages' builders and loaders.
void register_organisation_pages(MainPage& page);

}  // namespace vamor::client
