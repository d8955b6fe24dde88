/*
 * Stores, removes and suggests links between two residents. A link is one directed row in
 * resident_links, so a full connection is two rows, the second holding the inverse relation. Each
 * handler reads its input first, does its database work in a scoped block, and writes the log only
 * after that scope has ended without an exception. The two suggestion routes infer relations from
 * what each person is to the household head; without `apply` they only list, with it they also
 * write the pairs through write_pair.
 */
#include "api/households_residents/family_links.hpp"

#include <algorithm>
#include <set>

#include "api/households_residents/family_view.hpp"
#include "api/households_residents/living_members.hpp"
#include "api/households_residents/relation_rules.hpp"
#include "api/households_residents/resident_links.hpp"
#include "api/storage/transaction.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

// The reason shown with each suggestion. Links that get written carry a different text as their
// remark, one for each suggestion route.
constexpr const char* kReason = "与户主关系推断";

// Inference sees only these three values, so life status and household have to be checked by the
// callers.
RelPerson rel_person(const db::Row& r) {
    return {json_int(r["id"]), string_or_empty(r["relation"]), string_or_empty(r["gender"])};
}

// Gives nothing both for an unknown id and for a resident in the recycle bin, so callers cannot
// tell the two apart.
std::optional<db::Row> live_resident(db::Connection& conn, std::int64_t rid) {
    return conn.fetch_one("SELECT * FROM residents WHERE id=%s AND deleted_at IS NULL", {rid});
}

db::Row require_live_resident(db::Connection& conn, std::int64_t rid) {
    auto row = live_resident(conn, rid);
    if (!row) throw HttpError(404, "居民不存在");
    return std::move(*row);
}

// An id of 0 or below counts as no household and becomes null, which is what gets stored in the
// link.
Json household_or_null(const db::Row& r) {
    return json_int(r["household_id"]) > 0 ? r["household_id"] : Json(nullptr);
}

// ---- link and unlink ----

struct FamilyLinkIn {
    std::int64_t related_id = 0;
    std::string relation, remark;
    bool create_reverse = true;
};

// The relation is trimmed here, so one made of blanks reaches create_link as "" and is refused
// there. A missing remark becomes "", and the reverse link is made unless the request turns it
// off.
FamilyLinkIn parse_family_link_in(const Body& body) {
    Fields f(body);
    FamilyLinkIn in;
    in.related_id = f.integer("related_id");
    in.relation = trim(f.text("relation"));
    in.remark = f.text("remark", "");
    in.create_reverse = f.boolean("create_reverse", true);
    f.done();
    return in;
}

// Replaces the link from `rid` to the other resident and, unless switched off, the one back. Both
// rows share the household and the remark.
void create_link(App& app, const Services& s) {
    app.post("/api/residents/{rid}/family-links", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t rid = rq.path_int("rid");
        const FamilyLinkIn in = parse_family_link_in(rq.body());
        if (in.relation.empty()) throw HttpError(400, "请选择关系");
        if (in.related_id == rid) throw HttpError(400, "不能关联自己");
        // Declared outside the block because the log and the answer need them after it has ended.
        // `reverse_id` stays null when no reverse link is made.
        std::int64_t id = 0;
        Json reverse_id;
        {
            auto block = s.db();
            auto& conn = block.conn();
            db::begin_transaction(conn);
            const db::Row me = require_live_resident(conn, rid);
            const db::Row other = require_live_resident(conn, in.related_id);
            // The household of the resident in the path wins. With 12 for `me` and 30 for `other`,
            // both rows get 12; 30 is used only when `me` has none, and null when neither has one.
            Json household = household_or_null(me);
            if (household.is_null()) household = household_or_null(other);
            delete_links(conn, rid, in.related_id);
            id = upsert_link(conn, {household, rid, in.related_id, in.relation, in.remark});
            // With the reverse switched off, an existing link from the other resident back to this
            // one is left untouched, even if it no longer matches the new relation.
            if (in.create_reverse) {
                // Both genders are passed because the inverse word can depend on them: someone
                // whose child is 子 is either 父 or 母.
                const std::string inverse = inverse_relation(in.relation, string_or_empty(me["gender"]),
                                                             string_or_empty(other["gender"]));
                delete_links(conn, in.related_id, rid);
                reverse_id = upsert_link(conn, {household, in.related_id, rid, inverse, in.remark});
            }
        }
        s.write_log(user, "create", "resident_link", id,
                    std::to_string(rid) + "->" + std::to_string(in.related_id) + ":" + in.relation);
        return Json{{"id", id}, {"reverse_id", reverse_id}, {"ok", true}};
    });
}

