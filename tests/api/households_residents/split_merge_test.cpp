// Split and merge of households over real HTTP: who moves, where the links and special-list rows
// go, the relations recalculated on both sides, the change rows, and a merge that fails half way
// leaving both households as they were.
#include "support/register_helpers.hpp"

namespace vamor::test {
namespace {

using api::json_int;

using Ids = std::vector<std::int64_t>;

// Everything a split or merge may touch, for before-and-after comparisons.
Json snapshot(const ApiServer& api) {
    // Rows are sorted by id so that two snapshots can be compared with plain equality. The change
    // log is reduced to its row count, which is enough to show whether a refused or failed request
    // left a change row behind.
    return Json{{"residents", rows(api, "SELECT id, household_id, relation FROM residents ORDER BY id")},
                {"households", rows(api, "SELECT id, head_name, deleted_at FROM households ORDER BY id")},
                {"links", rows(api, "SELECT id, household_id, resident_id, related_id, relation FROM resident_links "
                                    "ORDER BY id")},
                {"dibao", rows(api, "SELECT id, household_id FROM dibao_households ORDER BY id")},
                {"tekun", rows(api, "SELECT id, household_id FROM tekun_households ORDER BY id")},
                {"changes", value(api, "SELECT COUNT(*) FROM change_logs")}};
}

// Household 12 "12": old head O with wife OW; their son N with wife W and grandson S.
// Links: O→N 子, N→W 妻, S→N 父, O→OW 妻.
class SplitTest : public ApiTest {
protected:
    // Members are initialised in declaration order, so the household must stay above the residents
    // that use its id. The order of the residents matters too: several expectations below list
    // them as o, ow, n, w, s.
    std::int64_t hh = make_household(api, "12", "张老");
    std::int64_t o = make_member(api, hh, "张老", "户主", "男");
    std::int64_t ow = make_member(api, hh, "李婆", "配偶", "女");
    std::int64_t n = make_member(api, hh, "张明", "子", "男");
    std::int64_t w = make_member(api, hh, "王芳", "儿媳", "女");
    std::int64_t s = make_member(api, hh, "张小", "孙子", "男");

