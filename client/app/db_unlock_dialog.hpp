// The window that asks for the database password when the local database is sealed and no
// remembered password opened it.
#pragma once

#include "client/tk/widget.hpp"

namespace vamor::client {

// Tk thread: shows "解锁数据库" over `owner` and waits until it closes. Every submit calls
// db_crypto::unlock_database; a failure shows "解锁失败" and keeps the window open for another
// try. True once the database was unlocked; false when the window was closed without success.
bool prompt_db_unlock(const tk::Widget& owner);

}  // namespace vamor::client
