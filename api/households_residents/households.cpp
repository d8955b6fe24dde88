#include "api/households_residents/households.hpp"

#include <algorithm>
#include <unordered_map>

#include "api/form_fields.hpp"
#include "api/households_residents/change_log.hpp"
#include "api/households_residents/doorplates.hpp"
#include "api/households_residents/household_dossier.hpp"
#include "api/households_residents/household_order.hpp"
#include "api/households_residents/household_tags.hpp"
#include "api/households_residents/living_members.hpp"
#include "api/households_residents/recycle_bin.hpp"
#include "api/households_residents/register_columns.hpp"
#include "api/households_residents/special_lists.hpp"
#include "api/paging.hpp"
#include "api/sql_in_list.hpp"
#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

constexpr const char* kHouseholdMissing = "户籍户不存在";
constexpr const char* kNegativeLand = "户主耕地面积不能为负";
constexpr double kLandAreaMax = 9999999999.0;  // DECIMAL(16,6)

// The columns the household form writes, compared for the change rows in this order.
constexpr std::string_view kFormFields[] = {"house_id", "household_no", "head_name", "remark", "group_id", "land_area"};

// One household special list ticked on the form, with the list fields it sent.
struct ListSection {
    const char* kind;
    Json fields;
};

struct HouseholdIn {
    std::optional<std::int64_t> house_id;
    std::optional<std::int64_t> group_id;
    std::string household_no;  // trimmed: "101 " and "101" are one number
    std::string head_name;
    std::string remark;
    double land_area = 0;
    std::vector<ListSection> lists;
};

double land_area_field(Fields& f) {
    const double area = number_or(f, "land_area", 0);
    if (area > kLandAreaMax)
        f.add_error("land_area", "ensure this value is less than or equal to 9999999999", "value_error.number.not_le");
    return area;
}

// The fields sent under `prefix` ("dibao_"), read by the list's own input model. Only the fields
// the form sent are kept, so that an update leaves the others of the list row as they are; the
// head's name is the household's unless the form sends its own.
ListSection read_list_section(const Body& body, const char* kind, std::string_view prefix, const InputModel& model,
                              const std::string& head_name) {
    Json sent = Json::object();
    for (const auto& [key, value] : body.json().items())
        if (key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0)
            sent[key.substr(prefix.size())] = value;
    Json parsed;
    try {
        parsed = parse_model(model, web::Body::parse(sent.dump()));
    } catch (const HttpError& e) {
        Json errors = e.detail();
        for (auto& err : errors)
            if (err.contains("loc") && err["loc"].size() > 1 && err["loc"][1].is_string())
                err["loc"][1] = std::string(prefix) + err["loc"][1].get<std::string>();
        throw HttpError(422, std::move(errors));
    }
    Json fields = Json::object();
    for (const auto& field : model.fields) {
        const std::string name = field.name;
        if (name == "household_id") continue;
        if (sent.contains(name)) fields[name] = parsed[name];
        else if (name == "head_name") fields[name] = head_name;
    }
    return {kind, std::move(fields)};
}

HouseholdIn parse_household_in(const Body& body) {
    Fields f(body);
    HouseholdIn in;
    in.house_id = row_id(f, "house_id", integer_or_null(f, "house_id"));
    in.group_id = row_id(f, "group_id", integer_or_null(f, "group_id"));
    in.household_no = trim(text_within(f, "household_no", 64));
    in.head_name = text_within(f, "head_name", 64);
    in.remark = f.text("remark", "");
    in.land_area = land_area_field(f);
    const bool dibao = f.opt_boolean("is_dibao").value_or(false);
    const bool tekun = f.opt_boolean("is_tekun").value_or(false);
    f.done();
    if (dibao) in.lists.push_back(read_list_section(body, "dibao_households", "dibao_", DibaoIn, in.head_name));
    if (tekun) in.lists.push_back(read_list_section(body, "tekun_households", "tekun_", TekunIn, in.head_name));
    return in;
}

Json opt_id(const std::optional<std::int64_t>& id) { return id ? Json(*id) : Json(nullptr); }

// The form's ticked lists: the household's row on each is created or updated. An unticked list is
// left alone (the lists have their own pages for removing a household).
void sync_household_lists(db::Connection& conn, std::int64_t hid, const HouseholdIn& in) {
    for (const auto& list : in.lists) upsert_household_list(conn, list.kind, hid, list.fields, true);
}

