/*
 * Serves the routes that read and change plots and their plantings, using the register's helpers
 * for the SQL and the summaries. Most writes follow one path: check the user, parse the body
 * before opening a database block, load the plot or answer 404, check the areas, write, then build
 * the reply's summary. That block ends before the log entry is written, so a throw inside it
 * leaves no entry. The single-planting rule ties the routes together: some edits act on a plot's
 * one row and are refused once it has two, while splitting and deleting move a plot between those
 * two states.
 */
#include "api/assistant_tools/farm_plots.hpp"

#include <algorithm>
#include <cmath>

#include "api/assistant_tools/farm_register.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {
using namespace farm;

// Slack for sums of doubles compared with the land. Plantings of 0.1 and 0.2 add up to slightly
// more than 0.3, and without the slack they would be refused on a plot of 0.3.
constexpr double kTolerance = 0.001;
// Answer of the planter and crops routes when a plot has two or more plantings. They address a
// plot, not a planting, so they could not tell which row to change.
constexpr const char* kSplitPlot = "该户已拆分多行，请在各行分别修改";

// A number field of a farm body: absent or null 0, a number, or text read as the register reads
// it; any other kind is a field error.
double number_field(web::Fields& f, std::string_view key) {
    const Json& v = f.raw(key);
    if (v.is_null() || v.is_number() || v.is_string()) return dec(v);
    // The error is only noted and 0 returned, so the caller goes on to read its remaining fields
    // before it calls done().
    f.add_error(key, "value is not a valid float", "type_error.float");
    return 0;
}

// Reads the fields without trimming or range checks; callers pass the result through
// normalize_planting before storing it. An absent body yields a default Planting, which lets the
// split route be called without one.
Planting parse_planting_in(const Body& body) {
    web::Fields f(body);
    Planting p;
    if (body.present()) {
        p.planter_name = f.text("planter_name", "");
        p.remark = f.text("remark", "");
        p.area = number_field(f, "area");
        p.early = number_field(f, "early_rice");
        p.middle = number_field(f, "middle_rice");
        p.late = number_field(f, "late_rice");
        p.ratoon = number_field(f, "ratoon_rice");
        f.done();
    }
    return p;
}

// Clamped at 0, so a plot already divided beyond its land reports nothing left instead of a
// negative area.
std::string left_text(double land, double split) { return fmt_num(std::max(0.0, land - split)); }

// Sums the areas of the rows, leaving out the one with id `except`, so that an edited planting is
// not counted against itself. With land 10 and rows of 4 and 6, changing the 6 to 5 compares 4 + 5
// with 10.
double split_of(const std::vector<db::Row>& plantings, std::int64_t except = 0) {
    double split = 0;
    for (const auto& row : plantings)
        if (json_int(row["id"]) != except) split += dec(row["area"]);
    return split;
}

// The plot's plantings and summary after a change.
Json plot_state(db::Connection& conn, std::int64_t plot_id) {
    // Both reads run on the caller's connection after its writes, so the reply shows what the rows
    // now hold rather than what the request sent.
    const auto plot = plot_or_404(conn, plot_id);
    const auto plantings = plantings_of(conn, plot_id);
    return Json{{"plantings", planting_records(plantings)}, {"summary", plot_summary(dec(plot["land_area"]), plantings)}};
}

// A planting of the whole plot: its area becomes the land (when above 0), crops are cut to it and
// middle rice cleared where early rice is also set.
Planting take_whole_plot(Planting p, double land) {
    // Without land the row keeps its own area, and that area then bounds the crops. Crops are cut
    // but never raised: with land 5, a row of area 3 with early rice 3 becomes area 5, early rice
    // 3.
    if (land > 0) p.area = land;
    for (double* crop : {&p.early, &p.middle, &p.late, &p.ratoon}) *crop = std::min(*crop, p.area);
    // Runs after the cut, so early rice that was cut to 0 no longer clears middle rice.
    if (p.early > 0 && p.middle > 0) p.middle = 0;
    return p;
}