    void SetUp() override {
        // A link reads "related is the relation of resident": here N is the 子 of O. S→N is stored
        // from the child's side on purpose, so that finding S as a child of N means reading a link
        // backwards. The order of these four calls is also the order in which the split test
        // expects the link rows.
        make_link(api, o, n, "子", hh);
        make_link(api, n, w, "妻", hh);
        make_link(api, s, n, "父", hh);
        make_link(api, o, ow, "妻", hh);
    }
    std::string path(const char* what) { return "/api/households/" + std::to_string(hh) + "/" + what; }
};

TEST_F(SplitTest, PreviewTakesTheNewHeadWithSpouseAndChildren) {
    const auto r = api.get(path("split-preview") + "?new_head_id=" + std::to_string(n), As::viewer);
    ASSERT_EQ(r.status, 200) << r.body;
    // N brings W through N→W 妻 and S through S→N 父 read in reverse. O is linked to N as well, but
    // as a parent, and so is not proposed.
    EXPECT_EQ(r.json["default_take_ids"], (Ids{n, w, s}));
    EXPECT_EQ(r.json["household"], (Json{{"id", hh}, {"household_no", "12"}, {"head_name", "张老"}, {"group_id", nullptr}}));
    EXPECT_EQ(r.json["suggested_household_no"], "12-张明");
    EXPECT_EQ(r.json["old_head_leaving"], false);
    std::vector<std::string> reasons;
    // Candidates cover the whole household, so the two who would stay appear first with an empty
    // reason.
    for (const auto& c : r.json["candidates"]) reasons.push_back(c["reason"]);
    EXPECT_EQ(reasons, (std::vector<std::string>{"", "", "新户主", "配偶", "子女"}));
    // The source tells how the relation was found: W comes from a link starting at the new head,
    // while S comes from the opposite link, where 父 turned round gives 子 for a male. The stored 儿媳
    // and 孙子 described them relative to O and no longer fit.
    EXPECT_EQ(r.json["new_household_plan"],
              (Json{{{"id", n}, {"name", "张明"}, {"suggested_relation", "户主"}, {"source", "self"}, {"linked", true}},
                    {{"id", w}, {"name", "王芳"}, {"suggested_relation", "妻"}, {"source", "direct"}, {"linked", true}},
                    {{"id", s}, {"name", "张小"}, {"suggested_relation", "子"}, {"source", "reverse"}, {"linked", true}}}));
    // OW is stored as 配偶, yet the plan proposes 妻 because the link O→OW says so. Staying members
    // can therefore get a new relation even when their head does not change.
    EXPECT_EQ(r.json["remain_plan"],
              (Json{{{"id", o}, {"name", "张老"}, {"suggested_relation", "户主"}, {"source", "self"}, {"linked", true}},
                    {{"id", ow}, {"name", "李婆"}, {"suggested_relation", "妻"}, {"source", "direct"}, {"linked", true}}}));
    // A missing parameter is rejected as malformed with 422, while a well-formed id that is not a
    // living member gets its own message.
    EXPECT_EQ(api.get(path("split-preview")).status, 422);
    EXPECT_EQ(api.get(path("split-preview") + "?new_head_id=99999").detail(), "新户主必须是本户在世成员");
}

TEST_F(SplitTest, SplitMovesMembersLinksAndRecalculatesBothSides) {
    const auto group = make_group(api, "一组");
    // The new head is left out of the list: he is added.
    const auto r = api.post(path("split"), {{"new_head_resident_id", n}, {"take_resident_ids", {s, w, s}},
                                            {"group_id", group}},
                            As::staff);
    ASSERT_EQ(r.status, 200) << r.body;
    const std::int64_t nh = json_int(r.json["new_household_id"]);
    // S was sent twice and N not at all, yet the taken list is N, W, S without repeats. The list
    // of updated staying members holds OW alone, since O was 户主 before and after.
    EXPECT_EQ(r.json, (Json{{"ok", true},
                            {"old_household_id", hh},
                            {"new_household_id", nh},
                            {"household_no", "12-张明"},
                            {"head_name", "张明"},
                            {"taken", Ids{n, w, s}},
                            {"remain_updated", {{{"id", ow}, {"name", "李婆"}, {"old", "配偶"}, {"new", "妻"}}}}}));
    // The number was not sent, so it is built from the old number and the new head's name. The
    // group comes from the request, and the new household starts without a house.
    EXPECT_EQ(rows(api, "SELECT household_no, head_name, remark, group_id, house_id FROM households WHERE id=%s", {nh})[0],
              (Json{{"household_no", "12-张明"}, {"head_name", "张明"}, {"remark", "由户#" + std::to_string(hh) + "分户"},
                    {"group_id", group}, {"house_id", nullptr}}));
    for (const auto id : {n, w, s}) EXPECT_EQ(household_of(api, id), nh);
    EXPECT_EQ(relation_of(api, n), "户主");
    EXPECT_EQ(relation_of(api, w), "妻");
    EXPECT_EQ(relation_of(api, s), "子");
    EXPECT_EQ(relation_of(api, o), "户主");
    EXPECT_EQ(value(api, "SELECT head_name FROM households WHERE id=%s", {hh}), "张老");
    // Links among the taken follow them; a link between a taken and a staying member stays.
    EXPECT_EQ(rows(api, "SELECT household_id FROM resident_links ORDER BY id"),
              (std::vector<db::Row>{{{"household_id", hh}}, {{"household_id", nh}}, {{"household_id", nh}},
                                    {{"household_id", hh}}}));

    // Three rows for the members leaving, in the order N, W, S, followed by one row for the split
    // itself.
    const auto old_rows = change_rows(api, "household", hh);
    ASSERT_EQ(old_rows.size(), 4u);
    EXPECT_EQ(old_rows[0]["action"], "move_out");
    EXPECT_EQ(old_rows[0]["old_value"], "张明");
    EXPECT_EQ(old_rows[0]["detail"], "分户迁出");
    // The count of 3 includes the new head, although the request did not name him.
    const std::string detail = "分户：张明 等3人 → 新户#" + std::to_string(nh);
    EXPECT_EQ(old_rows[3]["action"], "split");
    EXPECT_EQ(old_rows[3]["old_value"], std::to_string(hh));
    EXPECT_EQ(old_rows[3]["new_value"], std::to_string(nh));
    EXPECT_EQ(old_rows[3]["detail"], detail);
    // The new household mirrors this with one row for each arriving member and then its creation,
    // so index 2 is S, the last to arrive.
    const auto new_rows = change_rows(api, "household", nh);
    ASSERT_EQ(new_rows.size(), 4u);
    EXPECT_EQ(new_rows[2]["new_value"], "张小");
    EXPECT_EQ(new_rows[3]["action"], "create");
    EXPECT_EQ(new_rows[3]["new_value"], "12-张明");
    // Recalculated relations are logged under the resident, with a different text for each side,
    // so the log shows which household the change belonged to.
    EXPECT_EQ(change_rows(api, "resident", w)[0]["detail"], "分户·新户关系重算");
    EXPECT_EQ(change_rows(api, "resident", ow)[0]["detail"], "分户·原户关系重算");
    EXPECT_EQ(op_log(api, "split", "household")["detail"], detail);

    // A second split that would give the same number is refused.
    const auto again = api.post(path("split"), {{"new_head_resident_id", ow}, {"take_resident_ids", {ow}},
                                                {"household_no", " 12-张明 "}});
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.detail(), "户号已存在：12-张明");
}

TEST_F(SplitTest, RefusalsChangeNothing) {
    // The deceased member would stay behind in the first case below, where all five living members
    // leave. The refusal shows that he does not count as someone remaining.
    const auto dead = make_member(api, hh, "张故", "子", "男", "去世");
    const auto before = snapshot(api);
    struct Case {
        Json body;
        int status;
        std::string detail;
    };
    // The first four cases are well-formed requests refused by the household rules with 400. The
    // last four fail on the shape of the body with 422: an empty list, no new head, a negative
    // group and a number of 65 characters. An empty detail means the text is not compared.
    const Case cases[] = {
        {{{"new_head_resident_id", n}, {"take_resident_ids", {o, ow, w, s}}}, 400, "不能把本户全部人带走，请至少留一人在原户"},
        {{{"new_head_resident_id", n}, {"take_resident_ids", {dead}}}, 400, "成员 #" + std::to_string(dead) + " 不在本户或不在世"},
        {{{"new_head_resident_id", n}, {"take_resident_ids", {w}}, {"group_id", 99999}}, 400, "组别不存在"},
        {{{"new_head_resident_id", n}, {"take_resident_ids", {w}}, {"household_no", "12"}}, 400, "户号已存在：12"},
        {{{"new_head_resident_id", n}, {"take_resident_ids", Json::array()}}, 422, ""},
        {{{"take_resident_ids", {w}}}, 422, ""},
        {{{"new_head_resident_id", n}, {"take_resident_ids", {w}}, {"group_id", -3}}, 422, ""},
        {{{"new_head_resident_id", n}, {"take_resident_ids", {w}}, {"household_no", std::string(65, '1')}}, 422, ""},
    };
    for (const auto& c : cases) {
        const auto r = api.post(path("split"), c.body);
        EXPECT_EQ(r.status, c.status) << c.body.dump();
        if (!c.detail.empty()) { EXPECT_EQ(r.detail(), c.detail) << c.body.dump(); }
    }
    EXPECT_EQ(api.post("/api/households/99999/split", {{"new_head_resident_id", n}, {"take_resident_ids", {w}}}).status,
              404);
    EXPECT_EQ(api.post(path("split"), {{"new_head_resident_id", n}, {"take_resident_ids", {w}}}, As::viewer).status, 403);
    // One comparison after all the requests is enough, because a change made by any of them would
    // still show here.
    EXPECT_EQ(snapshot(api), before);
}

TEST_F(SplitTest, AFailureAtTheLastWriteChangesNothing) {
    const auto before = snapshot(api);
    // The trigger is added after the fixture rows exist, so it can hit only the split. The
    // creation row follows the rows for the moved members, which means residents and links have
    // already been changed when the error comes and must be rolled back.
    add_trigger(api, "fail_create_row", "BEFORE INSERT", "change_logs", "NEW.action='create'", raise_error("disk full"));
    const auto r = api.post(path("split"), {{"new_head_resident_id", n}, {"take_resident_ids", {w, s}}});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(snapshot(api), before);
}

TEST_F(SplitTest, TakingTheOldHeadFromAHouseholdWithoutNumber) {
    exec(api, "UPDATE households SET household_no='' WHERE id=%s", {hh});
    const auto r = api.post(path("split"), {{"new_head_resident_id", o}, {"take_resident_ids", {o, ow}},
                                            {"recalc_from_links", false}, {"detail", "分家"}});
    ASSERT_EQ(r.status, 200) << r.body;
    // With no old number to extend, the generated one joins the old household's id and the new
    // head's id: household 7 and resident 31 would give FH7-31.
    EXPECT_EQ(r.json["household_no"], "FH" + std::to_string(hh) + "-" + std::to_string(o));
    EXPECT_EQ(r.json["remain_updated"], Json::array());
    // The first remaining living member by id heads the household left; without recalculation no
    // change rows are written for it.
    EXPECT_EQ(relation_of(api, n), "户主");
    // With recalculation on, W would become 妻 of the new head N. Switched off, she keeps 儿媳, and
    // OW on the other side keeps 配偶; only the heads are set.
    EXPECT_EQ(relation_of(api, w), "儿媳");
    EXPECT_EQ(value(api, "SELECT head_name FROM households WHERE id=%s", {hh}), "张明");
    EXPECT_TRUE(change_rows(api, "resident", n).empty());
    EXPECT_EQ(relation_of(api, ow), "配偶");
    // A detail sent in the request replaces the generated text on the split row, which is the last
    // one for the old household.
    EXPECT_EQ(change_rows(api, "household", hh).back()["detail"], "分家");
}

// Kept household K: head KH (男), daughter KD; merged household F: head FH (男), member M (女, "其他"),
// deceased FD. Links: FH→M 其他.
class MergeTest : public ApiTest {
protected:
    // Both households are created before any resident, and the merged members in the order fh, m,
    // fd, which is the order expected of the moved list.
    std::int64_t keep = make_household(api, "K1", "赵大");
    std::int64_t from = make_household(api, "F1", "钱二");
    std::int64_t kh = make_member(api, keep, "赵大", "户主", "男");
    std::int64_t kd = make_member(api, keep, "赵女", "女", "女");
    std::int64_t fh = make_member(api, from, "钱二", "户主", "男");
    std::int64_t m = make_member(api, from, "孙三", "其他", "女");
    std::int64_t fd = make_member(api, from, "钱故", "父", "男", "去世");

