// The relation vocabulary: normal forms of the relation to the head, inference between two
// members from their relations to the head, and the inverse written on a reverse link.
#include <gtest/gtest.h>

#include "api/households_residents/relation_rules.hpp"

namespace vamor::api {
namespace {

TEST(RelationRules, NormalisesRelationsToTheHead) {
    // The expected forms fix the order in which the words are tried. 外孙女婿 also contains 孙女 yet
    // must give 外孙女, and 孙女婿之子 ends in 子 yet must give 孙女婿, so a shorter word tested too early
    // would win wrongly. An unrecognised word such as 老伴 gives the empty string, which is not the
    // same as 其他, the form of 伯父 or 家属.
    const std::pair<const char*, const char*> cases[] = {
        {"户主", "户主"},     {" 本人 ", "户主"},  {"妻子", "配偶"},   {"丈夫", "配偶"},   {"长子", "子"},
        {"继女", "女"},       {"岳父", "父"},      {"婆婆", "母"},     {"弟", "兄弟"},     {"姐", "姐妹"},
        {"外甥女", "外甥女"}, {"伯父", "其他"},    {"非亲属", "其他"}, {"家属", "其他"},
        // by the substring rules, in their order
        {"户主之妻", "户主"}, {"前妻", "配偶"},    {"外孙女婿", "外孙女"}, {"外孙子", "外孙"},
        {"孙媳妇", "孙媳"},   {"孙女婿之子", "孙女婿"}, {"曾孙女", "孙女"}, {"重孙", "孙子"},
        {"大儿媳", "儿媳"},   {"二女婿", "女婿"},  {"养父亲", "父"},   {"二儿子", "子"},   {"小女", "女"},
        {"堂兄", "兄弟"},     {"表妹", "姐妹"},    {"老伴", ""},       {"", ""},           {"  ", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(norm_head_rel(in), out) << in;
}

TEST(RelationRules, InfersWhatTheOtherIsToMe) {
    struct Case {
        RelPerson me, other;
        // std::nullopt means that nothing can be inferred, while 其他 is a real answer.
        std::optional<std::string> want;
    };
    // The answer names `other` as seen by `me`. 儿子 and 长女 are both children of the head, so they
    // are siblings, and the gender of `other` picks 姐妹 or 兄弟; an unknown gender falls to 兄弟.
    const Case cases[] = {
        {{1, "户主", "男"}, {2, "妻子", "女"}, "妻"},
        {{1, "户主", "女"}, {2, "丈夫", "男"}, "夫"},
        {{1, "户主", "男"}, {2, "配偶", ""}, "配偶"},
        {{2, "妻子", "女"}, {1, "户主", "男"}, "夫"},
        {{1, "户主", "男"}, {3, "儿子", "男"}, "子"},
        {{1, "户主", "男"}, {3, "孙女", "女"}, "孙女"},
        {{1, "户主", "男"}, {4, "儿媳", "女"}, "其他"},
        {{4, "儿媳", "女"}, {1, "户主", "男"}, std::nullopt},
        {{3, "儿子", "男"}, {4, "儿媳", "女"}, std::nullopt},
        {{2, "配偶", "女"}, {3, "长女", "女"}, "女"},
        {{3, "儿子", "男"}, {5, "长女", "女"}, "姐妹"},
        {{5, "长女", "女"}, {3, "儿子", "男"}, "兄弟"},
        {{3, "儿子", "男"}, {1, "户主", "男"}, "父"},
        {{3, "儿子", "男"}, {2, "妻", "女"}, "母"},
        {{6, "母亲", "女"}, {1, "户主", "女"}, "女"},
        {{6, "母亲", "女"}, {7, "父亲", "男"}, "配偶"},
        {{6, "母亲", "女"}, {8, "岳母", "女"}, std::nullopt},
        {{9, "弟", "男"}, {1, "户主", "女"}, "姐妹"},
        {{9, "弟", "男"}, {1, "户主", " 未知 "}, "兄弟"},
        {{1, "户主", "男"}, {1, "户主", "男"}, std::nullopt},
        {{1, "户主", "男"}, {10, "老伴", "女"}, std::nullopt},
        {{1, "户主", "男"}, {11, "其他", "女"}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(infer_relation_by_head(c.me, c.other), c.want) << c.me.relation << " → " << c.other.relation;
}

TEST(RelationRules, InverseOfALinkRelation) {
    struct Case {
        const char* relation;
        const char* self;
        const char* related;
        const char* want;
    };
    // `relation` says what the related person is to self, so the inverse describes self and
    // follows self's gender: 子 held by a woman comes back as 母. With no gender given, 女 comes back
    // as 父, 父 as 子 and 母 as 女. 配偶 stays 配偶 whatever the genders.
    const Case cases[] = {
        {"妻", "男", "女", "夫"},     {"夫", "女", "男", "妻"},     {"配偶", "男", "男", "配偶"},
        {"配偶", "女", "女", "配偶"}, {"配偶", "", "女", "配偶"},   {"子", "女", "男", "母"},
        {"女", "", "", "父"},         {"父", "女", "男", "女"},     {"父", "", "", "子"},
        {"母", "", "", "女"},         {"母", "男", "女", "子"},     {"姐妹", "女", "女", "姐妹"},
        {"兄弟", "未知", "男", "兄弟"}, {" 子 ", "男", "男", "父"}, {"孙子", "男", "男", "其他"},
        {"其他", "女", "男", "其他"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(inverse_relation(c.relation, c.self, c.related), c.want) << c.relation << " self " << c.self;
}

TEST(RelationRules, GroupsOfTheFamilyView) {
    // 孙女婿 is grouped with the grandchildren, while 外甥 and an empty relation land in 其他.
    const std::pair<const char*, const char*> cases[] = {
        {"妻", "配偶"}, {"女", "子女"}, {"母", "父母"}, {"姐妹", "兄弟姐妹"}, {"孙", "孙子女"},
        {"孙女婿", "孙子女"}, {"外甥", "其他"}, {"", "其他"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(relation_group(in), out) << in;
}

}  // namespace
}  // namespace vamor::api
