/*
 * Keeps the rosters of four teams in one table, told apart by team_type, and serves their list,
 * create, update and delete requests. A member is either linked to a resident, with the identity
 * copied from the residents table on creation, or a stationed member without one, whose identity
 * comes from the request. is_outsider draws that line for create and update alike. Both share one
 * parser, which also records which fields were sent, because an update keeps certain stored values
 * when their field is absent. The schema step for the table is added ahead of the routes.
 */
#include "api/village_affairs/team_rosters.hpp"

#include <vector>

#include "api/form_fields.hpp"
#include "api/number_search.hpp"
#include "api/paging.hpp"
#include "api/schema/roster_schema.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

constexpr const char* kMemberMissing = "记录不存在";

// The type is the text stored in team_type, and default_role fills in when no role is given. The
// roles are only handed out with the list; a role sent by the caller is not checked against them.
struct Team {
    const char* type;
    const char* default_role;
    std::vector<const char*> roles;
};

// The committee must stay first, since team_of falls back to the first entry and the list of all
// teams answers with its roles. Types must be in lower case, because the sent text is lowered
// before it is compared.
const Team kTeams[] = {
    {"committee", "村委委员",
     {"村党组织书记", "村委会主任", "村党组织副书记", "村委会副主任", "村委委员", "监委会主任", "监委会委员",
      "村务监督员", "其他"}},
    {"stationed", "驻村干部", {"第一书记", "驻村队长", "驻村队员", "驻村干部", "辅警", "其他"}},
    {"finance", "理财小组成员", {"理财小组组长", "理财小组成员", "其他"}},
    {"grid", "网格员", {"网格长", "网格员", "兼职网格员", "其他"}},
};

// The team a stored or sent team_type names: trimmed, any case; anything else is the committee.
const Team& team_of(const Json& team_type) {
    // For example " Grid " becomes "grid" and finds the grid team, while null or an unknown word
    // ends at the committee.
    const std::string t = ascii_lower(trim(string_or_empty(team_type)));
    for (const auto& team : kTeams)
        if (t == team.type) return team;
    return kTeams[0];
}

Json roles_of(const Team& team) { return Json(team.roles); }

struct MemberIn {
    std::optional<std::int64_t> resident_id, grid_id;
    std::string name, id_card, phone, gender, role_title, duty_desc, team_type, address, remark;
    std::optional<std::string> term_start, term_end;
    bool is_current = true;
    std::int64_t sort_order = 0;
    // Whether the body held the field at all, which lets an update tell an absent field from a
    // blank one. These have no default value, so a MemberIn should come only from parse_member_in.
    bool has_name, has_phone, has_gender, has_role, has_duty, has_grid;
};

// An update writes the term dates, is_current, address, remark and sort_order just as they leave
// this parser. Those have no presence flag, so a field left out is saved as its default, for
// example is_current as 1.
MemberIn parse_member_in(const Body& body) {
    web::Fields f(body);
    MemberIn in;
    in.resident_id = integer_or_null(f, "resident_id");
    in.grid_id = integer_or_null(f, "grid_id");
    in.name = trim(f.text("name", ""));
    in.id_card = trim(f.text("id_card", ""));
    in.phone = trim(f.text("phone", ""));
    // An absent gender becomes 未知 here, but one sent blank stays empty: create then turns it into
    // 未知, and update keeps the stored value.
    in.gender = trim(f.text("gender", "未知"));
    in.role_title = trim(f.text("role_title", ""));  // absent or blank: the team's default role
    in.duty_desc = u8_truncate(trim(f.text("duty_desc", "")), 255);
    // Left as sent, since team_of trims and lowers it. Only create uses it.
    in.team_type = f.text("team_type", "committee");
    in.term_start = date_or_null(f, "term_start", true);
    in.term_end = date_or_null(f, "term_end", true);
    in.is_current = f.boolean("is_current", true);
    in.address = trim(f.text("address", ""));
    in.remark = trim(f.text("remark", ""));
    in.sort_order = f.integer("sort_order", 0);
    f.done();
    in.has_name = f.has("name");
    in.has_phone = f.has("phone");
    in.has_gender = f.has("gender");
    in.has_role = f.has("role_title");
    in.has_duty = f.has("duty_desc");
    in.has_grid = f.has("grid_id");
    return in;
}

