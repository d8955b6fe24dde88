// The household history module over real HTTP: the change writers the register routes call, the
// change history with masking, visit records and the buildings tree.
#include "api/households_residents/change_log.hpp"

#include <set>

#include "common/text.hpp"
#include "support/register_helpers.hpp"

namespace vamor::test {
namespace {

using api::ChangeDiff;
using api::ChangeRow;

// Lets the tests call the change writers directly on the server's own storage and then read the
// result over HTTP, so a row can be given values that no route would write.
class ChangeLogTest : public ApiTest {
protected:
    // The storage block lives only for this call, so no test holds it while it sends a request.
    void record(const ChangeRow& row) {
        auto block = api.storage().block();
        api::write_change(block.conn(), row);
    }
    // Always logs as the staff user on resident 7, who need not exist, because the writer looks
    // only at the two rows given. The fields are a span, which does not own its names, so callers
    // keep them in a named array.
    void diff(const Json& before, const Json& after, std::span<const std::string_view> fields) {
        auto block = api.storage().block();
        api::diff_and_log(block.conn(),
                          {.user_id = api.user_id(As::staff), .entity_type = "resident", .entity_id = 7,
                           .old_row = before, .new_row = after, .fields = fields});
    }
};

// Both rows are compared field by field after being turned into text, so a change of JSON type
// alone is no change. Only the fields listed by the caller are looked at.
TEST_F(ChangeLogTest, DiffWritesOneRowPerChangedFieldComparedAsText) {
    constexpr std::string_view name_phone[] = {"name", "phone"};
    diff({{"name", "李四"}, {"phone", nullptr}}, {{"name", "李四"}, {"phone", ""}}, name_phone);
    EXPECT_TRUE(change_rows(api, "resident", 7).empty()) << "null and empty text are the same value";

    // The name is the same on both sides and only the phone differs, so this writes one row, not
    // two.
    diff({{"name", "李四"}, {"phone", "138"}}, {{"name", "李四"}, {"phone", "139"}}, name_phone);
    constexpr std::string_view group[] = {"group_id", "household_id"};
    // The old ids are numbers and the new ones text. 3 against "4" is a change, while 5 against
    // "5" is the same text and writes nothing.
    diff({{"group_id", 3}, {"household_id", 5}}, {{"group_id", "4"}, {"household_id", "5"}}, group);
    // Both diffs went to the same resident, so the phone row comes first and the group row second,
    // with the unchanged name and household absent.
    const auto changes = change_rows(api, "resident", 7);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0], (Json{{"action", "update"}, {"field_name", "phone"}, {"old_value", "138"},
                                {"new_value", "139"}, {"detail", "手机号变更"}, {"user_id", api.user_id(As::staff)}}));
    EXPECT_EQ(changes[1]["field_name"], "group_id");
    EXPECT_EQ(changes[1]["old_value"], "3");
    EXPECT_EQ(changes[1]["new_value"], "4");
    EXPECT_EQ(changes[1]["detail"], "村民小组变更");  // named by its Chinese word
}

// Long input is cut instead of refused, so a long remark cannot make the change it belongs to
// fail.
TEST_F(ChangeLogTest, WriterCutsValuesAndStoresNullAsEmptyText) {
    std::string long_value;
    // 600 characters of three bytes each, so the text is over 500 whether it is counted in
    // characters or in bytes.
    for (int i = 0; i < 600; ++i) long_value += "值";
    record({.user_id = nullptr, .entity_type = "household", .entity_id = 3, .action = "update",
            .field_name = "remark", .old_value = nullptr, .new_value = long_value, .detail = long_value});
    const auto changes = change_rows(api, "household", 3);
    ASSERT_EQ(changes.size(), 1u);
    // A null value is stored as empty text, but a null user further down stays null, since there
    // is no user to point at.
    EXPECT_EQ(changes[0]["old_value"], "");
    EXPECT_EQ(changes[0]["new_value"], u8_truncate(long_value, 500));
    EXPECT_EQ(changes[0]["detail"], u8_truncate(long_value, 500));
    EXPECT_EQ(changes[0]["user_id"], nullptr);
}

