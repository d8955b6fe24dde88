// Registered households over real HTTP: the household form with its change rows, numbers, land
// area, registration marks, soft deletion, the list, the special lists of the form, the rights of
// every write route of the register, and the query plans of the lists.
#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "api/households_residents/change_log.hpp"
#include "support/register_helpers.hpp"

namespace vamor::test {
namespace {

using HouseholdsTest = ApiTest;

std::string path(std::int64_t hid, const char* tail = "") { return "/api/households/" + std::to_string(hid) + tail; }

// Uses ADD_FAILURE because a gtest ASSERT cannot stand in a function that returns a value. The
// test goes on after a refusal, and an answer object without an id yields 0.
std::int64_t create(const ApiServer& api, const Json& body) {
    const auto r = api.post("/api/households", body, As::staff);
    if (r.status != 200) ADD_FAILURE() << r.body;
    return r.json.value("id", std::int64_t{0});
}

TEST_F(HouseholdsTest, FormWritesAreRecordedFieldByField) {
    const auto group = make_group(api, "1组");
    const auto house = make_house(api, "A");
    // The number is sent with blanks around it and the area as text; they are stored as "101" and
    // as the number 2.5.
    const auto hid = create(api, {{"household_no", " 101 "}, {"head_name", "张三"}, {"house_id", house},
                                  {"group_id", group}, {"land_area", "2.5"}, {"remark", ""}});
    EXPECT_EQ(rows(api, "SELECT household_no, head_name, land_area, is_vacant, deleted_at FROM households")[0],
              (Json{{"household_no", "101"}, {"head_name", "张三"}, {"land_area", 2.5}, {"is_vacant", 0},
                    {"deleted_at", nullptr}}));
    auto changes = change_rows(api, "household", hid);
    // Creation writes a single row with empty field and values and the head's name as detail, not
    // one row per field.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], (Json{{"action", "create"}, {"field_name", ""}, {"old_value", ""}, {"new_value", ""},
                                {"detail", "张三"}, {"user_id", api.user_id(As::staff)}}));
    EXPECT_EQ(op_log(api, "create", "household"), (Json{{"user_id", api.user_id(As::staff)}, {"target_id", hid},
                                                        {"detail", "张三"}}));

    // The same values (land area as text "2.5" against the stored number) write no change rows.
    const Json same = {{"household_no", "101"}, {"head_name", "张三"}, {"house_id", house}, {"group_id", group},
                       {"land_area", 2.5}, {"remark", ""}};
    ASSERT_EQ(api.put(path(hid), same, As::staff).json, (Json{{"ok", true}}));
    EXPECT_EQ(change_rows(api, "household", hid).size(), 1u);

    // An empty house_id unlinks the house and an empty land_area becomes 0. The head's name and
    // the group are sent unchanged, so only four fields differ and the total grows from one row to
    // five.
    ASSERT_EQ(api.put(path(hid), {{"household_no", "102"}, {"head_name", "张三"}, {"house_id", ""},
                                  {"group_id", group}, {"land_area", ""}, {"remark", "迁入"}})
                  .status,
              200);
    changes = change_rows(api, "household", hid);
    ASSERT_EQ(changes.size(), 5u);
    // Row 0 is the creation, so the updates start at 1. A set compares their contents regardless
    // of order; the two checks after it pin the first and the last.
    const std::set<std::vector<std::string>> updates = {
        {changes[1]["field_name"], changes[1]["old_value"], changes[1]["new_value"], changes[1]["detail"]},
        {changes[2]["field_name"], changes[2]["old_value"], changes[2]["new_value"], changes[2]["detail"]},
        {changes[3]["field_name"], changes[3]["old_value"], changes[3]["new_value"], changes[3]["detail"]},
        {changes[4]["field_name"], changes[4]["old_value"], changes[4]["new_value"], changes[4]["detail"]}};
    EXPECT_EQ(updates, (std::set<std::vector<std::string>>{{"house_id", std::to_string(house), "", "房屋变更"},
                                                            {"household_no", "101", "102", "户号变更"},
                                                            {"remark", "", "迁入", "备注变更"},
                                                            {"land_area", "2.5", "0.0", "户主耕地变更"}}));
    EXPECT_EQ(changes[1]["field_name"], "house_id");  // in the order of the form's columns
    EXPECT_EQ(changes[4]["field_name"], "land_area");
    EXPECT_EQ(op_log(api, "update", "household")["target_id"], hid);
}

