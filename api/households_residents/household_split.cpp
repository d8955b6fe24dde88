/*
 * Serves a preview and the split of some living members of a household into a new one. The preview
 * suggests who goes along and the relations on both sides, and writes nothing; the split does not
 * reuse it but takes its list of people from the request. Inside one transaction the split checks
 * that list, settles a free household number, stores the new household, moves people and then
 * links, and last puts relations and head names right on both sides. Members are read again after
 * the move, so each side is worked out from its own stored rows.
 */
#include "api/households_residents/household_split.hpp"

#include <algorithm>
#include <set>

#include "api/form_fields.hpp"
#include "api/households_residents/change_log.hpp"
#include "api/households_residents/head_change.hpp"
#include "api/households_residents/households.hpp"
#include "api/households_residents/living_members.hpp"
#include "api/households_residents/relation_plan.hpp"
#include "api/storage/transaction.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

// Null when nobody has the id; otherwise the pointer is into members, which has to outlive it.
const db::Row* member_with(const std::vector<db::Row>& members, std::int64_t id) {
    for (const auto& m : members)
        if (json_int(m["id"]) == id) return &m;
    return nullptr;
}

// The first member whose relation is exactly "户主" (not trimmed: as the head order has it).
const db::Row* recorded_head(const std::vector<db::Row>& members) {
    // The first match in the order of members wins; null when nobody is recorded as head.
    for (const auto& m : members)
        if (m["relation"] == "户主") return &m;
    return nullptr;
}

// "<old number>-<new head's name>", or "" when the old household has no number.
std::string derived_number(const db::Row& household, const std::string& head_name) {
    // Old number "A12" and head name "X" give "A12-X", and an empty name gives "A12-分户". The
    // number is trimmed first, so one made of blanks counts as none.
    const std::string old_no = trim(string_or_empty(household["household_no"]));
    if (old_no.empty()) return {};
    return old_no + "-" + (head_name.empty() ? "分户" : head_name);
}

// count on a set is 0 or 1, so inside = true keeps the members named in ids and false keeps the
// others; both results follow the order of members.
std::vector<db::Row> members_among(const std::vector<db::Row>& members, const std::set<std::int64_t>& ids, bool inside) {
    std::vector<db::Row> out;
    for (const auto& m : members)
        if (ids.count(json_int(m["id"])) == (inside ? 1u : 0u)) out.push_back(m);
    return out;
}

// Plan items of a member set around its head, relations from the links among the set only; a
// member without link basis is shown as "家属".
Json plan_items(db::Connection& conn, const std::vector<db::Row>& members, std::int64_t head_id) {
    const LinkMap links = link_map(conn, member_ids(members));
    const auto by_id = members_by_id(members);
    Json items = Json::array();
    for (const auto& m : members) {
        const std::int64_t id = json_int(m["id"]);
        const RelationToHead r = compute_relation_to_head(head_id, id, links, by_id);
        items.push_back({{"id", id},
                         {"name", string_or_empty(m["name"])},
                         {"suggested_relation", r.relation.empty() ? "家属" : r.relation},
                         {"source", r.source},
                         {"linked", r.linked}});
    }
    return items;
}

void preview(App& app, const Services& s) {
    app.get("/api/households/{hid}/split-preview", [&s](Request& rq) -> Reply {
        s.current_user(rq);
        const std::int64_t hid = rq.path_int("hid");
        const std::int64_t head = rq.query_int_required("new_head_id");
        auto block = s.db();
        auto& conn = block.conn();
        const db::Row household = require_household(conn, hid, "id, household_no, head_name, group_id");
        const auto living = living_members(conn, hid);
        const db::Row* new_head = member_with(living, head);
        // Refused before the links are read, since everything below is worked out around this
        // person.
        if (!new_head) throw HttpError(400, "新户主必须是本户在世成员");
        const LinkMap links = link_map(conn, member_ids(living));
        const auto take = default_take_along(head, links);
        // The vector goes into the answer as it is, while the set serves the lookups.
        const std::set<std::int64_t> take_set(take.begin(), take.end());
        const auto spouses = spouses_of(head, links);
        const auto children = children_of(head, links);

        Json candidates = Json::array();
        for (const auto& m : living) {
            const std::int64_t id = json_int(m["id"]);
            // The first match wins: new head, then spouse, then child. Anyone else gets an empty
            // reason; default_take comes from the take set, not from this text.
            const char* reason = id == head ? "新户主" : spouses.count(id) ? "配偶" : children.count(id) ? "子女" : "";
            candidates.push_back({{"id", id},
                                  {"name", string_or_empty(m["name"])},
                                  {"gender", string_or_empty(m["gender"])},
                                  {"relation", string_or_empty(m["relation"])},
                                  {"default_take", take_set.count(id) > 0},
                                  {"reason", reason}});
        }
        auto taken = members_among(living, take_set, true);
        std::sort(taken.begin(), taken.end(),
                  [](const db::Row& a, const db::Row& b) { return json_int(a["id"]) < json_int(b["id"]); });
        const auto staying = members_among(living, take_set, false);
        const db::Row* old_head = recorded_head(living);
        const bool old_head_leaving = old_head && take_set.count(json_int((*old_head)["id"]));
        // The plan for those who stay needs a recorded head among them. If members 1, 2 and 3 have
        // 1 as "户主" and 3 leaves, it is built around 1; if 1 leaves, or nobody is recorded, the
        // answer has an empty list. The split itself goes further and then picks a head by lowest
        // id.
        const bool remain = !staying.empty() && old_head && !old_head_leaving;
        return Json{{"household",
                     {{"id", household["id"]},
                      {"household_no", household["household_no"]},
                      {"head_name", household["head_name"]},
                      {"group_id", household["group_id"]}}},
                    {"new_head_id", head},
                    {"candidates", std::move(candidates)},
                    {"default_take_ids", take},
                    {"new_household_plan", plan_items(conn, taken, head)},
                    {"remain_plan", remain ? plan_items(conn, staying, json_int((*old_head)["id"])) : Json::array()},
                    {"old_head_leaving", old_head_leaving},
                    {"suggested_household_no", derived_number(household, string_or_empty((*new_head)["name"]))}};
    });
}

