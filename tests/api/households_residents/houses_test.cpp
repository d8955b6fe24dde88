// Houses over real HTTP: doorplates from the first household's head, the list and the map, the
// house writes (never of a house with nothing on it) and the map mark.
#include <functional>
#include <random>

#include "api/households_residents/doorplates.hpp"
#include "common/text.hpp"
#include "support/register_helpers.hpp"

namespace vamor::test {
namespace {

using HousesTest = ApiTest;

// The tail goes straight after the id, so it has to bring its own slash: path(7, "/location")
// gives /api/houses/7/location.
std::string path(std::int64_t hid, const char* tail = "") { return "/api/houses/" + std::to_string(hid) + tail; }
std::string path_of(std::int64_t household) { return "/api/households/" + std::to_string(household); }

// A house missing from the items comes back as JSON null, which equals none of the expected texts,
// so the test that asked for it fails instead of passing unnoticed.
Json house_by_id(const Json& items, std::int64_t id) {
    for (const auto& item : items)
        if (item["id"] == id) return item;
    return nullptr;
}

// A doorplate is the group name, the head's name and 屋, with a number from the second house of the
// same group and head on. Here h1 and h2 both pair 1组 with 张三, so h1 gets the plain form and h2
// gets the one ending in 2.
TEST_F(HousesTest, DoorplatesFollowTheFirstNamedHeadOfEachHouse) {
    const auto g1 = make_group(api, "1组");
    const auto h1 = make_house(api, "A", "", "旧门牌");
    const auto h2 = make_house(api, "A", "", "");
    const auto h3 = make_house(api, "B", "", "");
    const auto bare = make_house(api, "C", "", " 3号 ");
    make_household(api, "001", "张三", h1, g1);
    make_household(api, "002", "李四", h1, g1);  // not the first household of h1
    make_household(api, "003", "张三", h2, g1);
    make_household(api, "004", "\u3000 ", h3, g1);  // blank head: the next household names the house
    make_household(api, "005", "王五", h3, nullptr);

    // A viewer's read stores the doorplates like any other read.
    const auto r = api.get("/api/houses?page_size=10", As::viewer);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["total"], 4);
    EXPECT_EQ(r.json["items"][0]["id"], bare);  // newest first
    // The group comes from the household that names the house, not from the first one in it: h3 is
    // named by 王五, who has no group, so its doorplate lacks 1组 although the blank-headed household
    // before him has it. A house with no head answers its own room number, trimmed.
    const struct {
        std::int64_t id;
        const char* head;
        const char* doorplate;
    } expected[] = {{h1, "张三", "1组张三屋"}, {h2, "张三", "1组张三屋2"}, {h3, "王五", "王五屋"}, {bare, "", "3号"}};
    for (const auto& e : expected) {
        const Json item = house_by_id(r.json["items"], e.id);
        EXPECT_EQ(item["head_name"], e.head) << e.id;
        EXPECT_EQ(item["doorplate"], e.doorplate) << e.id;
    }
    // Read from the table and not from the reply, to show that the GET above wrote the doorplate
    // back.
    EXPECT_EQ(value(api, "SELECT room_no FROM houses WHERE id=%s", {h2}), "1组张三屋2");
    EXPECT_EQ(value(api, "SELECT room_no FROM houses WHERE id=%s", {bare}), " 3号 ");  // no doorplate: kept

    // Soft-deleting the only household of a house keeps its last doorplate.
    const auto only = api.post("/api/households", {{"household_no", "009"}, {"head_name", "孙七"}, {"house_id", bare}});
    ASSERT_EQ(only.status, 200) << only.body;
    // No list read comes between the POST and this query, so creating the household must itself
    // have replaced the old " 3号 ".
    EXPECT_EQ(value(api, "SELECT room_no FROM houses WHERE id=%s", {bare}), "孙七屋");
    ASSERT_EQ(api.del("/api/households/" + std::to_string(only.json["id"].get<std::int64_t>())).status, 200);
    // With no household left to name it, the house falls back to its stored room number, which is
    // still the last doorplate.
    EXPECT_EQ(house_by_id(api.get("/api/houses").json["items"], bare)["doorplate"], "孙七屋");

