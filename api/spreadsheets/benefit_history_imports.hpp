// The feature module of benefit histories and the compare-and-replace import: the periods of
// benefits residents enjoy, and the import that keeps them in step with the lists it replaces.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// The benefit-history routes, then GET /api/import/kinds, GET /api/import/compare-template/{kind},
// POST /api/import/compare/{kind} and POST /api/import/replace/{kind}.
void register_benefit_history_imports(App& app, const Services& s);

}  // namespace vamor::api
