/*
 * Serves the shared cash ledger: totals, a filtered list, adding, changing and deleting entries,
 * and a CSV download. Handlers pass the portal gate first, require_portal_finance for reading and
 * require_portal_write for writing. The list and the CSV both take their rows from ledger_rows, so
 * they agree in filters, order and balances. Running balances are not stored but computed from the
 * whole table per request, so changing or deleting an old entry shifts the balances of all later
 * ones. Writes check their input with parse_ledger_in and are logged after their database block
 * has closed.
 */
#include "api/assistant_tools/ledger.hpp"

#include <cstdio>
#include <map>

#include "api/assistant_tools/money_books.hpp"
#include "api/assistant_tools/portal_gate.hpp"
#include "api/form_fields.hpp"
#include "api/paging.hpp"
#include "common/clock.hpp"
#include "common/csv.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

constexpr const char* kTable = "ledger_records";
constexpr const char* kMissing = "记录不存在";

struct LedgerIn {
    std::string type;
    double amount = 0;
    std::optional<std::string> record_date;
    std::string note;
};

// Checks in the order the clerks see them: amount, summary line, date.
LedgerIn parse_ledger_in(const Body& body) {
    Fields f(body);
    LedgerIn in;
    // Anything but exactly "income" is taken as an expense and raises no error.
    in.type = f.text("type", "expense") == "income" ? "income" : "expense";
    // Rounded before the checks below, so 0.004 becomes 0 and is refused instead of being stored
    // as 0.00.
    in.amount = money(f.number("amount", 0));
    in.record_date = date_or_null(f, "record_date", false);
    // Trimmed before the cut, so a note of blanks becomes empty and is refused below, while one
    // that is too long is shortened without an error.
    in.note = u8_truncate(trim(f.text("note", "")), 255);
    f.done();
    if (in.amount <= 0) throw HttpError(400, "金额必须大于 0");
    if (in.amount > kMaxMoney) throw HttpError(400, "金额不能超过 9999999999.99");
    if (in.note.empty()) throw HttpError(400, "请填写摘要");
    // A returned LedgerIn has a date because of this check; add and update dereference record_date
    // without testing it.
    if (!in.record_date) throw HttpError(400, "请填写有效日期");
    return in;
}

// "1=1" lets each condition be appended with " AND". An untouched Filter selects the whole ledger.
// The params must stand in the order of their %s marks.
struct Filter {
    std::string where = " WHERE 1=1";
    db::Params params;
};

Filter ledger_filter(const std::string& month, const std::string& type, const std::string& q) {
    Filter f;
    // The upper bound is excluded, so the length of the month does not matter: "2024-02" selects
    // from 2024-02-01 up to but not including 2024-03-01.
    if (const auto range = month_range(month)) {
        f.where += " AND record_date >= %s AND record_date < %s";
        f.params.insert(f.params.end(), {range->from, range->to});
    }
    // Another type value adds no condition, so both kinds are selected.
    if (type == "income" || type == "expense") {
        f.where += " AND type=%s";
        f.params.push_back(type);
    }
    if (const std::string needle = trim(q); !needle.empty()) {
        f.where += " AND (note LIKE %s OR category LIKE %s)";
        // The pattern goes in twice, once for each LIKE. Entries written here have an empty
        // category, so for them the note decides.
        f.params.insert(f.params.end(), 2, like_pattern(needle));
    }
    return f;
}

// Sums the entries the filter selects, so this balance is income less expense within the filter,
// unlike the running balance of a row.
Json totals(db::Connection& conn, const Filter& f) {
    const auto row = conn.fetch_one(
        std::string("SELECT SUM(CASE WHEN type='income' THEN amount ELSE 0 END) AS income, "
                    "SUM(CASE WHEN type='expense' THEN amount ELSE 0 END) AS expense, COUNT(*) AS n FROM ") +
            kTable + f.where,
        f.params);
    // SUM over no rows is null, which money turns into 0. The aggregate still gives one row, so
    // the dereference holds for an empty ledger.
    const double income = money((*row)["income"]);
    const double expense = money((*row)["expense"]);
    // The difference is rounded again because binary subtraction leaves a remainder: 0.3 - 0.1
    // gives 0.19999999999999998, answered as 0.2.
    return Json{{"income", income}, {"expense", expense}, {"balance", money(income - expense)},
                {"count", json_int((*row)["n"])}};
}

// The balance after each entry, over the whole ledger in the order of entry, whatever the filters.
std::map<std::int64_t, double> running_balances(db::Connection& conn) {
    std::map<std::int64_t, double> out;
    double balance = 0;
    // The order is by id, not by record_date, so an entry dated back is added at the end and
    // leaves earlier balances alone.
    for (const auto& row : conn.fetch_all(std::string("SELECT id, type, amount FROM ") + kTable + " ORDER BY id")) {
        const double amount = money(row["amount"]);
        // Income 100, expense 30.5 and income 5 give 100, 69.5 and 74.5. Rounding at each step
        // keeps binary errors from adding up over a long ledger.
        balance = money(row["type"] == "income" ? balance + amount : balance - amount);
        out[json_int(row["id"])] = balance;
    }
    return out;
}