    // Applying on demand reports how many houses changed.
    exec(api, "UPDATE houses SET room_no='x' WHERE id IN (%s,%s)", {h1, h2});
    const auto applied = api.post("/api/houses/apply-doorplates", Json::object(), As::staff);
    EXPECT_EQ(applied.json, (Json{{"ok", true}, {"updated", 2}}));
    EXPECT_EQ(op_log(api, "update", "house")["detail"], "apply-doorplates:2");
    // One log entry stands for the whole run, so it carries 0 in place of a house id.
    EXPECT_EQ(op_log(api, "update", "house")["target_id"], 0);
}

TEST_F(HousesTest, ListFiltersAndPages) {
    make_house(api, "东区1栋", "1单元", "101", "东街1号");
    make_house(api, "东区2栋", "", "", "东街2号");
    make_house(api, "西区1栋", "", "", "西街1号");
    EXPECT_EQ(api.get("/api/houses?q=%E4%B8%9C%E8%A1%97").json["total"], 2);             // 东街, in the address
    EXPECT_EQ(api.get("/api/houses?building=%E8%A5%BF%E5%8C%BA").json["total"], 1);      // 西区
    EXPECT_EQ(api.get("/api/houses?q=1%E5%8D%95%E5%85%83").json["total"], 1);            // 1单元
    // Three houses, newest first, in pages of two: the second page holds only the oldest, the one
    // at 东街1号.
    const auto page2 = api.get("/api/houses?page=2&page_size=2");
    EXPECT_EQ(page2.json["total"], 3);
    ASSERT_EQ(page2.json["items"].size(), 1u);
    EXPECT_EQ(page2.json["items"][0]["address"], "东街1号");
    // 501 is refused and not cut down to a permitted size; a page of 500 is accepted, as the last
    // test in this file relies on.
    EXPECT_EQ(api.get("/api/houses?page_size=501").status, 422);
    EXPECT_EQ(api.get("/api/houses", As::anon).status, 401);
}

TEST_F(HousesTest, WritesStoreTheFormAndAnswerMissingHouses) {
    // Coordinates may arrive as text. "28.5" is stored as the number 28.5, while "east" cannot be
    // read as a number and becomes null without the form being refused.
    const auto created = api.post("/api/houses", {{"building", "A栋"}, {"room_no", "101"}, {"lat", "28.5"},
                                                 {"lng", "east"}},
                                  As::staff);
    ASSERT_EQ(created.status, 200) << created.body;
    const auto hid = created.json["id"].get<std::int64_t>();
    EXPECT_EQ(rows(api, "SELECT building, unit, room_no, lat, lng FROM houses WHERE id=%s", {hid})[0],
              (Json{{"building", "A栋"}, {"unit", ""}, {"room_no", "101"}, {"lat", 28.5}, {"lng", nullptr}}));
    EXPECT_EQ(op_log(api, "create", "house")["detail"], "101");  // no address: the room number

    // The mark is set by SQL so that the next PUT has something to lose: the form replaces the
    // whole record, and fields it leaves out are emptied (room_no) or set to null (lat and lng).
    exec(api, "UPDATE houses SET lat=1, lng=2 WHERE id=%s", {hid});
    ASSERT_EQ(api.put(path(hid), {{"building", "B栋"}, {"address", "村口"}}).json, (Json{{"ok", true}}));
    EXPECT_EQ(rows(api, "SELECT building, room_no, address, lat, lng FROM houses WHERE id=%s", {hid})[0],
              (Json{{"building", "B栋"}, {"room_no", ""}, {"address", "村口"}, {"lat", nullptr}, {"lng", nullptr}}));
    EXPECT_EQ(api.put(path(hid), {{"building", "B栋"}, {"address", "村口"}}).status, 200);  // unchanged: still found

    // The head is blank, so this household gives the house no doorplate. It is there to show that
    // a house can be deleted while a household still points at it.
    const auto hh = make_household(api, "001", "", hid);
    EXPECT_EQ(api.del(path(hid)).json, (Json{{"ok", true}}));
    EXPECT_EQ(value(api, "SELECT house_id FROM households WHERE id=%s", {hh}), hid);  // left pointing nowhere
    // The household must stay in the list although its house row is gone, with null in the fields
    // taken from the house.
    const Json listed = api.get("/api/households").json["items"][0];
    EXPECT_EQ(listed["building"], nullptr);
    EXPECT_EQ(listed["house_address"], nullptr);

    // The bodies are valid ones, so the 404 can come only from the deleted house and not from a
    // check of the form.
    for (const auto& r : {api.put(path(hid), {{"building", "C"}}), api.del(path(hid)),
                          api.put(path(hid, "/location"), {{"lat", 1}, {"lng", 2}})}) {
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.detail(), "房屋不存在");
    }
    // A field given as null is refused here, whereas a field left out is accepted and stored
    // empty.
    EXPECT_EQ(api.post("/api/houses", {{"building", nullptr}}).status, 422);
    EXPECT_EQ(api.put("/api/houses/abc", Json::object()).status, 422);
}

