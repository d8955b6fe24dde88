/*
 * Runs the reimbursement register: each clerk records expenses and moves them through five stages,
 * from pending to paid. Every query on the caller's entries is limited by created_by, and
 * top-level rows have a null parent_id. Several pending entries can be joined into a bundle, which
 * is itself a row in the same table, with the entries as its children. From then on the bundle
 * moves and its children follow, until taking it back from invoiced dissolves it. Changes of stage
 * run in a transaction and repeat the expected stage in the SQL, so a concurrent change is
 * refused.
 */
#include "api/assistant_tools/reimbursements.hpp"

#include <array>

#include "api/assistant_tools/money_books.hpp"
#include "api/assistant_tools/portal_gate.hpp"
#include "api/assistant_tools/reimburse_categories.hpp"
#include "api/form_fields.hpp"
#include "api/paging.hpp"
#include "api/sql_in_list.hpp"
#include "api/storage/transaction.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

// One step of the workflow. date_column is joined into SQL text as a column name, so it must be a
// fixed literal from this table and never request data.
struct Stage {
    const char* code;
    const char* label;
    const char* date_column;
};
// The order is the workflow: advance goes to index + 1 and retreat to index - 1. Index 0 must stay
// pending, the default of the list and the stage a dissolved bundle returns to, and index 1 must
// stay invoiced, where retreat dissolves bundles. The codes also appear as literals in the SQL
// below.
constexpr std::array<Stage, 5> kStages{{{"pending", "待报账", "registered_at"},
                                        {"invoiced", "已开票", "invoiced_at"},
                                        {"counted", "已统计", "counted_at"},
                                        {"claimed", "已报账", "claimed_at"},
                                        {"paid", "已支付", "paid_at"}}};

constexpr const char* kMissing = "记录不存在";
constexpr const char* kChanged = "状态已变更，请刷新";
constexpr const char* kNeedsProject = "该费用项需关联项目。项目资料库尚未完善，暂不能报账。";

// Index of the stage `code`, or -1 for a code that names none.
int stage_index(const Json& code) {
    for (std::size_t i = 0; i < kStages.size(); ++i)
        if (code == kStages[i].code) return static_cast<int>(i);
    return -1;
}

Json stage_answer(const Stage& stage) { return Json{{"ok", true}, {"status", stage.code}, {"label", stage.label}}; }

// Shared by add and update, which read blanks differently. A missing date or a zero amount is an
// error in add, while in update it means "keep what is stored".
struct ReimburseIn {
    std::optional<std::string> occur_date;
    std::string category;
    double amount = 0;
    std::string summary, note;
};

ReimburseIn parse_reimburse_in(const Body& body) {
    Fields f(body);
    ReimburseIn in;
    in.occur_date = date_or_null(f, "occur_date", false);
    in.category = f.text("category", "");
    in.amount = money(f.number("amount", 0));
    in.summary = u8_truncate(trim(f.text("summary", "")), 255);
    in.note = u8_truncate(trim(f.text("note", "")), 255);
    f.done();
    return in;
}

// Zero is refused, the upper limit itself is accepted. Callers pass an amount that has already
// gone through money().
void check_amount(double amount) {
    if (amount <= 0) throw HttpError(400, "金额必须大于 0");
    if (amount > kMaxMoney) throw HttpError(400, "金额不能超过 9999999999.99");
}

// The caller's top-level entry `rid` (read for update inside a transaction), else 404.
db::Row own_entry(db::Connection& conn, const Json& user, std::int64_t rid) {
    // An entry of another clerk, an entry inside a bundle and an unknown id all give the same 404.
    // Children therefore cannot be edited, deleted or moved on their own; the bundle has to be
    // dissolved first.
    auto row = conn.fetch_one(std::string("SELECT * FROM reimburse_records WHERE id=%s AND created_by=%s AND "
                                          "parent_id IS NULL") +
                                  db::locking_read(conn),
                              {rid, user["id"]});
    if (!row) throw HttpError(404, kMissing);
    return std::move(*row);
}

// Takes the row by value so callers can move it in; the amount goes through money() on the way
// out, as it does on the way in.
Json answer_row(db::Row row) {
    row["amount"] = money(row["amount"]);
    return row;
}

