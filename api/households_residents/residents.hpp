// Residents (居民) of the register: the list route, one resident, the resident form's create and
// update (keeping the special lists in step), soft deletion and the duplicate check of ID-card numbers.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET /api/residents, GET/PUT/DELETE /api/residents/{rid}, POST /api/residents.
void register_residents(App& app, const Services& s);
// GET /api/check/id_card: {exists, items}.
void register_check_id_card(App& app, const Services& s);

// The write lock (Connection::lock_for_write) under which an ID-card number is checked free and
// then stored, by every route that stores one.
inline constexpr const char* kResidentIdCardLock = "residents.id_card";

}  // namespace vamor::api
