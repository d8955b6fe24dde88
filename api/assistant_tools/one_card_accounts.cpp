/*
 * Keeps the bank-account cards in head_onecards: lists, counts, an export, single-card writes and
 * a sync that creates cards from residents. Lists and counts join a card to its household and
 * village group, so a card without a stored group still shows one. Card rows are answered through
 * answer_row, which unifies account and status and masks numbers. Input runs through
 * parse_card_in, check_unique and card_values, in that order. The joins need the resident_id
 * column, which the registered schema step adds.
 */
#include "api/assistant_tools/one_card_accounts.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "api/assistant_tools/bulk_insert.hpp"
#include "api/assistant_tools/xlsx_cells.hpp"
#include "api/number_search.hpp"
#include "api/paging.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

constexpr const char* kMissing = "一卡通记录不存在";
constexpr const char* kTarget = "head_onecard";
// The statuses accepted on writing, and the order in which the summary and the filter choices list
// them.
const std::vector<std::string> kStatuses{"正常", "未登记", "挂失", "注销"};

// The rows with the household they belong to (their own, else their resident's) and its group.
constexpr const char* kJoined =
    " FROM head_onecards c LEFT JOIN residents lr ON lr.id=c.resident_id"
    " LEFT JOIN households lh ON lh.id=COALESCE(c.household_id, lr.household_id)"
    " LEFT JOIN village_groups lg ON lg.id=lh.group_id";
// The live group: the stored one when not blank, else the joined village group's name.
constexpr const char* kLiveGroup =
    "(CASE WHEN TRIM(COALESCE(c.group_name,''))<>'' THEN TRIM(c.group_name) ELSE TRIM(COALESCE(lg.name,'')) END)";

// Stored statuses as they are read: the older "未发卡" is "未登记", an empty one "正常".
std::string read_status(const Json& stored) {
    const std::string s = trim(value_text(stored));
    if (s.empty()) return "正常";
    if (s == "未发卡") return "未登记";
    // Other texts pass unchanged, so a stored status outside kStatuses stays visible in answers
    // and in the summary.
    return s;
}

// Looks before it alters, so it can run again and again: it is a schema step and is also called at
// the start of each sync. The column has to be there before its index.
void ensure_resident_link(db::Connection& conn) {
    if (conn.fetch_all("SHOW COLUMNS FROM head_onecards LIKE 'resident_id'").empty())
        conn.execute(conn.is_sqlite() ? "ALTER TABLE head_onecards ADD COLUMN resident_id INTEGER DEFAULT NULL"
                                      : "ALTER TABLE head_onecards ADD COLUMN resident_id INT UNSIGNED NULL "
                                        "COMMENT '关联居民' AFTER household_id");
    // SQLite knows IF NOT EXISTS for an index; MySQL does not, so there the index is looked up
    // first.
    if (conn.is_sqlite()) {
        conn.execute("CREATE INDEX IF NOT EXISTS idx_hoc_resident ON head_onecards(resident_id)");
    } else if (conn.fetch_all("SHOW INDEX FROM head_onecards WHERE Key_name='idx_hoc_resident'").empty()) {
        conn.execute("ALTER TABLE head_onecards ADD KEY idx_hoc_resident (resident_id)");
    }
}

// Rows without a stored group take their village group's name.
void backfill_empty_groups(db::Connection& conn) noexcept {
    // The function is noexcept, so an exception leaving it would end the process. A failure midway
    // leaves the remaining rows empty, and a later call selects them again.
    try {
        // Selects cards with no stored group whose village group has a name. A filled row no
        // longer matches, so repeated calls find nothing more to do.
        const auto rows = conn.fetch_all(std::string("SELECT c.id, TRIM(lg.name) AS g") + kJoined +
                                         " WHERE COALESCE(c.group_name,'')='' AND TRIM(COALESCE(lg.name,''))<>''");
        for (const auto& row : rows)
            conn.execute("UPDATE head_onecards SET group_name=%s WHERE id=%s", {row["g"], row["id"]});
    } catch (const std::exception&) {
        // The lists read the live group anyway.
    }
}

