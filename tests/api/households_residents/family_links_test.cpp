// Family links over real HTTP: linking as a pair with the inverse, unlinking, the family view with
// grandchildren and relatives inferred from the relations to the head, and the suggestions.
#include "support/register_helpers.hpp"

namespace vamor::test {
namespace {

using api::json_int;

// Each test gets its own fixture object, so every test starts with a fresh household of four: the
// head, his wife, a son and a daughter. No links are stored between them. What the rules infer
// therefore comes from the relation texts given here, and each test adds just the links it needs.
class FamilyLinksTest : public ApiTest {
protected:
    // Members are initialized in declaration order, so hh has to stay first: the four calls below
    // pass it on as their household.
    std::int64_t hh = make_household(api, "8号", "张三");
    std::int64_t head = make_member(api, hh, "张三", "户主", "男");
    std::int64_t wife = make_member(api, hh, "王芳", "妻子", "女");
    std::int64_t son = make_member(api, hh, "张小明", "儿子", "男");
    std::int64_t daughter = make_member(api, hh, "张小红", "长女", "女");

    // Every link as "from->to:relation", by id.
    std::vector<std::string> links() {
        // The rows come back sorted by id, so comparing the whole vector checks which links exist,
        // that there are no extra ones, and the order in which they were written.
        std::vector<std::string> out;
        for (const auto& r : rows(api, "SELECT resident_id, related_id, relation FROM resident_links ORDER BY id"))
            out.push_back(std::to_string(json_int(r["resident_id"])) + "->" + std::to_string(json_int(r["related_id"])) +
                          ":" + r["relation"].get<std::string>());
        return out;
    }
    // Builds one expected entry in the format links() produces, so link(2, 4, "子") gives "2->4:子".
    // The relation says what the second person is to the first.
    static std::string link(std::int64_t a, std::int64_t b, const char* r) {
        return std::to_string(a) + "->" + std::to_string(b) + ":" + r;
    }
};

TEST_F(FamilyLinksTest, LinkingReplacesBothDirectionsAndUnlinkingMayKeepTheReverse) {
    // Both directions are stored beforehand with another relation. If the request added rows
    // without removing these two, the exact comparison below would find four entries in place of
    // two.
    make_link(api, head, son, "兄弟", hh);
    make_link(api, son, head, "兄弟", hh);
    const std::string path = "/api/residents/" + std::to_string(head) + "/family-links";
    // The relation is sent with blanks around it and is expected in the table and in the log as
    // plain 父.
    const auto r = api.post(path, {{"related_id", son}, {"relation", " 父 "}, {"remark", "更正"}}, As::staff);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["ok"], true);
    EXPECT_EQ(links(), (std::vector<std::string>{link(head, son, "父"), link(son, head, "子")}));
    // Row 0 has the lowest id, which is the forward link, so this ties the id in the response to
    // that direction. The body names no household, yet the row is expected to carry hh.
    EXPECT_EQ(rows(api, "SELECT id, household_id, remark FROM resident_links ORDER BY id")[0],
              (Json{{"id", r.json["id"]}, {"household_id", hh}, {"remark", "更正"}}));
    EXPECT_EQ(op_log(api, "create", "resident_link")["detail"],
              std::to_string(head) + "->" + std::to_string(son) + ":父");

    const struct {
        Json body;
        int status;
        const char* detail;
    } refusals[] = {
        {{{"related_id", son}, {"relation", "  "}}, 400, "请选择关系"},
        {{{"related_id", head}, {"relation", "子"}}, 400, "不能关联自己"},
        {{{"related_id", 99999}, {"relation", "子"}}, 404, "居民不存在"},
        {{{"relation", "子"}}, 422, ""},
    };
    // All four bodies go to the same path, and the exact list checked after the loop shows that
    // none of them left a link behind.
    for (const auto& c : refusals) {
        const auto refused = api.post(path, c.body);
        EXPECT_EQ(refused.status, c.status) << c.body.dump();
        // An empty expected detail means that only the status is compared, as for the body without
        // related_id.
        if (*c.detail) { EXPECT_EQ(refused.detail(), c.detail); }
    }

