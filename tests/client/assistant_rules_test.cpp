// The assistant-tools pages' rules that need no window: what a typed number, date or month may
// be, amounts and farm areas as shown, the form bodies, and the farm table's rows of split plots.
#include <gtest/gtest.h>

#include "client/pages/assistant_tools/assistant_rules.hpp"

namespace vamor::client::assistant {
namespace {

// Checks the functions between the assistant-tools forms and the service: typed text becomes
// numbers, months, form bodies and query parameters, and answers become amounts, areas and table
// rows. Input that can't be used is either reported as no value or thrown as a FormError whose
// message names the field. The tests build their own input and share nothing.
TEST(AssistantInputs, NumbersAreFiniteDecimalsAndRefusalsNameTheField) {
    for (const auto& [text, want] : std::vector<std::pair<std::string, double>>{
             {"12", 12}, {" -3.5 ", -3.5}, {".5", 0.5}, {"+7", 7}, {"0012.30", 12.3}})
        EXPECT_EQ(decimal_text(text), want) << text;
    // strtod would accept several of these, among them "nan", "inf", "1e3" and "0x10", so a
    // successful conversion is not enough to accept a text.
    for (const char* bad : {"", "abc", "nan", "inf", "-inf", "1e3", "1.", "1.2.3", "12a", "-", ".", "0x10", "1,000"})
        EXPECT_FALSE(decimal_text(bad)) << bad;
    // A blank number counts as 0, whereas a blank whole number below gives no value, so that an
    // empty id is not sent as id 0.
    EXPECT_EQ(form_number("  ", "早稻"), 0);
    try {
        form_number("nan", "早稻");
        // Reached only when nothing was thrown. The try block is used instead of EXPECT_THROW
        // because the message is checked as well.
        ADD_FAILURE() << "nan accepted";
    } catch (const FormError& e) {
        EXPECT_STREQ(e.what(), "「早稻」须为数字");
    }
    EXPECT_EQ(form_whole(" 42 ", "关联户籍户ID"), 42);
    EXPECT_FALSE(form_whole("", "关联户籍户ID"));
    // The last text is all digits but beyond the 64-bit range, so an overflow has to be refused
    // like a malformed number, not wrapped or clamped.
    for (const char* bad : {"1.5", "abc", "99999999999999999999"}) {
        try {
            form_whole(bad, "关联户籍户ID");
            ADD_FAILURE() << bad << " accepted";
        } catch (const FormError& e) {
            EXPECT_STREQ(e.what(), "「关联户籍户ID」须为整数");
        }
    }
}

TEST(AssistantInputs, MonthsAreEmptyOrReal) {
    for (const char* ok : {"", "2026-01", "1999-12"}) EXPECT_TRUE(month_or_empty(ok)) << ok;
    // Each text breaks one rule: month above 12, month 00, a one-digit month, a two-digit year,
    // the wrong separator, letters.
    for (const char* bad : {"2026-13", "2026-00", "2026-1", "26-01", "2026/01", "abcd-ef"})
        EXPECT_FALSE(month_or_empty(bad)) << bad;
}

TEST(AssistantShown, AmountsAndFarmAreas) {
    // 999.999 gains a thousands comma only after rounding, so grouping has to follow rounding.
    // -0.001 rounds to zero and must lose its minus sign. Null counts as 0.
    const std::vector<std::pair<Json, std::string>> money{
        {Json(0), "0.00"},          {Json(1234567.891), "1,234,567.89"}, {Json(-1500.5), "-1,500.50"},
        {Json(999.999), "1,000.00"}, {Json("12.5"), "12.50"},           {Json(nullptr), "0.00"},
        {Json(-0.001), "0.00"},     {Json(100), "100.00"}};
    for (const auto& [v, want] : money) EXPECT_EQ(money_text(v), want) << v.dump();
    // Areas keep at most six decimals and drop trailing zeros: 1.23456789 gives 1.234568 and
    // "0.700" gives 0.7. What is not a number shows as 0.
    const std::vector<std::pair<Json, std::string>> areas{
        {Json(2.5), "2.5"},  {Json(3.0), "3"},       {Json(1.23456789), "1.234568"}, {Json(1e-13), "0"},
        {Json("x"), "0"},    {Json(nullptr), "0"},  {Json("0.700"), "0.7"},        {Json(-1.5), "-1.5"}};
    for (const auto& [v, want] : areas) EXPECT_EQ(farm_fmt(v), want) << v.dump();
}

TEST(AssistantBodies, FormsStopBeforeSendingWhatTheServiceWouldMisread) {
    // The one account field fills both card_no and bank_account, a blank status becomes 正常, and
    // the resident_id that was not given is sent as null. Brackets and the dollar sign in a name
    // pass through unchanged.
    const Json card = head_card_body({{"head_name", " 王[$x] "}, {"account", "6217"}, {"household_id", "12"}, {"status", ""}});
    EXPECT_EQ(card["head_name"], "王[$x]");
    EXPECT_EQ(card["card_no"], "6217");
    EXPECT_EQ(card["bank_account"], "6217");
    EXPECT_EQ(card["status"], "正常");
    EXPECT_EQ(card["household_id"], 12);
    EXPECT_TRUE(card["resident_id"].is_null());

    // The calls are wrapped in functions so that each one throws inside the loop's try block, not
    // while this list is built.
    const std::vector<std::pair<std::function<void()>, std::string>> refusals{
        {[] { head_card_body({{"head_name", "  "}}); }, "请填写姓名"},
        {[] { head_card_body({{"head_name", "王"}, {"resident_id", "7a"}}); }, "「关联居民ID」须为整数"},
        {[] { ledger_body("收入", {{"amount", "inf"}}); }, "「金额」须为数字"},
        {[] { reimburse_body({{"amount", "1e5"}}); }, "「金额」须为数字"},
    };
    for (const auto& [send, message] : refusals) {
        try {
            send();
            ADD_FAILURE() << message << " not raised";
        } catch (const FormError& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    // A blank date becomes null but a blank amount 0. The whole object is compared, so an extra
    // key would fail too.
    const Json ledger = ledger_body("支出", {{"record_date", ""}, {"amount", ""}, {"note", " 电费 "}});
    EXPECT_EQ(ledger, (Json{{"type", "expense"}, {"record_date", nullptr}, {"amount", 0.0}, {"note", "电费"}}));
}

TEST(AssistantRows, FarmPlotsSplitIntoOneRowPerPlanting) {
    // Plot 1 has three plantings (1.5 + 1 + 1 = 3.5, its split area), plot 2 none and plot 3 one.
    // A plot without plantings still gets a row, hence 3 + 1 + 1 = 5 rows.
    const Json answer = Json::parse(R"({
      "items": [
        {"id": 1, "group_name": "1组", "household": "张[a]", "id_card": "4305", "land_area": 3.5, "split_area": 3.5, "left_area": 0},
        {"id": 2, "group_name": "1组", "household": "李", "id_card": "", "land_area": 2, "split_area": 0, "left_area": 2},
        {"id": 3, "group_name": "1组", "household": "王", "id_card": "4306", "land_area": 1.5, "split_area": 1.5, "left_area": 0}],
      "plantings": {
        "1": [{"id": 10, "planter_name": "张", "area": 1.5, "early_rice": 1.5, "middle_rice": 0, "late_rice": 1.5, "ratoon_rice": 0},
              {"id": 11, "planter_name": "赵", "area": 1, "early_rice": 0, "middle_rice": 1, "late_rice": 0, "ratoon_rice": 0},
              {"id": 12, "planter_name": "", "area": 1, "early_rice": 0, "middle_rice": 0, "late_rice": 0, "ratoon_rice": 0}],
        "3": [{"id": 30, "planter_name": "王", "area": 1.5, "early_rice": 0, "middle_rice": 1.5, "late_rice": 0, "ratoon_rice": 0}]},
      "filters": {"group_name": "1组"}})");
    const auto rows = farm_rows(answer);
    ASSERT_EQ(rows.size(), 5u);
    const auto joined = [](const FarmRow& r) {
        std::string s;
        for (std::size_t i = 0; i < r.values.size(); ++i) s += (i ? "|" : "") + r.values[i];
        return s;
    };
    // The row id joins plot and planting; a plot without plantings has only "p" and its own id, as
    // in "p2" below.
    EXPECT_EQ(rows[0].id, "p1_10");
    // The sixth cell is this planting's 1.5, not the plot's split_area of 3.5.
    EXPECT_EQ(joined(rows[0]), "1|1组|张[a]|4305|3.5|1.5|0|张|1.5|1.5|0|1.5|0");
    // Later rows of a plot leave the number empty, mark repeated cells with 〃, add 拆 to the
    // household and show a dash for the area left, so the plot's totals appear only once.
    EXPECT_EQ(joined(rows[1]), "|〃|张[a] 拆|〃|〃|1|—|赵|1|0|1|0|0");
    EXPECT_EQ(joined(rows[2]), "|〃|张[a] 拆|〃|〃|1|—||1|0|0|0|0");
    EXPECT_EQ(rows[2].meta.planting_id, 12);
    EXPECT_TRUE(rows[2].meta.multi);
    EXPECT_EQ(rows[3].id, "p2");
    EXPECT_EQ(joined(rows[3]), "2|1组|李||2|0|2|||0|0|0|0");
    EXPECT_FALSE(rows[3].meta.planting_id);
    EXPECT_EQ(rows[3].meta.land, 2);
    EXPECT_EQ(joined(rows[4]), "3|1组|王|4306|1.5|1.5|0|王|1.5|0|1.5|0|0");
    // `multi` tells whether the plot has more than one planting, so a single planting doesn't set
    // it.
    EXPECT_FALSE(rows[4].meta.multi);
    // Counts plots, not table rows: 3 households and 3.5 + 2 + 1.5 = 7, though the table has five
    // rows.
    EXPECT_EQ(farm_summary_text(answer),
              "1组 · 3 户 · 耕地 7 亩\u3000｜\u3000双击编辑；+拆分耕地；表头全种按组一键填稻作");
    EXPECT_TRUE(farm_summary_text(Json::object()).starts_with("当前 · 0 户 · 耕地 0 亩　｜")) << farm_summary_text(Json::object());
}

TEST(AssistantRows, FiltersLeaveOutTheirAllChoices) {
    // The "all" choices are left out of the query, but an empty search is still sent as an empty
    // q.
    EXPECT_EQ(head_card_params(" 王 ", "全部小组", "全部状态"),
              (Params{{"q", "王"}, {"page_size", "500"}, {"online", "true"}}));
    EXPECT_EQ(head_card_params("", "一组", "未登记"),
              (Params{{"q", ""}, {"page_size", "500"}, {"online", "true"}, {"group_name", "一组"}, {"status", "未登记"}}));
    // The prompt to choose a group counts as no choice, just like 全部村.
    EXPECT_EQ(farm_params("全部村", "请选择组别", " x "), (Params{{"q", "x"}}));
    EXPECT_EQ(farm_params("新村", "2组", ""), (Params{{"q", ""}, {"village", "新村"}, {"group_name", "2组"}}));
    EXPECT_EQ(ledger_params(" 2026-01 ", "支出", ""), (Params{{"month", "2026-01"}, {"type", "expense"}, {"q", ""}}));
    EXPECT_EQ(stage_code("已统计"), "counted");
    // An unknown stage word falls back to pending.
    EXPECT_EQ(stage_code("别的"), "pending");
    EXPECT_EQ(stage_label("paid"), "已支付");
    EXPECT_EQ(stage_cell_text(Json{{"count", 3}, {"amount", 1234.5}}), "3 笔 · ¥1,234.50");
}

}  // namespace
}  // namespace vamor::client::assistant