TEST_F(HousesTest, AHouseWithEveryFieldBlankIsNeitherStoredNorWrittenOver) {
    const auto kept = api.post("/api/houses", {{"remark", "待核实"}}, As::staff);  // one field is enough
    ASSERT_EQ(kept.status, 200) << kept.body;
    const auto hid = kept.json["id"].get<std::int64_t>();
    // A pair of coordinates also counts as something filled in, so this house is stored and is the
    // second of the two counted at the end.
    ASSERT_EQ(api.post("/api/houses", {{"lat", 28.1}, {"lng", 112.9}}).status, 200);
    for (const Json& blank : {Json::object(), Json{{"building", " "}, {"unit", ""}, {"room_no", "\u3000"},
                                                   {"address", "\t"}, {"remark", ""}, {"lat", ""}, {"lng", nullptr}}}) {
        SCOPED_TRACE(blank.dump());
        // The PUT aims at a house that exists, so its 400 is about the blank form. The two queries
        // after the loop show that neither call added a row or wiped the remark.
        for (const auto& r : {api.post("/api/houses", blank), api.put(path(hid), blank)}) {
            EXPECT_EQ(r.status, 400);
            EXPECT_EQ(r.detail(), "请至少填写一项房屋信息（楼栋、单元、门牌、地址或备注）");
        }
    }
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM houses"), 2);
    EXPECT_EQ(value(api, "SELECT remark FROM houses WHERE id=%s", {hid}), "待核实");
}

TEST_F(HousesTest, LocationIsCheckedThenStoredOrCleared) {
    const auto hid = make_house(api, "A");
    // The limits themselves are valid, as 90 and 180 show. Latitude is checked first, so -91 with
    // 500 reports the latitude only. One coordinate without the other is refused, whether the
    // missing one is null or absent.
    const struct {
        Json body;
        int status;
        const char* detail;
    } cases[] = {
        {{{"lat", 90}, {"lng", 180}}, 200, ""},
        {{{"lat", 90.5}, {"lng", 100}}, 400, "纬度无效"},
        {{{"lat", -91}, {"lng", 500}}, 400, "纬度无效"},
        {{{"lat", 20}, {"lng", -180.01}}, 400, "经度无效"},
        {{{"lat", 20}, {"lng", nullptr}}, 400, "经纬度需同时填写或同时清空"},
        {{{"lng", 20}}, 400, "经纬度需同时填写或同时清空"},
    };
    for (const auto& c : cases) {
        const auto r = api.put(path(hid, "/location"), c.body);
        EXPECT_EQ(r.status, c.status) << c.body.dump();
        if (c.status != 200) {
            EXPECT_EQ(r.detail(), c.detail) << c.body.dump();
        }
    }
    // Only the first case was accepted, so finding its values here shows that the five refused
    // ones after it wrote nothing.
    EXPECT_EQ(rows(api, "SELECT lat, lng FROM houses")[0], (Json{{"lat", 90.0}, {"lng", 180.0}}));
    EXPECT_EQ(op_log(api, "locate", "house")["detail"], "90.0,180.0");

    // MySQL by default counts only rows whose values changed, so writing the same mark again can
    // report zero rows. That must not be taken for a missing house.
    const auto again = api.put(path(hid, "/location"), {{"lat", 90}, {"lng", 180}});  // the stored values
    EXPECT_EQ(again.json, (Json{{"ok", true}, {"lat", 90.0}, {"lng", 180.0}}));

    // Text that is not a number and an empty string both read as no value. Both coordinates are
    // then empty, which clears the mark and is not an error.
    const auto cleared = api.put(path(hid, "/location"), {{"lat", "north"}, {"lng", ""}});
    EXPECT_EQ(cleared.json, (Json{{"ok", true}, {"lat", nullptr}, {"lng", nullptr}}));
    EXPECT_EQ(rows(api, "SELECT lat, lng FROM houses")[0], (Json{{"lat", nullptr}, {"lng", nullptr}}));
    EXPECT_EQ(op_log(api, "locate", "house")["detail"], "clear");
}

