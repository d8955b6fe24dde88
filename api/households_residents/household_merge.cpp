/*
 * Serves a preview and the merge of one household into another. Both routes refuse equal ids and
 * load the two sides through read_sides; the preview then answers from those rows without writing.
 * The merge picks the head from rows read before the move, then drives one Merge object through a
 * fixed order inside a transaction: members, links, overridden relations, the remaining relations,
 * list rows. The order matters because the relation step reads back what the earlier ones stored.
 * Merge gathers the relation changes and new links on the way, and the answer is built from them.
 */
#include "api/households_residents/household_merge.hpp"

#include <algorithm>
#include <set>

#include "api/form_fields.hpp"
#include "api/households_residents/change_log.hpp"
#include "api/households_residents/head_change.hpp"
#include "api/households_residents/living_members.hpp"
#include "api/households_residents/relation_plan.hpp"
#include "api/households_residents/relation_rules.hpp"
#include "api/households_residents/special_lists.hpp"
#include "api/storage/transaction.hpp"
#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

// The household lists that follow a merge, with the word their messages use.
struct FollowingList {
    // Key into SPECIAL, which gives the table name.
    const char* kind;
    const char* label;
};
// side_json names the same two kinds by hand, so a list added here needs its own entry there to
// appear under "specials".
constexpr FollowingList kFollowingLists[] = {{"dibao_households", "低保"}, {"tekun_households", "特困"}};

// The result of find is dereferenced unchecked, so kind has to be a key that SPECIAL holds. The
// table name goes into the SQL text because a placeholder can bind a value but not an identifier.
std::string list_table(const char* kind) { return SPECIAL.find(kind)->table; }

bool has_list_rows(db::Connection& conn, const char* kind, std::int64_t hid) {
    // Looks at household_id alone, so one row is enough whatever its other columns say.
    return conn.fetch_one("SELECT id FROM " + list_table(kind) + " WHERE household_id=%s LIMIT 1", {hid}).has_value();
}

db::Row require_side(db::Connection& conn, std::int64_t hid, const char* missing) {
    auto row = conn.fetch_one("SELECT id, household_no, head_name FROM households WHERE id=%s AND deleted_at IS NULL",
                              {hid});
    // A household in the recycle bin is filtered out by deleted_at, so it gives the same 404 as an
    // unknown id; the caller's text tells which side it was.
    if (!row) throw HttpError(404, missing);
    return std::move(*row);
}

// Copies the rows, so a pointer into the result lasts as long as that copy and does not point into
// members.
std::vector<db::Row> living_of(const std::vector<db::Row>& members) {
    std::vector<db::Row> out;
    for (const auto& m : members)
        if (is_living_status(m["life_status"])) out.push_back(m);
    return out;
}

// A side's head: its first living member whose relation is "户主", else its first living member.
const db::Row* side_head(const std::vector<db::Row>& living) {
    // The result points into living, so the caller has to keep that vector alive; it is null when
    // nobody on the side is living.
    for (const auto& m : living)
        if (m["relation"] == "户主") return &m;
    return living.empty() ? nullptr : &living.front();
}

const db::Row* member_with(const std::vector<db::Row>& members, std::int64_t id) {
    for (const auto& m : members)
        if (json_int(m["id"]) == id) return &m;
    return nullptr;
}

// What both previews and the merge check first; gives the two households and their members.
struct Sides {
    db::Row keep, from;
    // Held as household_members gives them; living_of narrows them by life status where that
    // matters.
    std::vector<db::Row> keep_members, from_members;
};

// The kept household is checked first, so when both ids are unknown the 404 speaks of the kept
// one. The merge passes a locking suffix for the two member reads, while the preview leaves it
// empty.
Sides read_sides(db::Connection& conn, std::int64_t keep_id, std::int64_t from_id, const char* lock_suffix = "") {
    Sides s;
    s.keep = require_side(conn, keep_id, "保留户不存在");
    s.from = require_side(conn, from_id, "并入户不存在");
    s.keep_members = household_members(conn, keep_id, lock_suffix);
    s.from_members = household_members(conn, from_id, lock_suffix);
    // Tests the rows before the life-status filter, so this refuses a household without member
    // rows, not one that merely has nobody living.
    if (s.from_members.empty()) throw HttpError(400, "并入户无成员可迁入");
    return s;
}

// Both routes call this before they open the database.
void refuse_same(std::int64_t keep_id, std::int64_t from_id) {
    if (keep_id == from_id) throw HttpError(400, "并入户与保留户不能相同");
}

