// The grid and dispute dialogs' rules: typed numbers refused before sending, an update that keeps
// what the dialog does not show.
#include <gtest/gtest.h>

#include "client/pages/village_affairs/grid_dispute_rules.hpp"

namespace vamor::client {
namespace {

// Checks the pure functions that turn typed dialog texts into request bodies, query parameters and
// table rows, without a service or a window. The first test covers adding: typed ids become
// numbers, empty fields become defaults or null, and a bad entry ends in a FormError whose message
// is what the user reads. The second passes a stored row together with the texts, so a field the
// texts lack comes from the row. Today's date is an argument, which keeps the results independent
// of the clock.
TEST(GridDisputeRules, TypedNumbersAreCheckedBeforeSending) {
    const struct {
        Texts texts;
        const char* error;
    } refused[] = {
        {{{"title", ""}}, "请填写标题"},
        {{{"title", "漏水"}, {"household_id", "12a"}}, "户籍户ID请填写整数"},
        {{{"title", "漏水"}, {"resident_id", "1.5"}}, "居民ID请填写整数"},
        {{{"title", "漏水"}, {"grid_id", "三"}}, "网格ID请填写整数"},
    };
    for (const auto& c : refused) {
        try {
            dispute_add_body(c.texts);
            // Reached when no exception came. It records a failure without leaving the loop, so
            // the remaining cases still run.
            ADD_FAILURE() << c.error;
        } catch (const FormError& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
    // The title is trimmed before use. An id key that is missing and a date that is empty both end
    // as null, while an empty category and a missing status take their defaults.
    const Json b = dispute_add_body({{"title", " 漏水 "}, {"grid_id", "3"}, {"category", ""}, {"occur_date", ""}});
    EXPECT_EQ(b["grid_id"], 3);
    EXPECT_TRUE(b["household_id"].is_null());
    EXPECT_EQ(b["category"], "矛盾调解");
    EXPECT_EQ(b["status"], "待处理");
    EXPECT_TRUE(b["occur_date"].is_null());
    EXPECT_THROW(grid_staff_body({{"user_id", ""}}), FormError);
    EXPECT_THROW(grid_staff_body({{"user_id", "abc"}}), FormError);
    // Compares the whole object, so an extra key would fail too: "4" must become a number and "1"
    // a boolean.
    EXPECT_EQ(grid_staff_body({{"user_id", "4"}, {"is_leader", "1"}}), (Json{{"user_id", 4}, {"is_leader", true}}));
    EXPECT_THROW(grid_body({{"name", ""}}), FormError);
}

TEST(GridDisputeRules, AnUpdateKeepsWhatTheDialogDoesNotShow) {
    const Json row{{"id", 1}, {"status", "处理中"}, {"contact_name", "张三"}, {"contact_phone", "139"},
                   {"household_id", 4}, {"occur_date", "2026-01-02"}};
    // The empty status means no change, so the row's 处理中 stays, and an open dispute carries a null
    // close date. The row has no grid_id, so that one is null rather than absent.
    Json b = dispute_update_body(row, {{"status", ""}, {"title", "漏水"}}, "2026-05-06");
    EXPECT_EQ(b["status"], "处理中");
    EXPECT_TRUE(b["close_date"].is_null());
    EXPECT_EQ(b["contact_name"], "张三");
    EXPECT_EQ(b["contact_phone"], "139");
    EXPECT_EQ(b["household_id"], 4);
    EXPECT_TRUE(b["grid_id"].is_null());
    // Choosing 已办结 sets the close date to the day passed as the third argument.
    b = dispute_update_body(row, {{"status", "已办结"}}, "2026-05-06");
    EXPECT_EQ(b["close_date"], "2026-05-06");
    // Pairs are compared in order. The 全部 choices add no pair, and the text is trimmed.
    EXPECT_EQ(dispute_params("  a ", "全部状态", "诉求反映", true),
              (Params{{"q", "a"}, {"page", "1"}, {"page_size", "100"}, {"category", "诉求反映"}}));
    // The last argument set to false appends mine=true at the end.
    EXPECT_EQ(dispute_params("", "已办结", "全部类别", false).back(), (std::pair<std::string, std::string>{"mine", "true"}));
    // 未办结 is no stored status here: it is sent as open=true.
    EXPECT_EQ(dispute_params("", "未办结", "全部类别", true),
              (Params{{"q", ""}, {"page", "1"}, {"page_size", "100"}, {"open", "true"}}));
    // A leader gets a star, an empty display name gives way to the username, and counts missing
    // from stats stay empty cells.
    EXPECT_EQ(grid_row(Json{{"name", "东片"}, {"buildings", "1、2"}, {"stats", {{"households", 3}}},
                            {"staff", Json::array({Json{{"display_name", "张"}, {"is_leader", true}},
                                                   Json{{"username", "li"}, {"display_name", ""}}})}}),
              (std::vector<std::string>{"东片", "1、2", "3", "", "", "", "张*、li"}));
}

}  // namespace
}  // namespace vamor::client