TEST_F(HouseholdsTest, NumbersAreUniqueAmongLiveHouseholds) {
    const auto first = create(api, {{"household_no", "101"}, {"head_name", "张三"}});
    const auto nameless = create(api, {{"household_no", "202"}});
    // Trailing blanks and the full-width space U+3000 are both trimmed before the comparison, so
    // "101 " meets "101". The message names the holder by id and head, and ends after the id when
    // the holder has no head's name.
    const struct {
        Json body;
        std::string detail;
    } cases[] = {
        {{{"household_no", "101 "}, {"head_name", "李四"}}, "户号已存在：#" + std::to_string(first) + " 张三"},
        {{{"household_no", "\u3000202"}}, "户号已存在：#" + std::to_string(nameless)},
    };
    for (const auto& c : cases) {
        const auto r = api.post("/api/households", c.body);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.detail(), c.detail);
    }
    // The duplicate check comes before the existence check of an update.
    EXPECT_EQ(api.put(path(99999), {{"household_no", "101"}}).detail(), "户号已存在：#" + std::to_string(first) + " 张三");
    EXPECT_EQ(api.put(path(99999), {{"household_no", "999"}}).detail(), "户籍户不存在");
    // A household keeping its own number is not its own duplicate.
    EXPECT_EQ(api.put(path(first), {{"household_no", "101"}, {"head_name", "张三"}}).status, 200);  // itself

    const auto check = api.get("/api/check/household_no?household_no=101", As::viewer);
    EXPECT_EQ(check.json, (Json{{"exists", true},
                                {"items", {{{"id", first}, {"household_no", "101"}, {"head_name", "张三"},
                                            {"house_id", nullptr}}}}}));
    // With exclude_id the check leaves out the household being edited, so its own number is
    // reported as free. A request without any number also answers false.
    EXPECT_EQ(api.get("/api/check/household_no?household_no=101&exclude_id=" + std::to_string(first)).json,
              (Json{{"exists", false}, {"items", Json::array()}}));
    EXPECT_EQ(api.get("/api/check/household_no").json["exists"], false);

    // A household in the recycle bin frees its number.
    ASSERT_EQ(api.del(path(first)).status, 200);
    EXPECT_EQ(api.post("/api/households", {{"household_no", "101"}}).status, 200);
    // Three rows: the deleted first household still in the table, the nameless one and the new
    // holder of 101. Uniqueness is therefore kept among live rows only.
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM households"), 3);
}

TEST_F(HouseholdsTest, LandAreaAndRegistrationMarks) {
    const auto hid = create(api, {{"household_no", "101"}});
    EXPECT_EQ(api.post("/api/households", {{"household_no", "102"}, {"land_area", -0.5}}).detail(), "户主耕地面积不能为负");
    EXPECT_EQ(api.put(path(hid, "/land-area"), {{"land_area", -0.5}}).detail(), "户主耕地面积不能为负");
    // Text that is no number is a malformed body and gives 422, while the negative areas above are
    // refused with a message of the route's own.
    EXPECT_EQ(api.put(path(hid, "/land-area"), {{"land_area", "many"}}).status, 422);

    // The land route writes its row even when nothing changes.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(api.put(path(hid, "/land-area"), {{"land_area", "3.25"}}).json, (Json{{"ok", true}, {"land_area", 3.25}}));
    auto changes = change_rows(api, "household", hid);
    // One row from the creation and one from each of the two calls. The second has 3.25 as its old
    // and its new value.
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[1], (Json{{"action", "update"}, {"field_name", "land_area"}, {"old_value", "0.0"},
                                {"new_value", "3.25"}, {"detail", "户主耕地面积"}, {"user_id", api.user_id(As::admin)}}));
    EXPECT_EQ(changes[2]["old_value"], "3.25");
    EXPECT_EQ(op_log(api, "update", "household_land")["detail"], "3.25");
    EXPECT_EQ(api.put(path(hid, "/land-area"), {{"land_area", nullptr}}).json["land_area"], 0.0);  // blank is 0

    // Each text sent, the status it is stored as, and the two marks derived from it. 空挂 and 户在人不在
    // both set vacant; 人户分离 and 人在户不在 both set separated. The first case names both, so both marks
    // are set and the status is rewritten in the other pair of words. Unknown text such as 搬走了
    // ends as no status.
    const struct {
        const char* text;
        const char* status;
        int vacant, separated;
    } marks[] = {
        {"人户分离、空挂", "人在户不在、户在人不在", 1, 1},
        {"户在人不在", "户在人不在", 1, 0},
        {" 人在户不在 ", "人在户不在", 0, 1},
        {"正常", "", 0, 0},
        {"搬走了", "", 0, 0},
    };
    // Holds the status the household had before each call, so each round can check the old value
    // of its change row. It starts empty because no status was set at creation.
    std::string before;
    for (const auto& m : marks) {
        const auto r = api.put(path(hid, "/hukou-status"), {{"hukou_status", m.text}});
        EXPECT_EQ(r.json, (Json{{"ok", true}, {"hukou_status", m.status}, {"is_vacant", m.vacant},
                                {"is_separated", m.separated}}))
            << m.text;
        // The last two cases both end in an empty status. The row for 正常 has the old value 人在户不在,
        // and the one for 搬走了 must have an empty one, so a row is written even when the status
        // stays the same.
        const auto last = change_rows(api, "household", hid).back();
        EXPECT_EQ(last["field_name"], "hukou_status");
        EXPECT_EQ(last["old_value"], before);
        EXPECT_EQ(last["new_value"], m.status);
        before = m.status;
    }
    EXPECT_EQ(rows(api, "SELECT is_vacant, is_separated FROM households")[0], (Json{{"is_vacant", 0}, {"is_separated", 0}}));
    // This is the entry of the last call, whose status was empty.
    EXPECT_EQ(op_log(api, "update", "household_hukou")["detail"], "");
}

