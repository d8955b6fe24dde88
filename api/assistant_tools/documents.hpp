// The register of the village's documents: certificates issued from templates and freely composed
// texts, kept as drafts or issued with a number, optionally linked to a resident, each with its
// own seal switch. The template and seal routes of the same path are added first.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// The template routes, the seal routes, then GET|POST /api/portal/docs, POST /api/portal/docs/issue,
// GET|PUT|DELETE /api/portal/docs/{did}; and the schema step of the two tables. Reading needs a
// signed-in account, every change a role other than viewer; numbers are answered unmasked.
void register_documents(App& app, const Services& s);

}  // namespace vamor::api
