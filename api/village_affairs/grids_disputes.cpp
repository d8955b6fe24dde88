/*
 * Registers the grid, dispute and dashboard routes in one call, handing the same app and services
 * to each.
 */
#include "api/village_affairs/grids_disputes.hpp"

#include "api/village_affairs/dashboard.hpp"
#include "api/village_affairs/disputes.hpp"
#include "api/village_affairs/grids.hpp"

namespace vamor::api {

void register_grids_disputes_dashboard(App& app, const Services& s) {
    register_grids(app, s);
    register_disputes(app, s);
    register_dashboard(app, s);
}

}  // namespace vamor::api
