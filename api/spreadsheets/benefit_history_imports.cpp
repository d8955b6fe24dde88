/*
 * Wires three route groups into one app; the compare handlers keep a reference to `s`, so it must
 * outlive them.
 */
#include "api/spreadsheets/benefit_history_imports.hpp"

#include "api/households_residents/benefit_history.hpp"
#include "api/spreadsheets/compare_import.hpp"
#include "api/spreadsheets/replace_import.hpp"

namespace vamor::api {

void register_benefit_history_imports(App& app, const Services& s) {
    register_benefit_history(app, s);
    register_compare_import(app, s);
    register_replace_import(app, s);
}

}  // namespace vamor::api
