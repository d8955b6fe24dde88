// Python-style truth of a JSON value, as stored settings and service answers are read: null, false,
// 0, "" and empty containers are false, everything else true.
#pragma once

#include <nlohmann/json.hpp>

namespace vamor {

bool truthy(const nlohmann::ordered_json& v);

}  // namespace vamor
