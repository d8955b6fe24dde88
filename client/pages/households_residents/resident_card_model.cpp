/*
 * Prepares the texts and measures of a resident's card from JSON records, without touching
 * widgets. ordered_relatives labels each family member through relation_label and sorts the
 * groups, and relative_heading turns each result into one line. card_flow derives columns and
 * sizes from the space available, and flow_blocks then spreads the blocks over those columns. No
 * changing state is shared.
 */
#include "client/pages/households_residents/resident_card_model.hpp"

#include <algorithm>
#include <map>

#include "client/pages/households_residents/dossier_model.hpp"
#include "client/pages/households_residents/person_card_model.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

constexpr const char* kSpace = "\u3000";

std::string or_text(const std::string& v, const char* fallback) { return v.empty() ? fallback : v; }

}  // namespace

// A recorded relation comes first: a known one gets its full label (子 becomes 儿子) and an unknown
// one is shown as it stands. Only without a relation do group and gender decide.
std::string relation_label(const std::string& link_relation, const std::string& group, const std::string& gender) {
    static const std::map<std::string, std::string> table{
        {"父", "父亲"}, {"父亲", "父亲"}, {"母", "母亲"},     {"母亲", "母亲"},   {"夫", "丈夫"},
        {"妻", "妻子"}, {"配偶", "配偶"}, {"子", "儿子"},     {"女", "女儿"},     {"兄弟", "兄弟"},
        {"姐妹", "姐妹"}, {"孙子", "孙子"}, {"孙女", "孙女"}, {"外孙", "外孙"}, {"外孙女", "外孙女"},
        {"孙", "孙子女"}};
    const std::string rel = trim(link_relation);
    if (!rel.empty()) {
        const auto it = table.find(rel);
        return it == table.end() ? rel : it->second;
    }
    // Each entry lists the label for 女, for 男 and for any other gender, in that order. The group
    // 子女 thus gives 女儿, 儿子 or 子女.
    static const std::map<std::string, std::vector<std::string>> by_gender{
        {"父母", {"母亲", "父亲", "父母"}},
        {"配偶", {"妻子", "丈夫", "配偶"}},
        {"子女", {"女儿", "儿子", "子女"}},
        {"兄弟姐妹", {"姐妹", "兄弟", "兄弟姐妹"}},
        {"孙子女", {"孙女", "孙子", "孙子女"}}};
    if (const auto it = by_gender.find(group); it != by_gender.end())
        return it->second[gender == "女" ? 0 : gender == "男" ? 1 : 2];
    // Reached by groups whose label does not depend on gender, such as 其他, which serve as their
    // own label.
    return group.empty() ? "亲属" : group;
}

std::vector<Relative> ordered_relatives(const Json& family) {
    std::vector<Relative> out;
    const Json groups = family.is_object() ? family.value("groups", Json::object()) : Json::object();
    if (!groups.is_object()) return out;
    // This list fixes the order on the card. Relatives under a group name not listed here are left
    // out.
    for (const char* group : {"父母", "配偶", "子女", "孙子女", "兄弟姐妹", "其他"}) {
        const Json list = groups.value(group, Json::array());
        if (!list.is_array()) continue;
        std::vector<Relative> these;
        for (const Json& r : list)
            if (r.is_object())
                these.push_back({relation_label(shown(r, "link_relation"), group, shown(r, "gender")), r});
        if (std::string(group) == "父母") {
            // Ranks the finished label, so 父, 父亲 and a father known only by gender sort alike. The
            // stable sort keeps the given order among equals.
            const auto rank = [](const Relative& r) { return r.label == "父亲" ? 0 : r.label == "母亲" ? 1 : 2; };
            std::stable_sort(these.begin(), these.end(),
                             [&](const Relative& a, const Relative& b) { return rank(a) < rank(b); });
        }
        for (auto& r : these) out.push_back(std::move(r));
    }
    return out;
}

std::string relative_heading(const Relative& r) {
    std::string line = r.label + kSpace + or_text(shown(r.record, "name"), "-");
    if (truthy(r.record.value("inferred", Json()))) {
        const std::string via = shown(r.record, "via");
        // With via 配偶 the mark reads 经配偶推断. An empty via or 与户主关系 gives only 推断.
        line += kSpace + (via.empty() || via == "与户主关系" ? std::string("推断") : "经" + via + "推断");
    }
    if (shown(r.record, "life_status") == "去世") line += std::string(kSpace) + "已故";
    return line;
}

