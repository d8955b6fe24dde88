/*
 * Serves the list of party branches and the create, update and delete requests on them. Every
 * write asks for the right to write first, does its checks and statements inside one database
 * block, and logs after that block has ended. Create and update share a parser, a parameter order
 * and a name check, and both lock party_branches before checking. Member rows hold a branch id and
 * also a copy of the branch name, so an update rewrites that copy and a delete is refused while a
 * member still points at the branch.
 */
#include "api/village_affairs/party_branches.hpp"

#include <map>

#include "api/households_residents/special_lists.hpp"
#include "api/paging.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

constexpr const char* kBranchMissing = "党支部不存在";
constexpr const char* kNameTaken = "党支部名称已存在";

struct PartyBranchIn {
    std::string name, code, secretary_name, phone, address, remark;
    std::int64_t sort_order = 0;
};

// Texts are trimmed before the check at the end, so a name made of blanks is refused with 400 just
// like a missing one.
PartyBranchIn parse_branch_in(const Body& body) {
    web::Fields f(body);
    PartyBranchIn in;
    in.name = trim(f.text("name", ""));
    in.code = trim(f.text("code", ""));
    in.secretary_name = trim(f.text("secretary_name", ""));
    in.phone = trim(f.text("phone", ""));
    in.address = trim(f.text("address", ""));
    in.remark = trim(f.text("remark", ""));
    in.sort_order = f.integer("sort_order", 0);
    f.done();
    if (in.name.empty()) throw HttpError(400, "请填写党支部名称");
    return in;
}

// The order is that of the INSERT's column list and of the UPDATE's SET list. A new column must be
// added here and in both statements at the same place; the update then appends the branch id for
// its WHERE.
db::Params branch_values(const PartyBranchIn& in) {
    return {in.name, in.code, in.secretary_name, in.phone, in.address, in.remark, in.sort_order};
}

// Member counts of every branch by id, by the status each stored text normalises to.
std::map<std::int64_t, Json> member_counts(db::Connection& conn) {
    // Pairs a normalised status with its key in the answer. A status outside these three would add
    // to member_count alone.
    static constexpr std::pair<const char*, const char*> kCountOf[] = {
        {"正式党员", "full_count"}, {"预备党员", "probation_count"}, {"入党积极分子", "activist_count"}};
    std::map<std::int64_t, Json> out;
    // Grouped by the raw text, so one branch can give several rows for the same status. Rows of 3
    // and 2 whose texts both normalise to 正式党员 add up to a full_count of 5 and a member_count of
    // 5.
    for (const auto& row : conn.fetch_all("SELECT party_branch_id, party_status, COUNT(*) AS n FROM party_members"
                                          " WHERE party_branch_id IS NOT NULL GROUP BY party_branch_id, party_status")) {
        Json& counts = out[json_int(row["party_branch_id"])];
        // The map lookup creates a null value for a branch met for the first time. Setting the
        // zeros here gives the additions below a number to start from and puts all four keys in
        // the answer.
        if (counts.is_null())
            counts = Json{{"member_count", 0}, {"full_count", 0}, {"probation_count", 0}, {"activist_count", 0}};
        const std::int64_t n = json_int(row["n"]);
        counts["member_count"] = json_int(counts["member_count"]) + n;
        const std::string status = normalize_party_status(row["party_status"]);
        for (const auto& [name, key] : kCountOf)
            if (status == name) counts[key] = json_int(counts[key]) + n;
    }
    return out;
}

void list_branches(App& app, const Services& s) {
    app.get("/api/party-branches", [&s](Request& rq) -> Reply {
        s.current_user(rq);
        const std::string q = trim(rq.query_text("q"));
        std::string where;
        db::Params params;
        if (!q.empty()) {
            where = " WHERE name LIKE %s OR code LIKE %s OR secretary_name LIKE %s OR phone LIKE %s";
            // One copy of the pattern for each of the four placeholders. With an empty q both the
            // condition and the parameters stay empty, and the query lists every branch.
            params.assign(4, like_pattern(q));
        }
        auto block = s.db();
        // One query counts for all branches, so the loop below needs no query of its own per
        // branch.
        const auto counts = member_counts(block.conn());
        const Json none{{"member_count", 0}, {"full_count", 0}, {"probation_count", 0}, {"activist_count", 0}};
        Json items = Json::array();
        for (auto& row : block->fetch_all("SELECT * FROM party_branches" + where + " ORDER BY sort_order, id", params)) {
            const auto it = counts.find(json_int(row["id"]));
            // A branch without members has no group in the counts and takes the zeros of none, so
            // every item has the same keys.
            row.update(it == counts.end() ? none : it->second);
            items.push_back(std::move(row));
        }
        // Taken before items is moved into the answer; after the move its size would no longer be
        // the number of branches.
        const auto total = items.size();
        return Json{{"items", std::move(items)}, {"total", total}};
    });
}