void summary(App& app, const Services& s) {
    app.get("/api/portal/reimburse/summary", [&s](Request& rq) -> Reply {
        const Json user = require_portal_finance(s, rq);
        auto block = s.db();
        Json statuses = Json::array(), labels = Json::object(), counts = Json::object();
        // Every stage is seeded with zeros first, because GROUP BY returns no row for a stage
        // without entries. The statuses array carries the workflow order for the client.
        for (const auto& stage : kStages) {
            statuses.push_back(stage.code);
            labels[stage.code] = stage.label;
            counts[stage.code] = Json{{"count", 0}, {"amount", 0.0}, {"label", stage.label}};
        }
        // Only top-level rows are summed. A bundle's amount already holds its children's, so
        // counting both would double it: children of 30 and 20 under a bundle of 50 must give 50,
        // not 100.
        for (const auto& row : block->fetch_all("SELECT status, COUNT(*) AS n, SUM(amount) AS total FROM "
                                                "reimburse_records WHERE created_by=%s AND parent_id IS NULL "
                                                "GROUP BY status",
                                                {user["id"]})) {
            const int i = stage_index(row["status"]);
            // A status outside kStages has no slot in the answer and is left out.
            if (i < 0) continue;
            counts[kStages[i].code]["count"] = json_int(row["n"]);
            counts[kStages[i].code]["amount"] = money(row["total"]);
        }
        return Json{{"statuses", std::move(statuses)}, {"labels", std::move(labels)}, {"summary", std::move(counts)}};
    });
}

void list(App& app, const Services& s) {
    app.get("/api/portal/reimburse/records", [&s](Request& rq) -> Reply {
        const Json user = require_portal_finance(s, rq);
        // An unknown status gives -1, which max raises to 0, so the list falls back to pending
        // instead of failing.
        const int i = std::max(stage_index(rq.query_text("status", "pending")), 0);
        const Stage& stage = kStages[i];
        // The SQL text and params grow side by side: each added %s needs its value appended in the
        // same order.
        std::string where = " WHERE created_by=%s AND parent_id IS NULL AND status=%s";
        db::Params params{user["id"], stage.code};
        // Adds a half-open range, from the first bound up to but not including the second. When
        // month_range gives nothing, no condition is added and all months are listed.
        const auto within = [&](const char* column, const std::string& month) {
            if (const auto range = month_range(month)) {
                where += std::string(" AND ") + column + ">=%s AND " + column + "<%s";
                params.insert(params.end(), {range->from, range->to});
            }
        };
        within("occur_date", rq.query_text("occur_month"));
        // The operation month is tested against the date of the stage being listed: for claimed
        // entries that is claimed_at, for pending ones registered_at.
        within(stage.date_column, rq.query_text("op_month"));
        if (const std::string q = trim(rq.query_text("q")); !q.empty()) {
            where += " AND (summary LIKE %s OR note LIKE %s OR category LIKE %s)";
            // Three copies of the pattern, one for each LIKE above.
            params.insert(params.end(), 3, like_pattern(q));
        }
        auto block = s.db();
        Json items = Json::array();
        for (auto& row : block->fetch_all("SELECT * FROM reimburse_records" + where + " ORDER BY id DESC", params)) {
            const Json& date = row[stage.date_column];
            // op_date gives the client one field to show whatever the stage; a null date becomes
            // an empty string.
            row["op_date"] = date.is_null() ? Json("") : date;
            // Only bundles get a details array, read with one more query per bundle. Children are
            // ordered by the day the expense occurred, with the id settling ties.
            if (json_int(row["is_bundle"]) == 1) {
                Json details = Json::array();
                for (auto& child : block->fetch_all("SELECT * FROM reimburse_records WHERE created_by=%s AND "
                                                    "parent_id=%s ORDER BY occur_date, id",
                                                    {user["id"], row["id"]}))
                    details.push_back(answer_row(std::move(child)));
                row["details"] = std::move(details);
            }
            items.push_back(answer_row(std::move(row)));
        }
        // Counted before items is moved into the answer, since a moved-from array can no longer be
        // relied on for its size.
        const auto n = items.size();
        return Json{{"items", std::move(items)}, {"total", n}, {"status", stage.code}};
    });
}

