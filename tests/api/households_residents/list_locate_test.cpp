// The `locate` parameter of the register's list routes over real HTTP: the page that holds a record
// in the list's own order under its filters, or that the filters leave the record out.
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/register_helpers.hpp"

namespace vamor::test {
namespace {

using ListLocateTest = ApiTest;

std::vector<std::int64_t> ids_of(const Json& items) {
    std::vector<std::int64_t> ids;
    for (const auto& item : items) ids.push_back(item["id"]);
    return ids;
}

// Five records of each kind, four named 甲… and one 乙; groups sort by a falling sort order and
// households (with their residents) by numbers that fall as the ids rise, so that no list's order
// is that of its ids.
TEST_F(ListLocateTest, EveryListAnswersThePageHoldingARecordOrThatItsFilterLeavesItOut) {
    const std::vector<std::string> names{"甲1", "乙", "甲2", "甲3", "甲4"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        make_group(api, names[i] + "组", static_cast<int>(names.size() - i));
        make_house(api, names[i]);
        const auto hid = make_household(api, std::to_string(names.size() - i), names[i]);
        const auto rid = make_member(api, hid, names[i], "户主");
        for (const char* kind : {"veterans", "only_children"})
            ASSERT_EQ(api.post(std::string("/api/") + kind, {{"resident_id", rid}}).status, 200) << kind;
    }
    const auto left_out = [&](const std::string& table, const std::string& column) {
        return value(api, "SELECT id FROM " + table + " WHERE " + column + " LIKE %s", {"乙%"}).get<std::int64_t>();
    };
    const struct {
        std::string path;
        std::int64_t outside;  // the record that q=甲 leaves out
    } lists[] = {
        {"/api/groups", left_out("village_groups", "name")},   {"/api/houses", left_out("houses", "building")},
        {"/api/households", left_out("households", "head_name")}, {"/api/residents", left_out("residents", "name")},
        {"/api/veterans", left_out("veterans", "name")},       {"/api/only_children", left_out("only_children", "name")},
    };
    for (const auto& list : lists) {
        SCOPED_TRACE(list.path);
        const auto whole = api.get(list.path + "?page_size=100");
        ASSERT_EQ(whole.status, 200) << whole.body;
        const auto order = ids_of(whole.json["items"]);
        ASSERT_EQ(order.size(), names.size());
        EXPECT_FALSE(whole.json.contains("located"));  // nothing asked, nothing said

        // Every record on its page of two, whatever page was asked for.
        for (std::size_t at = 0; at < order.size(); ++at) {
            const auto r = api.get(list.path + "?page_size=2&page=3&locate=" + std::to_string(order[at]));
            ASSERT_EQ(r.status, 200) << r.body;
            EXPECT_EQ(r.json["located"], true);
            EXPECT_EQ(r.json["page"], at / 2 + 1);
            EXPECT_EQ(r.json["total"], order.size());
            ASSERT_GT(r.json["items"].size(), at % 2);
            EXPECT_EQ(r.json["items"][at % 2]["id"], order[at]) << "position " << at;
        }

        // Under a search that leaves it out (or for no record at all): the page asked for.
        std::vector<std::int64_t> found;
        for (const auto& id : order)
            if (id != list.outside) found.push_back(id);
        for (const std::int64_t id : {list.outside, std::int64_t{999999}}) {
            const auto r = api.get(list.path + "?q=%E7%94%B2&page_size=2&page=2&locate=" + std::to_string(id));  // 甲
            ASSERT_EQ(r.status, 200) << r.body;
            EXPECT_EQ(r.json["located"], false);
            EXPECT_EQ(r.json["page"], 2);
            EXPECT_EQ(ids_of(r.json["items"]), (std::vector<std::int64_t>{found[2], found[3]}));
        }
        // Found under the search on the page it holds there.
        const auto r = api.get(list.path + "?q=%E7%94%B2&page_size=2&locate=" + std::to_string(found[3]));
        EXPECT_EQ(r.json["page"], 2);
        EXPECT_EQ(ids_of(r.json["items"]), (std::vector<std::int64_t>{found[2], found[3]}));

        for (const char* bad : {"locate=-1", "locate=abc"})
            EXPECT_EQ(api.get(list.path + "?" + bad).status, 422) << bad;
    }
}

// A register whose lists order by more than their ids: groups tied in rank (equal order and name,
// names equal but for case, which MySQL compares alike), a group that no longer exists, household
// numbers missing, empty, blank and equal but for case, households deleted, marked or without a
// group, residents without a household or deceased, and special-list rows of every status.
void generate(const ApiServer& api) {
    std::mt19937 rng(20240601);
    const auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto block = api.storage().block();
    const auto insert = [&block](const std::string& sql, const db::Params& params) {
        return Json(block->execute(sql, params).lastrowid);
    };
    std::vector<Json> groups;
    const std::pair<const char*, int> group_defs[] = {{"1组", 1}, {"10组", 1}, {"2组", 1}, {"3组", 2}, {"3组", 2},
                                                      {"b组", 3}, {"B组", 3},  {" 7组", 1}, {"组甲", 0}};
    for (const auto& [name, order] : group_defs)
        groups.push_back(insert("INSERT INTO village_groups(name, sort_order) VALUES(%s,%s)", {name, order}));
    groups.push_back(nullptr);
    groups.push_back(99999);
    std::vector<Json> houses;
    for (int i = 0; i < 40; ++i)
        houses.push_back(insert("INSERT INTO houses(building, room_no, address) VALUES(%s,%s,%s)",
                                {i % 3 ? "东区" : "西区", std::to_string(i) + "号", "幸福路" + std::to_string(i)}));
    const Json numbers[] = {nullptr, "", " ", "001", "002", "010", "2", "A1", "a1"};
    std::vector<Json> households;
    for (int i = 0; i < 80; ++i) {
        const auto hid = insert("INSERT INTO households(household_no, head_name, house_id, group_id, is_vacant, is_separated, "
                                "deleted_at) VALUES(%s,%s,%s,%s,%s,%s,%s)",
                                {numbers[pick(9)], "户" + std::to_string(i), houses[static_cast<std::size_t>(pick(40))],
                                 groups[static_cast<std::size_t>(pick(11))], pick(4) == 0 ? 1 : 0, pick(5) == 0 ? 1 : 0,
                                 pick(12) == 0 ? Json("2024-01-01 00:00:00") : Json(nullptr)});
        households.push_back(hid);
        if (i % 3 == 0) insert("INSERT INTO dibao_households(household_id, head_name) VALUES(%s,%s)", {hid, "户" + std::to_string(i)});
        if (i % 5 == 0) insert("INSERT INTO tekun_households(household_id, head_name) VALUES(%s,%s)", {hid, "户" + std::to_string(i)});
    }
    households.push_back(nullptr);
    const char* statuses[] = {"退役军人", "现役军人", "退役军人"};
    for (int i = 0; i < 100; ++i) {
        const std::string name = std::string(pick(2) ? "张" : "王") + std::to_string(i);
        const std::string birth = std::to_string(1940 + pick(70)) + "-06-15";
        const auto rid = insert("INSERT INTO residents(household_id, name, birth_date, relation, life_status) VALUES(%s,%s,%s,%s,%s)",
                                {households[static_cast<std::size_t>(pick(81))], name, birth, pick(3) ? "子" : "户主",
                                 pick(6) == 0 ? "去世" : "在世"});
        if (i % 2 == 0)
            insert("INSERT INTO veterans(resident_id, name, service_status) VALUES(%s,%s,%s)", {rid, name, statuses[pick(3)]});
    }
}

// Every record of every list kind, under filters of every kind: the page of seven that holds it
// in the whole list, with the record on it; a record the filters leave out leaves the page asked
// for. The whole list read without locate is the order each answer must agree with.
TEST_F(ListLocateTest, EveryRecordOfEveryListIsFoundOnItsPageUnderEveryFilter) {
    generate(api);
    const auto group_named = [&](const char* name) {
        return std::to_string(value(api, "SELECT MIN(id) FROM village_groups WHERE name = %s", {name}).get<std::int64_t>());
    };
    const struct {
        std::string table, path, query;
    } cases[] = {
        {"households", "/api/households", ""},
        {"households", "/api/households", "q=%E6%88%B71"},          // 户1
        {"households", "/api/households", "building=%E8%A5%BF"},    // 西
        {"households", "/api/households", "special=dibao"},
        {"households", "/api/households", "special=tekun&flag=normal"},
        {"households", "/api/households", "flag=vacant"},
        {"households", "/api/households", "flag=separated"},
        {"households", "/api/households", "group_id=" + group_named("3组")},
        {"households", "/api/households", "group_id=" + group_named("b组")},
        {"households", "/api/households", "group_id=none"},
        {"households", "/api/households", "group_id=99999"},
        {"residents", "/api/residents", ""},
        {"residents", "/api/residents", "life_status=%E5%85%A8%E9%83%A8"},  // 全部
        {"residents", "/api/residents", "q=%E5%BC%A0"},                     // 张
        {"residents", "/api/residents", "group_id=" + group_named("3组")},
        {"residents", "/api/residents", "relation=%E5%AD%90&group_id=none"},  // 子
        {"houses", "/api/houses", ""},
        {"houses", "/api/houses", "q=%E5%B9%B8%E7%A6%8F%E8%B7%AF1"},  // 幸福路1
        {"houses", "/api/houses", "building=%E4%B8%9C"},              // 东
        {"veterans", "/api/veterans", ""},
        {"veterans", "/api/veterans", "service_status=%E7%8E%B0%E5%BD%B9%E5%86%9B%E4%BA%BA"},  // 现役军人
        {"veterans", "/api/veterans", "service_status=%E4%BC%98%E6%8A%9A"},                    // 优抚
        {"veterans", "/api/veterans", "q=%E5%BC%A0"},                                          // 张
        {"dibao_households", "/api/dibao_households", ""},
        {"dibao_households", "/api/dibao_households", "q=%E6%88%B71"},  // 户1
        {"village_groups", "/api/groups", ""},
        {"village_groups", "/api/groups", "q=3"},
    };
    for (const auto& c : cases) {
        const std::string base = c.path + "?" + (c.query.empty() ? "" : c.query + "&");
        SCOPED_TRACE(base);
        const auto whole = api.get(base + "page_size=500");
        ASSERT_EQ(whole.status, 200) << whole.body;
        const auto order = ids_of(whole.json["items"]);
        ASSERT_EQ(whole.json["total"], order.size());
        ASSERT_FALSE(order.empty());
        std::map<std::int64_t, std::size_t> at;
        for (std::size_t i = 0; i < order.size(); ++i) at[order[i]] = i;
        const std::vector<std::int64_t> third_page(order.begin() + std::min<std::size_t>(14, order.size()),
                                                   order.begin() + std::min<std::size_t>(21, order.size()));
        for (const auto& row : rows(api, "SELECT id FROM " + c.table + " ORDER BY id")) {
            const std::int64_t id = row["id"];
            const auto r = api.get(base + "page_size=7&page=3&locate=" + std::to_string(id));
            ASSERT_EQ(r.status, 200) << r.body;
            const auto found = at.find(id);
            if (found == at.end()) {
                EXPECT_EQ(r.json["located"], false) << id;
                EXPECT_EQ(r.json["page"], 3) << id;
                EXPECT_EQ(ids_of(r.json["items"]), third_page) << id;
                continue;
            }
            EXPECT_EQ(r.json["located"], true) << id;
            EXPECT_EQ(r.json["page"], found->second / 7 + 1) << id;
            const auto items = ids_of(r.json["items"]);
            EXPECT_TRUE(found->second % 7 < items.size() && items[found->second % 7] == id) << id << " at " << found->second;
        }
    }
}

}  // namespace
}  // namespace vamor::test
