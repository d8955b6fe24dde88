/*
 * Serves three write routes that move a resident, record a death and undo one, and holds the
 * update steps that batch callers can share. Each route checks the right to write and reads its
 * body, then opens a database block, begins a transaction, reads the resident, tests the life
 * status and only then updates the row and writes change rows. The operation log follows once the
 * block has closed, using values declared outside it. Death and revival are linked through
 * last_household_id, which the first fills while clearing household_id and the second reads and
 * clears.
 */
#include "api/households_residents/resident_moves.hpp"

#include "api/form_fields.hpp"
#include "api/storage/transaction.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

// The form for SQL parameters and JSON answers, where no household is null.
Json id_or_null(const std::optional<std::int64_t>& id) { return id ? Json(*id) : Json(nullptr); }
// The form for change rows, which hold text: 12 gives "12" and no household gives "".
Json id_text(const std::optional<std::int64_t>& id) { return id ? Json(std::to_string(*id)) : Json(""); }

// Read inside the route's transaction and kept from other writers until it ends, so that the
// life-status test the route makes still holds when it writes.
db::Row require_resident(db::Connection& conn, std::int64_t rid) {
    auto row = conn.fetch_one(std::string("SELECT * FROM residents WHERE id=%s") + db::locking_read(conn), {rid});
    if (!row) throw HttpError(404, "居民不存在");
    return std::move(*row);
}

// Does not look at deleted_at, so a household in the recycle bin counts as existing. The revive
// route relies on that.
bool household_exists(db::Connection& conn, std::int64_t hid) {
    return conn.fetch_one("SELECT id FROM households WHERE id=%s", {hid}).has_value();
}

struct MoveIn : MoveFields {
    std::int64_t resident_id = 0;
};

MoveIn parse_move_in(const Body& body) {
    Fields f(body);
    MoveIn in;
    in.resident_id = f.integer("resident_id");
    // Assigning through the base reference fills only the shared fields and leaves the resident_id
    // read above in place.
    static_cast<MoveFields&>(in) = read_move_fields(f);
    f.done();
    return in;
}

DeceaseFields parse_decease_in(const Body& body) {
    Fields f(body);
    DeceaseFields in = read_decease_fields(f);
    f.done();
    return in;
}

void move_route(App& app, const Services& s) {
    app.post("/api/residents/move", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const MoveIn in = parse_move_in(rq.body());
        std::string action, detail;
        {
            auto block = s.db();
            auto& conn = block.conn();
            // Begun before the resident is read, because a row lock lasts no longer than the
            // transaction that took it.
            db::begin_transaction(conn);
            const db::Row resident = require_resident(conn, in.resident_id);
            // A deceased resident has no household; moving one in would break that.
            if (resident["life_status"] == "去世") throw HttpError(400, kDeceasedCannotMove);
            // Skipped without a target: a move out of every household has nothing to look up.
            if (in.household_id && !household_exists(conn, *in.household_id))
                throw HttpError(400, "目标户籍户不存在");
            // A detail that was sent wins. Otherwise target 12 gives "迁入户籍户#12" and no target
            // gives "迁出". The change rows and the operation log both get this text.
            detail = !in.detail.empty() ? in.detail
                     : in.household_id   ? "迁入户籍户#" + std::to_string(*in.household_id)
                                         : std::string("迁出");
            action = move_resident(conn, {.user_id = user["id"],
                                          .resident = resident,
                                          .target = in.household_id,
                                          .relation = in.relation,
                                          .detail = detail});
        }
        // Reached only when nothing in the block threw, so a refused move leaves no log entry.
        s.write_log(user, action, "resident", in.resident_id, detail);
        return Json{{"ok", true}};
    });
}