// member_count takes the living alone, so it can be smaller than the length of the member list in
// the same answer.
Json side_json(db::Connection& conn, const db::Row& household, const std::vector<db::Row>& members) {
    const std::int64_t hid = json_int(household["id"]);
    return Json{{"id", household["id"]},
                {"household_no", household["household_no"]},
                {"head_name", household["head_name"]},
                {"member_count", living_of(members).size()},
                {"specials", {{"dibao", has_list_rows(conn, "dibao_households", hid)},
                              {"tekun", has_list_rows(conn, "tekun_households", hid)}}}};
}

Json member_list(const std::vector<db::Row>& members, const char* side) {
    Json out = Json::array();
    for (const auto& m : members) {
        // An empty status is sent as "在世", so the client gets no blank.
        const std::string status = string_or_empty(m["life_status"]);
        out.push_back({{"id", m["id"]},
                       {"name", m["name"]},
                       {"relation", m["relation"]},
                       {"life_status", status.empty() ? "在世" : status},
                       {"side", side}});
    }
    return out;
}

void preview(App& app, const Services& s) {
    app.get("/api/households/{hid}/merge-preview", [&s](Request& rq) -> Reply {
        s.current_user(rq);
        const std::int64_t hid = rq.path_int("hid");
        const std::int64_t from_id = rq.query_int_required("from_hid");
        refuse_same(hid, from_id);
        auto block = s.db();
        auto& conn = block.conn();
        const Sides sides = read_sides(conn, hid, from_id);
        // Named locals, because kh and fh point into them and are read again when the answer is
        // built.
        const auto keep_living = living_of(sides.keep_members), from_living = living_of(sides.from_members);
        const db::Row* kh = side_head(keep_living);
        const db::Row* fh = side_head(from_living);
        Json notes = Json::array();
        for (const auto& list : kFollowingLists) {
            // Foretells follow_lists with the same two tests. If both sides have 低保 rows and the
            // merged one alone has 特困 rows, there are two notes: 低保 stays behind, 特困 moves. Rows
            // on the kept side alone give no note.
            const bool keep_has = has_list_rows(conn, list.kind, hid), from_has = has_list_rows(conn, list.kind, from_id);
            if (keep_has && from_has)
                notes.push_back(std::string("双方均有") + list.label + "档案，合户后并入户" + list.label + "不自动迁移");
            else if (from_has)
                notes.push_back(std::string("并入户") + list.label + "将迁到保留户");
        }
        return Json{{"keep_household", side_json(conn, sides.keep, sides.keep_members)},
                    {"from_household", side_json(conn, sides.from, sides.from_members)},
                    {"keep_members", member_list(sides.keep_members, "keep")},
                    {"from_members", member_list(sides.from_members, "from")},
                    {"suggested_keep_head_id", kh ? (*kh)["id"] : Json(nullptr)},
                    {"from_head_id", fh ? (*fh)["id"] : Json(nullptr)},
                    {"special_notes", std::move(notes)},
                    {"will_soft_delete_from", true}};
    });
}

struct MergeHouseholdIn {
    std::int64_t from_household_id = 0;
    std::string keep_head_mode;
    // Read in the "resident" mode alone; the other two modes work out the head themselves.
    std::optional<std::int64_t> keep_head_resident_id;
    std::string detail;
    // Chooses between recalculate and mark_head_only.
    bool recalc_from_links = true;
    // When false, the emptied household stays without a deletion mark.
    bool soft_delete_empty = true;
    // Resident ids as text, mapped to relations, such as {"12": "儿子"}.
    Json relation_overrides;
    bool create_links_to_head = true;
};

MergeHouseholdIn parse_merge_in(const Body& body) {
    Fields f(body);
    MergeHouseholdIn in;
    in.from_household_id = f.integer("from_household_id");
    // Trimmed and lower-cased here, so " Keep " passes the exact comparisons in merge and
    // choose_head; an absent field means "keep".
    in.keep_head_mode = ascii_lower(trim(f.text("keep_head_mode", "keep")));
    in.keep_head_resident_id = row_id(f, "keep_head_resident_id", f.opt_integer("keep_head_resident_id"));
    in.detail = trim(f.text("detail", ""));
    in.recalc_from_links = f.boolean("recalc_from_links", true);
    in.soft_delete_empty = f.boolean("soft_delete_empty", true);
    in.relation_overrides = relation_overrides(f);
    in.create_links_to_head = f.boolean("create_links_to_head", true);
    f.done();
    return in;
}

