// Notices over real HTTP: saving with its refusals and op-log rows, and the list with drafts only
// for those who may write, search, pinned-first order and paging.
#include "support/register_helpers.hpp"

namespace vamor::test {
namespace {

using NoticesTest = ApiTest;

// Keeps the order of the answer, so comparing the result with a list of titles checks the sorting
// too.
Json titles(const HttpReply& r) {
    Json out = Json::array();
    for (const auto& item : r.json["items"]) out.push_back(item["title"]);
    return out;
}

TEST_F(NoticesTest, SaveUpdateAndDeleteWithTheirRefusals) {
    // Status 5 is neither draft (0) nor published (1). It is accepted and stored as 1, and the pin
    // that was left out is stored as 0.
    const auto created = api.post("/api/notices", {{"title", "  春耕通知 "}, {"content", "带好农具"}, {"status", 5}},
                                  As::staff);
    ASSERT_EQ(created.status, 200) << created.body;
    const auto id = created.json["id"].get<std::int64_t>();
    EXPECT_EQ(created.json, (Json{{"id", id}}));
    auto row = rows(api, "SELECT title, content, is_pinned, status, user_id FROM notices WHERE id=%s", {id});
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0], (Json{{"title", "春耕通知"}, {"content", "带好农具"}, {"is_pinned", 0}, {"status", 1},
                            {"user_id", api.user_id(As::staff)}}));
    // The logged detail is the trimmed title, as stored.
    EXPECT_EQ(op_log(api, "create", "notice"),
              (Json{{"user_id", api.user_id(As::staff)}, {"target_id", id}, {"detail", "春耕通知"}}));

    const std::string path = "/api/notices/" + std::to_string(id);
    // The caller here is not the author, which lets the check below show that an update does not
    // take over user_id.
    const auto updated = api.put(path, {{"title", "春耕通知（改）"}, {"is_pinned", true}, {"status", 0}});
    ASSERT_EQ(updated.status, 200) << updated.body;
    EXPECT_EQ(updated.json, (Json{{"ok", true}}));
    row = rows(api, "SELECT title, content, is_pinned, status, user_id FROM notices WHERE id=%s", {id});
    // Content absent from the body is stored empty; the author stays.
    EXPECT_EQ(row[0], (Json{{"title", "春耕通知（改）"}, {"content", ""}, {"is_pinned", 1}, {"status", 0},
                            {"user_id", api.user_id(As::staff)}}));
    EXPECT_EQ(op_log(api, "update", "notice")["detail"], "春耕通知（改）");

    // A title that is blank after trimming, a full-width space included, is refused with 400. A
    // missing title, a status of the wrong type and a title of 201 characters are 422. An empty
    // detail in a case means that only the status code is compared.
    const struct {
        std::string method, path;
        Json body;
        As as;
        int status;
        std::string detail;
    } refusals[] = {
        {"POST", "/api/notices", {{"title", "  "}}, As::admin, 400, "标题不能为空"},
        {"PUT", path, {{"title", "　"}}, As::admin, 400, "标题不能为空"},
        {"PUT", "/api/notices/99999", {{"title", "无此通知"}}, As::admin, 404, "通知不存在"},
        {"DELETE", "/api/notices/99999", nullptr, As::admin, 404, "通知不存在"},
        {"POST", "/api/notices", {{"title", "只读"}}, As::viewer, 403, "只读账号无写权限"},
        {"DELETE", path, nullptr, As::viewer, 403, "只读账号无写权限"},
        {"POST", "/api/notices", {{"content", "无标题"}}, As::admin, 422, ""},
        {"POST", "/api/notices", {{"title", "x"}, {"status", "草稿"}}, As::admin, 422, ""},
        {"POST", "/api/notices", {{"title", std::string(201, 'x')}}, As::admin, 422, ""},
    };
    for (const auto& c : refusals) {
        // A null body stands for a request without any body, which is what the DELETE cases need;
        // dumping it would send the text "null".
        const auto r = api.send(c.method, c.path, c.body.is_null() ? std::nullopt : std::optional(c.body.dump()), c.as);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body;
        if (!c.detail.empty()) {
            EXPECT_EQ(r.detail(), c.detail) << c.method << " " << c.path;
        }
    }
    // The refused calls added nothing, and the refused update and delete left the notice as it
    // was.
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM notices"), 1);
    EXPECT_EQ(value(api, "SELECT title FROM notices WHERE id=%s", {id}), "春耕通知（改）");

