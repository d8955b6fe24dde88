/*
 * Reduces free-text relations to a small vocabulary and derives from it what two people are to
 * each other, keeping no state. Inference normalises both relations to the head, through the exact
 * table and then the substring rules, and branches on what `me` is. The gendered words in its
 * answer come from the other person's gender. The inverse works on a link's relation, which it
 * trims but does not normalise, so 儿子 gives 其他 there while 子 gives 父 or 母.
 */
#include "api/households_residents/relation_rules.hpp"

#include <initializer_list>
#include <utility>

#include "common/text.hpp"

namespace vamor::api {
namespace {

bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
    for (const auto w : words)
        if (w == word) return true;
    return false;
}

// UTF-8 is self-synchronising, so a byte search finds whole characters only.
bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Exact forms of the relation to the head, each with its normal form.
constexpr std::pair<std::string_view, std::string_view> kExactForms[] = {
    {"户主", "户主"},   {"本人", "户主"},     {"配偶", "配偶"},     {"妻", "配偶"},     {"妻子", "配偶"},
    {"夫", "配偶"},     {"丈夫", "配偶"},     {"子", "子"},         {"儿子", "子"},     {"长子", "子"},
    {"次子", "子"},     {"三子", "子"},       {"养子", "子"},       {"继子", "子"},     {"女", "女"},
    {"女儿", "女"},     {"长女", "女"},       {"次女", "女"},       {"三女", "女"},     {"养女", "女"},
    {"继女", "女"},     {"父", "父"},         {"父亲", "父"},       {"继父", "父"},     {"公公", "父"},
    {"岳父", "父"},     {"母", "母"},         {"母亲", "母"},       {"继母", "母"},     {"婆婆", "母"},
    {"岳母", "母"},     {"兄弟", "兄弟"},     {"兄", "兄弟"},       {"弟", "兄弟"},     {"姐妹", "姐妹"},
    {"姐", "姐妹"},     {"妹", "姐妹"},       {"孙子", "孙子"},     {"孙女", "孙女"},   {"外孙", "外孙"},
    {"外孙女", "外孙女"}, {"孙媳", "孙媳"},   {"孙女婿", "孙女婿"}, {"儿媳", "儿媳"},   {"女婿", "女婿"},
    {"侄", "侄"},       {"侄女", "侄女"},     {"外甥", "外甥"},     {"外甥女", "外甥女"}, {"伯父", "其他"},
    {"叔父", "其他"},   {"姑母", "其他"},     {"舅父", "其他"},     {"姨母", "其他"},   {"家属", "其他"},
    {"非亲属", "其他"}, {"其他", "其他"},
};

// The order of the tests decides the result, because the longer words contain the shorter ones. 外孙
// has to come before 孙, and 女婿 before 女: 二女婿 would otherwise end as 女.
std::string substring_form(std::string_view r) {
    if (has(r, "户主")) return "户主";
    // A text containing 孙 skips this test even when it holds 妻 or 夫, and is left to the grandchild
    // tests below.
    if ((has(r, "妻") || has(r, "夫") || has(r, "配偶")) && !has(r, "孙")) return "配偶";
    if (has(r, "外孙")) return has(r, "女") ? "外孙女" : "外孙";
    if (has(r, "孙")) {
        if (has(r, "媳")) return "孙媳";
        if (has(r, "婿")) return "孙女婿";
        return has(r, "女") ? "孙女" : "孙子";
    }
    if (has(r, "儿媳")) return "儿媳";
    if (has(r, "女婿")) return "女婿";
    if (has(r, "父")) return "父";
    if (has(r, "母")) return "母";
    // Tested before 子, so a text with both characters, such as 女子, gives 女.
    if (has(r, "女")) return "女";
    if (has(r, "子")) return "子";
    if (has(r, "兄") || has(r, "弟")) return "兄弟";
    if (has(r, "姐") || has(r, "妹")) return "姐妹";
    // An empty result means no normal form, which makes infer_relation_by_head() give no answer.
    return {};
}

// What the head's (or the spouse's) relative is to the head in the inference.
std::string spouse_word(std::string_view gender) {
    // Compared as stored, without the trim the label functions below apply; other text gives the
    // neutral word.
    if (gender == "女") return "妻";
    if (gender == "男") return "夫";
    return "配偶";
}

}  // namespace

// These three match whole words only: 儿子 is a child relation only once norm_head_rel() has reduced
// it to 子.
bool is_child_rel(std::string_view r) { return r == "子" || r == "女"; }
bool is_parent_rel(std::string_view r) { return r == "父" || r == "母"; }
bool is_spouse_rel(std::string_view r) { return r == "夫" || r == "妻" || r == "配偶"; }

