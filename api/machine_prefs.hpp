// This machine's connection preferences as backups carry them. The host that starts the service
// publishes a reader on the shared state; without one (a service assembled by a test) a backup
// holds the preferences its caller sent, or none.
#pragma once

#include <functional>

#include "common/json.hpp"

namespace vamor::api {

// Gives the preferences record (keys of the connection preferences); may throw when unreadable.
using MachinePrefsReader = std::function<Json()>;
inline constexpr const char* kMachinePrefs = "machine_conn_prefs";

}  // namespace vamor::api