void add(App& app, const Services& s) {
    app.post("/api/portal/reimburse/records", [&s](Request& rq) -> Reply {
        const Json user = require_portal_write(s, rq);
        const ReimburseIn in = parse_reimburse_in(rq.body());
        if (!in.occur_date) throw HttpError(400, "请填写有效发生日期");
        check_amount(in.amount);
        std::int64_t id = 0;
        std::string category;
        {
            auto block = s.db();
            auto& conn = block.conn();
            // A category that resolve_category creates and the entry that uses it belong to the
            // same transaction.
            db::begin_transaction(conn);
            const Category c = resolve_category(conn, in.category, user["id"]);
            if (c.require_project) throw HttpError(400, kNeedsProject);
            category = c.name;
            // A new entry starts as pending, and registered_at, the date column of that stage, is
            // set to today at once. The category name comes from resolve_category, so it is the
            // trimmed form and not the raw text.
            id = conn.execute("INSERT INTO reimburse_records(created_by, status, occur_date, category, amount, summary, "
                              "note, is_bundle, registered_at, created_at, updated_at) "
                              "VALUES(%s,'pending',%s,%s,%s,%s,%s,0,%s,%s,%s)",
                              {user["id"], *in.occur_date, category, in.amount, in.summary, in.note, today_local(),
                               now_local(), now_local()})
                     .lastrowid;
        }
        // Logged after the inner scope has closed the database block; id and category are declared
        // outside it for that reason.
        s.write_log(user, "create", "reimburse_records", id, category);
        return Json{{"id", id}};
    });
}

// An entry's reason and remark can be replaced but not emptied; date, category and amount change
// only while it is pending (a blank value keeps the stored one).
void update(App& app, const Services& s) {
    app.put("/api/portal/reimburse/records/{rid}", [&s](Request& rq) -> Reply {
        const Json user = require_portal_write(s, rq);
        const std::int64_t rid = rq.path_int("rid");
        const ReimburseIn in = parse_reimburse_in(rq.body());
        auto block = s.db();
        auto& conn = block.conn();
        db::begin_transaction(conn);
        const db::Row entry = own_entry(conn, user, rid);
        // Blank text falls back to the stored value, as the parser does not tell an empty field
        // from one that was not sent.
        const Json summary = in.summary.empty() ? entry["summary"] : Json(in.summary);
        const Json note = in.note.empty() ? entry["note"] : Json(in.note);
        // Past pending only the two texts are written. Any date, category or amount in the request
        // is ignored without an error.
        if (entry["status"] != "pending") {
            conn.execute("UPDATE reimburse_records SET summary=%s, note=%s, updated_at=%s WHERE id=%s",
                         {summary, note, now_local(), rid});
            return Json{{"ok", true}};
        }
        const Json occur_date = in.occur_date ? Json(*in.occur_date) : entry["occur_date"];
        // Zero stands for "not sent". A sent -5 is not zero, so it reaches check_amount and is
        // refused.
        const double amount = in.amount == 0 ? money(entry["amount"]) : in.amount;
        check_amount(amount);
        // A kept category is resolved again too, so an entry whose category has since been marked
        // as needing a project cannot be saved while pending.
        const Category c = resolve_category(
            conn, trim(in.category).empty() ? entry["category"].get<std::string>() : in.category, user["id"]);
        if (c.require_project) throw HttpError(400, kNeedsProject);
        // Repeats owner, stage and top level in the WHERE clause, so the statement itself cannot
        // touch an entry that is no longer pending.
        conn.execute("UPDATE reimburse_records SET occur_date=%s, category=%s, amount=%s, summary=%s, note=%s, "
                     "updated_at=%s WHERE id=%s AND created_by=%s AND status='pending' AND parent_id IS NULL",
                     {occur_date, c.name, amount, summary, note, now_local(), rid, user["id"]});
        return Json{{"ok", true}};
    });
}

void remove(App& app, const Services& s) {
    app.del("/api/portal/reimburse/records/{rid}", [&s](Request& rq) -> Reply {
        const Json user = require_portal_write(s, rq);
        const std::int64_t rid = rq.path_int("rid");
        auto block = s.db();
        const db::Row entry = own_entry(block.conn(), user, rid);
        // Separates a wrong stage (400) from a missing entry (404). The DELETE repeats the
        // conditions, so an entry that leaves pending in between is not removed.
        if (entry["status"] != "pending") throw HttpError(400, "仅待报账可删除");
        block->execute("DELETE FROM reimburse_records WHERE id=%s AND created_by=%s AND status='pending' AND "
                       "parent_id IS NULL",
                       {rid, user["id"]});
        return Json{{"ok", true}};
    });
}

