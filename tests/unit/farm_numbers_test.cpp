// The farm register's number rules, group order, whole-area crops and the CSV reading of imports.
#include <cmath>

#include <gtest/gtest.h>

#include "api/assistant_tools/farm_import.hpp"
#include "api/assistant_tools/farm_numbers.hpp"

namespace vamor::api::farm {
namespace {

// dec gives 0 for text it cannot read, so a caller needs reads_as_number to tell a bad entry from
// a real zero. Both comma forms and inner blanks are dropped, making " 2 5 " 25.
TEST(FarmNumbers, ReadAndDisplay) {
    const std::pair<Json, double> reads[] = {
        {"1,234.5", 1234.5}, {"1，234.5", 1234.5}, {" 2 5 ", 25.0}, {"abc", 0.0}, {"", 0.0},
        {nullptr, 0.0},      {"0x10", 0.0},        {"1e2", 100.0}, {"-3", -3.0}, {7, 7.0},
    };
    for (const auto& [v, d] : reads) EXPECT_EQ(dec(v), d) << v;
    EXPECT_TRUE(std::isnan(dec("nan")));
    EXPECT_TRUE(std::isinf(dec("-Infinity")));
    EXPECT_FALSE(reads_as_number("约三亩"));
    EXPECT_FALSE(reads_as_number(" "));

    // At most eight decimals are shown, without trailing zeros, and a value that rounds to zero
    // loses its minus sign.
    const std::pair<double, const char*> texts[] = {{2, "2"}, {2.5, "2.5"}, {1.0 / 3, "0.33333333"}, {-1e-10, "0"}, {-0.000000001, "0"}, {3.0005, "3.0005"}};
    for (const auto& [v, t] : texts) EXPECT_EQ(fmt_num(v), t) << v;
}

TEST(FarmNumbers, GroupOrderGoesByLeadingNumberThenText) {
    // 02 and 2 tie as numbers, so their text decides and 02 comes first. The twenty-digit entry
    // exceeds 64 bits and must still sort last.
    std::vector<std::string> groups{"10", "2", "3组", "一组", "02", "3", "99999999999999999999"};
    std::sort(groups.begin(), groups.end(), group_less);
    EXPECT_EQ(groups, (std::vector<std::string>{"一组", "02", "2", "3", "3组", "10", "99999999999999999999"}));
}

TEST(FarmNumbers, WholeAreaCrops) {
    const Planting base{"甲", 2, 1, 0, 1, 1, "备注"};
    const struct {
        const char* crop;
        std::optional<std::array<double, 4>> crops;
    } cases[] = {
        {"early_rice", {{2, 0, 1, 0}}},
        {"middle_rice", {{0, 2, 0, 1}}},
        {"late_rice", {{1, 0, 2, 0}}},
        {"ratoon_rice", std::nullopt},
        {"wheat", std::nullopt},
    };
    // The chosen crop gets 2. Early and late rice leave each other's 1 standing, middle rice
    // leaves ratoon's, and the remaining crops become 0.
    for (const auto& c : cases) {
        const auto p = build_full_crop(base, c.crop);
        ASSERT_EQ(p.has_value(), c.crops.has_value()) << c.crop;
        if (!p) continue;
        EXPECT_EQ((std::array<double, 4>{p->early, p->middle, p->late, p->ratoon}), *c.crops) << c.crop;
        EXPECT_EQ(p->remark, "");
    }
}

TEST(FarmImportText, CsvRecordsAndEncodings) {
    EXPECT_EQ(csv_rows("a,\"b,\"\"c\"\"\",d\r\n\"x\ny\",z\n"),
              (std::vector<std::vector<std::string>>{{"a", "b,\"c\"", "d"}, {"x\ny", "z"}}));
    // Tabs outnumber commas here, so the comma stays inside its cell.
    EXPECT_EQ(csv_rows("a\tb,c\td\ne\tf"), (std::vector<std::vector<std::string>>{{"a", "b,c", "d"}, {"e", "f"}}));
    EXPECT_EQ(csv_rows("a,b\tc"), (std::vector<std::vector<std::string>>{{"a", "b\tc"}}));  // a tie is a comma
    EXPECT_EQ(decode_text("\xEF\xBB\xBF村"), "村");
    EXPECT_EQ(decode_text("\xB4\xE5,\xD7\xE9"), "村,组");  // GBK
    // These bytes are valid neither as UTF-8 nor as GBK, so there is no text.
    EXPECT_EQ(decode_text("\xFF\xFF"), std::nullopt);
}

}  // namespace
}  // namespace vamor::api::farm
