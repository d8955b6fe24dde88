// Household events over real HTTP: the plain change of head, the household marks and the batch
// forms of moving and registering deaths, each person's step standing or falling on its own.
#include <gmock/gmock.h>

#include "support/register_helpers.hpp"

namespace vamor::test {
namespace {

using api::json_int;

using Rows = std::vector<db::Row>;

// gtest builds a new fixture object for each test, so each one starts with a fresh household of a
// head and his son. The initializers run in the order of declaration: hh has to stay above head
// and son, which pass its id on.
class HouseholdEventsTest : public ApiTest {
protected:
    std::int64_t hh = make_household(api, "8号", "张三");
    std::int64_t head = make_member(api, hh, "张三", "户主");
    std::int64_t son = make_member(api, hh, "张小明", "子");
};

TEST_F(HouseholdEventsTest, PlainChangeOfHead) {
    const std::string path = "/api/households/" + std::to_string(hh) + "/change-head";
    // The relation for the old head is a single space. It counts as not given, so the old head
    // falls back to 家属 below.
    const auto r = api.post(path, {{"new_head_resident_id", son}, {"old_head_relation", " "}}, As::staff);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json, (Json{{"ok", true}, {"head_name", "张小明"}}));
    EXPECT_EQ(relation_of(api, head), "家属");
    EXPECT_EQ(relation_of(api, son), "户主");
    EXPECT_EQ(value(api, "SELECT head_name FROM households WHERE id=%s", {hh}), "张小明");
    // Drops user_id from each row so that the expected lists need not name the writer. The loop
    // takes each row by value, so the erase touches only the copy.
    const auto rows_of = [&](const char* entity, std::int64_t id) {
        Rows out;
        for (auto row : change_rows(api, entity, id)) {
            row.erase("user_id");
            out.push_back(row);
        }
        return out;
    };
    // The whole list is compared, not just its last row: a second, unexpected change row for the
    // same person or household fails the test too.
    EXPECT_EQ(rows_of("resident", head), (Rows{{{"action", "relation_change"}, {"field_name", "relation"},
                                                {"old_value", "户主"}, {"new_value", "家属"},
                                                {"detail", "户主变更，原户主改为家属"}}}));
    EXPECT_EQ(rows_of("resident", son), (Rows{{{"action", "relation_change"}, {"field_name", "relation"},
                                               {"old_value", "子"}, {"new_value", "户主"}, {"detail", "指定为户主"}}}));
    EXPECT_EQ(rows_of("household", hh), (Rows{{{"action", "head_change"}, {"field_name", "head_name"},
                                               {"old_value", "张三"}, {"new_value", "张小明"},
                                               {"detail", "户主变更 张三 → 张小明"}}}));
    EXPECT_EQ(op_log(api, "head_change", "household")["detail"], "户主变更 张三 → 张小明");