// A stored is_current as 1 or 0 (drivers and older rows give numbers, booleans or text).
int current_flag(const Json& v) {
    // A boolean is read directly; other values are compared as text, so the number 1 and the text
    // "1" agree. Any further spelling, such as "TRUE", counts as 0.
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    const std::string t = value_text(v);
    return t == "1" || t == "true" || t == "True" ? 1 : 0;
}

void list_members(App& app, const Services& s) {
    app.get("/api/committee_members", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        const std::string q = trim(rq.query_text("q"));
        const bool current_only = rq.query_bool("current_only", true);
        // The raw text is kept beside the trimmed one because only the raw one tells blanks from
        // an empty value.
        const std::string team_sent = rq.query_text("team_type", "committee");
        const std::string team_text = ascii_lower(trim(team_sent));
        const bool plain = s.can_see_plain(user, rq.query_bool("online", true));
        const Paging page = read_paging(rq, 50, 500);
        // Blanks select every team; an empty value is the committee's.
        const bool every_team = team_text == "all" || team_text == "*" || (team_text.empty() && !team_sent.empty());
        // For "all" and "*" this gives the committee too, but the team filter below is then left
        // out.
        const Team& team = team_of(team_text);
        std::string where = " WHERE 1=1";
        db::Params params;
        if (current_only) where += " AND cm.is_current=1";
        // A null team_type counts as the committee, in line with the fallback of team_of.
        if (!every_team) {
            where += " AND COALESCE(cm.team_type,'committee')=%s";
            params.push_back(team.type);
        }
        if (!q.empty()) {
            // Callers who see numbers masked find a member only by a whole number.
            params.push_back(like_pattern(q));
            // The two calls append their own values to params, so they must run in this order,
            // after the name pattern and before the three patterns for role, address and duty.
            const std::string id_card = number_match("cm.id_card", NumberKind::id_card, q, plain, params);
            const std::string phone = number_match("cm.phone", NumberKind::phone, q, plain, params);
            where += " AND (cm.name LIKE %s OR " + id_card + " OR " + phone +
                     " OR cm.role_title LIKE %s OR cm.address LIKE %s OR cm.duty_desc LIKE %s)";
            params.insert(params.end(), 3, like_pattern(q));
        }
        auto block = s.db();
        // Counted before the page size and offset are added, which only the second query has
        // placeholders for. The alias cm is needed here too, as the shared condition names its
        // columns through it.
        const Json total = block->fetch_value("SELECT COUNT(*) FROM committee_members cm" + where, params);
        params.push_back(page.size);
        params.push_back(page.offset());
        // The left join keeps members without a grid, whose grid_name is then null. The id settles
        // ties between equal sort_order values, so pages do not overlap.
        auto items = block->fetch_all("SELECT cm.*, g.name AS grid_name FROM committee_members cm"
                                      " LEFT JOIN grids g ON g.id=cm.grid_id" +
                                          where + " ORDER BY cm.sort_order, cm.id DESC LIMIT %s OFFSET %s",
                                      params);
        for (auto& item : items) {
            // The flag and its label both come from this one reading, so they cannot disagree.
            const int current = current_flag(item["is_current"]);
            item["is_current"] = current;
            item["id_card"] = s.mask_id_card(item["id_card"], plain);
            item["phone"] = s.mask_phone(item["phone"], plain);
            item["is_current_label"] = current ? "在任" : "卸任";
        }
        // The online value tells whether numbers were really shown plain, not what the caller
        // asked for.
        return Json{{"total", json_int(total)},
                    {"items", std::move(items)},
                    {"online", plain},
                    {"roles", roles_of(every_team ? kTeams[0] : team)}};
    });
}

