/*
 * Translates stored change-history codes into Chinese words by searching small compile-time tables
 * in order, and translates actions back from word to code. Text that no table holds passes through
 * unchanged in both directions, so a lookup has no failure result to handle. Values of the group
 * and flags fields follow rules of their own instead of a table.
 */
#include "common/change_labels.hpp"

#include <array>
#include <utility>

namespace vamor {
namespace {

using Pair = std::pair<std::string_view, std::string_view>;

constexpr std::array<Pair, 2> kEntities{{{"resident", "居民"}, {"household", "户籍户"}}};

constexpr std::array<Pair, 13> kActions{{
    {"create", "新增"},
    {"update", "修改"},
    {"move_in", "迁入"},
    {"move_out", "迁出"},
    {"decease", "去世"},
    {"revive", "撤销去世"},
    {"relation_change", "关系变更"},
    {"head_change", "户主变更"},
    {"split", "分户"},
    {"merge", "合户"},
    {"merge_into", "并入"},
    {"soft_delete", "删除"},
    {"restore", "恢复"},
}};

// member and household name whole records: a household's members, a split or merged household.
constexpr std::array<Pair, 25> kFields{{
    {"name", "姓名"},
    {"id_card", "身份证号"},
    {"phone", "手机号"},
    {"gender", "性别"},
    {"relation", "与户主关系"},
    {"ethnicity", "民族"},
    {"education", "学历"},
    {"identity_info", "身份"},
    {"work_info", "务工信息"},
    {"life_status", "在世状态"},
    {"household_id", "户籍户"},
    {"remark", "备注"},
    {"household_no", "户号"},
    {"head_name", "户主"},
    {"house_id", "房屋"},
    {"building", "楼栋"},
    {"unit", "单元"},
    {"room_no", "门牌"},
    {"address", "地址"},
    {"land_area", "户主耕地"},
    {"group_id", "村民小组"},
    {"hukou_status", "户口状态"},
    {"flags", "标记"},
    {"member", "成员"},
    {"household", "户籍户"},
}};

// N is deduced from the table passed in, so one search serves tables of different lengths. The
// first match wins, so a second row with the same code would not be reached.
template <std::size_t N>
std::string label_in(const std::array<Pair, N>& table, std::string_view code) {
    for (const auto& [c, label] : table)
        if (c == code) return std::string(label);
    return std::string(code);
}

}  // namespace

std::string change_entity_label(std::string_view entity_type) { return label_in(kEntities, entity_type); }

std::string change_action_label(std::string_view action) { return label_in(kActions, action); }

// The way back works only while the labels in kActions stay distinct: if two actions shared a
// word, the earlier one would be returned for both.
std::string change_action_code(std::string_view label) {
    for (const auto& [code, l] : kActions)
        if (l == label) return std::string(code);
    return std::string(label);
}

std::string change_field_label(std::string_view field) { return label_in(kFields, field); }

std::string change_value_text(std::string_view field, std::string_view value, std::string_view label) {
    if (field == "group_id") {
        // A supplied name wins over the id; without one, "7" becomes "小组#7".
        if (!label.empty()) return std::string(label);
        return value.empty() ? std::string("未分组") : "小组#" + std::string(value);
    }
    if (field != "flags") return std::string(value);
    const bool vacant = value.find("vacant=1") != std::string_view::npos;
    const bool separated = value.find("sep=1") != std::string_view::npos;
    // Text with no known mark is returned raw. "vacant=0" is enough for 正常户, but "sep=0" alone is
    // not.
    if (!vacant && !separated && value.find("vacant=0") == std::string_view::npos) return std::string(value);
    if (vacant && separated) return "空挂户、人户分离";
    return vacant ? "空挂户" : separated ? "人户分离" : "正常户";
}

}  // namespace vamor
