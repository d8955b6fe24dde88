/*
 * Reads and writes the register of plots and plantings on a connection the caller supplies, and
 * shapes the rows for replies and export. Lists join each plot to sums computed in SQL, while
 * plot_summary adds up the same figures from rows already fetched. Planting rows pass through
 * planting_of on their way out, so columns are converted in one place. The write functions store
 * what they are given, so names and area limits must be settled before they are called.
 */
#include "api/assistant_tools/farm_register.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "api/number_search.hpp"
#include "api/paging.hpp"
#include "api/sql_in_list.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"

namespace vamor::api::farm {
namespace {

// Grouped before it is joined, so a plot with several plantings still gives one list row. Plots
// without plantings are missing from it, hence the LEFT JOIN and COALESCE in list_plots.
constexpr const char* kPlantingFigures =
    "SELECT plot_id, COUNT(*) AS n, SUM(area) AS split, SUM(early_rice) AS e, SUM(middle_rice) AS m,"
    " SUM(late_rice) AS l, SUM(ratoon_rice) AS r FROM farm_plantings GROUP BY plot_id";

// Builds the condition and appends its values to params in step: the order of the pushes must
// match the order of the %s marks in the text. Blank filters add nothing, and the 1=1 lets each
// clause start with AND.
std::string where_of(const PlotFilter& f, db::Params& params) {
    std::string where = " WHERE 1=1";
    if (const std::string v = trim(f.village); !v.empty()) {
        where += " AND p.village=%s";
        params.push_back(v);
    }
    if (const std::string g = trim(f.group_name); !g.empty()) {
        where += " AND p.group_name=%s";
        params.push_back(g);
    }
    if (const std::string q = trim(f.q); !q.empty()) {
        // Pushed before number_match, which takes params for its own values, because the household
        // mark comes first in the clause; the planter's pattern follows last for the same reason.
        params.push_back(like_pattern(q));
        const std::string card = number_match("p.id_card", NumberKind::id_card, q, f.plain, params);
        where += " AND (p.household LIKE %s OR " + card +
                 " OR EXISTS(SELECT 1 FROM farm_plantings x WHERE x.plot_id=p.id AND x.planter_name LIKE %s))";
        params.push_back(like_pattern(q));
    }
    return where;
}

// Orders by village, group, household and finally id, so that equal names still come out in a
// fixed order. Groups use group_less instead of plain text order, which is why the sorting is done
// here and not in SQL.
bool plot_order(const db::Row& a, const db::Row& b) {
    const std::string va = value_text(a["village"]), vb = value_text(b["village"]);
    if (va != vb) return va < vb;
    const std::string ga = value_text(a["group_name"]), gb = value_text(b["group_name"]);
    if (ga != gb) return group_less(ga, gb);
    const std::string ha = value_text(a["household"]), hb = value_text(b["household"]);
    if (ha != hb) return ha < hb;
    return json_int(a["id"]) < json_int(b["id"]);
}

// Keeps the first 19 characters, the length of YYYY-MM-DD HH:MM:SS, so fractions of a second are
// dropped; shorter or empty text stays as it is.
std::string stamp(const Json& v) { return value_text(v).substr(0, 19); }

}  // namespace

// Only the role "viewer" gives false; a user without a role gives true. The is_object test comes
// first because value() throws on anything but an object.
bool sees_plain(const Json& user) { return !(user.is_object() && user.value("role", "") == "viewer"); }

std::vector<db::Row> list_plots(db::Connection& conn, const PlotFilter& f, std::size_t limit) {
    db::Params params;
    const std::string where = where_of(f, params);
    auto rows = conn.fetch_all(std::string("SELECT p.*, COALESCE(a.n,0) AS planter_count, COALESCE(a.split,0) AS split_area,"
                                           " COALESCE(a.e,0) AS early_sum, COALESCE(a.m,0) AS middle_sum,"
                                           " COALESCE(a.l,0) AS late_sum, COALESCE(a.r,0) AS ratoon_sum"
                                           " FROM farm_plots p LEFT JOIN (") +
                                   kPlantingFigures + ") a ON a.plot_id=p.id" + where,
                               params);
    std::sort(rows.begin(), rows.end(), plot_order);
    // A limit of 0 means no limit. The cut follows the sort, since a LIMIT in the SQL would pick
    // rows before this order exists.
    if (limit && rows.size() > limit) rows.resize(limit);
    for (auto& row : rows) {
        const double land = dec(row["land_area"]), split = dec(row["split_area"]);
        row["land_area"] = land;
        row["split_area"] = split;
        // Clamped at 0 as in plot_summary, so the list and a single plot's summary agree when
        // plantings exceed the land.
        row["left_area"] = std::max(0.0, land - split);
        row["planter_count"] = json_int(row["planter_count"]);
        for (const char* k : {"early_sum", "middle_sum", "late_sum", "ratoon_sum"}) row[k] = dec(row[k]);
        row["created_at"] = stamp(row["created_at"]);
        row["updated_at"] = stamp(row["updated_at"]);
    }
    return rows;
}

db::Row plot_or_404(db::Connection& conn, std::int64_t plot_id) {
    auto row = conn.fetch_one("SELECT * FROM farm_plots WHERE id=%s", {plot_id});
    if (!row) throw HttpError(404, kPlotMissing);
    return std::move(*row);
}

std::vector<db::Row> plantings_of(db::Connection& conn, std::int64_t plot_id) {
    // Id order makes the first row, whose name is shown as the plot's planter, the same on each
    // read.
    return conn.fetch_all("SELECT * FROM farm_plantings WHERE plot_id=%s ORDER BY id", {plot_id});
}

std::map<std::int64_t, std::vector<db::Row>> plantings_of(db::Connection& conn, const std::vector<std::int64_t>& plot_ids) {
    std::map<std::int64_t, std::vector<db::Row>> out;
    // An empty list would produce "IN ()", which is not valid in common SQL dialects.
    if (plot_ids.empty()) return out;
    const db::Params ids(plot_ids.begin(), plot_ids.end());
    // Sorted by id within a plot, so each vector has the same order as the single-plot overload.
    // Plots without plantings get no key, and callers must use find.
    for (auto& row : conn.fetch_all("SELECT * FROM farm_plantings WHERE plot_id IN (" + placeholders(ids.size()) +
                                        ") ORDER BY plot_id, id",
                                    ids))
        out[json_int(row["plot_id"])].push_back(std::move(row));
    return out;
}

// A column missing from the row is read as null rather than failing, so partial rows can be
// converted too.
Planting planting_of(const db::Row& row) {
    Planting p;
    p.planter_name = value_text(row.value("planter_name", Json()));
    p.area = dec(row.value("area", Json()));
    p.early = dec(row.value("early_rice", Json()));
    p.middle = dec(row.value("middle_rice", Json()));
    p.late = dec(row.value("late_rice", Json()));
    p.ratoon = dec(row.value("ratoon_rice", Json()));
    p.remark = value_text(row.value("remark", Json()));
    return p;
}

Json planting_record(const db::Row& row) {
    const Planting p = planting_of(row);
    return Json{{"id", json_int(row["id"])},
                {"plot_id", json_int(row["plot_id"])},
                {"planter_name", p.planter_name},
                {"area", p.area},
                {"early_rice", p.early},
                {"middle_rice", p.middle},
                {"late_rice", p.late},
                {"ratoon_rice", p.ratoon},
                {"remark", p.remark},
                {"area_text", fmt_num(p.area)},
                {"early_rice_text", fmt_num(p.early)},
                {"middle_rice_text", fmt_num(p.middle)},
                {"late_rice_text", fmt_num(p.late)},
                {"ratoon_rice_text", fmt_num(p.ratoon)}};
}

Json planting_records(const std::vector<db::Row>& rows) {
    Json out = Json::array();
    for (const auto& row : rows) out.push_back(planting_record(row));
    return out;
}

// Blank names are left out but repeats are kept, so the count of names can be lower than the count
// of plantings: rows named A, blank and A give two names for three plantings.
std::vector<std::string> planter_names(const std::vector<db::Row>& plantings) {
    std::vector<std::string> names;
    for (const auto& row : plantings)
        if (auto n = trim(value_text(row["planter_name"])); !n.empty()) names.push_back(std::move(n));
    return names;
}

std::string joined(const std::vector<std::string>& names, const std::string& separator) {
    std::string out;
    // The separator goes before each name once there is text, so a single name has none and no
    // trailing one needs removing.
    for (const auto& n : names) out += (out.empty() ? "" : separator) + n;
    return out;
}

// Works from the rows passed in without a query, so after a write the caller must fetch them
// again. Land 10 with areas 4 and 3 gives split 7, left 3 and two planters; areas 6 and 5 give
// split 11 and left 0.
Json plot_summary(double land_area, const std::vector<db::Row>& plantings) {
    double split = 0, early = 0, middle = 0, late = 0, ratoon = 0;
    for (const auto& row : plantings) {
        const Planting p = planting_of(row);
        split += p.area;
        early += p.early;
        middle += p.middle;
        late += p.late;
        ratoon += p.ratoon;
    }
    const auto names = planter_names(plantings);
    return Json{{"land_area", land_area},
                {"split_area", split},
                {"left_area", std::max(0.0, land_area - split)},
                {"planter_count", plantings.size()},
                {"planter_names", joined(names)},
                {"planter_name", names.empty() ? "" : names.front()},
                {"early_sum", early},
                {"middle_sum", middle},
                {"late_sum", late},
                {"ratoon_sum", ratoon}};
}

std::vector<std::string> villages(db::Connection& conn) {
    std::vector<std::string> out;
    for (const auto& row : conn.fetch_all("SELECT DISTINCT village FROM farm_plots WHERE village<>''"))
        out.push_back(value_text(row["village"]));
    std::sort(out.begin(), out.end());
    // unique removes only neighbouring equals, so it depends on the sort just before it.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// A blank village means the groups of all villages, where a group name shared by two villages is
// listed once.
std::vector<std::string> groups(db::Connection& conn, const std::string& village) {
    const std::string v = trim(village);
    std::vector<std::string> out;
    for (const auto& row : v.empty() ? conn.fetch_all("SELECT DISTINCT group_name FROM farm_plots WHERE group_name<>''")
                                     : conn.fetch_all("SELECT DISTINCT group_name FROM farm_plots WHERE group_name<>'' AND village=%s", {v}))
        out.push_back(value_text(row["group_name"]));
    std::sort(out.begin(), out.end(), group_less);
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<Json> export_rows(db::Connection& conn, const std::optional<PlotFilter>& filter) {
    // The 0 asks for every matching plot, and an absent filter falls back to a default PlotFilter.
    const auto plots = list_plots(conn, filter.value_or(PlotFilter{}), 0);
    std::map<std::int64_t, std::vector<db::Row>> plantings;
    // Fetches the plantings of all plots in one query even under a filter; those of plots outside
    // it are never looked up.
    for (auto& row : conn.fetch_all("SELECT * FROM farm_plantings ORDER BY plot_id, id"))
        plantings[json_int(row["plot_id"])].push_back(std::move(row));
    std::vector<Json> out;
    out.reserve(plots.size());
    for (const auto& plot : plots) {
        // The plot's columns are repeated on each of its rows: land 10 with two plantings gives
        // two rows that both say 10, so adding up land_area over rows counts it twice. The card
        // number is copied as stored, with no masking here.
        Json base{{"village", value_text(plot["village"])},
                  {"group_name", value_text(plot["group_name"])},
                  {"household", value_text(plot["household"])},
                  {"id_card", value_text(plot["id_card"])},
                  {"land_area", plot["land_area"]},
                  {"split_area", plot["split_area"]},
                  {"left_area", plot["left_area"]}};
        const auto it = plantings.find(json_int(plot["id"]));
        // A plot without plantings still gets one row, with a blank planter and zero areas, so it
        // does not vanish from the export.
        if (it == plantings.end() || it->second.empty()) {
            Json row = base;
            row.update(Json{{"planter_name", ""}, {"plant_area", 0.0}, {"early_rice", 0.0}, {"middle_rice", 0.0},
                            {"late_rice", 0.0}, {"ratoon_rice", 0.0}});
            out.push_back(std::move(row));
            continue;
        }
        for (const auto& planting : it->second) {
            const Planting p = planting_of(planting);
            Json row = base;
            row.update(Json{{"planter_name", p.planter_name}, {"plant_area", p.area}, {"early_rice", p.early},
                            {"middle_rice", p.middle}, {"late_rice", p.late}, {"ratoon_rice", p.ratoon}});
            out.push_back(std::move(row));
        }
    }
    return out;
}

// Stores the values as given and returns the new row's id. One timestamp serves both columns, so a
// fresh row has equal created_at and updated_at.
std::int64_t insert_planting(db::Connection& conn, std::int64_t plot_id, const Planting& p) {
    const std::string now = now_local();
    return conn
        .execute("INSERT INTO farm_plantings(plot_id, planter_name, area, early_rice, middle_rice, late_rice, ratoon_rice,"
                 " remark, created_at, updated_at) VALUES(%s,%s,%s,%s,%s,%s,%s,%s,%s,%s)",
                 {plot_id, p.planter_name, p.area, p.early, p.middle, p.late, p.ratoon, p.remark, now, now})
        .lastrowid;
}

// Overwrites every planting field, so a caller changing only some must first load the rest, as the
// crops route does with the remark. The plot and created_at stay as they were.
void update_planting(db::Connection& conn, std::int64_t planting_id, const Planting& p) {
    conn.execute("UPDATE farm_plantings SET planter_name=%s, area=%s, early_rice=%s, middle_rice=%s, late_rice=%s,"
                 " ratoon_rice=%s, remark=%s, updated_at=%s WHERE id=%s",
                 {p.planter_name, p.area, p.early, p.middle, p.late, p.ratoon, p.remark, now_local(), planting_id});
}

}  // namespace vamor::api::farm