// Only the stationed team may have members from outside the register. A resident id of 0 counts as
// none, and a stationed member with a resident is treated like a member of any other team.
bool is_outsider(const Team& team, const Json& resident_id) {
    return std::string_view(team.type) == "stationed" && (resident_id.is_null() || json_int(resident_id) == 0);
}

void create_member(App& app, const Services& s) {
    app.post("/api/committee_members", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        MemberIn in = parse_member_in(rq.body());
        const Team& team = team_of(in.team_type);
        const std::string role = in.role_title.empty() ? team.default_role : in.role_title;
        const bool grid_team = std::string_view(team.type) == "grid";
        // A grid sent for another team is dropped. A grid member may have none, and the check
        // below runs only when one is given.
        const Json grid = grid_team ? json_or_null(in.grid_id) : Json();
        std::int64_t id = 0;
        std::string name;
        {
            auto block = s.db();
            auto& conn = block.conn();
            if (!grid.is_null() && !conn.fetch_one("SELECT id FROM grids WHERE id=%s", {grid}))
                throw HttpError(400, "所选网格不存在");
            // Stays null for an outsider even when the body sent 0; the duplicate check on
            // resident_id IS NULL relies on that.
            Json resident_id;
            std::string id_card, phone, gender;
            if (is_outsider(team, json_or_null(in.resident_id))) {
                // Cut before the duplicate check, so that the name compared is the name that gets
                // stored.
                name = u8_truncate(in.name, 50);
                if (name.empty()) throw HttpError(400, "请填写姓名");
                phone = u8_truncate(in.phone, 30);
                id_card = u8_truncate(in.id_card, 32);
                gender = in.gender.empty() ? "未知" : in.gender;
                // An outsider has no id to compare, so the name decides. Only current members
                // count: one who has left may be added again under the same name.
                if (conn.fetch_one("SELECT id FROM committee_members WHERE team_type='stationed' AND resident_id IS NULL"
                                   " AND is_current=1 AND name=%s",
                                   {name}))
                    throw HttpError(400, "该驻村干部已在任，请勿重复添加");
            } else {
                if (!in.resident_id) throw HttpError(400, "请先选择户籍居民");
                const auto resident =
                    conn.fetch_one("SELECT name, id_card, phone, gender FROM residents WHERE id=%s", {*in.resident_id});
                if (!resident) throw HttpError(400, "所选居民不存在");
                // The register's person, whatever the body says; cut to the roster's columns.
                name = u8_truncate(trim(string_or_empty((*resident)["name"])), 50);
                id_card = u8_truncate(trim(string_or_empty((*resident)["id_card"])), 32);
                phone = u8_truncate(trim(string_or_empty((*resident)["phone"])), 30);
                gender = trim(string_or_empty((*resident)["gender"]));
                if (gender.empty()) gender = "未知";
                // Checked per team, so one resident may be a current committee member and a
                // current grid member at once, but not twice in the same team. Rows with a null
                // team_type count for the committee.
                if (conn.fetch_one("SELECT id FROM committee_members WHERE resident_id=%s AND is_current=1"
                                   " AND COALESCE(team_type,'committee')=%s",
                                   {*in.resident_id, team.type}))
                    throw HttpError(400, "该居民已是在任成员，请勿重复添加");
                resident_id = *in.resident_id;
            }
            // The values follow the column list one by one. The type is taken from the team rather
            // than the body, so " Grid " is stored as "grid".
            id = conn.execute("INSERT INTO committee_members(resident_id, name, id_card, phone, gender, role_title,"
                              " duty_desc, grid_id, team_type, term_start, term_end, is_current, address, remark,"
                              " sort_order) VALUES(%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s)",
                              {resident_id, name, id_card, phone, gender, role, in.duty_desc, grid, team.type,
                               json_or_null(in.term_start), json_or_null(in.term_end), in.is_current ? 1 : 0, in.address,
                               in.remark, in.sort_order})
                     .lastrowid;
        }
        s.write_log(user, "create", "committee_members", id, name);
        return Json{{"id", id}};
    });
}

