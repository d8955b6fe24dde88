// A custom certificate template made from an xlsx sheet: field labels in the first row, an
// optional body in the second.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// POST /api/portal/docs/templates/from-excel (multipart: file, title, prefix).
void register_doc_template_import(App& app, const Services& s);

}  // namespace vamor::api
