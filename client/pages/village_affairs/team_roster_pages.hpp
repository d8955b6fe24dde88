// The four team roster pages from one builder: 村委成员 (`committee_members`), 驻村干部
// (`stationed_cadres`), 理财小组 (`finance_team`), 网格员 (`grid_workers`); adding from the
// register (stationed cadres typed in by hand), edit, 卸任/复任 and delete.
#pragma once

namespace vamor::client {

class MainPage;

// Registers the builders and loaders of the four pages.
void register_team_roster_pages(MainPage& page);

}  // namespace vamor::client
