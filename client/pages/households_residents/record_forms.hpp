// The list pages' add button: the new-record form or special-list picker of each kind.
#pragma once

#include <string>

namespace vamor::client {

class MainPage;

// Opens the new-record form of `kind` after its TAB_DEFS entry; a viewer gets the warning
// "只读账号无新增权限" and nothing opens.
void add_item(MainPage& page, const std::string& kind);

}  // namespace vamor::client
