/*
 * Reads and writes directed family links, one direction at a time, so a caller that needs a pair
 * makes a call for each direction. For reading, link_map() loads the links among a set of people
 * with one query and link_between() then looks them up in memory. For writing, upsert_link()
 * respects a relation already there, while overwrite_link() replaces it.
 */
#include "api/households_residents/resident_links.hpp"

#include "api/services.hpp"
#include "api/sql_in_list.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

db::Params params_of(const std::vector<std::int64_t>& ids) { return db::Params(ids.begin(), ids.end()); }

}  // namespace

LinkMap link_map(db::Connection& conn, const std::vector<std::int64_t>& ids) {
    LinkMap links;
    // MySQL does not accept an empty IN list, so no ids means no query.
    if (ids.empty()) return links;
    const std::string in = placeholders(ids.size());
    db::Params params = params_of(ids);
    // The ids are bound twice, once for each IN list: 5 and 8 give 5, 8, 5, 8.
    params.insert(params.end(), ids.begin(), ids.end());
    // Ordered by id, so that of two links in one direction the later one is seen, as it always was.
    for (const auto& row : conn.fetch_all("SELECT resident_id, related_id, relation FROM resident_links WHERE "
                                          "resident_id IN (" + in + ") AND related_id IN (" + in + ") ORDER BY id",
                                          params))
        links[{json_int(row["resident_id"]), json_int(row["related_id"])}] = trim(string_or_empty(row["relation"]));
    return links;
}

const std::string& link_between(const LinkMap& links, std::int64_t from, std::int64_t to) {
    // Static, so that the reference returned for a missing link stays valid. A reference to a
    // found relation lives only as long as its entry in `links`.
    static const std::string none;
    const auto it = links.find({from, to});
    return it == links.end() ? none : it->second;
}

std::set<std::int64_t> linked_ids(db::Connection& conn, std::int64_t resident_id) {
    // A set, because one person may be linked by several rows.
    std::set<std::int64_t> ids;
    for (const auto& row : conn.fetch_all("SELECT related_id FROM resident_links WHERE resident_id=%s", {resident_id}))
        ids.insert(json_int(row["related_id"]));
    return ids;
}

std::int64_t upsert_link(db::Connection& conn, const LinkWrite& link) {
    const std::string relation = trim(link.relation);
    // The same relation is looked for before any other link. With 子 and 其他 both stored for this
    // direction, writing 其他 refreshes that row, even if 子 has the lower id.
    if (const auto same = conn.fetch_one(
            "SELECT id FROM resident_links WHERE resident_id=%s AND related_id=%s AND relation=%s ORDER BY id LIMIT 1",
            {link.resident_id, link.related_id, relation})) {
        const Json id = (*same)["id"];
        conn.execute("UPDATE resident_links SET household_id=%s, remark=%s WHERE id=%s", {link.household_id, link.remark, id});
        return json_int(id);
    }
    // Whatever is found here has a different relation, since the same one was ruled out above; the
    // lowest id is returned.
    if (const Json other = conn.fetch_value(
            "SELECT id FROM resident_links WHERE resident_id=%s AND related_id=%s ORDER BY id LIMIT 1",
            {link.resident_id, link.related_id});
        !other.is_null())
        return json_int(other);
    return conn
        .execute("INSERT INTO resident_links(household_id, resident_id, related_id, relation, remark) "
                 "VALUES(%s,%s,%s,%s,%s)",
                 {link.household_id, link.resident_id, link.related_id, relation, link.remark})
        .lastrowid;
}

std::int64_t overwrite_link(db::Connection& conn, const LinkWrite& link) {
    const std::string relation = trim(link.relation);
    // MySQL counts only the rows an UPDATE changed, so the existing link is looked up, not counted.
    const Json existing = conn.fetch_value(
        "SELECT id FROM resident_links WHERE resident_id=%s AND related_id=%s ORDER BY id LIMIT 1",
        {link.resident_id, link.related_id});
    if (existing.is_null())
        return conn
            .execute("INSERT INTO resident_links(household_id, resident_id, related_id, relation, remark) "
                     "VALUES(%s,%s,%s,%s,%s)",
                     {link.household_id, link.resident_id, link.related_id, relation, link.remark})
            .lastrowid;
    // Updates by the pair of people, not by the id found, so duplicate rows of this direction end
    // with the same relation; the id returned is the lowest of them.
    conn.execute("UPDATE resident_links SET relation=%s, household_id=%s WHERE resident_id=%s AND related_id=%s",
                 {relation, link.household_id, link.resident_id, link.related_id});
    return json_int(existing);
}

// The link in the opposite direction stays until it is deleted by its own call.
void delete_links(db::Connection& conn, std::int64_t resident_id, std::int64_t related_id) {
    conn.execute("DELETE FROM resident_links WHERE resident_id=%s AND related_id=%s", {resident_id, related_id});
}

void move_links_with(db::Connection& conn, std::int64_t household_id, const std::vector<std::int64_t>& ids) {
    if (ids.empty()) return;
    const std::string in = placeholders(ids.size());
    // The parameters follow the placeholders: the household first, then the ids twice. Household 3
    // with ids 5 and 8 binds 3, 5, 8, 5, 8.
    db::Params params{household_id};
    params.insert(params.end(), ids.begin(), ids.end());
    params.insert(params.end(), ids.begin(), ids.end());
    // A link with only one end among the ids keeps its household.
    conn.execute("UPDATE resident_links SET household_id=%s WHERE resident_id IN (" + in + ") AND related_id IN (" + in +
                     ")",
                 params);
}

}  // namespace vamor::api