    // One direction only, then the link without its reverse.
    const auto one_way = api.post(path, {{"related_id", wife}, {"relation", "妻"}, {"create_reverse", false}});
    EXPECT_EQ(one_way.json["reverse_id"], nullptr);
    // The id in the response is the forward link. With also_reverse=false its partner son->head
    // has to survive, which the next check confirms.
    ASSERT_EQ(api.del("/api/family-links/" + std::to_string(json_int(r.json["id"])) + "?also_reverse=false").status, 200);
    EXPECT_EQ(links(), (std::vector<std::string>{link(son, head, "子"), link(head, wife, "妻")}));
    // The other half of the pair is gone by now, so this shows that a link without a partner can
    // be removed. It does not show what leaving out also_reverse does to a complete pair.
    ASSERT_EQ(api.del("/api/family-links/" + std::to_string(json_int(r.json["reverse_id"]))).status, 200);
    EXPECT_EQ(links(), (std::vector<std::string>{link(head, wife, "妻")}));
    EXPECT_EQ(api.del("/api/family-links/99999").detail(), "关联不存在");
    EXPECT_EQ(api.del("/api/family-links/1", As::viewer).status, 403);
}

TEST_F(FamilyLinksTest, FamilyViewGroupsDirectInferredAndGrandchildren) {
    // Neither of these two belongs to a household, so they can reach the head's family view only
    // through links, never through a relation to the head.
    const auto grand = make_member(api, nullptr, "张丫", "", "女");
    const auto gone = make_member(api, nullptr, "已删", "", "男", "在世");
    exec(api, "UPDATE residents SET deleted_at='2024-01-01 00:00:00', id_card='430102199001011234', phone='13812345678' "
              "WHERE id=%s",
         {gone});
    // The number has 18 digits. The mask checked below keeps the first four and the last four and
    // puts ten stars between them.
    exec(api, "UPDATE residents SET id_card='430102199001015678', phone='13987654321' WHERE id=%s", {son});
    // The head is linked to the son, and the son to the girl, which gives the two-step path behind
    // the grandchild. Wife and daughter stay unlinked on purpose, so they can appear only as
    // inferred relatives.
    make_link(api, head, son, "子", hh);
    make_link(api, head, gone, "其他", hh);
    make_link(api, son, grand, "女", hh);
    make_link(api, son, head, "父", hh);

    const auto r = api.get("/api/residents/" + std::to_string(head) + "/family", As::viewer);
    ASSERT_EQ(r.status, 200) << r.body;
    const Json& g = r.json["groups"];
    // The groups come in this fixed order and are present even when empty, as 父母 is here. The
    // parentheses around the braced list matter: the preprocessor would otherwise split the macro
    // arguments at its commas.
    EXPECT_EQ(std::vector<std::string>({"配偶", "父母", "子女", "孙子女", "兄弟姐妹", "其他"}),
              [&] {
                  std::vector<std::string> keys;
                  for (const auto& [k, v] : g.items()) keys.push_back(k);
                  return keys;
              }());
    ASSERT_EQ(g["子女"].size(), 2u);
    EXPECT_EQ(g["子女"][0]["id"], son);  // the direct link
    EXPECT_EQ(g["子女"][0]["inferred"], false);
    EXPECT_EQ(g["子女"][0]["id_card"], "4301**********5678");  // a viewer sees numbers masked
    EXPECT_EQ(g["子女"][1]["id"], daughter);                      // inferred from the relations to the head
    // Her relation to the head is stored as 长女, but the view reports the plain link relation 女. In
    // the same way the wife's 妻子 becomes 妻 below.
    EXPECT_EQ(g["子女"][1]["link_relation"], "女");
    EXPECT_EQ(g["子女"][1]["via"], "与户主关系");
    EXPECT_EQ(g["配偶"][0]["link_relation"], "妻");
    ASSERT_EQ(g["孙子女"].size(), 1u);
    // 子 followed by 女 gives 孙女, and via names the person in between. No row joins the head and the
    // girl directly, so there is no link id to report.
    EXPECT_EQ(g["孙子女"][0]["link_relation"], "孙女");
    EXPECT_EQ(g["孙子女"][0]["via"], "张小明");
    EXPECT_EQ(g["孙子女"][0]["link_id"], nullptr);
    EXPECT_TRUE(g["其他"].empty());  // a link to someone in the recycle bin is not shown
    EXPECT_EQ(r.json["links"].size(), 1u);
    // The four are son, wife, daughter and grandchild. All but the son are inferred, which gives
    // the 3 on the next line.
    EXPECT_EQ(r.json["total_linked"], 4);
    EXPECT_EQ(r.json["inferred_count"], 3);
    EXPECT_EQ(r.json["person"]["relation_to_head"], "户主");
    EXPECT_EQ(r.json["relation_options"].size(), 10u);
    // Candidates are the other three members of the household. The head himself and the two people
    // without a household are left out, and the son stays in the list although he is linked,
    // marked by already_linked.
    ASSERT_EQ(r.json["candidates"].size(), 3u);
    EXPECT_EQ(r.json["candidates"][1], (Json{{"id", son}, {"name", "张小明"}, {"gender", "男"},
                                             {"relation_to_head", "儿子"}, {"life_status", "在世"},
                                             {"already_linked", true}, {"suggested_relation", "子"}}));

    // The grandchild directly linked too is listed once, as the direct link.
    make_link(api, head, grand, "孙女", hh);
    const auto again = api.get("/api/residents/" + std::to_string(head) + "/family?online=true");
    EXPECT_EQ(again.json["groups"]["孙子女"].size(), 1u);
    EXPECT_EQ(again.json["groups"]["孙子女"][0]["inferred"], false);
    // The same number that the viewer got masked comes back whole for this request, which is sent
    // without the viewer role.
    EXPECT_EQ(again.json["groups"]["子女"][0]["id_card"], "430102199001015678");
    EXPECT_EQ(api.get("/api/residents/" + std::to_string(gone) + "/family").status, 404);
}

TEST_F(FamilyLinksTest, SmartSuggestForOneResidentPreviewsAndApplies) {
    make_link(api, son, head, "父", hh);
    // The daughter's side already says something else: the automatic writer keeps it.
    make_link(api, daughter, son, "其他", hh);
    const std::string path = "/api/residents/" + std::to_string(son) + "/family-links/smart-suggest";
    const auto preview = api.post(path, Json(nullptr));
    ASSERT_EQ(preview.status, 200) << preview.body;
    EXPECT_EQ(preview.json["applied"], false);
    EXPECT_EQ(preview.json["created"], 0);
    // Of the three other members only wife and daughter remain as suggestions.
    ASSERT_EQ(preview.json["count"], 2);  // the head is linked already
    // The relation is worked out from both sides: she is the head's 妻子 and he is the head's 儿子, so
    // she is his 母.
    EXPECT_EQ(preview.json["suggestions"][0],
              (Json{{"resident_id", son}, {"related_id", wife}, {"relation", "母"}, {"name", "王芳"}, {"gender", "女"},
                    {"relation_to_head", "妻子"}, {"my_relation_to_head", "儿子"}, {"reason", "与户主关系推断"},
                    {"already_linked", false}}));
    EXPECT_EQ(preview.json["suggestions"][1]["relation"], "姐妹");
    EXPECT_EQ(links().size(), 2u);

    const auto applied = api.post(path + "?apply=true", Json(nullptr));
    // The counter follows the suggestions, not the rows. Three rows are added: son->wife, its
    // inverse wife->son, and son->daughter. The daughter's own 其他 stays, so the table ends with
    // five.
    EXPECT_EQ(applied.json["created"], 2);
    EXPECT_EQ(links(), (std::vector<std::string>{link(son, head, "父"), link(daughter, son, "其他"), link(son, wife, "母"),
                                                 link(wife, son, "子"), link(son, daughter, "姐妹")}));
    EXPECT_EQ(op_log(api, "create", "resident_link")["detail"], "smart-suggest apply=2");

    const auto loner = make_member(api, nullptr, "孤", "");
    const auto none = api.post("/api/residents/" + std::to_string(loner) + "/family-links/smart-suggest?apply=true",
                               Json(nullptr));
    EXPECT_EQ(none.json, (Json{{"suggestions", Json::array()}, {"created", 0}, {"applied", true}, {"count", 0}}));
    // The run for someone without a household creates nothing but is still expected in the log,
    // with that resident as the target.
    EXPECT_EQ(op_log(api, "create", "resident_link")["target_id"], loner);
}

TEST_F(FamilyLinksTest, SuggestFromRelationsForAWholeHousehold) {
    const std::string path = "/api/households/" + std::to_string(hh) + "/family-links/suggest-from-relations";
    const auto preview = api.post(path, Json(nullptr));
    ASSERT_EQ(preview.status, 200) << preview.body;
    // Four living members, every ordered pair the rules answer: 12, listed in both directions.
    EXPECT_EQ(preview.json["count"], 12);
    EXPECT_EQ(preview.json["suggestions"][0], (Json{{"resident_id", head}, {"related_id", wife}, {"relation", "妻"},
                                                    {"name", "王芳"}, {"from_name", "张三"},
                                                    {"reason", "与户主关系推断"}}));
    const auto applied = api.post(path + "?apply=true", Json(nullptr));
    // Four members make 4 * 3 / 2 = 6 pairs. Each pair is stored as two rows, hence the 12 rows
    // counted below.
    EXPECT_EQ(applied.json["created"], 6);
    EXPECT_EQ(applied.json["count"], 6);  // a pair written for an earlier member is not suggested back
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM resident_links WHERE remark='由与户主关系生成' AND household_id=%s", {hh}),
              12);
    EXPECT_EQ(links()[0], link(head, wife, "妻"));
    EXPECT_EQ(links()[1], link(wife, head, "夫"));