void read_routes(App& app, const Services& s) {
    app.get("/api/farm/filters", [&s](Request& rq) -> Reply {
        s.current_user(rq);
        auto block = s.db();
        return Json{{"villages", villages(block.conn())}, {"groups", groups(block.conn(), rq.query_text("village"))}};
    });
    app.get("/api/farm/plots", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        // The last member carries the viewer rule into the search on card numbers as well as the
        // masking below, so both follow the same user.
        PlotFilter f{rq.query_text("village"), rq.query_text("group_name"), rq.query_text("q"), sees_plain(user)};
        auto block = s.db();
        const auto group_choices = groups(block.conn(), f.village);
        // With neither a search nor a group given, the list opens on the first group in sorted
        // order instead of returning a whole village. A search leaves the group open and so runs
        // across groups. The chosen group goes back in "filters", so the client can show which one
        // it got.
        if (trim(f.q).empty() && trim(f.group_name).empty() && !group_choices.empty()) f.group_name = group_choices.front();
        auto items = list_plots(block.conn(), f);
        std::vector<std::int64_t> ids;
        for (const auto& item : items) ids.push_back(json_int(item["id"]));
        // One query for the whole list instead of one per plot. Plots without plantings have no
        // key in the map.
        const auto plantings = plantings_of(block.conn(), ids);
        Json by_plot = Json::object();
        for (auto& item : items) {
            const std::int64_t id = json_int(item["id"]);
            const auto it = plantings.find(id);
            // Both branches below are const lvalues of one type, so `own` binds by reference
            // without copying the rows. `none` must therefore be a named object that outlives it.
            const std::vector<db::Row> none;
            const auto& own = it == plantings.end() ? none : it->second;
            const auto names = planter_names(own);
            item["planter_names"] = joined(names);
            item["planter_name"] = names.empty() ? "" : names.front();
            // Replaces the stored number in the item itself, so it has to happen before the items
            // are moved into the reply.
            item["id_card"] = s.mask_id_card(item["id_card"], f.plain);
            // JSON object keys are strings, hence the text form of the id. Plots without plantings
            // still get an entry, an empty array.
            by_plot[std::to_string(id)] = planting_records(own);
        }
        return Json{{"items", std::move(items)},
                    {"plantings", std::move(by_plot)},
                    {"filters", {{"village", rq.query_text("village")},
                                 {"group_name", f.group_name},
                                 {"q", rq.query_text("q")},
                                 {"villages", villages(block.conn())},
                                 {"groups", group_choices}}}};
    });
    app.get("/api/farm/plots/{plot_id}/plantings", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        const std::int64_t plot_id = rq.path_int("plot_id");
        auto block = s.db();
        // Separates an unknown plot, answered with 404, from a known one that has no plantings,
        // answered with an empty list.
        const auto plot = plot_or_404(block.conn(), plot_id);
        const auto plantings = plantings_of(block.conn(), plot_id);
        return Json{{"plot",
                     {{"id", plot_id},
                      {"household", plot["household"]},
                      {"id_card", s.mask_id_card(plot["id_card"], sees_plain(user))},
                      {"group_name", plot["group_name"]},
                      {"village", plot["village"]},
                      {"land_area", dec(plot["land_area"])}}},
                    {"plantings", planting_records(plantings)},
                    {"summary", plot_summary(dec(plot["land_area"]), plantings)}};
    });
}

