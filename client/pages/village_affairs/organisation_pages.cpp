/*
 * Wires the organisation pages into the main page by calling their registration functions in turn;
 * no widget is created by this function's own code.
 */
#include "client/pages/village_affairs/organisation_pages.hpp"

#include "client/pages/village_affairs/grid_dispute_pages.hpp"
#include "client/pages/village_affairs/party_binding.hpp"
#include "client/pages/village_affairs/party_page.hpp"
#include "client/pages/village_affairs/team_roster_pages.hpp"

namespace vamor::client {

void register_organisation_pages(MainPage& page) {
    register_party_page(page);
    register_party_binding(page);
    register_team_roster_pages(page);
    register_grid_dispute_pages(page);
}

}  // namespace vamor::client