TEST_F(HousesTest, MapCountsAllHousesOrTheRowsItGives) {
    // B is created before A and C, so the order A, B, C expected at the end can come neither from
    // rising ids nor from newest first.
    const auto marked = make_house(api, "B");
    make_house(api, "A");
    make_house(api, "C");
    exec(api, "UPDATE houses SET lat=28.1, lng=112.9 WHERE id=%s", {marked});
    make_household(api, "001", "周八", marked);

    const auto only = api.get("/api/houses/map?marked_only=true", As::viewer);
    // marked_only narrows the items, not the counts: total stays 3 with a single item returned.
    EXPECT_EQ(only.json["total"], 3);
    EXPECT_EQ(only.json["marked"], 1);
    ASSERT_EQ(only.json["items"].size(), 1u);
    // The whole object is compared, so a field added to or dropped from the map's items fails here
    // as well as a wrong value.
    EXPECT_EQ(only.json["items"][0], (Json{{"id", marked}, {"building", "B"}, {"unit", ""}, {"room_no", "周八屋"},
                                           {"address", ""}, {"remark", nullptr}, {"lat", 28.1}, {"lng", 112.9},
                                           {"head_name", "周八"}, {"doorplate", "周八屋"}}));
    const auto all = api.get("/api/houses/map");
    EXPECT_EQ(all.json["total"], 3);
    EXPECT_EQ(all.json["marked"], 1);
    std::vector<std::string> buildings;
    for (const auto& item : all.json["items"]) buildings.push_back(item["building"]);
    EXPECT_EQ(buildings, (std::vector<std::string>{"A", "B", "C"}));
}

