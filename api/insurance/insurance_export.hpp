// The workbook of chosen persons' results: an overview sheet and one sheet per chosen page.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// POST /api/yibao/export: {person_ids, pages} → yibao_export.xlsx.
void register_insurance_export(App& app, const Services& s);

}  // namespace vamor::api