void plot_routes(App& app, const Services& s) {
    app.put("/api/farm/plots/{plot_id}", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t plot_id = rq.path_int("plot_id");
        web::Fields f(rq.body());
        // The UPDATE below writes all four columns, so the client must send the whole plot and not
        // just what changed. An omitted land_area reads as 0, which is refused if the plantings
        // already take up more than the tolerance.
        const std::string village = trim(f.text("village", "")), group = trim(f.text("group_name", ""));
        const std::string household = trim(f.text("household", ""));
        const double land = number_field(f, "land_area");
        f.done();
        Json summary;
        {
            auto block = s.db();
            // Called for its 404 alone; the row itself is not needed, as every column shown to the
            // user is being replaced.
            plot_or_404(block.conn(), plot_id);
            // Has to precede the comparisons: NaN is neither below 0 nor smaller than the divided
            // area, so it would pass both of them.
            require_finite(land);
            if (land < 0) throw HttpError(400, "耕地数量不能为负");
            const auto plantings = plantings_of(block.conn(), plot_id);
            const double split = split_of(plantings);
            // Land may grow freely but not shrink below what the plantings hold. With 7 divided,
            // land 8 is accepted and land 6 refused.
            if (split > land + kTolerance) throw HttpError(400, "耕地不能小于已分解面积 " + fmt_num(split));
            if (household.empty()) throw HttpError(400, "户名不能为空");
            block->execute("UPDATE farm_plots SET village=%s, group_name=%s, household=%s, land_area=%s, updated_at=%s WHERE id=%s",
                           {village, group, household, land, now_local(), plot_id});
            // The rows read before the UPDATE are still current, since only the plot changed; the
            // new land is passed in directly.
            summary = plot_summary(land, plantings);
        }
        s.write_log(user, "update", "farm_plot", plot_id, household);
        return Json{{"ok", true}, {"summary", std::move(summary)}};
    });
    // Sets who farms an undivided plot. A blank name removes its planting, a name on a plot
    // without one creates it, and a name on an existing one changes only the name.
    app.post("/api/farm/plots/{plot_id}/planter", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t plot_id = rq.path_int("plot_id");
        web::Fields f(rq.body());
        const std::string name = trim(f.text("planter_name", ""));
        f.done();
        Json summary;
        {
            auto block = s.db();
            const auto plot = plot_or_404(block.conn(), plot_id);
            const auto plantings = plantings_of(block.conn(), plot_id);
            if (plantings.size() >= 2) throw HttpError(400, kSplitPlot);
            if (name.empty()) {
                // Clearing the name deletes the row, and its areas, crops and remark go with it.
                if (!plantings.empty()) block->execute("DELETE FROM farm_plantings WHERE id=%s", {plantings[0]["id"]});
            } else if (plantings.empty()) {
                const double land = dec(plot["land_area"]);
                // The values are name, area, early, middle, late and ratoon rice, then remark.
                // Land 5 gives a row of area 5; land 0 gives 0.01, so the area is above 0 either
                // way.
                insert_planting(block.conn(), plot_id, Planting{name, land > 0 ? land : 0.01, 0, 0, 0, 0, ""});
            } else {
                block->execute("UPDATE farm_plantings SET planter_name=%s, updated_at=%s WHERE id=%s",
                               {name, now_local(), plantings[0]["id"]});
            }
            // Read again because the rows fetched above predate the delete, insert or update.
            summary = plot_summary(dec(plot["land_area"]), plantings_of(block.conn(), plot_id));
        }
        if (!name.empty()) s.write_log(user, "update", "farm_planter", plot_id, name);
        return Json{{"ok", true}, {"msg", name.empty() ? "已清空" : "已保存"}, {"summary", std::move(summary)}};
    });
    app.post("/api/farm/plots/{plot_id}/crops", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t plot_id = rq.path_int("plot_id");
        web::Fields f(rq.body());
        Planting p;
        p.planter_name = trim(f.text("planter_name", ""));
        p.early = number_field(f, "early_rice");
        p.middle = number_field(f, "middle_rice");
        p.late = number_field(f, "late_rice");
        p.ratoon = number_field(f, "ratoon_rice");
        f.done();
        Json summary;
        {
            auto block = s.db();
            const auto plot = plot_or_404(block.conn(), plot_id);
            const auto plantings = plantings_of(block.conn(), plot_id);
            if (plantings.size() >= 2) throw HttpError(400, kSplitPlot);
            // A blank name means keep the stored one, so crops can be saved without sending the
            // name again. Only a plot that has no name from either source is refused.
            if (p.planter_name.empty() && !plantings.empty()) p.planter_name = trim(value_text(plantings[0]["planter_name"]));
            if (p.planter_name.empty()) throw HttpError(400, "请先填写种植人姓名");
            const double land = dec(plot["land_area"]);
            // The planting covers the whole plot. Without land the largest crop stands in for it:
            // early 2 and late 3 give area 3, and no crops at all give 0.01.
            p.area = land > 0 ? land : std::max({p.early, p.middle, p.late, p.ratoon, 0.01});
            // The body has no remark here and update_planting overwrites that column, so the
            // stored remark must be carried over.
            p.remark = plantings.empty() ? "" : value_text(plantings[0]["remark"]);
            // Runs once name, area and remark are all in place, because its result is stored as it
            // stands.
            p = normalize_planting(p, false);
            if (plantings.empty()) {
                insert_planting(block.conn(), plot_id, p);
            } else {
                update_planting(block.conn(), json_int(plantings[0]["id"]), p);
            }
            summary = plot_summary(land, plantings_of(block.conn(), plot_id));
        }
        s.write_log(user, "update", "farm_crops", plot_id, p.planter_name);
        return Json{{"ok", true}, {"msg", "已保存"}, {"summary", std::move(summary)}};
    });
}

