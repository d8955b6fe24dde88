// JSON as both sides of the data service hold it: ordered objects, whose keys keep the order in
// which they were set (answers and exports rely on it), and the few ways the code reads one value.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vamor {

using Json = nlohmann::ordered_json;

// Truth as stored settings and service answers are read: null, false, 0, "" and empty containers
// are false, everything else true.
bool truthy(const Json& v);

// The text of a string value; "" for null, numbers and every other kind. For names and labels,
// where only text counts.
std::string string_or_empty(const Json& v);

// string_or_empty of the member `key`; "" when `obj` is not an object or has no such member.
std::string string_at(const Json& obj, std::string_view key);

// A stored value as the service writes it in text: strings as they are, numbers as written,
// booleans "True"/"False", null "", arrays and objects as compact JSON.
std::string value_text(const Json& v);

}  // namespace vamor
