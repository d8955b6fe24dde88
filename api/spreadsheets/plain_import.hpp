// The plain import of houses, households and residents: the fill-in template and the append-only
// import of a filled one (rows are added, nothing stored is changed or removed).
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET /api/import/template/{kind}: "template_{kind}.xlsx"; 400 "仅支持房屋/户籍户/居民模板" for
// other kinds.
void register_import_template(App& app, const Services& s);

// POST /api/import/{kind} (multipart, the workbook in "file"): {created, skipped, errors} with at
// most 30 row errors; 400 for another kind, a file that is no readable workbook, fewer than two
// rows or no recognised header.
void register_plain_import(App& app, const Services& s);

}  // namespace vamor::api
