// The data checkup over real HTTP: every rule on a register that shows it and the cases it must
// leave alone, the order of the issues, the health score and the masking of numbers.
#include "support/register_helpers.hpp"

namespace vamor::test {
namespace {

// Builds small registers by direct SQL inserts, requests the checkup over HTTP and compares the
// whole reply. The first test plants each fault beside near misses and expects exact titles in
// order, so one extra or lost issue fails it; the second grows a single kind of fault to follow
// the score. Rows have to be inserted before the request, since the reply describes the register
// as it stands then. The row ids returned by the inserts are kept to build the expected titles and
// references.
class CheckupTest : public ApiTest {
protected:
    // Raised for each generated number, so two residents of one test don't share one: the first
    // gets 430102199001011001.
    int serial = 0;
    // A resident with a number of the right length unless one is given.
    std::int64_t person(const Json& household_id, const Json& name, const std::string& relation = "家属",
                        const Json& life_status = "在世", Json id_card = nullptr) {
        // Fourteen fixed characters and four from the serial make 18. A null argument therefore
        // means "generate one" and never reaches the table as NULL.
        if (id_card.is_null()) id_card = "43010219900101" + std::to_string(1000 + ++serial);
        return exec(api,
                    "INSERT INTO residents(household_id, name, relation, life_status, id_card) VALUES(%s,%s,%s,%s,%s)",
                    {household_id, name, relation, life_status, id_card});
    }
    Json checkup(As as = As::admin) {
        const auto r = api.get("/api/quality/checkup", as);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can't be used in a function
        // that returns a value.
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json;
    }
};

TEST_F(CheckupTest, EveryRuleInItsOrderWithTheScore) {
    // One living member and a deceased head: the household has people but no living head, which is
    // the issue expected.
    const auto no_head = make_household(api, "0001", "陈一");
    person(no_head, "陈二", "子");
    person(no_head, "陈一", "户主", "去世");
    const auto fine = make_household(api, "0002", "刘一");
    person(fine, "刘一", "户主");
    const auto two_heads = make_household(api, "0003", "黄一");
    person(two_heads, "黄二", "户主");
    person(two_heads, "黄三", "户主");
    person(two_heads, nullptr, "户主");  // no name: not compared
    const auto blank_number = person(fine, "刘二", "子", "在世", "  ");
    // The null life status still counts as living here, so the missing number is expected among
    // the issues.
    const auto no_number = person(fine, "刘三", "女", nullptr, nullptr);
    // The helper replaces a null number with a generated one, so NULL has to be written
    // afterwards.
    exec(api, "UPDATE residents SET id_card=NULL WHERE id=%s", {no_number});
    person(fine, "刘四", "子", "去世", "");  // the deceased are not checked
    const auto short_number = person(fine, "刘五", "子", "在世", "43010219900101123");
    // An old 15-digit number has a valid length, unlike the 17 characters above.
    person(fine, "刘六", "子", "在世", "430102900101123");
    // Without its blanks this has 18 digits, so the length must be taken after removing them.
    person(fine, "刘七", "子", "在世", "4301 0219 9001 0112 34");
    const auto orphan = person(nullptr, "无户");
    // An address of one blank counts as not filled in; household 0005 below has an address and
    // must stay out of the list.
    const auto separated = exec(api, "INSERT INTO households(household_no, is_separated, actual_address)"
                                     " VALUES('0004', 1, ' ')");
    person(separated, "分离", "户主");
    exec(api, "INSERT INTO households(household_no, is_separated, actual_address) VALUES('0005', 1, '长沙')");
    const auto vacant = exec(api, "INSERT INTO households(household_no, is_vacant) VALUES('0006', 1)");
    person(vacant, "空挂", "户主", "去世");
    exec(api, "INSERT INTO households(household_no, is_vacant, deleted_at) VALUES('0007', 1, '2024-01-01 00:00:00')");
    const auto veteran = exec(api, "INSERT INTO veterans(name, resident_id) VALUES('老兵', NULL)");
    exec(api, "INSERT INTO veterans(name, resident_id) VALUES('已关联', %s)", {orphan});
    // A link of 0 is treated like NULL. The null name leaves an empty place in the title, hence
    // its two spaces in a row.
    const auto party = exec(api, "INSERT INTO party_members(name, resident_id) VALUES(NULL, 0)");
    const auto dibao = exec(api, "INSERT INTO dibao_households(head_name, household_id) VALUES('低保甲', 0)");
    exec(api, "INSERT INTO tekun_households(head_name, household_id) VALUES('特困甲', %s)", {fine});

    const Json r = checkup(As::staff);
    const auto id = [](std::int64_t v) { return std::to_string(v); };
    // Issues are grouped by rule. Within the missing numbers the later row comes first (刘三 before
    // 刘二), while the two heads of one household keep their insertion order.
    const Json expected_titles = {
        "户籍户#" + id(no_head) + " 缺少在世户主关系",
        "户#" + id(two_heads) + " 登记户主「黄一」与成员户主「黄二」不一致",
        "户#" + id(two_heads) + " 登记户主「黄一」与成员户主「黄三」不一致",
        "居民#" + id(short_number) + " 刘五 身份证位数异常",
        "居民#" + id(no_number) + " 刘三 未填身份证",
        "居民#" + id(blank_number) + " 刘二 未填身份证",
        "居民#" + id(orphan) + " 无户 未挂户籍户",
        "户#" + id(separated) + " 已标人户分离但未填实际住址",
        "军人#" + id(veteran) + " 老兵 未关联居民",
        "党员#" + id(party) + "  未关联居民",
        "低保户#" + id(dibao) + " 低保甲 未关联户籍户",
        "空挂户#" + id(vacant) + " 无在世成员（状态正常可忽略）",
    };
    Json titles = Json::array();
    for (const auto& item : r["items"]) titles.push_back(item["title"]);
    EXPECT_EQ(titles, expected_titles);
    // The rules give 1+2+1+2+1+1+3 = 11 issues; the vacant household is added only to info_total,
    // making 12.
    EXPECT_EQ(r["total"], 11);
    EXPECT_EQ(r["info_total"], 12);
    EXPECT_EQ(r["summary"], (Json{{"missing_head", 1}, {"head_name_mismatch", 2}, {"invalid_id_card", 1},
                                  {"missing_id_card", 2}, {"orphan_resident", 1}, {"separated_no_address", 1},
                                  {"special_unlinked", 3}, {"vacant_ok", 1}}));
    // 100 - 2 × 11 issues = 78.
    EXPECT_EQ(r["score"], 78);
    Json keys = Json::array();
    for (const auto& [key, _] : r.items()) keys.push_back(key);
    EXPECT_EQ(keys, (Json{"total", "info_total", "summary", "items", "score"}));

    const Json& items = r["items"];
    // The title is compared with itself because the list above has already checked it; the other
    // fields are what this line tests.
    EXPECT_EQ(items[0], (Json{{"type", "missing_head"}, {"severity", 1}, {"title", items[0]["title"]},
                              {"ref_type", "household"}, {"ref_id", no_head},
                              {"extra", {{"household_no", "0001"}, {"head_name", "陈一"}}}, {"goto", "households"}}));
    EXPECT_EQ(items[1]["ref_id"], two_heads);
    EXPECT_EQ(items[3], (Json{{"type", "invalid_id_card"}, {"severity", 2}, {"title", items[3]["title"]},
                              {"ref_type", "resident"}, {"ref_id", short_number},
                              {"extra", {{"id_card", "43010219900101123"}}}, {"goto", "residents"}}));
    EXPECT_EQ(items[4]["extra"], (Json{{"household_id", fine}}));
    EXPECT_EQ(items[6]["extra"], Json::object());
    EXPECT_EQ(items[7]["extra"], (Json{{"household_no", "0004"}}));
    EXPECT_EQ(items[8], (Json{{"type", "special_unlinked"}, {"severity", 3}, {"title", items[8]["title"]},
                              {"ref_type", "veterans"}, {"ref_id", veteran}, {"extra", Json::object()},
                              {"goto", "veterans"}}));
    EXPECT_EQ(items[10]["goto"], "dibao_households");
    EXPECT_EQ(items[11]["severity"], 4);

    // A viewer sees the number of an invalid ID card masked.
    EXPECT_EQ(checkup(As::viewer)["items"][3]["extra"]["id_card"], "4301*********1123");
    EXPECT_EQ(api.get("/api/quality/checkup", As::anon).status, 401);
}

TEST_F(CheckupTest, TheScoreFallsTwoPointsAnIssueAndStopsAtZero) {
    EXPECT_EQ(checkup()["score"], 100);
    for (int i = 0; i < 5; ++i) exec(api, "INSERT INTO households(household_no, is_vacant) VALUES('空', 1)");
    EXPECT_EQ(checkup()["score"], 100);  // vacant households are information only
    // Each has a living status and a generated number, so it raises one issue, the missing
    // household.
    for (int i = 0; i < 25; ++i) person(nullptr, "无户");
    auto r = checkup();
    // 100 - 2 × 25 = 50.
    EXPECT_EQ(r["score"], 50);
    EXPECT_EQ(r["total"], 25);
    EXPECT_EQ(r["info_total"], 30);
    for (int i = 0; i < 30; ++i) person(nullptr, "无户");
    r = checkup();
    // 55 issues would give 100 - 110 = -10; the score stops at 0 while the total still counts them
    // in full.
    EXPECT_EQ(r["score"], 0);
    EXPECT_EQ(r["total"], 55);
}

}  // namespace
}  // namespace vamor::test
