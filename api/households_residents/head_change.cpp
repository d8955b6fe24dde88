/*
 * Serves the preview and the execution of a change of head, both driven by the plan from
 * build_relation_plan. The POST route parses its body, then inside one transaction reads the
 * household, builds the plan with locking reads, turns its items into relation updates, applies
 * them, and writes the new head's name with a change row. The operation log follows once that
 * block has ended. Three small parsers at the end are shared with other routes that take the same
 * body fields.
 */
#include "api/households_residents/head_change.hpp"

#include "api/households_residents/change_log.hpp"
#include "api/households_residents/households.hpp"
#include "api/households_residents/relation_plan.hpp"
#include "api/storage/transaction.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

struct ChangeHeadRecalcIn {
    std::int64_t new_head_resident_id = 0;
    std::string old_head_relation;
    std::string detail;
    bool recalc_from_links = true;
    Json relation_overrides;
};

ChangeHeadRecalcIn parse_change_head_recalc_in(const Body& body) {
    Fields f(body);
    ChangeHeadRecalcIn in;
    in.new_head_resident_id = f.integer("new_head_resident_id");
    in.old_head_relation = former_head_relation(f);
    in.detail = trim(f.text("detail", ""));
    in.recalc_from_links = f.boolean("recalc_from_links", true);
    // Overrides are parsed even when recalc_from_links is false; that mode then leaves them
    // unused.
    in.relation_overrides = relation_overrides(f);
    f.done();
    return in;
}

void preview(App& app, const Services& s) {
    app.get("/api/households/{hid}/change-head-preview", [&s](Request& rq) -> Reply {
        s.current_user(rq);
        const std::int64_t hid = rq.path_int("hid");
        const std::int64_t head = rq.query_int_required("new_head_id");
        const std::string fallback = rq.query_text("old_head_relation", "家属");
        // The preview opens no transaction and passes no locking clause, so it holds no rows for
        // the later POST, which builds its own plan again.
        auto block = s.db();
        require_household(block.conn(), hid, "id");
        return build_relation_plan(block.conn(), hid, head, fallback);
    });
}

void change_head_recalc(App& app, const Services& s) {
    app.post("/api/households/{hid}/change-head-recalc", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t hid = rq.path_int("hid");
        const ChangeHeadRecalcIn in = parse_change_head_recalc_in(rq.body());
        // Declared outside the block because the log line and the answer need them after the
        // connection is gone.
        Json plan, updated;
        std::string detail;
        {
            auto block = s.db();
            auto& conn = block.conn();
            db::begin_transaction(conn);
            const db::Row household = require_household(conn, hid, "id, head_name");
            // The locking clause makes the plan's reads part of this transaction, so relations
            // cannot shift between planning and updating.
            plan = build_relation_plan(conn, hid, in.new_head_resident_id, in.old_head_relation,
                                       db::locking_read(conn));
            std::vector<RelationUpdate> updates;
            for (const auto& item : plan["items"]) {
                const std::int64_t id = json_int(item["id"]);
                const bool is_head = item["is_new_head"].get<bool>();
                const std::string current = string_or_empty(item["current_relation"]);
                std::string relation;
                // Without recalculation, for a plan of A (户主), B (长子, the new head) and C (次子), A
                // gets old_head_relation, B gets 户主, and C is skipped and so produces no update.
                if (!in.recalc_from_links) {
                    // Only the head and the former heads change; corrections and suggestions wait.
                    if (is_head) relation = "户主";
                    else if (current == "户主") relation = in.old_head_relation;
                    else continue;
                } else {
                    // A non-blank override beats the plan: {"12": " 长子 "} gives member 12 长子,
                    // while a blank text falls through to 户主 for the new head or the suggestion
                    // for anyone else.
                    relation = override_for(in.relation_overrides, id);
                    if (relation.empty()) relation = is_head ? "户主" : string_or_empty(item["suggested_relation"]);
                }
                updates.push_back({id, string_or_empty(item["name"]), current, relation});
            }
            updated = apply_relation_updates(conn, user["id"], updates, "户主变更·按绑定重算");
            const std::string old_name = string_or_empty(household["head_name"]);
            const std::string new_name = string_or_empty(plan["new_head_name"]);
            detail = in.detail.empty() ? "户主变更 " + old_name + " → " + new_name : in.detail;
            conn.execute("UPDATE households SET head_name=%s WHERE id=%s", {new_name, hid});
            // Records the household's side of the change; the members' relations were handed to
            // apply_relation_updates above.
            write_change(conn,
                         {.user_id = user["id"], .entity_type = "household", .entity_id = hid, .action = "head_change",
                          .field_name = "head_name", .old_value = old_name, .new_value = new_name, .detail = detail},
                         kRestructureValueMax);
        }
        s.write_log(user, "head_change", "household", hid, detail);
        // needs_confirm_count is 0 without recalculation, because the suggestions it counts were
        // not applied.
        return Json{{"ok", true},
                    {"head_name", plan["new_head_name"]},
                    {"updated", std::move(updated)},
                    {"needs_confirm_count", in.recalc_from_links ? plan["needs_confirm_count"] : Json(0)},
                    {"recalc_from_links", in.recalc_from_links}};
    });
}

}  // namespace

void register_head_change(App& app, const Services& s) {
    preview(app, s);
    change_head_recalc(app, s);
}

Json relation_overrides(web::Fields& f) {
    const Json& raw = f.raw("relation_overrides");
    if (!f.has("relation_overrides")) return Json::object();
    if (!raw.is_object()) {
        f.add_error("relation_overrides", "value is not a valid dict", "type_error.dict");
        return Json::object();
    }
    Json out = Json::object();
    // One value that cannot be read as text discards the whole map, so no partial set of overrides
    // is returned.
    for (const auto& [key, value] : raw.items()) {
        const auto text = web::json_to_text(value);
        if (!text) {
            f.add_error("relation_overrides", "str type expected", "type_error.str");
            return Json::object();
        }
        out[key] = *text;
    }
    return out;
}

std::string former_head_relation(web::Fields& f) {
    // The default covers an absent field; the second test covers one that is blank after trimming.
    std::string relation = trim(f.text("old_head_relation", "家属"));
    return relation.empty() ? "家属" : relation;
}

std::string override_for(const Json& overrides, std::int64_t id) {
    // Keys are JSON object keys and therefore texts, so the numeric id is looked up in decimal
    // form.
    const auto it = overrides.find(std::to_string(id));
    return it == overrides.end() ? std::string() : trim(string_or_empty(*it));
}

}  // namespace vamor::api