void decease_route(App& app, const Services& s) {
    app.post("/api/residents/{rid}/decease", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t rid = rq.path_int("rid");
        const DeceaseFields in = parse_decease_in(rq.body());
        std::string detail;
        Json left;
        bool warn_head = false;
        {
            auto block = s.db();
            auto& conn = block.conn();
            db::begin_transaction(conn);
            const db::Row resident = require_resident(conn, rid);
            // A second registration would find household_id already null and overwrite
            // last_household_id with null, losing the household that revive returns to.
            if (resident["life_status"] == "去世") throw HttpError(400, "该居民已登记去世");
            left = id_or_null(household_of(resident["household_id"]));
            // Only a hint for the answer: this route does not change the household's head name, so
            // the message asks the user to do it.
            warn_head = resident["relation"] == "户主";
            // With no detail sent, date 2024-05-01, cause 病故 and household 12 this gives "去世登记
            // 2024-05-01；原因：病故；已从户籍户#12移出".
            detail = decease_detail(in.detail.empty() ? "去世登记 " + in.death_date : in.detail, in.death_cause, left);
            decease_resident(conn, {.user_id = user["id"],
                                    .resident = resident,
                                    .death_date = in.death_date,
                                    .cause = in.death_cause,
                                    .remark = in.death_remark,
                                    .detail = detail});
        }
        s.write_log(user, "decease", "resident", rid, detail);
        std::string message = "已登记去世，并移出户籍户，进入已故人员库";
        if (warn_head) message += "；该人为原户主，请及时更新户籍户户主姓名";
        return Json{{"ok", true}, {"warn_head", warn_head}, {"last_household_id", left}, {"message", message}};
    });
}

void revive_route(App& app, const Services& s) {
    app.post("/api/residents/{rid}/revive", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t rid = rq.path_int("rid");
        std::string detail = "撤销去世登记";
        std::optional<std::int64_t> back;
        {
            auto block = s.db();
            auto& conn = block.conn();
            db::begin_transaction(conn);
            const db::Row resident = require_resident(conn, rid);
            // For a living resident the update below would rewrite the household from stale
            // columns, so any other status is refused.
            if (resident["life_status"] != "去世") throw HttpError(400, "该居民并非去世状态");
            // decease_resident sets household_id to null, so the fallback on the next line matters
            // only for rows that were marked deceased in some other way.
            back = household_of(resident["last_household_id"]);
            if (!back) back = household_of(resident["household_id"]);
            // A household in the recycle bin still counts: the person returns to it with the rest.
            if (back && !household_exists(conn, *back)) back.reset();
            detail += back ? "；已恢复至户籍户#" + std::to_string(*back) : "；原户籍户不存在或未记录，需重新迁入";
            // Clears the death fields and last_household_id together, so that a later death starts
            // from an empty record. The relation is not touched and comes back as it was.
            conn.execute("UPDATE residents SET life_status='在世', death_date=NULL, death_cause='', death_remark='', "
                         "household_id=%s, last_household_id=NULL WHERE id=%s",
                         {id_or_null(back), rid});
            write_change(conn, {.user_id = user["id"], .entity_type = "resident", .entity_id = rid, .action = "revive",
                                .field_name = "life_status", .old_value = "去世", .new_value = "在世", .detail = detail});
            // The household gets its member row only when the person really returns to one.
            if (back)
                write_change(conn, {.user_id = user["id"], .entity_type = "household", .entity_id = *back,
                                    .action = "revive", .field_name = "member", .old_value = "",
                                    .new_value = resident["name"], .detail = detail});
        }
        s.write_log(user, "revive", "resident", rid, detail);
        return Json{{"ok", true}, {"household_id", id_or_null(back)}, {"message", detail}};
    });
}

}  // namespace

// Relation and detail are kept as sent, blanks included, and become "" when missing.
MoveFields read_move_fields(web::Fields& f) {
    MoveFields m;
    m.household_id = row_id(f, "household_id", f.opt_integer("household_id"));
    m.relation = f.text("relation", "");
    m.detail = f.text("detail", "");
    return m;
}

// Trimming turns a cause made only of blanks into "", so that decease_detail adds no reason suffix
// for it.
DeceaseFields read_decease_fields(web::Fields& f) {
    DeceaseFields d;
    d.death_date = date_field(f, "death_date");
    d.death_cause = trim(f.text("death_cause", ""));
    d.death_remark = trim(f.text("death_remark", ""));
    d.detail = trim(f.text("detail", ""));
    return d;
}

