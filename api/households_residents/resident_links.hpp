// The family link table (resident_links): directed links (A, B, relation) saying what B is to A,
// written in pairs by the link routes and by the split and merge. Operations on the caller's
// connection, inside its block.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/storage/db.hpp"

namespace vamor::api {

// (from id, to id) → trimmed relation, of the links whose two ends are both in a set of people.
using LinkMap = std::map<std::pair<std::int64_t, std::int64_t>, std::string>;

// The links among `ids` (a link to someone outside is not seen); empty for no ids.
LinkMap link_map(db::Connection& conn, const std::vector<std::int64_t>& ids);

// The relation of the link (from, to) in `links`, or "" when there is none.
const std::string& link_between(const LinkMap& links, std::int64_t from, std::int64_t to);

// The people `resident_id` links to, in any relation.
std::set<std::int64_t> linked_ids(db::Connection& conn, std::int64_t resident_id);

struct LinkWrite {
    Json household_id;  // null: none
    std::int64_t resident_id = 0;
    std::int64_t related_id = 0;
    std::string relation;  // trimmed here; callers never pass an empty one
    std::string remark;
};

// The automatic writers' way to add a link, never changing an existing relation: the link with the
// same relation gets the household and remark and its id is given; another relation of that
// direction wins (its id given, nothing written); else a new link.
std::int64_t upsert_link(db::Connection& conn, const LinkWrite& link);

// Sets the relation of that direction: every existing link from resident to related gets the
// relation and the household (remark kept), else a new link with the remark. Gives the link's id.
std::int64_t overwrite_link(db::Connection& conn, const LinkWrite& link);

// Deletes every link from `resident_id` to `related_id`.
void delete_links(db::Connection& conn, std::int64_t resident_id, std::int64_t related_id);

// Every link whose two ends are both among `ids` moves to `household_id`.
void move_links_with(db::Connection& conn, std::int64_t household_id, const std::vector<std::int64_t>& ids);

}  // namespace vamor::api