// Moves the caller's entry from the stage read to `to`, setting the date column `column` to `date`
// (null clears it), in one update that repeats the owner, the stage and the top level (400
// "状态已变更，请刷新" when another request moved it first); its children follow.
void move_entry(db::Connection& conn, const Json& user, std::int64_t rid, const Stage& from, const Stage& to,
                const char* column, const Json& date) {
    // Shared start of both updates. Its three placeholders are status, date and updated_at, in
    // that order, so both parameter lists must begin with those values.
    const std::string set = std::string("UPDATE reimburse_records SET status=%s, ") + column + "=%s, updated_at=%s";
    if (conn.execute(set + " WHERE id=%s AND created_by=%s AND parent_id IS NULL AND status=%s",
                     {to.code, date, now_local(), rid, user["id"], from.code})
            .rowcount <= 0)
        throw HttpError(400, kChanged);
    // Runs only after the parent has moved. Its row count is not checked, because a plain entry
    // has no children and zero rows is normal.
    conn.execute(set + " WHERE parent_id=%s", {to.code, date, now_local(), rid});
}

void advance(App& app, const Services& s) {
    app.post("/api/portal/reimburse/records/{rid}/advance", [&s](Request& rq) -> Reply {
        const Json user = require_portal_write(s, rq);
        const std::int64_t rid = rq.path_int("rid");
        auto block = s.db();
        auto& conn = block.conn();
        db::begin_transaction(conn);
        const int i = stage_index(own_entry(conn, user, rid)["status"]);
        // Paid has index 4, and 4 + 1 reaches the size of 5, so it cannot advance. A status
        // outside kStages (-1) is refused here as well.
        if (i < 0 || i + 1 >= static_cast<int>(kStages.size())) throw HttpError(400, "已是最后一步");
        const Stage& next = kStages[i + 1];
        // The date written belongs to the stage being entered: going from invoiced to counted sets
        // counted_at to today and leaves invoiced_at as it was.
        move_entry(conn, user, rid, kStages[i], next, next.date_column, today_local());
        return stage_answer(next);
    });
}

void retreat(App& app, const Services& s) {
    app.post("/api/portal/reimburse/records/{rid}/retreat", [&s](Request& rq) -> Reply {
        const Json user = require_portal_write(s, rq);
        const std::int64_t rid = rq.path_int("rid");
        auto block = s.db();
        auto& conn = block.conn();
        db::begin_transaction(conn);
        const db::Row entry = own_entry(conn, user, rid);
        const int i = stage_index(entry["status"]);
        if (i <= 0) throw HttpError(400, "已在待报账，不能再退");
        if (json_int(entry["is_bundle"]) == 1 && i == 1) {  // a bundle taken back from invoiced is dissolved
            // The bundle row goes first, and its row count proves it was still invoiced; only then
            // are the children released. Deleting it keeps the amount from being counted twice
            // once the children are top-level again.
            if (conn.execute("DELETE FROM reimburse_records WHERE id=%s AND created_by=%s AND status='invoiced'",
                             {rid, user["id"]})
                    .rowcount <= 0)
                throw HttpError(400, kChanged);
            // Children are found by the deleted bundle's id, which this method still holds in rid.
            // They return to pending with their own category, amount and registered_at, and only
            // lose the invoice date.
            conn.execute("UPDATE reimburse_records SET parent_id=NULL, status='pending', invoiced_at=NULL, updated_at=%s "
                         "WHERE parent_id=%s",
                         {now_local(), rid});
            return stage_answer(kStages[0]);
        }
        // The date cleared belongs to the stage being left: claimed (3) back to counted (2)
        // empties claimed_at and keeps counted_at. The children of a bundle past invoiced step
        // back with it.
        move_entry(conn, user, rid, kStages[i], kStages[i - 1], kStages[i].date_column, nullptr);
        return stage_answer(kStages[i - 1]);
    });
}

struct BundleIn {
    db::Params ids;
    std::string category;
};

BundleIn parse_bundle_in(const Body& body) {
    Fields f(body);
    BundleIn in;
    in.category = f.text("bundle_category", "");
    const Json& ids = f.raw("ids");
    // A missing or null list is no type error; it ends as an empty selection, which bundle refuses
    // for having fewer than two ids.
    if (!ids.is_null() && !ids.is_array()) f.add_error("ids", "value is not a valid list", "type_error.list");
    std::vector<Json> sent;
    if (ids.is_array()) {
        for (const auto& id : ids) {
            // Booleans are ruled out by name so that true cannot pass as the id 1. The loop stops
            // at the first bad element, so a list reports one error at most.
            if (!web::json_to_int(id) || id.is_boolean()) {
                f.add_error("ids", "value is not a valid integer", "type_error.integer");
                break;
            }
            sent.push_back(id);
        }
    }
    f.done();
    in.ids = distinct_positive_ids(sent);
    return in;
}