// Holds the write lock from here until the row is stored, so that two requests with one new
// number cannot both pass the check before either has stored it. Without a number there is
// nothing to check, and no writer waits.
void reject_duplicate_no(db::Connection& conn, const std::string& household_no, std::int64_t exclude_id) {
    if (trim(household_no).empty()) return;
    conn.lock_for_write(kHouseholdNoLock);
    const auto dupes = find_household_no_dupes(conn, household_no, exclude_id);
    if (dupes.empty()) return;
    const Json& first = dupes.front();
    const std::string head = first["head_name"].is_string() ? first["head_name"].get<std::string>() : "";
    throw HttpError(400, "户号已存在：#" + std::to_string(json_int(first["id"])) + (head.empty() ? "" : " " + head));
}

std::string number_text(double v) { return Json(v).dump(); }

// ---- the list ----

constexpr const char* kListJoins =
    " FROM households h LEFT JOIN houses ho ON ho.id=h.house_id LEFT JOIN village_groups vg ON vg.id=h.group_id";

// The number a group's name starts with, as CAST(name AS UNSIGNED) reads it (after blanks, with a
// sign). MySQL is given the number alone: a CAST that cuts text off raises a warning, and
// MariaDB's query cache keeps no statement that raised one.
std::string group_number(bool sqlite) {
    if (sqlite) return "CAST(IFNULL(vg.name,'') AS UNSIGNED)";
    return "CASE WHEN vg.name REGEXP '^[[:space:]]*[-+]?[0-9]' THEN "
           "CAST(REGEXP_SUBSTR(vg.name, '^[[:space:]]*[-+]?[0-9]+') AS UNSIGNED) ELSE 0 END";
}

// Households without a group last, then the group's order, the number its name starts with, its
// name, the household number and the id.
std::string list_order(bool sqlite) {
    return " ORDER BY CASE WHEN vg.id IS NULL THEN 1 ELSE 0 END, COALESCE(vg.sort_order, 999999), " + group_number(sqlite) +
           ", vg.name, COALESCE(h.household_no,''), h.id";
}

std::string where_of(const HouseholdListQuery& query, db::Params& params) {
    std::string where = " WHERE h.deleted_at IS NULL";
    const std::string q = trim(query.q);
    if (!q.empty()) {
        where += " AND (h.household_no LIKE %s OR h.head_name LIKE %s OR ho.address LIKE %s OR ho.room_no LIKE %s"
                 " OR h.actual_address LIKE %s OR vg.name LIKE %s)";
        params.insert(params.end(), 6, like_pattern(q));
    }
    if (const std::string building = trim(query.building); !building.empty()) {
        where += " AND ho.building LIKE %s";
        params.push_back(like_pattern(building));
    }
    const std::string special = trim(query.special);
    if (special == "dibao") where += " AND EXISTS (SELECT 1 FROM dibao_households d WHERE d.household_id=h.id)";
    if (special == "tekun") where += " AND EXISTS (SELECT 1 FROM tekun_households t WHERE t.household_id=h.id)";
    const std::string flag = trim(query.flag);
    if (flag == "vacant") where += " AND h.is_vacant=1";
    if (flag == "separated") where += " AND h.is_separated=1";
    if (flag == "normal") where += " AND COALESCE(h.is_vacant,0)=0 AND COALESCE(h.is_separated,0)=0";
    const std::string group = trim(query.group_id);
    if (group == "none") where += " AND h.group_id IS NULL";
    if (all_digits(group)) {
        if (const auto id = web::parse_int_text(group)) {
            where += " AND h.group_id=%s";
            params.push_back(*id);
        }
    }
    return where;
}

// The groups in list order (a dozen rows), equally ranked ones together.
std::vector<std::vector<std::int64_t>> ranked_groups(db::Connection& conn) {
    std::vector<std::vector<std::int64_t>> ranks;
    Json last_rank;
    for (const auto& row : conn.fetch_all("SELECT vg.id, DENSE_RANK() OVER (ORDER BY COALESCE(vg.sort_order, 999999), " +
                                          group_number(conn.is_sqlite()) + ", vg.name) AS group_rank"
                                          " FROM village_groups vg ORDER BY group_rank, vg.id")) {
        if (ranks.empty() || row["group_rank"] != last_rank) ranks.emplace_back();
        ranks.back().push_back(json_int(row["id"]));
        last_rank = row["group_rank"];
    }
    return ranks;
}

