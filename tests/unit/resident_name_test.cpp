// Cleaning of resident names: an age typed after the name is dropped, anything else is kept.
#include <gtest/gtest.h>

#include "api/households_residents/resident_rows.hpp"

namespace vamor::api {
namespace {

TEST(ResidentName, DropsATypedAgeOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"张三67岁", "张三"},
        {"张三 67岁", "张三"},
        {" 张三  67 岁 ", "张三"},
        {"张三\xE3\x80\x80" "67岁", "张三"},
        {"张三６７岁", "张三"},          // full-width digits
        {"张三  15", "张三"},
        {"张三 15 ", "张三"},
        {"张三15", "张三15"},            // digits right after the name stay without 岁
        {"张三 1234", "张三 1234"},      // four digits are no age
        {"张三1234岁", "张三1"},         // only the last three digits before 岁 are an age
        {"张三 岁", "张三 岁"},
        {"67岁", ""},
        {"  ", ""},
        {"", ""},
        {"[exec x] 'a'", "[exec x] 'a'"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_resident_name(in), out) << in;
}

}  // namespace
}  // namespace vamor::api