// Removes one link by its own id and, by default, also what links the two residents in the other
// direction.
void delete_link(App& app, const Services& s) {
    app.del("/api/family-links/{link_id}", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t link_id = rq.path_int("link_id");
        const bool also_reverse = rq.query_bool("also_reverse", true);
        {
            auto block = s.db();
            auto& conn = block.conn();
            db::begin_transaction(conn);
            // Read before the delete, since the row is the one source of the two resident ids that
            // the reverse delete needs.
            const auto link = conn.fetch_one("SELECT resident_id, related_id FROM resident_links WHERE id=%s", {link_id});
            if (!link) throw HttpError(404, "关联不存在");
            conn.execute("DELETE FROM resident_links WHERE id=%s", {link_id});
            // The ids are swapped on purpose: after deleting link 5→9, the links 9→5 are removed.
            if (also_reverse) delete_links(conn, json_int((*link)["related_id"]), json_int((*link)["resident_id"]));
        }
        s.write_log(user, "delete", "resident_link", link_id);
        return Json{{"ok", true}};
    });
}

// ---- suggestions from the relations to the head ----

struct Suggestions {
    Json list = Json::array();
    // Counts pairs, not rows: one written pair adds 1 here but stands for two links.
    std::int64_t created = 0;
    // `applied` repeats what the request asked for and does not say that anything was written;
    // `count` is the number of suggestions listed.
    Json answer(bool applied) const {
        return Json{{"suggestions", list}, {"created", created}, {"applied", applied}, {"count", list.size()}};
    }
};

// The link (me, other, relation) and its reverse, unless `me` already links to `other`.
bool write_pair(db::Connection& conn, const Json& household, const db::Row& me, const db::Row& other,
                const std::string& relation, const std::string& remark) {
    const std::int64_t a = json_int(me["id"]), b = json_int(other["id"]);
    // Only the direction from `me` to `other` is checked. The result tells callers whether to
    // count the pair as created.
    if (linked_ids(conn, a).count(b)) return false;
    upsert_link(conn, {household, a, b, relation, remark});
    upsert_link(conn, {household, b, a,
                       inverse_relation(relation, string_or_empty(me["gender"]), string_or_empty(other["gender"])),
                       remark});
    return true;
}

// Lists the fellow household members this resident has no link to and whose relation can be
// inferred. Writing happens in a second pass, so the list does not depend on `apply`. No life
// status is checked here, unlike in suggest_for_household.
Suggestions suggest_for_resident(db::Connection& conn, std::int64_t rid, bool apply) {
    Suggestions out;
    const db::Row me = require_live_resident(conn, rid);
    const Json household = household_or_null(me);
    // A resident without a household gets an empty list, not an error.
    if (household.is_null()) return out;
    const auto members = household_members(conn, json_int(household));
    const auto mine = linked_ids(conn, rid);
    for (const auto& m : members) {
        const std::int64_t mid = json_int(m["id"]);
        if (mid == rid || mine.count(mid)) continue;
        // The order of the arguments matters: the result says what `m` is to `me`. Members for
        // whom the rules give no relation are left out.
        const auto rel = infer_relation_by_head(rel_person(me), rel_person(m));
        if (!rel) continue;
        out.list.push_back({{"resident_id", rid},
                            {"related_id", mid},
                            {"relation", *rel},
                            {"name", string_or_empty(m["name"])},
                            {"gender", string_or_empty(m["gender"])},
                            {"relation_to_head", string_or_empty(m["relation"])},
                            {"my_relation_to_head", string_or_empty(me["relation"])},
                            {"reason", kReason},
                            {"already_linked", false}});
    }
    if (!apply) return out;
    for (const auto& suggestion : out.list) {
        const std::int64_t related = json_int(suggestion["related_id"]);
        // The whole row is needed, not just the id, because write_pair takes the gender from it to
        // word the reverse link.
        std::optional<db::Row> other;
        for (const auto& m : members)
            if (json_int(m["id"]) == related) other = m;
        if (!other) other = conn.fetch_one("SELECT * FROM residents WHERE id=%s", {related});
        // write_pair looks up the links again, so a person listed twice would be written and
        // counted once.
        if (other && write_pair(conn, household, me, *other, suggestion["relation"], "智能关联（与户主关系）"))
            ++out.created;
    }
    return out;
}