// The head the merged household will have, by the chosen mode, among the living members after
// the move (both sides); refusals before anything is written.
const db::Row* choose_head(const MergeHouseholdIn& in, const Sides& sides, const std::vector<db::Row>& living_after) {
    // side_head points into the local copy living, which is gone when the lambda returns, so the
    // same person is looked up again in living_after, which belongs to the caller. The lookup
    // finds a row because living_after holds the living members of both sides.
    const auto pick = [&](const std::vector<db::Row>& side, const char* refusal) {
        const auto living = living_of(side);
        const db::Row* head = side_head(living);
        if (!head) throw HttpError(400, refusal);
        return member_with(living_after, json_int((*head)["id"]));
    };
    if (in.keep_head_mode == "keep") return pick(sides.keep_members, "保留户无在世成员可作户主，请改用并入户户主或指定成员");
    if (in.keep_head_mode == "from") return pick(sides.from_members, "并入户无在世户主可指定");
    if (!in.keep_head_resident_id) throw HttpError(400, "请指定 keep_head_resident_id");
    // The named head may come from either side, but has to be among the living.
    const db::Row* head = member_with(living_after, *in.keep_head_resident_id);
    if (!head) throw HttpError(400, "指定户主必须是合户后在世成员");
    return head;
}

// Carries out the writes of one merge and collects what they changed. Call move_members first,
// then bind_overrides, then recalculate or mark_head_only: the last two read the members by the
// kept household's id, and recalculate skips what bind_overrides has already listed. It keeps
// references to the connection and the user id, so both have to outlive it.
class Merge {
public:
    Merge(db::Connection& conn, const Json& user_id, std::int64_t keep_id, std::int64_t from_id)
        : conn_(conn), uid_(user_id), keep_id_(keep_id), from_id_(from_id) {}

    void change(const char* entity, std::int64_t id, const char* action, const char* field, Json old_value,
                Json new_value, const std::string& detail) {
        write_change(conn_,
                     {.user_id = uid_, .entity_type = entity, .entity_id = id, .action = action, .field_name = field,
                      .old_value = std::move(old_value), .new_value = std::move(new_value), .detail = detail},
                     kRestructureValueMax);
    }

    // Moves every member of the merged household, ascending; gives their ids.
    std::vector<std::int64_t> move_members(std::vector<db::Row> members) {
        // members is taken by value, so the sort leaves the caller's Sides in its own order.
        std::sort(members.begin(), members.end(),
                  [](const db::Row& a, const db::Row& b) { return json_int(a["id"]) < json_int(b["id"]); });
        std::vector<std::int64_t> moved;
        for (const auto& m : members) {
            const std::int64_t id = json_int(m["id"]);
            conn_.execute("UPDATE residents SET household_id=%s WHERE id=%s", {keep_id_, id});
            // Each person gets one change row under each household, so both histories show the
            // move: three members make three updates and six change rows.
            change("household", from_id_, "move_out", "member", m["name"], "", "合户迁出");
            change("household", keep_id_, "move_in", "member", "", m["name"], "合户迁入");
            moved.push_back(id);
        }
        return moved;
    }

    // Sets the overridden relations, and the links to the head that go with them.
    void bind_overrides(const Json& overrides, const db::Row& head, const std::vector<db::Row>& living,
                        bool links_to_head) {
        const std::int64_t head_id = json_int(head["id"]);
        for (const auto& [key, value] : overrides.items()) {
            const auto id = web::parse_int_text(key);
            std::string relation = trim(string_or_empty(value));
            const db::Row* member = id ? member_with(living, *id) : nullptr;
            // A key that is not a number, an id that is not among the living, or a blank relation
            // is skipped without an error.
            if (!member || relation.empty()) continue;
            // The chosen head stays "户主" whatever relation the request gives for it.
            if (*id == head_id) relation = "户主";
            // The row was read before the move; move_members changes household_id alone, so its
            // relation can still serve as the old value.
            const std::string current = string_or_empty((*member)["relation"]);
            if (relation != current) {
                conn_.execute("UPDATE residents SET relation=%s WHERE id=%s", {relation, *id});
                change("resident", *id, "relation_change", "relation", current, relation, "合户·关系绑定");
                relation_updated_.push_back({{"id", *id}, {"name", (*member)["name"]}, {"old", current}, {"new", relation}});
            }
            // Reached even when the relation was already right, so an override can store links
            // without changing a relation. The head gets no link to itself.
            if (!links_to_head || *id == head_id || relation == "户主") continue;
            // Stores the pair in both directions: head to member with the relation as given,
            // member to head with its inverse, worked out from both genders. With head 7, member 9
            // and "儿子", 7 to 9 holds "儿子" and 9 to 7 holds what inverse_relation gives.
            overwrite_link(conn_, {keep_id_, head_id, *id, relation, "合户绑定"});
            overwrite_link(conn_, {keep_id_, *id, head_id,
                                   inverse_relation(relation, string_or_empty(head["gender"]),
                                                    string_or_empty((*member)["gender"])),
                                   "合户绑定·反向"});
            links_created_.push_back({{"from", head_id}, {"to", *id}, {"relation", relation}});
        }
    }

