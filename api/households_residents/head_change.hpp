// Change of head with the other members' relations recalculated from the family links: the plan
// shown first, and the change itself with the user's corrections.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET /api/households/{hid}/change-head-preview, POST /api/households/{hid}/change-head-recalc.
void register_head_change(App& app, const Services& s);

// The relation overrides of a body (member id as text → relation), in the order sent; 422 for a
// value that is not an object of texts.
Json relation_overrides(web::Fields& f);

// The body's `old_head_relation` trimmed, "家属" when absent or blank: what a former head becomes.
std::string former_head_relation(web::Fields& f);

// The override for `id` trimmed, or "" when there is none or it is blank.
std::string override_for(const Json& overrides, std::int64_t id);

}  // namespace vamor::api
