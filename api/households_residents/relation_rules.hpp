// The relation vocabulary of family links and of the relation to the head: the shared relation
// sets, the normal forms of a relation to the head, inference of what one member is to another
// from both relations to the head, and the inverse of a link's relation. Pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vamor::api {

// 子, 女 / 父, 母 / 夫, 妻, 配偶 (the text as stored, untrimmed).
bool is_child_rel(std::string_view relation);
bool is_parent_rel(std::string_view relation);
bool is_spouse_rel(std::string_view relation);

// The relations offered to link editors, in their order.
inline constexpr std::array<const char*, 10> DIRECT_RELATIONS{"配偶", "夫", "妻", "子", "女",
                                                              "父", "母", "兄弟", "姐妹", "其他"};

// A free-text relation to the head reduced to one of 户主, 配偶, 子, 女, 父, 母, 兄弟, 姐妹, 孙子,
// 孙女, 外孙, 外孙女, 孙媳, 孙女婿, 儿媳, 女婿, 侄, 侄女, 外甥, 外甥女, 其他; "" when it has none.
std::string norm_head_rel(std::string_view relation);

// Gendered words by a person's gender (trimmed; only "女" gives the female form).
std::string child_label(std::string_view gender);    // 女 / 子
std::string parent_label(std::string_view gender);   // 母 / 父
std::string sibling_label(std::string_view gender);  // 姐妹 / 兄弟

// What a person is to another, as the inference and the inverse need them.
struct RelPerson {
    std::int64_t id = 0;
    std::string relation;  // to the head of their household
    std::string gender;
};

// What `other` is to `me`, inferred from both relations to the head; nullopt when there is no
// answer (the same person, a relation without normal form, or a pair the rules do not cover).
std::optional<std::string> infer_relation_by_head(const RelPerson& me, const RelPerson& other);

// Given that the related person is `relation` to self: what self is to the related person.
std::string inverse_relation(std::string_view relation, std::string_view self_gender, std::string_view related_gender);

// The family-view group of a link relation: 配偶, 子女, 父母, 兄弟姐妹, 孙子女 or 其他.
std::string relation_group(std::string_view relation);
// The family view's groups, in their order.
inline constexpr std::array<const char*, 6> RELATION_GROUPS{"配偶", "父母", "子女", "孙子女", "兄弟姐妹", "其他"};

}  // namespace vamor::api
