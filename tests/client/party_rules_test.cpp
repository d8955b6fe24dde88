// The party page's rules: what conversion, member edit and binding send back unchanged, the branch
// presets of the member form and the binding, awards' defaults, the summary and titles.
#include <gtest/gtest.h>

#include "client/pages/village_affairs/party_rules.hpp"

namespace vamor::client {
namespace {

// Passes Json records and form texts to the party rules and checks the request bodies, presets and
// display texts that come back. The branches and the member here are constant inputs shared by
// several tests; a test that needs another state changes a copy. Bodies are built from the stored
// record with the form's values laid over it, so fields nobody touched are checked along with the
// changed ones. Blank dates go out as null, and short or unknown status words are mapped to one of
// three names.
const Json kBranches = Json::array({Json{{"id", 3}, {"name", "第一支部"}, {"sort_order", 5}},
                                    Json{{"id", 4}, {"name", "第二支部"}}});

// The gaps are deliberate inputs: an empty gender, a branch name with spaces but no id, one date
// empty and one null. Each of them meets a rule in the tests below.
const Json kMember{{"id", 11},
                   {"resident_id", 21},
                   {"name", "王建国"},
                   {"id_card", "430521195001011234"},
                   {"phone", "138"},
                   {"gender", ""},
                   {"party_branch", " 第二支部 "},
                   {"party_branch_id", nullptr},
                   {"party_status", "预备党员"},
                   {"join_date", "2020-07-01"},
                   {"apply_date", "2018-03-01"},
                   {"activist_date", ""},
                   {"probation_date", "2020-07-01"},
                   {"confirmation_date", nullptr},
                   {"duty", "组织委员"},
                   {"introducer", "李四"},
                   {"address", "幸福路1号"},
                   {"remark", "老党员"}};

TEST(PartyRules, ConversionChangesOnlyTheStatus) {
    // The new status is trimmed, an empty gender becomes 未知, and the empty and the null date both
    // end up as null.
    const Json b = party_conversion_body(kMember, " 正式党员 ");
    EXPECT_EQ(b["party_status"], "正式党员");
    EXPECT_EQ(b["gender"], "未知");
    EXPECT_EQ(b["resident_id"], 21);
    EXPECT_EQ(b["apply_date"], "2018-03-01");
    EXPECT_EQ(b["probation_date"], "2020-07-01");
    EXPECT_TRUE(b["activist_date"].is_null());
    EXPECT_TRUE(b["confirmation_date"].is_null());
    for (const char* key : {"name", "id_card", "phone", "duty", "introducer", "address", "remark", "join_date"})
        EXPECT_EQ(b[key], kMember[key]) << key;
    // Conversion does not tidy the branch: the name goes back with its spaces.
    EXPECT_EQ(b["party_branch"], " 第二支部 ");
}

TEST(PartyRules, TheMemberFormFindsTheBranchByIdThenTrimmedNameAndSendsItsId) {
    Json by_id = kMember;
    by_id["party_branch_id"] = 3;
    // The outdated name shows that the id wins: 3 gives 第一支部 whatever the text says. Without an id
    // the trimmed name is used, a name that matches no branch is kept, and a blank one gives way
    // to the third argument.
    by_id["party_branch"] = "旧名";
    EXPECT_EQ(member_branch_preset(by_id, kBranches, "当前"), "第一支部");
    EXPECT_EQ(member_branch_preset(kMember, kBranches, "当前"), "第二支部");
    Json other = kMember;
    other["party_branch"] = "第九支部";
    EXPECT_EQ(member_branch_preset(other, kBranches, "当前"), "第九支部");
    other["party_branch"] = "";
    EXPECT_EQ(member_branch_preset(other, kBranches, "当前"), "当前");

    // A key that is present but blank clears the value, as join_date becomes null; a key left out,
    // such as apply_date, keeps what the record holds.
    const Texts texts{{"party_status", "正式党员"}, {"join_date", ""}, {"duty", " 书记 "}};
    Json b = party_member_edit_body(kMember, texts, "第二支部", kBranches);
    EXPECT_EQ(b["party_branch_id"], 4);
    EXPECT_TRUE(b["join_date"].is_null());
    EXPECT_EQ(b["duty"], "书记");
    EXPECT_EQ(b["apply_date"], "2018-03-01");
    // A typed name that is no branch goes without an id: the service makes it.
    b = party_member_edit_body(kMember, texts, "新支部", kBranches);
    // The key must be absent altogether; an id of null would fail here.
    EXPECT_FALSE(b.contains("party_branch_id"));
    EXPECT_EQ(b["party_branch"], "新支部");
}

TEST(PartyRules, BranchEditKeepsItsOrderAndANewBranchStartsAtZero) {
    // The form has no order field, so 5 comes from the stored branch; a null record means a new
    // branch and gives 0.
    EXPECT_EQ(party_branch_body({{"name", "第一支部"}}, kBranches[0])["sort_order"], 5);
    EXPECT_EQ(party_branch_body({{"name", "新支部"}}, nullptr)["sort_order"], 0);
    EXPECT_THROW(party_branch_body({{"name", "  "}}, nullptr), FormError);
}

TEST(PartyRules, AwardsTakeTheMemberAndDefaultYearAndTitle) {
    Json prefill = kMember;
    // The member's own id has to arrive under this key, since "id" in the prefill is not an award
    // field.
    prefill["party_member_id"] = 11;
    // Blank year and title take the defaults, the year from the last argument. The date is not
    // among the texts at all and is sent as null.
    const Json b = party_award_body(prefill, {{"name", "王建国"}, {"award_year", ""}, {"award_title", ""}}, 2026);
    EXPECT_EQ(b["party_member_id"], 11);
    EXPECT_EQ(b["resident_id"], 21);
    EXPECT_EQ(b["award_year"], 2026);
    EXPECT_EQ(b["award_title"], "优秀党员");
    EXPECT_TRUE(b["award_date"].is_null());
    try {
        // Digits followed by other text are refused, not cut down to 2025.
        party_award_body(nullptr, {{"award_year", "2025年"}}, 2026);
        ADD_FAILURE() << "a year with 年 was sent";
    } catch (const FormError& e) {
        EXPECT_STREQ(e.what(), "评选年度请填写整数");
    }
    EXPECT_EQ(award_year_param(" 2025 "), "2025");
    // The filter only leaves the year out when the text is blank or no number, where the award
    // form throws.
    EXPECT_FALSE(award_year_param("2025年"));
    EXPECT_FALSE(award_year_param(""));
}

TEST(PartyRules, SummaryAndTitles) {
    // Counts missing from the reply are shown as 0, here the probationary members and the awards.
    EXPECT_EQ(party_summary_line(Json{{"branches", 2}, {"members_total", 9}, {"full_members", 5}, {"activists", 1}}),
              "支部 2 · 名册 9人（正式 5 / 预备 0 / 积极分子 1） · 本年优秀评选 0");
    EXPECT_EQ(party_roster_title("", "正式党员", 0), "请先在左侧选择党支部");
    // No count yet leaves the brackets out, while an empty branch name gives the prompt whatever
    // the count.
    EXPECT_EQ(party_roster_title("一支部", "预备党员", std::nullopt), "一支部 · 预备党员");
    EXPECT_EQ(party_roster_title("一支部", "预备党员", 200), "一支部 · 预备党员（200人）");
    EXPECT_EQ(normalised_party_status(" 预备 "), "预备党员");
    EXPECT_EQ(normalised_party_status("发展对象"), "入党积极分子");
    EXPECT_EQ(normalised_party_status("别的"), "正式党员");
}

TEST(PartyRules, BindingChangesOnlyBranchStatusJoinDateAndDuty) {
    const std::vector<BranchChoice> choices = party_branch_choices_from(
        Json{{"items", Json::array({Json{{"id", 3}, {"name", "一支部"}}, Json{{"name", "无号"}},
                                    Json{{"id", 5}, {"name", ""}}, Json{{"id", 6}, {"name", "一支部"}}})}});
    // Of four items the one without an id is dropped, and the entry for no branch is put in front:
    // 3 + 1 = 4. The branch with an empty name gets one made from its id, 支部#5.
    ASSERT_EQ(choices.size(), 4u);
    EXPECT_EQ(choices[0].name, kNoBranch);
    EXPECT_EQ(choices[2].name, "支部#5");
    EXPECT_EQ(binding_branch_preset(choices, Json{{"party_branch_id", 6}, {"party_branch", "x"}}), "一支部");
    EXPECT_EQ(binding_branch_preset(choices, Json{{"party_branch", " 支部#5 "}}), "支部#5");
    EXPECT_EQ(binding_branch_preset(choices, Json()), kNoBranch);
    EXPECT_EQ(binding_status_preset(Json{{"party_status", "预备"}}), "预备党员");
    EXPECT_EQ(binding_status_preset(Json()), "正式党员");
    // A reply of the wrong shape still leaves the entry for no branch to choose.
    EXPECT_EQ(party_branch_choices_from("not json").size(), 1u);

    // Each nested section has its own remark; the flat body keeps them apart by prefix, as remark,
    // party_remark, veteran_remark and disability_remark.
    const Json resident{{"item", {{"name", "王建国"}, {"gender", "男"}, {"household_id", 7}, {"remark", "户主"},
                                  {"birth_date", "1950-01-01"}}},
                        {"specials",
                         {{"party_member", {{"introducer", "李四"}, {"address", "幸福路"}, {"apply_date", "2018-03-01"},
                                            {"probation_date", "2020-07-01"}, {"remark", "党员备注"}}},
                          {"veteran", {{"service_status", ""}, {"enlist_date", "1970-12-01"}, {"remark", "老兵"}}},
                          {"disabled", {{"certificate_no", "C1"}, {"nursing_amount", nullptr}, {"remark", "残"}}}}}};
    const Json b = party_binding_body(resident, {"一支部", 3, "预备党员", "2021-07-01", "组织委员"});
    EXPECT_EQ(b["party_branch_id"], 3);
    EXPECT_EQ(b["party_branch"], "一支部");
    EXPECT_EQ(b["party_status"], "预备党员");
    EXPECT_EQ(b["party_join_date"], "2021-07-01");
    EXPECT_EQ(b["party_introducer"], "李四");
    EXPECT_EQ(b["party_apply_date"], "2018-03-01");
    EXPECT_TRUE(b["party_activist_date"].is_null());
    EXPECT_EQ(b["party_remark"], "党员备注");
    EXPECT_EQ(b["is_party_member"], true);
    EXPECT_EQ(b["is_veteran"], true);
    // Blanks in the other sections are filled on the way: an empty service status becomes 退役军人, a
    // null amount 0 and a missing phone empty text.
    EXPECT_EQ(b["veteran_service_status"], "退役军人");
    EXPECT_EQ(b["veteran_enlist_date"], "1970-12-01");
    EXPECT_EQ(b["veteran_remark"], "老兵");
    EXPECT_EQ(b["disability_certificate_no"], "C1");
    EXPECT_EQ(b["disability_nursing_amount"], 0);
    EXPECT_EQ(b["disability_remark"], "残");
    EXPECT_EQ(b["household_id"], 7);
    EXPECT_EQ(b["remark"], "户主");
    EXPECT_EQ(b["birth_date"], "1950-01-01");
    EXPECT_EQ(b["phone"], "");
}

}  // namespace
}  // namespace vamor::client
