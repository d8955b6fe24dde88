/*
 * Registers the notice, workbench and household event routes in one call, handing the same app and
 * services to each.
 */
#include "api/village_affairs/notices_workbench.hpp"

#include "api/households_residents/household_events.hpp"
#include "api/village_affairs/notices.hpp"
#include "api/village_affairs/workbench.hpp"

namespace vamor::api {

void register_notices_workbench(App& app, const Services& s) {
    register_notices(app, s);
    register_workbench(app, s);
    register_household_events(app, s);
}

}  // namespace vamor::api
