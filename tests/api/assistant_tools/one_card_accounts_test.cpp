// 一卡通 over real HTTP: the live group and its back-fill, status aliases, masking by role and
// `online`, the uniqueness checks, the sync from residents, and the export read back.
#include "support/register_helpers.hpp"
#include "support/xlsx_files.hpp"

namespace vamor::test {
namespace {

constexpr const char* kCards = "/api/head-cards";

// Each test makes its cards through these two helpers, plus raw SQL where a row must hold
// something the API would not store as sent.
class OneCardTest : public ApiTest {
protected:
    // Keys in extra are merged over head_name and win on a clash. A refused creation is recorded
    // as a failure but does not stop the test; a reply without an id then gives 0.
    std::int64_t card(const std::string& name, const Json& extra = Json::object()) {
        Json body{{"head_name", name}};
        body.update(extra);
        const auto r = api.post(kCards, body, As::staff);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json.value("id", std::int64_t{0});
    }
    // The query goes into the URL as it stands, so Chinese values must come in percent-encoded.
    // Names keep the order of the reply, which lets callers check sorting as well as filtering.
    std::vector<std::string> names(const std::string& query, As as = As::admin) {
        std::vector<std::string> out;
        const auto r = api.get(std::string(kCards) + "?" + query, as);
        for (const auto& item : r.json["items"]) out.push_back(item["head_name"]);
        return out;
    }
};

TEST_F(OneCardTest, LiveGroupIsListedAndStoredAndStatusAliasesRead) {
    const auto hid = make_household(api, "001", "张三", nullptr, make_group(api, "一组"));
    const auto rid = make_resident(api, hid, "张四");
    const auto linked = card("张三", {{"household_id", hid}});
    // Written by SQL because a create request would turn 未发卡 into 未登记 before storing it. The empty
    // group_name means the group has to be found through resident_id.
    exec(api, "INSERT INTO head_onecards(head_name, resident_id, status, group_name) VALUES('张四', %s, '未发卡', '')", {rid});
    exec(api, "INSERT INTO head_onecards(head_name, status, group_name) VALUES('王五', '', '三组')");

    const auto list = api.get(kCards);
    ASSERT_EQ(list.status, 200) << list.body;
    EXPECT_EQ(list.json["total"], 3);
    // 一组 was not given with either card: it is reached through 张三's household and through 张四's
    // resident. Only 三组 was written into a card directly.
    EXPECT_EQ(list.json["filters"]["groups"], (Json{"一组", "三组"}));
    EXPECT_EQ(list.json["items"][0]["status"], "正常");  // empty reads as 正常
    // The list runs newest first: item 0 is 王五, item 1 is 张四, item 2 is 张三. The stored alias 未发卡
    // is shown under its current name.
    EXPECT_EQ(list.json["items"][1]["status"], "未登记");
    EXPECT_EQ(list.json["items"][1]["group_name"], "一组");  // through the resident's household
    EXPECT_FALSE(list.json["items"][0].contains("issue_date"));
    // The linked household's group has also been written into the row, not merely worked out for
    // the reply.
    EXPECT_EQ(value(api, "SELECT group_name FROM head_onecards WHERE id=%s", {linked}), "一组");

    // The filter takes the current name and still finds the row that holds the alias 未发卡.
    EXPECT_EQ(names("status=%E6%9C%AA%E7%99%BB%E8%AE%B0"), (std::vector<std::string>{"张四"}));  // 未登记
    EXPECT_EQ(names("status=%E6%AD%A3%E5%B8%B8"), (std::vector<std::string>{"张三"}));          // 正常: not the empty one
    EXPECT_EQ(names("group_name=%E4%B8%80%E7%BB%84"), (std::vector<std::string>{"张四", "张三"}));
    // Only the card's own household_id counts here. 张四 belongs to the same household through the
    // resident but has no direct link, so that card is left out.
    EXPECT_EQ(names("household_id=" + std::to_string(hid)), (std::vector<std::string>{"张三"}));
    EXPECT_EQ(names("household_id=x1").size(), 3u);  // not all digits: ignored

    const auto summary = api.get("/api/head-cards/summary", As::viewer);
    EXPECT_EQ(summary.json["total"], 3);
    // The summary counts the empty status as 正常, giving 2 (张三 and 王五), while the list filter for
    // 正常 finds only 张三. A change to one side has to keep this difference in mind.
    EXPECT_EQ(summary.json["by_status"], (Json{{{"status", "正常"}, {"count", 2}}, {{"status", "未登记"}, {"count", 1}}}));
    EXPECT_EQ(summary.json["by_group"], (Json{{{"group_name", "一组"}, {"count", 2}}, {{"group_name", "三组"}, {"count", 1}}}));
    EXPECT_EQ(api.get("/api/head-cards/filters").json["statuses"], (Json{"正常", "未登记", "挂失", "注销"}));
    // A page size over the limit is refused, not cut down to it.
    EXPECT_EQ(api.get(std::string(kCards) + "?page_size=501").status, 422);
}

TEST_F(OneCardTest, NumbersAreMaskedByRoleAndOnline) {
    const auto id = card("李四", {{"id_card", "43012319900101123X"}, {"phone", "13812345678"}});
    // Whole numbers need both the right role and online not being false: an admin loses them with
    // online=false, and a viewer does not gain them with online=true. The ID keeps 4 + 4 of its 18
    // characters, the phone 3 + 4 of its 11 digits.
    const struct {
        As as;
        const char* query;
        const char* id_card;
        const char* phone;
    } cases[] = {
        {As::admin, "", "43012319900101123X", "13812345678"},
        {As::admin, "?online=false", "4301**********123X", "138****5678"},
        {As::viewer, "?online=true", "4301**********123X", "138****5678"},
    };
    for (const auto& c : cases) {
        const auto one = api.get(std::string(kCards) + "/" + std::to_string(id) + c.query, c.as);
        EXPECT_EQ(one.json["item"]["id_card"], c.id_card);
        EXPECT_EQ(one.json["item"]["phone"], c.phone);
        const auto list = api.get(std::string(kCards) + c.query, c.as);
        EXPECT_EQ(list.json["items"][0]["id_card"], c.id_card);
        // The reply's online tells what was really applied, not what was asked: the viewer sends
        // online=true and gets false back.
        EXPECT_EQ(list.json["online"], std::string(c.id_card) == "43012319900101123X");
    }
    // A masked caller finds a card only by the whole number.
    EXPECT_EQ(names("q=1990", As::viewer).size(), 0u);
    // 1990 sits inside this ID number. If fragments matched for a masked caller, the hidden digits
    // could be worked out by trying them one after another.
    EXPECT_EQ(names("q=43012319900101123X", As::viewer).size(), 1u);
    EXPECT_EQ(names("q=1990").size(), 1u);
}

TEST_F(OneCardTest, ChecksOnCreateChangeAndDelete) {
    const auto first = card("甲", {{"card_no", " 6217001 "}, {"id_card", "430123199001011234"}, {"status", "未发卡"}});
    // One request shows three conversions: blanks around the number are cut, card_no is copied
    // into bank_account, and 未发卡 is stored as 未登记.
    const auto row = rows(api, "SELECT card_no, bank_account, status, issue_date FROM head_onecards WHERE id=%s", {first})[0];
    EXPECT_EQ(row["card_no"], "6217001");
    EXPECT_EQ(row["bank_account"], "6217001");
    EXPECT_EQ(row["status"], "未登记");
    card("乙");
    // Neither 乙 nor 丙 has an ID card, and both are accepted, so the uniqueness check must pass
    // over empty values.
    const auto third = card("丙", {{"bank_account", "6217002"}});  // the account from bank_account
    EXPECT_EQ(value(api, "SELECT card_no FROM head_onecards WHERE id=%s", {third}), "6217002");
    const std::string one = std::string(kCards) + "/" + std::to_string(third);
    // An account clashes whichever of the two fields it arrives in: 6217001 was given as card_no
    // and is refused as bank_account, and 6217002 the other way round.
    expect_refusals(api, {
        {"POST", kCards, {{"head_name", " "}}, As::staff, 400, "请填写姓名"},
        {"POST", kCards, {{"head_name", "丁"}, {"status", "冻结"}}, As::staff, 400, "状态须为：正常/未登记/挂失/注销"},
        {"POST", kCards, {{"head_name", "丁"}, {"id_card", "430123199001011234"}}, As::staff, 400, "该身份证已有一卡通档案"},
        {"POST", kCards, {{"head_name", "丁"}, {"bank_account", "6217001"}}, As::staff, 400, "该银行账号已存在"},
        {"POST", kCards, {{"head_name", "丁"}, {"card_no", "6217002"}}, As::staff, 400, "该银行账号已存在"},
        {"PUT", one, {{"head_name", "丙"}, {"card_no", "6217001"}}, As::staff, 400, "该银行账号已存在"},
        {"PUT", std::string(kCards) + "/999", {{"head_name", "丙"}}, As::staff, 404, "一卡通记录不存在"},
        {"POST", kCards, {{"head_name", "丁"}}, As::viewer, 403, "只读账号无写权限"},
        {"DELETE", std::string(kCards) + "/999", nullptr, As::staff, 404, "一卡通记录不存在"},
        {"GET", std::string(kCards) + "/999", nullptr, As::staff, 404, "一卡通记录不存在"},
    });
    // 丙 sends its own account 6217002 again. The uniqueness check has to leave out the record
    // being changed, or no card could be saved with its number unchanged.
    ASSERT_EQ(api.put(one, {{"head_name", "丙二"}, {"card_no", "6217002"}, {"status", "挂失"}}, As::staff).status, 200);
    EXPECT_EQ(op_log(api, "update", "head_onecard")["detail"], "丙二");
    ASSERT_EQ(api.del(one, As::staff).status, 200);
    EXPECT_EQ(api::json_int(op_log(api, "delete", "head_onecard")["target_id"]), third);
    // Three cards were made and one deleted. A total of 2 also shows that the refused POSTs above
    // left no rows.
    EXPECT_EQ(api.get(kCards).json["total"], 2);
}

TEST_F(OneCardTest, SyncFromResidentsCreatesOncePerLivingResident) {
    const auto g = make_group(api, "二组");
    const auto hid = make_household(api, "002", "赵一", nullptr, g);
    const auto a = make_resident(api, hid, "赵一");
    exec(api, "UPDATE residents SET id_card='430123199202021111', phone='13900001111' WHERE id=%s", {a});
    const auto b = make_resident(api, hid, "赵二");  // no ID card
    // These three must not get a card: 赵三 is dead, 赵四 carries a timestamp in the last argument,
    // and the last name is only an ASCII and an ideographic space. They are missing from the
    // skipped count too.
    make_resident(api, hid, "赵三", "去世");
    make_resident(api, hid, "赵四", "在世", "2026-01-01 00:00:00");
    make_resident(api, hid, " \u3000");
    // A hand-made card of 赵一 (by ID card, no group) and one of 赵二 without the link.
    const auto hand = card("赵一", {{"id_card", "430123199202021111"}});
    card("赵二");

    const auto first = api.post("/api/head-cards/sync-from-residents", Json::object(), As::staff);
    ASSERT_EQ(first.status, 200) << first.body;
    // 赵一 is skipped because the hand-made card has the same ID card. 赵二 has no ID card, and a card
    // that merely shares the name is no match, so one is created.
    EXPECT_EQ(first.json, (Json{{"created", 1}, {"skipped", 1}}));
    // Skipping still completes the existing card: its missing group, household and resident links
    // are filled in from the register.
    const auto hand_row = rows(api, "SELECT group_name, household_id, resident_id FROM head_onecards WHERE id=%s", {hand})[0];
    EXPECT_EQ(hand_row["group_name"], "二组");
    EXPECT_EQ(api::json_int(hand_row["household_id"]), hid);
    EXPECT_EQ(api::json_int(hand_row["resident_id"]), a);
    const auto made = rows(api, "SELECT head_name, bank_name, status, remark, group_name, card_no FROM head_onecards WHERE resident_id=%s", {b});
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0], (Json{{"head_name", "赵二"}, {"bank_name", "农村信用社"}, {"status", "未登记"},
                             {"remark", "由居民#" + std::to_string(b) + "同步"}, {"group_name", "二组"}, {"card_no", ""}}));
    EXPECT_EQ(op_log(api, "create", "head_onecard")["detail"], "sync created=1 skipped=1");