    void recalculate(const Json& overrides, std::int64_t head_id) {
        // Read again, since the household now covers both sides and its rows carry the overridden
        // relations. The links are read here too, so those stored by bind_overrides count.
        const auto living = living_of(household_members(conn_, keep_id_));
        const LinkMap links = link_map(conn_, member_ids(living));
        auto updates = relations_from_links(living, head_id, links);
        // An override wins over the relation found from the links; otherwise this step could undo
        // what bind_overrides stored. The head is left out and keeps the relation computed for it.
        for (auto& u : updates)
            if (const std::string o = override_for(overrides, u.id); !o.empty() && u.id != head_id) u.relation = o;
        // Ids that bind_overrides has already reported. Those entries hold the relation from
        // before the merge, so a second entry for the same person is dropped.
        std::set<std::int64_t> listed;
        for (const auto& r : relation_updated_) listed.insert(json_int(r["id"]));
        for (auto& change : apply_relation_updates(conn_, uid_, updates, "合户·关系重算"))
            if (!listed.count(json_int(change["id"]))) relation_updated_.push_back(std::move(change));
    }

    void mark_head_only(const Json& overrides, std::int64_t head_id) {
        // Two households can bring two "户主" rows. With head 3 and a former head 8, 3 is set to
        // "户主" and 8 to "家属", while other relations stay. A former head named in the overrides is
        // left alone, so the explicit choice stands.
        for (const auto& m : living_of(household_members(conn_, keep_id_))) {
            const std::int64_t id = json_int(m["id"]);
            if (id == head_id) {
                if (m["relation"] != "户主") conn_.execute("UPDATE residents SET relation='户主' WHERE id=%s", {id});
            } else if (m["relation"] == "户主" && !overrides.contains(std::to_string(id))) {
                conn_.execute("UPDATE residents SET relation='家属' WHERE id=%s", {id});
                relation_updated_.push_back({{"id", id}, {"name", m["name"]}, {"old", "户主"}, {"new", "家属"}});
            }
        }
    }

    // Moves the merged household's list rows where the kept one has none; gives the warnings.
    Json follow_lists() {
        Json warnings = Json::array();
        for (const auto& list : kFollowingLists) {
            if (!has_list_rows(conn_, list.kind, from_id_)) continue;
            // Each list is judged by itself. If the kept household has rows, the other side's rows
            // stay under the old id and a warning says so; if it has none, all the merged
            // household's rows change owner in one update.
            if (has_list_rows(conn_, list.kind, keep_id_)) {
                warnings.push_back(std::string("保留户已有") + list.label + "档案，并入户" + list.label +
                                   "未迁移（仍挂在原户号上）");
                continue;
            }
            conn_.execute("UPDATE " + list_table(list.kind) + " SET household_id=%s WHERE household_id=%s",
                          {keep_id_, from_id_});
        }
        return warnings;
    }

    Json relation_updated() const { return relation_updated_; }
    Json links_created() const { return links_created_; }

private:
    db::Connection& conn_;
    const Json& uid_;
    std::int64_t keep_id_, from_id_;
    // Filled by bind_overrides first, then added to by recalculate or mark_head_only.
    Json relation_updated_ = Json::array();
    // Lists the head-to-member direction; the reverse links are stored but not listed.
    Json links_created_ = Json::array();
};