std::string norm_head_rel(std::string_view relation) {
    const std::string r = trim(relation);
    if (r.empty()) return {};
    // The table goes first because the substring rules would misjudge some of its words: 侄女 would
    // become 女, and 叔父 would become 父.
    for (const auto& [form, normal] : kExactForms)
        if (form == r) return std::string(normal);
    return substring_form(r);
}

std::string child_label(std::string_view gender) { return trim(gender) == "女" ? "女" : "子"; }
std::string parent_label(std::string_view gender) { return trim(gender) == "女" ? "母" : "父"; }
std::string sibling_label(std::string_view gender) { return trim(gender) == "女" ? "姐妹" : "兄弟"; }

// Reads as "other is my …". For example, when `me` is 子 and `other` is 妻子 with gender 女, the
// normal forms are 子 and 配偶, and the answer is 母.
std::optional<std::string> infer_relation_by_head(const RelPerson& me, const RelPerson& other) {
    if (me.id == other.id) return std::nullopt;
    const std::string mine = norm_head_rel(me.relation);
    const std::string theirs = norm_head_rel(other.relation);
    if (mine.empty() || theirs.empty()) return std::nullopt;
    if (mine == "户主") {
        if (theirs == "配偶") return spouse_word(other.gender);
        // Relations are recorded from the head's side, so for the head they already are the
        // answer.
        if (one_of(theirs, {"子", "女", "父", "母", "兄弟", "姐妹", "孙子", "孙女", "外孙", "外孙女"})) return theirs;
        // These relatives are known but get no word of their own here. A recorded 其他 is different:
        // it falls through to no answer.
        if (one_of(theirs, {"儿媳", "女婿", "孙媳", "孙女婿", "侄", "侄女", "外甥", "外甥女"})) return "其他";
        return std::nullopt;
    }
    if (mine == "配偶") {
        if (theirs == "户主") return spouse_word(other.gender);
        // The head's children and parents count as the spouse's own, under the same words.
        if (one_of(theirs, {"子", "女", "父", "母"})) return theirs;
        return std::nullopt;
    }
    if (is_child_rel(mine)) {
        if (theirs == "户主" || theirs == "配偶") return parent_label(other.gender);
        if (is_child_rel(theirs)) return sibling_label(other.gender);
        return std::nullopt;
    }
    if (is_parent_rel(mine)) {
        if (theirs == "户主") return child_label(other.gender);
        // Two people with the same normal form are not taken for a couple: 父亲 and 岳父 both reduce
        // to 父 and get no answer.
        if (is_parent_rel(theirs) && theirs != mine) return "配偶";
        return std::nullopt;
    }
    if (mine == "兄弟" || mine == "姐妹") {
        // Siblings are related only to the head and to each other; other pairs fall through to the
        // final nullopt.
        if (one_of(theirs, {"户主", "兄弟", "姐妹"})) return sibling_label(other.gender);
    }
    return std::nullopt;
}

// The answer is worded by the gender of self; the related person's gender matters only between
// spouses, where the same gender on both sides gives 配偶. With relation 子 and self 女 the result is
// 母.
std::string inverse_relation(std::string_view relation, std::string_view self_gender, std::string_view related_gender) {
    const std::string r = trim(relation);
    const std::string self = trim(self_gender);
    const std::string related = trim(related_gender);
    const bool male = self == "男", female = self == "女";
    if (is_spouse_rel(r)) {
        if (male) return related == "男" ? "配偶" : "夫";
        if (female) return related == "女" ? "配偶" : "妻";
        return "配偶";
    }
    if (is_child_rel(r)) return female ? "母" : "父";
    if (r == "父") return female ? "女" : "子";
    if (r == "母") return male ? "子" : "女";
    if (r == "兄弟" || r == "姐妹") return female ? "姐妹" : "兄弟";
    return "其他";
}

std::string relation_group(std::string_view r) {
    if (is_spouse_rel(r)) return "配偶";
    if (is_child_rel(r)) return "子女";
    if (is_parent_rel(r)) return "父母";
    if (r == "兄弟" || r == "姐妹") return "兄弟姐妹";
    // Nothing is normalised in this function, so the bare 孙 is accepted beside the full forms.
    if (one_of(r, {"孙子", "孙女", "外孙", "外孙女", "孙", "孙媳", "孙女婿"})) return "孙子女";
    return "其他";
}

}  // namespace vamor::api
