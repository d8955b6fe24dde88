// The duplicate scan over real HTTP: each rule on the register that shows it and the near misses
// that must stay out, the order of the groups, the resident briefs and their masking.
#include "support/register_helpers.hpp"

namespace vamor::test {
namespace {

using DuplicatesTest = ApiTest;

struct Person {
    Json household_id = nullptr;
    std::string name;
    Json id_card = "";
    Json phone = nullptr;
    Json birth_date = nullptr;
    Json life_status = "在世";
    std::string relation = "家属";
};

std::int64_t add(const ApiServer& api, const Person& p) {
    return exec(api,
                "INSERT INTO residents(household_id, name, id_card, phone, gender, birth_date, relation, life_status)"
                " VALUES(%s,%s,%s,%s,'男',%s,%s,%s)",
                {p.household_id, p.name, p.id_card, p.phone, p.birth_date, p.relation, p.life_status});
}

Json ids_of(const Json& group) {
    Json out = Json::array();
    for (const auto& item : group["items"]) out.push_back(item["id"]);
    return out;
}

TEST_F(DuplicatesTest, EachRuleFindsItsGroupsAndLeavesTheNearMissesOut) {
    const std::string addr = "幸福村一组12号";
    const auto h1 = make_household(api, "0001", "张三", make_house(api, "一组", "", "12", addr));
    const auto h2 = make_household(api, "0002", "孙七", make_house(api, "一组", "", "12", " " + addr + " "));
    const auto gone = exec(api, "INSERT INTO households(household_no, house_id, deleted_at) VALUES('0003', %s,"
                                " '2024-01-01 00:00:00')", {make_house(api, "一组", "", "12", addr)});
    const auto s1 = make_household(api, "0004", "钱二", make_house(api, "", "", "", "1号"));
    const auto s2 = make_household(api, "0005", "钱二", make_house(api, "", "", "", "1号"));

    // Same number once written with blanks; with the same name and birth date a third person
    // without a number joins them by name and birth date.
    const auto zhang1 = add(api, {.household_id = h1, .name = "张三", .id_card = "430102199001011234",
                                  .phone = "13800001234", .relation = "户主"});
    const auto zhang2 = add(api, {.household_id = gone, .name = "张 三", .id_card = " 430102 199001011234"});
    const auto x_lower = add(api, {.name = "甲", .id_card = "43010219800101123x"});
    const auto x_upper = add(api, {.name = "乙", .id_card = "43010219800101123X"});
    add(api, {.name = "丙", .id_card = "12345678901234"});  // too short to compare
    add(api, {.name = "丁", .id_card = "12345678901234"});
    // Two people of one name and birth date who carry one number are only the exact group.
    const auto zhang3 = add(api, {.name = "张三", .birth_date = "1990-01-01"});
    // Name and phone tail: digits only, neither has a number / one has one / no tail.
    const auto li1 = add(api, {.name = "李四", .phone = "138-0000-5678"});
    const auto li2 = add(api, {.name = "李四", .phone = "139 1111 5678"});
    add(api, {.name = "王五", .id_card = "430102197001011111", .phone = "13800001111"});
    add(api, {.name = "王五", .phone = "13900001111"});
    add(api, {.name = "赵六", .phone = "1-2-3"});
    add(api, {.name = "赵六", .phone = "123"});
    // One address, two households: found (an empty life status is living here); one household,
    // the deceased, a deleted household and a short address: not.
    const auto sun1 = add(api, {.household_id = h1, .name = "孙七", .life_status = ""});
    const auto sun2 = add(api, {.household_id = h2, .name = "孙七"});
    add(api, {.household_id = h1, .name = "周八"});
    add(api, {.household_id = h1, .name = "周八"});
    add(api, {.household_id = h1, .name = "吴九", .life_status = "去世"});
    add(api, {.household_id = h2, .name = "吴九", .life_status = "去世"});
    add(api, {.household_id = h1, .name = "郑十"});
    add(api, {.household_id = gone, .name = "郑十"});
    add(api, {.household_id = s1, .name = "钱二"});
    add(api, {.household_id = s2, .name = "钱二"});
    make_resident(api, h2, "孙七", "在世", "2024-01-01 00:00:00");  // deleted residents are not read

    const auto r = api.get("/api/quality/duplicates", As::staff);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["total_groups"], 5);
    EXPECT_EQ(r.json["summary"], (Json{{"exact_id_card", 2}, {"name_birth", 1}, {"name_phone_tail", 1},
                                       {"same_addr_name", 1}}));
    const Json& groups = r.json["groups"];
    ASSERT_EQ(groups.size(), 5u);
    const struct {
        std::string type;
        int severity;
        std::string title, key;
        Json ids;
    } expected[] = {
        {"exact_id_card", 1, "身份证完全相同（2人）", "430102199001011234", {zhang1, zhang2}},
        {"exact_id_card", 1, "身份证完全相同（2人）", "43010219800101123X", {x_lower, x_upper}},
        {"name_birth", 2, "同名同生日疑似同一人（3人）", "张三|1990-01-01", {zhang1, zhang2, zhang3}},
        {"name_phone_tail", 3, "同名且手机尾号相同（2人）", "李四|5678", {li1, li2}},
        {"same_addr_name", 3, "同址不同户同名：孙七", addr + "|孙七", {sun1, sun2}},
    };
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const auto& e = expected[i];
        EXPECT_EQ(groups[i]["type"], e.type) << i;
        EXPECT_EQ(groups[i]["severity"], e.severity) << i;
        EXPECT_EQ(groups[i]["title"], e.title) << i;
        EXPECT_EQ(groups[i]["key"], e.key) << i;
        EXPECT_EQ(ids_of(groups[i]), e.ids) << i;
    }
    EXPECT_EQ(groups[0]["items"][0],
              (Json{{"id", zhang1}, {"name", "张三"}, {"id_card", "430102199001011234"}, {"phone", "13800001234"},
                    {"gender", "男"}, {"birth_date", "1990-01-01"}, {"relation", "户主"}, {"household_id", h1},
                    {"household_no", "0001"}, {"house_address", addr}, {"life_status", "在世"}}));
    // A member of a deleted household has neither its number nor its address.
    EXPECT_EQ(groups[0]["items"][1]["household_no"], nullptr);
    EXPECT_EQ(groups[0]["items"][1]["house_address"], nullptr);
    EXPECT_EQ(groups[4]["items"][0]["life_status"], "在世");