// Requires write permission even for a mere preview; the transaction and the log entry come only
// with `apply`.
void smart_suggest(App& app, const Services& s) {
    app.post("/api/residents/{rid}/family-links/smart-suggest", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t rid = rq.path_int("rid");
        const bool apply = rq.query_bool("apply", false);
        Suggestions out;
        {
            auto block = s.db();
            if (apply) db::begin_transaction(block.conn());
            out = suggest_for_resident(block.conn(), rid, apply);
        }
        if (apply) s.write_log(user, "create", "resident_link", rid, "smart-suggest apply=" + std::to_string(out.created));
        return out.answer(apply);
    });
}

// Does for every ordered pair of living members what suggest_for_resident does for one resident,
// but writes while it lists. The preview can therefore be longer: for unlinked members 1 and 2 it
// may list both 1→2 and 2→1, while applying lists 1→2, writes both rows, counts one pair, and then
// finds 2 already linked.
Suggestions suggest_for_household(db::Connection& conn, std::int64_t hid, bool apply) {
    std::vector<db::Row> living;
    for (auto& m : household_members(conn, hid))
        if (is_living_status(m["life_status"])) living.push_back(std::move(m));
    // Without a living head there is nobody to relate the members to. The test also holds for an
    // empty list, so a household with no living members, or an unknown id, ends in the same 400.
    if (std::none_of(living.begin(), living.end(),
                     [](const db::Row& m) { return norm_head_rel(string_or_empty(m["relation"])) == "户主"; }))
        throw HttpError(400, "本户未找到关系为户主的成员");
    Suggestions out;
    for (const auto& a : living) {
        const std::int64_t aid = json_int(a["id"]);
        // Read at each member's turn: a pair written for an earlier member is not suggested back.
        auto linked = linked_ids(conn, aid);
        for (const auto& b : living) {
            const std::int64_t bid = json_int(b["id"]);
            if (bid == aid || linked.count(bid)) continue;
            const auto rel = infer_relation_by_head(rel_person(a), rel_person(b));
            if (!rel) continue;
            out.list.push_back({{"resident_id", aid},
                                {"related_id", bid},
                                {"relation", *rel},
                                {"name", string_or_empty(b["name"])},
                                {"from_name", string_or_empty(a["name"])},
                                {"reason", kReason}});
            // The suggestion is already in the list at this point, so it is reported even when
            // write_pair finds a link and writes nothing.
            if (apply && write_pair(conn, hid, a, b, *rel, "由与户主关系生成")) {
                ++out.created;
                // Keeps the set in step with the table for the rest of this member's turn.
                linked.insert(bid);
            }
        }
    }
    return out;
}

// The log entry carries the household's id, whereas smart_suggest logs the resident's id under the
// same kind.
void suggest_from_relations(App& app, const Services& s) {
    app.post("/api/households/{hid}/family-links/suggest-from-relations", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t hid = rq.path_int("hid");
        const bool apply = rq.query_bool("apply", false);
        Suggestions out;
        {
            auto block = s.db();
            if (apply) db::begin_transaction(block.conn());
            out = suggest_for_household(block.conn(), hid, apply);
        }
        if (apply) s.write_log(user, "create", "resident_link", hid, "suggest-hh apply=" + std::to_string(out.created));
        return out.answer(apply);
    });
}

}  // namespace

// The handlers keep a reference to `s`, so it must outlive `app`.
void register_family_links(App& app, const Services& s) {
    register_family_view(app, s);
    create_link(app, s);
    delete_link(app, s);
    smart_suggest(app, s);
    suggest_from_relations(app, s);
}

}  // namespace vamor::api