// "1=1" lets conditions be appended with " AND". The sql names c and lg, so it works only behind
// kJoined.
struct Where {
    std::string sql = " WHERE 1=1";
    db::Params params;
};

// Conditions are joined by AND, and each one pushes its params in the order of its %s marks.
// `with_household` admits the household filter.
Where filters(const Request& rq, bool plain, bool with_household) {
    Where w;
    if (const std::string q = trim(rq.query_text("q")); !q.empty()) {
        // The params must follow the marks: name first, then what the two number_match calls add,
        // then card number, bank account and group. The calls stand in statements of their own
        // because C++ leaves the order of calls within one chain of + open.
        w.params.push_back(like_pattern(q));
        // Callers who see numbers masked find a card only by a whole number.
        const std::string id_card = number_match("c.id_card", NumberKind::id_card, q, plain, w.params);
        const std::string phone = number_match("c.phone", NumberKind::phone, q, plain, w.params);
        w.sql += " AND (c.head_name LIKE %s OR " + id_card + " OR " + phone +
                 " OR c.card_no LIKE %s OR c.bank_account LIKE %s OR " + kLiveGroup + " LIKE %s)";
        w.params.insert(w.params.end(), 3, like_pattern(q));
    }
    // Compares the group as displayed, so a card that gets its group through its household is
    // found too.
    if (const std::string g = trim(rq.query_text("group_name")); !g.empty()) {
        w.sql += std::string(" AND ") + kLiveGroup + "=%s";
        w.params.push_back(g);
    }
    if (std::string st = trim(rq.query_text("status")); !st.empty() && st != "全部") {
        if (st == "未发卡") st = "未登记";
        // Rows may still hold the older "未发卡", so asking for either word finds both.
        if (st == "未登记") {
            w.sql += " AND c.status IN ('未登记','未发卡')";
        } else {
            w.sql += " AND c.status=%s";
            w.params.push_back(st);
        }
    }
    if (const std::string card = trim(rq.query_text("card_no")); !card.empty()) {
        w.sql += " AND (c.card_no LIKE %s OR c.bank_account LIKE %s)";
        w.params.insert(w.params.end(), 2, like_pattern(card));
    }
    // Compares the card's own household_id, not the one reached through its resident. A value that
    // is not all digits is ignored.
    if (const std::string hid = trim(rq.query_text("household_id")); with_household && all_digits(hid)) {
        w.sql += " AND c.household_id=%s";
        w.params.push_back(hid);
    }
    return w;
}

// The card number wins and the bank account stands in when it is blank: card_no " " with
// bank_account "123" gives "123".
std::string account_of(const Json& row) {
    const std::string card = trim(value_text(row.value("card_no", Json())));
    return card.empty() ? trim(value_text(row.value("bank_account", Json()))) : card;
}

// An answer row: every column but issue_date, the account in both columns, the read status, the
// live group (`live` when the row was joined), numbers masked unless `plain`.
Json answer_row(const Services& s, db::Row row, bool plain) {
    Json out = Json::object();
    // Read before the loop, which moves the values out of the row.
    const std::string account = account_of(row);
    for (auto& [key, value] : row.items()) {
        if (key == "issue_date" || key == "live_group") continue;
        out[key] = std::move(value);
    }
    out["card_no"] = account;
    out["bank_account"] = account;
    out["person_name"] = out.value("head_name", Json());
    out["status"] = read_status(out.value("status", Json()));
    // live_group was skipped in the loop, so its value is still in the row. A row read without the
    // join, as for a single card, keeps its stored group, with null answered as an empty text.
    if (const auto it = row.find("live_group"); it != row.end()) {
        out["group_name"] = value_text(*it);
    } else if (out.value("group_name", Json()).is_null()) {
        out["group_name"] = "";
    }
    // Masking works on `out`, since the values in `row` have been moved away.
    out["id_card"] = s.mask_id_card(out.value("id_card", Json()), plain);
    out["phone"] = s.mask_phone(out.value("phone", Json()), plain);
    return out;
}