// Four rows, written in a known order by two users on two kinds of entity, serve all the filters
// below. Resident 7 and household 7 share an id on purpose, so filtering by the id without the
// type would mix them.
TEST_F(ChangeLogTest, HistoryFiltersOrdersLabelsAndMasksForViewers) {
    const std::string old_id = "430102199001011234", new_id = "430102199001015678";
    record({.user_id = api.user_id(As::staff), .entity_type = "resident", .entity_id = 7, .action = "update",
            .field_name = "id_card", .old_value = old_id, .new_value = new_id, .detail = "身份证号变更"});
    record({.user_id = api.user_id(As::staff), .entity_type = "resident", .entity_id = 7, .action = "relation_change",
            .field_name = "relation", .old_value = "子", .new_value = "户主"});
    record({.user_id = api.user_id(As::admin), .entity_type = "household", .entity_id = 7, .action = "move_in",
            .field_name = "member", .new_value = "王五"});
    record({.user_id = api.user_id(As::admin), .entity_type = "resident", .entity_id = 8, .action = "update",
            .field_name = "phone", .old_value = "13812345678", .new_value = "13987654321"});

    // Two of the four rows belong to resident 7; the household row with the same id must not be
    // counted.
    const auto r = api.get("/api/change_logs?entity_type=resident&entity_id=7", As::staff);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["total"], 2);
    ASSERT_EQ(r.json["items"].size(), 2u);
    EXPECT_EQ(r.json["items"][0]["field_name"], "relation");  // newest first
    EXPECT_EQ(r.json["items"][0]["field_label"], "与户主关系");
    EXPECT_EQ(r.json["items"][0]["username"], "staff");
    EXPECT_EQ(r.json["items"][0]["display_name"], "staff用户");
    EXPECT_EQ(r.json["items"][1]["old_value"], old_id);  // staff sees numbers as stored

    // A field without a Chinese label is shown by its own name instead of an empty label.
    const auto member = api.get("/api/change_logs?entity_type=household&action=move_in").json["items"][0];
    EXPECT_EQ(member["field_label"], "member");

    // The three resident rows come newest first: the phone, the relation, then the id card. Old
    // and new values are both masked, a phone keeping three and four digits and an id card four
    // and four, while the relation is no number and stays readable.
    const auto viewer = api.get("/api/change_logs?entity_type=resident", As::viewer);
    ASSERT_EQ(viewer.json["items"].size(), 3u);
    EXPECT_EQ(viewer.json["items"][0]["old_value"], "138****5678");
    EXPECT_EQ(viewer.json["items"][0]["new_value"], "139****4321");
    EXPECT_EQ(viewer.json["items"][2]["old_value"], "4301**********1234");
    EXPECT_EQ(viewer.json["items"][2]["new_value"], "4301**********5678");
    EXPECT_EQ(viewer.json["items"][1]["new_value"], "户主");

    // A viewer searching part of a number must not learn it digit by digit (old numbers included):
    // numbers match only whole; writers search them as text.
    struct Search {
        std::string q;
        int for_viewer, for_staff;
    };
    // 0219900 lies inside both id cards, which are in one row, so staff find one. 5678 ends the
    // new id card and the old phone, which are in two rows, so staff find two. A viewer finds
    // neither part, but does find each whole number, old or new.
    for (const auto& c : {Search{"0219900", 0, 1}, Search{"5678", 0, 2}, Search{old_id, 1, 1}, Search{new_id, 1, 1},
                          Search{"138123", 0, 1}, Search{"13987654321", 1, 1}}) {
        EXPECT_EQ(api.get("/api/change_logs?q=" + c.q, As::viewer).json["total"], c.for_viewer) << c.q;
        EXPECT_EQ(api.get("/api/change_logs?q=" + c.q, As::staff).json["total"], c.for_staff) << c.q;
    }
    // Knowing the whole number finds the row, but the answer is still masked.
    const auto whole = api.get("/api/change_logs?q=" + old_id, As::viewer).json["items"][0];
    EXPECT_EQ(whole["old_value"], "4301**********1234");

    // q matches detail, values and the user's name.
    EXPECT_EQ(api.get("/api/change_logs?q=%E7%8E%8B%E4%BA%94").json["total"], 1);  // 王五
    // The two rows written by the staff user are found by the username, which appears in none of
    // their values.
    EXPECT_EQ(api.get("/api/change_logs?q=staff").json["total"], 2);
    // Four rows at three a page leave one on the second page.
    EXPECT_EQ(api.get("/api/change_logs?page=2&page_size=3").json["items"].size(), 1u);
    EXPECT_EQ(api.get("/api/change_logs?page_size=201").status, 422);
    EXPECT_EQ(api.get("/api/change_logs?page=0").status, 422);
    EXPECT_EQ(api.get("/api/change_logs", As::anon).status, 401);
}

