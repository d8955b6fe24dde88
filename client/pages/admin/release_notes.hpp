// This client's version and its release notes, newest first.
#pragma once

#include <string>
#include <vector>

namespace vamor::client {

inline constexpr const char* APP_VERSION = "1.5.87";

struct ReleaseNote {
    std::string date;     // YYYY-MM-DD
    std::string version;
    std::string title;
    std::vector<std::string> items;  // one line each
};

// The 94 records from 1.5.87 down to 1.0.0; a record's date is never later than the one above it.
const std::vector<ReleaseNote>& UPDATE_LOG();

}  // namespace vamor::client
