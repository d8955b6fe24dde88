/*
 * Serves the grid routes: listing grids with staff and figures, listing the households a grid
 * covers, and changing grids, their buildings and their staff. A grid's buildings are stored
 * twice, as comma-joined text in grids and as rows in grid_buildings, and create and update write
 * both from one parsed GridIn. Reading goes through grid_building_names, which prefers the rows.
 * Writes check the user first, then work inside a db block, and log the change once that block has
 * ended.
 */
#include "api/village_affairs/grids.hpp"

#include <set>

#include "api/paging.hpp"
#include "api/report_dates.hpp"
#include "api/sql_in_list.hpp"
#include "api/village_affairs/grid_stats.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

constexpr const char* kGridMissing = "网格不存在";

// The body of a create or update as read. The texts are still untrimmed here and are trimmed in
// grid_columns; `buildings` is already trimmed and free of blanks.
struct GridIn {
    std::string name, code, leader_name, phone, remark;
    std::optional<std::int64_t> leader_user_id;
    std::vector<std::string> buildings;
};

// A list gives its elements as text, anything else is one text of comma-separated names; both
// trimmed, blanks dropped.
std::vector<std::string> read_buildings(web::Fields& f) {
    // A null value gives no buildings, which on an update clears the ones the grid had.
    const Json& raw = f.raw("buildings");
    if (raw.is_null()) return {};
    std::vector<std::string> out;
    // A value without a text form is recorded as an error and read as an empty text, so the
    // reading carries on with the remaining elements.
    const auto as_text = [&](const Json& v) {
        auto text = web::json_to_text(v);
        if (!text) f.add_error("buildings", "str type expected", "type_error.str");
        return text.value_or("");
    };
    // Only a single text is split at commas; an element of a list is taken whole as one name.
    if (!raw.is_array()) return split_building_names(as_text(raw));
    for (const auto& element : raw)
        if (auto name = trim(as_text(element)); !name.empty()) out.push_back(std::move(name));
    return out;
}

// The fields are read first and f.done() is called last, so that it covers what was recorded for
// all of them, including the buildings.
GridIn parse_grid_in(const Body& body) {
    web::Fields f(body);
    GridIn in;
    in.name = f.text("name");
    in.code = f.text("code", "");
    in.leader_name = f.text("leader_name", "");
    in.phone = f.text("phone", "");
    in.remark = f.text("remark", "");
    in.leader_user_id = f.opt_integer("leader_user_id");
    in.buildings = read_buildings(f);
    f.done();
    return in;
}

// The separator goes in front of a name once `out` holds text, so {A, B} with "、" gives "A、B" and
// an empty list gives an empty text.
std::string join(const std::vector<std::string>& names, std::string_view separator) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : std::string(separator)) + name;
    return out;
}

// The grid's building rows become `names`; a repeated name is one row.
void set_buildings(db::Connection& conn, std::int64_t grid_id, const std::vector<std::string>& names) {
    // The old rows go first, so names left out of the new list disappear and an empty list leaves
    // none. Both callers run this in the db block that wrote the grid itself, where the text
    // column was set from the same names.
    conn.execute("DELETE FROM grid_buildings WHERE grid_id=%s", {grid_id});
    for (const auto& name : names)
        conn.execute("INSERT IGNORE INTO grid_buildings(grid_id, building) VALUES(%s,%s)", {grid_id, name});
}

// The seven values stand in the column order of the INSERT and UPDATE below, which must change
// along with this list. Buildings are joined with a plain comma, the separator
// split_building_names looks for, and a missing leader id is stored as null.
db::Params grid_columns(const GridIn& in) {
    return {trim(in.name), trim(in.code),     join(in.buildings, ","),
            trim(in.remark), in.leader_user_id ? Json(*in.leader_user_id) : Json(), trim(in.leader_name),
            trim(in.phone)};
}

// Leaders come first, then the others in the order of their grid_staff ids. The inner join leaves
// out an assignment whose user is not in users.
Json grid_staff(db::Connection& conn, std::int64_t grid_id) {
    Json out = Json::array();
    for (const auto& row : conn.fetch_all("SELECT gs.user_id, u.username, u.display_name, gs.is_leader FROM grid_staff gs"
                                          " JOIN users u ON u.id=gs.user_id WHERE gs.grid_id=%s"
                                          " ORDER BY gs.is_leader DESC, gs.id",
                                          {grid_id}))
        out.push_back(Json{{"user_id", row["user_id"]},
                           {"username", row["username"]},
                           {"display_name", row["display_name"]},
                           {"is_leader", json_int(row["is_leader"]) != 0}});
    return out;
}

