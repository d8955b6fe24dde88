/*
 * Serves the village groups over HTTP: listing, options, create, update, delete, the households of
 * a group and the assignment of a household to one. Each handler first settles the caller, then
 * reads path, query or body, and does its database work in one block. Writing handlers narrow that
 * block to an inner scope, so it has ended before the operation log is written. A household points
 * to its group by group_id, and households with deleted_at set are left out of the counts and
 * lists and cannot be assigned.
 */
#include "api/households_residents/village_groups.hpp"

#include "api/households_residents/change_log.hpp"
#include "api/form_fields.hpp"
#include "api/number_search.hpp"
#include "api/paging.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

constexpr const char* kGroupMissing = "组别不存在";

// The writable columns of a group, used for both create and update.
struct GroupIn {
    std::string name, code, leader_name, phone, remark;
    std::int64_t sort_order = 0;
};

// Collects the errors of all fields before throwing. A missing name is a field error raised by
// done(), whereas a name of blanks gets through the readers and is refused after them with a 400.
GroupIn parse_group_in(const Body& body) {
    Fields f(body);
    GroupIn in;
    // The width is checked inside text_within, before this trim.
    in.name = trim(text_within(f, "name", 64, {}));
    if (!f.has("name")) f.text("name");  // records "field required"
    in.code = trim(text_within(f, "code", 32));
    in.leader_name = trim(text_within(f, "leader_name", 64));
    in.phone = trim(text_within(f, "phone", 64));
    in.remark = trim(f.text("remark", ""));
    in.sort_order = f.integer("sort_order", 0);
    f.done();
    // Comes after done(), so field errors are reported ahead of this message; `name` is trimmed by
    // now, so "  " counts as empty.
    if (in.name.empty()) throw HttpError(400, "请填写组别名称");
    return in;
}

// Meant to run in the caller's block, ahead of the work that depends on the group; the exception
// then leaves the handler before any change is made.
db::Row require_group(db::Connection& conn, std::int64_t gid) {
    auto row = conn.fetch_one("SELECT id, name FROM village_groups WHERE id=%s", {gid});
    if (!row) throw HttpError(404, kGroupMissing);
    return std::move(*row);
}

// Both the delete check and the household listing use this count, so they agree on which
// households belong to a group.
Json live_household_count(db::Connection& conn, std::int64_t gid) {
    return json_int(
        conn.fetch_value("SELECT COUNT(*) FROM households WHERE group_id=%s AND deleted_at IS NULL", {gid}));
}

void list_groups(App& app, const Services& s) {
    app.get("/api/groups", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        // Used twice: for masking the phones in the answer and, through number_match, for how a
        // search may match the phone column.
        const bool plain = s.can_see_plain(user, true);
        const std::string q = trim(rq.query_text("q"));
        Paging page = read_paging(rq, 100, 500);
        std::string where;
        db::Params params;
        if (!q.empty()) {
            where = " WHERE vg.name LIKE %s OR vg.code LIKE %s OR vg.leader_name LIKE %s OR ";
            // One pattern for each of the three LIKE marks. number_match then appends its own
            // parameters, so this has to come first to keep marks and values in the same order.
            params.insert(params.end(), 3, like_pattern(q));
            where += number_match("vg.phone", NumberKind::phone, q, plain, params);
        }
        // sort_order may repeat between groups; the id as second key gives a fixed order, without
        // which a row could show up on two pages or on none.
        const std::string order = " ORDER BY vg.sort_order, vg.id";
        auto block = s.db();
        // Works with the filter and order but no LIMIT, so it must run while `params` holds the
        // search values alone. The same goes for the count below.
        page.find_record(block.conn(), "SELECT vg.id FROM village_groups vg" + where + order, params);
        const Json total = block->fetch_value("SELECT COUNT(*) FROM village_groups vg" + where, params);
        // Size and offset are added last, to meet "LIMIT %s OFFSET %s" at the end of the query.
        // The offset is read after find_record has worked on the same `page`.
        params.push_back(page.size);
        params.push_back(page.offset());
        // The count is a subquery per group, so a group without households stays in the list with
        // 0.
        auto rows = block->fetch_all(
            "SELECT vg.*, (SELECT COUNT(*) FROM households h WHERE h.group_id=vg.id AND h.deleted_at IS NULL) "
            "AS household_count FROM village_groups vg" +
                where + order + " LIMIT %s OFFSET %s",
            params);
        // Masked here, after the query, because vg.* brings the phone as stored.
        for (auto& row : rows) row["phone"] = s.mask_phone(row["phone"], plain);
        Json answer{{"total", json_int(total)}, {"items", std::move(rows)}};
        page.tell(answer);
        return answer;
    });
}

// Returns all groups unpaged, in the same order as the list. The query leaves the phone out, so no
// masking is needed.
void group_options(App& app, const Services& s) {
    app.get("/api/groups/options", [&s](Request& rq) -> Reply {
        s.current_user(rq);
        auto block = s.db();
        return Json{{"items", block->fetch_all("SELECT id, name, code FROM village_groups ORDER BY sort_order, id")}};
    });
}

void create_group(App& app, const Services& s) {
    app.post("/api/groups", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const GroupIn in = parse_group_in(rq.body());
        // Declared outside the inner scope because the log entry and the answer need the id after
        // the block has ended.
        std::int64_t id = 0;
        {
            auto block = s.db();
            id = block
                     ->execute("INSERT INTO village_groups(name, code, leader_name, phone, remark, sort_order) "
                               "VALUES(%s,%s,%s,%s,%s,%s)",
                               {in.name, in.code, in.leader_name, in.phone, in.remark, in.sort_order})
                     .lastrowid;
        }
        s.write_log(user, "create", "group", id, in.name);
        return Json{{"id", id}};
    });
}

