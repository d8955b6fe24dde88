// The recycle bin: soft delete from the residents and households lists, and the recycle-bin page
// (page kind `recycle`) that restores records or, for administrators, deletes them for good.
// Soft delete, restore and purge are sent from the Tk thread one call after another.
#pragma once

#include <string>

namespace vamor::client {

class MainPage;

// Registers the recycle-bin page and fills the lists' "删除" slot (soft_delete_selected).
void register_recycle_page(MainPage& page);

// Moves the selected rows of the residents or households list (`kind`) to the recycle bin after
// a question; other kinds do nothing.
void soft_delete_selected(MainPage& page, const std::string& kind);

}  // namespace vamor::client
