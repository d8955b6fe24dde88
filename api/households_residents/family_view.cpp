/*
 * Builds the family page of one resident from three sources, in order of trust: stored links,
 * children of linked children, and relations inferred from the household head. FamilyView collects
 * the people by relation group and remembers who has been added, so an inferred entry never
 * repeats a person already there; the order of the three passes decides which source wins. The
 * answer also lists the other household members as candidates for new links. Nothing is written,
 * and personal numbers are masked unless the user may see them plainly.
 */
#include "api/households_residents/family_view.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "api/households_residents/living_members.hpp"
#include "api/households_residents/relation_rules.hpp"
#include "api/sql_in_list.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

// Direct links are listed in this order of relation; any other relation comes first.
constexpr const char* kLinkOrder[] = {"配偶", "夫", "妻", "父", "母", "子", "女", "兄弟",
                                      "姐妹", "孙子", "孙女", "外孙", "外孙女", "其他"};

// The place in kLinkOrder counted from 1, so 配偶 gives 1, 母 gives 5 and 其他 gives 14. The match is
// exact and untrimmed; an empty or unknown relation gives 0 and sorts before all of them.
int link_rank(const Json& relation) {
    const std::string r = string_or_empty(relation);
    for (std::size_t i = 0; i < std::size(kLinkOrder); ++i)
        if (r == kLinkOrder[i]) return static_cast<int>(i) + 1;
    return 0;
}

// NULL and empty text both give the fallback.
std::string or_default(const Json& v, const char* fallback) {
    const std::string text = v.is_null() ? std::string() : value_text(v);
    return text.empty() ? fallback : text;
}

// The shape shared by the resident and everyone in the groups. ID card and phone go through the
// masking functions, with NULL turned into "" first; `household_id` stays null when there is none.
Json fmt_person(const Services& s, const db::Row& r, bool plain) {
    return Json{{"id", r["id"]},
                {"name", string_or_empty(r["name"])},
                {"gender", or_default(r["gender"], "未知")},
                {"relation_to_head", string_or_empty(r["relation"])},
                {"household_id", r["household_id"]},
                {"life_status", or_default(r["life_status"], "在世")},
                {"birth_date", or_default(r["birth_date"], "")},
                {"id_card", s.mask_id_card(r["id_card"].is_null() ? Json("") : r["id_card"], plain)},
                {"phone", s.mask_phone(r["phone"].is_null() ? Json("") : r["phone"], plain)},
                {"ethnicity", string_or_empty(r["ethnicity"])},
                {"education", string_or_empty(r["education"])},
                {"identity_info", string_or_empty(r["identity_info"])},
                {"work_info", string_or_empty(r["work_info"])}};
}

RelPerson rel_person(const db::Row& r) {
    return {json_int(r["id"]), string_or_empty(r["relation"]), string_or_empty(r["gender"])};
}

// Residents not in the recycle bin among `ids`, by id.
std::unordered_map<std::int64_t, db::Row> people(db::Connection& conn, const std::set<std::int64_t>& ids) {
    std::unordered_map<std::int64_t, db::Row> out;
    // An empty set must stop here: it would produce "IN ()", which MySQL rejects.
    if (ids.empty()) return out;
    const db::Params params(ids.begin(), ids.end());
    for (auto& row : conn.fetch_all("SELECT * FROM residents WHERE deleted_at IS NULL AND id IN (" +
                                        placeholders(params.size()) + ")",
                                    params))
        out.emplace(json_int(row["id"]), std::move(row));
    return out;
}

// Links starting from `from` whose other person is not in the recycle bin, with that person.
struct Link {
    db::Row link;
    db::Row person;
};
// Takes two queries however many links there are: the links, then all their people at once. The
// result keeps the order of the link ids.
std::vector<Link> links_from(db::Connection& conn, std::int64_t from) {
    auto rows = conn.fetch_all("SELECT id, resident_id, related_id, relation, remark FROM resident_links "
                               "WHERE resident_id=%s ORDER BY id",
                               {from});
    std::set<std::int64_t> ids;
    for (const auto& r : rows) ids.insert(json_int(r["related_id"]));
    auto found = people(conn, ids);
    std::vector<Link> out;
    for (auto& r : rows) {
        const auto it = found.find(json_int(r["related_id"]));
        // The person is copied, not moved, because several links may point to the same one.
        if (it != found.end()) out.push_back({std::move(r), it->second});
    }
    return out;
}

// Gathers the entries of the answer while family_of goes through its sources. It does not refuse
// repeats itself; callers ask `shown` before adding an inferred person.
class FamilyView {
public:
    FamilyView(const Services& s, bool plain) : s_(s), plain_(plain) {
        // Every group starts as an empty array, so clients find the key even when nobody belongs
        // to it.
        for (const char* g : RELATION_GROUPS) groups_[g] = Json::array();
    }

    bool shown(std::int64_t id) const { return shown_.count(id) > 0; }

    // `note_key` names the field that holds the note: "remark" for a stored link, "via" for an
    // inferred one. The entry is also returned, so the list of links can reuse it.
    Json add(const db::Row& person, const std::string& relation, Json link_id, const char* note_key, Json note,
             bool inferred) {
        Json entry = fmt_person(s_, person, plain_);
        entry["link_relation"] = relation;
        entry["link_id"] = std::move(link_id);
        entry["inferred"] = inferred;
        entry[note_key] = std::move(note);
        groups_[relation_group(relation)].push_back(entry);
        shown_.insert(json_int(person["id"]));
        ++total_;
        if (inferred) ++inferred_;
        return entry;
    }