std::vector<std::string> card_household_lines(const Json& dossier) {
    const Json h = dossier.value("household", Json::object());
    const Json house = dossier.value("house", Json());
    std::string marks;
    if (truthy(h.value("is_vacant", Json()))) marks = "空挂户";
    // The separator appears only when the first mark is set, so both together read 空挂户、人户分离.
    if (truthy(h.value("is_separated", Json()))) marks += (marks.empty() ? "" : "、") + std::string("人户分离");
    std::string house_line;
    if (house.is_object() && !house.empty()) {
        std::string address = shown(house, "address");
        // The house's own address takes precedence; the one on the household record fills in when
        // it is empty.
        if (address.empty()) address = shown(h, "house_address");
        house_line = "房屋：" + shown(house, "building") + " " + shown(house, "unit") + "单元 " + shown(house, "room_no") +
                     kSpace + address;
    } else {
        house_line = "房屋：" + or_text(shown(h, "house_address"), "未关联");
    }
    return {"户号：" + or_text(shown(h, "household_no"), "-"),
            "户主：" + or_text(shown(h, "head_name"), "-"),
            "村民小组：" + or_text(shown(h, "group_name"), "未分组"),
            "专项：" + or_text(shown(h, "special_tags"), "无"),
            "标记：" + or_text(marks, "无"),
            "实际住址：" + or_text(shown(h, "actual_address"), "-"),
            house_line};
}

std::string member_row_text(const Json& m) {
    std::string line = or_text(shown(m, "name"), "-") + kSpace + or_text(shown(m, "relation"), "-") + kSpace +
                       shown(m, "gender");
    if (std::string tags = shown(m, "special_tags"); !tags.empty()) line += kSpace + ("·" + tags);
    const std::string space = kSpace;
    // An empty gender without tags leaves a U+3000 at the end. It takes several bytes in UTF-8, so
    // the whole sequence is compared and removed, which keeps other characters intact.
    while (line.size() >= space.size() && line.compare(line.size() - space.size(), space.size(), space) == 0)
        line.erase(line.size() - space.size());
    return trim(line);
}

// Goes through the rows once, so an earlier row matching by number wins over a later one matching
// by resident_id. An empty number matches nothing.
std::optional<Json> pick_head_card(const Json& items, std::int64_t rid, const std::string& id_card, bool by_id_card) {
    if (!items.is_array()) return std::nullopt;
    const std::string number = trim(id_card);
    for (const Json& row : items) {
        if (!row.is_object()) continue;
        if (id_of(row, "resident_id") == rid) return row;
        if (by_id_card && !number.empty() && shown(row, "id_card") == number) return row;
    }
    return std::nullopt;
}

// The current household comes first; the last one is used only when there is none.
std::optional<std::int64_t> card_household_id(const Json& person) {
    if (auto hid = id_of(person, "household_id")) return hid;
    return id_of(person, "last_household_id");
}

// Takes 32 percent of the window within limits: 1000 gives 320, 900 gives 300 instead of 288, and
// 1400 gives 400 instead of 448.
int person_column_width(int window_width) { return std::clamp(window_width * 32 / 100, 300, 400); }

CardFlow card_flow(int width, int card_height) {
    CardFlow f;
    f.columns = width >= 700 ? 3 : width >= 440 ? 2 : 1;
    // At width 700 there are three columns of (700 - 16 - 24) / 3 = 220. Below the lower limit the
    // columns keep 180, even if together they exceed the width.
    f.column_width = std::clamp((width - 16 - 8 * f.columns) / f.columns, 180, 380);
    f.column_height = std::max(card_height - 28, 80);
    return f;
}

std::vector<int> flow_blocks(int blocks, const CardFlow& flow) {
    // Every column takes its share, in order, so that none stands empty beside a full one.
    const int columns = std::max(1, flow.columns);
    // Rounds up so that no block is left over: 7 blocks in 3 columns give 3 per column, placed as
    // 0,0,0,1,1,1,2. The minimum of 1 prevents a division by zero when there are no blocks.
    const int per = std::max(1, (blocks + columns - 1) / columns);
    std::vector<int> out;
    for (int i = 0; i < blocks; ++i) out.push_back(std::min(i / per, columns - 1));
    return out;
}

}  // namespace vamor::client