    // A viewer sees the numbers masked; the groups stay the same.
    const auto masked = api.get("/api/quality/duplicates", As::viewer);
    ASSERT_EQ(masked.status, 200);
    EXPECT_EQ(masked.json["total_groups"], 5);
    EXPECT_EQ(masked.json["groups"][0]["key"], "4301**********1234");
    EXPECT_EQ(masked.json["groups"][0]["items"][0]["id_card"], "4301**********1234");
    EXPECT_EQ(masked.json["groups"][0]["items"][0]["phone"], "138****1234");
    EXPECT_EQ(masked.json["groups"][2]["key"], "张三|1990-01-01");
    EXPECT_EQ(api.get("/api/quality/duplicates", As::anon).status, 401);
}

TEST_F(DuplicatesTest, TwoHundredGroupsAreListedAndAllCounted) {
    std::vector<db::Params> people;
    for (int i = 0; i < 205; ++i)
        for (const char* prefix : {"1380000", "1390000"})
            people.push_back({"重" + std::to_string(i), prefix + std::to_string(1000 + i)});
    api.storage().block()->executemany("INSERT INTO residents(name, phone, id_card) VALUES(%s,%s,'')", people);
    const auto r = api.get("/api/quality/duplicates");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["total_groups"], 205);
    EXPECT_EQ(r.json["summary"], (Json{{"name_phone_tail", 205}}));
    EXPECT_EQ(r.json["groups"].size(), 200u);
}

}  // namespace
}  // namespace vamor::test