// A move writes its one code on the member rows of both households; each row shows the way its
// member went, and the action filter lists exactly the rows shown with that action.
TEST_F(ChangeLogTest, TheActionFilterListsTheRowsShownWithThatAction) {
    // The move goes through the real route, so the test sees the codes the move itself writes, not
    // ones made up here.
    const auto left = make_household(api, "H1", "王大");
    const auto joined = make_household(api, "H2", "李四");
    const auto rid = make_resident(api, left, "王五");
    ASSERT_EQ(api.post("/api/residents/move", {{"resident_id", rid}, {"household_id", joined}}).status, 200);
    // Finds the newest member row in a household's history. With no such row it returns a null
    // Json, whose fields equal none of the expected texts, so the check fails instead of crashing.
    const auto member_row = [this](std::int64_t hid) {
        const auto r = api.get("/api/change_logs?entity_type=household&entity_id=" + std::to_string(hid));
        for (const Json& c : r.json["items"])
            if (c["field_name"] == "member") return c;
        return Json();
    };
    EXPECT_EQ(member_row(left)["action"], "move_in");  // stored as the move wrote it
    // The household left has the name as its old value, so the row is shown as move_out although
    // it is stored as move_in.
    EXPECT_EQ(member_row(left)["shown_action"], "move_out");
    EXPECT_EQ(member_row(joined)["shown_action"], "move_in");
    // The dossier reads the same rows by another route and must show the same direction.
    const auto extras = api.get("/api/households/" + std::to_string(left) + "/dossier-extras").json["changes"];
    EXPECT_EQ(extras.at(0)["shown_action"], "move_out") << extras.dump();

    // For a member row with a move code, the values decide: an old name with no new one means out,
    // the reverse means in. Decease and revive keep their codes whichever side is filled. The last
    // case is not a member row, so its empty new value does not turn it into move_out.
    const struct {
        const char* action;
        const char* field;
        const char* old_value;
        const char* new_value;
        const char* shown;
    } cases[] = {
        {"move_out", "member", "赵六", "", "move_out"},
        {"move_out", "member", "", "赵六", "move_in"},  // the household a member moved out to
        {"decease", "member", "赵六", "移出已故库", "decease"},
        {"revive", "member", "", "赵六", "revive"},
        {"move_in", "household_id", "3", "", "move_in"},  // a resident's own row keeps its code
    };
    // Each case gets its own entity id, starting well above the ids of the households made here,
    // so filtering by id returns just the row under test.
    std::int64_t entity = 100;
    for (const auto& c : cases) {
        record({.user_id = nullptr, .entity_type = "household", .entity_id = ++entity, .action = c.action,
                .field_name = c.field, .old_value = c.old_value, .new_value = c.new_value});
        const auto items = api.get("/api/change_logs?entity_id=" + std::to_string(entity)).json["items"];
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0]["shown_action"], c.shown) << c.action << " " << c.old_value;
    }

    // With a null shown it collects every id the query returns; with an action it keeps only rows
    // shown that way. The page size of 200 puts all rows of this test on one page, which the
    // comparison of whole sets depends on.
    const auto ids = [this](const std::string& query, const char* shown) {
        std::set<std::int64_t> out;
        const auto r = api.get("/api/change_logs?page_size=200" + query);
        for (const Json& c : r.json["items"])
            if (!shown || c["shown_action"] == shown) out.insert(c["id"].get<std::int64_t>());
        return out;
    };
    // 迁入: the move's resident row, the household joined, and cases 2 and 5; 迁出: the household left and case 1.
    for (const auto& [action, count] : {std::pair{"move_in", 4u}, std::pair{"move_out", 2u}}) {
        const auto listed = ids(std::string("&action=") + action, nullptr);
        // The server's filter must pick the same rows as choosing by shown_action from the
        // unfiltered list. Filtering on the stored code would put the household left under
        // move_in.
        EXPECT_EQ(listed, ids("", action)) << action;
        EXPECT_EQ(listed.size(), count) << action;
        // The total must follow the same rule as the items, or the paging would not match the rows
        // listed.
        EXPECT_EQ(api.get(std::string("/api/change_logs?action=") + action).json["total"], count) << action;
    }
}

