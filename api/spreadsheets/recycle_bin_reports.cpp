/*
 * Registers two sets of routes on the same app with the same services, through one call.
 */
#include "api/spreadsheets/recycle_bin_reports.hpp"

#include "api/households_residents/recycle_bin.hpp"
#include "api/spreadsheets/spreadsheet_reports.hpp"

namespace vamor::api {

void register_recycle_bin_reports(App& app, const Services& s) {
    register_recycle_bin(app, s);
    register_spreadsheet_reports(app, s);
}

}  // namespace vamor::api