    const auto dead = make_member(api, hh, "张老", "父", "男", "去世");
    const auto other_hh = make_member(api, make_household(api, "9号", "李四"), "李四", "户主");
    // A deceased member of this household, a living head of another one and an id without a
    // resident are refused alike, with 400 and one message. A missing household in the path gives
    // 404 instead.
    for (const auto id : {dead, other_hh, std::int64_t{99999}}) {
        const auto refused = api.post(path, {{"new_head_resident_id", id}});
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(refused.detail(), "新户主必须是本户在世成员");
    }
    EXPECT_EQ(api.post("/api/households/99999/change-head", {{"new_head_resident_id", son}}).status, 404);
    // The former head is now an ordinary living member and would be a valid choice, so only the
    // viewer's role can cause this 403.
    EXPECT_EQ(api.post(path, {{"new_head_resident_id", head}}, As::viewer).status, 403);
}

TEST_F(HouseholdEventsTest, FlagsReplaceBothMarksAndTheAddress) {
    // Both marks start as NULL to show that an unset mark is read as 0: the first change row below
    // has the old value "vacant=0 sep=0".
    exec(api, "UPDATE households SET is_vacant=NULL, is_separated=NULL WHERE id=%s", {hh});
    const std::string path = "/api/households/" + std::to_string(hh) + "/flags";
    ASSERT_EQ(api.put(path, {{"is_separated", true}, {"actual_address", "长沙市岳麓区"}}).status, 200);
    // This body leaves out is_separated and actual_address. The route replaces rather than
    // patches, so the mark set by the call before falls back to 0 and the address becomes empty.
    ASSERT_EQ(api.put(path, {{"is_vacant", true}}).status, 200);
    EXPECT_EQ(rows(api, "SELECT is_vacant, is_separated, actual_address FROM households WHERE id=%s", {hh})[0],
              (Json{{"is_vacant", 1}, {"is_separated", 0}, {"actual_address", ""}}));
    const auto changes = change_rows(api, "household", hh);
    ASSERT_EQ(changes.size(), 2u);
    // The rows come oldest first, so index 0 belongs to the first call. Its detail carries the
    // address sent with it.
    EXPECT_EQ(changes[0]["old_value"], "vacant=0 sep=0");
    EXPECT_EQ(changes[0]["new_value"], "vacant=0 sep=1");
    EXPECT_EQ(changes[0]["detail"], "长沙市岳麓区");
    EXPECT_EQ(changes[1]["old_value"], "vacant=0 sep=1");
    EXPECT_EQ(changes[1]["new_value"], "vacant=1 sep=0");
    EXPECT_EQ(op_log(api, "update", "household")["detail"], "flags");
    EXPECT_EQ(api.put("/api/households/99999/flags", Json::object()).status, 404);
    EXPECT_EQ(api.put(path, {{"is_vacant", "maybe"}}).status, 422);
}

TEST_F(HouseholdEventsTest, BatchSizeCountsDistinctIds) {
    Json ids = Json::array();
    // Ids 100001 to 100201, which name no resident. That is one more than the limit, and the size
    // is refused before the ids are looked up.
    for (int i = 1; i <= 201; ++i) ids.push_back(100000 + i);
    const auto too_many = api.post("/api/residents/batch-move", {{"resident_ids", ids}});
    EXPECT_EQ(too_many.status, 400);
    EXPECT_EQ(too_many.detail(), "单次最多 200 人");
    EXPECT_EQ(api.post("/api/residents/batch-decease", {{"resident_ids", ids}, {"death_date", "2024-01-01"}}).detail(),
              "单次最多 200 人");
    ids.back() = ids.front();  // 201 ids, one repeated: 200 people
    const auto fits = api.post("/api/residents/batch-move", {{"resident_ids", ids}});
    ASSERT_EQ(fits.status, 200) << fits.body;
    // A batch in which each person fails is still answered with 200; the failures are only counted
    // and listed.
    EXPECT_EQ(fits.json["failed"], 200);
    EXPECT_EQ(fits.json["errors"][0], (Json{{"id", 100001}, {"error", "不存在"}}));
    // An empty list, a comma-separated text and a list with a non-number are malformed bodies and
    // give 422, unlike the 400 for a well-formed batch that is too long.
    for (const Json& bad : {Json::array(), Json("1,2"), Json::array({1, "x"})})
        EXPECT_EQ(api.post("/api/residents/batch-move", {{"resident_ids", bad}}).status, 422) << bad.dump();
}

TEST_F(HouseholdEventsTest, ABatchFieldItsColumnCannotHoldRefusesTheWholeBatch) {
    // Each body has one faulty field beside a resident who exists, so the error location can be
    // checked against exactly that field.
    const struct {
        const char* path;
        Json body;
        const char* field;
    } cases[] = {
        {"/api/residents/batch-move", {{"resident_ids", {son}}, {"household_id", -2}}, "household_id"},
        {"/api/residents/batch-move", {{"resident_ids", {son}}, {"relation", std::string(33, 'x')}}, "relation"},
        {"/api/residents/batch-decease",
         {{"resident_ids", {son}}, {"death_date", "2024-01-01"}, {"death_cause", std::string(256, 'x')}},
         "death_cause"},
    };
    for (const auto& c : cases) {
        const auto r = api.post(c.path, c.body);
        ASSERT_EQ(r.status, 422) << c.field << " " << r.body;
        EXPECT_EQ(r.json["detail"][0]["loc"], Json::array({"body", c.field}));
    }
    // Checks that the refusal came before any person's step: the son has not moved, and
    // change_logs is empty as a whole, since the fixture's own set-up writes no rows there.
    EXPECT_EQ(household_of(api, son), hh);
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM change_logs"), 0);
}

TEST_F(HouseholdEventsTest, BatchMoveReportsEachPersonAndKeepsAFailedOneUntouched) {
    const auto target = make_household(api, "10号", "王五");
    const auto dead = make_member(api, nullptr, "张老", "父", "男", "去世");
    const auto daughter = make_member(api, hh, "张小红", "女", "女");
    // The daughter's step fails at its last write, after her household and first change row.
    add_trigger(api, "fail_daughter", "BEFORE INSERT", "change_logs",
                "NEW.entity_type='household' AND NEW.new_value='张小红'", raise_error("disk full"));

    // Six ids, but the son appears twice and is handled once. Of the five people left, son and
    // head succeed, while dead, 99999 and daughter fail: 2 and 3.
    const Json ids = {son, dead, 99999, daughter, son, head};
    const auto r = api.post("/api/residents/batch-move", {{"resident_ids", ids}, {"household_id", target},
                                                          {"relation", "家属"}},
                            As::staff);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["success"], 2);
    EXPECT_EQ(r.json["failed"], 3);
    EXPECT_EQ(r.json["success_ids"], (Json{son, head}));
    ASSERT_EQ(r.json["errors"].size(), 3u);
    // Errors keep the order of the request, so the index tells which person each one belongs to.
    EXPECT_EQ(r.json["errors"][0], (Json{{"id", dead}, {"error", "已故人员不可迁入迁出"}}));
    EXPECT_EQ(r.json["errors"][1], (Json{{"id", 99999}, {"error", "不存在"}}));
    EXPECT_EQ(r.json["errors"][2]["id"], daughter);
    // Only part of the text is compared, because the database's message may be wrapped in other
    // words.
    EXPECT_THAT(r.json["errors"][2]["error"].get<std::string>(), ::testing::HasSubstr("disk full"));

