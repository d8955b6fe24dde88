#include "api/households_residents/recycle_bin.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "api/form_fields.hpp"
#include "api/paging.hpp"
#include "api/storage/transaction.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

constexpr std::int64_t kListMax = 500;  // per kind

// The body of a restore or a purge: which kind of row, and the ids, each once in the order sent.
struct RecycleIn {
    std::string entity_type;  // "resident" or "household"
    std::vector<std::int64_t> ids;
};

RecycleIn parse_recycle_in(const Body& body) {
    Fields f(body);
    RecycleIn in;
    in.entity_type = trim(f.text("entity_type"));
    in.ids = distinct_integer_list(f, "ids");
    f.done();
    if (in.entity_type != "resident" && in.entity_type != "household")
        throw HttpError(400, "entity_type 仅支持 resident/household");
    return in;
}

std::vector<db::Row> binned(db::Connection& conn, const char* columns, const char* table, const char* type) {
    auto rows = conn.fetch_all(std::string("SELECT ") + columns + " FROM " + table +
                                   " WHERE deleted_at IS NOT NULL ORDER BY deleted_at DESC, id DESC LIMIT %s",
                               {kListMax});
    for (auto& r : rows) r["entity_type"] = type;
    return rows;
}

void list_recycle(App& app, const Services& s) {
    app.get("/api/recycle", [&s](Request& rq) -> Reply {
        s.require_write(rq);
        const std::string type = rq.query_text("entity_type", "all");
        const Paging page = read_paging(rq, 50, 200);
        std::vector<db::Row> items;
        {
            auto block = s.db();
            if (type == "all" || type == "resident")
                items = binned(block.conn(), "id, name, id_card, phone, relation, household_id, deleted_at", "residents",
                               "resident");
            // A household counts its members in the bin, which a purge takes with it.
            if (type == "all" || type == "household")
                for (auto& r : binned(block.conn(),
                                      "id, household_no, head_name, house_id, deleted_at, (SELECT COUNT(*) FROM residents r"
                                      " WHERE r.household_id=households.id AND r.deleted_at IS NOT NULL) AS bin_members",
                                      "households", "household"))
                    items.push_back(std::move(r));
        }
        std::stable_sort(items.begin(), items.end(), [](const db::Row& a, const db::Row& b) {
            return string_or_empty(a["deleted_at"]) > string_or_empty(b["deleted_at"]);
        });
        Json out = Json::array();
        const auto total = static_cast<std::int64_t>(items.size());
        const auto first = std::min(page.offset(), total);
        for (std::int64_t i = first; i < first + std::min(page.size, total - first); ++i)
            out.push_back(std::move(items[static_cast<std::size_t>(i)]));
        return Json{{"total", total}, {"items", std::move(out)}};
    });
}

// An op-log row of a restore or a purge, written once the work is stored.
struct Logged {
    std::string type;  // "resident" or "household"
    std::int64_t id = 0;
    std::string detail;
};
using Log = std::vector<Logged>;

// Brings one row back when it is in the bin; a household brings back its binned members with it,
// those put in the bin on their own before it included.
bool restore_one(db::Connection& conn, const std::string& type, std::int64_t id, Log& log) {
    if (type == "resident") {
        if (conn.execute("UPDATE residents SET deleted_at=NULL WHERE id=%s AND deleted_at IS NOT NULL", {id}).rowcount <= 0)
            return false;
        log.push_back({type, id, value_text(conn.fetch_value("SELECT name FROM residents WHERE id=%s", {id}))});
        return true;
    }
    if (conn.execute("UPDATE households SET deleted_at=NULL WHERE id=%s AND deleted_at IS NOT NULL", {id}).rowcount <= 0)
        return false;
    const std::int64_t members =
        conn.execute("UPDATE residents SET deleted_at=NULL WHERE household_id=%s AND deleted_at IS NOT NULL", {id}).rowcount;
    const auto household = conn.fetch_one("SELECT household_no, head_name FROM households WHERE id=%s", {id});
    log.push_back({type, id, household_log_detail(household.value_or(db::Row::object()), members)});
    return true;
}