void planting_routes(App& app, const Services& s) {
    app.post("/api/farm/plots/{plot_id}/plantings", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t plot_id = rq.path_int("plot_id");
        Planting p = parse_planting_in(rq.body());
        Json state;
        {
            auto block = s.db();
            const auto plot = plot_or_404(block.conn(), plot_id);
            // Comes before the land check so that the area compared below is the one that will be
            // stored.
            p = normalize_planting(p, false);
            const double land = dec(plot["land_area"]);
            const double split = split_of(plantings_of(block.conn(), plot_id));
            // The household's land is a fixed total that plantings may only divide. With land 10
            // and 7 divided, an area of 3 fits, while 3.1 is refused with 3 reported as left.
            if (split + p.area > land + kTolerance)
                throw HttpError(400, "分解合计将超过耕地（剩余 " + left_text(land, split) + "，户耕地总数不变）");
            insert_planting(block.conn(), plot_id, p);
            state = plot_state(block.conn(), plot_id);
        }
        s.write_log(user, "create", "farm_planting", plot_id, p.planter_name);
        state["ok"] = true;
        return Json{{"ok", true}, {"plantings", state["plantings"]}, {"summary", state["summary"]}};
    });
    app.put("/api/farm/plantings/{planting_id}", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t planting_id = rq.path_int("planting_id");
        Planting p = parse_planting_in(rq.body());
        Json state;
        {
            auto block = s.db();
            // The path names only the planting, so its row is fetched first to find the plot whose
            // land limits it.
            const auto row = block->fetch_one("SELECT * FROM farm_plantings WHERE id=%s", {planting_id});
            if (!row) throw HttpError(404, kPlantingMissing);
            const std::int64_t plot_id = json_int((*row)["plot_id"]);
            const auto plot = plot_or_404(block.conn(), plot_id);
            p = normalize_planting(p, true);
            const double land = dec(plot["land_area"]);
            // Leaves out this planting's old area; counting it would refuse even an unchanged save
            // on a fully divided plot.
            const double split = split_of(plantings_of(block.conn(), plot_id), planting_id);
            if (split + p.area > land + kTolerance)
                throw HttpError(400, "分解合计将超过耕地（剩余 " + left_text(land, split) + "，户耕地总数不变）");
            update_planting(block.conn(), planting_id, p);
            state = plot_state(block.conn(), plot_id);
        }
        s.write_log(user, "update", "farm_planting", planting_id, p.planter_name);
        return Json{{"ok", true}, {"plantings", state["plantings"]}, {"summary", state["summary"]}};
    });
    // Adds one blank row to a plot. It takes the undivided land if there is any; otherwise a sole
    // planting is halved to make room, and with several plantings the request is refused. The body
    // matters only when the plot has no planting yet.
    app.post("/api/farm/plots/{plot_id}/split", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t plot_id = rq.path_int("plot_id");
        const Planting first = parse_planting_in(rq.body());
        Json state;
        {
            auto block = s.db();
            const auto plot = plot_or_404(block.conn(), plot_id);
            const double land = dec(plot["land_area"]);
            if (land <= 0) throw HttpError(400, "该户耕地为 0，无法拆分");
            auto plantings = plantings_of(block.conn(), plot_id);
            if (plantings.empty()) {
                // The plot's first row takes the whole land, under the rules of any planting.
                Planting whole = first;
                // An area or remark sent in the body is discarded, and the land is set before
                // normalizing so the crops are checked against the area being stored.
                whole.area = land;
                whole.remark.clear();
                whole = normalize_planting(whole, true);
                insert_planting(block.conn(), plot_id, whole);
                // Read back to get the new row's id. If normalizing kept the full area, nothing is
                // left and the halving below follows, so one call on an empty plot of 10 ends with
                // two rows of 5.
                plantings = plantings_of(block.conn(), plot_id);
            }
            // Land 10 with rows of 4 and 3 leaves 3, which becomes the new row's area, and the
            // existing rows stay untouched.
            const double left = land - split_of(plantings);
            double area = 0;
            // Not compared with 0, because subtracting doubles can leave a tiny residue that would
            // otherwise become a row of almost no area.
            if (left > 0.000001) {
                area = left;
            } else if (plantings.size() == 1) {
                Planting only = planting_of(plantings[0]);
                // Twice the threshold above, so each half still exceeds 0.000001.
                if (only.area <= 0.000002) throw HttpError(400, "请先填写本户面积后再拆分");
                area = only.area / 2;
                // Taking away the new row's share keeps the two areas adding up to the old one, so
                // the divided total does not change.
                only.area -= area;
                // The kept row can no longer hold more of a crop than its half. From area 6 with
                // early rice 5, it keeps area 3 and early rice 3; the 2 cut off do not move to the
                // new row, which starts without crops.
                for (double* crop : {&only.early, &only.middle, &only.late, &only.ratoon}) *crop = std::min(*crop, only.area);
                if (only.early > 0 && only.middle > 0) only.middle = 0;
                update_planting(block.conn(), json_int(plantings[0]["id"]), only);
            } else {
                throw HttpError(400, "未分解为 0，请先减小某行「已分解」面积后再加行（户耕地总数不变）");
            }
            // Stored without normalize_planting: the name is still blank and is filled in by a
            // later edit.
            insert_planting(block.conn(), plot_id, Planting{"", area, 0, 0, 0, 0, ""});
            state = plot_state(block.conn(), plot_id);
        }
        s.write_log(user, "create", "farm_split", plot_id);
        return Json{{"ok", true}, {"msg", "已加一行"}, {"plantings", state["plantings"]}, {"summary", state["summary"]}};
    });
    app.del("/api/farm/plantings/{planting_id}", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t planting_id = rq.path_int("planting_id");
        Json state;
        {
            auto block = s.db();
            const auto row = block->fetch_one("SELECT * FROM farm_plantings WHERE id=%s", {planting_id});
            if (!row) throw HttpError(404, kPlantingMissing);
            const std::int64_t plot_id = json_int((*row)["plot_id"]);
            const auto plot = plot_or_404(block.conn(), plot_id);
            block->execute("DELETE FROM farm_plantings WHERE id=%s", {planting_id});
            // Read after the delete, so its size is the number of plantings that remain.
            const auto rest = plantings_of(block.conn(), plot_id);
            // A sole remaining planting takes the whole plot again: with land 10 and rows of 4 and
            // 6, deleting the 6 turns the 4 into 10. With two or more left their areas stay, and
            // the freed area counts as undivided.
            if (rest.size() == 1)
                update_planting(block.conn(), json_int(rest[0]["id"]), take_whole_plot(planting_of(rest[0]), dec(plot["land_area"])));
            state = plot_state(block.conn(), plot_id);
        }
        s.write_log(user, "delete", "farm_planting", planting_id);
        return Json{{"ok", true}, {"msg", "已删除"}, {"plantings", state["plantings"]}, {"summary", state["summary"]}};
    });
}

