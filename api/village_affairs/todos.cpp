/*
 * Gathers three kinds of to-do from the database into one JSON array, then orders and counts them.
 * Each source function runs its own query and appends objects of one common shape, so the sort and
 * the tally look only at `priority` and `type`. A lower priority number means more urgent. Nothing
 * is stored: the list follows from the rows as they stand at the call.
 */
#include "api/village_affairs/todos.hpp"

#include <algorithm>

#include "api/households_residents/living_members.hpp"
#include "api/services.hpp"

namespace vamor::api {
namespace {

// Applied to each query apart, so a list has at most 150 entries and a count stops at 50: with 80
// open disputes the summary says 50.
constexpr int kPerSource = 50;

Json todo(const char* type, int priority, std::string title, const Json& ref_id, Json extra, const char* go) {
    return Json{{"type", type},   {"priority", priority}, {"title", std::move(title)},
                {"ref_id", ref_id}, {"extra", std::move(extra)}, {"goto", go}};
}

// The text of a column, "" for null.
std::string text_of(const db::Row& row, const char* key) { return value_text(row.value(key, Json())); }

void open_disputes(db::Connection& conn, Json& out) {
    for (const auto& d : conn.fetch_all("SELECT id, title, status, occur_date FROM disputes"
                                        " WHERE status IN ('待处理','处理中') ORDER BY id DESC LIMIT %s",
                                        {kPerSource})) {
        std::string title = text_of(d, "title");
        // A dispute without a title is shown by its id, such as #17.
        if (title.empty()) title = "#" + text_of(d, "id");
        out.push_back(todo("dispute", d["status"] == "待处理" ? 2 : 3, "调解诉求未办结：" + title, d["id"],
                           {{"status", d["status"]}, {"occur_date", d["occur_date"]}}, "disputes"));
    }
}

void overdue_visits(db::Connection& conn, const std::string& today, Json& out) {
    // Longest overdue first, so the cap drops the most recent ones. The left join keeps a visit
    // whose household row is missing; its name then falls back to the visit's own id.
    for (const auto& v : conn.fetch_all(
             "SELECT v.id, v.next_follow_date, v.visit_type, v.reason, h.head_name, h.household_no"
             " FROM visit_records v LEFT JOIN households h ON h.id=v.household_id"
             " WHERE v.next_follow_date IS NOT NULL AND v.next_follow_date<%s"
             " ORDER BY v.next_follow_date, v.id LIMIT %s",
             {today, kPerSource})) {
        std::string name = text_of(v, "head_name");
        if (name.empty()) name = text_of(v, "household_no");
        if (name.empty()) name = "#" + text_of(v, "id");
        out.push_back(todo("visit_overdue", 1, "走访跟进逾期：" + name, v["id"],
                           {{"next_follow_date", v["next_follow_date"]},
                            {"visit_type", v["visit_type"]},
                            {"reason", v["reason"]}},
                           "visits"));
    }
}

void households_without_head(db::Connection& conn, Json& out) {
    for (const auto& h : households_without_living_head(conn, kPerSource)) {
        const std::string head = text_of(h, "head_name");
        // Shares priority 1 with overdue visits and lands ahead of them, as need_head sorts before
        // visit_overdue.
        out.push_back(todo("need_head", 1,
                           "待指定户主：户#" + text_of(h, "id") + " " + text_of(h, "household_no") + "（登记户主 " +
                               (head.empty() ? "-" : head) + "）",
                           h["id"], {{"household_no", h["household_no"]}, {"head_name", h["head_name"]}},
                           "households"));
    }
}

}  // namespace

std::vector<db::Row> households_without_living_head(db::Connection& conn, int limit) {
    // Newest first, each household checked on the index of its living members (which holds the
    // relation), so the walk ends once `limit` are found.
    const std::string living = std::string("SELECT 1 FROM residents WHERE household_id=h.id AND ") + kLivingResident;
    // Both subqueries use the same living condition. A household with no living member fails the
    // first and is left out, rather than reported as lacking a head.
    return conn.fetch_all("SELECT h.id, h.household_no, h.head_name FROM households h WHERE h.deleted_at IS NULL"
                          " AND EXISTS (" + living + ") AND NOT EXISTS (" + living + " AND relation='户主')"
                          " ORDER BY h.id DESC LIMIT %s",
                          {limit});
}

Todos collect_todos(db::Connection& conn, const std::string& today) {
    Json found = Json::array();
    open_disputes(conn, found);
    overdue_visits(conn, today, found);
    households_without_head(conn, found);
    std::vector<Json> sorted(found.begin(), found.end());
    // Ties are left to the stable sort; an unstable one could shuffle the longest overdue visits.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Json& a, const Json& b) {
        const auto pa = a["priority"].get<int>(), pb = b["priority"].get<int>();
        if (pa != pb) return pa < pb;
        return a["type"].get<std::string>() < b["type"].get<std::string>();
    });
    Todos out;
    for (auto& item : sorted) {
        // Copied out and counted before the item is moved from. A type starts from the default 0,
        // so two need_head entries give 1, then 2.
        const std::string type = item["type"].get<std::string>();
        out.summary[type] = json_int(out.summary.value(type, Json(0))) + 1;
        out.items.push_back(std::move(item));
    }
    return out;
}

}  // namespace vamor::api
