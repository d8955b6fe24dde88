/*
 * Works out what each member of a household is to a chosen head from a map of family links, and
 * writes the relations that change. Every path goes through compute_relation_to_head, which tries
 * the links in a fixed order and reports when they tell nothing. build_relation_plan and
 * relations_from_links then each fill such gaps in their own way, the first marking them for
 * confirmation. Only apply_relation_updates changes stored relations; the rest reads rows or works
 * on the link map in memory.
 */
#include "api/households_residents/relation_plan.hpp"

#include "api/households_residents/change_log.hpp"
#include "api/households_residents/living_members.hpp"
#include "api/households_residents/relation_rules.hpp"
#include "api/services.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace vamor::api {

namespace {

// The people a link names from x's side with `from_x`, or names x from their side with `to_x`.
std::set<std::int64_t> linked_as(std::int64_t x, const LinkMap& links, bool (*from_x)(std::string_view),
                                 bool (*to_x)(std::string_view)) {
    // A link's relation says what the second person of the pair is to the first. For the parents
    // of 7, a pair (7, 9) with a parent relation and a pair (9, 7) with a child relation both give
    // 9, and the set keeps it once.
    std::set<std::int64_t> out;
    for (const auto& [pair, relation] : links) {
        if (pair.first == x && from_x(relation)) out.insert(pair.second);
        if (pair.second == x && to_x(relation)) out.insert(pair.first);
    }
    return out;
}

}  // namespace

std::set<std::int64_t> parents_of(std::int64_t x, const LinkMap& links) {
    return linked_as(x, links, is_parent_rel, is_child_rel);
}

std::set<std::int64_t> children_of(std::int64_t x, const LinkMap& links) {
    return linked_as(x, links, is_child_rel, is_parent_rel);
}

std::set<std::int64_t> spouses_of(std::int64_t x, const LinkMap& links) {
    // Being a spouse reads the same from both sides, so one test serves both directions, unlike
    // parent and child, which swap.
    return linked_as(x, links, is_spouse_rel, is_spouse_rel);
}

// The map holds pointers into `members`, so that vector must outlive it and must not grow or be
// reordered meanwhile. If an id occurs twice, the later row wins.
MembersById members_by_id(const std::vector<db::Row>& members) {
    MembersById by_id;
    for (const auto& m : members) by_id[json_int(m["id"])] = &m;
    return by_id;
}

std::vector<std::int64_t> member_ids(const std::vector<db::Row>& members) {
    std::vector<std::int64_t> ids;
    for (const auto& m : members) ids.push_back(json_int(m["id"]));
    return ids;
}

namespace {

// An id outside the map gives an empty gender instead of an error.
std::string gender_of(const MembersById& by_id, std::int64_t id) {
    const auto it = by_id.find(id);
    return it == by_id.end() ? std::string() : string_or_empty((*it->second)["gender"]);
}

}  // namespace

// The first match decides: a link from the head to the member wins over one stored the other way,
// and a shared parent counts only when neither exists.
RelationToHead compute_relation_to_head(std::int64_t head_id, std::int64_t member_id, const LinkMap& links,
                                        const MembersById& by_id) {
    if (member_id == head_id) return {"户主", "self", true};
    if (const auto& r = link_between(links, head_id, member_id); !r.empty()) return {r, "direct", true};
    // This link tells what the head is to the member, so it has to be turned round; both genders
    // are handed over for choosing the word.
    if (const auto& r = link_between(links, member_id, head_id); !r.empty())
        return {inverse_relation(r, gender_of(by_id, member_id), gender_of(by_id, head_id)), "reverse", true};
    // One common parent is enough. If head 1 and member 4 both have parent 9 in `links`, 4 becomes
    // a sibling of 1; a parent whose links are not in the map cannot connect them.
    const auto head_parents = parents_of(head_id, links);
    for (const auto p : parents_of(member_id, links))
        if (head_parents.count(p)) return {sibling_label(gender_of(by_id, member_id)), "sibling", true};
    // The empty relation tells callers to choose their own fallback.
    return {"", "none", false};
}

