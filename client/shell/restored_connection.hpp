// What writing the preferences record of a restored backup back to this PC would change, in the
// clerk's words: the main page's hook reads it, the restore asks about it and reports it.
#pragma once

#include <string>
#include <vector>

namespace vamor::client {

// A setting of this PC that changes: what it is ("使用的服务", "附件存储目录", "登录账号",
// "记住密码"), as it is now and as it would be.
struct ConnChange {
    std::string what, now, restored;
};

struct RestoredConnection {
    // The service this PC uses and the one it would use ("本机", the other PC's address, the MySQL
    // server); the same words mean the same service.
    std::string in_use, restored;
    std::vector<ConnChange> changes;  // empty: nothing the clerk would notice changes
};

}  // namespace vamor::client