// How many households the list puts before household `id` under `where` (with `params`), nullopt
// when the list does not hold it: its own group and number are read first, then the households of
// the groups ranked before its group and those of its rank that sort before it are counted.
std::optional<std::int64_t> households_before(db::Connection& conn, const std::string& where, const db::Params& params,
                                              std::int64_t id) {
    db::Params p = params;
    p.push_back(id);
    const auto key = conn.fetch_one(std::string("SELECT vg.id AS group_id, COALESCE(h.household_no,'') AS no") + kListJoins +
                                        where + " AND h.id = %s",
                                    p);
    if (!key) return std::nullopt;
    // Within a rank: the household number, then the id.
    const std::string within = "(COALESCE(h.household_no,'') < %s OR (COALESCE(h.household_no,'') = %s AND h.id < %s))";
    const db::Params within_params{(*key)["no"], (*key)["no"], id};
    const std::optional<SqlCondition> before =
        (*key)["group_id"].is_null()
            ? SqlCondition{"(vg.id IS NOT NULL OR " + within + ")", within_params}
            : before_in_group_order(ranked_groups(conn), json_int((*key)["group_id"]), within, within_params);
    if (!before) {
        // A group made after the record was read: the list's ids are read in order instead.
        const auto ids = conn.fetch_all(std::string("SELECT h.id") + kListJoins + where + list_order(conn.is_sqlite()), params);
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (json_int(ids[i]["id"]) == id) return static_cast<std::int64_t>(i);
        return std::nullopt;
    }
    p = params;
    p.insert(p.end(), before->params.begin(), before->params.end());
    return json_int(conn.fetch_value(std::string("SELECT COUNT(*)") + kListJoins + where + " AND " + before->sql, p));
}

// The page's ids on MariaDB, which sorts every matching household for any page of the plain
// order: the list is read in its own order instead, group by group (the groups ranked once, a
// dozen rows), each group's households through the (group, household number) index, stopping when
// the page is full. Groups that end before the page starts are only counted. Equally ranked
// groups, and the households without a group (or with one that no longer exists), are few and
// sorted as they are.
db::Params walked_page_ids(db::Connection& conn, const HouseholdListQuery& query, const std::string& where,
                           const db::Params& params, const Paging& page) {
    const std::vector<std::vector<std::int64_t>> ranks = ranked_groups(conn);
    const std::string group = trim(query.group_id);
    const auto only = all_digits(group) ? web::parse_int_text(group) : std::nullopt;
    struct Segment {
        std::string condition;
        bool one_group;
    };
    std::vector<Segment> segments;
    for (const auto& rank : ranks) {
        if (group == "none") break;
        std::string ids;
        for (const auto id : rank) {
            if (only && id != *only) continue;
            ids += (ids.empty() ? "" : ",") + std::to_string(id);
        }
        if (ids.empty()) continue;
        const bool one = ids.find(',') == std::string::npos;
        segments.push_back({one ? " AND h.group_id = " + ids : " AND h.group_id IN (" + ids + ")", one});
    }
    segments.push_back({" AND vg.id IS NULL", false});

    std::int64_t offset = page.offset();
    db::Params ids;
    for (const auto& seg : segments) {
        const std::string from_where = kListJoins + where + seg.condition;
        if (offset > 0) {
            if (const auto n = json_int(conn.fetch_value("SELECT COUNT(*)" + from_where, params)); offset >= n) {
                offset -= n;
                continue;
            }
        }
        const std::int64_t need = page.size - static_cast<std::int64_t>(ids.size());
        std::vector<db::Row> rows;
        if (seg.one_group) {
            rows = group_households_in_order(conn, from_where, params, need, offset);
        } else {
            db::Params p = params;
            p.push_back(need);
            p.push_back(offset);
            rows = conn.fetch_all("SELECT h.id" + from_where + " ORDER BY COALESCE(h.household_no,''), h.id LIMIT %s OFFSET %s", p);
        }
        for (auto& row : rows) ids.push_back(row["id"]);
        offset = 0;
        if (static_cast<std::int64_t>(ids.size()) >= page.size) break;
    }
    return ids;
}

