// The xlsx export of a list kind (GET /api/export/{kind}): every row its list page would show for
// the same filters, masked as the list masks them, under a banner naming the operator, with a
// watermark row and an information sheet.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET /api/export/{kind}: the file "{kind}.xlsx". 404 "不支持导出该模块" for a kind without
// export columns.
void register_export_kind(App& app, const Services& s);

}  // namespace vamor::api