    // The single link carries no usable kinship, and nothing connects the two households, so a
    // relation to the kept head can come only from an override.
    void SetUp() override { make_link(api, fh, m, "其他", from); }
    std::string path(const char* what) { return "/api/households/" + std::to_string(keep) + "/" + what; }
    // Extra keys are written over the default body, so a case names just what it varies. Cases
    // that need another source household, or none, build their body directly.
    Json merge_body(Json extra = Json::object()) {
        Json body = {{"from_household_id", from}};
        for (auto& [k, v] : extra.items()) body[k] = v;
        return body;
    }
};

TEST_F(MergeTest, PreviewShowsBothSidesAndTheListNotes) {
    // 低保 exists on both sides and 特困 only on the merged side, which gives one list that cannot
    // follow and one that can.
    exec(api, "INSERT INTO dibao_households(household_id, head_name) VALUES(%s,'赵大')", {keep});
    exec(api, "INSERT INTO dibao_households(household_id, head_name) VALUES(%s,'钱二')", {from});
    exec(api, "INSERT INTO tekun_households(household_id, head_name) VALUES(%s,'钱二')", {from});
    const auto r = api.get(path("merge-preview") + "?from_hid=" + std::to_string(from), As::viewer);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["keep_household"], (Json{{"id", keep}, {"household_no", "K1"}, {"head_name", "赵大"},
                                              {"member_count", 2}, {"specials", {{"dibao", true}, {"tekun", false}}}}));
    // The count covers living members, 2 here, while the member list has 3 entries because the
    // deceased one moves as well.
    EXPECT_EQ(r.json["from_household"]["member_count"], 2);
    EXPECT_EQ(r.json["from_members"].size(), 3u);
    EXPECT_EQ(r.json["from_members"][2], (Json{{"id", fd}, {"name", "钱故"}, {"relation", "父"}, {"life_status", "去世"},
                                              {"side", "from"}}));
    EXPECT_EQ(r.json["suggested_keep_head_id"], kh);
    EXPECT_EQ(r.json["from_head_id"], fh);
    EXPECT_EQ(r.json["special_notes"],
              (Json{"双方均有低保档案，合户后并入户低保不自动迁移", "并入户特困将迁到保留户"}));
    EXPECT_EQ(r.json["will_soft_delete_from"], true);