// One list item from its row (household columns, then house and group columns).
Json list_item(db::Row row, std::int64_t members, const std::string& tags) {
    row["member_count"] = members;
    row["special_tags"] = tags;
    row["flag_tags"] = household_flag_tags(row["is_vacant"], row["is_separated"]);
    row["land_area"] = fmt_land(row["land_area"]);
    const std::string label = fmt_house_address_label(string_or_empty(row["group_name"]), string_or_empty(row["head_name"]), members);
    if (!label.empty()) row["house_address"] = label;
    return row;
}

// ---- routes ----

void get_households(App& app, const Services& s) {
    app.get("/api/households", [&s](Request& rq) -> Reply {
        s.current_user(rq);
        return list_households(s, {.q = rq.query_text("q"),
                                   .building = rq.query_text("building"),
                                   .special = rq.query_text("special"),
                                   .flag = rq.query_text("flag"),
                                   .group_id = rq.query_text("group_id"),
                                   .paging = read_paging(rq, 20, 2000)});
    });
}

void create_household(App& app, const Services& s) {
    app.post("/api/households", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const HouseholdIn in = parse_household_in(rq.body());
        std::int64_t id = 0;
        {
            auto block = s.db();
            auto& conn = block.conn();
            reject_duplicate_no(conn, in.household_no, 0);
            if (in.land_area < 0) throw HttpError(400, kNegativeLand);
            const auto doorplates = HouseDoorplateUpdate::before(conn, {opt_id(in.house_id)});
            id = conn.execute("INSERT INTO households(house_id, household_no, head_name, remark, group_id, land_area) "
                              "VALUES(%s,%s,%s,%s,%s,%s)",
                              {opt_id(in.house_id), in.household_no, in.head_name, in.remark, opt_id(in.group_id),
                               in.land_area})
                     .lastrowid;
            conn.release_write_locks();  // the number is stored: the next check sees it
            sync_household_lists(conn, id, in);
            doorplates.apply_quietly(conn);
            write_change(conn,
                         {.user_id = user["id"],
                          .entity_type = "household",
                          .entity_id = id,
                          .action = "create",
                          .detail = in.head_name.empty() ? in.household_no : in.head_name});
        }
        s.write_log(user, "create", "household", id, in.head_name);
        return Json{{"id", id}};
    });
}

void update_household(App& app, const Services& s) {
    app.put("/api/households/{hid}", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t hid = rq.path_int("hid");
        const HouseholdIn in = parse_household_in(rq.body());
        {
            auto block = s.db();
            auto& conn = block.conn();
            reject_duplicate_no(conn, in.household_no, hid);
            Json old_row = require_household(conn, hid, "*", true);
            if (in.land_area < 0) throw HttpError(400, kNegativeLand);
            const auto doorplates = HouseDoorplateUpdate::before(conn, {old_row["house_id"], opt_id(in.house_id)});
            conn.execute("UPDATE households SET house_id=%s, household_no=%s, head_name=%s, remark=%s, group_id=%s, "
                         "land_area=%s WHERE id=%s",
                         {opt_id(in.house_id), in.household_no, in.head_name, in.remark, opt_id(in.group_id),
                          in.land_area, hid});
            conn.release_write_locks();
            sync_household_lists(conn, hid, in);
            doorplates.apply_quietly(conn);
            // The stored area is a decimal on MySQL and a real on SQLite: compared as numbers.
            old_row["land_area"] = fmt_land(old_row["land_area"]);
            const Json new_row = {{"house_id", opt_id(in.house_id)}, {"household_no", in.household_no},
                                  {"head_name", in.head_name},       {"remark", in.remark},
                                  {"group_id", opt_id(in.group_id)}, {"land_area", in.land_area}};
            diff_and_log(conn,
                         {.user_id = user["id"],
                          .entity_type = "household",
                          .entity_id = hid,
                          .old_row = old_row,
                          .new_row = new_row,
                          .fields = kFormFields});
        }
        s.write_log(user, "update", "household", hid);
        return Json{{"ok", true}};
    });
}