TEST_F(HouseholdsTest, SoftDeleteTakesTheCurrentMembersAlong) {
    const auto hid = create(api, {{"household_no", "101"}, {"head_name", "张三"}});
    const auto head = make_resident(api, hid, "张三");
    const auto child = make_resident(api, hid, "张小");
    // Already deleted, with a stamp of his own, to show later that deleting the household does not
    // overwrite it.
    const auto earlier = make_resident(api, hid, "张旧", "在世", "2020-01-01 08:00:00");
    const auto other = make_resident(api, nullptr, "张故", "去世");

    ASSERT_EQ(api.del(path(hid), As::staff).json, (Json{{"ok", true}, {"soft", true}}));
    // The household's own stamp is read back and compared with those of the members. They must be
    // equal to the character, which ties the members to this very deletion.
    const Json stamp = value(api, "SELECT deleted_at FROM households WHERE id=%s", {hid});
    ASSERT_TRUE(stamp.is_string());
    for (const auto rid : {head, child})
        EXPECT_EQ(value(api, "SELECT deleted_at FROM residents WHERE id=%s", {rid}), stamp);
    // A member deleted earlier keeps the older stamp, and so stays distinguishable from those who
    // went along with the household.
    EXPECT_EQ(value(api, "SELECT deleted_at FROM residents WHERE id=%s", {earlier}), "2020-01-01 08:00:00");
    EXPECT_EQ(value(api, "SELECT deleted_at FROM residents WHERE id=%s", {other}), nullptr);
    EXPECT_EQ(op_log(api, "soft_delete", "household")["target_id"], hid);

    EXPECT_EQ(api.del(path(hid)).detail(), "户籍户不存在或已在回收站");
    // The routes for the area and the status treat a deleted household as absent, while the full
    // form still writes to it by id.
    EXPECT_EQ(api.put(path(hid, "/land-area"), {{"land_area", 1}}).detail(), "户籍户不存在");
    EXPECT_EQ(api.put(path(hid, "/hukou-status"), {{"hukou_status", "空挂"}}).detail(), "户籍户不存在");
    EXPECT_EQ(api.put(path(hid), {{"household_no", "101"}, {"head_name", "张三丰"}}).status, 200);  // by id, still
    // The form's update just before did not bring the household back: the list is still empty.
    EXPECT_EQ(api.get("/api/households").json["total"], 0);
}

TEST_F(HouseholdsTest, ListOrdersByGroupAndShowsLabelsTagsAndMarks) {
    // The third argument is the group's rank. 10组 and 2组 share rank 1, so the number in the name
    // decides between them, and 2 comes before 10 although the text sorts the other way. 东组 has
    // rank 0 and goes first.
    const auto g10 = make_group(api, "10组", 1);
    const auto g2 = make_group(api, "2组", 1);
    const auto g_first = make_group(api, "东组", 0);
    const auto house = make_house(api, "东区1栋", "", "", "东街1号");
    const auto a = make_household(api, "B", "甲", house, g10);
    const auto b = make_household(api, "A", "乙", nullptr, g2);
    const auto c = make_household(api, "C", "丙", nullptr, nullptr);
    const auto d = make_household(api, "Z", "丁", nullptr, g_first);
    const auto e = make_household(api, "A", "戊", nullptr, g10);
    // Three living members here and one without a life status below make the count of 4. The
    // deceased and the deleted one are left out.
    for (const char* name : {"甲一", "甲二", "甲三"}) make_resident(api, a, name);
    make_resident(api, a, "甲故", "去世");
    make_resident(api, a, "甲删", "在世", "2024-01-01 00:00:00");
    make_resident(api, a, "甲空", nullptr);  // no life status counts as living
    exec(api, "INSERT INTO dibao_households(household_id) VALUES(%s)", {a});
    exec(api, "INSERT INTO tekun_households(household_id) VALUES(%s)", {a});
    exec(api, "INSERT INTO tekun_households(household_id) VALUES(%s)", {b});
    exec(api, "UPDATE households SET is_vacant=1, is_separated=1 WHERE id=%s", {b});
    // NULL marks count as unset, so c is expected under flag=normal beside the households that
    // have 0.
    exec(api, "UPDATE households SET is_vacant=NULL, is_separated=NULL, actual_address='西街9号' WHERE id=%s", {c});

    const auto r = api.get("/api/households", As::viewer);
    ASSERT_EQ(r.status, 200) << r.body;
    std::vector<std::int64_t> order;
    for (const auto& item : r.json["items"]) order.push_back(item["id"]);
    // Rank 0 gives d, then 2组 gives b. Within 10组 number "A" (e) precedes "B" (a), and c, without
    // a group, comes last.
    EXPECT_EQ(order, (std::vector<std::int64_t>{d, b, e, a, c}));

    // Index 3 is a, the household with the house, the members and both lists.
    const Json first = r.json["items"][3];
    EXPECT_EQ(first["member_count"], 4);
    EXPECT_EQ(first["house_address"], "10组甲屋（4人）");
    EXPECT_EQ(first["building"], "东区1栋");
    EXPECT_EQ(first["group_name"], "10组");
    EXPECT_EQ(first["special_tags"], "低保户、特困户");
    EXPECT_EQ(first["flag_tags"], "");
    EXPECT_EQ(first["land_area"], 0.0);
    EXPECT_EQ(r.json["items"][1]["special_tags"], "特困户");
    EXPECT_EQ(r.json["items"][1]["flag_tags"], "空挂、人户分离");
    EXPECT_EQ(r.json["items"][1]["house_address"], "2组乙屋");  // no members: the doorplate alone
    EXPECT_EQ(r.json["items"][4]["group_name"], nullptr);

    // The order of the ids matters, since filters must keep the list's order. An unknown special
    // and a group_id that is neither a number nor none are ignored and give the full list.
    const struct {
        std::string query;
        std::vector<std::int64_t> ids;
    } filters[] = {
        {"q=%E4%B8%9C%E8%A1%97", {a}},                          // 东街: the house's address
        {"q=%E8%A5%BF%E8%A1%97", {c}},                          // 西街: the actual address
        {"q=10%E7%BB%84", {e, a}},                              // 10组: the group's name
        {"q=%E6%97%A0%E6%AD%A4", {}},                           // 无此: nothing
        {"building=%E4%B8%9C%E5%8C%BA", {a}},                   // 东区
        {"special=dibao", {a}},
        {"special=tekun", {b, a}},
        {"special=other", {d, b, e, a, c}},
        {"flag=vacant", {b}},
        {"flag=normal", {d, e, a, c}},
        {"group_id=" + std::to_string(g10), {e, a}},
        {"group_id=none", {c}},
        {"group_id=x1", {d, b, e, a, c}},
        {"page=2&page_size=2", {e, a}},
    };
    for (const auto& f : filters) {
        const auto fr = api.get("/api/households?" + f.query);
        std::vector<std::int64_t> ids;
        for (const auto& item : fr.json["items"]) ids.push_back(item["id"]);
        EXPECT_EQ(ids, f.ids) << f.query;
        // The total counts all matches, not those on the page: the paging case returns two items
        // of five, so it is left out of this check.
        if (f.query.rfind("page=", 0) != 0) {
            EXPECT_EQ(fr.json["total"], f.ids.size()) << f.query;
        }
    }
    EXPECT_EQ(api.get("/api/households?page_size=2001").status, 422);
    EXPECT_EQ(api.get("/api/households?page_size=2000").status, 200);
}

