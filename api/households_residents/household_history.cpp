/*
 * Hands the app and services to five registrars in a fixed order, so that one call adds the visit,
 * change-log, buildings-tree, resident-move and attachment routes; it keeps no state itself.
 */
#include "api/households_residents/household_history.hpp"

#include "api/households_residents/attachments.hpp"
#include "api/households_residents/buildings_tree.hpp"
#include "api/households_residents/change_log.hpp"
#include "api/households_residents/resident_moves.hpp"
#include "api/households_residents/visits.hpp"

namespace vamor::api {

void register_household_history(App& app, const Services& s) {
    register_visits(app, s);
    register_change_log_routes(app, s);
    register_buildings_tree(app, s);
    register_resident_moves(app, s);
    register_attachments(app, s);
}

}  // namespace vamor::api
