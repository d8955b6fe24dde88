/*
 * Sets up the farm module in one call, handing over the schema step for its tables and then
 * registering the plot, report and import routes.
 */
#include "api/assistant_tools/farm_records.hpp"

#include "api/assistant_tools/farm_import.hpp"
#include "api/assistant_tools/farm_plots.hpp"
#include "api/assistant_tools/farm_reports.hpp"
#include "api/schema/farm_schema.hpp"

namespace vamor::api {

void register_farm_records(App& app, const Services& s) {
    s.add_schema_step("farm_tables", ensure_farm_tables);
    register_farm_plots(app, s);
    register_farm_reports(app, s);
    register_farm_import(app, s);
}

}  // namespace vamor::api