// The list's order read group by group against the plain statement that sorts every row, on a
// register with the awkward cases: numbers missing, empty, blank, below the empty text, equal but
// for case, repeated; groups tied in rank, without households, vanished; deleted households.
TEST_F(HouseholdsTest, ListOrderMatchesThePlainStatement) {
    std::vector<Json> groups;
    // Two groups are both named 3组 with the same rank, so neither rank nor name can separate them.
    // The names with a leading space, a tab and plus sign, or an exponent test how the leading
    // number of a name is read.
    const std::pair<const char*, int> group_defs[] = {{"1组", 1}, {"10组", 1}, {"2组", 1}, {"组甲", 0},
                                                      {"3组", 2}, {"3组", 2},  {" 7组", 1}, {"空组", 5},
                                                      {"\t+8组", 1}, {"1e3组", 1}};
    for (const auto& [name, order] : group_defs) groups.push_back(make_group(api, name, order));
    // A null group stands for households without one. Storing the ids as Json lets it sit in the
    // same list as the numbers.
    groups.push_back(nullptr);
    groups.push_back(99999);  // a group that no longer exists
    // "001" appears twice, so within one group two rows tie on the number and only the id can
    // order them.
    const Json numbers[] = {nullptr, "", " ", "\t9", "001", "002", "A1", "a1", "010", "2", "001"};
    int n = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        // Index 7 is 空组 in group_defs. Adding a group before it there means changing this index
        // too.
        if (g == 7) continue;  // 空组 keeps no household
        for (const auto& no : numbers) {
            // Odd and even households alternate between two buildings, so the building filter cuts
            // through each group instead of selecting whole ones.
            const auto hid = make_household(api, "", "户" + std::to_string(n), make_house(api, n % 2 ? "东区" : "西区"), groups[g]);
            // The number is written directly so that NULL and untrimmed values reach the table.
            // Households 5, 18, 31 and so on go to the recycle bin: 11 groups with 11 numbers each
            // make 121 rows, of which 9 are deleted and 112 stay live.
            exec(api, "UPDATE households SET household_no=%s, deleted_at=%s WHERE id=%s",
                 {no, n % 13 == 5 ? Json("2024-01-01 00:00:00") : Json(nullptr), hid});
            ++n;
        }
    }
    // The reference order, computed by one sort over all rows: households without an existing
    // group last, then rank, number in the group's name, name, household number with NULL as empty
    // text, and id. The id makes the order total, so the lists can be compared element by element.
    const auto plain = [this](const std::string& where, const db::Params& params) {
        std::vector<std::int64_t> ids;
        for (const auto& row : rows(api, "SELECT h.id FROM households h LEFT JOIN houses ho ON ho.id=h.house_id "
                                         "LEFT JOIN village_groups vg ON vg.id=h.group_id WHERE h.deleted_at IS NULL" + where +
                                         " ORDER BY CASE WHEN vg.id IS NULL THEN 1 ELSE 0 END, COALESCE(vg.sort_order, 999999),"
                                         " CAST(IFNULL(vg.name,'') AS UNSIGNED), vg.name, COALESCE(h.household_no,''), h.id",
                                    params))
            ids.push_back(row["id"]);
        return ids;
    };
    // The first of the two groups named 3组. Filtering by its id must not bring in the households
    // of its twin.
    const auto tied = std::to_string(groups[4].get<std::int64_t>());
    const struct {
        std::string query;
        std::string where;
        db::Params params;
    } cases[] = {
        {"", "", {}},
        {"q=%E6%88%B71", " AND h.head_name LIKE %s", {"%户1%"}},  // 户1: heads 户1, 户10…
        {"building=%E8%A5%BF", " AND ho.building LIKE %s", {"%西%"}},
        {"group_id=" + tied, " AND h.group_id=" + tied, {}},
        {"group_id=99999", " AND h.group_id=99999", {}},
        {"group_id=none", " AND h.group_id IS NULL", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const auto want = plain(c.where, c.params);
        ASSERT_FALSE(want.empty());
        // 2000 takes everything on one page. With 7, pages begin and end inside groups, which a
        // list read group by group must handle without losing or repeating a row.
        for (const int size : {2000, 7}) {
            std::vector<std::int64_t> got;
            // Reads past the end on purpose. For 112 rows at size 7 it asks for 112 / 7 + 2 = 18
            // pages: 16 full ones and two that must add nothing, while the total stays the same.
            for (int page = 1; page <= static_cast<int>(want.size()) / size + 2; ++page) {
                const auto r = api.get("/api/households?page_size=" + std::to_string(size) + "&page=" + std::to_string(page) +
                                       (c.query.empty() ? "" : "&" + c.query));
                ASSERT_EQ(r.status, 200) << r.body;
                EXPECT_EQ(r.json["total"], want.size());
                for (const auto& item : r.json["items"]) got.push_back(item["id"]);
            }
            EXPECT_EQ(got, want) << "page size " << size;
        }
        // locate: the page of 7 that holds the household, answered in place of the page asked for;
        // one the filter leaves out (or in the recycle bin) leaves the page as asked.
        std::vector<std::int64_t> left_out;
        // Includes deleted households, so the list is not empty even when no filter is set.
        for (const auto& row : rows(api, "SELECT id FROM households ORDER BY id"))
            if (std::find(want.begin(), want.end(), row["id"].get<std::int64_t>()) == want.end()) left_out.push_back(row["id"]);
        ASSERT_FALSE(left_out.empty());
        // The first, middle and last positions. With 112 rows these are 0, 56 and 111, which lie
        // on pages 1, 9 and 16 at places 0, 0 and 6.
        for (const std::size_t at : {std::size_t{0}, want.size() / 2, want.size() - 1}) {
            const auto r = api.get("/api/households?page_size=7&page=3&locate=" + std::to_string(want[at]) +
                                   (c.query.empty() ? "" : "&" + c.query));
            ASSERT_EQ(r.status, 200) << r.body;
            EXPECT_EQ(r.json["located"], true);
            EXPECT_EQ(r.json["page"], at / 7 + 1);
            // The size is asserted before the element is read, since an index past the end of the
            // array is not valid.
            ASSERT_GT(r.json["items"].size(), at % 7);
            EXPECT_EQ(r.json["items"][at % 7]["id"], want[at]) << "position " << at;
        }
        const auto out = api.get("/api/households?page_size=7&page=2&locate=" + std::to_string(left_out.back()) +
                                 (c.query.empty() ? "" : "&" + c.query));
        ASSERT_EQ(out.status, 200) << out.body;
        EXPECT_EQ(out.json["located"], false);
        EXPECT_EQ(out.json["page"], 2);
        // When the filter leaves more than 7 rows, the first item of page 2 is the reference's
        // position 7, which shows that the page asked for was really served.
        if (want.size() > 7) {
            EXPECT_EQ(out.json["items"][0]["id"], want[7]);
        }
    }
    // Without locate the answer says nothing of it.
    EXPECT_FALSE(api.get("/api/households?page_size=7").json.contains("located"));
}

