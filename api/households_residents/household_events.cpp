/*
 * Handles change of head, household marks, and batch moves and deaths of residents. Each route
 * parses its body first, then reads, writes and records changes inside one transaction, and writes
 * the operation log after that block has ended. The two single-household routes fail as a whole.
 * The batch routes hand a per-person step to run_batch, which isolates each person's writes behind
 * a savepoint and collects successes and failures in a BatchOutcome, so one refusal does not undo
 * the others.
 */
#include "api/households_residents/household_events.hpp"

#include <vector>

#include "api/form_fields.hpp"
#include "api/households_residents/change_log.hpp"
#include "api/households_residents/head_change.hpp"
#include "api/households_residents/households.hpp"
#include "api/households_residents/resident_moves.hpp"
#include "api/storage/text_columns.hpp"
#include "api/storage/transaction.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

// The refusal text in check_batch_size spells this number out, so the two have to change together.
constexpr std::size_t kBatchMax = 200;

// Gives change rows written directly in this file one common value limit; the batch steps pass the
// same limit through value_max.
void write_event_change(db::Connection& conn, const ChangeRow& row) { write_change(conn, row, kRestructureValueMax); }


// ---- change of head ----

struct HeadChangeIn {
    std::int64_t new_head_resident_id = 0;
    std::string old_head_relation;
    std::string detail;
};

// Takes the same three fields as the recalculating route but no overrides, since this route
// touches only the new head and former heads.
HeadChangeIn parse_head_change_in(const Body& body) {
    Fields f(body);
    HeadChangeIn in;
    in.new_head_resident_id = f.integer("new_head_resident_id");
    in.old_head_relation = former_head_relation(f);
    in.detail = trim(f.text("detail", ""));
    f.done();
    return in;
}

void change_head(App& app, const Services& s) {
    app.post("/api/households/{hid}/change-head", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t hid = rq.path_int("hid");
        const HeadChangeIn in = parse_head_change_in(rq.body());
        std::string head_name, detail;
        {
            auto block = s.db();
            auto& conn = block.conn();
            db::begin_transaction(conn);
            // Read by id alone, as the mark route below: the recycle bin is not excluded here.
            const db::Row household = require_household(conn, hid, "id, head_name", true);
            // A null life_status counts as living. The locking clause holds these rows, so the
            // relations compared below are still current when they are updated.
            const auto living = conn.fetch_all(std::string("SELECT id, name, relation FROM residents WHERE household_id=%s "
                                                           "AND (life_status IS NULL OR life_status='在世') ORDER BY id") +
                                                   db::locking_read(conn),
                                               {hid});
            // Points into `living`, which must not grow or be reordered while the pointer is in
            // use. It also lets the loop below recognise the new head by address.
            const db::Row* head = nullptr;
            for (const auto& r : living)
                if (json_int(r["id"]) == in.new_head_resident_id) head = &r;
            // Thrown before any write, so an id from another household, or of a deceased member,
            // changes nothing.
            if (!head) throw HttpError(400, "新户主必须是本户在世成员");
            // Keeps each relation update paired with its own change row, so neither can be written
            // without the other being attempted.
            const auto relation_row = [&](const db::Row& r, const std::string& old_value, const std::string& new_value,
                                          const std::string& why) {
                conn.execute("UPDATE residents SET relation=%s WHERE id=%s", {new_value, r["id"]});
                write_event_change(conn, {.user_id = user["id"], .entity_type = "resident", .entity_id = json_int(r["id"]),
                                          .action = "relation_change", .field_name = "relation",
                                          .old_value = old_value, .new_value = new_value, .detail = why});
            };
            // Demotes every other member marked 户主, not just one, so a household that had two ends
            // with one. If 5 is 户主, 8 is 长子 and 8 takes over with the default, 5 becomes 家属 and 8
            // becomes 户主, with one change row each.
            for (const auto& r : living)
                if (&r != head && r["relation"] == "户主")
                    relation_row(r, "户主", in.old_head_relation, "户主变更，原户主改为" + in.old_head_relation);
            // A new head already marked 户主 needs no relation row; the household's head_name is
            // still written below.
            if ((*head)["relation"] != "户主")
                relation_row(*head, string_or_empty((*head)["relation"]), "户主", "指定为户主");
            head_name = string_or_empty((*head)["name"]);
            const std::string old_name = string_or_empty(household["head_name"]);
            detail = in.detail.empty() ? "户主变更 " + old_name + " → " + head_name : in.detail;
            conn.execute("UPDATE households SET head_name=%s WHERE id=%s", {head_name, hid});
            write_event_change(conn, {.user_id = user["id"], .entity_type = "household", .entity_id = hid,
                                      .action = "head_change", .field_name = "head_name", .old_value = old_name,
                                      .new_value = head_name, .detail = detail});
        }
        s.write_log(user, "head_change", "household", hid, detail);
        return Json{{"ok", true}, {"head_name", head_name}};
    });
}