// A household write stores at once the doorplates of the houses it reaches: its own house, and the
// houses named after the same group and head before or after, whose numbers move up or down.
TEST_F(HousesTest, HouseholdWritesMoveTheNumbersOfTheirPairs) {
    const auto g = make_group(api, "1组");
    std::vector<std::int64_t> h;
    for (int i = 0; i < 4; ++i) h.push_back(make_house(api, "A"));
    const auto a = make_household(api, "01", "张三", h[0], g);
    const auto b = make_household(api, "02", "张三", h[1], g);
    make_household(api, "03", "张三", h[2], g);
    const auto d = make_household(api, "04", "李四", h[3], g);
    // This read settles the starting point, since a household write brings up to date only the
    // houses it can reach: 1组张三屋, 1组张三屋2, 1组张三屋3 and 1组李四屋.
    ASSERT_EQ(api.get("/api/houses").status, 200);
    // Filled in by the step that creates the household and read by the one that deletes it, so
    // those two must keep their order. The lambdas capture it by reference for this reason.
    std::int64_t e = 0;
    const auto form = [&](const char* no, const char* head, const Json& house, const Json& group) {
        return Json{{"household_no", no}, {"head_name", head}, {"house_id", house}, {"group_id", group}};
    };
    using Plates = std::vector<std::string>;
    // The steps build on one another, each starting from the state the last one left. In the
    // first, h[0] joins 李四 and comes before h[3], which becomes number 2, while h[1] and h[2] each
    // move up one among the 张三 houses.
    const struct {
        const char* what;
        std::function<HttpReply()> write;
        Plates room_nos;  // of h[0] … h[3]
    } steps[] = {
        {"the first head renamed", [&] { return api.put(path_of(a), form("01", "李四", h[0], g)); },
         {"1组李四屋", "1组张三屋", "1组张三屋2", "1组李四屋2"}},
        {"a household leaves its house", [&] { return api.put(path_of(b), form("02", "张三", nullptr, g)); },
         {"1组李四屋", "1组张三屋", "1组张三屋", "1组李四屋2"}},  // an empty house keeps its last doorplate
        {"a head written with a blank",
         [&] {
             // The leading blank must not make a different head. The new household is younger than
             // the one in h[2], yet h[1] takes the plain doorplate and h[2] becomes number 2:
             // numbers follow the order of the houses, not of the households.
             auto r = api.post("/api/households", form("05", " 张三", h[1], g));
             e = r.json.value("id", std::int64_t{0});
             return r;
         },
         {"1组李四屋", "1组张三屋", "1组张三屋2", "1组李四屋2"}},
        {"that household deleted", [&] { return api.del(path_of(e)); },
         {"1组李四屋", "1组张三屋", "1组张三屋", "1组李四屋2"}},
        {"a household leaves its group", [&] { return api.put(path_of(d), form("04", "李四", h[3], nullptr)); },
         {"1组李四屋", "1组张三屋", "1组张三屋", "李四屋"}},
    };
    for (const auto& step : steps) {
        const auto r = step.write();
        ASSERT_EQ(r.status, 200) << step.what << ": " << r.body;
        Plates stored;
        // The rooms are read by SQL because a list request would store the doorplates itself and
        // hide one that the household write had missed.
        for (const auto id : h) stored.push_back(value(api, "SELECT room_no FROM houses WHERE id=%s", {id}));
        EXPECT_EQ(stored, step.room_nos) << step.what;
    }
}