    struct Case {
        std::string query;
        int status;
        const char* detail;
    };
    const auto empty = make_household(api, "E", "");
    // The household created just above has no members at all, so there is nobody to move. The
    // other cases are merging a household with itself, an unknown id and a missing parameter.
    const Case cases[] = {
        {"?from_hid=" + std::to_string(keep), 400, "并入户与保留户不能相同"},
        {"?from_hid=99999", 404, "并入户不存在"},
        {"?from_hid=" + std::to_string(empty), 400, "并入户无成员可迁入"},
        {"", 422, ""},
    };
    for (const auto& c : cases) {
        const auto refused = api.get(path("merge-preview") + c.query);
        EXPECT_EQ(refused.status, c.status) << c.query;
        if (*c.detail) { EXPECT_EQ(refused.detail(), c.detail); }
    }
    EXPECT_EQ(api.get("/api/households/99999/merge-preview?from_hid=" + std::to_string(from)).detail(), "保留户不存在");
}

TEST_F(MergeTest, MergeMovesEveryoneBindsOverridesAndFollowsTheLists) {
    // The reverse of the preview setup: 低保 only on the merged side, so it moves, and 特困 on both,
    // so the merged one stays.
    exec(api, "INSERT INTO dibao_households(household_id, head_name) VALUES(%s,'钱二')", {from});
    exec(api, "INSERT INTO tekun_households(household_id, head_name) VALUES(%s,'赵大')", {keep});
    exec(api, "INSERT INTO tekun_households(household_id, head_name) VALUES(%s,'钱二')", {from});
    // Only the first override takes effect. KH is the head and cannot be related to himself, "abc"
    // is not a resident id, and FD is deceased; these three are passed over without failing the
    // merge.
    const auto r = api.post(path("merge"), merge_body({{"relation_overrides", {{std::to_string(m), "妻"},
                                                                                {std::to_string(kh), "其他"},
                                                                                {"abc", "子"},
                                                                                {std::to_string(fd), "父"}}}}),
                            As::staff);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["head_id"], kh);
    EXPECT_EQ(r.json["head_name"], "赵大");
    EXPECT_EQ(r.json["moved"], (Ids{fh, m, fd}));
    EXPECT_EQ(r.json["moved_count"], 3);
    EXPECT_EQ(r.json["from_soft_deleted"], true);
    EXPECT_EQ(r.json["links_created"], (Json{{{"from", kh}, {"to", m}, {"relation", "妻"}}}));
    EXPECT_EQ(r.json["special_warnings"], (Json{"保留户已有特困档案，并入户特困未迁移（仍挂在原户号上）"}));
    // The override's relation, then the former head of the merged household without link basis.
    EXPECT_EQ(r.json["relation_updated"],
              (Json{{{"id", m}, {"name", "孙三"}, {"old", "其他"}, {"new", "妻"}},
                    {{"id", fh}, {"name", "钱二"}, {"old", "户主"}, {"new", "家属"}}}));

    for (const auto id : {fh, m, fd}) EXPECT_EQ(household_of(api, id), keep);
    EXPECT_EQ(relation_of(api, kh), "户主");
    EXPECT_EQ(relation_of(api, fd), "父");  // deceased: moved, never recalculated
    // The old link moves to the kept household unchanged. The override adds a pair: KH→M 妻 and its
    // reverse M→KH 夫, which is 夫 because KH is male. The response reports the forward link alone.
    EXPECT_EQ(rows(api, "SELECT resident_id, related_id, relation, household_id, remark FROM resident_links ORDER BY id"),
              (std::vector<db::Row>{
                  {{"resident_id", fh}, {"related_id", m}, {"relation", "其他"}, {"household_id", keep}, {"remark", ""}},
                  {{"resident_id", kh}, {"related_id", m}, {"relation", "妻"}, {"household_id", keep}, {"remark", "合户绑定"}},
                  {{"resident_id", m}, {"related_id", kh}, {"relation", "夫"}, {"household_id", keep},
                   {"remark", "合户绑定·反向"}}}));
    EXPECT_EQ(value(api, "SELECT household_id FROM dibao_households"), keep);
    // The 特困 row still points at the merged household even though that household is now
    // soft-deleted, as the warning says.
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM tekun_households WHERE household_id=%s", {from}), 1);
    EXPECT_FALSE(value(api, "SELECT deleted_at FROM households WHERE id=%s", {from}).is_null());

    const std::string detail = "合户：#" + std::to_string(from) + "(F1/钱二) → #" + std::to_string(keep) +
                               "(K1)，户主 赵大，迁入 3 人";
    // Three departures, then the soft deletion, then the merge itself. The failure test below
    // relies on that last action.
    const auto from_rows = change_rows(api, "household", from);
    ASSERT_EQ(from_rows.size(), 5u);
    EXPECT_EQ(from_rows[0]["detail"], "合户迁出");
    EXPECT_EQ(from_rows[3]["action"], "soft_delete");
    EXPECT_EQ(from_rows[3]["old_value"], "F1");
    EXPECT_EQ(from_rows[4]["action"], "merge_into");
    EXPECT_EQ(from_rows[4]["detail"], detail);
    // The kept household gets three arrivals and the merge row; the deceased member is counted
    // among the arrivals.
    const auto keep_rows = change_rows(api, "household", keep);
    ASSERT_EQ(keep_rows.size(), 4u);
    EXPECT_EQ(keep_rows[3]["action"], "merge");
    EXPECT_EQ(keep_rows[3]["old_value"], std::to_string(from));
    EXPECT_EQ(keep_rows[3]["new_value"], std::to_string(keep));
    // The two texts separate a relation set by an override from one worked out again after the
    // merge.
    EXPECT_EQ(change_rows(api, "resident", m)[0]["detail"], "合户·关系绑定");
    EXPECT_EQ(change_rows(api, "resident", fh)[0]["detail"], "合户·关系重算");
    EXPECT_EQ(op_log(api, "merge", "household")["detail"], detail);
}

