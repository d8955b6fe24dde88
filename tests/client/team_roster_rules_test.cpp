// The team rosters' rules: a stored role outside the list, outsiders marked former, grid choices.
#include <gtest/gtest.h>

#include "client/pages/village_affairs/team_roster_rules.hpp"

namespace vamor::client {
namespace {

TEST(TeamRosterRules, AStoredRoleOutsideTheListIsKept) {
    // The stored role is put in front of the listed ones and preselected, so opening and saving
    // the form does not swap it for a listed role.
    const RoleOptions kept = team_role_choice("committee", "妇联主席");
    EXPECT_EQ(kept.preset, "妇联主席");
    EXPECT_EQ(kept.values.front(), "妇联主席");
    // With no stored role the team kind decides the default, and an unknown kind still gets a
    // usable role and title instead of an error.
    EXPECT_EQ(team_role_choice("grid", "").preset, "网格员");
    EXPECT_EQ(team_role_choice("nonsense", "").preset, "村委委员");
    EXPECT_EQ(team_title("finance"), "理财小组成员");
    EXPECT_EQ(team_title("x"), "成员");
    // The body merges two sources: role_title and term_end come from the form, while sort_order 3
    // is carried over from the record because the form has no such field. The empty term_end turns
    // into null.
    const Json body = team_edit_body("committee", Json{{"resident_id", 5}, {"is_current", 1}, {"sort_order", 3}},
                                     {{"role_title", "妇联主席"}, {"term_end", ""}}, false, std::nullopt);
    EXPECT_EQ(body["role_title"], "妇联主席");
    EXPECT_EQ(body["sort_order"], 3);
    EXPECT_TRUE(body["term_end"].is_null());
    EXPECT_FALSE(body.contains("grid_id"));
    EXPECT_FALSE(body.contains("name"));
}

TEST(TeamRosterRules, OutsidersKeepTheirIdentityWhenMarkedFormer) {
    const Json item{{"id", 9}, {"name", "驻村甲"}, {"resident_id", nullptr}, {"role_title", ""}, {"sort_order", 4},
                    {"term_start", ""}, {"grid_id", nullptr}, {"is_current", 1}};
    // A missing resident_id alone does not make an outsider: the same record counts as one in the
    // stationed team and not in the committee.
    EXPECT_TRUE(team_outsider("stationed", item));
    EXPECT_FALSE(team_outsider("committee", item));
    // The toggle sends the record's other values along with is_current. On the way the empty role
    // becomes the stationed default and the empty start date becomes null.
    const Json b = team_toggle_body("stationed", item, false);
    EXPECT_EQ(b["is_current"], false);
    EXPECT_EQ(b["role_title"], "驻村干部");
    EXPECT_EQ(b["sort_order"], 4);
    EXPECT_TRUE(b["term_start"].is_null());
    // A name of spaces only is refused by throwing FormError, so no body comes back.
    EXPECT_THROW(stationed_add_body({{"name", " "}}), FormError);
    const Json add = stationed_add_body({{"name", "驻村乙"}});
    EXPECT_EQ(add["gender"], "未知");
    EXPECT_EQ(add["role_title"], "驻村干部");
    EXPECT_FALSE(add.contains("resident_id"));
    // The is_current_label column has no field of its own in the record; its text is worked out
    // from is_current, where 0 gives 卸任. A null grid name gives an empty cell.
    EXPECT_EQ(team_member_row(Json{{"is_current", 0}, {"grid_name", nullptr}}, {"is_current_label", "grid_name"}),
              (std::vector<std::string>{"卸任", ""}));
}

TEST(TeamRosterRules, GridChoicesAndTheMembersGrid) {
    // The grid is found under "list" although "items" is present and empty. It takes the second
    // place, and its empty name is replaced by a label made from the id.
    const auto choices = grid_choices_from(Json{{"items", Json::array()}, {"list", Json::array({Json{{"id", 2}, {"name", ""}}})}});
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[1].label, "网格#2");
    EXPECT_EQ(member_grid_preset(choices, Json{{"grid_id", 2}}).preset, "网格#2");
    // A grid the choices lack (they failed to load) but the list answer names is offered.
    const GridPreset lost = member_grid_preset({{kNoGrid, nullptr}}, Json{{"grid_id", 8}, {"grid_name", "东片"}});
    EXPECT_EQ(lost.preset, "东片");
    EXPECT_EQ(grid_id_of(lost.choices, "东片"), 8);
    // Grid 9 is neither among the choices nor named by the record, so there is no label to offer
    // and the preset falls back to no grid.
    EXPECT_EQ(member_grid_preset(choices, Json{{"grid_id", 9}}).preset, kNoGrid);
    EXPECT_TRUE(grid_id_of(choices, kNoGrid).is_null());
}

}  // namespace
}  // namespace vamor::client