void set_land_area(App& app, const Services& s) {
    app.put("/api/households/{hid}/land-area", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t hid = rq.path_int("hid");
        Fields f(rq.body());
        const double area = land_area_field(f);
        f.done();
        if (area < 0) throw HttpError(400, kNegativeLand);
        {
            auto block = s.db();
            auto& conn = block.conn();
            const db::Row row = require_household(conn, hid);
            conn.execute("UPDATE households SET land_area=%s WHERE id=%s", {area, hid});
            write_change(conn,
                         {.user_id = user["id"],
                          .entity_type = "household",
                          .entity_id = hid,
                          .action = "update",
                          .field_name = "land_area",
                          .old_value = number_text(fmt_land(row["land_area"])),
                          .new_value = number_text(area),
                          .detail = "户主耕地面积"});
        }
        s.write_log(user, "update", "household_land", hid, number_text(area));
        return Json{{"ok", true}, {"land_area", area}};
    });
}

void set_hukou_status(App& app, const Services& s) {
    app.put("/api/households/{hid}/hukou-status", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t hid = rq.path_int("hid");
        Fields f(rq.body());
        const std::string text = f.text("hukou_status", "");
        f.done();
        const HouseholdMarks marks = flags_from_hukou_status(text);
        const std::string status = hukou_status_from_flags(marks.is_vacant, marks.is_separated);
        {
            auto block = s.db();
            auto& conn = block.conn();
            const db::Row row = require_household(conn, hid);
            conn.execute("UPDATE households SET is_vacant=%s, is_separated=%s WHERE id=%s",
                         {marks.is_vacant, marks.is_separated, hid});
            write_change(conn,
                         {.user_id = user["id"],
                          .entity_type = "household",
                          .entity_id = hid,
                          .action = "update",
                          .field_name = "hukou_status",
                          .old_value = hukou_status_from_flags(row["is_vacant"], row["is_separated"]),
                          .new_value = status,
                          .detail = "户口状态"});
        }
        s.write_log(user, "update", "household_hukou", hid, status);
        return Json{{"ok", true},
                    {"hukou_status", status},
                    {"is_vacant", marks.is_vacant},
                    {"is_separated", marks.is_separated}};
    });
}

void soft_delete_household(App& app, const Services& s) {
    app.del("/api/households/{hid}", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t hid = rq.path_int("hid");
        std::string detail;
        {
            auto block = s.db();
            auto& conn = block.conn();
            const auto row = conn.fetch_one(
                "SELECT house_id, household_no, head_name FROM households WHERE id=%s AND deleted_at IS NULL", {hid});
            if (!row) throw HttpError(404, "户籍户不存在或已在回收站");
            const auto doorplates = HouseDoorplateUpdate::before(conn, {(*row)["house_id"]});
            // One time stamp for the household and its members, so that a restore finds them together.
            const std::string stamp = now_local();
            conn.execute("UPDATE households SET deleted_at=%s WHERE id=%s", {stamp, hid});
            const std::int64_t members =
                conn.execute("UPDATE residents SET deleted_at=%s WHERE household_id=%s AND deleted_at IS NULL", {stamp, hid})
                    .rowcount;
            doorplates.apply_quietly(conn);
            detail = household_log_detail(*row, members);
        }
        s.write_log(user, "soft_delete", "household", hid, detail);
        return Json{{"ok", true}, {"soft", true}};
    });
}

}  // namespace

db::Row require_household(db::Connection& conn, std::int64_t hid, const char* columns, bool with_deleted) {
    auto row = conn.fetch_one(std::string("SELECT ") + columns + " FROM households WHERE id=%s" +
                                  (with_deleted ? "" : " AND deleted_at IS NULL"),
                              {hid});
    if (!row) throw HttpError(404, kHouseholdMissing);
    return std::move(*row);
}

