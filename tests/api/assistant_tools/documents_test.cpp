// The document register over real HTTP: certificates filled from templates, numbering by prefix
// and year (also from two requests at once), re-saving, the checks of a saved document, the
// list's filters and the single document with its seal, resident and style.
#include <thread>

#include "common/clock.hpp"
#include "support/register_helpers.hpp"

namespace vamor::test {
namespace {

// Issues certificates from templates, composes free documents and reads them back to check text,
// number, links and seal. Both routes store rows in village_docs and draw numbers of the form
// prefix, year and sequence from that table, so expected numbers depend on the order in which a
// test saves and deletes. The save calls answer with an id, and a second request fetches the
// stored document. Rows written directly with SQL set up states that would take many requests,
// such as an earlier year or a high number.
constexpr const char* kIssue = "/api/portal/docs/issue";

// Uses the field keys of the reside template. The lower-case x at the end of id_card is deliberate
// input for the upper-casing check.
const Json kReside{{"name", "张三"}, {"id_card", "43012319900101123x"}, {"address", "一组 8 号"}, {"purpose", "入学"}};

class DocumentsTest : public ApiTest {
protected:
    std::string year = today_local().substr(0, 4);
    // With the year 2026, no("JZ", "0001") gives JZ-2026-0001.
    std::string no(const std::string& prefix, const std::string& seq) { return prefix + "-" + year + "-" + seq; }
    HttpReply issue(const std::string& key, const Json& fields, const Json& extra = Json::object()) {
        Json body{{"template_key", key}, {"fields", fields}};
        // Entries in extra overwrite those of the same name. Passing an id here makes the request
        // save over that document instead of creating one.
        body.update(extra);
        return api.post(kIssue, body, As::staff);
    }
    Json doc(const Json& id) { return api.get("/api/portal/docs/" + std::to_string(id.get<std::int64_t>()), As::viewer).json; }
    // Issues and reads back the number in one step. ASSERT macros cannot be used in a function
    // that returns a value, so a failed issue is reported with EXPECT and gives "", which matches
    // no expected number.
    std::string issued_no(const std::string& key, const Json& fields = kReside, const Json& extra = Json::object()) {
        const auto r = issue(key, fields, extra);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.status == 200 ? doc(r.json["id"])["doc_no"].get<std::string>() : "";
    }
    // Saves a document written by hand: the caller supplies title and body, and no template is
    // filled in.
    HttpReply compose(const Json& body) { return api.post("/api/portal/docs", body, As::staff); }
};

TEST_F(DocumentsTest, IssuingFillsTheTemplateFromKeysOrLabels) {
    const auto r = issue("reside", kReside, {{"doc_date", "2026-01-05"}, {"use_seal", false}});
    ASSERT_EQ(r.status, 200) << r.body;
    const Json d = doc(r.json["id"]);
    EXPECT_EQ(d["title"], "居住证明");
    EXPECT_EQ(d["kind"], "cert");
    EXPECT_EQ(d["status"], "issued");
    EXPECT_EQ(d["doc_no"], no("JZ", "0001"));
    EXPECT_EQ(d["party_name"], "张三");
    // The stored column is upper-cased, while the body text below keeps the x as it was typed.
    EXPECT_EQ(d["id_card"], "43012319900101123X");
    EXPECT_EQ(d["doc_date"], "2026-01-05");
    EXPECT_EQ(d["use_seal"], false);
    EXPECT_EQ(d["body_text"], "兹证明 张三（身份证号：43012319900101123x）居住在 一组 8 号。\n\n特此证明。\n\n用途：入学");
    // Each value is stored under both its label and its key, whichever of the two the request
    // used.
    EXPECT_EQ(d["fields"]["姓名"], "张三");
    EXPECT_EQ(d["fields"]["name"], "张三");
    EXPECT_EQ(op_log(api, "issue", "village_docs")["detail"], "居住证明");

    // An entry under the key wins over the label, even when empty.
    EXPECT_EQ(issue("reside", {{"name", ""}, {"姓名", "李四"}}).detail(), "请填写：姓名、身份证号、住址、用途");
    EXPECT_EQ(issue("nope", kReside).detail(), "未知模板");
    // A missing template_key fails as a malformed request with 422, unlike an unknown key, which
    // gets a message of its own.
    EXPECT_EQ(api.post(kIssue, {{"fields", kReside}}, As::staff).status, 422);
    EXPECT_EQ(api.post(kIssue, {{"template_key", "reside"}, {"fields", kReside}}, As::viewer).status, 403);

    // Labels and keys may be mixed in one request. Values are trimmed, and the number 12 is put
    // into the text as "12".
    const auto kin = issue("kinship", {{"当事人", " 王五 "}, {"id_card", "4301x"}, {"关系人", "王六"}, {"relation", "父子"}, {"purpose", 12}});
    ASSERT_EQ(kin.status, 200) << kin.body;
    const Json k = doc(kin.json["id"]);
    EXPECT_EQ(k["body_text"], "兹证明 王五（身份证号：4301x）与 王六 系 父子 关系。\n\n用途：12\n\n特此证明。");
    EXPECT_EQ(k["party_name"], "王五");
    EXPECT_EQ(k["id_card"], "4301X");
    EXPECT_EQ(k["doc_no"], no("QS", "0001"));

    const auto custom = issue("custom", {{"title", "收入证明"}, {"content", "年收入 {{电话}} 元"}}, {{"status", "draft"}});
    const Json c = doc(custom.json["id"]);
    // This template has a title field, and its value becomes the document's title; situation below
    // gets no such value and takes the template's own title.
    EXPECT_EQ(c["title"], "收入证明");
    EXPECT_EQ(c["body_text"], "年收入 {{电话}} 元");  // a placeholder of no field stays
    EXPECT_EQ(c["status"], "draft");
    // A draft is saved without a number; it draws one when it is issued.
    EXPECT_EQ(c["doc_no"], "");
    EXPECT_EQ(c["party_name"], "");
    EXPECT_EQ(doc(issue("situation", {{"name", "a"}, {"id_card", "b"}, {"content", "c"}}).json["id"])["title"], "情况说明");
}

TEST_F(DocumentsTest, NumbersFollowPrefixAndYearAndNeverRepeat) {
    EXPECT_EQ(issued_no("reside"), no("JZ", "0001"));
    // Number 42 of last year must not push this year's sequence to 43.
    exec(api, "INSERT INTO village_docs(title, doc_no, body_text, doc_date, status) VALUES('x', %s, 'x', '2025-12-31', 'issued')",
         {"JZ-" + std::to_string(std::stoi(year) - 1) + "-0042"});
    // The year of saving counts, not the date of the document.
    EXPECT_EQ(issued_no("reside", kReside, {{"doc_date", "2025-12-31"}}), no("JZ", "0002"));

    // A draft saved first, then more than thirty issued after it, then the draft issued: no repeat.
    const auto draft = issue("reside", kReside, {{"status", "draft"}});
    // The loop adds numbers 100 to 131, more rows than a look at the latest thirty would cover,
    // all newer than the draft.
    for (int i = 0; i < 32; ++i)
        exec(api, "INSERT INTO village_docs(title, doc_no, body_text, doc_date, status) VALUES('x', %s, 'x', %s, 'issued')",
             {no("jz", std::to_string(100 + i)), today_local()});  // another case of the prefix counts too
    ASSERT_EQ(issue("reside", kReside, {{"id", draft.json["id"]}}).status, 200);
    // The highest number in use is 131, so the draft gets 132 when it is issued, wherever its row
    // stands in the table.
    EXPECT_EQ(doc(draft.json["id"])["doc_no"], no("JZ", "0132"));
    EXPECT_EQ(issued_no("reside"), no("JZ", "0133"));
    // Saving an issued document again keeps its number, by either route.
    ASSERT_EQ(issue("reside", kReside, {{"id", draft.json["id"]}}).status, 200);
    EXPECT_EQ(doc(draft.json["id"])["doc_no"], no("JZ", "0132"));
    const Json saved = doc(draft.json["id"]);
    ASSERT_EQ(api.put("/api/portal/docs/" + std::to_string(saved["id"].get<std::int64_t>()),
                      {{"title", "改"}, {"body_text", "改"}, {"status", "issued"}, {"template_key", "reside"}}, As::staff)
                  .status,
              200);
    EXPECT_EQ(doc(draft.json["id"])["doc_no"], no("JZ", "0132"));

    // Turns 0133 into 9999 to reach the end of four digits without issuing thousands of documents.
    exec(api, "UPDATE village_docs SET doc_no=%s WHERE doc_no=%s", {no("JZ", "9999"), no("JZ", "0133")});
    const auto big = issue("reside", kReside);
    // Four digits are a minimum width, not a limit: 9999 is followed by 10000 rather than wrapping
    // round.
    EXPECT_EQ(doc(big.json["id"])["doc_no"], no("JZ", "10000"));
    // The highest number deleted: the next issue draws it again (no row holds it any more).
    ASSERT_EQ(api.del("/api/portal/docs/" + std::to_string(big.json["id"].get<std::int64_t>()), As::staff).status, 200);
    EXPECT_EQ(issued_no("reside"), no("JZ", "10000"));

    // Composed documents: QS for drafts (shared with kinship certificates), WS otherwise; the
    // built-in custom template and custom templates of prefix ZM share one sequence.
    const auto composed = [&](const char* kind) {
        const auto r = compose({{"kind", kind}, {"title", "t"}, {"body_text", "b"}, {"status", "issued"}});
        return doc(r.json["id"])["doc_no"].get<std::string>();
    };
    // Here draft is the kind of document, not its status; the status is issued, which is why it
    // gets a number.
    EXPECT_EQ(composed("draft"), no("QS", "0001"));
    EXPECT_EQ(issued_no("kinship", {{"name", "a"}, {"id_card", "b"}, {"rel_name", "c"}, {"relation", "d"}, {"purpose", "e"}}),
              no("QS", "0002"));
    // The sequence of WS starts at 1, untouched by the two QS numbers before it.
    EXPECT_EQ(composed("cert"), no("WS", "0001"));
    EXPECT_EQ(issued_no("custom", {{"title", "t"}, {"content", "c"}}), no("ZM", "0001"));
    const auto tpl = api.post("/api/portal/docs/templates", {{"title", "t"}, {"field_labels", "姓名"}});
    // A template made without a prefix falls back to ZM and so continues after the number just
    // drawn by the built-in one.
    EXPECT_EQ(issued_no(tpl.json["key"], {{"姓名", "x"}}), no("ZM", "0002"));
    const auto given = compose({{"title", "t"}, {"body_text", "b"}, {"doc_no", " 自编-1 "}});
    EXPECT_EQ(doc(given.json["id"])["doc_no"], "自编-1");  // a given number is kept, also on a draft
}

// Two clerks issue from one template at the same moment: every document gets its own number.
TEST_F(DocumentsTest, ConcurrentIssuesGetDifferentNumbers) {
    constexpr int kThreads = 6;
    // The first round starts with no number to build on, the later ones continue an existing
    // sequence; both cases must hold under concurrent requests.
    for (int round = 0; round < 3; ++round) {
        std::vector<std::thread> threads;
        // Each thread writes to its own slot, so the array needs no lock.
        HttpReply replies[kThreads];
        // The index is captured by value, because the loop changes i while earlier threads may
        // still be running.
        for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { replies[i] = issue("situation", {{"name", "a"}, {"id_card", "b"}, {"content", "c"}}); });
        // All threads are joined before any ASSERT: it returns from the test on failure, and
        // destroying a joinable thread ends the program.
        for (auto& t : threads) t.join();
        for (const auto& r : replies) ASSERT_EQ(r.status, 200) << r.body;
    }
    const auto numbers = rows(api, "SELECT doc_no FROM village_docs ORDER BY doc_no");
    ASSERT_EQ(numbers.size(), 3u * kThreads);
    // Padding to four digits makes text order equal number order here. The 18 rows must read 0001
    // to 0018, which rules out gaps as well as repeats.
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const std::string seq = std::to_string(i + 1);
        EXPECT_EQ(numbers[i]["doc_no"], no("QK", std::string(4 - seq.size(), '0') + seq));
    }
}

