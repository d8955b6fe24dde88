// The one start-up sequence of the data service, run by vamor-api and by the desktop host alike:
//
//   preferences → storage → unlock → bootstrap → assemble → bind → listen → seal at exit
//
// Each host calls apply_preferences(), open_storage() (storage, unlock, bootstrap) and
// assemble_and_bind() in this order, then listens in its own way (vamor-api on its main thread,
// the desktop on a server thread that it polls) and calls seal_at_exit() once the service is gone.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "api/app.hpp"

namespace vamor::api {

// Whose start it is; the two differ only in how the preferences choose the data source.
enum class ServiceHost {
    standalone,  // vamor-api: an explicit VAMOR_DB_MODE wins; else the preferences; else SQLite
    desktop,     // the desktop: the preferences (VAMOR_DB_BACKEND when there are none) choose, and
                 // the attachment and backup folders are made and exported
};

// Progress lines of the start (the desktop writes them into its start-up log); may be empty.
using StartLog = std::function<void(std::string_view line)>;

// The SQLite database is sealed and no remembered password opens it: the start stops before a
// fresh, empty database could be made beside the sealed one. Unlock, then start again.
struct DatabaseLocked : std::runtime_error {
    DatabaseLocked() : std::runtime_error("DB_LOCKED") {}
};

// Step preferences: exports this host's data source as the VAMOR_DB_* variables the storage step
// reads. Gives the SQLite database file the host uses (also named when MySQL is chosen).
std::filesystem::path apply_preferences(ServiceHost host);

struct OpenedStorage {
    db::StorageSettings settings;
    bool first_administrator_created = false;  // by this start's bootstrap
};

// Steps storage → unlock → bootstrap: the storage settings from the environment; for SQLite the
// sealed database unlocked with the remembered password, then the schema and the first
// administrator of a new database file; for MySQL the start steps on the server's side (the first
// administrator of a database without accounts). Throws DatabaseLocked, and what a step throws (an
// unreadable setting, a schema that cannot be created, an unreachable server).
OpenedStorage open_storage(const StartLog& log = {});

// Steps assemble → bind: the service with every module, bound to `host`:`port` before anyone can
// reach it, so that another program on the port never passes for the service. Logs "loading app"
// and "serving on <host>:<port>". Throws what the assembly throws, and std::runtime_error
// "无法监听 <host>:<port>（端口可能已被占用）" when the port cannot be bound.
std::unique_ptr<App> assemble_and_bind(const db::StorageSettings& storage, const std::string& host, int port,
                                       const StartLog& log = {});

// The interactive form of the unlock step: unlocks the sealed database with a typed password,
// remembered for the next start when `remember`. Throws CryptoError with the message to show.
void unlock_with_password(std::string_view password, bool remember);

// Step seal at exit: seals the working database again when sealing is on (a no-op otherwise).
// Call it once the service and all its connections are gone. Never throws.
void seal_at_exit() noexcept;

}  // namespace vamor::api
