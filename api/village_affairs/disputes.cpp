/*
 * Serves the dispute register: a filtered, paged list and the create, update and delete routes.
 * Both create and update parse the body into a DisputeIn, turn it into parameters with
 * column_values and check the links before writing. The SQL column lists are built from kColumns,
 * so that array and column_values must stay in step. Each write is logged only after its database
 * block has ended without an error.
 */
#include "api/village_affairs/disputes.hpp"

#include "api/form_fields.hpp"
#include "api/paging.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

constexpr const char* kDisputeMissing = "记录不存在";

// The body as parsed, not yet trimmed; column_values does the trimming. An empty optional is
// stored as NULL.
struct DisputeIn {
    std::string title, category, status, contact_name, contact_phone, content, result, handler_name, remark;
    std::optional<std::int64_t> household_id, resident_id, grid_id;
    std::optional<std::string> occur_date, close_date;
};

// Used for create and update alike, so an update replaces the whole record: a field left out of
// the body gets its default here and overwrites the stored value.
DisputeIn parse_dispute_in(const Body& body) {
    web::Fields f(body);
    DisputeIn in;
    in.title = f.text("title");
    in.category = f.text("category", "矛盾调解");
    in.status = f.text("status", "待处理");
    in.household_id = f.opt_integer("household_id");
    in.resident_id = f.opt_integer("resident_id");
    in.grid_id = f.opt_integer("grid_id");
    in.contact_name = f.text("contact_name", "");
    in.contact_phone = f.text("contact_phone", "");
    in.content = f.text("content", "");
    in.result = f.text("result", "");
    in.handler_name = f.text("handler_name", "");
    in.remark = f.text("remark", "");
    in.occur_date = date_or_null(f, "occur_date", false);
    in.close_date = date_or_null(f, "close_date", false);
    f.done();
    return in;
}

// Catches a field that was sent but holds only blanks, which the defaults in parse_dispute_in do
// not cover: "  " as status becomes 待处理.
std::string or_default(const std::string& text, const char* fallback) {
    std::string out = trim(text);
    return out.empty() ? fallback : out;
}

// Every column a write sets but user_id, in the order of kColumns.
constexpr const char* kColumns[] = {"title",        "category",      "status",  "household_id", "resident_id",
                                    "grid_id",      "contact_name",  "contact_phone", "content", "result",
                                    "handler_name", "occur_date",    "close_date", "remark"};

// The values must follow kColumns position by position, since the SQL binds them by order alone; a
// swap would put data in the wrong column. The handler is a separate argument because create may
// fill it from the user while update takes it from the body.
db::Params column_values(const DisputeIn& in, const std::string& handler) {
    return {trim(in.title),          or_default(in.category, "矛盾调解"),
            or_default(in.status, "待处理"), json_or_null(in.household_id),
            json_or_null(in.resident_id),  json_or_null(in.grid_id),
            trim(in.contact_name),   trim(in.contact_phone),
            trim(in.content),        trim(in.result),
            trim(handler),           json_or_null(in.occur_date),
            json_or_null(in.close_date),  trim(in.remark)};
}

// A link must lead to a row: a household, resident or grid id that none has is refused, naming the
// field. On an update a link kept as stored passes, even when what it named has gone since (a deleted
// grid leaves its disputes' links as they are, and the page sends them back unchanged).
void check_links(db::Connection& conn, const DisputeIn& in, const std::optional<db::Row>& stored = std::nullopt) {
    // Table and column names come from this fixed list, so joining them into the SQL is sound;
    // only the id is bound. The members refer into `in` and are used only during this call.
    const struct {
        const std::optional<std::int64_t>& id;
        const char* column;
        const char* table;
        const char* missing;
    } links[] = {
        {in.household_id, "household_id", "households", "关联户籍户不存在"},
        {in.resident_id, "resident_id", "residents", "关联居民不存在"},
        {in.grid_id, "grid_id", "grids", "所属网格不存在"},
    };
    for (const auto& link : links) {
        if (!link.id) continue;
        // With stored grid 7, sending 7 again skips the lookup, while sending 8 must find a grid.
        // A stored NULL never matches, so a newly set link is checked.
        if (stored) {
            const Json& kept = (*stored)[link.column];
            if (!kept.is_null() && json_int(kept) == *link.id) continue;
        }
        if (!conn.fetch_one(std::string("SELECT id FROM ") + link.table + " WHERE id=%s", {*link.id}))
            throw HttpError(422, link.missing);
    }
}

