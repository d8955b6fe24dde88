// The village seal printed on documents: one image file in the folder docs_seal of the upload
// folder, named by app_settings docs_seal_file, printed while docs_seal_enabled is not "0".
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// {enabled, has_seal, data_url}: the image inline as a data URL (empty without a file).
Json seal_record(db::Connection& conn);

// GET|POST /api/portal/docs/seal, PUT /api/portal/docs/seal/settings, GET /api/portal/docs/seal/file.
void register_doc_seal(App& app, const Services& s);

}  // namespace vamor::api
