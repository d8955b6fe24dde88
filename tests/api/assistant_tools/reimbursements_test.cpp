// The reimbursement register over real HTTP: registering with categories made on the spot, each
// clerk's own entries, the five stages forward and back, bundles with their children, the
// category routes, and two bundles of the same entries at the same moment.
#include <thread>

#include "common/clock.hpp"
#include "support/portal_helpers.hpp"

namespace vamor::test {
namespace {

constexpr const char* kRecords = "/api/portal/reimburse/records";

// The inner brackets build a std::string first; without them kRecords + "/" would try to add two
// pointers. The tail takes an action such as /advance.
std::string record_path(std::int64_t id, const char* tail = "") { return kRecords + ("/" + std::to_string(id)) + tail; }

// Requests go through clerk, the staff account's portal, while entry() looks into the table itself
// and so also sees bundle children, which the list does not show on the top level.
class ReimbursementsTest : public ApiTest {
protected:
    // GoogleTest builds the fixture, and with it the clerk member, before SetUp runs. The flag is
    // set only here, so clerk must not send requests from a constructor.
    void SetUp() override { make_clerk(api, As::staff); }
    // Without who the entry belongs to the staff clerk; tests about ownership pass another portal.
    // A refusal is recorded as a failure and a reply without an id gives 0.
    std::int64_t add(const std::string& date, double amount, const std::string& category = "办公用品",
                     const Portal* who = nullptr) {
        const auto r = (who ? *who : clerk).post(kRecords, {{"occur_date", date}, {"amount", amount}, {"category", category}});
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json.value("id", std::int64_t{0});
    }
    // at(0) throws when the row is gone, so this is only for entries that must exist; deleted ones
    // are checked with rows() directly.
    Json entry(std::int64_t id) {
        return rows(api, "SELECT * FROM reimburse_records WHERE id=%s", {id}).at(0);
    }
    // Without a status the list shows pending entries only. The ids keep the order of the reply.
    std::vector<std::int64_t> listed(const std::string& query = "") {
        std::vector<std::int64_t> ids;
        const auto r = clerk.get(kRecords + query);
        for (const auto& item : r.json["items"]) ids.push_back(item["id"]);
        return ids;
    }
    Portal clerk{api, As::staff};
};

TEST_F(ReimbursementsTest, RegisteringChecksAndCreatesItsCategory) {
    // 0.004 is greater than zero but is 0.00 in cents, so the check has to look at the rounded
    // amount. A category of blanks counts as none.
    const struct {
        Json body;
        std::string detail;
    } refused[] = {
        {{{"amount", 5}, {"category", "x"}}, "请填写有效发生日期"},
        {{{"occur_date", "2026-03-02"}, {"amount", 0.004}, {"category", "x"}}, "金额必须大于 0"},
        {{{"occur_date", "2026-03-02"}, {"amount", 5}, {"category", "  "}}, "请选择或填写费用项"},
    };
    for (const auto& c : refused) EXPECT_EQ(clerk.post(kRecords, c.body).detail(), c.detail) << c.body;
    // A category that asks for a project blocks registration altogether, even though the other
    // fields are valid.
    exec(api, "INSERT INTO reimburse_categories(name, require_project) VALUES('工程款', 1)");
    EXPECT_EQ(clerk.post(kRecords, {{"occur_date", "2026-03-02"}, {"amount", 5}, {"category", "工程款"}}).detail(),
              "该费用项需关联项目。项目资料库尚未完善，暂不能报账。");
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM reimburse_records"), 0);

    const auto r = clerk.post(kRecords, {{"occur_date", "2026-03-02"}, {"amount", 12.345}, {"category", " 差旅费 "},
                                         {"summary", " 去县里 "}, {"note", "备注"}});
    ASSERT_EQ(r.status, 200) << r.body;
    const Json e = entry(r.json["id"]);
    EXPECT_EQ(e["status"], "pending");
    EXPECT_EQ(e["category"], "差旅费");
    // 12.345 becomes 12.34: two decimals are kept, and this half is not rounded up.
    EXPECT_EQ(e["amount"], 12.34);
    EXPECT_EQ(e["summary"], "去县里");
    EXPECT_EQ(e["registered_at"], today_local());
    EXPECT_EQ(op_log(api, "create", "reimburse_records")["detail"], "差旅费");
    const auto categories = clerk.get("/api/portal/reimburse/categories").json["items"];
    // 工程款 was inserted above and 差旅费 was made by this entry. The category x of the refused
    // requests was not created, so the checks come before that step.
    ASSERT_EQ(categories.size(), 2u);
    EXPECT_EQ(categories[1]["name"], "差旅费");
    EXPECT_EQ(api::json_int(categories[1]["require_project"]), 0);
    EXPECT_EQ(api::json_int(categories[1]["created_by"]), api.user_id(As::staff));
}

TEST_F(ReimbursementsTest, EachClerkReachesOnlyOwnEntries) {
    // The admin also becomes a clerk and still gets no wider view: entries are divided by owner,
    // not by role.
    make_clerk(api, As::admin);
    const Portal other(api, As::admin);
    const auto mine = add("2026-03-02", 10);
    const auto theirs = add("2026-03-02", 20, "办公用品", &other);
    EXPECT_EQ(listed(), (std::vector<std::int64_t>{mine}));
    // The entry exists but belongs to the other clerk. The answer is the same as for an unknown
    // id, so nothing is given away about it.
    for (const auto& r : {clerk.put(record_path(theirs), {{"summary", "x"}}), clerk.del(record_path(theirs)),
                          clerk.post(record_path(theirs, "/advance")), clerk.post(record_path(theirs, "/retreat"))}) {
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.detail(), "记录不存在");
    }
    // One foreign id is enough to refuse the whole bundle; it is not made from the remaining
    // entries.
    EXPECT_EQ(clerk.post("/api/portal/reimburse/bundle", {{"ids", {mine, theirs}}, {"bundle_category", "汇总"}}).detail(),
              "部分记录不是待报账或已变更，请刷新后重试");
    const auto summary = clerk.get("/api/portal/reimburse/summary").json;
    // The array gives the stages in working order, the order in which advance passes through them.
    EXPECT_EQ(summary["statuses"], (Json{"pending", "invoiced", "counted", "claimed", "paid"}));
    EXPECT_EQ(summary["labels"]["claimed"], "已报账");
    // Only the clerk's own 10 is summed, not the 30 of both. A stage without entries is still
    // listed, with zeros.
    EXPECT_EQ(summary["summary"]["pending"], (Json{{"count", 1}, {"amount", 10.0}, {"label", "待报账"}}));
    EXPECT_EQ(summary["summary"]["paid"], (Json{{"count", 0}, {"amount", 0.0}, {"label", "已支付"}}));
}

TEST_F(ReimbursementsTest, StagesMoveOneStepAtATimeAndChangesFollowTheStage) {
    const auto id = add("2026-03-02", 10);
    const std::string today = today_local();
    EXPECT_EQ(clerk.post(record_path(id, "/retreat")).detail(), "已在待报账，不能再退");
    // Four advances lead from pending to paid; a fifth is refused below.
    for (const auto& [code, label] : {std::pair{"invoiced", "已开票"}, {"counted", "已统计"}, {"claimed", "已报账"}, {"paid", "已支付"}}) {
        const auto r = clerk.post(record_path(id, "/advance"));
        EXPECT_EQ(r.json, (Json{{"ok", true}, {"status", code}, {"label", label}})) << r.body;
    }
    EXPECT_EQ(clerk.post(record_path(id, "/advance")).detail(), "已是最后一步");
    EXPECT_EQ(listed("?status=paid"), (std::vector<std::int64_t>{id}));
    // op_date is the day the entry came to the stage it is in, here the day of payment.
    EXPECT_EQ(clerk.get(kRecords + std::string("?status=paid")).json["items"][0]["op_date"], today);
    // Three retreats lead from paid through claimed and counted back to invoiced.
    ASSERT_EQ(clerk.post(record_path(id, "/retreat")).json["status"], "claimed");
    ASSERT_EQ(clerk.post(record_path(id, "/retreat")).json["status"], "counted");
    ASSERT_EQ(clerk.post(record_path(id, "/retreat")).json["label"], "已开票");
    Json e = entry(id);
    // Leaving counted clears its date, so a later advance can set a new one. invoiced_at stays
    // because the entry is still in that stage.
    EXPECT_TRUE(e["counted_at"].is_null());
    EXPECT_EQ(e["invoiced_at"], today);
    EXPECT_EQ(e["registered_at"], today);

    // Beyond pending only the reason and remark change, and a blank one keeps the stored text.
    ASSERT_EQ(clerk.put(record_path(id), {{"amount", 99}, {"summary", "新事由"}, {"category", "别的"}}).status, 200);
    ASSERT_EQ(clerk.put(record_path(id), {{"summary", ""}, {"note", "备注"}}).status, 200);
    e = entry(id);
    // The PUT with amount 99 and another category was answered with 200; these fields are passed
    // over without an error once the entry is invoiced.
    EXPECT_EQ(e["amount"], 10.0);
    // The second PUT sent an empty summary, which did not wipe the text of the first.
    EXPECT_EQ(e["summary"], "新事由");
    EXPECT_EQ(e["note"], "备注");
    EXPECT_EQ(e["category"], "办公用品");
    EXPECT_EQ(clerk.del(record_path(id)).detail(), "仅待报账可删除");
    // An unknown status is read as pending. The list is empty because the only entry is invoiced
    // at this point, and the reply names the status it really used.
    EXPECT_EQ(listed("?status=nonsense"), std::vector<std::int64_t>{});
    EXPECT_EQ(clerk.get(kRecords + std::string("?status=nonsense")).json["status"], "pending");

    const auto pending = add("2026-03-05", 8);
    // In a change, null, 0 and an empty text mean that the field stays as it is. A negative amount
    // is different: -1 is refused below, not ignored.
    ASSERT_EQ(clerk.put(record_path(pending), {{"occur_date", nullptr}, {"amount", 0}, {"category", ""}}).status, 200);
    EXPECT_EQ(entry(pending)["amount"], 8.0);
    // 新项 is not yet a category; as with registering, a change may name a new one.
    ASSERT_EQ(clerk.put(record_path(pending), {{"occur_date", "2026-03-06"}, {"amount", 9.5}, {"category", "新项"}}).status, 200);
    e = entry(pending);
    EXPECT_EQ(e["occur_date"], "2026-03-06");
    EXPECT_EQ(e["amount"], 9.5);
    EXPECT_EQ(e["category"], "新项");
    EXPECT_EQ(clerk.put(record_path(pending), {{"amount", -1}}).detail(), "金额必须大于 0");
    ASSERT_EQ(clerk.del(record_path(pending)).status, 200);
    EXPECT_EQ(clerk.del(record_path(pending)).detail(), "记录不存在");
    // 事由 occurs in the stored summary 新事由, so the search finds part of a text, here within one
    // status.
    EXPECT_EQ(listed("?q=%E4%BA%8B%E7%94%B1&status=invoiced"), (std::vector<std::int64_t>{id}));  // 事由
}

TEST_F(ReimbursementsTest, BundleCollectsPendingEntriesAndRetreatDissolvesIt) {
    const auto a = add("2026-03-02", 10.1);
    const auto b = add("2026-03-05", 20.2);
    const auto lone = add("2026-03-04", 1);
    // The same id twice counts as one entry, which is too few for a bundle.
    EXPECT_EQ(clerk.post("/api/portal/reimburse/bundle", {{"ids", {a, a}}, {"bundle_category", "汇总"}}).detail(),
              "请至少勾选两条待报账再组合");
    EXPECT_EQ(clerk.post("/api/portal/reimburse/bundle", {{"ids", {a, b}}}).detail(), "请选择或填写费用项");
    // A text that is not a number fails validation with 422, unlike -3 and 0 below, which are
    // simply dropped.
    EXPECT_EQ(clerk.post("/api/portal/reimburse/bundle", {{"ids", {a, "x"}}, {"bundle_category", "汇总"}}).status, 422);
    exec(api, "INSERT INTO reimburse_categories(name, require_project) VALUES('工程款', 1)");
    EXPECT_EQ(clerk.post("/api/portal/reimburse/bundle", {{"ids", {a, b}}, {"bundle_category", "工程款"}}).detail(),
              "汇总费用项需关联项目。项目资料库尚未完善，暂不能组合开票。");

    // Of the four ids only b and a remain, hence 2 笔 in the summary. They are sent in reverse to
    // show that the order does not matter.
    const auto r = clerk.post("/api/portal/reimburse/bundle", {{"ids", {b, a, -3, 0}}, {"bundle_category", "汇总开票"}});
    ASSERT_EQ(r.status, 200) << r.body;
    const std::int64_t bundle = r.json["id"];
    const std::string today = today_local();
    // The bundle is an entry of its own that starts as invoiced. It takes the later of the two
    // dates, the sum 10.1 + 20.2 = 30.3, and a summary with count and date range.
    Json e = entry(bundle);
    EXPECT_EQ(e["status"], "invoiced");
    EXPECT_EQ(e["occur_date"], "2026-03-05");
    EXPECT_EQ(e["amount"], 30.3);
    EXPECT_EQ(e["summary"], "组合开票 2 笔（2026-03-02～2026-03-05）");
    EXPECT_EQ(e["category"], "汇总开票");
    EXPECT_EQ(api::json_int(e["is_bundle"]), 1);
    EXPECT_EQ(e["registered_at"], today);
    // The two children have left the pending list; only the entry outside the bundle remains.
    EXPECT_EQ(listed(), (std::vector<std::int64_t>{lone}));
    const auto invoiced = clerk.get(kRecords + std::string("?status=invoiced")).json["items"];
    ASSERT_EQ(invoiced.size(), 1u);
    ASSERT_EQ(invoiced[0]["details"].size(), 2u);
    EXPECT_EQ(invoiced[0]["details"][0]["id"], a);  // by occurrence date
    EXPECT_EQ(invoiced[0]["details"][1]["category"], "办公用品");
    // Three rows stand behind this, the bundle and its two children, but only the bundle counts.
    // Otherwise the same money would be summed twice.
    EXPECT_EQ(clerk.get("/api/portal/reimburse/summary").json["summary"]["invoiced"]["count"], 1);
    // A child is reached only through its bundle.
    EXPECT_EQ(clerk.post(record_path(a, "/advance")).detail(), "记录不存在");

    ASSERT_EQ(clerk.post(record_path(bundle, "/advance")).json["status"], "counted");
    // Children move with their bundle in both directions, so their dates must be set and cleared
    // together with its own.
    for (auto id : {bundle, a, b}) EXPECT_EQ(entry(id)["counted_at"], today) << id;
    ASSERT_EQ(clerk.post(record_path(bundle, "/retreat")).json["status"], "invoiced");
    for (auto id : {bundle, a, b}) EXPECT_TRUE(entry(id)["counted_at"].is_null()) << id;
    // A bundle begins at invoiced, so one step back has no stage for it: its row is deleted and
    // the children become single entries again. The reply still says pending, which is now the
    // children's state.
    EXPECT_EQ(clerk.post(record_path(bundle, "/retreat")).json, (Json{{"ok", true}, {"status", "pending"}, {"label", "待报账"}}));
    EXPECT_TRUE(rows(api, "SELECT id FROM reimburse_records WHERE id=%s", {bundle}).empty());
    // Link and invoice date are cleared, while registered_at stays: the entries were registered
    // before the bundle existed.
    for (auto id : {a, b}) {
        e = entry(id);
        EXPECT_TRUE(e["parent_id"].is_null());
        EXPECT_TRUE(e["invoiced_at"].is_null());
        EXPECT_EQ(e["status"], "pending");
        EXPECT_EQ(e["registered_at"], today);
    }
    // Both entries are free again, a after the dissolved bundle, so they can be bundled anew. The
    // range follows their dates, 03-02 and 03-04.
    const auto same_day = clerk.post("/api/portal/reimburse/bundle", {{"ids", {a, lone}}, {"bundle_category", "汇总开票"}});
    EXPECT_EQ(entry(same_day.json["id"])["summary"], "组合开票 2 笔（2026-03-02～2026-03-04）");
    // When the entries share one date, the summary names it once instead of a range from a day to
    // itself.
    const auto one_date = clerk.post("/api/portal/reimburse/bundle", {{"ids", {b, add("2026-03-05", 1)}}, {"bundle_category", "汇总开票"}});
    EXPECT_EQ(entry(one_date.json["id"])["summary"], "组合开票 2 笔（2026-03-05）");
}

TEST_F(ReimbursementsTest, CategoriesAreSharedRenamedOnTopLevelEntriesAndKeptWhileUsed) {
    const auto add_cat = [&](const Json& body) { return clerk.post("/api/portal/reimburse/categories", body); };
    EXPECT_EQ(add_cat({{"name", " "}}).detail(), "请填写费用项名称");
    // The blanks are cut before storing, so the plain 办公 that follows is a duplicate.
    const auto office = add_cat({{"name", " 办公 "}, {"require_project", false}});
    ASSERT_EQ(office.status, 200) << office.body;
    const std::int64_t cid = office.json["id"];
    EXPECT_EQ(add_cat({{"name", "办公"}}).detail(), "该费用项已存在");
    ASSERT_EQ(add_cat({{"name", "差旅"}}).status, 200);
    const std::string path = "/api/portal/reimburse/categories/" + std::to_string(cid);
    // The blank name is reported although category 999 does not exist: the name is checked before
    // the lookup.
    EXPECT_EQ(clerk.put("/api/portal/reimburse/categories/999", {{"name", ""}}).detail(), "请填写费用项名称");
    EXPECT_EQ(clerk.put("/api/portal/reimburse/categories/999", {{"name", "x"}}).detail(), "费用项不存在");
    EXPECT_EQ(clerk.put(path, {{"name", "差旅"}}).detail(), "该费用项名称已存在");

    make_clerk(api, As::admin);
    const Portal other(api, As::admin);
    const auto top = add("2026-03-02", 1, "办公", &other);
    const auto child1 = add("2026-03-02", 1, "办公");
    const auto child2 = add("2026-03-03", 1, "办公");
    // The bundle itself goes under 差旅, so 办公 is now used by the other clerk's entry on the top
    // level and by the two children.
    ASSERT_EQ(clerk.post("/api/portal/reimburse/bundle", {{"ids", {child1, child2}}, {"bundle_category", "差旅"}}).status, 200);
    ASSERT_EQ(clerk.put(path, {{"name", "办公用品"}, {"require_project", true}}).status, 200);
    // Entries hold the category as text, so a rename has to be written into them as well, whoever
    // owns them.
    EXPECT_EQ(entry(top)["category"], "办公用品");  // another clerk's entry too
    EXPECT_EQ(entry(child1)["category"], "办公");  // children keep the name they were bundled under
    EXPECT_EQ(clerk.del(path).detail(), "该费用项已有报账记录，不能删除");
    // This was the last entry named 办公用品. The children still say 办公 and do not hold the category
    // back, so it can now be deleted.
    ASSERT_EQ(other.del(record_path(top)).status, 200);
    EXPECT_EQ(clerk.del(path).json, (Json{{"ok", true}}));
    EXPECT_EQ(clerk.del(path).detail(), "费用项不存在");
}

// Two clerks' windows bundle the same entries at the same moment: one wins, the other is refused
// and leaves nothing behind, round after round.
TEST_F(ReimbursementsTest, ConcurrentBundlesOfTheSameEntriesLeaveOneBundle) {
    // A race does not show in each run, so it is tried six times on fresh entries.
    for (int round = 0; round < 6; ++round) {
        const auto a = add("2026-03-02", 1);
        const auto b = add("2026-03-03", 2);
        const auto c = add("2026-03-04", 3);
        HttpReply replies[2];
        std::thread threads[2];
        // The requests share a and b, so both cannot succeed, and they name them in different
        // order. Their sizes, 2 and 3, tell later which one won. The round number keeps the second
        // category new: one left by an earlier win would spoil the check on it.
        const Json bodies[2] = {{{"ids", {a, b}}, {"bundle_category", "汇总"}}, {{"ids", {b, c, a}}, {"bundle_category", "新汇总" + std::to_string(round)}}};
        // i is captured by value because the loop changes it while the thread runs. Each thread
        // writes its own slot of replies, so no lock is needed.
        for (int i = 0; i < 2; ++i)
            threads[i] = std::thread([&, i] { replies[i] = clerk.post("/api/portal/reimburse/bundle", bodies[i]); });
        // Joining comes before the replies are read; until then the threads may still be writing
        // them.
        for (auto& t : threads) t.join();
        const int wins = (replies[0].status == 200) + (replies[1].status == 200);
        // Two wins would put entries into two bundles, and none would mean the requests blocked
        // each other. Both replies are printed to tell the cases apart.
        ASSERT_EQ(wins, 1) << replies[0].body << " / " << replies[1].body;
        const auto& lost = replies[0].status == 200 ? replies[1] : replies[0];
        // The loser gets the ordinary refusal for changed entries, not a server error from the
        // database conflict.
        EXPECT_EQ(lost.status, 400);
        EXPECT_EQ(lost.detail(), "部分记录不是待报账或已变更，请刷新后重试");
        const auto& won = replies[0].status == 200 ? replies[0] : replies[1];
        // The count is 1 in each round because the round before dissolved its bundle.
        EXPECT_EQ(value(api, "SELECT COUNT(*) FROM reimburse_records WHERE is_bundle=1 AND status='invoiced'"), 1);
        const auto children = value(api, "SELECT COUNT(*) FROM reimburse_records WHERE parent_id=%s", {won.json["id"]});
        // Only the winner's ids carry the link: 2 children if the first request won, 3 if the
        // second did. A mixture would mean the loser had written part of its work.
        EXPECT_EQ(api::json_int(children), replies[0].status == 200 ? 2 : 3);
        // The loser's category made on the spot went with its transaction.
        EXPECT_EQ(value(api, "SELECT COUNT(*) FROM reimburse_categories WHERE name=%s", {"新汇总" + std::to_string(round)}),
                  replies[1].status == 200 ? 1 : 0);
        // Clean slate for the next round.
        const std::int64_t bundle_id = won.json["id"];
        // Retreat comes first because only pending entries can be deleted. It removes the bundle
        // row and frees its children; c is pending already if the first request won.
        ASSERT_EQ(clerk.post(record_path(bundle_id, "/retreat")).status, 200);
        for (auto id : {a, b, c}) ASSERT_EQ(clerk.del(record_path(id)).status, 200);
    }
}

}  // namespace
}  // namespace vamor::test