void list_disputes(App& app, const Services& s) {
    app.get("/api/disputes", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        const std::string q = trim(rq.query_text("q"));
        const std::string status = trim(rq.query_text("status"));
        const std::string category = trim(rq.query_text("category"));
        const bool open_only = rq.query_bool("open", false);  // 未办结: 待处理 or 处理中
        // For an admin the flag is ignored, so mine=1 still lists everybody's disputes.
        const bool only_mine = rq.query_bool("mine", false) && string_at(user, "role") != "admin";
        const Paging page = read_paging(rq, 50, 200);
        // The always-true condition lets each filter append itself with AND. Parameters must be
        // pushed in the same order as their marks are appended.
        std::string where = " WHERE 1=1";
        db::Params params;
        if (!q.empty()) {
            where += " AND (d.title LIKE %s OR d.content LIKE %s OR d.handler_name LIKE %s OR h.head_name LIKE %s)";
            params.insert(params.end(), 4, like_pattern(q));
        }
        if (!status.empty()) {
            where += " AND d.status=%s";
            params.push_back(status);
        }
        if (!category.empty()) {
            where += " AND d.category=%s";
            params.push_back(category);
        }
        // Combines with the status filter rather than replacing it: a status outside these two
        // together with open=1 gives an empty list.
        if (open_only) where += " AND d.status IN ('待处理','处理中')";
        // Mine means entered by the user or lying in a grid the user is staff of, so the id is
        // bound twice.
        if (only_mine) {
            where += " AND (d.user_id=%s OR d.grid_id IN (SELECT grid_id FROM grid_staff WHERE user_id=%s))";
            params.insert(params.end(), 2, user["id"]);
        }
        // LEFT joins keep disputes without links in the list. The count uses the same joins
        // because the search may refer to h.head_name.
        const std::string from = " FROM disputes d LEFT JOIN households h ON h.id=d.household_id"
                                 " LEFT JOIN grids g ON g.id=d.grid_id LEFT JOIN residents r ON r.id=d.resident_id";
        auto block = s.db();
        // The count must run before the page parameters are added, as its SQL has no marks for
        // them. With only q given it binds 4 values, and the page query then binds 6.
        const Json total = block->fetch_value("SELECT COUNT(*)" + from + where, params);
        params.push_back(page.size);
        params.push_back(page.offset());
        auto items = block->fetch_all("SELECT d.*, h.head_name, h.household_no, g.name AS grid_name, r.name AS resident_name" +
                                          from + where + " ORDER BY d.id DESC LIMIT %s OFFSET %s",
                                      params);
        // A viewer sees the contact's phone masked like every other; writers need it plain to send
        // the whole record back.
        const bool plain = s.can_see_plain(user, true);
        for (auto& item : items) item["contact_phone"] = s.mask_phone(item["contact_phone"], plain);
        return Json{{"total", json_int(total)}, {"items", std::move(items)}};
    });
}

void create_dispute(App& app, const Services& s) {
    app.post("/api/disputes", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const DisputeIn in = parse_dispute_in(rq.body());
        if (trim(in.title).empty()) throw HttpError(400, "请填写标题");
        // The handler falls back from the form to the user's display name and then to the
        // username. Update has no such fallback, so a handler can be cleared there.
        std::string handler = trim(in.handler_name);
        if (handler.empty()) handler = trim(string_at(user, "display_name"));
        if (handler.empty()) handler = string_at(user, "username");
        db::Params params = column_values(in, handler);
        // Goes last because user_id is appended after the kColumns names in the INSERT: 14 columns
        // plus this one make 15 marks.
        params.push_back(user["id"]);
        std::string columns, marks;
        for (const char* column : kColumns) {
            columns += std::string(column) + ", ";
            marks += "%s,";
        }
        std::int64_t id = 0;
        {
            auto block = s.db();
            check_links(block.conn(), in);
            id = block->execute("INSERT INTO disputes(" + columns + "user_id) VALUES(" + marks + "%s)", params).lastrowid;
        }
        s.write_log(user, "create", "dispute", id, in.title);
        return Json{{"id", id}};
    });
}

void update_dispute(App& app, const Services& s) {
    app.put("/api/disputes/{did}", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t did = rq.path_int("did");
        const DisputeIn in = parse_dispute_in(rq.body());
        db::Params params = column_values(in, in.handler_name);
        // The id belongs to the WHERE mark, which follows all the SET marks, so it must be pushed
        // last.
        params.push_back(did);
        std::string set;
        for (const char* column : kColumns) set += (set.empty() ? "" : ", ") + std::string(column) + "=%s";
        {
            auto block = s.db();
            // Reads exactly the three columns check_links compares and also tells a missing record
            // from an existing one, before anything is written.
            const auto stored = block->fetch_one("SELECT household_id, resident_id, grid_id FROM disputes WHERE id=%s", {did});
            if (!stored) throw HttpError(404, kDisputeMissing);
            check_links(block.conn(), in, stored);
            block->execute("UPDATE disputes SET " + set + " WHERE id=%s", params);
        }
        s.write_log(user, "update", "dispute", did, in.title);
        return Json{{"ok", true}};
    });
}

void delete_dispute(App& app, const Services& s) {
    app.del("/api/disputes/{did}", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t did = rq.path_int("did");
        {
            auto block = s.db();
            // The row count alone shows whether the record existed, so no prior read is needed.
            // The throw also skips the log entry below.
            if (block->execute("DELETE FROM disputes WHERE id=%s", {did}).rowcount <= 0)
                throw HttpError(404, kDisputeMissing);
        }
        s.write_log(user, "delete", "dispute", did);
        return Json{{"ok", true}};
    });
}

}  // namespace

void register_disputes(App& app, const Services& s) {
    list_disputes(app, s);
    create_dispute(app, s);
    update_dispute(app, s);
    delete_dispute(app, s);
}

}  // namespace vamor::api