    EXPECT_EQ(household_of(api, son), target);
    EXPECT_EQ(relation_of(api, son), "家属");  // the relation is set, without a relation row
    // Her household had already been changed when the trigger fired. Finding the old household,
    // the old relation and no change row shows that her step was undone as a unit, without undoing
    // the son's.
    EXPECT_EQ(household_of(api, daughter), hh);
    EXPECT_EQ(relation_of(api, daughter), "女");
    EXPECT_TRUE(change_rows(api, "resident", daughter).empty());
    const std::string detail = "批量迁入户籍户#" + std::to_string(target);
    const auto son_rows = change_rows(api, "resident", son);
    ASSERT_EQ(son_rows.size(), 1u);
    EXPECT_EQ(son_rows[0]["field_name"], "household_id");
    EXPECT_EQ(son_rows[0]["detail"], detail);
    // One row per moved person on each side, for son and head: two arrivals at the target and two
    // departures from hh. A trace of the daughter would make it three.
    EXPECT_EQ(change_rows(api, "household", target).size(), 2u);
    EXPECT_EQ(change_rows(api, "household", hh).size(), 2u);
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM op_logs WHERE action='move_in' AND target_type='resident'"), 2);

    // A missing target concerns the whole batch, so it is a 400 with no list of errors, unlike a
    // missing resident, who is one entry among the errors.
    const auto no_target = api.post("/api/residents/batch-move", {{"resident_ids", {son}}, {"household_id", 99999}});
    EXPECT_EQ(no_target.status, 400);
    EXPECT_EQ(no_target.detail(), "目标户籍户不存在");
    EXPECT_EQ(household_of(api, son), target);
}

TEST_F(HouseholdEventsTest, BatchDeceaseOfOneLivingOneDeceasedAndOneMissing) {
    const auto dead = make_member(api, hh, "张老", "父", "男", "去世");
    const auto r = api.post("/api/residents/batch-decease",
                            {{"resident_ids", {head, dead, 99999}}, {"death_date", "2024-05-06"}, {"death_cause", " 病故 "}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The full answer is compared. The head appears in warn_heads as well as in success_ids: his
    // death is registered, and the household he headed is named in the warning.
    EXPECT_EQ(r.json, (Json{{"ok", true},
                            {"success", 1},
                            {"failed", 2},
                            {"success_ids", {head}},
                            {"errors", {{{"id", dead}, {"error", "已登记去世"}}, {{"id", 99999}, {"error", "不存在"}}}},
                            {"warn_heads", {{{"id", head}, {"name", "张三"}, {"household_id", hh}}}}}));
    // The cause was sent as " 病故 " and is expected trimmed, both in this text and in the stored
    // column.
    const std::string detail = "批量去世登记 2024-05-06；原因：病故；已从户籍户#" + std::to_string(hh) + "移出";
    const auto resident_rows = change_rows(api, "resident", head);
    ASSERT_EQ(resident_rows.size(), 1u);  // no household_id row in the batch form
    EXPECT_EQ(resident_rows[0]["field_name"], "life_status");
    EXPECT_EQ(resident_rows[0]["detail"], detail);
    EXPECT_EQ(change_rows(api, "household", hh)[0]["new_value"], "移出已故库");
    // The current link is cleared, and last_household_id keeps the household he was taken from.
    EXPECT_EQ(rows(api, "SELECT household_id, last_household_id, life_status, death_cause FROM residents WHERE id=%s",
                   {head})[0],
              (Json{{"household_id", nullptr}, {"last_household_id", hh}, {"life_status", "去世"}, {"death_cause", "病故"}}));
    EXPECT_EQ(op_log(api, "decease", "resident")["detail"], detail);
}

}  // namespace
}  // namespace vamor::test
