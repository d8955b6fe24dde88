// The household-history feature module: change history, visits, the buildings tree and
// attachments.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// Publishes the change writers on the shared state and adds the module's routes.
void register_batch2(App& app, const Services& s);

}  // namespace vamor::api