TEST_F(MergeTest, HeadModesAndTheirRefusals) {
    struct Case {
        Json body;
        int status;
        std::string detail;
        // Read only for cases that expect 200, so the refusals leave it at 0.
        std::int64_t head = 0;
    };
    const std::int64_t deceased_keep = make_household(api, "K2", "");
    make_member(api, deceased_keep, "孙故", "户主", "男", "去世");
    // The mode is trimmed and compared without regard to case, as " FROM " shows. Naming a
    // resident requires an id, and it must be someone living after the merge: M from the merged
    // side is accepted, the deceased FD is not. The successful cases turn soft deletion off so the
    // merged household can be used again.
    const Case cases[] = {
        {merge_body({{"keep_head_mode", " FROM "}, {"soft_delete_empty", false}}), 200, "", fh},
        {merge_body({{"keep_head_mode", "resident"}, {"keep_head_resident_id", m}, {"soft_delete_empty", false}}), 200, "", m},
        {merge_body({{"keep_head_mode", "resident"}}), 400, "请指定 keep_head_resident_id"},
        {merge_body({{"keep_head_mode", "resident"}, {"keep_head_resident_id", fd}}), 400, "指定户主必须是合户后在世成员"},
        {merge_body({{"keep_head_mode", "other"}}), 400, "keep_head_mode 须为 keep / from / resident"},
        {{{"from_household_id", keep}}, 400, "并入户与保留户不能相同"},
        {{{"keep_head_mode", "keep"}}, 422, ""},
    };
    for (const auto& c : cases) {
        // The baseline is taken anew for each case, because a successful one leaves links,
        // relations and change rows behind and only the household of F's members is put back.
        const auto before = snapshot(api);
        const auto r = api.post(path("merge"), c.body);
        EXPECT_EQ(r.status, c.status) << c.body.dump();
        if (!c.detail.empty()) { EXPECT_EQ(r.detail(), c.detail) << c.body.dump(); }
        if (c.status != 200) {
            EXPECT_EQ(snapshot(api), before) << c.body.dump();
            continue;
        }
        EXPECT_EQ(r.json["head_id"], c.head);
        EXPECT_EQ(relation_of(api, c.head), "户主");
        // Without soft deletion the emptied household stays listed, with no soft_delete row.
        EXPECT_TRUE(value(api, "SELECT deleted_at FROM households WHERE id=%s", {from}).is_null());
        EXPECT_EQ(value(api, "SELECT COUNT(*) FROM change_logs WHERE action='soft_delete'"), 0);
        // Back to the start for the next case: everyone of F returns.
        exec(api, "UPDATE residents SET household_id=%s WHERE id IN (%s,%s,%s)", {from, fh, m, fd});
    }

    // Into a household whose members are all deceased, keeping its head: refused, nothing changed.
    const auto before = snapshot(api);
    // No mode is sent, and the refusal shows that the kept household's head is then looked for.
    // Its one member is deceased, so nobody there can be head.
    const auto r = api.post("/api/households/" + std::to_string(deceased_keep) + "/merge", merge_body());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.detail(), "保留户无在世成员可作户主，请改用并入户户主或指定成员");
    EXPECT_EQ(snapshot(api), before);
    EXPECT_EQ(api.post(path("merge"), merge_body(), As::viewer).status, 403);
}