void list_grids(App& app, const Services& s) {
    app.get("/api/grids", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        // For an admin `mine` has no effect: the full list is given either way.
        const bool only_mine = rq.query_bool("mine", false) && string_at(user, "role") != "admin";
        // The month start is taken once before the loop, so all grids of one answer count visits
        // from the same day.
        const std::string month_start = report_dates_now().month_start;
        auto block = s.db();
        auto& conn = block.conn();
        std::set<std::int64_t> mine;
        if (only_mine)
            for (const auto& row : conn.fetch_all("SELECT grid_id FROM grid_staff WHERE user_id=%s", {user["id"]}))
                mine.insert(json_int(row["grid_id"]));
        Json items = Json::array();
        for (auto& grid : conn.fetch_all("SELECT * FROM grids ORDER BY id")) {
            const std::int64_t id = json_int(grid["id"]);
            // Foreign grids are skipped before the statements for names, staff and figures are
            // spent on them.
            if (only_mine && !mine.count(id)) continue;
            // One list of names feeds the text, the list and the figures, so the three agree
            // within an answer.
            const auto names = grid_building_names(conn, id);
            // This replaces the stored column in the answer, so a grid with building rows shows
            // those names even where its text column differs.
            grid["buildings"] = join(names, "、");
            grid["building_list"] = names;
            grid["staff"] = grid_staff(conn, id);
            grid["stats"] = grid_stats(conn, names, month_start);
            items.push_back(std::move(grid));
        }
        return Json{{"items", std::move(items)}};
    });
}

// The households of the grid's buildings, as the register lists them (none from the recycle bin).
void grid_households(App& app, const Services& s) {
    app.get("/api/grids/{gid}/households", [&s](Request& rq) -> Reply {
        s.current_user(rq);
        const std::int64_t gid = rq.path_int("gid");
        const std::string q = trim(rq.query_text("q"));
        const Paging page = read_paging(rq, 50, 200);
        auto block = s.db();
        auto& conn = block.conn();
        const auto names = grid_building_names(conn, gid);
        // A grid that does not exist and one without buildings both get an empty answer instead of
        // a 404. Returning here also keeps the IN list below from being empty.
        if (names.empty()) return Json{{"total", 0}, {"items", Json::array()}, {"buildings", Json::array()}};
        db::Params params(names.begin(), names.end());
        // The same text serves the count and the page. Deleted households are left out here but
        // counted by grid_stats, so this total can be lower than the households figure in the grid
        // list.
        std::string where = " FROM households h JOIN houses ho ON ho.id=h.house_id WHERE h.deleted_at IS NULL"
                            " AND ho.building IN (" + placeholders(names.size()) + ")";
        if (!q.empty()) {
            where += " AND (h.household_no LIKE %s OR h.head_name LIKE %s OR ho.address LIKE %s OR ho.room_no LIKE %s)";
            // One copy of the pattern for each of the four LIKE conditions, after the building
            // names as in the text.
            params.insert(params.end(), 4, like_pattern(q));
        }
        // Counted before the page size and offset are appended, because this statement has no
        // placeholders for them.
        const Json total = conn.fetch_value("SELECT COUNT(*)" + where, params);
        params.push_back(page.size);
        params.push_back(page.offset());
        // The household id comes last in the order so that households in the same room keep a
        // fixed place and paging neither repeats nor skips them.
        auto items = conn.fetch_all("SELECT h.*, ho.address AS house_address, ho.building, ho.unit, ho.room_no" + where +
                                        " ORDER BY ho.building, ho.unit, ho.room_no, h.id LIMIT %s OFFSET %s",
                                    params);
        return Json{{"total", json_int(total)}, {"items", std::move(items)}, {"buildings", names}};
    });
}

// Only admins change grids; a viewer has met the read-only refusal before.
void refuse_unless_admin(const Json& user, const char* refusal) {
    // Create and update call this after parsing the body, so a malformed body is reported ahead of
    // the missing role.
    if (string_at(user, "role") != "admin") throw HttpError(403, refusal);
}

void create_grid(App& app, const Services& s) {
    app.post("/api/grids", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const GridIn in = parse_grid_in(rq.body());
        refuse_unless_admin(user, "仅管理员可新建网格");
        // Catches a name of blanks only, which is present as a field but would be stored empty
        // after trimming.
        if (trim(in.name).empty()) throw HttpError(400, "请填写网格名称");
        std::int64_t id = 0;
        {
            // The new id is needed both for the building rows and after the block, so it is
            // declared outside. If a statement throws, the log below is not written.
            auto block = s.db();
            id = block
                     ->execute("INSERT INTO grids(name, code, buildings, remark, leader_user_id, leader_name, phone)"
                               " VALUES(%s,%s,%s,%s,%s,%s,%s)",
                               grid_columns(in))
                     .lastrowid;
            set_buildings(block.conn(), id, in.buildings);
        }
        s.write_log(user, "create", "grid", id, in.name);
        return Json{{"id", id}};
    });
}

