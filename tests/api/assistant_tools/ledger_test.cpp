// The shared cash ledger over real HTTP: checks of an entry, the running balance in the order of
// entry, the filters and totals, changes and deletes with their op-log rows, and the CSV bytes.
#include "support/portal_helpers.hpp"

namespace vamor::test {
namespace {

// Gives the tests a staff account that is made a clerk, and helpers to add entries and read back
// their balances.
class LedgerTest : public ApiTest {
protected:
    void SetUp() override { make_clerk(api, As::staff); }
    // Adds an entry through the API and returns its id, which the tests need to address the entry
    // and to compare the order. An answer object without an id gives 0.
    std::int64_t add(const std::string& type, double amount, const std::string& date, const std::string& note) {
        const auto r = clerk.post("/api/portal/ledger/records",
                                  {{"type", type}, {"amount", amount}, {"record_date", date}, {"note", note}});
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json.value("id", std::int64_t{0});
    }
    // id -> running_balance of a list answer, in answer order.
    static std::vector<std::pair<std::int64_t, double>> balances(const HttpReply& r) {
        std::vector<std::pair<std::int64_t, double>> out;
        for (const auto& item : r.json["items"]) out.emplace_back(item["id"], item["running_balance"]);
        return out;
    }
    // Built with the fixture, before SetUp makes the account a clerk; the requests come after
    // both.
    Portal clerk{api, As::staff};
};

constexpr const char* kRecords = "/api/portal/ledger/records";

TEST_F(LedgerTest, EntriesAreCheckedBeforeAnythingIsStored) {
    // 0.004 is above zero but rounds to 0.00 in cents, so it is refused like a negative amount.
    // The note with an ordinary and an ideographic space counts as empty. A missing or null date
    // gets 400 with a message, while an impossible date or a non-numeric amount gets 422.
    const struct {
        Json body;
        int status;
        std::string detail;
    } cases[] = {
        {{{"amount", 0.004}, {"note", "x"}, {"record_date", "2026-01-02"}}, 400, "金额必须大于 0"},
        {{{"amount", -5}, {"note", "x"}, {"record_date", "2026-01-02"}}, 400, "金额必须大于 0"},
        {{{"amount", 1e11}, {"note", "x"}, {"record_date", "2026-01-02"}}, 400, "金额不能超过 9999999999.99"},
        {{{"amount", 5}, {"note", " \u3000"}, {"record_date", "2026-01-02"}}, 400, "请填写摘要"},
        {{{"amount", 5}, {"note", "x"}}, 400, "请填写有效日期"},
        {{{"amount", 5}, {"note", "x"}, {"record_date", nullptr}}, 400, "请填写有效日期"},
        {{{"amount", 5}, {"note", "x"}, {"record_date", "2026-02-30"}}, 422, ""},
        {{{"amount", "abc"}, {"note", "x"}, {"record_date", "2026-01-02"}}, 422, ""},
    };
    for (const auto& c : cases) {
        const auto r = clerk.post(kRecords, c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        if (!c.detail.empty()) {
            EXPECT_EQ(r.detail(), c.detail) << c.body;
        }
        EXPECT_EQ(clerk.put(std::string(kRecords) + "/1", c.body).status, c.status) << c.body;  // checks before the lookup
    }
    // A total of 0 shows that neither the refused posts nor the refused changes stored an entry.
    EXPECT_EQ(clerk.get(kRecords).json["total"], 0);
    // The body is valid here, so the request passes the checks and reaches the lookup, which
    // answers 404.
    const auto missing = clerk.put(std::string(kRecords) + "/99", {{"amount", 1}, {"note", "x"}, {"record_date", "2026-01-02"}});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.detail(), "记录不存在");
    EXPECT_EQ(clerk.del(std::string(kRecords) + "/99").detail(), "记录不存在");
}

TEST_F(LedgerTest, RunningBalanceFollowsTheOrderOfEntryWhateverTheFilters) {
    // Dates against the order of entry: the balance ignores them.
    const auto a = add("income", 100, "2026-03-09", "村集体收入");
    const auto b = add("expense", 30, "2026-01-05", "买办公用品");
    const auto c = add("income", 5.005, "2026-02-01", "利息");  // stored as 5.0 (half to even)
    const auto all = clerk.get(kRecords);
    ASSERT_EQ(all.status, 200) << all.body;
    // Newest entry first, while the balance builds up from the oldest: 100, then 100 - 30 = 70,
    // then 70 + 5 = 75.
    EXPECT_EQ(balances(all), (std::vector<std::pair<std::int64_t, double>>{{c, 75.0}, {b, 70.0}, {a, 100.0}}));
    EXPECT_EQ(all.json["total"], 3);
    const Json first = all.json["items"][2];
    EXPECT_EQ(first["type"], "income");
    EXPECT_EQ(first["category"], "");
    EXPECT_EQ(first["record_date"], "2026-03-09");
    EXPECT_EQ(first["created_by"], api.user_id(As::staff));
    EXPECT_EQ(first["amount"], 100.0);
    EXPECT_EQ(first["created_at"].get<std::string>().size(), 19u);
    // The expense keeps the balance of 70 it has in the full ledger. Computing it over the
    // filtered rows alone would give -30.
    EXPECT_EQ(balances(clerk.get(std::string(kRecords) + "?type=expense")),
              (std::vector<std::pair<std::int64_t, double>>{{b, 70.0}}));
    // With its leading space the type isn't recognised, and an unknown type leaves the list
    // unfiltered instead of emptying it.
    EXPECT_EQ(clerk.get(std::string(kRecords) + "?type=%20expense").json["total"], 3);  // the list does not trim
    EXPECT_EQ(clerk.get(std::string(kRecords) + "?q=%E5%8A%9E%E5%85%AC").json["total"], 1);  // 办公

    // Any clerk changes or deletes any entry; later balances follow.
    make_clerk(api, As::admin);
    const Portal admin(api, As::admin);
    ASSERT_EQ(admin.del(std::string(kRecords) + "/" + std::to_string(a)).status, 200);
    // Without the first income of 100 the balances start at -30 and then reach -25. They follow
    // from the remaining entries and may be negative.
    EXPECT_EQ(balances(clerk.get(kRecords)), (std::vector<std::pair<std::int64_t, double>>{{c, -25.0}, {b, -30.0}}));
    const Json log = op_log(api, "delete", "ledger_records");
    EXPECT_EQ(api::json_int(log["target_id"]), a);
    EXPECT_EQ(log["detail"], "");
    // An unknown type doesn't fail the request; the entry ends up as an expense, which it was
    // before. The note of 300 letters is there to reach two limits: 255 in the ledger and 80 in
    // the log.
    const auto changed = admin.put(std::string(kRecords) + "/" + std::to_string(b),
                                   {{"type", "weird"}, {"amount", 12.5}, {"record_date", "2026-01-06"}, {"note", std::string(300, 'n')}});
    ASSERT_EQ(changed.status, 200) << changed.body;
    // Read from the database to see the note as stored, after it was cut.
    const auto row = rows(api, "SELECT type, amount, record_date, note, created_by FROM ledger_records WHERE id=%s", {b})[0];
    EXPECT_EQ(row["type"], "expense");
    EXPECT_EQ(row["amount"], 12.5);
    EXPECT_EQ(row["note"].get<std::string>().size(), 255u);
    EXPECT_EQ(row["created_by"], api.user_id(As::staff));  // the one who added it stays
    EXPECT_EQ(op_log(api, "update", "ledger_records")["detail"], std::string(80, 'n'));
    EXPECT_EQ(op_log(api, "create", "ledger_records")["detail"], "利息");
}

TEST_F(LedgerTest, SummaryAndMonthFilters) {
    // Two entries lie on the first and the last day of December and one on the day after, so the
    // month's borders are both tested.
    add("income", 200, "2025-12-01", "十二月初");
    add("expense", 50.25, "2025-12-31", "十二月末");
    add("expense", 10, "2026-01-01", "一月");
    // Returns the number of entries listed for whatever month text it is given, malformed ones
    // included.
    const auto in_december = [&](const std::string& month) {
        return clerk.get(std::string(kRecords) + "?month=" + month).json["total"].get<int>();
    };
    EXPECT_EQ(in_december("2025-12"), 2);
    // A month that is empty, not in the form of four and two digits, or outside 01 to 12 is
    // ignored, so the three entries are listed.
    for (const char* all : {"", "2025-1", "2025-13", "2025-00", "202512", "abcd-ef"}) EXPECT_EQ(in_december(all), 3) << all;

    // The summary trims the type, unlike the list, so " expense " does filter here.
    const auto r = clerk.get("/api/portal/ledger/summary?month=2025-12&type=%20expense%20&q=%E5%8D%81");  // 十
    ASSERT_EQ(r.status, 200) << r.body;
    // The total ignores the filters: 200 - 50.25 - 10 = 139.75 over three entries.
    EXPECT_EQ(r.json["total"], (Json{{"income", 200.0}, {"expense", 60.25}, {"balance", 139.75}, {"count", 3}}));
    // The month block follows the month but not the type or the search: 200 - 50.25 = 149.75.
    EXPECT_EQ(r.json["month"], (Json{{"income", 200.0}, {"expense", 50.25}, {"balance", 149.75}, {"count", 2}}));
    // The filtered block applies the conditions together. The December income fails on its type
    // and the January expense on month and search, which leaves one expense of 50.25 and a
    // negative balance.
    EXPECT_EQ(r.json["filtered"], (Json{{"income", 0.0}, {"expense", 50.25}, {"balance", -50.25}, {"count", 1}}));
    const auto no_month = clerk.get("/api/portal/ledger/summary");
    EXPECT_EQ(no_month.json["month"], no_month.json["total"]);
}

TEST_F(LedgerTest, EmptyLedgerHasZeroTotalsAndAHeaderOnlyCsv) {
    const auto summary = clerk.get("/api/portal/ledger/summary");
    // An empty ledger must answer with plain zeros, since sums over no rows could otherwise
    // surface as nulls.
    const Json zero{{"income", 0.0}, {"expense", 0.0}, {"balance", 0.0}, {"count", 0}};
    EXPECT_EQ(summary.json, (Json{{"total", zero}, {"month", zero}, {"filtered", zero}}));
    EXPECT_EQ(clerk.get(kRecords).json, (Json{{"items", Json::array()}, {"total", 0}}));
    // The byte order mark and the header are sent even without entries, so the download is still a
    // readable table.
    EXPECT_EQ(clerk.get("/api/portal/ledger/export.csv").body, "\xEF\xBB\xBF编号,类型,日期,摘要,金额,流水结余\r\n");
}

TEST_F(LedgerTest, CsvExportHasTheListRowsNewestFirstWithQuoting) {
    // The notes contain a comma and double quotes, the characters that force quoting in CSV.
    const auto a = add("income", 1234.5, "2026-04-01", "拨款,第一批");
    const auto b = add("expense", 34.5, "2026-04-02", "他说\"好\"");
    const auto c = add("expense", 1000, "2026-05-01", "五月");
    const auto r = clerk.get("/api/portal/ledger/export.csv?month=2026-04");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "text/csv; charset=utf-8");
    EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=ledger.csv");
    // A field with a comma or quotes is wrapped in quotes, and inner quotes are doubled. Amounts
    // have two decimals, and the balances run 1234.50, then 1234.50 - 34.50 = 1200.00.
    const std::string expected = "\xEF\xBB\xBF编号,类型,日期,摘要,金额,流水结余\r\n" + std::to_string(b) +
                                 ",支出,2026-04-02,\"他说\"\"好\"\"\",34.50,1200.00\r\n" + std::to_string(a) +
                                 ",收入,2026-04-01,\"拨款,第一批\",1234.50,1234.50\r\n";
    EXPECT_EQ(r.body, expected);
    // Without the month the May entry is exported too, with 1200 - 1000 = 200.00 as its balance.
    // Its note needs no quoting and stands bare.
    EXPECT_NE(clerk.get("/api/portal/ledger/export.csv").body.find(std::to_string(c) + ",支出,2026-05-01,五月,1000.00,200.00\r\n"),
              std::string::npos);
}

}  // namespace
}  // namespace vamor::test
