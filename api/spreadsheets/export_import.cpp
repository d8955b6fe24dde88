#include "api/spreadsheets/export_import.hpp"

#include "api/spreadsheets/export_kind.hpp"
#include "api/spreadsheets/import_sheet.hpp"
#include "api/spreadsheets/plain_import.hpp"
#include "api/workbook_texts.hpp"

namespace vamor::api {

void register_export_import(App& app, const Services& s) {
    register_export_kind(app, s);
    register_import_template(app, s);
    register_plain_import(app, s);
    // The reader of the modules that may not include this group (document templates from xlsx).
    s.shared().put<ActiveSheetTexts>(kActiveSheetTexts, active_sheet_texts);
}

}  // namespace vamor::api