// Replaces all six columns rather than merging: a body without remark clears it, and one without
// sort_order sets it to 0.
void update_group(App& app, const Services& s) {
    app.put("/api/groups/{gid}", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t gid = rq.path_int("gid");
        const GroupIn in = parse_group_in(rq.body());
        {
            auto block = s.db();
            // An UPDATE that matches no row is not an error in SQL, so without this check an
            // unknown id would be answered with ok.
            require_group(block.conn(), gid);
            block->execute("UPDATE village_groups SET name=%s, code=%s, leader_name=%s, phone=%s, remark=%s, "
                           "sort_order=%s WHERE id=%s",
                           {in.name, in.code, in.leader_name, in.phone, in.remark, in.sort_order, gid});
        }
        s.write_log(user, "update", "group", gid, in.name);
        return Json{{"ok", true}};
    });
}

void delete_group(App& app, const Services& s) {
    app.del("/api/groups/{gid}", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t gid = rq.path_int("gid");
        // Kept for the log entry, which is written when the row is already gone.
        std::string name;
        {
            auto block = s.db();
            const db::Row group = require_group(block.conn(), gid);
            name = group["name"].is_string() ? group["name"].get<std::string>() : "";
            // Counted on the same connection just before the DELETE. One live household is enough
            // to refuse; households already marked as deleted do not hold the group back.
            if (const auto n = json_int(live_household_count(block.conn(), gid)); n > 0)
                throw HttpError(400, "仍有 " + std::to_string(n) + " 户归属该组别，请先改挂其他组别或清空后再删");
            block->execute("DELETE FROM village_groups WHERE id=%s", {gid});
        }
        s.write_log(user, "delete", "group", gid, name);
        return Json{{"ok", true}};
    });
}

void group_households(App& app, const Services& s) {
    app.get("/api/groups/{gid}/households", [&s](Request& rq) -> Reply {
        s.current_user(rq);
        const std::int64_t gid = rq.path_int("gid");
        const Paging page = read_paging(rq, 50, 500);
        auto block = s.db();
        // Tells an unknown group, which gives 404, from a known one without households, which
        // gives a total of 0 and no items.
        const db::Row group = require_group(block.conn(), gid);
        const Json total = live_household_count(block.conn(), gid);
        // The LEFT JOIN keeps households without a house, whose building, unit, room and address
        // are then null. The filter is the one behind `total`, so the pages add up to it.
        auto rows = block->fetch_all(
            "SELECT h.id, h.household_no, h.head_name, ho.building, ho.unit, ho.room_no, ho.address AS house_address "
            "FROM households h LEFT JOIN houses ho ON ho.id=h.house_id WHERE h.group_id=%s AND h.deleted_at IS NULL "
            "ORDER BY h.id DESC LIMIT %s OFFSET %s",
            {gid, page.size, page.offset()});
        return Json{{"group", {{"id", group["id"]}, {"name", group["name"]}}}, {"total", total}, {"items", std::move(rows)}};
    });
}

// Moves a household to another group, or out of its group when group_id is null or not sent.
void assign_household_group(App& app, const Services& s) {
    app.put("/api/households/{hid}/group", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t hid = rq.path_int("hid");
        Fields f(rq.body());
        const std::optional<std::int64_t> sent = row_id(f, "group_id", f.opt_integer("group_id"));
        f.done();
        // A JSON null is bound as SQL NULL, so the same UPDATE serves both assigning and clearing.
        const Json group_id = sent ? Json(*sent) : Json(nullptr);
        {
            auto block = s.db();
            auto& conn = block.conn();
            // Reads the present group_id along with the existence check, since the change entry
            // needs the old value and the UPDATE overwrites it.
            const auto household =
                conn.fetch_one("SELECT id, group_id FROM households WHERE id=%s AND deleted_at IS NULL", {hid});
            if (!household) throw HttpError(404, "户籍户不存在");
            // The group comes from the body and not from the path, so an unknown one is a 400
            // here, while the same message goes with a 404 in require_group. Clearing skips the
            // lookup.
            if (!group_id.is_null() && !conn.fetch_one("SELECT id FROM village_groups WHERE id=%s", {group_id}))
                throw HttpError(400, kGroupMissing);
            conn.execute("UPDATE households SET group_id=%s WHERE id=%s", {group_id, hid});
            // Written on the connection that made the update, so both belong to one block. The
            // entry is made even when old and new group are the same.
            write_change(conn,
                         {.user_id = user["id"],
                          .entity_type = "household",
                          .entity_id = hid,
                          .action = "update",
                          .field_name = "group_id",
                          .old_value = (*household)["group_id"],
                          .new_value = group_id,
                          .detail = "组别"});
        }
        // Assigning group 5 logs "group=5"; clearing logs "group=" with nothing after it.
        s.write_log(user, "update", "household", hid,
                    "group=" + (group_id.is_null() ? std::string() : std::to_string(json_int(group_id))));
        return Json{{"ok", true}};
    });
}

}  // namespace

// The handlers keep a reference to `s`, so it has to live as long as `app` serves requests.
void register_village_groups(App& app, const Services& s) {
    list_groups(app, s);
    group_options(app, s);
    create_group(app, s);
    update_group(app, s);
    delete_group(app, s);
    group_households(app, s);
    assign_household_group(app, s);
}

}  // namespace vamor::api