// A group change is stored as ids; the history and the dossier answer the groups' names beside
// them (empty for no group or a group since deleted), and leave every other row as it was.
TEST_F(ChangeLogTest, GroupChangesCarryTheGroupsNames) {
    const auto g1 = api.post("/api/groups", {{"name", "1组"}}).json["id"].get<std::int64_t>();
    const auto g2 = api.post("/api/groups", {{"name", "2组"}}).json["id"].get<std::int64_t>();
    // The household is registered through the route with no group, so the first group change
    // starts from an empty value.
    const auto hid = api.post("/api/households", {{"household_no", "G1"}, {"head_name", "王大"}}).json["id"].get<std::int64_t>();
    const auto path = "/api/households/" + std::to_string(hid) + "/group";
    // Three changes in turn: none to 1组, 1组 to 2组, and 2组 to none, which gives an empty name on
    // either side.
    for (const Json& group : {Json(g1), Json(g2), Json(nullptr)}) ASSERT_EQ(api.put(path, {{"group_id", group}}).status, 200);
    // 999 is the id of no group, so this row stands for a group deleted after the change was
    // logged.
    record({.user_id = api.user_id(As::admin), .entity_type = "household", .entity_id = hid, .action = "update",
            .field_name = "group_id", .old_value = "999", .new_value = std::to_string(g1)});

    // Keeps only the group rows and pairs their old and new names in the order answered, so the
    // check covers the order as well.
    const auto labels = [](const Json& items) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& c : items)
            if (c["field_name"] == "group_id")
                out.emplace_back(c["old_label"].get<std::string>(), c["new_label"].get<std::string>());
        return out;
    };
    // Newest first: the written row with the unknown group 999, then leaving 2组, then 1组 to 2组,
    // then the first assignment.
    const std::vector<std::pair<std::string, std::string>> expected{{"", "1组"}, {"2组", ""}, {"1组", "2组"}, {"", "1组"}};
    const auto history = api.get("/api/change_logs?entity_type=household&entity_id=" + std::to_string(hid));
    ASSERT_EQ(history.status, 200) << history.body;
    EXPECT_EQ(labels(history.json["items"]), expected);
    const auto extras = api.get("/api/households/" + std::to_string(hid) + "/dossier-extras");
    ASSERT_EQ(extras.status, 200) << extras.body;
    EXPECT_EQ(labels(extras.json["changes"]), expected);
    for (const auto& c : history.json["items"]) {
        // Other rows must lack the key altogether, not carry an empty name, so a reader can tell a
        // group row by it.
        if (c["field_name"] != "group_id") {
            EXPECT_FALSE(c.contains("old_label")) << c.dump();
        }
    }
}