// Three entries with different dates give "组合开票 3 笔" with the first and last date in brackets;
// when both are equal, the date is shown once.
std::string bundle_summary(std::size_t n, const std::string& earliest, const std::string& latest) {
    std::string text = "组合开票 " + std::to_string(n) + " 笔";
    return text + (earliest == latest ? "（" + earliest + "）" : "（" + earliest + "～" + latest + "）");
}

// One transaction: the bundle and the move of every entry into it stand or fall together, and an
// entry that is no longer the caller's pending top-level entry refuses the whole bundle.
void bundle(App& app, const Services& s) {
    app.post("/api/portal/reimburse/bundle", [&s](Request& rq) -> Reply {
        const Json user = require_portal_write(s, rq);
        const BundleIn in = parse_bundle_in(rq.body());
        if (in.ids.size() < 2) throw HttpError(400, "请至少勾选两条待报账再组合");
        constexpr const char* kStale = "部分记录不是待报账或已变更，请刷新后重试";
        auto block = s.db();
        auto& conn = block.conn();
        db::begin_transaction(conn);
        // The category belongs to the bundle row alone; the entries keep their own.
        const Category c = resolve_category(conn, in.category, user["id"]);
        if (c.require_project) throw HttpError(400, "汇总费用项需关联项目。项目资料库尚未完善，暂不能组合开票。");
        // Rows are locked by their ids alone: a lock taken through another index would meet the
        // other bundle's writes to it in the opposite order (a deadlock on MySQL).
        const std::string chosen = " WHERE id IN (" + placeholders(in.ids.size()) + ")";
        std::vector<db::Row> entries;
        for (auto& e : conn.fetch_all("SELECT id, created_by, parent_id, is_bundle, status, amount, occur_date FROM "
                                      "reimburse_records" + chosen + " ORDER BY id" + db::locking_read(conn),
                                      in.ids))
            if (json_int(e["created_by"]) == json_int(user["id"]) && e["parent_id"].is_null() &&
                json_int(e["is_bundle"]) == 0 && e["status"] == "pending")
                entries.push_back(std::move(e));
        // Each fetched row appears once however often its id is listed, so this comparison relies
        // on in.ids holding no duplicates. One unsuitable entry out of five leaves 4 < 5 and
        // refuses them all.
        if (entries.size() < in.ids.size()) throw HttpError(400, kStale);
        double total = 0;
        std::string earliest, latest;
        for (const auto& e : entries) {
            // money() is applied after each addition, so floating-point remainders do not pile up
            // over a long list.
            total = money(total + money(e["amount"]));
            const std::string date = e["occur_date"].get<std::string>();
            // An empty string means "none yet", so the first entry sets both ends. Dates are
            // compared as text, which follows the calendar only for fixed-width dates written year
            // first.
            if (earliest.empty() || date < earliest) earliest = date;
            if (latest.empty() || date > latest) latest = date;
        }
        const std::string today = today_local();
        // The bundle starts at invoiced, skipping pending, so both registered_at and invoiced_at
        // are set to today. Its own occurrence date is the latest among its entries.
        const auto id = conn.execute("INSERT INTO reimburse_records(created_by, status, occur_date, category, amount, "
                                     "summary, note, is_bundle, registered_at, invoiced_at, created_at, updated_at) "
                                     "VALUES(%s,'invoiced',%s,%s,%s,%s,'',1,%s,%s,%s,%s)",
                                     {user["id"], latest, c.name, total, bundle_summary(entries.size(), earliest, latest),
                                      today, today, now_local(), now_local()})
                            .lastrowid;
        // The values for SET come first and the ids after them, matching the order of the
        // placeholders in the statement.
        db::Params move{id, today, now_local()};
        move.insert(move.end(), in.ids.begin(), in.ids.end());
        // Every chosen row must be updated. A different count throws before the bundle's id is
        // returned, so a bundle whose total covers an entry it does not hold is never reported as
        // made.
        if (conn.execute("UPDATE reimburse_records SET parent_id=%s, status='invoiced', invoiced_at=%s, updated_at=%s" +
                             chosen,
                         move)
                .rowcount != static_cast<std::int64_t>(entries.size()))
            throw HttpError(400, kStale);
        return Json{{"id", id}};
    });
}

}  // namespace

// Adds the category routes as well, so register_portal needs only this one call for the whole
// reimbursement side.
void register_reimbursements(App& app, const Services& s) {
    summary(app, s);
    register_reimburse_categories(app, s);
    list(app, s);
    add(app, s);
    update(app, s);
    remove(app, s);
    advance(app, s);
    retreat(app, s);
    bundle(app, s);
}

}  // namespace vamor::api
