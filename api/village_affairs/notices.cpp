/*
 * Serves the notices: a paged list, and create, update and delete for users who pass
 * require_write. Create and update share parse_notice_in, which reduces the status to 1 for
 * published or 0 for draft, the value the list filters on. Each write runs in its own db block and
 * is logged after that block has ended.
 */
#include "api/village_affairs/notices.hpp"

#include "api/form_fields.hpp"
#include "api/paging.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

constexpr const char* kNoticeMissing = "通知不存在";

// The defaults match those used for missing fields: not pinned and published.
struct NoticeIn {
    std::string title;
    std::string content;
    bool is_pinned = false;
    std::int64_t status = 1;
};

NoticeIn parse_notice_in(const Body& body) {
    Fields f(body);
    NoticeIn in;
    if (!f.has("title")) f.text("title");  // records "field required"
    // Trimming can leave nothing of a title of blanks, which the check after f.done() turns into a
    // 400.
    in.title = trim(text_within(f, "title", 200));
    in.content = f.opt_text("content").value_or("");
    in.is_pinned = f.boolean("is_pinned", false);
    // Any number other than 0 is stored as 1, so 5 and -1 both mean published. The list compares
    // with exactly 1 and would otherwise hide such a notice.
    in.status = f.integer("status", 1) != 0 ? 1 : 0;
    f.done();
    if (in.title.empty()) throw HttpError(400, "标题不能为空");
    return in;
}

void list_notices(App& app, const Services& s) {
    app.get("/api/notices", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        const std::string q = trim(rq.query_text("q"));
        const bool drafts = rq.query_bool("include_draft", false);
        const Paging page = read_paging(rq, 20, 100);
        const std::string role = string_at(user, "role");
        // The condition that is always true lets each filter below be added with AND, whether or
        // not another came before it.
        std::string where = " WHERE 1=1";
        db::Params params;
        // Drafts need both the request flag and one of the two roles. For other users the flag is
        // ignored without an error and they get the published notices.
        if (!(drafts && (role == "admin" || role == "staff"))) where += " AND n.status=1";
        if (!q.empty()) {
            where += " AND (n.title LIKE %s OR n.content LIKE %s)";
            // One copy for the title and one for the content.
            params.insert(params.end(), 2, like_pattern(q));
        }
        auto block = s.db();
        // The count runs before the page size and offset join the parameters, as its text has no
        // placeholders for them.
        const Json total = block->fetch_value("SELECT COUNT(*) FROM notices n" + where, params);
        params.push_back(page.size);
        params.push_back(page.offset());
        // The left join keeps a notice whose author is not in users, with null author names.
        // Pinned notices come first, then the newest id.
        auto items = block->fetch_all(
            "SELECT n.*, u.display_name AS author_name, u.username AS author_username FROM notices n"
            " LEFT JOIN users u ON u.id=n.user_id" +
                where + " ORDER BY n.is_pinned DESC, n.id DESC LIMIT %s OFFSET %s",
            params);
        return Json{{"total", json_int(total)}, {"items", std::move(items)}};
    });
}

void create_notice(App& app, const Services& s) {
    app.post("/api/notices", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const NoticeIn in = parse_notice_in(rq.body());
        std::int64_t id = 0;
        {
            auto block = s.db();
            id = block
                     ->execute("INSERT INTO notices(title, content, is_pinned, status, user_id) VALUES(%s,%s,%s,%s,%s)",
                               {in.title, in.content, in.is_pinned ? 1 : 0, in.status, user["id"]})
                     .lastrowid;
        }
        s.write_log(user, "create", "notice", id, in.title);
        return Json{{"id", id}};
    });
}

// Stores the whole form: content left out becomes empty, and a status left out publishes a draft.
// The author column is not in the UPDATE, so the notice stays with the user who created it.
void update_notice(App& app, const Services& s) {
    app.put("/api/notices/{nid}", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t nid = rq.path_int("nid");
        const NoticeIn in = parse_notice_in(rq.body());
        {
            auto block = s.db();
            // Checked before writing, so an unknown id gives 404 and no log entry.
            if (!block->fetch_one("SELECT id FROM notices WHERE id=%s", {nid})) throw HttpError(404, kNoticeMissing);
            block->execute("UPDATE notices SET title=%s, content=%s, is_pinned=%s, status=%s WHERE id=%s",
                           {in.title, in.content, in.is_pinned ? 1 : 0, in.status, nid});
        }
        s.write_log(user, "update", "notice", nid, in.title);
        return Json{{"ok", true}};
    });
}

void delete_notice(App& app, const Services& s) {
    app.del("/api/notices/{nid}", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t nid = rq.path_int("nid");
        {
            auto block = s.db();
            // The delete itself shows whether the notice existed: no row removed gives 404.
            if (block->execute("DELETE FROM notices WHERE id=%s", {nid}).rowcount <= 0)
                throw HttpError(404, kNoticeMissing);
        }
        s.write_log(user, "delete", "notice", nid);
        return Json{{"ok", true}};
    });
}

}  // namespace

// The handlers refer to `s` without copying it, so it must outlive them.
void register_notices(App& app, const Services& s) {
    list_notices(app, s);
    create_notice(app, s);
    update_notice(app, s);
    delete_notice(app, s);
}

}  // namespace vamor::api
