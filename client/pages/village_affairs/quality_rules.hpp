// What the duplicate and checkup pages show from the answers of /api/quality/duplicates and
// /api/quality/checkup (no Tk): type labels, table rows, summaries and where a row leads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace vamor::client {

// The Chinese label of a group or issue type; an unknown type as it is.
std::string quality_type_label(const std::string& type);

// A group's row: 级别, 类型, 说明, the first six members' names joined by "、", the first eight
// members' ids joined by ",".
std::vector<std::string> duplicate_row(const Json& group);
// "共 <n> 组", U+3000, then "<label> <count>" per summary entry joined by U+3000, or 未发现疑似重复.
std::string duplicate_summary(const Json& answer);

// An issue's row: 级别, 类型, 问题, and 关联 as the record's kind in Chinese and its id ("户籍户 2424").
std::vector<std::string> checkup_row(const Json& issue);
// "健康分 <score>", U+3000, "问题 <total> 项", U+3000, then the summary entries other than
// vacant_ok, or 数据较完整 when there is none.
std::string checkup_summary(const Json& answer);

// Where a double-click leads: a page kind, and a household whose dossier opens 300 ms later.
struct QualityGoto {
    std::string kind;
    std::optional<std::int64_t> household;
};
// A group: the households list and its first member's household, or the residents list when that
// member has none; nothing for a group without members.
std::optional<QualityGoto> duplicate_goto(const Json& group);
// An issue: `households` with a ref_id opens that dossier, `residents` the list, any other
// non-empty goto that page kind.
std::optional<QualityGoto> checkup_goto(const Json& issue);

}  // namespace vamor::client
