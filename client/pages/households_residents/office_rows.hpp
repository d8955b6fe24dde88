// What the office pages show and send, worked out without Tk: visit and change-history rows, the
// register-visit body, the buildings tree's nodes, recycle-bin rows and their selection, the
// lines of the restore and purge reports, and the population report's query.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/http_client.hpp"
#include "client/pages/households_residents/record_bodies.hpp"
#include "client/tk/tree.hpp"
#include "common/json.hpp"

namespace vamor::client {

// ---- Visits and change history ----------------------------------------------------------------

// 日期, 类型, 户主, 居民, 事由, 结果, 经办人, 下次跟进; the row id is the visit id.
tk::Row visit_row(const Json& visit);
// POST /api/visits body from the register-visit texts (household_id, resident_id, visit_date,
// visit_type, reason, result, next_follow_date, staff_name, remark). Throws FormError for an id
// that is not a whole number, "请填写日期" for an empty date and the date rule's sentence for a
// date that is not one; an empty type is 巡查.
Json visit_body(const Texts& t);
// 时间, 对象, ID, 动作, 字段, 旧值, 新值, 说明, 操作人; the record kind, action and field in Chinese,
// the action being the service's shown_action, the one the action filter matches.
tk::Row change_log_row(const Json& change);
inline constexpr const char* kAllActions = "全部动作";
// The action filter's choices in Chinese, 全部动作 first (change_action_code gives the code to send).
const std::vector<std::string>& change_log_actions();

// ---- Buildings ----------------------------------------------------------------------------------

struct BuildingNode {
    std::string text;        // the tree column
    std::string households;  // the "户籍户" column
    bool open = false;
    std::optional<std::int64_t> household;  // what a double click opens
    std::vector<BuildingNode> children;
};
// Buildings ("…栋", open) > units ("…单元"; a name that ends so already keeps it) > rooms ("室 …" listing their households, or 空置) >
// one leaf per household ("户 #id head"); a room opens its first household.
std::vector<BuildingNode> building_nodes(const Json& answer);

// ---- Recycle bin --------------------------------------------------------------------------------

inline constexpr const char* kRecycleTypes[] = {"全部", "居民", "户籍户"};
// The entity_type sent for a type box text: all, resident or household.
std::string recycle_entity_type(const std::string& choice);
// 类型, 编号, 名称/户号, 删除时间; the row id is "<entity_type>-<id>", the record's for good.
tk::Row recycle_row(const Json& item);
// The selected rows of the recycle list: the record ids by type, and with one row what it is.
struct RecycleSelection {
    std::vector<std::int64_t> residents, households;
    std::string only;  // "居民 张三（#49830）", "户籍户 DS2　李秀英（#7）"; empty unless one row is selected
    // The members in the bin of the selected households (each household counts them) that are not
    // selected themselves: a purge deletes them with their households.
    std::int64_t members = 0;
};
// The records among `items` (the list's) whose row ids are in `row_ids`, in the list's order.
RecycleSelection recycle_selection(const Json& items, const std::vector<std::string>& row_ids);
// The question before a purge: one row by what it is, several by their count of each type, and the
// members in the bin that go with the households ("彻底删除 居民 3 条、户籍户 2 条，连同其在回收站的
// 成员 5 人后不可恢复，确认？").
std::string recycle_purge_question(const RecycleSelection& selection);
// "居民 恢复 2" / "户籍户 清除 3，连同成员 7": the report line of one restore or purge call, naming
// the members that went with purged households.
std::string recycle_report_line(const std::string& entity_type, const std::string& verb, const Json& answer,
                                const char* count_key);

// ---- Soft delete ----------------------------------------------------------------------------------

// "将 3 条居民移入回收站？\n可在「回收站」恢复。"
std::string soft_delete_question(const std::string& kind, std::size_t count);
// The message of a soft delete with failures: the first eight, one per line.
std::string soft_delete_failures(const std::vector<std::string>& failures);

// ---- Reports ------------------------------------------------------------------------------------

inline constexpr std::pair<const char*, const char*> kSpecialReports[] = {
    {"全部专项", "all"},          {"军人", "veterans"},           {"党建", "party_members"},
    {"低保户", "dibao_households"}, {"特困户", "tekun_households"}, {"残疾人", "disabled_persons"},
};
struct PopulationChoice {
    std::string period, year, quarter, group;  // the form's texts
};
// The query of GET /api/reports/population; an empty year is `this_year`, an empty quarter 1.
// Throws FormError "年份无效" or "季度无效" for text that is not a whole number.
Params population_report_params(const PopulationChoice& c, int this_year);
// 1 to 4 for a month of 1 to 12.
int quarter_of_month(int month);

}  // namespace vamor::client
