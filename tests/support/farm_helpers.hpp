// Plots of the farm register made without the import, and the planting routes' answers read.
#pragma once

#include <string>

#include "support/register_helpers.hpp"

namespace vamor::test {

// Each test gets a fresh service through ApiTest. plot and planting write rows straight into the
// tables, past the routes, so no route checks that the figures fit together.
class FarmTest : public ApiTest {
protected:
    void SetUp() override { api.services().run_schema_steps(); }

    // The returned id is what planting and shares take as plot_id. Without an id_card the row gets
    // empty text, not null.
    std::int64_t plot(const std::string& household, double land, const std::string& group = "1", const std::string& village = "新村",
                      const std::string& id_card = "") {
        return exec(api, "INSERT INTO farm_plots(village, group_name, household, id_card, land_area) VALUES(%s,%s,%s,%s,%s)",
                    {village, group, household, id_card, land});
    }
    // The area and the four crops are independent: planting(id, name, 2) stores an area of 2 and 0
    // for every crop.
    std::int64_t planting(std::int64_t plot_id, const std::string& name, double area, double early = 0, double middle = 0,
                          double late = 0, double ratoon = 0) {
        return exec(api,
                    "INSERT INTO farm_plantings(plot_id, planter_name, area, early_rice, middle_rice, late_rice, ratoon_rice)"
                    " VALUES(%s,%s,%s,%s,%s,%s,%s)",
                    {plot_id, name, area, early, middle, late, ratoon});
    }
    // (name, area, early, middle, late, ratoon) of a plot's plantings in order.
    std::vector<std::vector<Json>> shares(std::int64_t plot_id) {
        std::vector<std::vector<Json>> out;
        // num turns the figures into doubles, so the same expected values fit both backends; the
        // name stays as it was read.
        for (const auto& r : rows(api,
                                  "SELECT planter_name, area, early_rice, middle_rice, late_rice, ratoon_rice FROM farm_plantings"
                                  " WHERE plot_id=%s ORDER BY id",
                                  {plot_id}))
            out.push_back({r["planter_name"], num(r["area"]), num(r["early_rice"]), num(r["middle_rice"]), num(r["late_rice"]),
                           num(r["ratoon_rice"])});
        return out;
    }
    // Decimal columns come back as text from MariaDB.
    static Json num(const Json& v) { return v.is_string() ? Json(std::stod(v.get<std::string>())) : Json(v.get<double>()); }
    // tail brings its own slash: id 7 gives /api/farm/plots/7, and with the tail /x it gives
    // /api/farm/plots/7/x.
    static std::string plot_path(std::int64_t id, const char* tail = "") { return "/api/farm/plots/" + std::to_string(id) + tail; }
};

}  // namespace vamor::test