struct SplitHouseholdIn {
    std::int64_t new_head_resident_id = 0;
    // Holds the new head too once parse_split_in is done. As a set it counts a repeated id once
    // and runs in ascending order.
    std::set<std::int64_t> take;
    // Empty means that split makes up a number.
    std::string household_no;
    // Without a value the new household takes the old one's group.
    std::optional<std::int64_t> group_id;
    std::string detail;
    bool recalc_from_links = true;
};

SplitHouseholdIn parse_split_in(const Body& body) {
    Fields f(body);
    SplitHouseholdIn in;
    in.new_head_resident_id = f.integer("new_head_resident_id");
    for (const auto id : integer_list(f, "take_resident_ids")) in.take.insert(id);
    in.household_no = trim(f.text("household_no", ""));
    in.group_id = row_id(f, "group_id", f.opt_integer("group_id"));  // 0: none sent
    in.detail = trim(f.text("detail", ""));
    in.recalc_from_links = f.boolean("recalc_from_links", true);
    f.done();
    // Head 7 with the list [9, 9] gives {7, 9}, and an empty list means that the head leaves
    // alone. The checks in split count on the head being in the set.
    in.take.insert(in.new_head_resident_id);
    return in;
}

// Sets the head to "户主" and every other "户主" to "家属", without change rows.
void mark_head_only(db::Connection& conn, const std::vector<db::Row>& members, std::int64_t head_id) {
    for (const auto& m : members) {
        const std::int64_t id = json_int(m["id"]);
        // Null means that the row is left as it is. With head 7, a former "户主" 4 becomes "家属", and
        // 9 with "儿子" is not touched. The test below also spares an update where the row already
        // reads right.
        const char* relation = id == head_id ? "户主" : m["relation"] == "户主" ? "家属" : nullptr;
        if (relation && m["relation"] != relation)
            conn.execute("UPDATE residents SET relation=%s WHERE id=%s", {relation, id});
    }
}

