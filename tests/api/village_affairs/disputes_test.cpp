// The dispute register over real HTTP: saving with its defaults and refusals, whole-record
// updates, the list with search, filters, "mine" and the contact phone masked for viewers.
#include "support/register_helpers.hpp"

namespace vamor::test {
namespace {

using DisputesTest = ApiTest;

// Collects the titles of one page in reply order, so comparing with a list checks both the filter
// and the sorting. A null title would throw in get, so the disputes listed need one.
std::vector<std::string> titles(const HttpReply& r) {
    std::vector<std::string> out;
    for (const auto& item : r.json["items"]) out.push_back(item["title"].get<std::string>());
    return out;
}

// Follows one dispute from creation through a full update to its deletion, with a second one
// beside it to show that the refusals and the delete leave other rows alone.
TEST_F(DisputesTest, SavingFillsTheDefaultsAndAnUpdateReplacesTheRecord) {
    // Each field tests one step of tidying: the title and phone are trimmed, a blank category and
    // an empty status take their defaults, the missing handler becomes the account's name, and
    // 2024-3-5 is stored as 2024-03-05.
    const auto created = api.post("/api/disputes", {{"title", " 宅基地纠纷 "}, {"category", " "}, {"status", ""},
                                                    {"contact_phone", " 13812345678 "}, {"occur_date", "2024-3-5"}},
                                  As::staff);
    ASSERT_EQ(created.status, 200) << created.body;
    const auto did = created.json["id"].get<std::int64_t>();
    const char* columns = "SELECT title, category, status, handler_name, contact_phone, occur_date, close_date, user_id"
                          " FROM disputes WHERE id=%s";
    EXPECT_EQ(rows(api, columns, {did})[0],
              (Json{{"title", "宅基地纠纷"}, {"category", "矛盾调解"}, {"status", "待处理"}, {"handler_name", "staff用户"},
                    {"contact_phone", "13812345678"}, {"occur_date", "2024-03-05"}, {"close_date", nullptr},
                    {"user_id", api.user_id(As::staff)}}));
    // The log keeps the title as it was sent, blanks included, although the row holds the trimmed
    // one.
    EXPECT_EQ(op_log(api, "create", "dispute"),
              (Json{{"user_id", api.user_id(As::staff)}, {"target_id", did}, {"detail", " 宅基地纠纷 "}}));
    const auto own = api.post("/api/disputes", {{"title", "噪音"}, {"handler_name", " 李主任 "}});
    EXPECT_EQ(value(api, "SELECT handler_name FROM disputes WHERE id=%s", {own.json["id"]}), "李主任");

    // An update writes every field but the registering account; no handler is filled in.
    const std::string path = "/api/disputes/" + std::to_string(did);
    // Category, handler, phone and occurrence date are left out on purpose. The category falls
    // back to its default, the handler and phone become empty and the date becomes null, so a
    // client must send back whatever it wants to keep.
    const auto updated = api.put(path, {{"title", "宅基地纠纷"}, {"status", "已办结"}, {"close_date", "2024-04-01"},
                                        {"result", " 已调解 "}});
    ASSERT_EQ(updated.status, 200) << updated.body;
    EXPECT_EQ(rows(api, columns, {did})[0],
              (Json{{"title", "宅基地纠纷"}, {"category", "矛盾调解"}, {"status", "已办结"}, {"handler_name", ""},
                    {"contact_phone", ""}, {"occur_date", nullptr}, {"close_date", "2024-04-01"},
                    {"user_id", api.user_id(As::staff)}}));
    EXPECT_EQ(value(api, "SELECT result FROM disputes WHERE id=%s", {did}), "已调解");

    // A title of blanks, the ideographic one included, gets 400 with a message, while a body with
    // no title at all gets 422. The viewer's delete names an existing row, so its 403 comes from
    // the role and not from a missing record.
    expect_refusals(api, {
        {"POST", "/api/disputes", {{"title", " 　"}}, As::staff, 400, "请填写标题"},
        {"POST", "/api/disputes", {{"content", "无标题"}}, As::staff, 422, ""},
        {"POST", "/api/disputes", {{"title", "x"}, {"occur_date", "2024-02-30"}}, As::staff, 422, ""},
        {"POST", "/api/disputes", {{"title", "x"}, {"household_id", "一户"}}, As::staff, 422, ""},
        {"POST", "/api/disputes", {{"title", "x"}}, As::viewer, 403, "只读账号无写权限"},
        {"PUT", "/api/disputes/99999", {{"title", "x"}}, As::staff, 404, "记录不存在"},
        {"DELETE", "/api/disputes/99999", nullptr, As::staff, 404, "记录不存在"},
        {"DELETE", path, nullptr, As::viewer, 403, "只读账号无写权限"},
    });
    // The two disputes created above are still there: no refused request added or removed a row.
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM disputes"), 2);

    ASSERT_EQ(api.del(path, As::staff).status, 200);
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM disputes"), 1);
    EXPECT_EQ(op_log(api, "delete", "dispute")["target_id"], did);
}

// A link must lead to a row: a missing household, resident or grid is refused naming the field, on
// saving and on an update; an update keeps a link whose grid was deleted since, but none may be made to it.
TEST_F(DisputesTest, LinksToNothingAreRefusedNamingTheField) {
    // Real rows for the three links, so that each refusal below can come from the one field that
    // is changed.
    const auto hh = make_household(api, "001", "张大山");
    const auto rid = make_resident(api, hh, "张小山");
    const auto grid = exec(api, "INSERT INTO grids(name) VALUES('一网格')");
    const Json linked{{"title", "漏水"}, {"household_id", hh}, {"resident_id", rid}, {"grid_id", grid}};
    const auto created = api.post("/api/disputes", linked, As::staff);
    ASSERT_EQ(created.status, 200) << created.body;
    const std::string path = "/api/disputes/" + value_text(created.json["id"]);
    // No WHERE is needed while the table holds a single dispute, and a row added by a refused POST
    // would show up as a second one.
    const char* links = "SELECT household_id, resident_id, grid_id FROM disputes";
    const auto stored = rows(api, links);

    std::vector<Refusal> refusals;
    for (const auto& [field, detail] : {std::pair{"household_id", "关联户籍户不存在"}, std::pair{"resident_id", "关联居民不存在"},
                                        std::pair{"grid_id", "所属网格不存在"}}) {
        // A fresh copy each round keeps the other two links valid; otherwise the first bad link
        // could hide the message expected for the next.
        Json body = linked;
        body[field] = 999999;
        refusals.push_back({"POST", "/api/disputes", body, As::staff, 422, detail});
        refusals.push_back({"PUT", path, body, As::staff, 422, detail});
    }
    expect_refusals(api, refusals);
    EXPECT_EQ(rows(api, links), stored);

    // The grid goes while the dispute still holds its id, which the next update sends again
    // unchanged.
    ASSERT_EQ(api.del("/api/grids/" + std::to_string(grid)).status, 200);
    Json closed = linked;
    closed["status"] = "已办结";
    EXPECT_EQ(api.put(path, closed, As::staff).status, 200);
    // The update kept the id of the deleted grid instead of clearing it.
    EXPECT_EQ(rows(api, links), stored);
    // The same body that was accepted at first is now refused, since a new dispute has no earlier
    // link to keep.
    expect_refusals(api, {{"POST", "/api/disputes", linked, As::staff, 422, "所属网格不存在"}});
}

// Four disputes differ in state, category, grid and registering account, so each query has its own
// expected set; the rows are then read for joined names and masking.
TEST_F(DisputesTest, ListSearchesFiltersAndKeepsNonAdminsToTheirOwnWithMine) {
    const auto staff = api.user_id(As::staff);
    const auto grid = exec(api, "INSERT INTO grids(name) VALUES('一网格')");
    const auto other_grid = exec(api, "INSERT INTO grids(name) VALUES('二网格')");
    // Puts the staff account in the first grid, which is one of the two ways a dispute becomes
    // "mine".
    exec(api, "INSERT INTO grid_staff(grid_id, user_id) VALUES(%s,%s)", {grid, staff});
    const auto hh = make_household(api, "001", "张大山");
    const auto rid = make_resident(api, hh, "张小山");
    // Inserts directly, because saving over HTTP would set the account and handler itself. The
    // resident is linked only together with a household, and the handler and phone are the same on
    // each row.
    const auto dispute = [&](const std::string& title, const std::string& status, const std::string& category,
                             const Json& grid_id, const Json& user_id, const Json& household_id = nullptr) {
        return exec(api,
                    "INSERT INTO disputes(title, status, category, grid_id, user_id, household_id, resident_id,"
                    " handler_name, contact_phone) VALUES(%s,%s,%s,%s,%s,%s,%s,'王调解','13812345678')",
                    {title, status, category, grid_id, user_id, household_id,
                     household_id.is_null() ? Json() : Json(rid)});
    };
    // 甲 is the staff account's through its grid alone, having no registering account.
    dispute("甲", "待处理", "矛盾调解", grid, nullptr, hh);
    // 乙 is the staff account's through registration alone, since it lies in the other grid.
    dispute("乙", "处理中", "诉求反映", other_grid, staff);
    dispute("丙", "已办结", "矛盾调解", other_grid, api.user_id(As::admin));
    dispute("丁", "待处理", "其他", nullptr, nullptr);

    // Titles are expected newest first, and the total counts matches over all pages: page 2 of
    // size 3 shows just 甲 with a total of 4. An admin's "mine" narrows nothing, while the viewer,
    // with no grid and no dispute registered, gets an empty list.
    const struct {
        std::string query;
        As as;
        std::vector<std::string> titles;
        int total;
    } cases[] = {
        {"", As::viewer, {"丁", "丙", "乙", "甲"}, 4},
        {"?mine=true", As::staff, {"乙", "甲"}, 2},
        {"?mine=true", As::viewer, {}, 0},
        {"?mine=true", As::admin, {"丁", "丙", "乙", "甲"}, 4},
        {"?status=%E5%BE%85%E5%A4%84%E7%90%86", As::staff, {"丁", "甲"}, 2},          // 待处理
        {"?open=true", As::staff, {"丁", "乙", "甲"}, 3},                                // 待处理 and 处理中
        {"?open=true&mine=true", As::staff, {"乙", "甲"}, 2},
        {"?category=%E8%AF%89%E6%B1%82%E5%8F%8D%E6%98%A0", As::staff, {"乙"}, 1},      // 诉求反映
        {"?q=%20%E5%A4%A7%E5%B1%B1%20", As::staff, {"甲"}, 1},                          // " 大山 ": the head's name
        {"?q=%E7%8E%8B%E8%B0%83", As::staff, {"丁", "丙", "乙", "甲"}, 4},              // 王调: the handler
        {"?page=2&page_size=3", As::staff, {"甲"}, 4},
    };
    for (const auto& c : cases) {
        const auto r = api.get("/api/disputes" + c.query, c.as);
        // ASSERT ends the test here, so the item list isn't read from an error body.
        ASSERT_EQ(r.status, 200) << c.query << " " << r.body;
        EXPECT_EQ(titles(r), c.titles) << c.query;
        EXPECT_EQ(r.json["total"], c.total) << c.query;
    }

    const auto linked = api.get("/api/disputes?q=%E7%94%B2", As::staff).json["items"][0];  // 甲
    EXPECT_EQ(linked["head_name"], "张大山");
    EXPECT_EQ(linked["household_no"], "001");
    EXPECT_EQ(linked["grid_name"], "一网格");
    EXPECT_EQ(linked["resident_name"], "张小山");
    // 丁 has no household, resident or grid; it must still be listed, with null in the joined
    // fields.
    const auto bare = api.get("/api/disputes?q=%E4%B8%81", As::staff).json["items"][0];  // 丁
    for (const char* key : {"head_name", "household_no", "grid_name", "resident_name"}) EXPECT_TRUE(bare[key].is_null()) << key;

    // The contact phone is masked for a viewer only; writers send it back whole on an update.
    for (const auto& [as, phone] : {std::pair{As::viewer, "138****5678"}, std::pair{As::staff, "13812345678"},
                                    std::pair{As::admin, "13812345678"}})
        EXPECT_EQ(api.get("/api/disputes", as).json["items"][0]["contact_phone"], phone);
    // Pages start at 1 and a page size of 201 is over the limit; both are refused, not adjusted to
    // the nearest allowed value.
    for (const char* bad : {"?page=0", "?page_size=201"}) EXPECT_EQ(api.get(std::string("/api/disputes") + bad).status, 422);
    EXPECT_EQ(api.get("/api/disputes", As::anon).status, 401);
}

}  // namespace
}  // namespace vamor::test
