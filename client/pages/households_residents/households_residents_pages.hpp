// The page module of the households-and-residents group: what it installs on the main page.
#pragma once

namespace vamor::client {

class MainPage;

// Fills the list pages' add button slot ("add_item") with the record forms and special-list pickers,
// the slots that open the household dossier and the resident card, the village-group screens and
// the office pages (visits, buildings, change history, recycle bin, reports).
void register_households_residents_pages(MainPage& page);

}  // namespace vamor::client
