// What the main page needs of this PC and its own data service: the connection preferences a
// backup carries and a restore writes back, the remembered passwords, the sealing of this PC's
// database file and the address other PCs reach.
#pragma once

#include "api/host/conn_prefs.hpp"
#include "client/shell/main_page.hpp"

namespace vamor::client {

// The preferences record a backup carries, keys in the order the backup document keeps them.
Json conn_prefs_record(const conn_prefs::ConnPrefs& prefs);
// Writes a restored record to this PC's preferences; false for anything but a non-empty object
// or when the file cannot be written.
bool apply_restored_conn_prefs(const Json& prefs);
// The service this PC uses, in the clerk's words ("本机", "其他电脑 <address>" or "MySQL 服务器
// <host>:<port>（库 <name>）"), and what writing `prefs` back would change of it and of the
// attachment folder, the account and 记住密码.
RestoredConnection restored_connection(const Json& prefs);

// Fills every hook of `page` that this PC provides (all but sign_out, which the window owns).
void install_local_hooks(MainPage& page);

}  // namespace vamor::client