TEST_F(HouseholdsTest, TickedSpecialListsAreKeptFromTheForm) {
    // The list of the unticked tekun gets a field too, to show that the tick alone decides whether
    // a row is written.
    const Json form = {{"household_no", "101"},         {"head_name", "张三"},
                       {"is_dibao", true},              {"dibao_id_card", "430102199001011234"},
                       {"dibao_member_count", ""},      {"dibao_category", "A类"},
                       {"dibao_monthly_amount", "320"}, {"dibao_start_date", "2024-01-01"},
                       {"is_tekun", false},             {"tekun_support_type", "分散"}};
    const auto hid = create(api, form);
    // The form's dibao_ fields land in the columns without that prefix, and the head's name is
    // taken from the household. The empty member count becomes 1 and the amount sent as text
    // becomes 320.
    EXPECT_EQ(rows(api, "SELECT household_id, head_name, id_card, member_count, category, monthly_amount, start_date "
                        "FROM dibao_households")[0],
              (Json{{"household_id", hid}, {"head_name", "张三"}, {"id_card", "430102199001011234"},
                    {"member_count", 1}, {"category", "A类"}, {"monthly_amount", 320.0}, {"start_date", "2024-01-01"}}));
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM tekun_households"), 0);
    EXPECT_EQ(api.get("/api/households").json["items"][0]["special_tags"], "低保户");

    // An update changes the sent fields of the same row and leaves the others; an unticked list is
    // left alone.
    exec(api, "UPDATE dibao_households SET remark='保留' WHERE household_id=%s", {hid});
    Json update = form;
    update["head_name"] = "张四";
    update["dibao_category"] = "B类";
    update["is_tekun"] = true;
    ASSERT_EQ(api.put(path(hid), update).status, 200);
    // Both ways of not ticking a list, false and null. The rows written by the call before must
    // survive them, with the head's name and category that call gave.
    update["is_dibao"] = false;
    update["is_tekun"] = nullptr;
    ASSERT_EQ(api.put(path(hid), update).status, 200);
    EXPECT_EQ(rows(api, "SELECT head_name, category, remark FROM dibao_households")[0],
              (Json{{"head_name", "张四"}, {"category", "B类"}, {"remark", "保留"}}));
    // Still one row: ticking the list again updates the household's row instead of adding another.
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM dibao_households"), 1);
    EXPECT_EQ(rows(api, "SELECT household_id, head_name, support_type FROM tekun_households")[0],
              (Json{{"household_id", hid}, {"head_name", "张四"}, {"support_type", "分散"}}));

    // A ticked list with a bad field refuses the whole form before anything is written.
    Json bad = form;
    // The number is changed so that a duplicate cannot be the cause of the refusal; month 13 is
    // the only fault.
    bad["household_no"] = "102";
    bad["dibao_start_date"] = "2024-13-01";
    const auto r = api.post("/api/households", bad);
    ASSERT_EQ(r.status, 422);
    EXPECT_EQ(r.json["detail"][0]["loc"], (Json{"body", "dibao_start_date"}));
    // Only the household from the start of the test. The new one was not written although its own
    // fields were valid.
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM households"), 1);
}

