/*
 * Turns the JSON of the duplicate scan and the checkup into table cells, summary lines and
 * double-click targets, keeping no state between calls. Fields are read through `at` or string_at,
 * and `at` answers a missing key with a null value. Rows and summaries take their type names from
 * the same label table, so a type reads alike in both places.
 */
#include "client/pages/village_affairs/quality_rules.hpp"

#include <map>

#include "client/dialogs.hpp"
#include "client/pages/village_affairs/dashboard_rules.hpp"
#include "client/shell/code_words.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

constexpr const char* kIdeographicSpace = "\u3000";

// Returns a reference into `obj`, or to the shared static null when `obj` is no object or lacks
// the key. The result must not be used after `obj` is gone.
const Json& at(const Json& obj, const char* key) {
    static const Json none;
    if (!obj.is_object()) return none;
    const auto it = obj.find(key);
    return it == obj.end() ? none : *it;
}

// The summary entries as "<label> <count>" joined by U+3000, leaving out `skip`.
std::string summary_parts(const Json& summary, const std::string& skip = {}) {
    std::string out;
    if (!summary.is_object()) return out;
    for (const auto& [type, count] : summary.items()) {
        // Skipping comes before the separator is added, so a left-out entry leaves no double
        // space. With exact_id_card 2 and missing_head 3 the text is "身份证完全相同 2", U+3000, "缺户主 3".
        if (type == skip) continue;
        if (!out.empty()) out += kIdeographicSpace;
        out += quality_type_label(type) + " " + value_text(count);
    }
    return out;
}

}  // namespace

std::string quality_type_label(const std::string& type) {
    static const std::map<std::string, std::string> labels{
        {"exact_id_card", "身份证完全相同"}, {"name_birth", "同名同生日"},     {"name_phone_tail", "同名同手机尾号"},
        {"same_addr_name", "同址不同户同名"}, {"missing_head", "缺户主"},       {"missing_id_card", "无身份证"},
        {"invalid_id_card", "身份证异常"},    {"orphan_resident", "未挂户"},     {"separated_no_address", "人户分离无住址"},
        {"vacant_ok", "空挂户提示"},          {"special_unlinked", "专项未关联"}, {"head_name_mismatch", "户主姓名不一致"}};
    const auto it = labels.find(type);
    return it == labels.end() ? type : it->second;
}

std::vector<std::string> duplicate_row(const Json& group) {
    std::string names, ids;
    const Json& items = at(group, "items");
    if (items.is_array())
        for (std::size_t i = 0; i < items.size(); ++i) {
            // Separators go by position, so an empty name still keeps its place between two marks.
            // A group of ten members shows six names and eight ids.
            if (i < 6) names += (i ? "、" : "") + string_at(items[i], "name");
            if (i < 8) ids += (i ? "," : "") + value_text(at(items[i], "id"));
        }
    return {value_text(at(group, "severity")), quality_type_label(string_at(group, "type")), string_at(group, "title"),
            names, ids};
}

std::string duplicate_summary(const Json& answer) {
    const std::string parts = summary_parts(at(answer, "summary"));
    // The group count is the answer's own total_groups, not a sum of the summary entries.
    return "共 " + whole_text(at(answer, "total_groups")) + " 组" + kIdeographicSpace +
           (parts.empty() ? "未发现疑似重复" : parts);
}

std::vector<std::string> checkup_row(const Json& issue) {
    // The trim removes the space left over when the kind word or the id is empty.
    return {value_text(at(issue, "severity")), quality_type_label(string_at(issue, "type")), string_at(issue, "title"),
            trim(record_kind_word(value_text(at(issue, "ref_type"))) + " " + value_text(at(issue, "ref_id")))};
}

std::string checkup_summary(const Json& answer) {
    // With vacant_ok as the sole entry the parts are empty and the line ends in 数据较完整, while the
    // total is still printed as the answer gives it.
    const std::string parts = summary_parts(at(answer, "summary"), "vacant_ok");
    return "健康分 " + whole_text(at(answer, "score")) + kIdeographicSpace + "问题 " + whole_text(at(answer, "total")) +
           " 项" + kIdeographicSpace + (parts.empty() ? "数据较完整" : parts);
}

std::optional<QualityGoto> duplicate_goto(const Json& group) {
    const Json& items = at(group, "items");
    if (!items.is_array() || items.empty()) return std::nullopt;
    // An id of zero or below counts as no household: 2424 leads to that household, 0 to the
    // residents list.
    if (const auto hid = whole_value(at(items[0], "household_id")); hid && *hid > 0) return QualityGoto{"households", hid};
    return QualityGoto{"residents", std::nullopt};
}

std::optional<QualityGoto> checkup_goto(const Json& issue) {
    const std::string target = string_at(issue, "goto");
    if (target.empty()) return std::nullopt;
    // If ref_id gives no whole number, the household stays empty and the list opens without a
    // dossier.
    if (target == "households") return QualityGoto{target, whole_value(at(issue, "ref_id"))};
    return QualityGoto{target, std::nullopt};
}

}  // namespace vamor::client