    // The head deceased and nobody else the head: refused.
    exec(api, "UPDATE residents SET life_status='去世' WHERE id=%s", {head});
    const auto headless = api.post(path, Json(nullptr));
    EXPECT_EQ(headless.status, 400);
    EXPECT_EQ(headless.detail(), "本户未找到关系为户主的成员");
    // An unknown household is answered with 400 on this route, the same status as a household
    // without a head.
    EXPECT_EQ(api.post("/api/households/99999/family-links/suggest-from-relations", Json(nullptr)).status, 400);
}

TEST_F(FamilyLinksTest, AFailedRelinkKeepsThePairAsItWas) {
    make_link(api, head, son, "兄弟", hh);
    make_link(api, son, head, "兄弟", hh);
    // Both old links are deleted before the reverse link is written; that write fails.
    add_trigger(api, "fail_reverse", "BEFORE INSERT", "resident_links", "NEW.relation='子'", raise_error("disk full"));
    const auto r = api.post("/api/residents/" + std::to_string(head) + "/family-links",
                            {{"related_id", son}, {"relation", "父"}});
    EXPECT_EQ(r.status, 500);
    // The request had already deleted both rows and got past the forward link 父, which the trigger
    // lets through. Only undoing all of it as one transaction brings back exactly these two rows.
    EXPECT_EQ(links(), (std::vector<std::string>{link(head, son, "兄弟"), link(son, head, "兄弟")}));
}

}  // namespace
}  // namespace vamor::test