TEST_F(HouseholdsTest, InvalidBodiesAreRefusedWithFieldErrors) {
    // One fault per body: a null number, text where an id or an amount belongs, an amount too
    // large, a number of 65 characters and a tick that is no truth value.
    const Json bad[] = {
        {{"household_no", nullptr}},
        {{"house_id", "abc"}},
        {{"land_area", "lots"}},
        {{"land_area", 1e12}},
        {{"household_no", std::string(65, '1')}},
        {{"is_dibao", "maybe"}},
    };
    for (const auto& body : bad) EXPECT_EQ(api.post("/api/households", body).status, 422) << body.dump();
    // The body is sent raw because a Json value could not produce this broken text. A path id that
    // is no number is answered with 422 as well.
    EXPECT_EQ(api.send("POST", "/api/households", std::string("{"), As::admin).status, 422);
    EXPECT_EQ(api.put("/api/households/x/land-area", {{"land_area", 1}}).status, 422);
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM households"), 0);
}

// An id that names a house, group, household or resident is positive or absent: a negative one
// was once stored as it came, a link to no row that no later check ever caught.
TEST_F(HouseholdsTest, IdsNamingARowAreNeverNegative) {
    const auto hid = make_household(api, "101", "张三");
    const std::string h = std::to_string(hid);
    const struct {
        const char* method;
        std::string path;
        Json body;
        const char* field;
        // Appended to "SELECT COUNT(*) FROM ", so it may carry a condition. The group case needs
        // one: an update adds no row, but storing -4 would raise the number of households whose
        // group_id is not NULL.
        std::string stored;  // a count that stays as it was
    } cases[] = {
        {"POST", "/api/households", {{"household_no", "102"}, {"house_id", -1}}, "house_id", "households"},
        {"POST", "/api/households", {{"household_no", "102"}, {"group_id", -7}}, "group_id", "households"},
        {"PUT", "/api/households/" + h + "/group", {{"group_id", -4}}, "group_id",
         "households WHERE group_id IS NOT NULL"},
        {"POST", "/api/residents", {{"name", "李四"}, {"household_id", -5}}, "household_id", "residents"},
        {"POST", "/api/visits", {{"household_id", -1}, {"visit_date", "2024-01-01"}}, "household_id", "visit_records"},
        {"POST", "/api/visits", {{"household_id", hid}, {"resident_id", -2}, {"visit_date", "2024-01-01"}},
         "resident_id", "visit_records"},
        {"POST", "/api/veterans", {{"resident_id", -3}, {"name", "王五"}}, "resident_id", "veterans"},
        {"POST", "/api/two_daughter_households", {{"household_id", -6}, {"head_name", "王五"}}, "household_id",
         "two_daughter_households"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.field);
        // Counted for each case just before the request, so rows from the set-up do not matter.
        const auto before = value(api, "SELECT COUNT(*) FROM " + c.stored);
        const auto r = api.send(c.method, c.path, c.body.dump());
        ASSERT_EQ(r.status, 422) << r.body;
        EXPECT_EQ(r.json["detail"][0]["loc"], Json::array({"body", c.field}));
        EXPECT_EQ(r.json["detail"][0]["msg"], "ensure this value is greater than 0");
        EXPECT_EQ(value(api, "SELECT COUNT(*) FROM " + c.stored), before);
    }
    // 0 still stands for "none", as the forms send it.
    ASSERT_EQ(api.post("/api/visits", {{"household_id", hid}, {"resident_id", 0}, {"visit_date", "2024-01-01"}}).status,
              200);
    // The 0 is stored as NULL, not as a link to a resident 0. This is the only visit in the table,
    // since the negative ones were refused.
    EXPECT_EQ(value(api, "SELECT resident_id FROM visit_records"), nullptr);
}

