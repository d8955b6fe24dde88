// Dates and date-times in local time, in the two forms every answer and table uses.
#pragma once

#include <ctime>
#include <string>

namespace vamor {

std::string format_local(std::time_t t, const char* fmt);
std::string today_local();  // "%Y-%m-%d"
std::string now_local();    // "%Y-%m-%d %H:%M:%S"
std::string stamp_local();  // "%Y%m%d_%H%M%S", for file names

}  // namespace vamor