    Json groups() const { return groups_; }
    // Includes the inferred entries: three stored links and two inferred people give a total of 5
    // and an inferred count of 2.
    std::size_t total() const { return total_; }
    std::size_t inferred() const { return inferred_; }

private:
    const Services& s_;
    bool plain_;
    Json groups_ = Json::object();
    std::set<std::int64_t> shown_;
    std::size_t total_ = 0, inferred_ = 0;
};

Json family_of(const Services& s, db::Connection& conn, std::int64_t rid, bool plain) {
    const auto me = conn.fetch_one("SELECT * FROM residents WHERE id=%s AND deleted_at IS NULL", {rid});
    if (!me) throw HttpError(404, "居民不存在");
    FamilyView view(s, plain);

    auto direct = links_from(conn, rid);
    // Relation rank first, then person id. The sort is stable, so two links with the same rank to
    // the same person stay in link id order.
    std::stable_sort(direct.begin(), direct.end(), [](const Link& a, const Link& b) {
        const int ra = link_rank(a.link["relation"]), rb = link_rank(b.link["relation"]);
        if (ra != rb) return ra < rb;
        return json_int(a.person["id"]) < json_int(b.person["id"]);
    });
    Json links = Json::array();
    // Kept apart from the people shown in the view: this set holds only those with a stored link,
    // which is what `already_linked` reports.
    std::set<std::int64_t> linked;
    for (const auto& l : direct) {
        std::string relation = string_or_empty(l.link["relation"]);
        // The replacement is for grouping only; the entry in `links` below returns the relation as
        // stored.
        if (relation.empty()) relation = "其他";
        Json entry = view.add(l.person, relation, l.link["id"], "remark", l.link["remark"], false);
        links.push_back({{"id", l.link["id"]},
                         {"resident_id", l.link["resident_id"]},
                         {"related_id", l.link["related_id"]},
                         {"relation", l.link["relation"]},
                         {"remark", l.link["remark"]},
                         {"person", std::move(entry)}});
        linked.insert(json_int(l.person["id"]));
    }

    // Second source: the children of each linked child. If 1 has 2 as 子 and 2 has 7 as 女, then 7
    // is added as a grandchild, with the name of 2 as "via".
    for (const auto& child : direct) {
        if (!is_child_rel(trim(string_or_empty(child.link["relation"])))) continue;
        for (const auto& g : links_from(conn, json_int(child.person["id"]))) {
            const std::int64_t gid = json_int(g.person["id"]);
            // Skips the resident and anyone already shown, so a grandchild linked from two
            // children appears once, under the child that sorts first.
            if (gid == rid || view.shown(gid) || !is_child_rel(trim(string_or_empty(g.link["relation"])))) continue;
            const Json& gender = g.person["gender"];
            // The word follows the grandchild's recorded gender, not the relation in the link; any
            // other or missing gender gives the neutral 孙.
            const char* word = gender == "男" ? "孙子" : gender == "女" ? "孙女" : "孙";
            // The link id is null because no stored link joins this person to the resident
            // directly.
            view.add(g.person, word, nullptr, "via", string_or_empty(child.person["name"]), true);
        }
    }

    Json candidates = Json::array();
    // Without a household there is no third source, and the candidates stay an empty array.
    if (const auto hid = json_int((*me)["household_id"]); hid > 0) {
        const auto members = household_members(conn, hid);
        for (const auto& m : members) {
            const std::int64_t mid = json_int(m["id"]);
            // A stored link or a grandchild entry takes precedence over what the head relation
            // would suggest.
            if (mid == rid || view.shown(mid)) continue;
            if (const auto rel = infer_relation_by_head(rel_person(*me), rel_person(m)))
                view.add(m, *rel, nullptr, "via", "与户主关系", true);
        }
        // Lists every other member, including those just added to the groups. Someone who was only
        // inferred has `already_linked` false and can still be linked for real;
        // `suggested_relation` is "" when the rules give none.
        for (const auto& m : members) {
            const std::int64_t mid = json_int(m["id"]);
            if (mid == rid) continue;
            const auto rel = infer_relation_by_head(rel_person(*me), rel_person(m));
            candidates.push_back({{"id", m["id"]},
                                  {"name", string_or_empty(m["name"])},
                                  {"gender", string_or_empty(m["gender"])},
                                  {"relation_to_head", string_or_empty(m["relation"])},
                                  {"life_status", or_default(m["life_status"], "在世")},
                                  {"already_linked", linked.count(mid) > 0},
                                  {"suggested_relation", rel.value_or("")}});
        }
    }

    Json options = Json::array();
    for (const char* r : DIRECT_RELATIONS) options.push_back(r);
    return Json{{"person", fmt_person(s, *me, plain)},
                {"groups", view.groups()},
                {"links", std::move(links)},
                {"candidates", std::move(candidates)},
                {"relation_options", std::move(options)},
                {"total_linked", view.total()},
                {"inferred_count", view.inferred()}};
}

}  // namespace

// Needs a current user but no write permission. What the user may see unmasked is settled once,
// before the database block opens, from the user and the `online` flag, which defaults to true.
void register_family_view(App& app, const Services& s) {
    app.get("/api/residents/{rid}/family", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        const std::int64_t rid = rq.path_int("rid");
        const bool plain = s.can_see_plain(user, rq.query_bool("online", true));
        auto block = s.db();
        return family_of(s, block.conn(), rid, plain);
    });
}

}  // namespace vamor::api