std::vector<std::string> live_groups(db::Connection& conn) {
    std::vector<std::string> groups;
    for (const auto& row : conn.fetch_all(std::string("SELECT DISTINCT ") + kLiveGroup + " AS g" + kJoined))
        if (auto g = value_text(row["g"]); !g.empty()) groups.push_back(std::move(g));
    // Sorted again in byte order, as the query asks for none; std::unique drops only neighbours,
    // so it needs the sort before it.
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    return groups;
}

Json filters_json(db::Connection& conn) { return Json{{"groups", live_groups(conn)}, {"statuses", kStatuses}}; }

// The marks in `tail` come after those of the filter, so `extra` is appended behind a copy of its
// params. Ordering by id keeps the pages of a list in one sequence.
std::vector<db::Row> filtered_rows(db::Connection& conn, const Where& w, const std::string& tail = "",
                                   db::Params extra = {}) {
    db::Params params = w.params;
    params.insert(params.end(), extra.begin(), extra.end());
    return conn.fetch_all(std::string("SELECT c.*, ") + kLiveGroup + " AS live_group" + kJoined + w.sql +
                              " ORDER BY c.id DESC" + tail,
                          params);
}

// A checked card. The ids are JSON null when not given, and `account` is the one number that goes
// into both account columns.
struct CardIn {
    Json household_id, resident_id;
    std::string group_name, head_name, id_card, phone, account, bank_name, remark, status;
};

CardIn parse_card_in(const Body& body) {
    web::Fields f(body);
    CardIn in;
    const auto hid = f.opt_integer("household_id");
    const auto rid = f.opt_integer("resident_id");
    in.household_id = hid ? Json(*hid) : Json();
    in.resident_id = rid ? Json(*rid) : Json();
    in.group_name = trim(f.text("group_name", ""));
    in.head_name = trim(f.text("head_name", ""));
    in.id_card = trim(f.text("id_card", ""));
    in.phone = trim(f.text("phone", ""));
    const std::string card_no = trim(f.text("card_no", ""));
    const std::string bank_account = trim(f.text("bank_account", ""));
    in.bank_name = trim(f.text("bank_name", ""));
    in.remark = trim(f.text("remark", ""));
    in.status = trim(f.text("status", "正常"));
    f.done();
    if (in.head_name.empty()) throw HttpError(400, "请填写姓名");
    // The default above covers a missing status; this covers one sent blank.
    if (in.status.empty()) in.status = "正常";
    // Has to come before the check, because kStatuses does not contain the older word.
    if (in.status == "未发卡") in.status = "未登记";
    if (std::find(kStatuses.begin(), kStatuses.end(), in.status) == kStatuses.end())
        throw HttpError(400, "状态须为：正常/未登记/挂失/注销");
    // If both are sent and differ, the card number is kept and the bank account dropped.
    in.account = card_no.empty() ? bank_account : card_no;
    return in;
}

// The uniqueness checks against every row but `except`.
void check_unique(db::Connection& conn, const CardIn& in, std::int64_t except) {
    // An empty ID-card number or account is not checked, so many cards may lack them. On an update
    // `except` is the card's own id, so saving it unchanged does not collide with itself.
    if (!in.id_card.empty() && conn.fetch_one("SELECT id FROM head_onecards WHERE id_card=%s AND id<>%s", {in.id_card, except}))
        throw HttpError(400, "该身份证已有一卡通档案");
    // The account is looked for in both columns, because a stored row may have it in just one of
    // them.
    if (!in.account.empty() &&
        conn.fetch_one("SELECT id FROM head_onecards WHERE (card_no=%s OR bank_account=%s) AND id<>%s",
                       {in.account, in.account, except}))
        throw HttpError(400, "该银行账号已存在");
}

