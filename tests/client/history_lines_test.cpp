// The history lines of a household as the real service records its changes: a member who moves
// away reads 迁出 on the household left, and a group change names the groups, in the dossier's
// history column and on the change-history page alike.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/pages/households_residents/dossier_model.hpp"
#include "client/pages/households_residents/office_rows.hpp"
#include "common/change_labels.hpp"
#include "support/api_fixture.hpp"

namespace vamor::client {
namespace {

using test::ApiTest;

constexpr const char* kSep = "\u3000";

std::int64_t created(const test::HttpReply& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json.value("id", std::int64_t{0});
}

bool has(const std::vector<std::string>& lines, const std::string& piece) {
    for (const auto& l : lines)
        if (l.find(piece) != std::string::npos) return true;
    return false;
}

TEST(ChangeLabels, AGroupValueReadsAsItsGroup) {
    EXPECT_EQ(change_value_text("group_id", "4", "2组"), "2组");
    EXPECT_EQ(change_value_text("group_id", "", ""), "未分组");
    EXPECT_EQ(change_value_text("group_id", "9", ""), "小组#9");  // a group since deleted
}

class HouseholdHistory : public ApiTest {};

TEST_F(HouseholdHistory, AHouseholdLeftAndAGroupChangeReadInWords) {
    const auto g1 = created(api.post("/api/groups", {{"name", "1组"}}));
    const auto g2 = created(api.post("/api/groups", {{"name", "2组"}}));
    const auto left = created(api.post("/api/households", {{"household_no", "H1"}, {"head_name", "王大"}, {"group_id", g1}}));
    const auto joined = created(api.post("/api/households", {{"household_no", "H2"}, {"head_name", "李四"}}));
    const auto rid = created(api.post("/api/residents", {{"name", "王五"}, {"household_id", left}, {"relation", "子"}}));
    ASSERT_EQ(api.post("/api/residents/move", {{"resident_id", rid}, {"household_id", joined}}).status, 200);
    ASSERT_EQ(api.put("/api/households/" + std::to_string(left) + "/group", {{"group_id", g2}}).status, 200);

    const auto extras = api.get("/api/households/" + std::to_string(left) + "/dossier-extras");
    ASSERT_EQ(extras.status, 200) << extras.body;
    std::vector<std::string> lines;
    for (const Json& c : extras.json["changes"]) lines.push_back(change_line(c, false));
    EXPECT_TRUE(has(lines, std::string("迁出") + kSep + "成员 王五→")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(has(lines, std::string("修改") + kSep + "村民小组 1组→2组")) << ::testing::PrintToString(lines);

    const auto history = api.get("/api/change_logs?entity_type=household&entity_id=" + std::to_string(left));
    ASSERT_EQ(history.status, 200) << history.body;
    std::vector<std::vector<std::string>> rows;
    for (const Json& c : history.json["items"]) rows.push_back(change_log_row(c).values);
    // 动作, 字段, 旧值, 新值 of each row.
    const auto shown = [&rows](const std::string& field) {
        for (const auto& r : rows)
            if (r.at(4) == field) return std::vector<std::string>{r.at(3), r.at(5), r.at(6)};
        return std::vector<std::string>{};
    };
    EXPECT_EQ(shown("成员"), (std::vector<std::string>{"迁出", "王五", ""}));
    EXPECT_EQ(shown("村民小组"), (std::vector<std::string>{"修改", "1组", "2组"}));
    // The page's filter sends the code of the word chosen; each row it lists reads that word.
    for (const char* word : {"迁入", "迁出"}) {
        const auto listed = api.get("/api/change_logs?action=" + change_action_code(word));
        ASSERT_GT(listed.json["items"].size(), 0u) << word;
        for (const Json& c : listed.json["items"]) EXPECT_EQ(change_log_row(c).values.at(3), word) << c.dump();
    }
    // What is stored keeps the code the move wrote.
    for (const Json& c : history.json["items"]) {
        if (c["field_name"] == "member") {
            EXPECT_EQ(c["action"], "move_in");
        }
    }
}

}  // namespace
}  // namespace vamor::client
