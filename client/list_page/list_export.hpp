// The list page's 导出 button: the kind's list as the service's xlsx workbook, with the current
// filters; for residents first the conditional export dialog (age range, age algorithm, life
// status), whose bounds and algorithm go to the service with the list's filters.
#pragma once

#include <string>

#include "client/dialogs.hpp"
#include "client/http_client.hpp"

namespace vamor::client {

class MainPage;

// Residents: opens the conditional export dialog. Other kinds: asks for a file "{kind}.xlsx" and
// saves GET /api/export/<kind> with filter_params(kind) into it in the background; "完成" or
// "导出失败" tells how it went.
void export_kind(MainPage& page, const std::string& kind);

// The conditional resident export "居民条件导出": its widgets, for the look and the tests.
struct ResidentExportView {
    DialogShell shell;
    FieldMap fields;  // age_min, age_max, age_mode, life_status
    tk::Widget go;    // 选择保存位置并导出
};
ResidentExportView export_residents_dialog(MainPage& page);

// The query of a resident export: `list` (the residents list's filters) with page 1, page size
// 5000, the life status ("在世" when empty), the age mode ("full" when `algorithm` contains "足月",
// else "year") and the bounds; an empty bound removes its key, also one the list held.
Params resident_export_params(Params list, const std::string& age_min, const std::string& age_max,
                              const std::string& algorithm, const std::string& life_status);
// "居民_{min|不限}~{max|不限}岁_{足月|按年份}.xlsx".
std::string resident_export_file_name(const std::string& age_min, const std::string& age_max,
                                      const std::string& algorithm);

}  // namespace vamor::client