void merge(App& app, const Services& s) {
    app.post("/api/households/{hid}/merge", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t hid = rq.path_int("hid");
        const MergeHouseholdIn in = parse_merge_in(rq.body());
        const std::int64_t from_id = in.from_household_id;
        refuse_same(hid, from_id);
        // Checked before the database is opened. choose_head relies on it: whatever is neither
        // "keep" nor "from" is handled there as "resident".
        if (in.keep_head_mode != "keep" && in.keep_head_mode != "from" && in.keep_head_mode != "resident")
            throw HttpError(400, "keep_head_mode 须为 keep / from / resident");
        // Declared outside the block, so that the log entry is written and the answer returned
        // after the connection block has closed.
        Json answer;
        std::string detail;
        {
            auto block = s.db();
            auto& conn = block.conn();
            db::begin_transaction(conn);
            const Sides sides = read_sides(conn, hid, from_id, db::locking_read(conn));
            // The kept side first, then the merged side, both as they were before the move; the
            // head and the overrides are looked up in this list.
            std::vector<db::Row> living_after = living_of(sides.keep_members);
            for (const auto& m : living_of(sides.from_members)) living_after.push_back(m);
            // The dereference holds because choose_head throws instead of giving null, and it does
            // so before the first write.
            const db::Row head = *choose_head(in, sides, living_after);
            const std::int64_t head_id = json_int(head["id"]);

            Merge m(conn, user["id"], hid, from_id);
            // Takes all members, not just the living: the count further down ignores life status
            // and would abort the merge over anyone left behind.
            const auto moved = m.move_members(sides.from_members);
            // The ids are read after the move, so they take in both sides.
            move_links_with(conn, hid, member_ids(household_members(conn, hid)));
            m.bind_overrides(in.relation_overrides, head, living_after, in.create_links_to_head);
            if (in.recalc_from_links) m.recalculate(in.relation_overrides, head_id);
            else m.mark_head_only(in.relation_overrides, head_id);
            const std::string head_name = string_or_empty(head["name"]);
            // The household row has its own copy of the head's name, which has to follow the
            // choice.
            conn.execute("UPDATE households SET head_name=%s WHERE id=%s", {head_name, hid});
            const Json warnings = m.follow_lists();

            // Someone who joined the merged household meanwhile would be left in a deleted household.
            const auto left = json_int(conn.fetch_value(std::string("SELECT COUNT(*) FROM residents WHERE household_id=%s "
                                                                    "AND deleted_at IS NULL") +
                                                            db::locking_read(conn),
                                                        {from_id}));
            // One leftover is enough to throw, before the deletion mark is set.
            if (left > 0) throw HttpError(500, "合户后并入户仍有 " + std::to_string(left) + " 人未迁出，已中止");
            if (in.soft_delete_empty) {
                // The row stays and merely gets a deletion time; from then on require_side no
                // longer finds it.
                conn.execute("UPDATE households SET deleted_at=%s WHERE id=%s", {now_local(), from_id});
                const std::string number = string_or_empty(sides.from["household_no"]);
                m.change("household", from_id, "soft_delete", "household", number.empty() ? std::to_string(from_id) : number,
                         "", "合户后空户入回收站");
            }
            // The caller's text wins. Otherwise a summary is put together: household 12, numbered
            // B3, merged into another with three people gives a text that starts "合户：#12(B3/" and
            // ends "迁入 3 人".
            detail = !in.detail.empty()
                         ? in.detail
                         : "合户：#" + std::to_string(from_id) + "(" + string_or_empty(sides.from["household_no"]) + "/" +
                               string_or_empty(sides.from["head_name"]) + ") → #" + std::to_string(hid) + "(" +
                               string_or_empty(sides.keep["household_no"]) + ")，户主 " + head_name + "，迁入 " +
                               std::to_string(moved.size()) + " 人";
            // Stored under both households with the same pair of ids, so the merge can be found
            // from either history.
            m.change("household", hid, "merge", "household", std::to_string(from_id), std::to_string(hid), detail);
            m.change("household", from_id, "merge_into", "household", std::to_string(from_id), std::to_string(hid), detail);
            answer = Json{{"ok", true},
                          {"keep_household_id", hid},
                          {"from_household_id", from_id},
                          {"head_name", head_name},
                          {"head_id", head_id},
                          {"moved", moved},
                          {"moved_count", moved.size()},
                          {"relation_updated", m.relation_updated()},
                          {"links_created", m.links_created()},
                          {"from_soft_deleted", in.soft_delete_empty},
                          {"special_warnings", warnings}};
        }
        s.write_log(user, "merge", "household", hid, detail);
        return answer;
    });
}

}  // namespace

void register_household_merge(App& app, const Services& s) {
    preview(app, s);
    merge(app, s);
}

}  // namespace vamor::api
