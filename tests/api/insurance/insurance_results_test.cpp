// The medical-insurance result store over real HTTP: captures replacing a person's rows, the list
// with its summary, paging and counts, details, status, clearing, preferences, migration and the
// export, with numbers masked for viewers.
#include <cstdlib>

#include "support/register_helpers.hpp"
#include "support/xlsx_files.hpp"

namespace vamor::test {
namespace {

constexpr const char* kCard = "430102199001011234";

// Without a number the "_row_no" key is left out altogether, so the capture has to supply one.
Json insure_row(const std::string& status, const std::string& place, Json row_no = nullptr) {
    Json row{{"险种名称", "城乡居民基本医疗保险"}, {"人员参保状态", status}, {"参保地", place}, {"参保单位", "幸福村"}};
    if (!row_no.is_null()) row["_row_no"] = row_no;
    return row;
}

// The spaces around the card make each capture trim it before storing; otherwise the later lookups
// by the plain number would find nobody.
Json capture_body(const std::string& card, const Json& pages, const std::string& name = "张三") {
    return Json{{"resident_id", 7}, {"name", name}, {"id_card", " " + card + " "}, {"group_name", "一组"},
                {"phone", "13800001111"}, {"pages", pages}};
}

class InsuranceTest : public ApiTest {};

TEST_F(InsuranceTest, CaptureReplacesRowsAndSetsTheStatus) {
    // A row needs a status to count as insurance: of the four under "insure" the blank one and the
    // bare 7 drop out, leaving 2. The national row has no status, hence 0, and the unknown page
    // "other" gets no count at all.
    const Json pages{{"insure", {insure_row("暂停", "长沙"), insure_row("正常", "株洲", "5"), insure_row(" ", "空"), 7}},
                     {"resident_fee", {Json{{"费款所属期", "2023年1月至2024年12月"}, {"个人实缴金额", "380"}}}},
                     {"national_insure", {Json{{"单位名称", "无状态"}}}},
                     {"other", {1}}};
    const auto r = api.post("/api/yibao/capture", capture_body(kCard, pages), As::staff);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["counts"], (Json{{"insure", 2}, {"resident_fee", 1}, {"national_insure", 0}}));
    EXPECT_EQ(r.json["status"], "已收录");
    const auto id = api::json_int(r.json["person_id"]);
    // The log keeps the number as it was sent, spaces included, unlike the stored one.
    EXPECT_EQ(op_log(api, "yibao_capture", "yibao_person")["detail"], " " + std::string(kCard) + " ");

    const auto detail = api.get("/api/yibao/persons/" + std::to_string(id)).json;
    EXPECT_EQ(detail["person"]["resident_id"], "7");
    ASSERT_EQ(detail["pages"]["insure"].size(), 2u);
    // The row sent without a number is stored as "0", while a number that was sent is kept.
    EXPECT_EQ(detail["pages"]["insure"][0]["_row_no"], "0");
    EXPECT_EQ(detail["pages"]["insure"][1]["_row_no"], "5");

    const auto list = api.get("/api/yibao/persons").json;
    ASSERT_EQ(list["items"].size(), 1u);
    EXPECT_EQ(list["items"][0]["insure_place"], "株洲");  // 正常 wins over the earlier 暂停
    // The period is reduced to its last month: January 2023 to December 2024 becomes 202412.
    EXPECT_EQ(list["items"][0]["fee_periods"], "202412");
    EXPECT_EQ(list["items"][0]["personal_pay"], "380");
    // The persons of one resident, whatever numbers the caller may see.
    for (const auto& [resident, total] : std::vector<std::pair<std::string, int>>{{"7", 1}, {"8", 0}, {"", 1}})
        EXPECT_EQ(api.get("/api/yibao/persons?light=1&resident_id=" + resident, As::viewer).json["total"], total) << resident;

    // A capture with nothing usable empties the person's rows and says "查无".
    const auto empty = api.post("/api/yibao/capture", capture_body(kCard, {{"insure", {insure_row("", "x")}}}), As::staff);
    EXPECT_EQ(empty.json["status"], "查无");
    // The person is found again by ID card and keeps the same id while the rows are replaced.
    EXPECT_EQ(api::json_int(empty.json["person_id"]), id);
    EXPECT_EQ(api.get("/api/yibao/by-id-card/" + std::string(kCard)).json["pages"]["insure"], Json::array());
    // An unknown card gives an empty answer, not an error, whereas an unknown id gives 404 below.
    EXPECT_EQ(api.get("/api/yibao/by-id-card/000").json, (Json{{"person", nullptr}, {"pages", Json::object()}}));

