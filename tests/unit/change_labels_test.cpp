/*
 * Checks that change codes and their labels translate both ways, and that a flags value is turned
 * into words. The expected texts are spelled out in the cases, so a reworded label for flags shows
 * up here as a failure.
 */
#include <gtest/gtest.h>

#include "common/change_labels.hpp"

namespace vamor {
namespace {

TEST(ChangeLabels, ActionFilterChoicesSendTheirCodes) {
    for (const char* code : {"create", "update", "move_in", "move_out", "decease", "revive", "relation_change",
                             "head_change", "split", "merge", "merge_into", "soft_delete", "restore"}) {
        const std::string label = change_action_label(code);
        EXPECT_NE(label, code);
        EXPECT_EQ(change_action_code(label), code) << label;
    }
    EXPECT_EQ(change_action_label("archive"), "archive");  // an unknown code is shown as it is
    // The reverse lookup passes a text it has no code for straight through.
    EXPECT_EQ(change_action_code("全部动作"), "全部动作");
}

TEST(ChangeLabels, MarksOfAFlagsRowReadAsWords) {
    const struct {
        const char* field;
        const char* value;
        const char* shown;
    } cases[] = {
        {"flags", "vacant=1 sep=0", "空挂户"},          {"flags", "vacant=0 sep=1", "人户分离"},
        {"flags", "vacant=1 sep=1", "空挂户、人户分离"}, {"flags", "vacant=0 sep=0", "正常户"},
        {"flags", "", ""},                               {"remark", "vacant=1 sep=0", "vacant=1 sep=0"},
    };
    // The field name decides: vacant=1 sep=0 is translated under flags but stays raw under remark.
    for (const auto& c : cases) EXPECT_EQ(change_value_text(c.field, c.value), c.shown) << c.field << " " << c.value;
}

}  // namespace
}  // namespace vamor
