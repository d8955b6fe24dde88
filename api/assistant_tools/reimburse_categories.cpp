/*
 * Keeps the shared list of cost categories and lets other code turn a typed name into a category.
 * Reimbursement entries store the category's name, not its id, so a rename here must also rewrite
 * entries and a delete must first look for entries using the name. The four routes pass the portal
 * gate before they touch the table. resolve_category is the way in for entry and bundle code,
 * which calls it on its own connection inside a transaction.
 */
#include "api/assistant_tools/reimburse_categories.hpp"

#include "api/assistant_tools/portal_gate.hpp"
#include "api/storage/transaction.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

constexpr std::size_t kNameMax = 64;
constexpr const char* kMissing = "费用项不存在";

// `lock` is appended after the WHERE clause, so it must be empty or a locking suffix such as the
// one db::locking_read gives.
std::optional<Category> find_category(db::Connection& conn, const std::string& name, const char* lock = "") {
    const auto row =
        conn.fetch_one(std::string("SELECT name, require_project FROM reimburse_categories WHERE name=%s") + lock, {name});
    if (!row) return std::nullopt;
    // Only a stored 1 demands a project; any other value reads as false.
    return Category{(*row)["name"].get<std::string>(), json_int((*row)["require_project"]) == 1};
}

struct CategoryIn {
    std::string name;
    bool require_project = false;
};

// Trims first and cuts to kNameMax afterwards, the same steps as resolve_category, so a name saved
// here is found again when an entry sends the same text.
CategoryIn parse_category_in(const Body& body) {
    Fields f(body);
    CategoryIn in{u8_truncate(trim(f.text("name", "")), kNameMax), f.boolean("require_project", false)};
    f.done();
    if (in.name.empty()) throw HttpError(400, "请填写费用项名称");
    return in;
}

// Reads the stored name along with the id, because update and remove need that name to find the
// entries that refer to the category.
db::Row require_category(db::Connection& conn, std::int64_t cid) {
    auto row = conn.fetch_one("SELECT id, name FROM reimburse_categories WHERE id=%s", {cid});
    if (!row) throw HttpError(404, kMissing);
    return std::move(*row);
}

void list(App& app, const Services& s) {
    app.get("/api/portal/reimburse/categories", [&s](Request& rq) -> Reply {
        require_portal_finance(s, rq);
        auto block = s.db();
        return Json{{"items", block->fetch_all("SELECT * FROM reimburse_categories ORDER BY name")}};
    });
}

void add(App& app, const Services& s) {
    app.post("/api/portal/reimburse/categories", [&s](Request& rq) -> Reply {
        const Json user = require_portal_write(s, rq);
        const CategoryIn in = parse_category_in(rq.body());
        auto block = s.db();
        // The duplicate check and the insert share one transaction.
        db::begin_transaction(block.conn());
        if (find_category(block.conn(), in.name)) throw HttpError(400, "该费用项已存在");
        const auto id = block
                            ->execute("INSERT INTO reimburse_categories(name, require_project, created_by, created_at, "
                                      "updated_at) VALUES(%s,%s,%s,%s,%s)",
                                      {in.name, in.require_project ? 1 : 0, user["id"], now_local(), now_local()})
                            .lastrowid;
        return Json{{"id", id}};
    });
}

void update(App& app, const Services& s) {
    app.put("/api/portal/reimburse/categories/{cid}", [&s](Request& rq) -> Reply {
        require_portal_write(s, rq);
        const std::int64_t cid = rq.path_int("cid");
        const CategoryIn in = parse_category_in(rq.body());
        auto block = s.db();
        auto& conn = block.conn();
        db::begin_transaction(conn);
        const db::Row old = require_category(conn, cid);
        // The row's own id is left out of the duplicate check, so a request that keeps the name
        // and only changes require_project goes through.
        if (conn.fetch_one("SELECT id FROM reimburse_categories WHERE name=%s AND id<>%s", {in.name, cid}))
            throw HttpError(400, "该费用项名称已存在");
        conn.execute("UPDATE reimburse_categories SET name=%s, require_project=%s, updated_at=%s WHERE id=%s",
                     {in.name, in.require_project ? 1 : 0, now_local(), cid});
        // Entries inside a bundle keep the name they were bundled under.
        if (old["name"] != in.name)
            conn.execute("UPDATE reimburse_records SET category=%s WHERE category=%s AND parent_id IS NULL",
                         {in.name, old["name"]});
        return Json{{"ok", true}};
    });
}

void remove(App& app, const Services& s) {
    app.del("/api/portal/reimburse/categories/{cid}", [&s](Request& rq) -> Reply {
        require_portal_write(s, rq);
        const std::int64_t cid = rq.path_int("cid");
        auto block = s.db();
        auto& conn = block.conn();
        db::begin_transaction(conn);
        const db::Row category = require_category(conn, cid);
        // One hit is enough to refuse, hence LIMIT 1. Entries of every clerk count, but only
        // top-level ones; names held inside a bundle do not block the delete.
        if (conn.fetch_one("SELECT id FROM reimburse_records WHERE category=%s AND parent_id IS NULL LIMIT 1",
                           {category["name"]}))
            throw HttpError(400, "该费用项已有报账记录，不能删除");
        conn.execute("DELETE FROM reimburse_categories WHERE id=%s", {cid});
        return Json{{"ok", true}};
    });
}

}  // namespace

// Looks the name up first and inserts only on a miss. The insert runs on the caller's connection
// and so belongs to the caller's open transaction. A category made this way never requires a
// project, so a caller that refuses on require_project is always refusing one that already
// existed.
Category resolve_category(db::Connection& conn, const std::string& name, const Json& user_id) {
    const std::string wanted = u8_truncate(trim(name), kNameMax);
    if (wanted.empty()) throw HttpError(400, "请选择或填写费用项");
    if (auto found = find_category(conn, wanted)) return *found;
    try {
        conn.execute("INSERT INTO reimburse_categories(name, require_project, created_by, created_at, updated_at) "
                     "VALUES(%s,0,%s,%s,%s)",
                     {wanted, user_id, now_local(), now_local()});
    } catch (const db::IntegrityError&) {
        // Another request created it meanwhile: the latest row, not this transaction's snapshot.
        if (auto found = find_category(conn, wanted, db::locking_read(conn))) return *found;
        // No row of that name even in the latest data means the insert failed for another reason,
        // so the error goes on to the caller.
        throw;
    }
    // Matches the 0 just inserted for require_project, which saves reading the row back.
    return Category{wanted, false};
}

void register_reimburse_categories(App& app, const Services& s) {
    list(app, s);
    add(app, s);
    update(app, s);
    remove(app, s);
}

}  // namespace vamor::api