// Follows visits through registering, listing, changing and deleting. Creating fills in what is
// left out, while updating stores the body as sent, and the test holds the two apart.
TEST_F(ChangeLogTest, VisitsAreRegisteredListedChangedAndDeleted) {
    const auto hh = make_household(api, "101", "张三");
    const auto member = make_resident(api, hh, "张小明");

    // A visit of a resident takes the resident's household; the staff name defaults to the user.
    const auto created = api.post("/api/visits", {{"resident_id", member}, {"visit_date", "2024-3-5"},
                                                 {"reason", "走访低保"}},
                                  As::staff);
    ASSERT_EQ(created.status, 200) << created.body;
    const auto vid = created.json["id"].get<std::int64_t>();
    const auto stored = rows(api, "SELECT household_id, visit_date, visit_type, staff_name, user_id FROM visit_records");
    // The date sent as 2024-3-5 is stored with two-digit month and day. The type was not sent and
    // becomes 巡查, and the staff name is the display name of the caller.
    EXPECT_EQ(stored[0], (Json{{"household_id", hh}, {"visit_date", "2024-03-05"}, {"visit_type", "巡查"},
                               {"staff_name", "staff用户"}, {"user_id", api.user_id(As::staff)}}));
    EXPECT_EQ(op_log(api, "create", "visit")["detail"], "走访低保");

    // Registered between the other two but with the latest date, so that the list's order can be
    // told from the order of insertion.
    api.post("/api/visits", {{"household_id", hh}, {"visit_date", "2024-05-01"}, {"staff_name", "李干部"},
                             {"next_follow_date", "2024-06-01"}});
    // The resident does not exist, yet the visit is kept, with no household to take over. It has
    // no reason either, so the log's detail falls back to the visit type.
    api.post("/api/visits", {{"resident_id", 999}, {"visit_date", "2024-04-01"}, {"visit_type", "核查"}});
    EXPECT_EQ(op_log(api, "create", "visit")["detail"], "核查");

    const auto list = api.get("/api/visits", As::viewer);
    ASSERT_EQ(list.json["total"], 3);
    std::vector<std::string> dates;
    for (const auto& item : list.json["items"]) dates.push_back(item["visit_date"]);
    // Sorted by the date of the visit, latest first, although the visits were registered as March,
    // May, April.
    EXPECT_EQ(dates, (std::vector<std::string>{"2024-05-01", "2024-04-01", "2024-03-05"}));
    EXPECT_EQ(list.json["items"][1]["household_id"], nullptr);  // a resident that does not exist
    // The row stores ids only; the head's name, house number, resident's name and operator's name
    // are looked up for the answer.
    const Json first = api.get("/api/visits?resident_id=" + std::to_string(member)).json["items"][0];
    EXPECT_EQ(first["head_name"], "张三");
    EXPECT_EQ(first["household_no"], "101");
    EXPECT_EQ(first["resident_name"], "张小明");
    EXPECT_EQ(first["operator_name"], "staff用户");
    // Two visits count for the household: the one registered for it and the one that took it from
    // the resident.
    EXPECT_EQ(api.get("/api/visits?household_id=" + std::to_string(hh)).json["total"], 2);
    EXPECT_EQ(api.get("/api/visits?q=%E5%B0%8F%E6%98%8E").json["total"], 1);  // 小明, the resident's name
    EXPECT_EQ(api.get("/api/visits?q=%E6%9D%8E%E5%B9%B2%E9%83%A8").json["total"], 1);  // 李干部, the staff name
    EXPECT_EQ(api.get("/api/visits?page_size=201").status, 422);

    // An update stores what is sent (no household from the resident, an empty staff name stays).
    const Json same = {{"resident_id", member}, {"visit_date", "2024-03-05"}, {"reason", "走访低保"}};
    EXPECT_EQ(api.put("/api/visits/" + std::to_string(vid), same).json, (Json{{"ok", true}}));
    // Sending the same body again alters no stored value, and that must not be mistaken for a
    // missing record and answered with 404.
    EXPECT_EQ(api.put("/api/visits/" + std::to_string(vid), same).status, 200);  // nothing changes: still ok
    const auto updated = rows(api, "SELECT household_id, staff_name, user_id FROM visit_records WHERE id=%s", {vid});
    // The household filled in at creation is gone, since the update did not send one. The user
    // stays the one who registered the visit.
    EXPECT_EQ(updated[0], (Json{{"household_id", nullptr}, {"staff_name", ""}, {"user_id", api.user_id(As::staff)}}));

    EXPECT_EQ(api.del("/api/visits/" + std::to_string(vid)).json, (Json{{"ok", true}}));
    // A deleted visit and an id that was never given out get the same answer, for deleting and for
    // changing.
    for (const auto& r : {api.del("/api/visits/" + std::to_string(vid)), api.put("/api/visits/99999", same)}) {
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.detail(), "走访记录不存在");
    }
}

TEST_F(ChangeLogTest, VisitBodiesAreChecked) {
    // A household id of 0 counts as none chosen. The body is otherwise valid, so this is a 400
    // with a message and not a 422.
    const auto none = api.post("/api/visits", {{"household_id", 0}, {"visit_date", "2024-01-01"}});
    EXPECT_EQ(none.status, 400);
    EXPECT_EQ(none.detail(), "请选择户籍户或居民");
    const Json bad[] = {
        {{"household_id", 1}},                                       // no date
        {{"household_id", 1}, {"visit_date", "2024-02-30"}},         // no such day
        {{"household_id", 1}, {"visit_date", "5 March"}},
        {{"household_id", "x"}, {"visit_date", "2024-01-01"}},
        {{"household_id", 1}, {"visit_date", "2024-01-01"}, {"next_follow_date", "soon"}},
    };
    // A missing date, a day that is not in the calendar, a date in words, an id in letters and a
    // bad follow-up date are all refused before anything is stored.
    for (const auto& body : bad) EXPECT_EQ(api.post("/api/visits", body).status, 422) << body.dump();
    // Covers the 400 above as well: no refused body may leave a visit behind.
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM visit_records"), 0);
}