// The filtered entries, newest first, each with its running balance.
std::vector<db::Row> ledger_rows(const Services& s, const Request& rq) {
    const Filter f = ledger_filter(rq.query_text("month"), rq.query_text("type"), rq.query_text("q"));
    auto block = s.db();
    auto rows = block->fetch_all(std::string("SELECT * FROM ") + kTable + f.where + " ORDER BY id DESC", f.params);
    const auto balances = running_balances(block.conn());
    for (auto& row : rows) {
        row["amount"] = money(row["amount"]);
        // The balances come from a second query; an id it did not return gets 0.
        const auto it = balances.find(json_int(row["id"]));
        row["running_balance"] = it == balances.end() ? 0.0 : it->second;
    }
    return rows;
}

// Two decimals in any case, so 5 is written as "5.00".
std::string amount_text(const Json& value) {
    char text[48];
    std::snprintf(text, sizeof text, "%.2f", money(value));
    return text;
}

void summary(App& app, const Services& s) {
    app.get("/api/portal/ledger/summary", [&s](Request& rq) -> Reply {
        require_portal_finance(s, rq);
        const std::string month = rq.query_text("month");
        auto block = s.db();
        const Json total = totals(block.conn(), Filter{});
        // Without a month the total is reused, saving a query. A month text that names no month
        // gives the same figures through a filter without conditions.
        const Json in_month = month.empty() ? total : totals(block.conn(), ledger_filter(month, "", ""));
        return Json{{"total", total},
                    {"month", in_month},
                    {"filtered", totals(block.conn(), ledger_filter(month, trim(rq.query_text("type")), rq.query_text("q")))}};
    });
}

void list(App& app, const Services& s) {
    app.get("/api/portal/ledger/records", [&s](Request& rq) -> Reply {
        require_portal_finance(s, rq);
        auto rows = ledger_rows(s, rq);
        const auto n = rows.size();
        return Json{{"items", std::move(rows)}, {"total", n}};
    });
}

void add(App& app, const Services& s) {
    app.post("/api/portal/ledger/records", [&s](Request& rq) -> Reply {
        const Json user = require_portal_write(s, rq);
        const LedgerIn in = parse_ledger_in(rq.body());
        std::int64_t id = 0;
        {
            auto block = s.db();
            // The category is written as an empty text, and both timestamps are set at creation.
            id = block
                     ->execute(std::string("INSERT INTO ") + kTable +
                                   "(type, category, amount, record_date, note, created_by, created_at, updated_at) "
                                   "VALUES(%s,'',%s,%s,%s,%s,%s,%s)",
                               {in.type, in.amount, *in.record_date, in.note, user["id"], now_local(), now_local()})
                     .lastrowid;
        }
        s.write_log(user, "create", kTable, id, u8_truncate(in.note, 80));
        return Json{{"id", id}};
    });
}

void update(App& app, const Services& s) {
    app.put("/api/portal/ledger/records/{rid}", [&s](Request& rq) -> Reply {
        const Json user = require_portal_write(s, rq);
        const std::int64_t rid = rq.path_int("rid");
        const LedgerIn in = parse_ledger_in(rq.body());
        {
            auto block = s.db();
            // This lookup decides on the 404, because by default MySQL reports 0 affected rows for
            // an UPDATE that changes no value. The body was checked before it, so bad input
            // answers 400 even for an unknown id.
            if (!block->fetch_one(std::string("SELECT id FROM ") + kTable + " WHERE id=%s", {rid}))
                throw HttpError(404, kMissing);
            block->execute(std::string("UPDATE ") + kTable +
                               " SET type=%s, category='', amount=%s, record_date=%s, note=%s, updated_at=%s WHERE id=%s",
                           {in.type, in.amount, *in.record_date, in.note, now_local(), rid});
        }
        s.write_log(user, "update", kTable, rid, u8_truncate(in.note, 80));
        return Json{{"ok", true}};
    });
}

void remove(App& app, const Services& s) {
    app.del("/api/portal/ledger/records/{rid}", [&s](Request& rq) -> Reply {
        const Json user = require_portal_write(s, rq);
        const std::int64_t rid = rq.path_int("rid");
        {
            auto block = s.db();
            // The row count of the DELETE shows whether the entry existed, so no lookup is needed.
            // The throw also skips the log entry.
            if (block->execute(std::string("DELETE FROM ") + kTable + " WHERE id=%s", {rid}).rowcount <= 0)
                throw HttpError(404, kMissing);
        }
        s.write_log(user, "delete", kTable, rid);
        return Json{{"ok", true}};
    });
}

void export_csv(App& app, const Services& s) {
    app.get("/api/portal/ledger/export.csv", [&s](Request& rq) -> Reply {
        require_portal_finance(s, rq);
        // The byte order mark lets spreadsheet programs recognise the text as UTF-8, without which
        // the Chinese headings may be misread.
        std::string csv(kUtf8Bom);
        // The six headings match the values of each line below by position.
        csv += csv_line({"编号", "类型", "日期", "摘要", "金额", "流水结余"});
        for (const auto& row : ledger_rows(s, rq))
            csv += csv_line({std::to_string(json_int(row["id"])), row["type"] == "income" ? "收入" : "支出",
                             value_text(row["record_date"]), value_text(row["note"]), amount_text(row["amount"]),
                             amount_text(row["running_balance"])});
        Reply reply = Reply::bytes(std::move(csv), "text/csv; charset=utf-8");
        reply.set_header("Content-Disposition", "attachment; filename=ledger.csv");
        return reply;
    });
}

}  // namespace

void register_ledger(App& app, const Services& s) {
    summary(app, s);
    list(app, s);
    add(app, s);
    update(app, s);
    remove(app, s);
    export_csv(app, s);
}

}  // namespace vamor::api
