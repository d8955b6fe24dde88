// The data-quality module: the duplicate scan, the data checkup and the analytics screen. Read
// only; a viewer sees ID-card and phone numbers masked.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET /api/quality/duplicates, GET /api/quality/checkup, GET /api/screen.
void register_data_quality_screen(App& app, const Services& s);

}  // namespace vamor::api