// The doorplates that a fresh pass over the whole register gives, against what the list answers
// and what the houses store: after a list read everything agrees; after a household write through
// the service (which brings up to date only the houses it can reach) the stored room numbers agree
// as well, provided they agreed before. Steps of every kind, chosen at random with a fixed seed:
// household writes through the service, and changes made behind its back (moved, renamed,
// regrouped or deleted households, renamed groups, edited room numbers, new houses).
TEST_F(HousesTest, DoorplatesStayThoseOfAFreshPassThroughEveryKindOfChange) {
    std::mt19937 rng(20261214);
    // n must be at least 1: with 0, n - 1 wraps round to the largest size and the index drawn
    // would lie far outside the vector.
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    // Three spellings of 张三 that are equal once trimmed, two blank heads that name no house, and
    // 张三丰, which only begins like 张三 and must be numbered apart. The draws use pick(8), so the
    // bound must change with this list.
    const char* const heads[] = {"张三", " 张三", "张三\u3000", "李四", "王五", "\u3000", "", "张三丰"};
    std::vector<std::int64_t> groups{make_group(api, "1组"), make_group(api, "2组")};
    std::vector<std::int64_t> houses;
    for (int i = 0; i < 10; ++i) houses.push_back(make_house(api, "A", "", std::to_string(i) + "号"));
    const auto any_group = [&]() -> Json { return pick(4) == 0 ? Json(nullptr) : Json(groups[pick(groups.size())]); };
    const auto any_house = [&]() -> Json { return pick(6) == 0 ? Json(nullptr) : Json(houses[pick(houses.size())]); };
    const auto household_ids = [&] {
        std::vector<std::int64_t> ids;
        for (const auto& row : rows(api, "SELECT id FROM households ORDER BY id")) ids.push_back(row["id"]);
        return ids;
    };
    for (int i = 0; i < 12; ++i) make_household(api, "0" + std::to_string(i), heads[pick(8)], any_house(), any_group());

    // Works the doorplates out from the rows as they stand now, through a database block and not a
    // route. Houses without a doorplate have no entry in the map.
    const auto fresh = [&] {
        auto block = api.storage().block();
        return api::house_doorplate_map(block.conn());
    };
    // Every house with a doorplate stores it; the others keep what they had.
    const auto expect_stored = [&](const std::string& step) {
        const auto plates = fresh();
        for (const auto& row : rows(api, "SELECT id, room_no FROM houses")) {
            const auto it = plates.find(row["id"]);
            if (it != plates.end()) {
                EXPECT_EQ(trim(row["room_no"].get<std::string>()), it->second.doorplate) << step;
            }
        }
    };
    // False until the first list read has stored the doorplates, and again after the refill below,
    // because a household write is only required to keep the stored rooms right if they were right
    // before it.
    bool stored_agree = false;
    for (int step = 0; step < 40; ++step) {
        // The ids include soft-deleted households, so only the hard delete at the end of the
        // switch can empty the table. Without a refill, pick would then be called with 0.
        if (household_ids().empty()) {
            make_household(api, "y" + std::to_string(step), "李四", houses[0]);
            stored_agree = false;
        }
        const std::vector<std::int64_t> ids = household_ids();
        // This may be a household already marked deleted. The replies to the writes are therefore
        // not checked, only the state they leave.
        const std::int64_t some = ids[pick(ids.size())];
        const std::string some_path = "/api/households/" + std::to_string(some);
        const Json form = {{"household_no", "x" + std::to_string(step)}, {"head_name", heads[pick(8)]},
                           {"house_id", any_house()}, {"group_id", any_group()}};
        std::string what;
        switch (pick(9)) {
            case 0: what = "create"; api.post("/api/households", form); break;
            case 1: case 2: what = "update"; api.put(some_path, form); break;
            case 3: what = "delete"; api.del(some_path); break;
            case 4:
                what = "sql household";
                // One time in four this soft-deletes the household; otherwise it clears
                // deleted_at, which can bring back one deleted in an earlier step.
                exec(api, "UPDATE households SET head_name=%s, house_id=%s, group_id=%s, deleted_at=%s WHERE id=%s",
                     {heads[pick(8)], any_house(), any_group(), pick(4) == 0 ? Json("2024-01-01 08:00:00") : Json(nullptr), some});
                break;
            case 5: what = "sql group"; exec(api, "UPDATE village_groups SET name=%s WHERE id=%s",
                                             {std::to_string(step) + "组", groups[pick(2)]}); break;
            case 6: what = "house form"; api.put("/api/houses/" + std::to_string(houses[pick(houses.size())]),
                                                 {{"building", "A"}, {"room_no", "改" + std::to_string(step)}}); break;
            case 7: what = "sql new house"; houses.push_back(make_house(api, "B")); break;
            default: what = "sql delete"; exec(api, "DELETE FROM households WHERE id=%s", {some}); break;
        }
        const std::string label = "step " + std::to_string(step) + " (" + what + ")";
        // This check has to come before the list request below, which would repair a stale room
        // number and hide the fault.
        if (what == "create" || what == "update" || what == "delete") {
            if (stored_agree) expect_stored(label);
        } else {
            stored_agree = false;
        }
        // A page of 500 holds every house, since there are 10 at the start and at most one more in
        // each of 40 steps. The role alternates because a viewer's read must store doorplates as
        // an admin's does.
        const auto listed = api.get("/api/houses?page_size=500", step % 2 ? As::viewer : As::admin);
        ASSERT_EQ(listed.status, 200) << listed.body;
        const auto plates = fresh();
        for (const auto& item : listed.json["items"]) {
            const auto it = plates.find(item["id"]);
            // A house absent from the fresh map must answer its own room number, trimmed, and an
            // empty head name.
            EXPECT_EQ(item["doorplate"], it == plates.end() ? trim(item["room_no"].get<std::string>()) : it->second.doorplate)
                << label << " house " << item["id"];
            EXPECT_EQ(item["head_name"], it == plates.end() ? "" : it->second.head_name) << label << " house " << item["id"];
        }
        expect_stored(label + ", after the list");
        stored_agree = true;
    }
}

}  // namespace
}  // namespace vamor::test
