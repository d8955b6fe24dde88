// Short slogans about serving the villagers, shown by the login page and the workbench: a random
// pick, and a fixed pick per calendar day (the order of the list fixes each day's slogan).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vamor::client {

// The 274 distinct slogans (6 to 24 characters each), in their fixed order.
const std::vector<std::string>& SLOGANS();
std::size_t slogan_count();

// A slogan drawn with equal probability, never equal to `avoid` when that is non-empty (with one
// slogan or fewer, the first). Thread-safe.
std::string random_slogan(std::string_view avoid = {});

// Index of the slogan of `day` ("YYYY-MM-DD"): MD5 of "vamor-slogan-<day>" read as one unsigned
// 128-bit number, modulo slogan_count().
std::size_t daily_slogan_index(std::string_view day);
// The slogan of `day` ("YYYY-MM-DD"); without an argument, of today in local time.
std::string daily_slogan(std::string_view day);
std::string daily_slogan();

}  // namespace vamor::client
