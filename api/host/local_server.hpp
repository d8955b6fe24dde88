// The data service hosted inside the desktop process: prepares the data source from the connection
// preferences, opens (and if needed unlocks) the database, serves the application on a background
// thread and gives the client the base address of its own service.
#pragma once

#include <string>
#include <vector>

namespace vamor::api::local_server {

// Starts the service once per process and gives its base address ("http://127.0.0.1:<port>", or
// on the VAMOR_BIND_HOST address when that names one address rather than a wildcard). Throws
// std::runtime_error: "DB_LOCKED" when the SQLite database is sealed and no remembered password
// opens it (retry after unlocking), "初始化数据库失败：…", "本地服务启动失败：server crash: …" or
// "本地服务启动超时：timeout: …" otherwise. Safe to call from any thread.
std::string start_local_api();

// The base address start_local_api gives (also before the start).
std::string local_api();

// The service URLs on this PC's LAN addresses (lan_addresses.hpp); the first of those (or
// local_api() when there is none), cached for 5 seconds.
std::vector<std::string> lan_api_urls();
std::string primary_lan_api();

// The firewall hint text; empty until the firewall step has run.
std::string firewall_note();

// Stops serving, closes the service's connections and seals the working database when sealing is
// on. Runs at normal exit (also on SIGTERM, SIGINT, SIGHUP); safe to call more than once.
void stop_and_seal();

}  // namespace vamor::api::local_server