Json build_relation_plan(db::Connection& conn, std::int64_t hid, std::int64_t head_id, const std::string& fallback,
                         const char* lock_suffix) {
    const auto members = living_members(conn, hid, lock_suffix);
    if (members.empty()) throw HttpError(400, "本户无在世成员");
    const auto by_id = members_by_id(members);
    // Also guarantees that the lookup of the new head's name at the end finds a row.
    if (!by_id.count(head_id)) throw HttpError(400, "新户主必须是本户在世成员");
    const LinkMap links = link_map(conn, member_ids(members));
    std::string former = trim(fallback);
    if (former.empty()) former = "家属";

    Json items = Json::array();
    std::int64_t linked_count = 0, confirm_count = 0;
    for (const auto& m : members) {
        const std::int64_t id = json_int(m["id"]);
        const std::string current = trim(string_or_empty(m["relation"]));
        RelationToHead r = compute_relation_to_head(head_id, id, links, by_id);
        const bool is_head = id == head_id;
        bool confirm = false;
        if (is_head) {
            r.relation = "户主";
        } else if (!r.linked) {
            confirm = true;
            // Reached only without a link basis: a former head linked to the new one takes the
            // linked relation, and `fallback` is not used.
            if (m["relation"] == "户主") {
                r = {former, "fallback_old_head", false};
            } else {
                r = {current.empty() ? "家属" : current, "keep", false};
            }
        }
        // The head's own result counts as linked too, so it is left out here. A head, a linked
        // spouse and an unlinked member give three items, linked_count 1 and needs_confirm_count
        // 1.
        if (r.linked && !is_head) ++linked_count;
        if (confirm) ++confirm_count;
        items.push_back({{"id", id},
                         {"name", string_or_empty(m["name"])},
                         {"gender", string_or_empty(m["gender"])},
                         {"current_relation", current},
                         {"suggested_relation", r.relation},
                         {"source", r.source},
                         {"linked", r.linked},
                         {"needs_confirm", confirm},
                         {"is_new_head", is_head}});
    }
    return Json{{"household_id", hid},
                {"new_head_id", head_id},
                {"new_head_name", string_or_empty((*by_id.at(head_id))["name"])},
                {"items", std::move(items)},
                {"linked_count", linked_count},
                {"needs_confirm_count", confirm_count}};
}

// Begins no transaction itself, so an update and its change row stand or fall together only inside
// one the caller has begun. The current relation is taken from `updates`, not read again from the
// table.
Json apply_relation_updates(db::Connection& conn, const Json& user_id, const std::vector<RelationUpdate>& updates,
                            const std::string& detail) {
    Json applied = Json::array();
    for (const auto& u : updates) {
        const std::string relation = trim(u.relation);
        const std::string current = trim(u.current);
        // Both sides are compared trimmed, so a difference in surrounding blanks alone causes no
        // write and no change row.
        if (relation.empty() || relation == current) continue;
        conn.execute("UPDATE residents SET relation=%s WHERE id=%s", {relation, u.id});
        write_change(conn,
                     {.user_id = user_id, .entity_type = "resident", .entity_id = u.id, .action = "relation_change",
                      .field_name = "relation", .old_value = current, .new_value = relation, .detail = detail},
                     kRestructureValueMax);
        applied.push_back({{"id", u.id}, {"name", u.name}, {"old", current}, {"new", relation}});
    }
    return applied;
}

std::vector<RelationUpdate> relations_from_links(const std::vector<db::Row>& members, std::int64_t head_id,
                                                 const LinkMap& links) {
    const auto by_id = members_by_id(members);
    std::vector<RelationUpdate> out;
    for (const auto& m : members) {
        const std::int64_t id = json_int(m["id"]);
        const std::string current = trim(string_or_empty(m["relation"]));
        std::string relation = compute_relation_to_head(head_id, id, links, by_id).relation;
        // The head never gets here, because its computed relation is already set. Anyone else
        // still marked "户主" must lose it, or the household would end up with two heads.
        if (relation.empty()) relation = current.empty() || current == "户主" ? "家属" : current;
        // Unchanged members are listed too; apply_relation_updates skips them when writing.
        out.push_back({id, string_or_empty(m["name"]), current, std::move(relation)});
    }
    return out;
}

// Only the head's own links are followed, so a child linked solely to the spouse is not included.
// Head 5 with spouse 3 and child 8 gives 3, 5, 8: the head need not come first.
std::vector<std::int64_t> default_take_along(std::int64_t head_id, const LinkMap& links) {
    std::set<std::int64_t> take{head_id};
    for (const auto id : spouses_of(head_id, links)) take.insert(id);
    for (const auto id : children_of(head_id, links)) take.insert(id);
    return {take.begin(), take.end()};
}

}  // namespace vamor::api
