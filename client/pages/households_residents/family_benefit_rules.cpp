/*
 * Works out the texts, defaults and request body of the family-link and benefit dialogs without
 * touching a widget. For links, the candidate's choice text decides which candidate is
 * preselected, and its suggested relation then leads the relation list and becomes the starting
 * value. For benefits, one table serves both the offered labels and the way back from a label to
 * its type code.
 */
#include "client/pages/households_residents/family_benefit_rules.hpp"

#include <algorithm>

namespace vamor::client {
namespace {

std::string or_dash(const std::string& text) { return text.empty() ? "-" : text; }

std::string text_of(const Texts& t, const char* key) {
    const auto it = t.find(key);
    return it == t.end() ? std::string() : it->second;
}

// The order here is the order of the drop-down; a label is looked up by its exact text.
const std::vector<std::pair<std::string, std::string>>& BENEFIT_TYPES() {
    static const std::vector<std::pair<std::string, std::string>> types{
        {"低保", "dibao"},           {"特困救助", "tekun"},        {"种田补贴", "farm_subsidy"},
        {"退役军人优待", "veteran"}, {"残疾人保障", "disabled"},   {"护理补贴", "disabled_nursing"},
        {"生活补贴", "disabled_living"}, {"党内身份", "party"}, {"一卡通", "head_card"},
        {"其他待遇", "other"}};
    return types;
}

}  // namespace

std::string candidate_choice(const Json& c) {
    std::string text = "#" + record_text(c, "id") + " " + record_text(c, "name") + "（" +
                       or_dash(record_text(c, "relation_to_head")) + "）";
    // An existing link hides the suggestion, so the choice text of a linked person never gains the
    // suggestion mark.
    if (truthy(c.value("already_linked", Json())))
        text += " ·已关联";
    else if (const std::string s = record_text(c, "suggested_relation"); !s.empty())
        text += " ·建议:" + s;
    return text;
}

std::size_t first_candidate(const Json& candidates) {
    if (!candidates.is_array()) return 0;
    // Searching the finished text rather than the field skips people already linked: if the first
    // is linked and the second has a suggestion, the result is 1. With no match it is 0, so the
    // caller must rule out an empty list before indexing.
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (candidate_choice(candidates[i]).find(" ·建议:") != std::string::npos) return i;
    return 0;
}

std::vector<std::string> relation_options(const Json& family) {
    std::vector<std::string> out;
    // Entries that are not strings or are empty are dropped; the built-in list steps in when
    // nothing usable remains.
    if (family.is_object() && family.contains("relation_options") && family["relation_options"].is_array())
        for (const Json& o : family["relation_options"])
            if (o.is_string() && !o.get<std::string>().empty()) out.push_back(o.get<std::string>());
    if (out.empty()) out = {"配偶", "子", "女", "父", "母", "兄弟", "姐妹", "其他"};
    return out;
}

std::vector<std::string> with_suggestion(const std::vector<std::string>& options, const std::string& suggestion) {
    std::vector<std::string> out;
    // The suggestion leads even when the options contain it, and its later copy is skipped: 子, 女
    // with suggestion 女 give 女, 子.
    if (!suggestion.empty()) out.push_back(suggestion);
    for (const std::string& o : options)
        if (std::find(out.begin(), out.end(), o) == out.end()) out.push_back(o);
    return out;
}

std::string initial_relation(const std::vector<std::string>& options, const std::string& suggestion) {
    if (!suggestion.empty()) return suggestion;
    if (std::find(options.begin(), options.end(), "子") != options.end()) return "子";
    return options.empty() ? std::string() : options.front();
}

std::string suggestion_line(const Json& s) {
    return or_dash(record_text(s, "name")) + "\u3000→\u3000" + or_dash(record_text(s, "relation")) + "\u3000（对方户内关系：" +
           or_dash(record_text(s, "relation_to_head")) + "）";
}

const std::vector<std::string>& benefit_type_choices() {
    static const std::vector<std::string> choices = [] {
        std::vector<std::string> out;
        for (const auto& [shown, type] : BENEFIT_TYPES()) out.push_back(shown);
        return out;
    }();
    return choices;
}

std::pair<std::string, std::string> benefit_type_of(const std::string& text) {
    if (text.empty()) return {"other", "其他待遇"};
    // This label is not in the table, whose own entry is 一卡通; both lead to head_card, but each
    // keeps its wording as the label.
    if (text == "户主一卡通") return {"head_card", text};
    for (const auto& [shown, type] : BENEFIT_TYPES())
        if (shown == text) return {type, text};
    // Free text is kept as the label, so an unlisted benefit still shows what the clerk typed.
    return {"other", text};
}

Json benefit_body(std::int64_t resident_id, const Texts& t) {
    const std::string a = text_of(t, "amount");
    // An empty amount goes out as null, which keeps "not given" apart from an amount of 0.
    const Json amount = a.empty() ? Json(nullptr) : Json(number_or(a, 0.0, "金额"));
    // Parsing throws on bad input, so the caller gets either a complete body or an exception.
    const auto year = whole_or_null(text_of(t, "year"), "年度");
    const auto [type, label] = benefit_type_of(text_of(t, "type"));
    Json b = Json::object();
    b["resident_id"] = resident_id;
    b["name"] = text_of(t, "name");
    b["id_card"] = text_of(t, "id_card");
    b["benefit_type"] = type;
    b["benefit_label"] = label;
    b["category"] = text_of(t, "category");
    b["amount"] = amount;
    b["start_date"] = date_or_null(text_of(t, "start_date"), "开始日期");
    b["end_date"] = date_or_null(text_of(t, "end_date"), "结束日期");
    b["year"] = year ? Json(*year) : Json(nullptr);
    b["remark"] = text_of(t, "remark");
    return b;
}

}  // namespace vamor::client