// The eleven values in the column order of the INSERT and the UPDATE, with the account on both
// sides of the bank name. Callers append the timestamps, and for an update the id.
db::Params card_values(const CardIn& in) {
    return {in.household_id, in.resident_id, in.group_name, in.head_name, in.id_card, in.phone, in.account,
            in.bank_name, in.account, in.status, in.remark};
}

// One card row as the sync knows it; `pending` rows are still to be inserted.
struct SyncRow {
    std::int64_t id = 0;
    Json household_id, resident_id;
    std::string group_name;
    db::Params pending;
};

// `skipped` counts residents for whom a card was found, even if its group was then filled in.
// Residents without a name are in neither count.
struct SyncCounts {
    std::int64_t created = 0, skipped = 0;
};

// Gives each living, named resident without a card a new one, and fills in the group of cards that
// lack it. All matching is done in memory on the cards read at the start, and new cards are
// inserted together at the end.
SyncCounts sync_from_residents(db::Connection& conn) {
    // The SELECT below reads resident_id, so the column must exist first.
    ensure_resident_link(conn);
    std::vector<SyncRow> rows;
    // Both maps hold positions in `rows`, not pointers, because the vector may move its elements
    // as it grows.
    std::map<std::string, std::size_t> by_card;
    std::map<std::int64_t, std::size_t> by_resident;
    for (const auto& r : conn.fetch_all("SELECT id, id_card, resident_id, household_id, group_name FROM head_onecards ORDER BY id")) {
        rows.push_back({json_int(r["id"]), r["household_id"], r["resident_id"], value_text(r["group_name"]), {}});
        const std::string card = value_text(r["id_card"]);
        // emplace keeps the first entry, so of several cards with the same number the one with the
        // lowest id is used.
        if (!card.empty()) by_card.emplace(card, rows.size() - 1);
        if (r["resident_id"].is_number()) by_resident.emplace(json_int(r["resident_id"]), rows.size() - 1);
    }
    // A null or empty life_status counts as living. The condition on deleted households sits in
    // the join, so their residents are still read, but with an empty group.
    const auto residents = conn.fetch_all(
        "SELECT r.id, r.name, r.id_card, r.phone, r.household_id, TRIM(COALESCE(g.name,'')) AS group_name"
        " FROM residents r LEFT JOIN households h ON h.id=r.household_id AND h.deleted_at IS NULL"
        " LEFT JOIN village_groups g ON g.id=h.group_id"
        " WHERE r.deleted_at IS NULL AND (r.life_status IS NULL OR r.life_status IN ('在世','')) ORDER BY r.id");
    SyncCounts counts;
    std::vector<std::size_t> inserts;
    for (const auto& r : residents) {
        const std::string name = trim(value_text(r["name"]));
        if (name.empty()) continue;
        const std::int64_t rid = json_int(r["id"]);
        const std::string card = trim(value_text(r["id_card"]));
        const std::string group = value_text(r["group_name"]);
        std::optional<std::size_t> found;
        // The ID-card number is tried before the resident link, so a card entered by hand without
        // a link is recognised and not created twice.
        if (!card.empty()) {
            if (const auto it = by_card.find(card); it != by_card.end()) found = it->second;
        }
        if (!found) {
            if (const auto it = by_resident.find(rid); it != by_resident.end()) found = it->second;
        }
        if (found) {
            ++counts.skipped;
            SyncRow& row = rows[*found];
            // Nothing to do when the resident brings no group or the card has one already; a
            // stored group is not overwritten.
            if (group.empty() || !trim(row.group_name).empty()) continue;
            row.group_name = group;
            // Links are filled only where null, the same rule as COALESCE in the UPDATE below, so
            // the copy in memory keeps in step with the table.
            if (row.household_id.is_null()) row.household_id = r["household_id"];
            if (row.resident_id.is_null()) row.resident_id = rid;
            // The match can be a card created earlier in this run, when two residents share an
            // ID-card number. It is not in the table yet and its id is 0, so the waiting values
            // are changed instead; positions 0 to 2 are household, resident and group.
            if (!row.pending.empty()) {
                row.pending[0] = row.household_id;
                row.pending[1] = row.resident_id;
                row.pending[2] = group;
                continue;
            }
            // The error is caught per card, so one failed update does not stop the sync.
            try {
                conn.execute("UPDATE head_onecards SET group_name=%s, household_id=COALESCE(household_id,%s),"
                             " resident_id=COALESCE(resident_id,%s) WHERE id=%s",
                             {group, r["household_id"], rid, row.id});
            } catch (const db::DbError&) {
                // The row keeps its links; the group back-fill may still give it the group.
            }
            continue;
        }
        SyncRow row;
        row.household_id = r["household_id"];
        row.resident_id = rid;
        row.group_name = group;
        // The values follow the column list given to insert_rows, without the two timestamps. The
        // account columns are empty, hence the status "未登记".
        row.pending = {r["household_id"], rid, group, name, card, r["phone"], "", "农村信用社", "", "未登记",
                       "由居民#" + std::to_string(rid) + "同步"};
        rows.push_back(std::move(row));
        // Entering the new card in both maps lets later residents find it: two residents with the
        // same ID-card number give created 1 and skipped 1.
        if (!card.empty()) by_card.emplace(card, rows.size() - 1);
        by_resident.emplace(rid, rows.size() - 1);
        inserts.push_back(rows.size() - 1);
        ++counts.created;
    }
    std::vector<db::Params> values;
    values.reserve(inserts.size());
    const std::string now = now_local();
    // The values are moved out only now, after the loop above can no longer change them. All new
    // cards get the same time.
    for (const auto i : inserts) {
        values.push_back(std::move(rows[i].pending));
        values.back().insert(values.back().end(), {now, now});
    }
    insert_rows(conn,
                "head_onecards(household_id, resident_id, group_name, head_name, id_card, phone, card_no, bank_name,"
                " bank_account, status, remark, created_at, updated_at)",
                values);
    // Runs after the insert, so it sees the new cards and also those whose update failed above.
    backfill_empty_groups(conn);
    return counts;
}