// Replaces the whole grid instead of merging: a text field left out is stored empty, a leader id
// left out becomes null, and leaving out `buildings` removes them all.
void update_grid(App& app, const Services& s) {
    app.put("/api/grids/{gid}", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t gid = rq.path_int("gid");
        const GridIn in = parse_grid_in(rq.body());
        refuse_unless_admin(user, "仅管理员可修改网格");
        {
            auto block = s.db();
            // The lookup answers 404 before anything is written, so no building rows are made for
            // an unknown grid id.
            if (!block->fetch_one("SELECT id FROM grids WHERE id=%s", {gid})) throw HttpError(404, kGridMissing);
            db::Params params = grid_columns(in);
            // The id follows the seven column values, as the placeholder in WHERE is the eighth.
            params.push_back(gid);
            block->execute("UPDATE grids SET name=%s, code=%s, buildings=%s, remark=%s, leader_user_id=%s,"
                           " leader_name=%s, phone=%s WHERE id=%s",
                           params);
            set_buildings(block.conn(), gid, in.buildings);
        }
        s.write_log(user, "update", "grid", gid, in.name);
        return Json{{"ok", true}};
    });
}

void delete_grid(App& app, const Services& s) {
    app.del("/api/grids/{gid}", [&s](Request& rq) -> Reply {
        const Json user = s.require_admin(rq);
        const std::int64_t gid = rq.path_int("gid");
        {
            auto block = s.db();
            // No row removed means there was no such grid; the throw also skips the log entry.
            if (block->execute("DELETE FROM grids WHERE id=%s", {gid}).rowcount <= 0) throw HttpError(404, kGridMissing);
        }
        s.write_log(user, "delete", "grid", gid);
        return Json{{"ok", true}};
    });
}

void add_grid_staff(App& app, const Services& s) {
    app.post("/api/grids/{gid}/staff", [&s](Request& rq) -> Reply {
        const Json user = s.require_admin(rq);
        const std::int64_t gid = rq.path_int("gid");
        web::Fields f(rq.body());
        const std::int64_t uid = f.integer("user_id");
        const bool leader = f.boolean("is_leader", false);
        f.done();
        {
            auto block = s.db();
            auto& conn = block.conn();
            // Grid and user are both looked up before the insert, so an unknown id gets its own
            // message instead of ending up in the IntegrityError branch.
            if (!conn.fetch_one("SELECT id FROM grids WHERE id=%s", {gid})) throw HttpError(404, kGridMissing);
            const auto staff = conn.fetch_one("SELECT id, display_name FROM users WHERE id=%s", {uid});
            if (!staff) throw HttpError(400, "用户不存在");
            // Inserting first and updating on conflict makes repeating the request harmless. It
            // relies on grid_staff refusing a second row for the same grid and user; without that
            // key the person would be listed twice.
            try {
                conn.execute("INSERT INTO grid_staff(grid_id, user_id, is_leader) VALUES(%s,%s,%s)", {gid, uid, leader ? 1 : 0});
            } catch (const db::IntegrityError&) {  // already assigned: only the leader flag changes
                conn.execute("UPDATE grid_staff SET is_leader=%s WHERE grid_id=%s AND user_id=%s", {leader ? 1 : 0, gid, uid});
            }
            // The grid keeps its own copy of the leader's id and name, which is refreshed here
            // from the user's record. With a false flag those two columns are left alone.
            if (leader)
                conn.execute("UPDATE grids SET leader_user_id=%s, leader_name=%s WHERE id=%s",
                             {uid, string_or_empty((*staff)["display_name"]), gid});
        }
        s.write_log(user, "update", "grid", gid, "staff=" + std::to_string(uid));
        return Json{{"ok", true}};
    });
}

void remove_grid_staff(App& app, const Services& s) {
    app.del("/api/grids/{gid}/staff/{uid}", [&s](Request& rq) -> Reply {
        const Json user = s.require_admin(rq);
        const std::int64_t gid = rq.path_int("gid");
        const std::int64_t uid = rq.path_int("uid");
        {
            auto block = s.db();
            // The row count is not looked at, so removing someone who was not assigned also
            // answers ok and is logged.
            block->execute("DELETE FROM grid_staff WHERE grid_id=%s AND user_id=%s", {gid, uid});
        }
        s.write_log(user, "update", "grid", gid, "remove_staff=" + std::to_string(uid));
        return Json{{"ok", true}};
    });
}

}  // namespace

// The handlers hold `s` by reference, so the services must live as long as the app can still call
// these routes.
void register_grids(App& app, const Services& s) {
    list_grids(app, s);
    grid_households(app, s);
    create_grid(app, s);
    update_grid(app, s);
    delete_grid(app, s);
    add_grid_staff(app, s);
    remove_grid_staff(app, s);
}

}  // namespace vamor::api
