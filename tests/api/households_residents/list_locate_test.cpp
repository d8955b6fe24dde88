// The `locate` parameter of the register's list routes over real HTTP: the page that holds a record
// in the list's own order under its filters, or that the filters leave the record out.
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

}  // namespace
}  // namespace vamor::test
