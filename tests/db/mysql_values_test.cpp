// Values read from a real MariaDB server: a statement with parameters (prepared, binary rows)
// gives every column kind exactly as the same statement without parameters (text rows) does,
// NULLs, extremes, zero dates and repeated labels included.
#include <gtest/gtest.h>

#include <limits>

#include "api/storage/db.hpp"
#include "support/test_storage.hpp"

namespace vamor {
namespace {

TEST(MysqlValuesTest, PreparedRowsEqualTextRowsForEveryColumnKind) {
    if (test::test_backend() != db::Backend::mysql) GTEST_SKIP() << "needs the MariaDB run";
    test::TestStorage storage;
    auto b = storage.block();
    b->execute(
        "CREATE TABLE kinds (id INT PRIMARY KEY, ti TINYINT, si SMALLINT UNSIGNED, mi MEDIUMINT, i INT, "
        "iu INT UNSIGNED, bi BIGINT, bu BIGINT UNSIGNED, y YEAR, bt BIT(16), de DECIMAL(12,3), f FLOAT, "
        "d DOUBLE, da DATE, dt DATETIME, dt3 DATETIME(3), ts TIMESTAMP NULL, tm TIME, vc VARCHAR(40), "
        "ch CHAR(4), tx TEXT, bl BLOB, en ENUM('甲','乙'))");
    b->execute(
        "INSERT INTO kinds VALUES "
        "(1, -128, 65535, -8388608, -2147483648, 4294967295, -9223372036854775808, 18446744073709551615, 2024, "
        "b'1000000000000001', -12345.678, 1.1, 0.1, '2024-02-29', '1999-12-31 23:59:59', '2000-01-01 00:00:00.125', "
        "'2038-01-19 03:14:07', '-838:59:59', '王小明', 'ab', REPEAT('长', 3000), X'00FF10', '乙'),"
        "(2, 0, 0, 0, 0, 0, 0, 0, 0, b'0', 0, 0, 0, '0000-00-00', '0000-00-00 00:00:00', '1000-01-01 00:00:00.000', "
        "NULL, '00:00:00', '', '', '', '', '甲'),"
        "(3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
        "NULL, NULL, NULL, NULL, NULL)");

    const auto text = b->fetch_all("SELECT * FROM kinds ORDER BY id");
    const auto prepared = b->fetch_all("SELECT * FROM kinds WHERE id > %s ORDER BY id", {0});
    ASSERT_EQ(text.size(), 3u);
    ASSERT_EQ(prepared.size(), text.size());
    for (std::size_t i = 0; i < text.size(); ++i) EXPECT_EQ(prepared[i].dump(), text[i].dump()) << "row " << i + 1;

    // A few values as the routes read them.
    EXPECT_EQ(prepared[0]["bu"], std::uint64_t{18446744073709551615u});
    EXPECT_EQ(prepared[0]["bi"], std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(prepared[0]["y"], 2024);
    EXPECT_EQ(prepared[0]["da"], "2024-02-29");
    EXPECT_EQ(prepared[0]["dt"], "1999-12-31 23:59:59");
    EXPECT_EQ(prepared[0]["dt3"], "2000-01-01 00:00:00.125");
    EXPECT_EQ(prepared[1]["da"], "0000-00-00");
    EXPECT_EQ(prepared[1]["dt"], "0000-00-00 00:00:00");
    EXPECT_TRUE(prepared[2]["dt"].is_null());

    // Repeated labels: the later column's value, in the first column's place, on both paths.
    const char* repeated = "SELECT a.i AS v, a.dt AS w, b.vc AS v FROM kinds a JOIN kinds b ON b.id = 1 WHERE a.id ";
    const auto text_repeated = b->fetch_all(std::string(repeated) + "= 1");
    const auto prepared_repeated = b->fetch_all(std::string(repeated) + "= %s", {1});
    ASSERT_EQ(prepared_repeated.size(), 1u);
    EXPECT_EQ(prepared_repeated[0].dump(), text_repeated[0].dump());
    EXPECT_EQ(prepared_repeated[0].dump(), R"({"v":"王小明","w":"1999-12-31 23:59:59"})");
}

}  // namespace
}  // namespace vamor
