// Readings of stored medical-insurance rows: the latest of freely written fee periods, the row a
// status comes from, and the export's age of an ID-card number.
#include "api/insurance/result_summary.hpp"

#include <gtest/gtest.h>

namespace vamor::api {
namespace {

TEST(ResultSummary, LatestPeriodOfFreeWriting) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"2023年1月至2024年12月", "202412"},
        {"2024", "2024"},
        {"2024.3-2024.11", "202411"},
        {"202301、202312，202206", "202312"},
        {"20240101-20241231", "202412"},  // six-digit runs inside longer ones
        {"2019/7 2020", "201907"},        // a bare year counts as its first month only without year-months
        {"全年", "全年"},
        {"", ""},
    };
    for (const auto& [text, latest] : cases) EXPECT_EQ(latest_period(text), latest) << text;
}

TEST(ResultSummary, FeeRowPeriodAndTheLatestRow) {
    EXPECT_EQ(fee_row_period(Json{{"费款所属期", ""}, {"对应费款所属期起始", "2024-01"}, {"对应费款所属期结束", "2024-12"}}), "202412");
    EXPECT_EQ(fee_row_period(Json{{"对应费款所属期起始", nullptr}}), "");
    const std::vector<Json> rows{
        Json{{"费款所属期", "2023"}, {"个人实缴金额", "350"}},
        Json{{"费款所属期", "2024年1月"}, {"个人实缴金额", "380"}},
        Json{{"费款所属期", "202401"}, {"个人实缴金额", "999"}},  // a tie: the earlier row stays
        Json{{"费款所属期", ""}, {"个人实缴金额", "1"}},
    };
    const auto latest = latest_fee_row(rows);
    ASSERT_TRUE(latest);
    EXPECT_EQ((*latest)["个人实缴金额"], "380");
    EXPECT_EQ((*latest)["费款所属期"], "202401");
    EXPECT_FALSE(latest_fee_row({Json{{"费款所属期", " "}}}));
}

TEST(ResultSummary, StatusRowPrefersNormalOverSuspended) {
    const std::vector<Json> rows{Json{{"人员参保状态", "暂停"}, {"参保地", "A"}},
                                 Json{{"人员参保状态", "正 常（暂停）"}, {"参保地", "B"}},
                                 Json{{"人员参保状态", " 正 常 "}, {"参保地", "C"}}};
    EXPECT_EQ((*preferred_row(rows, "人员参保状态"))["参保地"], "C");
    EXPECT_EQ((*preferred_row({rows[0]}, "人员参保状态"))["参保地"], "A");
    EXPECT_FALSE(preferred_row({}, "人员参保状态"));
    const Json summary = person_summary(rows, {}, {});
    EXPECT_EQ(summary["insure_place"], "C");
    EXPECT_EQ(summary["fee_periods"], "");
    EXPECT_EQ(summary["insure_rows"], 3);
}

TEST(ResultSummary, ExportAge) {
    const id_card::Ymd today{2026, 12, 13};
    EXPECT_EQ(export_age("430102200001011234", today), 26);
    EXPECT_EQ(export_age("430102200012141234", today), 25);
    EXPECT_EQ(export_age("430102900101123", today), 36);  // 15 digits: 1990
    EXPECT_EQ(export_age("43010220000231", today), std::nullopt);  // 31 February
    EXPECT_EQ(export_age("430102180001011234", today), std::nullopt);  // older than 120
    EXPECT_EQ(export_age("4301", today), std::nullopt);
}

}  // namespace
}  // namespace vamor::api