TEST_F(HouseholdsTest, FailingChangeRowRollsTheUpdateBackOnSqlite) {
    if (test_backend() != db::Backend::sqlite) GTEST_SKIP() << "MySQL commits every statement";
    const auto hid = create(api, {{"household_no", "101"}, {"head_name", "张三"}});
    // The household row is written in the same request as its change row. With the table gone the
    // request fails with 500, and the old number and name must still be there.
    exec(api, "DROP TABLE change_logs");  // the change row of the update now fails
    EXPECT_EQ(api.put(path(hid), {{"household_no", "102"}, {"head_name", "李四"}}).status, 500);
    EXPECT_EQ(rows(api, "SELECT household_no, head_name FROM households")[0],
              (Json{{"household_no", "101"}, {"head_name", "张三"}}));
    // op_log gives something other than an object when there is no matching entry, so this says
    // that the failed update left no log entry.
    EXPECT_FALSE(op_log(api, "update", "household").is_object());
}

TEST_F(HouseholdsTest, ViewerCannotWriteAnyRegisterRoute) {
    const auto hid = make_household(api, "101", "张三");
    const auto house = make_house(api, "A");
    const auto group = make_group(api, "1组");
    // Inserted directly so that visit 1 exists for the two visit routes below; the other paths
    // also name rows that exist. A refusal can then not be taken for a missing row.
    exec(api, "INSERT INTO visit_records(household_id, visit_date) VALUES(%s, '2024-01-01')", {hid});
    const std::string h = std::to_string(hid), o = std::to_string(house), g = std::to_string(group);
    const struct {
        const char* method;
        std::string path;
        Json body;
    } writes[] = {
        {"POST", "/api/houses", {{"building", "B"}}},
        {"PUT", "/api/houses/" + o, {{"building", "B"}}},
        {"PUT", "/api/houses/" + o + "/location", {{"lat", 1}, {"lng", 1}}},
        {"DELETE", "/api/houses/" + o, nullptr},
        {"POST", "/api/houses/apply-doorplates", Json::object()},
        {"POST", "/api/households", {{"household_no", "102"}}},
        {"PUT", "/api/households/" + h, {{"household_no", "101"}}},
        {"PUT", "/api/households/" + h + "/land-area", {{"land_area", 1}}},
        {"PUT", "/api/households/" + h + "/hukou-status", {{"hukou_status", "空挂"}}},
        {"PUT", "/api/households/" + h + "/group", {{"group_id", group}}},
        {"DELETE", "/api/households/" + h, nullptr},
        {"POST", "/api/groups", {{"name", "2组"}}},
        {"PUT", "/api/groups/" + g, {{"name", "2组"}}},
        {"DELETE", "/api/groups/" + g, nullptr},
        {"POST", "/api/visits", {{"household_id", hid}, {"visit_date", "2024-01-01"}}},
        {"PUT", "/api/visits/1", {{"household_id", hid}, {"visit_date", "2024-01-01"}}},
        {"DELETE", "/api/visits/1", nullptr},
    };
    for (const auto& w : writes) {
        // A null body stands for a request without one, as with DELETE; otherwise the body is sent
        // as text.
        const auto r = api.send(w.method, w.path, w.body.is_null() ? std::nullopt : std::optional(w.body.dump()),
                                As::viewer, {{"Content-Type", "application/json"}});
        EXPECT_EQ(r.status, 403) << w.method << " " << w.path;
        // The message is compared as well, which tells a refusal of the role from some other 403.
        EXPECT_EQ(r.detail(), "只读账号无写权限") << w.method << " " << w.path;
    }
    // Confirms that no write got through behind the refusals. The condition also catches a soft
    // deletion or a changed area, which a bare count would miss.
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM households WHERE deleted_at IS NULL AND land_area=0"), 1);
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM houses"), 1);
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM village_groups"), 1);
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM visit_records"), 1);
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM change_logs"), 0);
}

// ---- query plans ----

// Every statement text prepared on any SQLite connection of this process while installed.
class StatementRecorder {
public:
    // The instance is set before the hook is registered, so a connection opened right after finds
    // its recorder. SQLite calls attach for each connection opened from then on. The cast is
    // needed because the registration takes a function without parameters.
    StatementRecorder() {
        instance() = this;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&StatementRecorder::attach));
    }
    // Cancelling the hook affects only connections opened later. Those already traced keep their
    // callback, so the pointer is cleared and trace then records nothing.
    ~StatementRecorder() {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&StatementRecorder::attach));
        instance() = nullptr;
    }
    // Hands over the statements gathered since the last call and leaves the list empty, in one
    // step under the lock.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(statements_, {});
    }

