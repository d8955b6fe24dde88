// The household dossier (一户一档): one household with its house, living and deceased members,
// subsistence-allowance and extreme-poverty rows, and its recent visits, attachments and change
// history, read in one call for the dossier window and the wizards built on it.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET /api/households/{hid}/dossier (query online=true, lite=false) and
// GET /api/households/{hid}/dossier-extras ({visits, attachments, changes}); any signed-in account,
// numbers masked for a viewer. 404 "户籍户不存在" for a missing or soft-deleted household.
void register_household_dossier(App& app, const Services& s);

}  // namespace vamor::api
