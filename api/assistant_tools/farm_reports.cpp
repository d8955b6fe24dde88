/*
 * Answers the read-only reports on farm plots and plantings. One query, group_figures, condenses
 * the register to an entry per village and group; the dashboard, the village-group summary and the
 * farm-subsidies summary fold that list in memory. The planter summary reads the plantings joined
 * to their plots instead. The two workbook downloads and the farm-subsidies list get their rows
 * from masked_export_rows, so ID-card numbers are already masked for viewers when a reply is
 * built. Each handler calls current_user before it opens a database block.
 */
#include "api/assistant_tools/farm_reports.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "api/assistant_tools/farm_register.hpp"
#include "api/assistant_tools/xlsx_cells.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {
using namespace farm;

constexpr const char* kExportName = "种田补贴明细.xlsx";
// The index order of each crops[4] array in this code. The names serve as JSON keys and, in the
// planter report, as column names too, so a new order must also be made in the e, m, l, r list of
// group_figures and in the dashboard's c[0] to c[3].
const char* const kCrops[] = {"early_rice", "middle_rice", "late_rice", "ratoon_rice"};

// Per village and group: plots, land, split area and crop sums, in village and then group order.
struct GroupFigures {
    std::string village, group_name;
    // Counts plot rows, not distinct household names: a household with two plots adds 2.
    std::int64_t households = 0;
    double land = 0, split = 0, crops[4] = {0, 0, 0, 0};
};

// Sums the plantings per plot first and joins the plots to that result. A plot of 6 with three
// plantings therefore adds 6 to the land; joined to the bare plantings it would add 18. The LEFT
// JOIN keeps plots without plantings, and COALESCE makes their split and crop sums 0.
std::vector<GroupFigures> group_figures(db::Connection& conn) {
    const auto rows = conn.fetch_all(
        "SELECT COALESCE(p.village,'') AS village, COALESCE(p.group_name,'') AS group_name, COUNT(*) AS households,"
        " SUM(p.land_area) AS land, SUM(COALESCE(a.split,0)) AS split, SUM(COALESCE(a.e,0)) AS e,"
        " SUM(COALESCE(a.m,0)) AS m, SUM(COALESCE(a.l,0)) AS l, SUM(COALESCE(a.r,0)) AS r FROM farm_plots p"
        " LEFT JOIN (SELECT plot_id, SUM(area) AS split, SUM(early_rice) AS e, SUM(middle_rice) AS m,"
        " SUM(late_rice) AS l, SUM(ratoon_rice) AS r FROM farm_plantings GROUP BY plot_id) a ON a.plot_id=p.id"
        " GROUP BY COALESCE(p.village,''), COALESCE(p.group_name,'')");
    // Figures are added, not assigned, so result rows whose names read the same after value_text
    // share one entry instead of overwriting each other.
    std::map<std::pair<std::string, std::string>, GroupFigures> merged;
    for (const auto& row : rows) {
        const std::string v = value_text(row["village"]), g = value_text(row["group_name"]);
        GroupFigures& f = merged[{v, g}];
        f.village = v;
        f.group_name = g;
        f.households += json_int(row["households"]);
        f.land += dec(row["land"]);
        f.split += dec(row["split"]);
        const char* keys[] = {"e", "m", "l", "r"};
        for (int i = 0; i < 4; ++i) f.crops[i] += dec(row[keys[i]]);
    }
    std::vector<GroupFigures> out;
    for (auto& [key, f] : merged) out.push_back(std::move(f));
    // The map gives byte order, which is not the order group_less defines for groups. The sort is
    // stable, so groups that group_less holds equal keep their byte order and the answer does not
    // vary between calls.
    std::stable_sort(out.begin(), out.end(), [](const GroupFigures& a, const GroupFigures& b) {
        if (a.village != b.village) return a.village < b.village;
        return group_less(a.group_name, b.group_name);
    });
    return out;
}

// Keeps the order of the figures and leaves out the split area and the crops, which its callers
// answer elsewhere or as totals.
Json by_group_json(const std::vector<GroupFigures>& figures) {
    Json out = Json::array();
    for (const auto& f : figures)
        out.push_back({{"village", f.village}, {"group_name", f.group_name}, {"households", f.households}, {"land_area", f.land}});
    return out;
}

