// A resident's moves and life events over real HTTP: moving in and out, registering a death and
// undoing it, each with its change rows and op-log row.
#include "support/register_helpers.hpp"

namespace vamor::test {
namespace {

using api::json_int;

using Rows = std::vector<db::Row>;

// Builds an expected change row with the same columns that changes_of leaves, so whole rows can be
// compared.
Json change(const char* action, const char* field, const Json& old_value, const Json& new_value, const std::string& detail) {
    return Json{{"action", action}, {"field_name", field}, {"old_value", old_value}, {"new_value", new_value},
                {"detail", detail}};
}

// The change rows of a record without their user column, oldest first.
Rows changes_of(const ApiServer& api, const std::string& entity, std::int64_t id) {
    Rows out = change_rows(api, entity, id);
    // The account is dropped so that the expected rows do not depend on who sent the request. The
    // move test checks the user through the op log instead.
    for (auto& r : out) r.erase("user_id");
    return out;
}

// Each test starts with two households and one resident who is head of the first, both by relation
// and by the household's head_name. The second household is the target for moves.
class ResidentMovesTest : public ApiTest {
protected:
    std::int64_t h3 = make_household(api, "3号", "张三");
    std::int64_t h5 = make_household(api, "5号", "李四");
    // Must stay below h3: members are initialised in the order they are declared, and this one
    // uses the id of that household.
    std::int64_t zhang = make_member(api, h3, "张三", "户主");

    // Reads the columns that a move, a death or a revival may change. The first row is taken
    // without a check, so the id must exist.
    db::Row resident(std::int64_t id) {
        return rows(api, "SELECT household_id, relation, life_status, death_date, death_cause, death_remark, "
                         "last_household_id FROM residents WHERE id=%s",
                    {id})[0];
    }
};

// One move leaves four change rows: two for the resident, for the household and the relation, and
// one for each household involved.
TEST_F(ResidentMovesTest, MoveWritesTheResidentAndBothHouseholdsRows) {
    const auto r = api.post("/api/residents/move", {{"resident_id", zhang}, {"household_id", h5}, {"relation", "子"}},
                            As::staff);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json, (Json{{"ok", true}}));
    EXPECT_EQ(resident(zhang)["household_id"], h5);
    EXPECT_EQ(resident(zhang)["relation"], "子");
    // No detail was sent, so the route writes its own, naming the target household. The same text
    // goes into all but the relation row, and into the op log. The second move sends a detail, and
    // that is used instead.
    const std::string detail = "迁入户籍户#" + std::to_string(h5);
    EXPECT_EQ(changes_of(api, "resident", zhang),
              (Rows{change("move_in", "household_id", std::to_string(h3), std::to_string(h5), detail),
                    change("relation_change", "relation", "户主", "子", "与户主关系变更")}));
    // The sides of a household's row tell the direction: the name as old value means that the
    // member left, as new value that the member joined.
    EXPECT_EQ(changes_of(api, "household", h3), (Rows{change("move_in", "member", "张三", "", detail)}));
    EXPECT_EQ(changes_of(api, "household", h5), (Rows{change("move_in", "member", "", "张三", detail)}));
    EXPECT_EQ(op_log(api, "move_in", "resident"),
              (Json{{"user_id", api.user_id(As::staff)}, {"target_id", zhang}, {"detail", detail}}));

