// Values of the key/value table app_settings (village settings, print styles, the seal).
#pragma once

#include <string>
#include <string_view>

#include "api/storage/db.hpp"

namespace vamor::api {

// The value of `key`; `fallback` when the row is missing, its value null, or the read fails.
std::string setting_get(db::Connection& conn, std::string_view key, std::string fallback = {});

// Stores `value` under `key` (a new row or the one there). Throws what the database throws: a
// setting that could not be stored is a failure of the request, never a silent success.
void setting_set(db::Connection& conn, std::string_view key, std::string_view value);

}  // namespace vamor::api