void read_routes(App& app, const Services& s) {
    app.get("/api/head-cards/filters", [&s](Request& rq) -> Reply {
        s.current_user(rq);
        auto block = s.db();
        // Even this GET may write to the table; a failure in the back-fill is swallowed and the
        // choices are answered all the same.
        backfill_empty_groups(block.conn());
        return filters_json(block.conn());
    });
    app.get("/api/head-cards/summary", [&s](Request& rq) -> Reply {
        s.current_user(rq);
        auto block = s.db();
        backfill_empty_groups(block.conn());
        std::map<std::string, std::int64_t> by_status;
        std::int64_t total = 0;
        // Grouped by the stored text and then added up by the status as read: 5 rows "正常" and 2
        // with an empty status make 7 "正常".
        for (const auto& row : block->fetch_all("SELECT status, COUNT(*) AS n FROM head_onecards GROUP BY status")) {
            by_status[read_status(row["status"])] += json_int(row["n"]);
            total += json_int(row["n"]);
        }
        Json statuses = Json::array();
        // Known statuses come first in their fixed order, without those that have no card. Each is
        // erased once listed, so the loop after this one adds just the others.
        for (const auto& st : kStatuses)
            if (const auto it = by_status.find(st); it != by_status.end()) {
                statuses.push_back({{"status", st}, {"count", it->second}});
                by_status.erase(it);
            }
        for (const auto& [st, n] : by_status) statuses.push_back({{"status", st}, {"count", n}});
        std::map<std::string, std::int64_t> by_group;
        for (const auto& row : block->fetch_all(std::string("SELECT ") + kLiveGroup + " AS g, COUNT(*) AS n" + kJoined +
                                                " GROUP BY " + kLiveGroup)) {
            const std::string g = value_text(row["g"]);
            // Cards without a group are counted under "未分组", so the group counts include them.
            by_group[g.empty() ? "未分组" : g] += json_int(row["n"]);
        }
        Json groups = Json::array();
        for (const auto& [g, n] : by_group) groups.push_back({{"group_name", g}, {"count", n}});
        return Json{{"total", total}, {"by_status", std::move(statuses)}, {"by_group", std::move(groups)}};
    });
    app.get("/api/head-cards", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        // One value governs both the search in filters and the masking in answer_row, and the two
        // must not part: a caller who sees masked numbers is also held to whole-number searches.
        const bool plain = s.can_see_plain(user, rq.query_bool("online", true));
        const Paging page = read_paging(rq, 50, 500);
        const Where w = filters(rq, plain, true);
        auto block = s.db();
        backfill_empty_groups(block.conn());
        // Counts over the same joins as the list, because the filter may refer to the joined
        // group.
        const Json total = block->fetch_value(std::string("SELECT COUNT(*)") + kJoined + w.sql, w.params);
        Json items = Json::array();
        for (auto& row : filtered_rows(block.conn(), w, " LIMIT %s OFFSET %s", {page.size, page.offset()}))
            items.push_back(answer_row(s, std::move(row), plain));
        // "online" returns whether the numbers are shown plain, which need not equal the flag in
        // the request.
        return Json{{"total", json_int(total)}, {"items", std::move(items)}, {"filters", filters_json(block.conn())},
                    {"online", plain}};
    });
    app.get("/api/head-cards/export", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        const bool plain = s.can_see_plain(user, rq.query_bool("online", true));
        // Passing false means a household_id in the request has no effect on the export.
        const Where w = filters(rq, plain, false);
        std::vector<db::Row> rows;
        {
            auto block = s.db();
            backfill_empty_groups(block.conn());
            rows = filtered_rows(block.conn(), w);
        }
        // The display name, or the username when that is missing or blank.
        const std::string operator_name = trim(value_text(user.value("display_name", Json()))).empty()
                                              ? value_text(user["username"])
                                              : value_text(user["display_name"]);
        Reply reply = s.xlsx_response(
            [&](lxw_workbook* wb) {
                lxw_worksheet* ws = new_sheet(wb, "一卡通");
                put_text(ws, 0, 0, "Vamor系统导出 · 一卡通（银行账号） · 操作人：" + operator_name + " · " + now_local());
                // The eleven headings match the key list below by position. Row 0 holds the title
                // line and row 1 these headings, so data begins at row 2.
                put_row(ws, 1, {"编号", "村民小组", "姓名", "身份证", "手机", "银行账号（一卡通）", "开户行", "状态", "户籍户ID",
                                "居民ID", "备注"});
                lxw_row_t r = 2;
                for (auto& raw : rows) {
                    // Moves the row out, so the callback can use `rows` just once.
                    const Json row = answer_row(s, std::move(raw), plain);
                    lxw_col_t c = 0;
                    for (const char* key : {"id", "group_name", "head_name", "id_card", "phone", "card_no", "bank_name",
                                            "status", "household_id", "resident_id", "remark"})
                        put_value(ws, r, c++, row.value(key, Json()));
                    ++r;
                }
            },
            "一卡通.xlsx");
        // The callback emptied the elements but not the vector, so its size is still the number of
        // exported rows.
        s.write_log(user, "export", kTarget, nullptr, "rows=" + std::to_string(rows.size()));
        return reply;
    });
    app.get("/api/head-cards/{cid}", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        const std::int64_t cid = rq.path_int("cid");
        const bool plain = s.can_see_plain(user, rq.query_bool("online", true));
        auto block = s.db();
        // Read without the joins, so the group answered here is the stored one.
        auto row = block->fetch_one("SELECT * FROM head_onecards WHERE id=%s", {cid});
        if (!row) throw HttpError(404, kMissing);
        return Json{{"item", answer_row(s, std::move(*row), plain)}};
    });
}

