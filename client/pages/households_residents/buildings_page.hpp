// 楼栋视图: buildings, units and rooms with the households living in them (page kind `buildings`);
// a double click on a room or household opens its dossier.
#pragma once

namespace vamor::client {

class MainPage;

// Registers the builder and loader of the buildings page.
void register_buildings_page(MainPage& page);

}  // namespace vamor::client
