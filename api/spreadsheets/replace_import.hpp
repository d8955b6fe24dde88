// The replace half of the compare-and-replace import: the kind's stored rows are emptied and the
// file's rows written in their place, all or nothing on both backends, with the benefit periods
// the file no longer covers ended and those of the written rows opened.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// POST /api/import/replace/{kind} (multipart, the workbook in "file"):
// {ok, kind, deleted, created, errors (first 50), years}.
void register_replace_import(App& app, const Services& s);

}  // namespace vamor::api