// Running totals over groups, used both for one village and for the whole register.
struct Sums {
    std::int64_t households = 0, groups = 0;
    double land = 0, split = 0, left = 0, crops[4] = {0, 0, 0, 0};
    void add(const GroupFigures& f) {
        ++groups;
        households += f.households;
        land += f.land;
        split += f.split;
        // Cut off at 0 per group, so an over-split group does not use up another group's rest.
        // Land 10 with split 12 and land 8 with split 5 give 0 + 3 = 3, although the land and
        // split totals differ by 18 - 17 = 1.
        left += std::max(0.0, f.land - f.split);
        for (int i = 0; i < 4; ++i) crops[i] += f.crops[i];
    }
    // Adds its keys to an object the caller has begun, leaving "village" and "groups" as set
    // there. The group count is not written here.
    void put(Json& out) const {
        out["households"] = households;
        out["land_area"] = land;
        out["split_area"] = split;
        out["left_area"] = left;
        for (int i = 0; i < 4; ++i) out[kCrops[i]] = crops[i];
    }
};

void report_routes(App& app, const Services& s) {
    app.get("/api/farm/dashboard", [&s](Request& rq) -> Reply {
        s.current_user(rq);
        auto block = s.db();
        const auto figures = group_figures(block.conn());
        std::int64_t plots = 0;
        double land = 0;
        // Keyed by village, so both lists leave in text order of the village name.
        std::map<std::string, std::pair<std::int64_t, double>> by_village;
        std::map<std::string, std::array<double, 4>> crop_by_village;
        for (const auto& f : figures) {
            plots += f.households;
            land += f.land;
            auto& v = by_village[f.village];
            v.first += f.households;
            v.second += f.land;
            // operator[] value-initialises a new array, so the crop sums of a new village start at
            // 0.
            auto& c = crop_by_village[f.village];
            for (int i = 0; i < 4; ++i) c[i] += f.crops[i];
        }
        // An aggregate without GROUP BY gives exactly one row even on an empty table, so the
        // result can be dereferenced; COALESCE turns the null sums of that case into 0. The sums
        // come from the plantings alone, without a join to the plots.
        const auto totals = block->fetch_one(
            "SELECT COALESCE(SUM(area),0) AS split, COALESCE(SUM(early_rice),0) AS e, COALESCE(SUM(middle_rice),0) AS m,"
            " COALESCE(SUM(late_rice),0) AS l, COALESCE(SUM(ratoon_rice),0) AS r FROM farm_plantings");
        // The comparison drops null names as well as empty ones, since null<>'' is not true in
        // SQL.
        const Json planters = block->fetch_value(
            "SELECT COUNT(DISTINCT planter_name) FROM farm_plantings WHERE planter_name<>''");
        const double split = dec((*totals)["split"]);
        Json villages_json = Json::array(), crops_json = Json::array();
        for (const auto& [v, n] : by_village) villages_json.push_back({{"village", v}, {"households", n.first}, {"land_area", n.second}});
        for (const auto& [v, c] : crop_by_village)
            crops_json.push_back({{"village", v}, {"early_rice", c[0]}, {"middle_rice", c[1]}, {"late_rice", c[2]}, {"ratoon_rice", c[3]}});
        // "unsplit" is cut off at 0 once, on the totals of the register. With land 10 and split 12
        // in one group and 8 and 5 in another it is 1, where the village-group summary's total
        // left_area is 3.
        return Json{{"plots", plots},
                    {"land", land},
                    {"planters", json_int(planters)},
                    {"split", split},
                    {"unsplit", std::max(0.0, land - split)},
                    {"early", dec((*totals)["e"])},
                    {"middle", dec((*totals)["m"])},
                    {"late", dec((*totals)["l"])},
                    {"ratoon", dec((*totals)["r"])},
                    {"by_village", std::move(villages_json)},
                    {"by_group", by_group_json(figures)},
                    {"crop_by_village", std::move(crops_json)}};
    });
    app.get("/api/farm/summary/village-group", [&s](Request& rq) -> Reply {
        s.current_user(rq);
        auto block = s.db();
        const auto figures = group_figures(block.conn());
        Json groups = Json::array(), villages = Json::array();
        // Remembers the villages in the order the figures bring them, because the map below is
        // there for lookup and sums.
        std::vector<std::string> village_order;
        std::map<std::string, Sums> per_village;
        Sums total;
        for (const auto& f : figures) {
            Json row{{"village", f.village}, {"group_name", f.group_name}, {"households", f.households},
                     {"land_area", f.land}, {"split_area", f.split}};
            for (int i = 0; i < 4; ++i) row[kCrops[i]] = f.crops[i];
            row["left_area"] = std::max(0.0, f.land - f.split);
            groups.push_back(std::move(row));
            // Must come before the next line: per_village[...] creates the entry, after which the
            // village would no longer count as new and would be missing from the answer.
            if (!per_village.count(f.village)) village_order.push_back(f.village);
            per_village[f.village].add(f);
            total.add(f);
        }
        for (const auto& v : village_order) {
            Json row{{"village", v}, {"groups", per_village[v].groups}};
            per_village[v].put(row);
            villages.push_back(std::move(row));
        }
        Json total_json{{"groups", total.groups}};
        total.put(total_json);
        return Json{{"villages", std::move(villages)}, {"groups", std::move(groups)}, {"total", std::move(total_json)}};
    });
    app.get("/api/farm/summary/planters", [&s](Request& rq) -> Reply {
        s.current_user(rq);
        auto block = s.db();
        // Sets, so a planter's second planting on the same plot adds its area but not another
        // plot, group or village.
        struct Planter {
            std::set<std::int64_t> plots;
            std::set<std::string> groups, villages;
            double area = 0, crops[4] = {0, 0, 0, 0};
        };
        std::map<std::string, Planter> by_name;
        // The inner join leaves out plantings without a plot, and the WHERE leaves out those
        // without a planter name.
        for (const auto& row : block->fetch_all(
                 "SELECT x.planter_name, x.plot_id, x.area, x.early_rice, x.middle_rice, x.late_rice, x.ratoon_rice,"
                 " p.village, p.group_name FROM farm_plantings x JOIN farm_plots p ON p.id=x.plot_id WHERE x.planter_name<>''")) {
            Planter& p = by_name[value_text(row["planter_name"])];
            p.plots.insert(json_int(row["plot_id"]));
            p.groups.insert(value_text(row["group_name"]));
            p.villages.insert(value_text(row["village"]));
            p.area += dec(row["area"]);
            for (int i = 0; i < 4; ++i) p.crops[i] += dec(row[kCrops[i]]);
        }
        // Holds pointers into by_name, which must not lose entries from here on. Sorting the pairs
        // avoids copying the sets.
        std::vector<std::pair<std::string, const Planter*>> order;
        for (const auto& [name, p] : by_name) order.emplace_back(name, &p);
        // Largest area first. Planters with equal areas stay in name order, because the map
        // delivers them so and the sort is stable.
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second->area > b.second->area; });
        Json rows = Json::array();
        std::int64_t plots = 0;
        double area = 0, crops[4] = {0, 0, 0, 0};
        for (const auto& [name, p] : order) {
            std::vector<std::string> group_names;
            // The set holds the names in byte order, so they are copied without the blank one and
            // sorted by group_less for display.
            for (const auto& g : p->groups)
                if (!g.empty()) group_names.push_back(g);
            std::sort(group_names.begin(), group_names.end(), group_less);
            Json row{{"planter_name", name},
                     {"plots", p->plots.size()},
                     {"groups_cnt", p->groups.size()},
                     {"villages_cnt", p->villages.size()},
                     {"group_names", joined(group_names)},
                     {"area", p->area}};
            for (int i = 0; i < 4; ++i) {
                row[kCrops[i]] = p->crops[i];
                crops[i] += p->crops[i];
            }
            // A plot shared by two planters is counted for both, so this total can exceed the
            // number of plots.
            plots += static_cast<std::int64_t>(p->plots.size());
            area += p->area;
            rows.push_back(std::move(row));
        }
        // Reads rows.size() while rows is still whole; the return below moves it away.
        Json total{{"planters", rows.size()}, {"plots", plots}, {"area", area}};
        for (int i = 0; i < 4; ++i) total[kCrops[i]] = crops[i];
        return Json{{"rows", std::move(rows)}, {"total", std::move(total)}};
    });
}

