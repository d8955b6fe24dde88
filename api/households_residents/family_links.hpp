// The family-link feature module: the family view, linking and unlinking two residents (always
// as a pair with the inverse relation), and the suggestions that turn the members' relations to
// the head into link pairs, for one resident or for a whole household.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET /api/residents/{rid}/family, POST /api/residents/{rid}/family-links,
// DELETE /api/family-links/{link_id}, POST /api/residents/{rid}/family-links/smart-suggest,
// POST /api/households/{hid}/family-links/suggest-from-relations.
void register_family_links(App& app, const Services& s);

}  // namespace vamor::api
