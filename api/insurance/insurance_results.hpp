// The medical-insurance result store: checked persons with their status and the rows of the three
// result pages, the check preferences, clearing, migration from an older store, and the export.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET /api/yibao/persons, POST /api/yibao/persons/by-id-cards, GET /api/yibao/persons/{person_id},
// GET /api/yibao/by-id-card/{id_card}, POST /api/yibao/capture, PUT /api/yibao/persons/{person_id}/status,
// POST /api/yibao/clear, GET|PUT /api/yibao/prefs, POST /api/yibao/migrate, POST /api/yibao/export.
void register_insurance_results(App& app, const Services& s);

}  // namespace vamor::api