// Takes the rows by value and lends them to the callback by reference, so the callback has to run
// before this function returns.
Reply export_workbook(const Services& s, std::vector<Json> rows) {
    return s.xlsx_response(
        [&rows](lxw_workbook* wb) {
            // The workbook is written in constant-memory mode, where libxlsxwriter flushes a row
            // once a later one is begun. Cells must therefore be written row by row downwards:
            // headings in row 0, then r counting up.
            lxw_worksheet* ws = new_sheet(wb, "种田补贴明细");
            // The 13 headings match the key lists below by position: 4 texts, 3 plot areas, the
            // planter and 5 planting areas. A column added to one must be added to the other at
            // the same place.
            put_row(ws, 0, {"村", "组", "户", "身份证", "耕地", "已分解", "未分解", "种植人", "种植面积", "早稻", "中稻", "晚稻", "再生稻"});
            lxw_row_t r = 1;
            for (const auto& row : rows) {
                lxw_col_t c = 0;
                for (const char* key : {"village", "group_name", "household", "id_card"}) put_text(ws, r, c++, value_text(row[key]));
                for (const char* key : {"land_area", "split_area", "left_area"}) put_text(ws, r, c++, fmt_num(dec(row[key])));
                put_text(ws, r, c++, value_text(row["planter_name"]));
                for (const char* key : {"plant_area", "early_rice", "middle_rice", "late_rice", "ratoon_rice"})
                    put_text(ws, r, c++, fmt_num(dec(row[key])));
                ++r;
            }
        },
        kExportName, {.constant_memory = true});
}