// ---- household marks ----

void set_flags(App& app, const Services& s) {
    app.put("/api/households/{hid}/flags", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t hid = rq.path_int("hid");
        Fields f(rq.body());
        // Absent fields read as false or empty, and all three columns are written, so a caller
        // must send the full state: leaving out is_vacant clears that mark.
        const bool vacant = f.boolean("is_vacant", false);
        const bool separated = f.boolean("is_separated", false);
        const std::string address = f.text("actual_address", "");
        f.done();
        {
            auto block = s.db();
            auto& conn = block.conn();
            db::begin_transaction(conn);
            // Read before the update, because the change row needs the previous marks.
            const db::Row old = require_household(conn, hid, "is_vacant, is_separated, actual_address", true);
            // Both sides of the change row use one format: vacant true and separated false give
            // "vacant=1 sep=0", the booleans converting to 1 and 0.
            const auto marks = [](std::int64_t a, std::int64_t b) {
                return "vacant=" + std::to_string(a) + " sep=" + std::to_string(b);
            };
            conn.execute("UPDATE households SET is_vacant=%s, is_separated=%s, actual_address=%s WHERE id=%s",
                         {vacant ? 1 : 0, separated ? 1 : 0, address, hid});
            // The two marks go into the old and new values; the new address is recorded only as
            // the detail.
            write_event_change(conn, {.user_id = user["id"], .entity_type = "household", .entity_id = hid,
                                      .action = "update", .field_name = "flags",
                                      .old_value = marks(json_int(old["is_vacant"]), json_int(old["is_separated"])),
                                      .new_value = marks(vacant, separated), .detail = address});
        }
        s.write_log(user, "update", "household", hid, "flags");
        return Json{{"ok", true}};
    });
}

// ---- batch forms ----

void check_batch_size(const std::vector<std::int64_t>& ids) {
    // Exactly 200 ids pass and 201 are refused. The count is taken on the list returned by
    // distinct_integer_list.
    if (ids.size() > kBatchMax) throw HttpError(400, "单次最多 200 人");
}

// One person's writes under a savepoint: done, or undone with the failure's text. A transaction
// that cannot be taken back to the savepoint fails the whole batch.
template <typename Writes>
std::optional<std::string> step_failure(db::Connection& conn, Writes&& writes) {
    db::Savepoint step(conn);
    std::optional<std::string> failure;
    try {
        // Release belongs inside the try, so a failure there is reported for this person just like
        // a failed write. An empty result means success.
        writes();
        step.release();
        return std::nullopt;
    } catch (const HttpError& e) {
        // A refusal is reported by its detail: a text as it is, anything structured as its JSON
        // dump.
        failure = e.detail().is_string() ? e.detail().get<std::string>() : e.detail().dump();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // Stands outside the try, so an exception from the rollback leaves this function instead of
    // becoming one person's error.
    step.rollback();
    return failure;
}

// Outcome of a batch: the people done (with their op-log detail) and the failures, in order.
struct BatchOutcome {
    // The log text is kept beside the id because the operation log is written only after the
    // transaction block.
    std::vector<std::pair<std::int64_t, std::string>> done;
    Json errors = Json::array();
    void fail(std::int64_t id, std::string why) { errors.push_back({{"id", id}, {"error", std::move(why)}}); }
    // "ok" stays true even when people failed, so callers must look at the counts: three ids with
    // one missing give success 2 and failed 1.
    Json answer() const {
        Json ids = Json::array();
        for (const auto& d : done) ids.push_back(d.first);
        return Json{{"ok", true}, {"success", done.size()}, {"failed", errors.size()}, {"success_ids", std::move(ids)},
                    {"errors", errors}};
    }
};

// One person after another, in the order of `ids`: a missing resident fails with "不存在", a
// deceased one with `deceased`; anyone else gets `step(resident)` (which gives the op-log detail)
// under a savepoint of their own.
template <typename Step>
BatchOutcome run_batch(db::Connection& conn, const std::vector<std::int64_t>& ids, const char* deceased, Step&& step) {
    BatchOutcome out;
    for (const std::int64_t id : ids) {
        // Each person is read with the locking clause just before their step, so the life status
        // tested here and the row given to the step cannot be changed by another transaction in
        // between.
        const auto resident =
            conn.fetch_one(std::string("SELECT * FROM residents WHERE id=%s") + db::locking_read(conn), {id});
        if (!resident) {
            out.fail(id, "不存在");
            continue;
        }
        if ((*resident)["life_status"] == "去世") {
            out.fail(id, deceased);
            continue;
        }
        std::string detail;
        // The condition holds when there is a failure. `detail` is assigned only if the step
        // returns, and it is used only on the success branch.
        if (const auto failure = step_failure(conn, [&] { detail = step(*resident); })) out.fail(id, *failure);
        else out.done.emplace_back(id, std::move(detail));
    }
    return out;
}

// A batch body: the resident ids and the fields `read` takes.
template <typename In, typename Read>
In parse_batch_in(const Body& body, Read&& read) {
    Fields f(body);
    In in;
    // The ids are set before `read` runs, so a reader has to fill its own fields without replacing
    // the whole object.
    in.ids = distinct_integer_list(f, "resident_ids");
    read(f, in);
    f.done();
    check_batch_size(in.ids);
    return in;
}

// Inheriting the move fields lets the batch reuse read_move_fields; the cast in the route assigns
// just that base part and leaves `ids` untouched.
struct BatchMoveIn : MoveFields {
    std::vector<std::int64_t> ids;
};

void batch_move(App& app, const Services& s) {
    app.post("/api/residents/batch-move", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const auto in = parse_batch_in<BatchMoveIn>(
            rq.body(), [](Fields& f, BatchMoveIn& b) { static_cast<MoveFields&>(b) = read_move_fields(f); });
        // The caller's own text comes first. Otherwise a target of 7 gives "批量迁入户籍户#7", and no
        // target gives the text for moving out.
        const std::string detail = !in.detail.empty() ? in.detail
                                   : in.household_id ? "批量迁入户籍户#" + std::to_string(*in.household_id)
                                                     : std::string("批量迁出");
        BatchOutcome out;
        // Each successful move overwrites this, and the last value serves all log lines. It stays
        // empty only if nobody was moved, and then no line is written.
        std::string action;
        {
            auto block = s.db();
            auto& conn = block.conn();
            db::begin_transaction(conn);
            // A text its column cannot hold is the request's fault, not each person's.
            db::check_record_texts(conn, "residents", Json{{"relation", in.relation}});
            // The target is the same for all, so it is checked once here and refuses the batch,
            // instead of failing person by person.
            if (in.household_id && !conn.fetch_one("SELECT id FROM households WHERE id=%s", {*in.household_id}))
                throw HttpError(400, "目标户籍户不存在");
            // Deceased residents never reach this step: run_batch records them with the given text
            // and goes on.
            out = run_batch(conn, in.ids, kDeceasedCannotMove, [&](const db::Row& resident) {
                action = move_resident(conn, {.user_id = user["id"],
                                              .resident = resident,
                                              .target = in.household_id,
                                              .relation = in.relation,
                                              .detail = detail,
                                              .relation_row = false,
                                              .value_max = kRestructureValueMax});
                return detail;
            });
        }
        for (const auto& [id, why] : out.done) s.write_log(user, action, "resident", id, why);
        return out.answer();
    });
}

