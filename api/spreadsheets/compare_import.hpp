// The compare half of the compare-and-replace import: the list of import kinds, the fill-in
// template of each, and the comparison of a filled workbook with the stored rows (what the replace
// would add, change and remove, and how many of the removed are deceased residents). The compare
// changes nothing.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET /api/import/kinds, GET /api/import/compare-template/{kind}, POST /api/import/compare/{kind}.
void register_compare_import(App& app, const Services& s);

}  // namespace vamor::api