private:
    // The callbacks are static and receive no object, so they find the recorder through this
    // pointer. It holds one at a time: a second recorder alive together with the first would
    // replace it.
    static StatementRecorder*& instance() {
        static StatementRecorder* current = nullptr;
        return current;
    }
    // SQLITE_TRACE_STMT calls trace when a statement starts to run. Returning SQLITE_OK matters,
    // since an error from an automatic extension makes opening the connection fail.
    static int attach(sqlite3* db, char**, const void*) {
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &StatementRecorder::trace, nullptr);
        return SQLITE_OK;
    }
    static int trace(unsigned, void*, void* stmt, void*) {
        if (StatementRecorder* self = instance()) {
            // sqlite3_sql gives the text as prepared, with its placeholders instead of the bound
            // values, so the same text can be prepared again for its plan.
            const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
            // Statements run while requests are being served, and take is called by the test, so
            // both lock the same mutex.
            std::lock_guard lock(self->mutex_);
            if (sql) self->statements_.emplace_back(sql);
        }
        return 0;
    }
    std::mutex mutex_;
    std::vector<std::string> statements_;
};

// The plan lines of one statement, with its parameters left unbound (null).
std::vector<std::string> query_plan(const std::string& db_path, const std::string& sql) {
    // The raw handle is wrapped whatever the result of opening, because SQLite usually provides a
    // handle even on failure and it has to be closed.
    sqlite3* raw = nullptr;
    sqlite3_open_v2(db_path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    sqlite3_stmt* stmt_raw = nullptr;
    if (sqlite3_prepare_v2(db.get(), ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &stmt_raw, nullptr) != SQLITE_OK) {
        // The failure must be recorded here: an empty plan contains no scan, so looked_up_by_key
        // would accept it.
        ADD_FAILURE() << sqlite3_errmsg(db.get()) << "\n" << sql;
        return {};
    }
    // Declared after db and therefore destroyed first. sqlite3_close refuses to close a connection
    // that still has an unfinalized statement.
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(stmt_raw, sqlite3_finalize);
    std::vector<std::string> lines;
    // Each row is one step of the plan, and column 3 holds its text, such as "SCAN h" or "SEARCH h
    // USING INDEX ...".
    while (sqlite3_step(stmt.get()) == SQLITE_ROW)
        lines.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 3)));
    return lines;
}

// Whether the plan reaches `table` only through a key lookup: never a scan, and never through the
// soft-deletion index alone (which matches nearly every row).
bool looked_up_by_key(const std::vector<std::string>& plan, const std::string& table) {
    for (const auto& line : plan) {
        // The name must end the line or be followed by a space, so that "SCAN ho" is not taken for
        // a scan of h.
        if (line == "SCAN " + table || line.rfind("SCAN " + table + " ", 0) == 0) return false;
        // The opening bracket is part of the search: "(deleted_at=?)" is refused, but a longer key
        // such as "(household_id=? AND deleted_at=?)" is accepted.
        if (line.rfind("SEARCH " + table + " ", 0) == 0 && line.find("(deleted_at=?)") != std::string::npos) return false;
    }
    return true;
}

TEST_F(HouseholdsTest, ListStatementsLookUpMembersTagsAndJoinsByIndex) {
    if (test_backend() != db::Backend::sqlite) GTEST_SKIP() << "SQLite query plans";
    const auto group = make_group(api, "1组");
    {
        // The inner scope ends this block of writes before the first request is made.
        auto block = api.storage().block();
        for (int i = 0; i < 30; ++i) {
            const auto house = block->execute("INSERT INTO houses(building) VALUES('A')").lastrowid;
            const auto hid = block->execute("INSERT INTO households(household_no, head_name, house_id, group_id) "
                                            "VALUES(%s,%s,%s,%s)",
                                            {std::to_string(100 + i), "户主" + std::to_string(i), house, group})
                                 .lastrowid;
            block->execute("INSERT INTO residents(household_id, name) VALUES(%s,'成员')", {hid});
        }
    }
    // Created after the set-up, so the inserts above are not recorded.
    StatementRecorder recorder;
    const struct {
        std::string path;
        // Plans name a table by its alias where the statement gives one, so both forms are listed.
        // A name that is missing here is not checked at all.
        std::vector<std::string> lookups;  // tables (or their aliases) reached only through a key
    } reads[] = {
        {"/api/households?q=1&page_size=20", {"r", "residents", "d", "dibao_households", "t", "tekun_households", "ho", "vg"}},
        {"/api/households?special=dibao&flag=normal&group_id=" + std::to_string(group),
         {"residents", "dibao_households", "tekun_households", "d"}},
        {"/api/groups", {"h", "households"}},
        {"/api/groups/" + std::to_string(group) + "/households", {"h", "households", "ho"}},
        {"/api/buildings/tree", {"h", "households"}},
        {"/api/visits?q=x", {"h", "r", "u"}},
    };
    for (const auto& read : reads) {
        // Empties the recorder before the request. query_plan opens connections in this process
        // too, so its own statements from the round before can be in the list.
        recorder.take();
        ASSERT_EQ(api.get(read.path).status, 200) << read.path;
        for (const auto& sql : recorder.take()) {
            // Only reads have a plan of interest here; this skips transaction commands and other
            // statements that do not begin with SELECT.
            if (sql.rfind("SELECT", 0) != 0) continue;
            // The plan is read from the server's own database file, so it reflects the indexes the
            // requests really use.
            const auto plan = query_plan(api.storage().settings().sqlite_path, sql);
            for (const auto& table : read.lookups) {
                EXPECT_TRUE(looked_up_by_key(plan, table)) << read.path << "\n" << sql << "\n" << table;
            }
        }
    }
}

}  // namespace
}  // namespace vamor::test
