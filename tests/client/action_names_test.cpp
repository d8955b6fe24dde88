// Every action a list page's toolbar, filter row or double-click names is a declared slot, so a
// misspelt name cannot pass for a feature that is not built yet.
#include "client/shell/action_names.hpp"

#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "client/list_page/list_page.hpp"

namespace vamor::client {
namespace {

TEST(ActionNames, EveryNameTheListPageUsesIsDeclaredOnce) {
    const auto& declared = action::declared_actions();
    const std::set<std::string_view> unique(declared.begin(), declared.end());
    EXPECT_EQ(unique.size(), declared.size()) << "a name is declared twice";

    const auto used = list_page_action_names();
    for (const char* name : {"add_item", "export_kind", "open_selected_dossier", "open_group_households",
                             "decease_selected_resident"})
        EXPECT_NE(std::find(used.begin(), used.end(), name), used.end()) << name;
    for (const std::string& name : used) EXPECT_TRUE(unique.count(name)) << name << " is not declared";
}

}  // namespace
}  // namespace vamor::client
