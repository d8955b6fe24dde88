/*
 * Answers two read-only requests, a summary of counts and a paged, filtered list of members. Both
 * see a status only through normalize_party_status: the summary folds grouped counts into it, and
 * the list turns a wanted status into a condition on the raw texts. The list grows its WHERE text
 * and its parameters side by side, so a new condition must push its values in the order of its
 * placeholders. The same pair serves the total and the page, and numbers are masked last.
 */
#include "api/village_affairs/party_roster.hpp"

#include <map>

#include "api/households_residents/special_lists.hpp"
#include "api/number_search.hpp"
#include "api/paging.hpp"
#include "api/report_dates.hpp"
#include "api/sql_in_list.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

// The members whose stored status normalises to `status`, as a condition on the stored texts
// found now (a null status is a full member's).
std::string status_condition(db::Connection& conn, const std::string& status, db::Params& params) {
    db::Params texts;
    for (const auto& row : conn.fetch_all("SELECT DISTINCT party_status FROM party_members WHERE party_status IS NOT NULL"))
        if (normalize_party_status(row["party_status"]) == status) texts.push_back(row["party_status"]);
    // With no matching text 1=0 stands in, since an empty IN list is not portable SQL. For the
    // first status the null test added below can still match.
    std::string condition = texts.empty() ? "1=0" : "party_status IN (" + placeholders(texts.size()) + ")";
    params.insert(params.end(), texts.begin(), texts.end());
    if (status == kPartyStatuses[0]) condition = "(party_status IS NULL OR " + condition + ")";
    return condition;
}

void summary(App& app, const Services& s) {
    app.get("/api/party/summary", [&s](Request& rq) -> Reply {
        s.current_user(rq);
        const int year = report_dates_now().ymd.year;
        auto block = s.db();
        std::map<std::string, std::int64_t> by_status;
        std::int64_t total = 0;
        for (const auto& row : block->fetch_all("SELECT party_status, COUNT(*) AS n FROM party_members GROUP BY party_status")) {
            // Adds rather than assigns, because several stored texts, null among them, can
            // normalise to one status.
            by_status[normalize_party_status(row["party_status"])] += json_int(row["n"]);
            total += json_int(row["n"]);
        }
        // On an empty table SUM gives null where COUNT gives 0.
        const auto awards = block->fetch_one(
            "SELECT COUNT(*) AS total, SUM(CASE WHEN award_year=%s THEN 1 ELSE 0 END) AS this_year"
            " FROM party_excellent_awards",
            {year});
        Json statuses = Json::array();
        for (const char* status : kPartyStatuses) statuses.push_back(status);
        // Looking up a status that no member has creates a zero entry, so all three counts are
        // present in the answer.
        return Json{{"branches", json_int(block->fetch_value("SELECT COUNT(*) FROM party_branches"))},
                    {"members_total", total},
                    {"full_members", by_status[kPartyStatuses[0]]},
                    {"probationers", by_status[kPartyStatuses[1]]},
                    {"activists", by_status[kPartyStatuses[2]]},
                    {"awards_this_year", json_int((*awards)["this_year"])},
                    {"awards_total", json_int((*awards)["total"])},
                    {"statuses", std::move(statuses)}};
    });
}

void members(App& app, const Services& s) {
    app.get("/api/party/members", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        const std::string q = trim(rq.query_text("q"));
        const std::string status = trim(rq.query_text("status"));
        const std::string branch_id = trim(rq.query_text("branch_id"));
        const bool plain = s.can_see_plain(user, rq.query_bool("online", true));
        const Paging page = read_paging(rq, 50, 500);
        auto block = s.db();
        auto& conn = block.conn();
        std::string where = " WHERE 1=1";
        db::Params params;
        // The values go in as the placeholders stand: the name pattern, what number_match adds for
        // the ID card and then the phone, and three more patterns. The two calls are separate
        // statements because both append to params, and inside one expression their order would
        // not be fixed.
        if (!q.empty()) {
            // Callers who see numbers masked find a member only by a whole number.
            params.push_back(like_pattern(q));
            const std::string id_card = number_match("id_card", NumberKind::id_card, q, plain, params);
            const std::string phone = number_match("phone", NumberKind::phone, q, plain, params);
            where += " AND (name LIKE %s OR " + id_card + " OR " + phone +
                     " OR party_branch LIKE %s OR duty LIKE %s OR introducer LIKE %s)";
            params.insert(params.end(), 3, like_pattern(q));
        }
        // Both an empty status and 全部 leave the status unfiltered. Any other word is normalised
        // first, so an alias finds the same members as the status it stands for.
        if (!status.empty() && status != "全部")
            where += " AND " + status_condition(conn, normalize_party_status(status), params);
        // A branch_id that is not all digits is ignored, and the list is not narrowed by branch.
        if (!branch_id.empty() && all_digits(branch_id)) {
            const auto id = web::parse_int_text(branch_id);
            const auto branch = id ? conn.fetch_one("SELECT id, name FROM party_branches WHERE id=%s", {*id}) : std::nullopt;
            // A known branch also takes in members with no id (null or 0) whose trimmed branch
            // text equals its name. An unknown one matches by id alone. If the digits gave no
            // number, null is bound, and a comparison with null is never true, so the list is
            // empty.
            if (branch) {
                where += " AND (party_branch_id=%s OR ((party_branch_id IS NULL OR party_branch_id=0)"
                         " AND TRIM(party_branch)=%s))";
                params.insert(params.end(), {(*branch)["id"], trim(string_or_empty((*branch)["name"]))});
            } else {
                where += " AND party_branch_id=%s";
                params.push_back(id ? Json(*id) : Json());
            }
        }
        // Must run before the page size and offset are pushed, as the count has no placeholders
        // for them.
        const Json total = conn.fetch_value("SELECT COUNT(*) FROM party_members" + where, params);
        params.push_back(page.size);
        params.push_back(page.offset());
        // The id comes last in the order to settle ties; without it members could repeat or go
        // missing between pages.
        auto items = conn.fetch_all("SELECT * FROM party_members" + where +
                                        " ORDER BY party_branch, party_status, id DESC LIMIT %s OFFSET %s",
                                    params);
        for (auto& item : items) {
            item["party_status"] = normalize_party_status(item["party_status"]);
            item["id_card"] = s.mask_id_card(item["id_card"], plain);
            item["phone"] = s.mask_phone(item["phone"], plain);
        }
        return Json{{"items", std::move(items)}, {"total", json_int(total)}, {"page", page.page}, {"page_size", page.size}};
    });
}

}  // namespace

void register_party_roster(App& app, const Services& s) {
    summary(app, s);
    members(app, s);
}

}  // namespace vamor::api