    const auto deleted = api.del(path, As::staff);
    ASSERT_EQ(deleted.status, 200);
    EXPECT_EQ(deleted.json, (Json{{"ok", true}}));
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM notices"), 0);
    EXPECT_EQ(op_log(api, "delete", "notice")["target_id"], id);
    // Deleting the same notice again finds nothing and reports it as missing, so the delete is not
    // silently repeatable.
    EXPECT_EQ(api.del(path).detail(), "通知不存在");
}

TEST_F(NoticesTest, ListShowsDraftsOnlyToWritersPinnedFirstNewestNext) {
    const auto author = api.user_id(As::staff);
    // Inserts directly, so that pin and status are exactly what the case needs and all notices
    // have one author.
    const auto notice = [&](const std::string& title, const std::string& content, int pinned, int status) {
        return exec(api, "INSERT INTO notices(title, content, is_pinned, status, user_id) VALUES(%s,%s,%s,%s,%s)",
                    {title, content, pinned, status, author});
    };
    // The order of these four calls matters: among notices with the same pin, the one inserted
    // later is expected first.
    notice("旧通知", "打扫卫生", 0, 1);
    notice("置顶通知", "防汛值班", 1, 1);
    // Only the content holds the word searched for below, which shows that the search reads more
    // than the title.
    notice("草稿", "防汛物资", 0, 0);
    notice("新通知", "医保缴费", 0, 1);

    // A viewer who asks for drafts gets no error, just the published notices, and the total leaves
    // the draft out as well. Blanks around the search text are trimmed. Page 2 with three to a
    // page holds the fourth notice, while the total stays 4.
    const struct {
        std::string query;
        As as;
        Json titles;
        int total;
    } cases[] = {
        {"", As::viewer, {"置顶通知", "新通知", "旧通知"}, 3},
        {"?include_draft=true", As::viewer, {"置顶通知", "新通知", "旧通知"}, 3},
        {"?include_draft=true", As::staff, {"置顶通知", "新通知", "草稿", "旧通知"}, 4},
        {"?include_draft=true", As::admin, {"置顶通知", "新通知", "草稿", "旧通知"}, 4},
        {"?include_draft=true&q=%20%E9%98%B2%E6%B1%9B%20", As::staff, {"置顶通知", "草稿"}, 2},  // " 防汛 "
        {"?q=%E6%96%B0", As::admin, {"新通知"}, 1},                                                // "新"
        {"?include_draft=true&page=2&page_size=3", As::admin, {"旧通知"}, 4},
    };
    for (const auto& c : cases) {
        const auto r = api.get("/api/notices" + c.query, c.as);
        ASSERT_EQ(r.status, 200) << c.query << " " << r.body;
        EXPECT_EQ(titles(r), c.titles) << c.query;
        EXPECT_EQ(r.json["total"], c.total) << c.query;
    }
    // The pinned notice leads even on a page of one. The author's names are not columns inserted
    // above; they come from the user behind user_id.
    const auto first = api.get("/api/notices?page_size=1", As::viewer).json["items"][0];
    EXPECT_EQ(first["author_name"], "staff用户");
    EXPECT_EQ(first["author_username"], "staff");
    EXPECT_EQ(first["is_pinned"], 1);
    // The page size must be between 1 and 100 and the page at least 1.
    for (const char* bad : {"?page=0", "?page_size=0", "?page_size=101"})
        EXPECT_EQ(api.get(std::string("/api/notices") + bad).status, 422) << bad;
    EXPECT_EQ(api.get("/api/notices", As::anon).status, 401);
}

}  // namespace
}  // namespace vamor::test