void split(App& app, const Services& s) {
    app.post("/api/households/{hid}/split", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t hid = rq.path_int("hid");
        const SplitHouseholdIn in = parse_split_in(rq.body());
        const Json& uid = user["id"];
        // Takes the connection as an argument, because it is set up before the block that opens
        // one.
        const auto change = [&](db::Connection& conn, std::int64_t id, const char* action, const char* field,
                                Json old_value, Json new_value, const std::string& detail) {
            write_change(conn,
                         {.user_id = uid, .entity_type = "household", .entity_id = id, .action = action,
                          .field_name = field, .old_value = std::move(old_value), .new_value = std::move(new_value),
                          .detail = detail},
                         kRestructureValueMax);
        };
        // These outlive the block below, since the log entry and the answer use them after it has
        // closed.
        std::int64_t new_id = 0;
        std::string number, head_name, detail;
        Json remain_updated = Json::array();
        {
            auto block = s.db();
            auto& conn = block.conn();
            db::begin_transaction(conn);
            const db::Row household = require_household(conn, hid, "id, household_no, group_id");
            // The locking suffix goes on this read because the checks and the moves below are
            // decided on these rows.
            const auto living = living_members(conn, hid, db::locking_read(conn));
            // Covers the new head as well, so the later lookups of taken ids in living can be
            // dereferenced without a null test.
            for (const auto id : in.take)
                if (!member_with(living, id)) throw HttpError(400, "成员 #" + std::to_string(id) + " 不在本户或不在世");
            // By now each taken id is known to be a living member, so equal sizes mean that
            // everyone would leave. With three living, taking two passes and taking three is
            // refused. The choice of a head for those who stay relies on this for a non-empty
            // list.
            if (in.take.size() >= living.size()) throw HttpError(400, "不能把本户全部人带走，请至少留一人在原户");
            head_name = string_or_empty((*member_with(living, in.new_head_resident_id))["name"]);
            // Three sources in turn: the number sent, the one derived from the old number, and
            // last one built from ids. Household 12 without a number and new head 7 give "FH12-7".
            number = in.household_no;
            if (number.empty()) number = derived_number(household, head_name);
            if (number.empty()) number = "FH" + std::to_string(hid) + "-" + std::to_string(in.new_head_resident_id);
            // Has to come before the search for duplicates; otherwise two requests could both find
            // the same number free and both store it.
            conn.lock_for_write(kHouseholdNoLock);  // held until the new household is stored
            // A derived number goes through the same check, and a clash is refused, not resolved
            // with another suffix.
            if (!find_household_no_dupes(conn, number).empty()) throw HttpError(400, "户号已存在：" + number);
            if (in.group_id && !conn.fetch_one("SELECT id FROM village_groups WHERE id=%s", {*in.group_id}))
                throw HttpError(400, "组别不存在");

            // Stored before anything moves, because the members, links and change rows below need
            // its id. house_id starts as NULL, and the remark names the old household.
            new_id = conn.execute("INSERT INTO households(house_id, household_no, head_name, remark, group_id) "
                                  "VALUES(NULL,%s,%s,%s,%s)",
                                  {number, head_name, "由户#" + std::to_string(hid) + "分户",
                                   in.group_id ? Json(*in.group_id) : household["group_id"]})
                         .lastrowid;
            for (const auto id : in.take) {
                conn.execute("UPDATE residents SET household_id=%s WHERE id=%s", {new_id, id});
                // living was read before the moves and is not refreshed, so it still holds those
                // who have just left.
                const Json& name = (*member_with(living, id))["name"];
                change(conn, hid, "move_out", "member", name, "", "分户迁出");
                change(conn, new_id, "move_in", "member", "", name, "分户迁入");
            }
            const std::vector<std::int64_t> take_ids(in.take.begin(), in.take.end());
            // The links follow once the residents carry the new household's id.
            move_links_with(conn, new_id, take_ids);

            // Read back under the new id, so the relations come from the rows and links as they
            // are now stored.
            const auto arrived = living_members(conn, new_id);
            if (in.recalc_from_links)
                apply_relation_updates(conn, uid,
                                       relations_from_links(arrived, in.new_head_resident_id,
                                                            link_map(conn, member_ids(arrived))),
                                       "分户·新户关系重算");
            else
                mark_head_only(conn, arrived, in.new_head_resident_id);

            // Read after the departures, so a recorded head who left is no longer found here.
            const auto remaining = living_members(conn, hid);
            const db::Row* old_head = recorded_head(remaining);
            // Reached when the recorded head left or none was recorded. The lowest id takes over:
            // of 4 and 9, it is 4.
            if (!old_head) old_head = &*std::min_element(remaining.begin(), remaining.end(), [](const auto& a, const auto& b) {
                return json_int(a["id"]) < json_int(b["id"]);
            });
            const std::int64_t old_head_id = json_int((*old_head)["id"]);
            // The one place that fills remain_updated; without the recalculation the answer
            // carries an empty list. Changes in the new household are not returned in either case.
            if (in.recalc_from_links)
                remain_updated = apply_relation_updates(
                    conn, uid, relations_from_links(remaining, old_head_id, link_map(conn, member_ids(remaining))),
                    "分户·原户关系重算");
            else if ((*old_head)["relation"] != "户主")
                conn.execute("UPDATE residents SET relation='户主' WHERE id=%s", {old_head_id});
            // Written in both modes, whether or not the head has changed.
            conn.execute("UPDATE households SET head_name=%s WHERE id=%s", {string_or_empty((*old_head)["name"]), hid});

            // The count includes the new head: a head leaving with one other person gives "等2人".
            detail = !in.detail.empty() ? in.detail
                                        : "分户：" + head_name + " 等" + std::to_string(in.take.size()) + "人 → 新户#" +
                                              std::to_string(new_id);
            // The old household's history gets the split with both ids, the new one's gets its
            // creation with the number; both carry the same detail.
            change(conn, hid, "split", "household", std::to_string(hid), std::to_string(new_id), detail);
            change(conn, new_id, "create", "household", "", number, detail);
        }
        s.write_log(user, "split", "household", hid, detail);
        return Json{{"ok", true},
                    {"old_household_id", hid},
                    {"new_household_id", new_id},
                    {"household_no", number},
                    {"head_name", head_name},
                    {"taken", std::vector<std::int64_t>(in.take.begin(), in.take.end())},
                    {"remain_updated", std::move(remain_updated)}};
    });
}

}  // namespace

void register_household_split(App& app, const Services& s) {
    preview(app, s);
    split(app, s);
}

}  // namespace vamor::api
