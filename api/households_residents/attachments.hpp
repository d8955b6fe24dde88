// Attachments: scanned documents and photos filed under a resident, household, house or visit,
// kept as files under generated names in one flat folder with a row each in `attachments`.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// Creates the attachment folder (a failure is ignored: uploads then fail) and adds
// GET/POST /api/attachments, GET /api/attachments/{aid}/download, GET /api/attachments/{aid}/preview
// and DELETE /api/attachments/{aid}.
void register_attachments(App& app, const Services& s);

}  // namespace vamor::api
