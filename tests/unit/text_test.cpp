/*
 * Checks the text and JSON helpers by passing literal values in and comparing what comes back.
 * Most tests walk a table and print the input on failure, so one bad row does not hide the others.
 * The text tests treat strings as UTF-8 and count characters, not bytes; the JSON tests fix how
 * loosely typed values are read. No test shares state with another, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/text.hpp"

namespace vamor {
namespace {

// The ideographic space U+3000 takes three bytes in UTF-8, so it must be removed as a unit. One
// between other characters stays.
TEST(Text, TrimRemovesAsciiAndIdeographicSpace) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"  101 ", "101"},       {"\u3000张三\u3000", "张三"}, {"\t\u3000 a b \u3000\n", "a b"},
        {"", ""},                {"\u3000", ""},               {"中\u3000文", "中\u3000文"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Text, LengthsAndCutsCountCodePoints) {
    EXPECT_EQ(u8_length("张三abc"), 5u);
    // This character takes four bytes in UTF-8 but is one code point.
    EXPECT_EQ(u8_length("𠀀"), 1u);
    EXPECT_EQ(u8_truncate("张三丰abc", 2), "张三");
    EXPECT_EQ(u8_truncate("ab", 10), "ab");
    // The start counts from 0 and the third argument is a length: skipping 6 and taking 8 gives
    // 19900101. A start past the end gives an empty text.
    EXPECT_EQ(u8_substr("430102199001011234", 6, 8), "19900101");
    EXPECT_EQ(u8_substr("一二三四", 1, 2), "二三");
    EXPECT_EQ(u8_substr("一二", 5), "");
}

TEST(Text, Utf8Validation) {
    EXPECT_TRUE(valid_utf8("村委会 ok"));
    EXPECT_FALSE(valid_utf8("\xff"));
    EXPECT_FALSE(valid_utf8("\xe4\xb8"));          // cut in the middle
    EXPECT_FALSE(valid_utf8("\xc0\xaf"));          // overlong '/'
    EXPECT_FALSE(valid_utf8("\xed\xa0\x80"));      // surrogate
}

TEST(Text, AllDigitsNeedsAtLeastOneAsciiDigit) {
    // The last text is too long for a 64-bit integer, so the answer cannot depend on converting
    // it.
    for (const char* yes : {"0", "0712", "123456789012345678901"}) EXPECT_TRUE(all_digits(yes)) << yes;
    for (const char* no : {"", " 1", "1 ", "-1", "1.0", "１２", "12a"}) EXPECT_FALSE(all_digits(no)) << no;
}

TEST(Text, NaturalOrderCountsNumbersInNames) {
    // Each list in order: every earlier name sorts before every later one.
    const std::vector<std::vector<std::string>> orders = {
        {"1组栋", "2组栋", "9组栋", "10组栋", "11组栋", "100组栋"},
        {"", "1", "01", "001", "2", "10"},                  // equal numbers: fewer leading zeros first
        {"1单元", "1单元2", "2单元", "A栋", "A栋3", "A栋12", "B栋"},
        {"101", "102", "201", "1001"},
        {"幸福1栋", "幸福2栋", "幸福10栋", "幸福路"},
        {"0", "00", "a0", "a00", "a1"},
    };
    // Compares each pair in both directions and each name with itself, so it also proves the
    // strict ordering that std::sort requires.
    for (const auto& order : orders)
        for (std::size_t i = 0; i < order.size(); ++i)
            for (std::size_t j = 0; j < order.size(); ++j)
                EXPECT_EQ(natural_less(order[i], order[j]), i < j) << order[i] << " / " << order[j];
}

TEST(Text, ShortestDecimalReadsBackAndKeepsAFractionalPart) {
    const struct {
        double in;
        const char* out;
    } cases[] = {
        {3.0, "3.0"},       {2.5, "2.5"},          {-0.001, "-0.001"},   {0.0001, "0.0001"},
        {0.00001, "1e-05"}, {1e15, "1000000000000000.0"}, {1e16, "1e+16"}, {1.5e20, "1.5e+20"},
        {0.1 + 0.2, "0.30000000000000004"}, {0.0, "0.0"}, {123456.789, "123456.789"},
    };
    // Small and large values switch to an exponent: 0.0001 is written out but 0.00001 is 1e-05,
    // and 1e15 is written out but 1e16 is not.
    for (const auto& c : cases) EXPECT_EQ(shortest_decimal(c.in), c.out) << c.in;
}

TEST(Json, TruthFollowsStoredSettingsAndAnswers) {
    // Any non-empty text or container counts as true whatever it holds, so "0" and [0] do too.
    for (const Json& v : {Json(true), Json(1), Json(-2), Json(0.5), Json("0"), Json("x"), Json::array({0}),
                          Json{{"k", nullptr}}})
        EXPECT_TRUE(truthy(v)) << v.dump();
    for (const Json& v : {Json(), Json(false), Json(0), Json(0u), Json(0.0), Json(""), Json::array(), Json::object()})
        EXPECT_FALSE(truthy(v)) << v.dump();
}

TEST(Json, TextReadingsOfOneValue) {
    const struct {
        Json v;
        const char* string_or_empty;
        const char* value_text;
    } cases[] = {
        {"张三", "张三", "张三"},     {nullptr, "", ""},        {12, "", "12"},          {-3, "", "-3"},
        {1.5, "", "1.5"},           {true, "", "True"},       {false, "", "False"},    {Json::array({1, "a"}), "", "[1,\"a\"]"},
    };
    // string_or_empty accepts only real strings, while value_text renders other types as well: 12
    // gives "" from the first and "12" from the second.
    for (const auto& c : cases) {
        EXPECT_EQ(string_or_empty(c.v), c.string_or_empty) << c.v.dump();
        EXPECT_EQ(value_text(c.v), c.value_text) << c.v.dump();
    }
    const Json row{{"name", " 李四 "}, {"id", 7}};
    EXPECT_EQ(string_at(row, "name"), " 李四 ");
    EXPECT_EQ(string_at(row, "id"), "");
    EXPECT_EQ(string_at(row, "missing"), "");
    // A value that is not an object has no keys, so the reading is empty instead of an exception.
    EXPECT_EQ(string_at(Json::array({"name"}), "name"), "");
}

TEST(Text, RoundHalfToEven) {
    const struct {
        double v;
        int digits;
        double out;
    } cases[] = {{0.5, 0, 0.0}, {1.5, 0, 2.0}, {2.5, 0, 2.0}, {-2.5, 0, -2.0}, {2.675, 2, 2.68},
                 {1.005, 2, 1.0}, {12.345, 2, 12.34}, {3.14159, 2, 3.14}};
    // Ties go to the even neighbour: 12.345 gives 12.34, but 2.675 gives 2.68. The double nearest
    // to 1.005 lies just below the tie, hence 1.0.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(round_half_even(c.v, c.digits), c.out) << c.v;
}

}  // namespace
}  // namespace vamor
