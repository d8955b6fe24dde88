// Relations to the head computed from family links: each living member's relation to a chosen
// head (a direct link, a reverse link read through the inverse, or a shared parent), the plan the
// change of head shows before it is applied, the writing of relation changes with their change
// rows, and the people a split takes along by default. Used by the change of head, the split and
// the merge, each on the link map of the member set it concerns.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/households_residents/resident_links.hpp"
#include "api/storage/db.hpp"

namespace vamor::api {

// Parents, children and spouses of `x` as the links of `links` tell them, in either direction.
std::set<std::int64_t> parents_of(std::int64_t x, const LinkMap& links);
std::set<std::int64_t> children_of(std::int64_t x, const LinkMap& links);
std::set<std::int64_t> spouses_of(std::int64_t x, const LinkMap& links);

// What a member is to a head: relation, where it comes from ("self", "direct", "reverse", "sibling",
// "none") and whether it rests on links.
struct RelationToHead {
    std::string relation;
    std::string source;
    bool linked = false;
};

// Members' rows by id (their gender is read).
using MembersById = std::unordered_map<std::int64_t, const db::Row*>;
MembersById members_by_id(const std::vector<db::Row>& members);

RelationToHead compute_relation_to_head(std::int64_t head_id, std::int64_t member_id, const LinkMap& links,
                                        const MembersById& by_id);

// The ids of the members of a row list.
std::vector<std::int64_t> member_ids(const std::vector<db::Row>& members);

// The plan for making `head_id` the head of `hid`: {household_id, new_head_id, new_head_name, items,
// linked_count, needs_confirm_count}, one item per living member in member order. A member without
// link basis keeps the current relation ("家属" when empty) and needs confirming; a former head
// gets `fallback` ("家属" when blank). 400 "本户无在世成员" / "新户主必须是本户在世成员". `lock_suffix`
// goes with the members' read (db::locking_read when the plan is applied).
Json build_relation_plan(db::Connection& conn, std::int64_t hid, std::int64_t head_id, const std::string& fallback,
                         const char* lock_suffix = "");

// One relation to set: the member, the relation it has now and the one to give it.
struct RelationUpdate {
    std::int64_t id = 0;
    std::string name;
    std::string current;
    std::string relation;
};

// Sets each relation that is not empty and differs from the trimmed current one, with a
// relation_change row whose detail is `detail`. Gives {id, name, old, new} per change, in order.
Json apply_relation_updates(db::Connection& conn, const Json& user_id, const std::vector<RelationUpdate>& updates,
                            const std::string& detail = "按亲属绑定重算");

// For each member of a set (member order) its relation to `head_id` from the links among the set:
// "户主" for the head, the computed relation where links tell it, else the current relation
// ("家属" when empty, and "家属" instead of "户主").
std::vector<RelationUpdate> relations_from_links(const std::vector<db::Row>& members, std::int64_t head_id,
                                                 const LinkMap& links);

// The new head, their spouses and their children, ascending.
std::vector<std::int64_t> default_take_along(std::int64_t head_id, const LinkMap& links);

}  // namespace vamor::api