Json list_households(const Services& s, const HouseholdListQuery& query) {
    db::Params params;
    const std::string where = where_of(query, params);
    Paging page = query.paging;
    auto block = s.db();
    auto& conn = block.conn();
    const std::string ordered_ids = std::string("SELECT h.id") + kListJoins + where + list_order(conn.is_sqlite());
    const auto count = [&] { return conn.fetch_value(std::string("SELECT COUNT(*)") + kListJoins + where, params); };
    // The page's ids first, sorted on narrow rows; then the wide rows of that page only.
    db::Params ids;
    Json total;
    // A search or a mark that leaves few households of each group is served better by one sort.
    const bool walk = !conn.is_sqlite() && trim(query.q).empty() && trim(query.building).empty() &&
                      trim(query.special).empty() && trim(query.flag).empty();
    if ((walk || conn.is_sqlite()) && page.locate) page.place_record(households_before(conn, where, params, page.locate));
    if (walk) {
        total = count();
        if (page.offset() < json_int(total)) ids = walked_page_ids(conn, query, where, params, page);
    } else if (conn.is_sqlite()) {
        total = count();
        db::Params p = params;
        p.push_back(page.size);
        p.push_back(page.offset());
        for (const auto& row : conn.fetch_all(ordered_ids + " LIMIT %s OFFSET %s", p))
            ids.push_back(row["id"]);
    } else {
        // MariaDB tests every household against a search text slowly, so the matches are read in
        // order once and the page is cut here; their number is the total. (A window count in the
        // same pass would keep the query cache from answering the statement again.)
        const auto matches = conn.fetch_all(ordered_ids, params);
        const auto n = static_cast<std::int64_t>(matches.size());
        total = n;
        if (page.locate) {
            std::vector<std::int64_t> order;
            for (const auto& row : matches) order.push_back(json_int(row["id"]));
            page.find_record(order);
        }
        for (auto i = page.offset(); i < n && i < page.offset() + page.size; ++i)
            ids.push_back(matches[static_cast<std::size_t>(i)]["id"]);
    }
    Json answer{{"total", json_int(total)}, {"items", Json::array()}};
    page.tell(answer);
    if (ids.empty()) return answer;

    auto rows = conn.fetch_all(std::string("SELECT h.*, ho.address AS house_address, ho.building, ho.unit, ho.room_no,"
                                           " vg.name AS group_name, vg.code AS group_code") +
                                   kListJoins + " WHERE h.id IN (" + placeholders(ids.size()) + ")",
                               ids);
    const auto counts = living_member_counts(conn, ids);
    const auto tags = household_tags_map(conn, std::vector<Json>(ids.begin(), ids.end()));
    std::unordered_map<std::int64_t, db::Row*> by_id;
    for (auto& row : rows) by_id[json_int(row["id"])] = &row;
    for (const auto& id_value : ids) {
        const std::int64_t id = json_int(id_value);
        const auto row = by_id.find(id);
        if (row == by_id.end()) continue;  // deleted between the two reads
        const auto count = counts.find(id);
        const auto tag = tags.find(id);
        answer["items"].push_back(list_item(std::move(*row->second), count == counts.end() ? 0 : count->second,
                                            tag == tags.end() ? std::string() : tag->second));
    }
    return answer;
}

std::vector<db::Row> find_household_no_dupes(db::Connection& conn, std::string_view household_no,
                                             std::int64_t exclude_id) {
    const std::string no = trim(household_no);
    if (no.empty()) return {};
    std::string sql = "SELECT id, household_no, head_name, house_id FROM households WHERE household_no=%s AND "
                      "deleted_at IS NULL";
    db::Params params{no};
    if (exclude_id) {
        sql += " AND id<>%s";
        params.push_back(exclude_id);
    }
    return conn.fetch_all(sql + " ORDER BY id", params);
}

void register_households(App& app, const Services& s) {
    s.add_schema_step("household_land_area", ensure_household_land_area);
    get_households(app, s);
    register_household_dossier(app, s);
    create_household(app, s);
    update_household(app, s);
    set_land_area(app, s);
    set_hukou_status(app, s);
    soft_delete_household(app, s);
}

void register_check_household_no(App& app, const Services& s) {
    app.get("/api/check/household_no", [&s](Request& rq) -> Reply {
        s.current_user(rq);
        const std::string no = rq.query_text("household_no");
        const std::int64_t exclude = rq.query_int("exclude_id", 0);
        std::vector<db::Row> items;
        {
            auto block = s.db();
            items = find_household_no_dupes(block.conn(), no, exclude);
        }
        return Json{{"exists", !items.empty()}, {"items", std::move(items)}};
    });
}

}  // namespace vamor::api