std::optional<std::int64_t> household_of(const Json& value) {
    const std::int64_t id = json_int(value);
    return id > 0 ? std::optional(id) : std::nullopt;
}

// The caller has already read the row, tested the life status and checked the target; nothing is
// checked again here. `m.resident` still holds the values from before the update, which is where
// the old side of each change row comes from.
std::string move_resident(db::Connection& conn, const ResidentMove& m) {
    const std::int64_t rid = json_int(m.resident["id"]);
    const std::optional<std::int64_t> from = household_of(m.resident["household_id"]);
    const std::string action = m.target ? "move_in" : "move_out";
    const std::string old_relation = string_or_empty(m.resident["relation"]);
    // An empty relation means "keep", so this step cannot be used to clear a relation.
    const std::string relation = m.relation.empty() ? old_relation : m.relation;
    const Json& name = m.resident["name"];
    conn.execute("UPDATE residents SET household_id=%s, relation=%s WHERE id=%s", {id_or_null(m.target), relation, rid});
    const auto row = [&](const char* entity, std::int64_t id, const char* act, const char* field, Json old_value,
                         Json new_value, const std::string& detail) {
        write_change(conn,
                     {.user_id = m.user_id, .entity_type = entity, .entity_id = id, .action = act, .field_name = field,
                      .old_value = std::move(old_value), .new_value = std::move(new_value), .detail = detail},
                     m.value_max);
    };
    // From household 12 to 30, the resident's row reads "12" to "30", household 12 loses the name
    // and household 30 gains it, all under move_in. Leaving 12 without a target writes "12" to ""
    // and one household row, under move_out.
    row("resident", rid, action.c_str(), "household_id", id_text(from), id_text(m.target), m.detail);
    if (m.relation_row && relation != old_relation)
        row("resident", rid, "relation_change", "relation", old_relation, relation, "与户主关系变更");
    if (from) row("household", *from, action.c_str(), "member", name, "", m.detail);
    if (m.target) row("household", *m.target, action.c_str(), "member", "", name, m.detail);
    return action;
}

// Expects a living resident, which the caller has tested, and a row read before the update, since
// the household left is taken from it.
void decease_resident(db::Connection& conn, const ResidentDecease& d) {
    const std::int64_t rid = json_int(d.resident["id"]);
    const std::optional<std::int64_t> from = household_of(d.resident["household_id"]);
    conn.execute("UPDATE residents SET life_status='去世', death_date=%s, death_cause=%s, death_remark=%s, "
                 "last_household_id=%s, household_id=NULL WHERE id=%s",
                 {d.death_date, d.cause, d.remark, id_or_null(from), rid});
    const auto row = [&](const char* entity, std::int64_t id, const char* field, Json old_value, Json new_value) {
        write_change(conn,
                     {.user_id = d.user_id, .entity_type = entity, .entity_id = id, .action = "decease",
                      .field_name = field, .old_value = std::move(old_value), .new_value = std::move(new_value),
                      .detail = d.detail},
                     d.value_max);
    };
    if (d.household_id_row) row("resident", rid, "household_id", id_text(from), "");
    const std::string status = string_or_empty(d.resident["life_status"]);
    // An empty stored status is logged as 在世, so the old side of the row is never blank.
    row("resident", rid, "life_status", status.empty() ? "在世" : status, "去世");
    if (from) row("household", *from, "member", d.resident["name"], "移出已故库");
}

// Takes the household as JSON, so a row's column and the result of id_or_null both fit. Null, zero
// or a negative id adds no suffix.
std::string decease_detail(std::string base, const std::string& cause, const Json& household_id) {
    if (!cause.empty()) base += "；原因：" + cause;
    if (const auto hid = household_of(household_id)) base += "；已从户籍户#" + std::to_string(*hid) + "移出";
    return base;
}

// The handlers keep a reference to `s`, which must therefore outlive the app's use of them.
void register_resident_moves(App& app, const Services& s) {
    move_route(app, s);
    decease_route(app, s);
    revive_route(app, s);
}

}  // namespace vamor::api