TEST_F(DocumentsTest, SavedDocumentsAreNormalisedAndChecked) {
    const auto household = make_household(api, "H1", "户主");
    const auto resident = make_resident(api, household, "赵七");
    const auto gone = make_resident(api, household, "钱八", "在世", "2024-01-01 00:00:00");
    const struct {
        Json body;
        std::string detail;
    } refused[] = {
        {{{"title", "t"}, {"body_text", "b"}, {"resident_id", gone}}, "关联居民不存在或已删除"},
        {{{"title", "t"}, {"body_text", "b"}, {"resident_id", 999999}}, "关联居民不存在或已删除"},
        {{{"title", " "}, {"body_text", "b"}}, "请填写标题"},
        {{{"title", "t"}, {"body_text", " \r\n "}}, "请填写正文"},
        {{{"title", "t"}, {"body_text", "b"}, {"doc_date", "2026-02-30"}}, "文书日期无效：2026-02-30"},
    };
    // Each body goes through create and update. Document 424242 does not exist, yet the update
    // reports the bad content, so the content is checked before the document is looked up.
    for (const auto& c : refused) {
        EXPECT_EQ(compose(c.body).detail(), c.detail) << c.body;
        EXPECT_EQ(api.put("/api/portal/docs/424242", c.body, As::staff).detail(), c.detail) << c.body;
    }
    EXPECT_EQ(compose({{"title", "t"}, {"body_text", "b"}, {"resident_id", "x"}}).status, 422);
    // None of the refused requests left a row behind.
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM village_docs"), 0);
    EXPECT_EQ(api.put("/api/portal/docs/424242", {{"title", "t"}, {"body_text", "b"}}, As::staff).detail(), "文书不存在");
    EXPECT_EQ(api.get("/api/portal/docs/abc").status, 422);

    // Nearly every value here is off in a way that is corrected silently instead of refused, in
    // contrast to the table above.
    const auto r = compose({{"kind", "DRAFT"}, {"template_key", "  "}, {"title", " 通知 "}, {"body_text", " 第一行\r\n第二行 "},
                            {"status", "Issued"}, {"doc_date", "2026/01/05"}, {"resident_id", 0}, {"id_card", " ab "},
                            {"fields", {{"甲", 1}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    Json d = doc(r.json["id"]);
    // Kind and status are matched by exact case: DRAFT falls back to cert and Issued to draft.
    EXPECT_EQ(d["kind"], "cert");
    EXPECT_EQ(d["template_key"], "blank");
    EXPECT_EQ(d["title"], "通知");
    EXPECT_EQ(d["body_text"], "第一行\n第二行");
    EXPECT_EQ(d["status"], "draft");
    // A date in another notation, here with slashes, is replaced by today. The earlier 2026-02-30
    // has the right form but names no real day, and that is refused.
    EXPECT_EQ(d["doc_date"], today_local());
    EXPECT_EQ(d["id_card"], "AB");
    // A resident_id of 0 means no link and is stored as null, while an unknown number such as
    // 999999 is an error.
    EXPECT_TRUE(d["resident_id"].is_null());
    EXPECT_TRUE(d["resident"].is_null());
    EXPECT_EQ(d["fields"], (Json{{"甲", 1}}));
    EXPECT_EQ(op_log(api, "create", "village_docs")["detail"], " 通知 ");

    const std::string path = "/api/portal/docs/" + std::to_string(r.json["id"].get<std::int64_t>());
    ASSERT_EQ(api.put(path, {{"title", "t"}, {"body_text", "b"}, {"resident_id", resident}, {"doc_date", "2026-01-05"}}, As::staff)
                  .json,
              (Json{{"ok", true}, {"id", r.json["id"]}}));
    d = doc(r.json["id"]);
    EXPECT_EQ(d["doc_date"], "2026-01-05");
    EXPECT_EQ(d["resident_id"], resident);
    EXPECT_EQ(d["resident"]["name"], "赵七");
    EXPECT_EQ(d["resident"]["head_name"], "户主");
    // An update replaces the whole document: the request had no fields, so the earlier entry is
    // gone.
    EXPECT_EQ(d["fields"], Json::object());
    // The resident may be deleted later: the document still names it.
    exec(api, "UPDATE residents SET deleted_at='2025-01-01 00:00:00' WHERE id=%s", {resident});
    // The deleted check applies when a document is saved. Reading follows the stored link
    // regardless, so old papers keep their resident.
    EXPECT_EQ(doc(r.json["id"])["resident"]["name"], "赵七");
    ASSERT_EQ(api.del(path, As::staff).status, 200);
    EXPECT_EQ(api.del(path, As::staff).detail(), "文书不存在");
    EXPECT_EQ(api.get(path).detail(), "文书不存在");
}

TEST_F(DocumentsTest, TheListFiltersAndStopsAtThreeHundred) {
    std::string values;
    // Builds one long VALUES list so that 305 rows go in with a single statement; the comma is
    // left out before the first.
    for (int i = 0; i < 305; ++i) values += std::string(i ? "," : "") + "('标题', '某人', 'b', '2026-01-01', 'draft', 'cert')";
    exec(api, "INSERT INTO village_docs(title, doc_no, body_text, doc_date, status, kind) VALUES('甲证明', 'JZ-1', 'b', '2026-01-01', 'issued', 'cert')");
    exec(api, "INSERT INTO village_docs(title, party_name, body_text, doc_date, status, kind) VALUES" + values);
    // A status the list does not know is ignored rather than matching nothing, so all 306 rows
    // qualify.
    const auto all = api.get("/api/portal/docs?status=archived", As::viewer);
    ASSERT_EQ(all.status, 200) << all.body.substr(0, 200);
    // The total counts the rows returned after the cut at 300, not the 306 that match.
    EXPECT_EQ(all.json["total"], 300);
    EXPECT_EQ(all.json["items"].size(), 300u);
    EXPECT_EQ(api.get("/api/portal/docs?status=issued").json["total"], 1);
    EXPECT_EQ(api.get("/api/portal/docs?kind=draft").json["total"], 0);
    // The search text also covers the number: JZ- occurs in doc_no and not in the title.
    const auto found = api.get("/api/portal/docs?q=JZ-&kind=cert");
    ASSERT_EQ(found.json["total"], 1);
    EXPECT_EQ(found.json["items"][0]["title"], "甲证明");
    std::vector<std::string> keys;
    for (const auto& [k, v] : found.json["items"][0].items()) keys.push_back(k);
    // List entries leave out the body text and the fields; those come with the single document.
    // The comparison also pins the order of the keys.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "template_key", "title", "doc_no", "party_name", "id_card",
                                              "status", "doc_date", "updated_at", "resident_id"}));
}

TEST_F(DocumentsTest, TheDocumentCarriesTheSealOnlyWhenBothSwitchesAreOn) {
    // Any existing rows are removed first, so the insert below cannot clash with them and both
    // settings start from known values.
    exec(api, "DELETE FROM app_settings WHERE k IN ('village_name', 'docs_seal_enabled')");
    exec(api, "INSERT INTO app_settings(k, v) VALUES('village_name', ''), ('docs_seal_enabled', '1')");
    api.put("/api/portal/docs/templates/style/reside", {{"font_size", 20}}, As::staff);
    const auto with = issue("reside", kReside);
    const auto without = issue("reside", kReside, {{"use_seal", false}});
    Json d = doc(with.json["id"]);
    // An empty village name counts as unset and is replaced by a general term.
    EXPECT_EQ(d["village_name"], "村（社区）");
    EXPECT_EQ(d["style"]["font_size"], 20);
    // Both switches are on, so enabled is true although no image was uploaded.
    EXPECT_EQ(d["seal"], (Json{{"enabled", true}, {"has_seal", false}, {"data_url", ""}}));
    // The document's own switch turns the seal off even while the village-wide setting is on.
    EXPECT_EQ(doc(without.json["id"])["seal"], (Json{{"enabled", false}, {"has_seal", false}, {"data_url", ""}}));
    exec(api, "UPDATE app_settings SET v='0' WHERE k='docs_seal_enabled'");
    exec(api, "UPDATE app_settings SET v='本村' WHERE k='village_name'");
    // The same document is read again without being saved. Its seal and village name change with
    // the settings, so they are looked up on reading and not frozen at issue.
    d = doc(with.json["id"]);
    EXPECT_EQ(d["seal"]["enabled"], false);
    EXPECT_EQ(d["village_name"], "本村");
}

}  // namespace
}  // namespace vamor::test