// The special-list rows of the residents `which` selects (SQL on residents with one bound id).
void delete_person_lists(db::Connection& conn, const std::string& which, std::int64_t id) {
    for (const char* table : {"veterans", "party_members", "disabled_persons"})
        conn.execute(std::string("DELETE FROM ") + table + " WHERE resident_id IN (SELECT id FROM residents WHERE " +
                         which + ")",
                     {id});
}

// Deletes one row for good when it is in the bin. A household takes its binned members (each
// logged with it) and its subsistence and extreme-poverty rows with it; its live members are left
// without a household.
bool purge_one(db::Connection& conn, const std::string& type, std::int64_t id, Log& log) {
    if (type == "resident") {
        const auto row = conn.fetch_one(
            std::string("SELECT name FROM residents WHERE id=%s AND deleted_at IS NOT NULL") + db::locking_read(conn), {id});
        if (!row) return false;
        delete_person_lists(conn, "id=%s", id);
        conn.execute("DELETE FROM residents WHERE id=%s", {id});
        log.push_back({type, id, value_text((*row)["name"])});
        return true;
    }
    const auto household = conn.fetch_one(std::string("SELECT household_no, head_name FROM households WHERE id=%s AND "
                                                      "deleted_at IS NOT NULL") +
                                              db::locking_read(conn),
                                          {id});
    if (!household) return false;
    const auto members = conn.fetch_all(std::string("SELECT id, name FROM residents WHERE household_id=%s AND deleted_at "
                                                    "IS NOT NULL ORDER BY id") +
                                            db::locking_read(conn),
                                        {id});
    const std::string no = value_text((*household)["household_no"]);
    for (const auto& m : members)
        log.push_back({"resident", json_int(m["id"]), value_text(m["name"]) + (no.empty() ? "" : ";with_household=" + no)});
    log.push_back({type, id, household_log_detail(*household, static_cast<std::int64_t>(members.size()))});
    conn.execute("DELETE FROM dibao_households WHERE household_id=%s", {id});
    conn.execute("DELETE FROM tekun_households WHERE household_id=%s", {id});
    delete_person_lists(conn, "household_id=%s AND deleted_at IS NOT NULL", id);
    conn.execute("DELETE FROM residents WHERE household_id=%s AND deleted_at IS NOT NULL", {id});
    conn.execute("UPDATE residents SET household_id=NULL WHERE household_id=%s", {id});
    conn.execute("DELETE FROM households WHERE id=%s", {id});
    return true;
}

// One restore or purge: every id in one transaction, then one op-log row per record done (a
// purged household's members each have their own).
template <typename Step>
Json apply(const Services& s, const Json& user, const RecycleIn& in, const char* action, const char* count_key,
           Step&& step) {
    Json done = Json::array();
    Log log;
    {
        auto block = s.db();
        db::begin_transaction(block.conn());
        for (const auto id : in.ids)
            if (step(block.conn(), in.entity_type, id, log)) done.push_back(id);
    }
    for (const auto& row : log) s.write_log(user, action, row.type, row.id, row.detail);
    Json answer{{"ok", true}, {count_key, done.size()}, {"ids", std::move(done)}};
    // The rows that went with those asked for: the binned members of purged households.
    const auto members = std::count_if(log.begin(), log.end(), [&in](const Logged& row) { return row.type != in.entity_type; });
    if (members > 0) answer["members"] = members;
    return answer;
}

void restore_recycle(App& app, const Services& s) {
    app.post("/api/recycle/restore", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        return apply(s, user, parse_recycle_in(rq.body()), "restore", "restored", restore_one);
    });
}

void purge_recycle(App& app, const Services& s) {
    app.post("/api/recycle/purge", [&s](Request& rq) -> Reply {
        const Json user = s.require_admin(rq);
        return apply(s, user, parse_recycle_in(rq.body()), "purge", "purged", purge_one);
    });
}

}  // namespace

std::string household_log_detail(const db::Row& household, std::int64_t members) {
    const auto text = [&household](const char* key) { return value_text(household.value(key, Json())); };
    std::string detail = "household_no=" + text("household_no") + " head=" + text("head_name");
    if (members > 0) detail += ";members=" + std::to_string(members);
    return detail;
}

void register_recycle_bin(App& app, const Services& s) {
    list_recycle(app, s);
    restore_recycle(app, s);
    purge_recycle(app, s);
}

}  // namespace vamor::api
