// 网格管理 (`grids`): the grids with their coverage, a grid's households (the dossier on a double
// click), new grid and staff; 调解诉求 (`disputes`): the register of mediation cases and petitions
// with search, filters, registration and update.
#pragma once

namespace vamor::client {

class MainPage;

// Registers both pages and fills their `stat_filters` slots.
void register_grid_dispute_pages(MainPage& page);

}  // namespace vamor::client