// Bulk edits over many plots. Plots or rows that cannot be filled are counted as skipped instead
// of failing the request, and both counts go into the reply.
void fill_routes(App& app, const Services& s) {
    app.post("/api/farm/fill-planters", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        web::Fields f(rq.body());
        const std::string village = f.text("village", ""), group = f.text("group_name", "");
        const std::string planter = trim(f.text("planter_name", ""));
        const bool only_empty = f.boolean("only_empty", true);
        std::vector<std::int64_t> ids;
        if (const Json& raw = f.raw("plot_ids"); raw.is_array()) {
            for (const auto& v : raw) {
                const auto id = web::json_to_int(v);
                // The separate boolean test refuses true and false whatever json_to_int makes of
                // them. The loop stops at the first bad entry, so a long bad list yields one
                // error.
                if (!id || v.is_boolean()) {
                    f.add_error("plot_ids", "value is not a valid integer", "type_error.integer");
                    break;
                }
                ids.push_back(*id);
            }
        } else if (!raw.is_null()) {
            f.add_error("plot_ids", "value is not a valid list", "type_error.list");
        }
        f.done();
        // A fill reaches the plots of one group at most, never a whole village at once.
        if (ids.empty() && trim(group).empty()) throw HttpError(400, "请先选择组别");
        std::int64_t filled = 0, skipped = 0;
        {
            auto block = s.db();
            std::vector<db::Row> plots;
            // Listed ids take precedence: once there are any, village and group play no part in
            // choosing the plots.
            if (ids.empty()) {
                plots = list_plots(block.conn(), PlotFilter{village, group, "", true});
            } else {
                // An id without a plot is dropped here and appears in neither count.
                for (const auto id : ids)
                    if (auto plot = block->fetch_one("SELECT * FROM farm_plots WHERE id=%s", {id})) plots.push_back(std::move(*plot));
            }
            for (const auto& plot : plots) {
                const std::int64_t plot_id = json_int(plot["id"]);
                // Without a name in the request, each plot is filled with its own household's
                // name.
                const std::string name = planter.empty() ? trim(value_text(plot["household"])) : planter;
                // Read inside the loop, so a repeated id sees the first pass's write: with
                // only_empty set, it is filled once and then skipped.
                const auto plantings = plantings_of(block.conn(), plot_id);
                // Skips plots with no usable name, divided plots, where one name would not fit all
                // rows, and, under only_empty, plots whose sole planting is already named.
                if (name.empty() || plantings.size() >= 2 ||
                    (plantings.size() == 1 && !trim(value_text(plantings[0]["planter_name"])).empty() && only_empty)) {
                    ++skipped;
                    continue;
                }
                if (plantings.size() == 1) {
                    block->execute("UPDATE farm_plantings SET planter_name=%s, updated_at=%s WHERE id=%s",
                                   {name, now_local(), plantings[0]["id"]});
                } else {
                    const double land = dec(plot["land_area"]);
                    insert_planting(block.conn(), plot_id, Planting{name, land > 0 ? land : 0.01, 0, 0, 0, 0, ""});
                }
                ++filled;
            }
        }
        s.write_log(user, "update", "farm_fill_planters", 0, "filled=" + std::to_string(filled));
        std::string msg = "已填 " + std::to_string(filled) + " 户";
        if (skipped) msg += "，跳过 " + std::to_string(skipped) + " 户";
        return Json{{"ok", true}, {"msg", msg}, {"filled", filled}, {"skipped", skipped}};
    });
    app.post("/api/farm/fill-crops-group", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        web::Fields f(rq.body());
        const std::string village = f.text("village", ""), group = trim(f.text("group_name", ""));
        const std::string crop = f.text("crop");
        f.done();
        const std::string label = crop_label(crop);
        // An empty label is how an unknown crop is recognised, so this check must stay ahead of
        // the fills that use the crop.
        if (label.empty()) throw HttpError(400, "请选择稻作类型");
        if (group.empty()) throw HttpError(400, "请先选择组别");
        std::int64_t filled = 0, skipped = 0;
        {
            auto block = s.db();
            const auto plots = list_plots(block.conn(), PlotFilter{village, group, "", true});
            std::vector<std::int64_t> ids;
            for (const auto& plot : plots) ids.push_back(json_int(plot["id"]));
            const auto plantings = plantings_of(block.conn(), ids);
            for (const auto& plot : plots) {
                const std::int64_t plot_id = json_int(plot["id"]);
                const std::string household = trim(value_text(plot["household"]));
                const double land = dec(plot["land_area"]);
                const auto it = plantings.find(plot_id);
                // A plot without plantings gets one for its whole land in the household's name,
                // which needs both a name and land above 0.
                if (it == plantings.end()) {
                    if (household.empty() || land <= 0) {
                        ++skipped;
                        continue;
                    }
                    // Dereferenced at once, so build_full_crop has to return a value for a named
                    // planting with area above 0 and a crop that has a label.
                    insert_planting(block.conn(), plot_id, *build_full_crop(Planting{household, land, 0, 0, 0, 0, ""}, crop));
                    ++filled;
                    continue;
                }
                // Unlike the planter fill, this one covers divided plots too, and each row counts
                // separately: a plot with three plantings can add 3 to the counts.
                for (const auto& row : it->second) {
                    Planting p = planting_of(row);
                    // A row without an area takes the plot's land; if that is not above 0 either,
                    // there is nothing to plant and the row is skipped.
                    if (p.area <= 0) p.area = land;
                    if (p.area <= 0) {
                        ++skipped;
                        continue;
                    }
                    p.planter_name = trim(p.planter_name);
                    if (p.planter_name.empty()) p.planter_name = household;
                    if (p.planter_name.empty()) {
                        ++skipped;
                        continue;
                    }
                    auto full = build_full_crop(p, crop);
                    if (!full) {
                        ++skipped;
                        continue;
                    }
                    try {
                        // Caught for each row, so one that breaks the planting rules is counted as
                        // skipped and the loop goes on to the next.
                        full = normalize_planting(*full, true);
                    } catch (const HttpError&) {
                        ++skipped;
                        continue;
                    }
                    full->remark = p.remark;  // the remark stays
                    update_planting(block.conn(), json_int(row["id"]), *full);
                    ++filled;
                }
            }
        }
        s.write_log(user, "update", "farm_fill_crops", 0, crop);
        std::string msg = "本组「" + label + "」全种：已更新 " + std::to_string(filled) + " 条";
        if (skipped) msg += "，跳过 " + std::to_string(skipped) + " 条";
        return Json{{"ok", true}, {"msg", msg}, {"filled", filled}, {"skipped", skipped}};
    });
}

}  // namespace

void register_farm_plots(App& app, const Services& s) {
    read_routes(app, s);
    plot_routes(app, s);
    planting_routes(app, s);
    fill_routes(app, s);
}

}  // namespace vamor::api