struct BatchDeceaseIn : DeceaseFields {
    std::vector<std::int64_t> ids;
};

// Follows the same path as the batch move, and additionally reports which of the people registered
// were heads of household.
void batch_decease(App& app, const Services& s) {
    app.post("/api/residents/batch-decease", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const auto in = parse_batch_in<BatchDeceaseIn>(
            rq.body(), [](Fields& f, BatchDeceaseIn& b) { static_cast<DeceaseFields&>(b) = read_decease_fields(f); });
        const std::string base = in.detail.empty() ? "批量去世登记 " + in.death_date : in.detail;
        BatchOutcome out;
        Json warn_heads = Json::array();
        {
            auto block = s.db();
            auto& conn = block.conn();
            db::begin_transaction(conn);
            // Checked once before the loop, since both texts are shared by the whole batch.
            db::check_record_texts(conn, "residents",
                                   Json{{"death_cause", in.death_cause}, {"death_remark", in.death_remark}});
            out = run_batch(conn, in.ids, "已登记去世", [&](const db::Row& resident) {
                // Taken from the row fetched before the writes, so it names the household the
                // person belonged to until now. An empty value becomes null in warn_heads.
                const auto left = household_of(resident["household_id"]);
                const std::string detail = decease_detail(base, in.death_cause, resident["household_id"]);
                decease_resident(conn, {.user_id = user["id"],
                                        .resident = resident,
                                        .death_date = in.death_date,
                                        .cause = in.death_cause,
                                        .remark = in.death_remark,
                                        .detail = detail,
                                        .household_id_row = false,
                                        .value_max = kRestructureValueMax});
                // Runs after decease_resident has returned, so a head whose registration threw is
                // listed among the errors and not here.
                if (resident["relation"] == "户主")
                    warn_heads.push_back({{"id", resident["id"]}, {"name", resident["name"]},
                                          {"household_id", left ? Json(*left) : Json(nullptr)}});
                return detail;
            });
        }
        // Uses each person's own detail, which decease_detail built from the shared base text, the
        // cause and that person's household.
        for (const auto& [id, why] : out.done) s.write_log(user, "decease", "resident", id, why);
        Json answer = out.answer();
        answer["warn_heads"] = std::move(warn_heads);
        return answer;
    });
}

}  // namespace

void register_household_events(App& app, const Services& s) {
    change_head(app, s);
    set_flags(app, s);
    batch_move(app, s);
    batch_decease(app, s);
}

}  // namespace vamor::api
