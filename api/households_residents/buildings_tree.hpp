// The buildings tree: houses grouped by building and unit, with the households living in them.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET /api/buildings/tree: {items: [{building, units: [{unit, rooms: [{house_id, room_no, address,
// households: [{id, household_no, head_name}]}]}]}]}, without paging; buildings, units and rooms
// in the natural order of their stored names (natural_less), households by id.
void register_buildings_tree(App& app, const Services& s);

}  // namespace vamor::api