    // A card of spaces counts as missing, and a page that is not a list is refused. The refused
    // status change must also leave no log row, which is checked last.
    expect_refusals(api, {{"POST", "/api/yibao/capture", capture_body(" ", {}), As::staff, 400, "缺少身份证号"},
                          {"POST", "/api/yibao/capture", capture_body(kCard, {{"insure", "x"}}), As::staff, 422, ""},
                          {"POST", "/api/yibao/capture", capture_body(kCard, {}), As::viewer, 403, ""},
                          {"GET", "/api/yibao/persons/999", nullptr, As::viewer, 404, "记录不存在"},
                          {"PUT", "/api/yibao/persons/999/status", {{"status", "查无"}}, As::staff, 404, "记录不存在"}});
    EXPECT_TRUE(op_log(api, "yibao_status", "yibao_person").is_null());
}

TEST_F(InsuranceTest, ListOrderPagingCountsAndMasking) {
    for (const auto& [card, status] : std::vector<std::pair<std::string, std::string>>{
             {"430102199001010001", ""}, {"430102199001010002", "已收录"}, {"430102199001010003", "未查询到人员信息"},
             {"430102199001010004", "待查"}, {"430102199001010005", "另议"}})
        exec(api, "INSERT INTO yibao_person(name, id_card, status, phone) VALUES(%s,%s,%s,%s)", {"甲", card, status, "13912345678"});
    const auto all = api.get("/api/yibao/persons?light=1").json;
    EXPECT_EQ(all["page"], 1);
    EXPECT_EQ(all["total"], 5);
    // Without page_size the whole list is one page, so the size equals the 5 rows found.
    EXPECT_EQ(all["page_size"], 5);
    std::vector<std::string> order;
    for (const auto& item : all["items"]) order.push_back(value_text(item["id_card"]).substr(14));
    // The blank status of 0001 is listed after 已收录, yet the counts put it with 待查, which makes 2.
    // The long text of 0003 is counted as 查无.
    EXPECT_EQ(order, (std::vector<std::string>{"0004", "0002", "0001", "0003", "0005"}));
    EXPECT_EQ(all["counts"], (Json{{"待查", 2}, {"已收录", 1}, {"查无", 1}, {"另议", 1}}));

    // The filter matches the stored status, so it finds 0004 but not the blank 0001, though the
    // count says 2. Page 0 is raised to 1.
    const auto paged = api.get("/api/yibao/persons?status=待查&page=0&page_size=1&light=1").json;
    EXPECT_EQ(paged["total"], 1);
    EXPECT_EQ(paged["page"], 1);
    EXPECT_EQ(paged["counts"]["已收录"], 1);  // counts ignore the filters
    // "全部" switches the status filter off; this caller can search by part of a number.
    EXPECT_EQ(api.get("/api/yibao/persons?status=全部&q=0003").json["total"], 1);

    const auto viewer = api.get("/api/yibao/persons?q=0003", As::viewer).json;
    EXPECT_EQ(viewer["total"], 0);  // a masked caller finds only whole numbers
    const auto whole = api.get("/api/yibao/persons?q=430102199001010003", As::viewer).json;
    ASSERT_EQ(whole["total"], 1);
    // The mask keeps four digits at each end of the 18, which leaves ten stars, and the first
    // three and last four of the phone's 11.
    EXPECT_EQ(whole["items"][0]["id_card"], "4301**********0003");
    EXPECT_EQ(whole["items"][0]["phone"], "139****5678");

    // Four entries give one person: the number is trimmed, its repeat adds nothing, and the blank
    // and the unknown one are passed over.
    const auto by = api.post("/api/yibao/persons/by-id-cards",
                             {{"id_cards", {" 430102199001010002", "430102199001010002", "", "nope"}}}).json;
    EXPECT_EQ(by["items"].size(), 1u);
    EXPECT_TRUE(by["by_id_card"].contains("430102199001010002"));
}

TEST_F(InsuranceTest, ClearModesPrefsAndMigration) {
    api.post("/api/yibao/capture", capture_body(kCard, {{"insure", {insure_row("正常", "长沙")}}}), As::staff);
    // The mode is trimmed and lower-cased. A reset keeps the person but deletes the captured row,
    // sets the status to 待查 and empties the capture time.
    const auto reset = api.post("/api/yibao/clear", {{"mode", " RESET "}}, As::staff).json;
    EXPECT_EQ(reset, (Json{{"ok", true}, {"mode", "reset"}, {"persons", 1}, {"pages", 1}}));
    EXPECT_EQ(value(api, "SELECT status FROM yibao_person"), "待查");
    EXPECT_EQ(value(api, "SELECT captured_at FROM yibao_person"), nullptr);
    // This mode is a full clear: the person goes too. The reset already deleted the captured row,
    // hence pages=0 in the log.
    EXPECT_EQ(api.post("/api/yibao/clear", {{"mode", "anything"}}, As::staff).json["persons"], 1);
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM yibao_person"), 0);
    EXPECT_EQ(op_log(api, "yibao_clear", "yibao_person")["detail"], "mode=anything; persons=1; pages=0");

    // The query site is a setting of the deployment; without it no address is made up.
    ::unsetenv("VAMOR_YIBAO_SITE");
    const auto defaults = api.get("/api/yibao/prefs", As::viewer).json;
    EXPECT_EQ(defaults, (Json{{"query_url", ""}, {"auto_batch", 1}}));
    ::setenv("VAMOR_YIBAO_SITE", " http://q.test/ ", 1);
    // The new value applies without a restart. Spaces and the last slash are removed before the
    // path is added, or the address would hold two slashes in a row.
    EXPECT_EQ(api.get("/api/yibao/prefs").json["query_url"],
              "http://q.test/hsa-gw/#/corp/query/synthesize/personSynthesizeInfo");
    ::unsetenv("VAMOR_YIBAO_SITE");
    // auto_batch is held between 1 and 9999, so 0 becomes 1 and 20000 becomes 9999.
    for (const auto& [sent, stored] : std::vector<std::pair<int, int>>{{0, 1}, {20000, 9999}, {30, 30}})
        EXPECT_EQ(api.put("/api/yibao/prefs", {{"query_url", ""}, {"auto_batch", sent}}, As::staff).json["auto_batch"], stored);
    api.put("/api/yibao/prefs", {{"query_url", " http://q.test/x "}, {"auto_batch", 5}}, As::staff);
    EXPECT_EQ(api.get("/api/yibao/prefs").json, (Json{{"query_url", "http://q.test/x"}, {"auto_batch", 5}}));

    // The person's fields may stand in an object of their own or beside the pages. The entry
    // without a card and the bare 5 are skipped, so the count is 2.
    const Json persons = Json::array(
        {Json{{"person", {{"id_card", "430102199001010009"}, {"name", "乙"}, {"captured_at", "2024-05-01 10:00:00"}}},
              {"pages", {{"insure", {insure_row("正常", "湘潭")}}}}},
         Json{{"id_card", "430102199001010010"}, {"status", "查无"}, {"pages", Json::object()}},
         Json{{"name", "无号"}}, 5});
    EXPECT_EQ(api.post("/api/yibao/migrate", {{"persons", persons}}, As::staff).json, (Json{{"ok", true}, {"count", 2}}));
    const auto migrated = api.get("/api/yibao/by-id-card/430102199001010009").json;
    // No status was sent, so it follows from the insurance row that came along; the capture time
    // that was sent is kept.
    EXPECT_EQ(migrated["person"]["status"], "已收录");
    EXPECT_EQ(migrated["person"]["captured_at"], "2024-05-01 10:00:00");
    EXPECT_EQ(migrated["pages"]["insure"].size(), 1u);
    EXPECT_EQ(api.get("/api/yibao/by-id-card/430102199001010010").json["person"]["status"], "查无");
}

TEST_F(InsuranceTest, ExportFollowsTheRequestAndMasksForViewers) {
    const auto id = api::json_int(api.post("/api/yibao/capture",
                                      capture_body("430102200001011234", {{"insure", {insure_row("正常", "长沙")}},
                                                                          {"resident_fee", {Json{{"费款所属期", "2024"}}}}}),
                                      As::staff).json["person_id"]);
    // The ids 0 and 999 match nobody and drop out, the repeated id gives a repeated row, and the
    // unknown page "bogus" adds no sheet.
    const auto r = api.post("/api/yibao/export", Json{{"person_ids", Json::array({id, 0, 999, id})}, {"pages", {"insure", "bogus"}}}, As::viewer);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto sheets = read_back(r.body);
    ASSERT_EQ(sheets.size(), 2u);
    const auto& overview = sheets.at("人员总览");
    ASSERT_EQ(overview.size(), 3u);  // the header and the same person twice
    EXPECT_EQ(overview[1][1], "4301**********1234");
    EXPECT_EQ(overview[1][7], "长沙");
    EXPECT_EQ(overview[1][9], "");  // the fee page was not asked for
    EXPECT_EQ(sheets.at("人员参保信息").size(), 3u);

    // With nobody to export the answer is still a workbook, holding only the overview with its
    // header.
    const auto none = read_back(api.post("/api/yibao/export", {{"person_ids", {-1}}}).body);
    EXPECT_EQ(none.size(), 1u);
    EXPECT_EQ(none.at("人员总览").size(), 1u);
}

}  // namespace
}  // namespace vamor::test
