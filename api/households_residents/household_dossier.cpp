/*
 * Builds the household dossier for two GET routes. The main route reads the household, its house
 * and its living and deceased members, dresses the members for display, then adds the allowance
 * rows and the three long lists. With lite those lists come back empty, and the extras route
 * supplies them through the same loader. Both routes select list entries by the same set of
 * people, living members followed by deceased ones. The order inside matters: ages are worked out
 * before numbers are masked, and ids are collected before the rows are moved into the answer.
 */
#include "api/households_residents/household_dossier.hpp"

#include <algorithm>

#include "api/households_residents/change_log.hpp"
#include "api/households_residents/doorplates.hpp"
#include "api/households_residents/household_tags.hpp"
#include "api/households_residents/households.hpp"
#include "api/households_residents/living_members.hpp"
#include "api/households_residents/register_columns.hpp"
#include "api/households_residents/resident_rows.hpp"
#include "api/households_residents/special_lists.hpp"
#include "api/sql_in_list.hpp"
#include "common/id_card.hpp"
#include "common/json.hpp"

namespace vamor::api {
namespace {

constexpr const char* kHouseholdMissing = "户籍户不存在";


db::Row read_household(db::Connection& conn, std::int64_t hid) {
    // Left joins keep a household that has no house or no group; the joined columns are then null.
    // Only an absent or soft-deleted household ends in the 404.
    auto row = conn.fetch_one(
        "SELECT h.*, ho.address AS house_address, ho.building, ho.unit, ho.room_no, ho.remark AS house_remark,"
        " vg.name AS group_name, vg.code AS group_code FROM households h LEFT JOIN houses ho ON ho.id=h.house_id"
        " LEFT JOIN village_groups vg ON vg.id=h.group_id WHERE h.id=%s AND h.deleted_at IS NULL",
        {hid});
    if (!row) throw HttpError(404, kHouseholdMissing);
    return std::move(*row);
}

// Former members who died while in the household, latest death first, undated ones last.
std::vector<db::Row> deceased_members(db::Connection& conn, std::int64_t hid) {
    // The CASE key is 0 for dated rows and 1 for undated ones, which fixes the place of nulls
    // regardless of how the database sorts them. Equal dates fall back to the higher id first.
    return conn.fetch_all("SELECT * FROM residents WHERE life_status='去世' AND last_household_id=%s AND deleted_at IS NULL"
                          " ORDER BY CASE WHEN death_date IS NULL THEN 1 ELSE 0 END, death_date DESC, id DESC",
                          {hid});
}

// Ids stay Json values in row order, so they can serve both as query parameters and as the
// answer's member_ids.
std::vector<Json> ids_of(const std::vector<db::Row>& rows) {
    std::vector<Json> ids;
    ids.reserve(rows.size());
    for (const auto& row : rows) ids.push_back(row["id"]);
    return ids;
}

// The living members' ids, then the deceased former members'.
std::vector<Json> member_ids(const std::vector<db::Row>& living, const std::vector<db::Row>& deceased) {
    std::vector<Json> ids = ids_of(living);
    for (auto& id : ids_of(deceased)) ids.push_back(std::move(id));
    return ids;
}

// Tags (one batch for the list), display age, numbers masked unless `online`, and the life status
// shown: `status` for every row when given, else "在世" for an empty one.
void dress_residents(db::Connection& conn, const Services& s, std::vector<db::Row>& rows, bool online,
                     const id_card::Ymd& today, const char* status) {
    // A single lookup for the whole list replaces one query per person; a resident absent from the
    // map gets an empty text, so the key is present on every row.
    const auto tags = resident_tags_map(conn, ids_of(rows));
    for (auto& row : rows) {
        const auto tag = tags.find(json_int(row["id"]));
        row["special_tags"] = tag == tags.end() ? std::string() : tag->second;
        attach_resident_age(row, today);  // before masking: the age may come from the number
        row["id_card"] = s.mask_id_card(row["id_card"], online);
        row["phone"] = s.mask_phone(row["phone"], online);
        // A given status overrides whatever is stored. Otherwise a stored value is kept and only
        // an empty one is filled in.
        if (status) row["life_status"] = status;
        else if (string_or_empty(row["life_status"]).empty()) row["life_status"] = "在世";
    }
}

// The household's first row of a household list (table from the fixed pair below), or null.
Json first_list_row(db::Connection& conn, const char* table, std::int64_t hid, bool online) {
    // A table name cannot be a bound parameter, so it is joined into the text and must remain a
    // literal from the caller. With several rows for one household, the lowest id wins.
    auto row = conn.fetch_one(std::string("SELECT * FROM ") + table + " WHERE household_id=%s ORDER BY id LIMIT 1", {hid});
    return row ? serialize_row(std::move(*row), online) : Json(nullptr);
}

// The condition on `alias`.entity_type / entity_id: the household itself, or one of `members`.
std::string entity_filter(const char* alias, std::int64_t hid, const db::Params& members, db::Params& params) {
    // Parameters are appended in the order of their placeholders. Household 7 with members 12 and
    // 15 gives one %s for the household and two inside IN, with 7, 12, 15 added to params.
    const std::string a(alias);
    std::string where = "(" + a + ".entity_type='household' AND " + a + ".entity_id=%s)";
    params.push_back(hid);
    // An empty IN () is not valid SQL, so without members the filter is the household condition
    // alone.
    if (!members.empty()) {
        where += " OR (" + a + ".entity_type='resident' AND " + a + ".entity_id IN (" + placeholders(members.size()) + "))";
        params.insert(params.end(), members.begin(), members.end());
    }
    // The outer parentheses keep the OR together should the caller join further conditions with
    // AND.
    return "(" + where + ")";
}

// The three long lists of the dossier: recent visits, attachments and change rows of the household
// and of the residents `resident_ids`. Change values of numbers are masked unless `plain`.
Json dossier_load_extras(db::Connection& conn, const Services& s, std::int64_t hid, const std::vector<Json>& resident_ids,
                         bool plain) {
    const db::Params members = distinct_positive_ids(resident_ids);
    // Visits are matched by household_id, not by the list of people, and capped at the 50 latest.
    // The left joins keep a visit whose resident or user row is absent.
    auto visits = conn.fetch_all(
        "SELECT v.*, r.name AS resident_name, u.display_name AS operator_name FROM visit_records v"
        " LEFT JOIN residents r ON r.id=v.resident_id LEFT JOIN users u ON u.id=v.user_id"
        " WHERE v.household_id=%s ORDER BY v.visit_date DESC, v.id DESC LIMIT 50",
        {hid});
    // Rows of `alias` about the household itself or about one of its members, newest first.
    const auto about_household = [&](const std::string& select, const char* alias, const char* limit) {
        db::Params params;
        // Must run before the query: it fills params while it builds the text that refers to them.
        // Each call starts with its own empty list.
        const std::string filter = entity_filter(alias, hid, members, params);
        return conn.fetch_all(select + " WHERE " + filter + " ORDER BY " + alias + ".id DESC" + limit,
                              params);
    };
    // Attachments carry no limit, whereas change rows stop at the newest 80.
    auto attachments = about_household("SELECT a.*, u.display_name AS operator_name FROM attachments a"
                                       " LEFT JOIN users u ON u.id=a.user_id",
                                       "a", "");
    auto changes = about_household("SELECT cl.*, " + shown_action_sql("cl") +
                                       " AS shown_action, u.display_name, u.username FROM change_logs cl"
                                       " LEFT JOIN users u ON u.id=cl.user_id",
                                   "cl", " LIMIT 80");
    name_group_values(conn, changes);
    for (auto& row : changes) mask_change_values(row, s, plain);
    return Json{{"visits", std::move(visits)}, {"attachments", std::move(attachments)}, {"changes", std::move(changes)}};
}

Json household_dossier(const Services& s, const Json& user, std::int64_t hid, bool online, bool lite) {
    // Taken once, so all ages in one answer refer to the same day even if midnight passes during
    // the reads.
    const auto today = id_card::today_ymd();
    auto block = s.db();
    auto& conn = block.conn();

    db::Row household = read_household(conn, hid);
    household["land_area"] = fmt_land(household["land_area"]);
    household["special_tags"] = household_tags(conn, hid);
    // Stays null when the household has no positive house_id, and also when that id finds no row.
    Json house = nullptr;
    if (json_int(household["house_id"]) > 0)
        if (auto row = conn.fetch_one("SELECT * FROM houses WHERE id=%s", {household["house_id"]})) house = std::move(*row);

    auto members = living_members(conn, hid);
    dress_residents(conn, s, members, online, today, nullptr);
    // The count comes from the living members just read and replaces any value the household row
    // brought along.
    household["member_count"] = members.size();
    const std::string label =
        fmt_house_address_label(string_or_empty(household["group_name"]), string_or_empty(household["head_name"]), members.size());
    // An empty label leaves the address joined from the house in place.
    if (!label.empty()) household["house_address"] = label;

    auto deceased = deceased_members(conn, hid);
    dress_residents(conn, s, deceased, online, today, "去世");

    Json dibao = first_list_row(conn, "dibao_households", hid, online);
    Json tekun = first_list_row(conn, "tekun_households", hid, online);

    // Copies the ids now, because both lists are moved into the answer below.
    std::vector<Json> ids = member_ids(members, deceased);
    // With lite the list queries are skipped but the three keys remain, as empty arrays. Change
    // values follow the account's right alone: can_see_plain is asked with true here, so the
    // query's online=false affects the residents and the two allowance rows only.
    Json extras = lite ? Json{{"visits", Json::array()}, {"attachments", Json::array()}, {"changes", Json::array()}}
                       : dossier_load_extras(conn, s, hid, ids, s.can_see_plain(user, true));
    return Json{{"household", std::move(household)},
                {"house", std::move(house)},
                {"members", std::move(members)},
                {"deceased_members", std::move(deceased)},
                {"dibao", std::move(dibao)},
                {"tekun", std::move(tekun)},
                {"visits", std::move(extras["visits"])},
                {"attachments", std::move(extras["attachments"])},
                {"changes", std::move(extras["changes"])},
                {"lite", lite},
                {"member_ids", std::move(ids)}};
}

void get_dossier(App& app, const Services& s) {
    app.get("/api/households/{hid}/dossier", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        const std::int64_t hid = rq.path_int("hid");
        const bool online = s.can_see_plain(user, rq.query_bool("online", true));
        return household_dossier(s, user, hid, online, rq.query_bool("lite", false));
    });
}

void get_dossier_extras(App& app, const Services& s) {
    app.get("/api/households/{hid}/dossier-extras", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        const std::int64_t hid = rq.path_int("hid");
        auto block = s.db();
        auto& conn = block.conn();
        // Ends the request for an unknown household before the member lists are read; without it
        // such an id would simply yield empty lists.
        require_household(conn, hid, "id");
        // Two key lookups: one statement with OR would walk the soft-deletion index instead.
        return dossier_load_extras(conn, s, hid, member_ids(living_members(conn, hid), deceased_members(conn, hid)),
                                   s.can_see_plain(user, true));
    });
}

}  // namespace

void register_household_dossier(App& app, const Services& s) {
    get_dossier(app, s);
    get_dossier_extras(app, s);
}

}  // namespace vamor::api
