#include "client/pages/village_affairs/organisation_pages.hpp"

#include "client/pages/village_affairs/grid_dispute_pages.hpp"
#include "client/pages/village_affairs/team_roster_pages.hpp"

namespace vamor::client {

void register_organisation_pages(MainPage& page) {
    register_team_roster_pages(page);
    register_grid_dispute_pages(page);
}

}  // namespace vamor::client