void update_member(App& app, const Services& s) {
    app.put("/api/committee_members/{mid}", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t mid = rq.path_int("mid");
        const MemberIn in = parse_member_in(rq.body());
        std::string name;
        {
            auto block = s.db();
            auto& conn = block.conn();
            // The whole row is read because fields the body leaves out are filled from it.
            const auto stored = conn.fetch_one("SELECT * FROM committee_members WHERE id=%s", {mid});
            if (!stored) throw HttpError(404, kMemberMissing);
            const Json& row = *stored;
            const Team& team = team_of(row["team_type"]);  // a member never changes team
            // A role that is not blank wins, then the stored one, then the team's default; a blank
            // role therefore never clears the stored one.
            std::string role = string_or_empty(row["role_title"]);
            if (in.has_role && !in.role_title.empty()) role = in.role_title;
            if (role.empty()) role = team.default_role;
            // Unlike the role, a duty sent blank does clear the stored text; only an absent field
            // keeps it.
            const std::string duty = in.has_duty ? in.duty_desc : string_or_empty(row["duty_desc"]);
            Json grid = row["grid_id"];
            // An absent grid_id keeps the stored grid. If it is sent for a member outside the grid
            // team, the grid is cleared whatever its value.
            if (in.has_grid) grid = std::string_view(team.type) == "grid" ? json_or_null(in.grid_id) : Json();
            // For a member linked to a resident the stored name, phone and gender are written back
            // unchanged, whatever the body says.
            name = string_or_empty(row["name"]);
            std::string phone = string_or_empty(row["phone"]), gender = string_or_empty(row["gender"]);
            if (is_outsider(team, row["resident_id"])) {  // an outsider's own identity, but never the ID card
                if (in.has_name && !in.name.empty()) name = in.name;
                name = u8_truncate(trim(name), 50);
                if (name.empty()) throw HttpError(400, "请填写姓名");
                // A blank phone clears the stored one, whereas a blank name or gender leaves the
                // stored value in place.
                if (in.has_phone) phone = u8_truncate(in.phone, 30);
                if (in.has_gender && !in.gender.empty()) gender = in.gender;
                if (gender.empty()) gender = "未知";
            }
            // The resident_id, id_card and team_type columns are left out of the SET list, so an
            // update cannot change whom the record stands for or its team.
            conn.execute("UPDATE committee_members SET name=%s, phone=%s, gender=%s, role_title=%s, duty_desc=%s,"
                         " grid_id=%s, term_start=%s, term_end=%s, is_current=%s, address=%s, remark=%s, sort_order=%s,"
                         " updated_at=%s WHERE id=%s",
                         {name, phone, gender, role, duty, grid, json_or_null(in.term_start), json_or_null(in.term_end),
                          in.is_current ? 1 : 0, in.address, in.remark, in.sort_order, now_local(), mid});
        }
        s.write_log(user, "update", "committee_members", mid, name);
        return Json{{"ok", true}};
    });
}

void delete_member(App& app, const Services& s) {
    app.del("/api/committee_members/{mid}", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t mid = rq.path_int("mid");
        std::string name;
        {
            auto block = s.db();
            // Read first, both to answer 404 for an unknown id and to have the name for the log
            // after the row is gone.
            const auto stored = block->fetch_one("SELECT name FROM committee_members WHERE id=%s", {mid});
            if (!stored) throw HttpError(404, kMemberMissing);
            name = string_or_empty((*stored)["name"]);
            block->execute("DELETE FROM committee_members WHERE id=%s", {mid});
        }
        s.write_log(user, "delete", "committee_members", mid, name);
        return Json{{"ok", true}};
    });
}

}  // namespace

// The handlers hold s by reference, so it must outlive the routes registered here.
void register_team_rosters(App& app, const Services& s) {
    s.add_schema_step("roster_table", ensure_roster_table);
    list_members(app, s);
    create_member(app, s);
    update_member(app, s);
    delete_member(app, s);
}

}  // namespace vamor::api
