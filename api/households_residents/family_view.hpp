// The family view of a resident: direct links, grandchildren through child links, relatives
// inferred from both people's relation to the head, and the household members to link.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET /api/residents/{rid}/family.
void register_family_view(App& app, const Services& s);

}  // namespace vamor::api