TEST_F(MergeTest, AFailureHalfWayLeavesBothHouseholdsAsTheyWere) {
    // This row would move with the merge, so the comparison also proves that the list change is
    // undone.
    exec(api, "INSERT INTO dibao_households(household_id, head_name) VALUES(%s,'钱二')", {from});
    const auto before = snapshot(api);
    struct Case {
        const char* name;
        const char* event;
        const char* table;
        std::string when;
        std::string body;
        // Null where the failure is a database error whose text is not compared.
        const char* detail;
    };
    const Case cases[] = {
        // The very last write fails.
        {"fail_merge_into", "BEFORE INSERT", "change_logs", "NEW.action='merge_into'", raise_error("disk full"), nullptr},
        // Someone joins the merged household while it is emptied.
        {"late_arrival", "AFTER UPDATE", "households", "NEW.id=" + std::to_string(keep),
         "INSERT INTO residents(household_id, name) VALUES(" + std::to_string(from) + ", '迟到')",
         "合户后并入户仍有 1 人未迁出，已中止"},
    };
    for (const auto& c : cases) {
        // The first trigger fires after nearly everything is written. The second uses the merge's
        // own update of the kept household to slip a resident into the merged one, so the check
        // for people left behind finds 1. That insert belongs to the same transaction and must
        // vanish too, or the resident would appear in the comparison.
        add_trigger(api, c.name, c.event, c.table, c.when, c.body);
        const auto r = api.post(path("merge"), merge_body({{"relation_overrides", {{std::to_string(m), "妻"}}}}));
        EXPECT_EQ(r.status, 500) << c.name;
        if (c.detail) { EXPECT_EQ(r.detail(), c.detail); }
        EXPECT_EQ(snapshot(api), before) << c.name;
        // The operation log is not part of the snapshot, so it is checked separately: a failed
        // merge must not be logged as done.
        EXPECT_FALSE(op_log(api, "merge", "household").is_object()) << c.name;
        // Each trigger is removed before the next case, so that one failure is tested at a time
        // and the final merge can run.
        exec(api, std::string("DROP TRIGGER ") + c.name);
    }
    // With the triggers gone the merge succeeds, which shows that they caused the failures and
    // that the households are still fit to merge.
    ASSERT_EQ(api.post(path("merge"), merge_body()).status, 200);
}

}  // namespace
}  // namespace vamor::test
