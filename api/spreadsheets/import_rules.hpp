// The value rules both imports apply to a row: yes/no flags, gender, life status, and the village
// group a row names (created when missing).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/storage/db.hpp"

namespace vamor::api {

// 1 or 0 from a yes/no cell ("是", "yes", "空挂", "人户分离" … / "否", "no", "无" …; empty is 0;
// any other text is 1 when it contains "是", "空挂" or "分离").
int parse_yes_no(std::string_view text);

// "男", "女" or "未知" as given (trimmed), anything else "未知".
std::string import_gender(std::string_view text);

// "在世" for empty text; "在世" or "去世" as given; any other text "去世" when it holds 逝, 亡 or
// 故 (such as 已故), else "在世".
std::string import_life_status(std::string_view text);

// The first village group of that name (trimmed), else a new one with the name as its code and
// sort order 0; nullopt for an empty name.
std::optional<std::int64_t> ensure_group_id(db::Connection& conn, std::string_view name);

// True when the text holds the example-row marker of the templates ("示例" or "导入前请删").
bool is_example_text(std::string_view text);

}  // namespace vamor::api
