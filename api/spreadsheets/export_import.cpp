#include "api/spreadsheets/export_import.hpp"

#include "api/spreadsheets/export_kind.hpp"
#include "api/spreadsheets/plain_import.hpp"

namespace vamor::api {

void register_export_import(App& app, const Services& s) {
    register_export_kind(app, s);
    register_import_template(app, s);
    register_plain_import(app, s);
}

}  // namespace vamor::api
