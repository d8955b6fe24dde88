/*
 * Runs a fixed set of register rules as SQL queries and turns the rows they return into one report
 * with a health score. data_checkup owns the list of issues and passes it to each rule function,
 * which only appends. It then sorts the whole list, counts it by type and moves the first part
 * into the JSON answer. Rules work independently, so a resident with neither ID card nor household
 * gives two issues and costs the score twice.
 */
#include "api/village_affairs/data_checkup.hpp"

#include <algorithm>
#include <vector>

#include "api/households_residents/living_members.hpp"
#include "api/services.hpp"
#include "api/village_affairs/todos.hpp"

namespace vamor::api {
namespace {

// Caps the listed items only; the counts and the score still cover the issues beyond it.
constexpr std::size_t kListed = 500;

// One finding. A lower severity is more serious: 1 is used for a missing head, 4 for the purely
// informative vacant household. The fields are filled by position in the push_back calls, so their
// order here must match those.
struct Issue {
    std::string type;
    int severity;
    std::string title, ref_type;
    Json ref_id, extra;
    std::string go;
};

std::string text_of(const db::Row& row, const char* key) { return value_text(row.value(key, Json())); }

// Living residents matching `condition`, newest first.
std::vector<db::Row> living_where(db::Connection& conn, const std::string& columns, const std::string& condition) {
    // Both text arguments are pasted into the SQL, so they must be fixed strings from this code
    // and never request input. id and name are selected for the titles; a rule names in `columns`
    // what it needs besides.
    return conn.fetch_all("SELECT id, name, " + columns + " FROM residents WHERE " + kLivingResident + " AND " +
                          condition + " ORDER BY id DESC LIMIT 200");
}

void resident_rules(db::Connection& conn, std::vector<Issue>& out) {
    for (const auto& r : living_where(conn, "household_id", "(id_card IS NULL OR TRIM(id_card)='')"))
        out.push_back({"missing_id_card", 2, "居民#" + text_of(r, "id") + " " + text_of(r, "name") + " 未填身份证",
                       "resident", r["id"], {{"household_id", r["household_id"]}}, "residents"});
    // MySQL's LENGTH counts bytes while CHAR_LENGTH counts characters; SQLite has only LENGTH,
    // which counts characters for text.
    const std::string length = conn.is_sqlite() ? "LENGTH" : "CHAR_LENGTH";
    // Requiring a non-blank card keeps this rule apart from missing_id_card, so one resident never
    // appears under both. Only the length is tested: 17 characters after dropping spaces is
    // reported, 18 passes whatever the characters are.
    for (const auto& r : living_where(conn, "id_card",
                                      "TRIM(id_card)<>'' AND " + length + "(REPLACE(id_card,' ','')) NOT IN (15,18)"))
        out.push_back({"invalid_id_card", 2, "居民#" + text_of(r, "id") + " " + text_of(r, "name") + " 身份证位数异常",
                       "resident", r["id"], {{"id_card", r["id_card"]}}, "residents"});
    for (const auto& r : living_where(conn, "household_id", "household_id IS NULL"))
        out.push_back({"orphan_resident", 2, "居民#" + text_of(r, "id") + " " + text_of(r, "name") + " 未挂户籍户",
                       "resident", r["id"], Json::object(), "residents"});
}

void household_rules(db::Connection& conn, std::vector<Issue>& out) {
    // A flag that is NULL counts as 0 through COALESCE, so only households explicitly marked as
    // separated are asked for an address.
    for (const auto& h : conn.fetch_all("SELECT id, household_no FROM households WHERE deleted_at IS NULL"
                                        " AND COALESCE(is_separated,0)=1 AND (actual_address IS NULL OR"
                                        " TRIM(actual_address)='') ORDER BY id DESC LIMIT 200"))
        out.push_back({"separated_no_address", 2, "户#" + text_of(h, "id") + " 已标人户分离但未填实际住址", "household",
                       h["id"], {{"household_no", h["household_no"]}}, "households"});
    // Selects vacant households that have no living member. It is a normal state, hence severity
    // 4, and data_checkup leaves this type out of the total and the score.
    for (const auto& h : conn.fetch_all(std::string("SELECT h.id FROM households h WHERE h.deleted_at IS NULL"
                                                    " AND COALESCE(h.is_vacant,0)=1 AND NOT EXISTS(SELECT 1 FROM"
                                                    " residents WHERE household_id=h.id AND ") +
                                        kLivingResident + ") ORDER BY h.id DESC LIMIT 100"))
        out.push_back({"vacant_ok", 4, "空挂户#" + text_of(h, "id") + " 无在世成员（状态正常可忽略）", "household",
                       h["id"], Json::object(), "households"});
}

// The special lists, table by table in this order; table names are fixed here, never requested.
void special_rules(db::Connection& conn, std::vector<Issue>& out) {
    static constexpr std::pair<const char*, const char*> kPeople[] = {
        {"veterans", "军人"}, {"party_members", "党员"}, {"disabled_persons", "残疾人"}};
    static constexpr std::pair<const char*, const char*> kHouseholds[] = {
        {"dibao_households", "低保户"}, {"tekun_households", "特困户"}};
    // The table name serves three times: in the query, as ref_type and as the page to go to. A
    // link of 0 is treated like NULL, as not linked.
    for (const auto& [table, label] : kPeople)
        for (const auto& r : conn.fetch_all(std::string("SELECT id, name FROM ") + table +
                                            " WHERE resident_id IS NULL OR resident_id=0 ORDER BY id DESC LIMIT 100"))
            out.push_back({"special_unlinked", 3,
                           std::string(label) + "#" + text_of(r, "id") + " " + text_of(r, "name") + " 未关联居民", table,
                           r["id"], Json::object(), table});
    // Household lists are linked by household_id and carry head_name in place of name, which is
    // why they need a loop of their own.
    for (const auto& [table, label] : kHouseholds)
        for (const auto& r : conn.fetch_all(std::string("SELECT id, head_name FROM ") + table +
                                            " WHERE household_id IS NULL OR household_id=0 ORDER BY id DESC LIMIT 100"))
            out.push_back({"special_unlinked", 3,
                           std::string(label) + "#" + text_of(r, "id") + " " + text_of(r, "head_name") + " 未关联户籍户",
                           table, r["id"], Json::object(), table});
}

void head_name_mismatch(db::Connection& conn, std::vector<Issue>& out) {
    // The join gives one row per living member whose relation is 户主, so a household with two such
    // members, both named differently from head_name, yields two issues. Blank register names are
    // left out because there is nothing to compare.
    for (const auto& p : conn.fetch_all(
             "SELECT h.id, h.head_name, r.name FROM households h JOIN residents r ON r.household_id=h.id"
             " WHERE h.deleted_at IS NULL AND h.head_name IS NOT NULL AND TRIM(h.head_name)<>''"
             " AND r.deleted_at IS NULL AND (r.life_status IS NULL OR r.life_status='在世') AND r.relation='户主'"
             " AND r.name IS NOT NULL AND r.name<>h.head_name ORDER BY h.id DESC, r.id LIMIT 200"))
        out.push_back({"head_name_mismatch", 2,
                       "户#" + text_of(p, "id") + " 登记户主「" + text_of(p, "head_name") + "」与成员户主「" +
                           text_of(p, "name") + "」不一致",
                       "household", p["id"], Json::object(), "households"});
}

}  // namespace

Json data_checkup(db::Connection& conn) {
    std::vector<Issue> issues;
    for (const auto& h : households_without_living_head(conn, 200))
        issues.push_back({"missing_head", 1, "户籍户#" + text_of(h, "id") + " 缺少在世户主关系", "household", h["id"],
                          {{"household_no", h["household_no"]}, {"head_name", h["head_name"]}}, "households"});
    resident_rules(conn, issues);
    household_rules(conn, issues);
    special_rules(conn, issues);
    head_name_mismatch(conn, issues);
    // Within one severity the types run alphabetically, so at 2 head_name_mismatch comes before
    // invalid_id_card. The sort must be stable: it keeps the query order inside a type, and the
    // table order of special_rules inside special_unlinked.
    std::stable_sort(issues.begin(), issues.end(), [](const Issue& a, const Issue& b) {
        return a.severity != b.severity ? a.severity < b.severity : a.type < b.type;
    });
    std::int64_t counted = 0;
    Json summary = Json::object(), items = Json::array();
    // Counting comes before the cap, and the cap skips with continue rather than leaving the loop,
    // so total and summary include issues that are not listed. They count fetched rows, though, so
    // each query's LIMIT bounds them too.
    for (auto& i : issues) {
        if (i.type != "vacant_ok") ++counted;
        summary[i.type] = json_int(summary.value(i.type, Json(0))) + 1;
        if (items.size() >= kListed) continue;
        items.push_back(Json{{"type", i.type},
                             {"severity", i.severity},
                             {"title", std::move(i.title)},
                             {"ref_type", i.ref_type},
                             {"ref_id", std::move(i.ref_id)},
                             {"extra", std::move(i.extra)},
                             {"goto", i.go}});
    }
    // info_total includes vacant_ok while total does not. Each counted issue costs two points: 12
    // issues leave 100 - 24 = 76, and from 50 on the inner min holds the deduction at 100, so the
    // score is 0.
    return Json{{"total", counted},
                {"info_total", issues.size()},
                {"summary", std::move(summary)},
                {"items", std::move(items)},
                {"score", std::max<std::int64_t>(0, 100 - std::min<std::int64_t>(100, 2 * counted))}};
}

}  // namespace vamor::api