    // Both residents now have a linked card, so a repeated run changes the counts from 1 and 1 to
    // 0 created and 2 skipped. The household route gives the same kind of reply.
    const auto again = api.post("/api/head-cards/sync-from-households", Json::object(), As::staff);
    EXPECT_EQ(again.json, (Json{{"created", 0}, {"skipped", 2}}));
    EXPECT_EQ(api.post("/api/head-cards/sync-from-residents", Json::object(), As::viewer).status, 403);
}

TEST_F(OneCardTest, ExportNamesTheOperatorAndKeepsTheFilters) {
    card("甲", {{"id_card", "430123199001011234"}, {"card_no", "001"}, {"group_name", "一组"}});
    card("乙", {{"group_name", "二组"}});
    const auto r = api.get("/api/head-cards/export?group_name=%E4%B8%80%E7%BB%84", As::viewer);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.header("Content-Disposition").find("UTF-8''一卡通.xlsx"), std::string::npos)
        << r.header("Content-Disposition");
    const auto view = openpyxl_texts(r.body);
    ASSERT_TRUE(view);
    const auto& sheet = view->texts.at("一卡通");
    // Title, column heads and one card: the filter has dropped 乙 of 二组.
    ASSERT_EQ(sheet.size(), 3u);
    // rfind with position 0 is a prefix test; the operator's name that follows is left open.
    EXPECT_EQ(sheet[0][0].rfind("Vamor系统导出 · 一卡通（银行账号） · 操作人：", 0), 0u);
    EXPECT_EQ(sheet[1], (std::vector<std::string>{"编号", "村民小组", "姓名", "身份证", "手机", "银行账号（一卡通）", "开户行", "状态",
                                                  "户籍户ID", "居民ID", "备注"}));
    EXPECT_EQ(sheet[2][1], "一组");
    EXPECT_EQ(sheet[2][3], "4301**********1234");  // a viewer's export is masked
    // The log counts data rows only, so the title and head rows are not in it.
    EXPECT_EQ(op_log(api, "export", "head_onecard")["detail"], "rows=1");
}

}  // namespace
}  // namespace vamor::test