// A branch other than `except` named `name`.
bool name_taken(db::Connection& conn, const std::string& name, std::int64_t except = 0) {
    // An update passes its own id as except, so that saving a branch under its unchanged name is
    // not refused.
    return conn.fetch_one("SELECT id FROM party_branches WHERE name=%s AND id<>%s", {name, except}).has_value();
}

void create_branch(App& app, const Services& s) {
    app.post("/api/party-branches", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const PartyBranchIn in = parse_branch_in(rq.body());
        std::int64_t id = 0;
        {
            // The scope ends the block before the log is written. The id is declared outside
            // because the log and the answer still need it.
            auto block = s.db();
            block->lock_for_write("party_branches");  // two saves of one new name: the second is refused
            if (name_taken(block.conn(), in.name)) throw HttpError(400, kNameTaken);
            id = block
                     ->execute("INSERT INTO party_branches(name, code, secretary_name, phone, address, remark, sort_order)"
                               " VALUES(%s,%s,%s,%s,%s,%s,%s)",
                               branch_values(in))
                     .lastrowid;
        }
        s.write_log(user, "create", "party_branches", id, in.name);
        return Json{{"id", id}};
    });
}

void update_branch(App& app, const Services& s) {
    app.put("/api/party-branches/{bid}", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t bid = rq.path_int("bid");
        const PartyBranchIn in = parse_branch_in(rq.body());
        {
            auto block = s.db();
            auto& conn = block.conn();
            // Taken before the checks, so that no other save can claim the name between the check
            // and the UPDATE.
            conn.lock_for_write("party_branches");
            if (!conn.fetch_one("SELECT id FROM party_branches WHERE id=%s", {bid})) throw HttpError(404, kBranchMissing);
            if (name_taken(conn, in.name, bid)) throw HttpError(400, kNameTaken);
            db::Params params = branch_values(in);
            params.push_back(bid);
            conn.execute("UPDATE party_branches SET name=%s, code=%s, secretary_name=%s, phone=%s, address=%s, remark=%s,"
                         " sort_order=%s WHERE id=%s",
                         params);
            // The roster searches and sorts by the members' copy of the name, so it must change in
            // the same block as the branch. Only members linked by id are touched; a member with a
            // branch text but no id keeps its text.
            conn.execute("UPDATE party_members SET party_branch=%s WHERE party_branch_id=%s", {in.name, bid});
        }
        s.write_log(user, "update", "party_branches", bid, in.name);
        return Json{{"ok", true}};
    });
}

void delete_branch(App& app, const Services& s) {
    app.del("/api/party-branches/{bid}", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t bid = rq.path_int("bid");
        std::string name;
        {
            auto block = s.db();
            auto& conn = block.conn();
            // Read before the delete because the log entry needs the name once the row is gone.
            const auto branch = conn.fetch_one("SELECT name FROM party_branches WHERE id=%s", {bid});
            if (!branch) throw HttpError(404, kBranchMissing);
            // One linked member of any status is enough to refuse. Without this check members
            // would keep the id of a branch that no longer exists.
            if (conn.fetch_one("SELECT id FROM party_members WHERE party_branch_id=%s LIMIT 1", {bid}))
                throw HttpError(400, "支部下仍有党员/积极分子，请先调整后再删除");
            name = string_or_empty((*branch)["name"]);
            conn.execute("DELETE FROM party_branches WHERE id=%s", {bid});
        }
        s.write_log(user, "delete", "party_branches", bid, name);
        return Json{{"ok", true}};
    });
}

}  // namespace

// The handlers keep a reference to s, so the Services object must live as long as the routes do.
void register_party_branches(App& app, const Services& s) {
    list_branches(app, s);
    create_branch(app, s);
    update_branch(app, s);
    delete_branch(app, s);
}

}  // namespace vamor::api
