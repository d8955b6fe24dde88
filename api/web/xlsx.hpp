// xlsx downloads. libxlsxwriter (1.1.4) writes only to files, so the workbook goes to a private
// temporary file (mode 0600, "vamor_" prefix) that is unlinked as soon as it is open for streaming.
#pragma once

#include <functional>
#include <string_view>

#include <xlsxwriter.h>

#include "api/web/reply.hpp"

namespace vamor::web {

inline constexpr const char* kXlsxContentType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// Fills a new, empty workbook (add sheets, write cells). The workbook is owned by the caller.
using WorkbookFiller = std::function<void(lxw_workbook*)>;

struct XlsxOptions {
    // Rows go to disk as they are written (each row before the next, sheets in any order), so
    // that a large export holds one row in memory instead of the whole sheet.
    bool constant_memory = false;
};

// Runs `fill` on a new workbook and answers the written file as the download `filename`.
// Throws what `fill` throws, or std::runtime_error when the file cannot be written; the
// temporary file is gone in every case.
Reply xlsx_response(const WorkbookFiller& fill, std::string_view filename, const XlsxOptions& options = {});

}  // namespace vamor::web