    // Out of every household with no relation sent: the relation stays, no relation row.
    ASSERT_EQ(api.post("/api/residents/move", {{"resident_id", zhang}, {"household_id", nullptr}, {"detail", "外出务工"}})
                  .status,
              200);
    EXPECT_EQ(resident(zhang)["household_id"], nullptr);
    EXPECT_EQ(resident(zhang)["relation"], "子");
    const auto rows_after = changes_of(api, "resident", zhang);
    // Two rows from the first move and one from this one. A relation row would make it four.
    EXPECT_EQ(rows_after.size(), 3u);
    // Leaving every household is logged as an empty new value, while the column in residents
    // becomes null.
    EXPECT_EQ(rows_after.back(), change("move_out", "household_id", std::to_string(h5), "", "外出务工"));
    EXPECT_EQ(changes_of(api, "household", h5).back(), change("move_out", "member", "张三", "", "外出务工"));
}

// Covers the refusals by reason: an unknown target or a deceased resident gives 400, an unknown
// resident 404, a read-only account 403, and a body with a missing or out-of-range field 422.
TEST_F(ResidentMovesTest, MoveRefusalsChangeNothing) {
    const auto dead = make_member(api, nullptr, "王五", "户主", "男", "去世");
    struct Case {
        Json body;
        As as;
        int status;
        std::string detail;
    };
    const Case cases[] = {
        {{{"resident_id", zhang}, {"household_id", 99999}}, As::staff, 400, "目标户籍户不存在"},
        {{{"resident_id", 99999}, {"household_id", h5}}, As::staff, 404, "居民不存在"},
        {{{"resident_id", dead}, {"household_id", h5}}, As::staff, 400, "已故人员不可迁入迁出"},
        {{{"resident_id", zhang}, {"household_id", h5}}, As::viewer, 403, "只读账号无写权限"},
        {{{"household_id", h5}}, As::staff, 422, ""},
        {{{"resident_id", zhang}, {"household_id", -1}}, As::staff, 422, ""},
        {{{"resident_id", zhang}, {"household_id", h5}, {"relation", std::string(33, 'x')}}, As::staff, 422, ""},
    };
    for (const auto& c : cases) {
        const auto r = api.post("/api/residents/move", c.body, c.as);
        EXPECT_EQ(r.status, c.status) << c.body.dump();
        // An empty detail in the table means that only the status matters.
        if (!c.detail.empty()) { EXPECT_EQ(r.detail(), c.detail); }
    }
    EXPECT_EQ(resident(zhang)["household_id"], h3);
    EXPECT_EQ(resident(dead)["household_id"], nullptr);
    // Counts the whole table. Setting up the records writes no change rows, so any row found here
    // would come from a refused move.
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM change_logs"), 0);
}

// Registering a death takes the resident out of the household but keeps its id in
// last_household_id, which the revival later reads to find the way back.
TEST_F(ResidentMovesTest, DeathOfAHeadLeavesTheHouseholdAndWarns) {
    // The date is sent without leading zeros and the cause with spaces around it, to show that
    // both are tidied before they are stored: 2024-03-09 and 病故.
    const auto r = api.post("/api/residents/" + std::to_string(zhang) + "/decease",
                            {{"death_date", "2024-3-9"}, {"death_cause", " 病故 "}, {"death_remark", "医院证明"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json, (Json{{"ok", true},
                            {"warn_head", true},
                            {"last_household_id", h3},
                            {"message", "已登记去世，并移出户籍户，进入已故人员库；该人为原户主，请及时更新户籍户户主姓名"}}));
    // The relation stays 户主 after the death, so a revival can return the resident to the same
    // place in the household.
    EXPECT_EQ(resident(zhang), (Json{{"household_id", nullptr}, {"relation", "户主"}, {"life_status", "去世"},
                                     {"death_date", "2024-03-09"}, {"death_cause", "病故"},
                                     {"death_remark", "医院证明"}, {"last_household_id", h3}}));
    // Composed by the route because no detail was sent: date, cause and the household left. The
    // remark is stored with the resident but is not part of this text.
    const std::string detail = "去世登记 2024-03-09；原因：病故；已从户籍户#" + std::to_string(h3) + "移出";
    EXPECT_EQ(changes_of(api, "resident", zhang),
              (Rows{change("decease", "household_id", std::to_string(h3), "", detail),
                    change("decease", "life_status", "在世", "去世", detail)}));
    EXPECT_EQ(changes_of(api, "household", h3), (Rows{change("decease", "member", "张三", "移出已故库", detail)}));
    // The household keeps the dead head's name. Nothing replaces it automatically, which is why
    // the answer carries warn_head and asks for an update.
    EXPECT_EQ(value(api, "SELECT head_name FROM households WHERE id=%s", {h3}), "张三");
    EXPECT_EQ(op_log(api, "decease", "resident")["detail"], detail);

    // A second registration is refused even with another date, so the first date cannot be
    // overwritten this way.
    const auto again = api.post("/api/residents/" + std::to_string(zhang) + "/decease", {{"death_date", "2024-03-10"}});
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.detail(), "该居民已登记去世");
    // The single move keeps a deceased resident out of every household.
    EXPECT_EQ(api.post("/api/residents/move", {{"resident_id", zhang}, {"household_id", h5}}).status, 400);
}

// Without a household there is nothing to leave and no head to warn about, so the message ends
// before the part on the head.
TEST_F(ResidentMovesTest, DeathWithoutHouseholdAndItsRefusals) {
    const auto loner = make_member(api, nullptr, "赵六", "");
    const auto r = api.post("/api/residents/" + std::to_string(loner) + "/decease",
                            {{"death_date", "2024-01-02"}, {"detail", " 村医上报 "}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["warn_head"], false);
    EXPECT_EQ(r.json["last_household_id"], nullptr);
    EXPECT_EQ(r.json["message"], "已登记去世，并移出户籍户，进入已故人员库");
    EXPECT_EQ(resident(loner)["last_household_id"], nullptr);
    // The household_id row is written even though nothing changed there, with both values empty.
    // The detail sent is trimmed and takes the place of the composed text.
    EXPECT_EQ(changes_of(api, "resident", loner), (Rows{change("decease", "household_id", "", "", "村医上报"),
                                                        change("decease", "life_status", "在世", "去世", "村医上报")}));

    const std::string path = "/api/residents/" + std::to_string(zhang) + "/decease";
    EXPECT_EQ(api.post("/api/residents/99999/decease", {{"death_date", "2024-01-02"}}).status, 404);
    // 30 February has the right form but is no real date, so it is refused like the missing date
    // in the next check.
    EXPECT_EQ(api.post(path, {{"death_date", "2024-02-30"}}).status, 422);
    EXPECT_EQ(api.post(path, Json::object()).status, 422);
    EXPECT_EQ(api.post(path, {{"death_date", "2024-01-02"}}, As::viewer).status, 403);
    EXPECT_EQ(resident(zhang)["life_status"], "在世");
}

// Two residents die in the same household, so that one can be revived while its row still exists
// and the other after it is gone.
TEST_F(ResidentMovesTest, ReviveReturnsToTheHouseholdLeftWhileItExists) {
    const auto wife = make_member(api, h3, "王芳", "配偶", "女");
    for (const auto id : {zhang, wife})
        ASSERT_EQ(api.post("/api/residents/" + std::to_string(id) + "/decease", {{"death_date", "2024-03-09"}}).status, 200);
    // In the recycle bin the household still counts; deleted for good it does not.
    exec(api, "UPDATE households SET deleted_at='2024-04-01 08:00:00' WHERE id=%s", {h3});
    // The body is JSON null, as a revival needs nothing but the id in the path.
    const auto back = api.post("/api/residents/" + std::to_string(zhang) + "/revive", Json(nullptr));
    ASSERT_EQ(back.status, 200) << back.body;
    const std::string message = "撤销去世登记；已恢复至户籍户#" + std::to_string(h3);
    EXPECT_EQ(back.json, (Json{{"ok", true}, {"household_id", h3}, {"message", message}}));
    // Everything the registration wrote is cleared, last_household_id included: the date goes to
    // null, the cause and remark to empty text.
    EXPECT_EQ(resident(zhang), (Json{{"household_id", h3}, {"relation", "户主"}, {"life_status", "在世"},
                                     {"death_date", nullptr}, {"death_cause", ""}, {"death_remark", ""},
                                     {"last_household_id", nullptr}}));
    EXPECT_EQ(changes_of(api, "resident", zhang).back(), change("revive", "life_status", "去世", "在世", message));
    EXPECT_EQ(changes_of(api, "household", h3).back(), change("revive", "member", "", "张三", message));
    EXPECT_EQ(op_log(api, "revive", "resident")["detail"], message);

    // Removes the row itself, so the wife's last_household_id now points at nothing. Her revival
    // still succeeds, but without a household, and the message asks for a new move in.
    exec(api, "DELETE FROM households WHERE id=%s", {h3});
    const auto lost = api.post("/api/residents/" + std::to_string(wife) + "/revive", Json(nullptr));
    ASSERT_EQ(lost.status, 200) << lost.body;
    EXPECT_EQ(lost.json["household_id"], nullptr);
    EXPECT_EQ(lost.json["message"], "撤销去世登记；原户籍户不存在或未记录，需重新迁入");
    EXPECT_EQ(resident(wife)["household_id"], nullptr);

    // She is living again after the call above, so a second revival is refused.
    const auto living = api.post("/api/residents/" + std::to_string(wife) + "/revive", Json(nullptr));
    EXPECT_EQ(living.status, 400);
    EXPECT_EQ(living.detail(), "该居民并非去世状态");
    EXPECT_EQ(api.post("/api/residents/99999/revive", Json(nullptr)).status, 404);
}

TEST_F(ResidentMovesTest, AFailureAtTheLastWriteLeavesTheResidentAsTheyWere) {
    // A last household is needed here: without one the revival would write no household row, and
    // the trigger of the third case would never fire.
    const auto dead = make_member(api, nullptr, "王五", "子", "男", "去世");
    exec(api, "UPDATE residents SET last_household_id=%s WHERE id=%s", {h5, dead});
    // Queries the database anew on each call, so the same lambda serves for the state before and
    // after.
    const auto snapshot = [&] {
        return Json{{"residents", rows(api, "SELECT id, household_id, relation, life_status, death_date, last_household_id "
                                            "FROM residents ORDER BY id")},
                    {"changes", value(api, "SELECT COUNT(*) FROM change_logs")},
                    {"logs", value(api, "SELECT COUNT(*) FROM op_logs")}};
    };
    struct Case {
        std::string path;
        Json body;
        std::string when;  // the change row that fails: each route's last write
    };
    // For the move, both households get a row, but only the one joined has 张三 as new value; the
    // one left has an empty one. The trigger therefore fires after the resident and the earlier
    // change rows are written, and all of that must be undone.
    const Case cases[] = {
        {"/api/residents/move", {{"resident_id", zhang}, {"household_id", h5}, {"relation", "子"}},
         "NEW.entity_type='household' AND NEW.new_value='张三'"},
        {"/api/residents/" + std::to_string(zhang) + "/decease", {{"death_date", "2024-03-09"}},
         "NEW.new_value='移出已故库'"},
        {"/api/residents/" + std::to_string(dead) + "/revive", Json(nullptr),
         "NEW.action='revive' AND NEW.entity_type='household'"},
    };
    const auto before = snapshot();
    for (const auto& c : cases) {
        add_trigger(api, "fail_last_row", "BEFORE INSERT", "change_logs", c.when, raise_error("disk full"));
        EXPECT_EQ(api.post(c.path, c.body).status, 500) << c.path;
        EXPECT_EQ(snapshot(), before) << c.path;
        // Dropped each time because the next case reuses the name, and because an old condition
        // could match a later route: a revival also logs 张三 as a household's new value.
        exec(api, "DROP TRIGGER fail_last_row");
    }
}

}  // namespace
}  // namespace vamor::test