// Houses are nested as building, unit and room, with the households inside each room. The cases
// include a house without a building or unit, a room with two households and rooms with none.
TEST_F(ChangeLogTest, BuildingsTreeGroupsHousesByBuildingAndUnit) {
    const auto plain = make_house(api, "", "", "", "村口");
    const auto a1 = make_house(api, "A栋", "1单元", "101");
    const auto a2 = make_house(api, "A栋", "1单元", "102");
    const auto a3 = make_house(api, "A栋", "2单元", "201");
    const auto first = make_household(api, "001", "赵一", a1);
    const auto second = make_household(api, "002", "赵二", a1);
    const auto gone = make_household(api, "003", "钱三", a2);
    // The only household of room 102 goes to the recycle bin. The room must remain in the tree
    // with an empty list, not vanish or show the deleted household.
    exec(api, "UPDATE households SET deleted_at='2024-01-01 00:00:00' WHERE id=%s", {gone});

    const auto r = api.get("/api/buildings/tree", As::viewer);
    ASSERT_EQ(r.status, 200) << r.body;
    // Blank building and unit names are replaced by 未分楼栋 and 未分单元, and that group comes first.
    // When editing the braces, note that Json reads a list of name and value pairs as an object,
    // and one more pair of braces around it makes an array with that object.
    const Json expected = {
        {{"building", "未分楼栋"},
         {"units", {{{"unit", "未分单元"},
                     {"rooms", {{{"house_id", plain}, {"room_no", ""}, {"address", "村口"}, {"households", Json::array()}}}}}}}},
        {{"building", "A栋"},
         {"units",
          {{{"unit", "1单元"},
            {"rooms",
             {{{"house_id", a1}, {"room_no", "101"}, {"address", ""},
               {"households", {{{"id", first}, {"household_no", "001"}, {"head_name", "赵一"}},
                               {{"id", second}, {"household_no", "002"}, {"head_name", "赵二"}}}}},
              {{"house_id", a2}, {"room_no", "102"}, {"address", ""}, {"households", Json::array()}}}}},
           {{"unit", "2单元"},
            {"rooms", {{{"house_id", a3}, {"room_no", "201"}, {"address", ""}, {"households", Json::array()}}}}}}}}};
    EXPECT_EQ(r.json["items"], expected);
}

// Names are ordered by the numbers in them. Compared as plain text, 10组栋 and 11组栋 would come
// before 2组栋, and room 1001 before 99.
TEST_F(ChangeLogTest, BuildingsTreeCountsNumbersInNames) {
    for (const char* building : {"10组栋", "1组栋", "2组栋", "11组栋"}) make_house(api, building, "1单元", "101");
    // 1组栋 already has 1单元 from the first loop, so it ends with three units, added in the order 1,
    // 10, 2.
    for (const char* unit : {"10单元", "2单元"}) make_house(api, "1组栋", unit, "101");
    // 2组栋 already has room 101, so its unit ends with four rooms: 101, 1001, 99 and 201 as
    // inserted.
    for (const char* room : {"1001", "99", "201"}) make_house(api, "2组栋", "1单元", room);

    const auto r = api.get("/api/buildings/tree", As::viewer);
    ASSERT_EQ(r.status, 200) << r.body;
    // Takes one name from each entry in the order answered, so the same helper checks buildings,
    // units and rooms.
    const auto names = [](const Json& list, const char* key) {
        std::vector<std::string> out;
        for (const auto& item : list) out.push_back(item[key].get<std::string>());
        return out;
    };
    const Json& buildings = r.json["items"];
    EXPECT_EQ(names(buildings, "building"), (std::vector<std::string>{"1组栋", "2组栋", "10组栋", "11组栋"}));
    EXPECT_EQ(names(buildings[0]["units"], "unit"), (std::vector<std::string>{"1单元", "2单元", "10单元"}));
    EXPECT_EQ(names(buildings[1]["units"][0]["rooms"], "room_no"), (std::vector<std::string>{"99", "101", "201", "1001"}));
}

}  // namespace
}  // namespace vamor::test
