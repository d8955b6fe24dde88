// The Chinese words of the change history's codes: the kinds of record, the actions and the
// fields a change row names. Stored rows keep their codes; pages and the details of new rows use
// these words.
#pragma once

#include <string>
#include <string_view>

namespace vamor {

// "居民" for resident, "户籍户" for household; any other code as it is.
std::string change_entity_label(std::string_view entity_type);
// "新增" for create, "迁入" for move_in, "撤销去世" for revive …; any other code as it is.
std::string change_action_label(std::string_view action);
// The action code of a label of change_action_label; the text itself when no action has that label.
std::string change_action_code(std::string_view label);
// A stored value as a page shows it: the marks of a flags row ("vacant=1 sep=0") as 空挂户, 人户分离
// or 正常户; a group id as the group's name `label` the history answers beside it (未分组 for none,
// 小组#<id> for a group since deleted); any other value as it is.
std::string change_value_text(std::string_view field, std::string_view value, std::string_view label = {});
// "学历" for education, "村民小组" for group_id, "成员" for member …; any other code as it is.
std::string change_field_label(std::string_view field);

}  // namespace vamor