void write_routes(App& app, const Services& s) {
    // Both paths run the same sync, which works from the residents.
    for (const char* path : {"/api/head-cards/sync-from-residents", "/api/head-cards/sync-from-households"})
        app.post(path, [&s](Request& rq) -> Reply {
            const Json user = s.require_write(rq);
            SyncCounts counts;
            {
                auto block = s.db();
                counts = sync_from_residents(block.conn());
            }
            s.write_log(user, "create", kTarget, nullptr,
                        "sync created=" + std::to_string(counts.created) + " skipped=" + std::to_string(counts.skipped));
            return Json{{"created", counts.created}, {"skipped", counts.skipped}};
        });
    app.post("/api/head-cards", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const CardIn in = parse_card_in(rq.body());
        std::int64_t id = 0;
        {
            auto block = s.db();
            // 0 excludes no card, since generated ids start at 1.
            check_unique(block.conn(), in, 0);
            db::Params values = card_values(in);
            // These fill created_at and updated_at. issue_date is a literal NULL in the statement
            // and takes no param.
            values.insert(values.end(), {now_local(), now_local()});
            id = block
                     ->execute("INSERT INTO head_onecards(household_id, resident_id, group_name, head_name, id_card, phone,"
                               " card_no, bank_name, bank_account, status, remark, issue_date, created_at, updated_at)"
                               " VALUES(%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,NULL,%s,%s)",
                               values)
                     .lastrowid;
        }
        s.write_log(user, "create", kTarget, id, in.head_name);
        return Json{{"id", id}};
    });
    app.put("/api/head-cards/{cid}", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t cid = rq.path_int("cid");
        const CardIn in = parse_card_in(rq.body());
        {
            auto block = s.db();
            // Comes before the uniqueness check, so an unknown id answers 404 even if the input
            // would collide with another card.
            if (!block->fetch_one("SELECT id FROM head_onecards WHERE id=%s", {cid})) throw HttpError(404, kMissing);
            check_unique(block.conn(), in, cid);
            db::Params values = card_values(in);
            // The id goes last, for the mark in the WHERE. The statement also sets issue_date to
            // null on each update.
            values.insert(values.end(), {now_local(), cid});
            block->execute("UPDATE head_onecards SET household_id=%s, resident_id=%s, group_name=%s, head_name=%s, id_card=%s,"
                           " phone=%s, card_no=%s, bank_name=%s, bank_account=%s, status=%s, remark=%s, issue_date=NULL,"
                           " updated_at=%s WHERE id=%s",
                           values);
        }
        s.write_log(user, "update", kTarget, cid, in.head_name);
        return Json{{"ok", true}};
    });
    app.del("/api/head-cards/{cid}", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t cid = rq.path_int("cid");
        {
            auto block = s.db();
            // The throw on a missing card leaves before the log entry is written.
            if (block->execute("DELETE FROM head_onecards WHERE id=%s", {cid}).rowcount <= 0) throw HttpError(404, kMissing);
        }
        s.write_log(user, "delete", kTarget, cid, std::to_string(cid));
        return Json{{"ok", true}};
    });
}

}  // namespace

// Hands over the schema step before the routes whose joins read resident_id. The handlers keep a
// reference to s, which must outlive them.
void register_one_card_accounts(App& app, const Services& s) {
    s.add_schema_step("head_onecards_resident_link", ensure_resident_link);
    read_routes(app, s);
    write_routes(app, s);
}

}  // namespace vamor::api
