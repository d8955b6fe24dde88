// The resident card's family-link dialogs and benefit registration against the real service: the
// candidate and relation prefilled, manual, smart and all-at-once links written with their
// reverse, a link removed with its reverse, and a benefit saved as typed.
#include "client/pages/households_residents/family_link_dialogs.hpp"
#include "gui/households_residents/register_gui_fixture.hpp"

namespace vamor::client::tk::test {
namespace {

using vamor::test::value;

// One household serves the tests: the relation to the head stored for each member decides what the
// dialogs suggest. The wife (配偶) and daughter (女) can be inferred, while the stranger's relation
// is empty and so gives no suggestion.
class FamilyLinkDialogsTest : public RegisterGuiTest {
protected:
    void SetUp() override {
        RegisterGuiTest::SetUp();
        hid = vamor::test::make_household(server, "DS1", "张三");
        head = vamor::test::make_member(server, hid, "张三", "户主");
        stranger = vamor::test::make_member(server, hid, "王某", "");
        wife = vamor::test::make_member(server, hid, "李四", "配偶", "女");
        daughter = vamor::test::make_member(server, hid, "张女", "女", "女");
    }
    // Reads one direction only, so a test asks again with the ids swapped to see the reverse row.
    // The tests take a null result as "not linked".
    Json link(std::int64_t from, std::int64_t to) {
        return value(server, "SELECT relation FROM resident_links WHERE resident_id = %s AND related_id = %s", {from, to});
    }
    std::int64_t hid = 0, head = 0, stranger = 0, wife = 0, daughter = 0;
};

TEST_F(FamilyLinkDialogsTest, ManualLinkPrefillsTheSuggestionAndWritesBothWays) {
    // 李四 is linked already: the first candidate whose choice shows a suggestion is 张女.
    vamor::test::make_link(server, head, wife, "妻", hid);
    const auto v = family_link_dialog(*page, head);
    // The candidate field is filled in after the dialog opens. The wait has to be an ASSERT,
    // because the lines below dereference it.
    ASSERT_TRUE(pump_until([&] { return v->candidate.has_value(); }));
    const std::string choice = "#" + std::to_string(daughter) + " 张女（女） ·建议:女";
    EXPECT_EQ(v->candidate->value(), choice);
    EXPECT_EQ(v->relation->value(), "女");
    EXPECT_EQ(v->status.cget("-text"), "已按与户主关系预填：女");
    EXPECT_NE(v->candidate->widget().cget("-values").find("#" + std::to_string(wife) + " 李四（配偶） ·已关联"), std::string::npos);

    // A candidate without a suggestion keeps the relation chosen before.
    const std::string plain = "#" + std::to_string(stranger) + " 王某（-）";
    v->candidate->set(plain);
    // Tk sends this event when a user picks from the list, not when a program sets the value, so
    // the test sends it itself to make the dialog react.
    rt->call({"event", "generate", v->candidate->widget().path(), "<<ComboboxSelected>>"});
    EXPECT_EQ(v->status.cget("-text"), "无自动建议，请手动选择关系");
    EXPECT_EQ(v->relation->value(), "女");
    v->relation->set("子");
    // The spaces around the remark are deliberate: the stored text read back below has none.
    v->fields.at("remark").set(" 邻居过继 ");
    rt->call({v->save.path(), "invoke"});
    ASSERT_TRUE(box_shown("完成|已关联（并自动写入对方反向关系）"));
    EXPECT_EQ(link(head, stranger), "子");
    EXPECT_FALSE(link(stranger, head).is_null());
    EXPECT_EQ(value(server, "SELECT remark FROM resident_links WHERE resident_id = %s AND related_id = %s", {head, stranger}),
              "邻居过继");
    // The card of the same resident opens again.
    EXPECT_TRUE(pump_until([&] {
        const std::string card = [&] {
            // Only a toplevel is its own "winfo toplevel". That test comes first because "wm
            // title" raises an error for other widgets.
            for (const auto& w : descendants(*rt, "."))
                if (rt->call({"winfo", "toplevel", w}).text() == w && rt->call({"wm", "title", w}).text().rfind("人员卡片", 0) == 0)
                    return w;
            return std::string();
        }();
        return !card.empty();
    }));
}

TEST_F(FamilyLinkDialogsTest, AResidentAloneGetsNoCandidatesAndNoSaveButton) {
    const auto alone_hid = vamor::test::make_household(server, "DS2", "孤");
    const auto alone = vamor::test::make_member(server, alone_hid, "孤", "户主");
    const auto v = family_link_dialog(*page, alone);
    // Waiting for this text shows that loading has finished. Without it, the missing button below
    // could just mean that the dialog was not filled yet.
    ASSERT_TRUE(pump_until([&] { return v->status.cget("-text") == "本户暂无其他成员可关联。可先在户籍户中新增成员。"; }));
    EXPECT_EQ(v->status.cget("-foreground"), "#8B3A3A");
    EXPECT_FALSE(has_text(v->shell.window.path(), "保存关联"));
}

TEST_F(FamilyLinkDialogsTest, SmartLinksWriteTheTickedOnesOrAllAndUnlinkRemovesBothWays) {
    auto v = family_smart_link_dialog(*page, head);
    // Four members less the head and the stranger without a relation leave two suggestions.
    ASSERT_TRUE(pump_until([&] { return v->checks.size() == 2; }));
    EXPECT_EQ(v->status.cget("-text"), "建议新增 2 条（已有绑定不会改动）。请勾选后写入：");
    for (const auto& c : v->checks) c.set(false);
    invoke_button(v->shell.window.path(), "写入勾选");
    ASSERT_TRUE(box_shown("提示|请至少勾选一条"));
    EXPECT_TRUE(link(head, wife).is_null());
    // Index 1 is the daughter and index 0 the wife, as the two link checks after the write show.
    v->checks[1].set(true);
    invoke_button(v->shell.window.path(), "写入勾选");
    ASSERT_TRUE(box_shown("完成|已写入 1 条关联"));
    EXPECT_TRUE(link(head, wife).is_null());
    EXPECT_EQ(link(head, daughter), "女");
    EXPECT_EQ(value(server, "SELECT remark FROM resident_links WHERE resident_id = %s AND related_id = %s", {head, daughter}),
              "智能关联（与户主关系）");

    // The daughter is linked by now, so a newly opened dialog offers just the wife: 2 - 1 = 1.
    v = family_smart_link_dialog(*page, head);
    ASSERT_TRUE(pump_until([&] { return v->checks.size() == 1; }));
    v->checks[0].set(false);  // "全部写入" writes whatever is ticked
    // The first write gave this very message, so the record is emptied to make the next check see
    // a new one.
    boxes.clear();
    invoke_button(v->shell.window.path(), "全部写入");
    ASSERT_TRUE(box_shown("完成|已写入 1 条关联"));
    EXPECT_FALSE(link(head, wife).is_null());
    EXPECT_FALSE(link(wife, head).is_null());

    // Both inferable members are linked now. The stranger is still unlinked but has no relation to
    // infer from.
    v = family_smart_link_dialog(*page, head);
    ASSERT_TRUE(wait_text(v->shell.window.path(),
                      "暂无新的可推断关联。\n请确认本户成员已填写「与户主关系」（户主/配偶/子/女/父/母等）。"));

    const auto link_id = value(server, "SELECT id FROM resident_links WHERE resident_id = %s AND related_id = %s", {head, daughter});
    // Answers are keyed by the box title. With "no" the link must survive; once the entry is
    // erased, the same call goes through.
    answers["确认"] = "no";
    family_unlink(*page, link_id.get<std::int64_t>(), head);
    ASSERT_TRUE(box_shown("确认|取消该亲属关联？（对方反向关联一并取消）"));
    answers.erase("确认");
    EXPECT_FALSE(link(head, daughter).is_null());
    family_unlink(*page, link_id.get<std::int64_t>(), head);
    // The removal completes some time after the call, so the row is polled. The id passed belongs
    // to the head's row alone, yet the daughter's reverse row must go too.
    ASSERT_TRUE(pump_until([&] { return link(head, daughter).is_null(); }));
    EXPECT_TRUE(link(daughter, head).is_null());
}

TEST_F(FamilyLinkDialogsTest, BenefitIsSavedAsTypedAndABadAmountSendsNothing) {
    BenefitView v = add_benefit_dialog(*page, head, Json{{"name", "张三"}, {"id_card", "430521195001011234"}});
    EXPECT_EQ(v.fields.at("name").text(), "张三");
    EXPECT_EQ(v.fields.at("type").text(), "其他待遇");
    v.fields.at("type").set("户主一卡通");
    // An amount in Chinese numerals is not accepted as a number. The dialog stays open after the
    // refusal, so the same fields are corrected and saved again below.
    v.fields.at("amount").set("一百");
    rt->call({v.save.path(), "invoke"});
    ASSERT_TRUE(box_shown("失败|金额请填写数字"));
    EXPECT_EQ(value(server, "SELECT COUNT(*) FROM resident_benefits"), 0);
    v.fields.at("amount").set("120.5");
    v.fields.at("start_date").set("2026-01-01");
    rt->call({v.save.path(), "invoke"});
    ASSERT_TRUE(box_shown("完成|已登记待遇"));
    EXPECT_TRUE(pump_until([&] { return gone(v.shell.window.path()); }));
    // Reading through the service shows the conversions: the label chosen comes back with its code
    // head_card, and the typed text "120.5" as a number. Exactly one item also proves that the
    // refused attempt left nothing behind.
    const auto reply = server.get("/api/residents/" + std::to_string(head) + "/benefits");
    ASSERT_EQ(reply.json["items"].size(), 1u) << reply.body;
    const Json& b = reply.json["items"][0];
    EXPECT_EQ(b["benefit_type"], "head_card");
    EXPECT_EQ(b["benefit_label"], "户主一卡通");
    EXPECT_EQ(b["amount"], 120.5);
    EXPECT_EQ(b["status_text"], "享受中");
}

}  // namespace
}  // namespace vamor::client::tk::test
