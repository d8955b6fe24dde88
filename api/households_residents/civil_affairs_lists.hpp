// The civil-affairs lists (only children, two-daughter households, children without de-facto
// carers, elderly who lost their only child, disabled elderly): their tables, their entries in
// SPECIAL and their routes; the module also serves the certificate archive.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// Creates the five tables when missing (failures ignored), adds the kinds to SPECIAL and adds
// GET/POST /api/<kind> and PUT/DELETE /api/<kind>/{rid} for each, then the routes of the
// certificate archive and image search (certificate_archive.hpp).
void register_civil_affairs_lists(App& app, const Services& s);

}  // namespace vamor::api