// Masks after the query, on the fetched rows, so the filter still works on the stored numbers. The
// database block closes on return; a caller needing more data opens its own.
std::vector<Json> masked_export_rows(const Services& s, const Json& user, const std::optional<PlotFilter>& filter) {
    auto block = s.db();
    auto rows = export_rows(block.conn(), filter);
    const bool plain = sees_plain(user);
    if (!plain)
        for (auto& row : rows) row["id_card"] = s.mask_id_card(row["id_card"], false);
    return rows;
}

void export_routes(App& app, const Services& s) {
    app.get("/api/farm/export", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        std::optional<PlotFilter> filter;
        // With scope "all" the filter stays empty and village, group_name and q are ignored. Any
        // other scope, or none, applies the three of them.
        if (trim(rq.query_text("scope")) != "all")
            filter = PlotFilter{rq.query_text("village"), rq.query_text("group_name"), rq.query_text("q"), sees_plain(user)};
        return export_workbook(s, masked_export_rows(s, user, filter));
    });
    app.get("/api/farm-subsidies", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        auto rows = masked_export_rows(
            s, user, PlotFilter{rq.query_text("village"), rq.query_text("group_name"), rq.query_text("q"), sees_plain(user)});
        auto block = s.db();
        // Taken before the rows are moved into the reply, after which their size could no longer
        // be relied on.
        const auto total = rows.size();
        // The village and group choices come from all plots, not from the filtered rows, so the
        // choices do not shrink with the filter. "years" is an empty list in this answer.
        return Json{{"total", total},
                    {"items", std::move(rows)},
                    {"filters", {{"villages", villages(block.conn())}, {"groups", groups(block.conn(), "")}, {"years", Json::array()}}}};
    });
    app.get("/api/farm-subsidies/summary", [&s](Request& rq) -> Reply {
        s.current_user(rq);
        auto block = s.db();
        const auto figures = group_figures(block.conn());
        std::int64_t plots = 0;
        double land = 0, area = 0, crops[4] = {0, 0, 0, 0};
        for (const auto& f : figures) {
            plots += f.households;
            land += f.land;
            area += f.split;
            for (int i = 0; i < 4; ++i) crops[i] += f.crops[i];
        }
        // "rows_n" and "households" both carry the number of plots, and "plant_area" is the split
        // area of the figures.
        Json totals{{"rows_n", plots}, {"households", plots}, {"land_area", land}, {"plant_area", area}};
        for (int i = 0; i < 4; ++i) totals[kCrops[i]] = crops[i];
        return Json{{"totals", std::move(totals)}, {"by_group", by_group_json(figures)}};
    });
    // Takes the same filters as the list above, so both select the same rows; there is no scope
    // "all" here.
    app.get("/api/farm-subsidies/export", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        return export_workbook(s, masked_export_rows(s, user,
                                                     PlotFilter{rq.query_text("village"), rq.query_text("group_name"),
                                                                rq.query_text("q"), sees_plain(user)}));
    });
}

}  // namespace

// The handlers keep a reference to s, so it must outlive the app they are registered in.
void register_farm_reports(App& app, const Services& s) {
    report_routes(app, s);
    export_routes(app, s);
}

}  // namespace vamor::api
