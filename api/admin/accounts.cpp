/*
 * Serves the administrator routes that list the operation log and list, create and change
 * accounts. Each handler checks for an administrator before it reads anything else, then opens a
 * database block from the shared services. Creation and change parse the body first, check it
 * against the stored rows, write, and add the log entry after the database block has closed. Reads
 * and writes cope with databases that still lack newer account columns, by reading less or by
 * answering 400.
 */
#include "api/admin/accounts.hpp"

#include "api/admin/account_cadre.hpp"
#include "api/admin/account_in.hpp"
#include "api/admin/account_insert.hpp"
#include "api/schema/accounts_schema.hpp"
#include "api/paging.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

constexpr std::size_t kPinMin = 4;


bool too_short_pin(const std::optional<std::string>& pin) { return pin && u8_length(*pin) < kPinMin; }

// ---- operation log ----

void list_op_logs(App& app, const Services& s) {
    app.get("/api/op_logs", [&s](Request& rq) -> Reply {
        s.require_admin(rq);
        const std::string q = trim(rq.query_text("q"));
        const std::string action = trim(rq.query_text("action"));
        const Paging page = read_paging(rq, 50, 200);
        std::string where = " WHERE 1=1";
        db::Params params;
        if (!q.empty()) {
            where += " AND (l.detail LIKE %s OR l.target_type LIKE %s OR u.username LIKE %s OR u.display_name LIKE %s)";
            // The search text fills four placeholders, one for each LIKE above, so the number of
            // copies must follow the number of columns searched.
            params.insert(params.end(), 4, like_pattern(q));
        }
        if (!action.empty()) {
            where += " AND l.action=%s";
            params.push_back(action);
        }
        const std::string from = " FROM op_logs l LEFT JOIN users u ON u.id=l.user_id";
        auto block = s.db();
        // The count runs before size and offset join the parameters, because its SQL has no
        // placeholders for them. With a search and an action it binds five values, and the page
        // query below binds seven.
        const Json total = block->fetch_value("SELECT COUNT(*)" + from + where, params);
        params.push_back(page.size);
        params.push_back(page.offset());
        auto items = block->fetch_all(
            "SELECT l.id, l.user_id, l.action, l.target_type, l.target_id, l.detail, l.created_at, u.username, "
            "u.display_name" + from + where + " ORDER BY l.id DESC LIMIT %s OFFSET %s",
            params);
        return Json{{"total", json_int(total)}, {"items", std::move(items)}};
    });
}

// ---- account list ----

// The accounts with their cadres; on a database without the roster table, or still without the
// newer account columns, as much as can be read.
std::vector<db::Row> read_accounts(db::Connection& conn) {
    constexpr const char* kBase = "SELECT u.id, u.username, u.display_name, u.role, u.status, u.created_at";
    constexpr const char* kFlags =
        ", COALESCE(u.is_reimburse_clerk, 0) AS is_reimburse_clerk, "
        "CASE WHEN COALESCE(u.portal_pin_hash, '')<>'' THEN 1 ELSE 0 END AS has_portal_pin, u.committee_member_id";
    const std::string with_cadre = std::string(kBase) + kFlags +
                                   ", cm.name AS cadre_name, cm.role_title AS cadre_role, cm.team_type AS cadre_team_type "
                                   "FROM users u LEFT JOIN committee_members cm ON cm.id=u.committee_member_id ORDER BY u.id";
    // Widest query first: a failure drops the cadre join, a second one also drops the clerk, pin
    // and binding columns. The last query stands outside the loop, so its error reaches the
    // caller.
    for (const std::string& sql : {with_cadre, std::string(kBase) + kFlags + " FROM users u ORDER BY u.id"}) {
        try {
            return conn.fetch_all(sql);
        } catch (const db::DbError&) {
            // Fall back to fewer columns.
        }
    }
    return conn.fetch_all(std::string(kBase) + " FROM users u ORDER BY u.id");
}

Json account_item(const db::Row& row) {
    Json item = Json::object();
    for (const char* key : {"id", "username", "display_name", "role", "status", "created_at"}) item[key] = row[key];
    // Columns that a narrower query did not read default to 0 or null, so the item has the same
    // keys on every database.
    item["is_reimburse_clerk"] = json_int(row.value("is_reimburse_clerk", Json(0))) ? 1 : 0;
    item["has_portal_pin"] = json_int(row.value("has_portal_pin", Json(0))) ? 1 : 0;
    const auto cadre_id = web::json_to_int(row.value("committee_member_id", Json(nullptr)));
    item["committee_member_id"] = cadre_id ? Json(*cadre_id) : Json(nullptr);
    for (const char* key : {"cadre_name", "cadre_role", "cadre_team_type"}) item[key] = row.value(key, Json(nullptr));
    item["cadre_label"] = cadre_label(value_text(item["cadre_name"]), value_text(item["cadre_role"]),
                                      value_text(item["cadre_team_type"]));
    return item;
}

void list_users(App& app, const Services& s) {
    app.get("/api/users", [&s](Request& rq) -> Reply {
        s.require_admin(rq);
        Json items = Json::array();
        {
            auto block = s.db();
            for (const auto& row : read_accounts(block.conn())) items.push_back(account_item(row));
        }
        return Json{{"items", std::move(items)}};
    });
}

// ---- account creation ----

void create_user(App& app, const Services& s) {
    app.post("/api/users", [&s](Request& rq) -> Reply {
        const Json user = s.require_admin(rq);
        const UserIn in = parse_user_in(rq.body());
        if (too_short_pin(in.portal_pin)) throw HttpError(400, "二次密码至少4位");
        if (in.is_reimburse_clerk && !in.portal_pin) throw HttpError(400, "报账员必须设置二次密码（至少4位）");
        std::int64_t id = 0;
        {
            auto block = s.db();
            auto& conn = block.conn();
            const auto cadre = resolve_committee_member(conn, in.committee_member_id);
            // The display name sent wins, then the cadre's name, then the user name, so an account
            // never starts with an empty one.
            std::string display_name = in.display_name;
            if (display_name.empty() && cadre) display_name = trim(cadre->name);
            if (display_name.empty()) display_name = in.username;
            if (cadre) require_cadre_unbound(conn, cadre->id);
            id = insert_account(conn, {.username = in.username,
                                       .password_hash = s.hash_password(in.password),
                                       .display_name = display_name,
                                       .role = in.role,
                                       .is_reimburse_clerk = in.is_reimburse_clerk,
                                       .pin_hash = in.portal_pin ? s.hash_password(*in.portal_pin) : std::string(),
                                       .cadre_id = cadre ? Json(cadre->id) : Json(nullptr)});
        }
        s.write_log(user, "create", "user", id, in.username_sent);
        return Json{{"id", id}};
    });
}

// ---- account change ----

struct Change {
    std::vector<std::string> sets;  // "column=%s", columns from this file only
    db::Params params;
    // Keeps the two lists in step: the n-th column fragment takes the n-th parameter. The column
    // name goes into the SQL as it stands, so it must be a literal and never text from a request.
    void add(const char* column, Json value) {
        sets.push_back(std::string(column) + "=%s");
        params.push_back(std::move(value));
    }
};

// The changes a body asks for. Every check that can refuse the body runs before the first bcrypt
// hash, which costs a quarter of a second.
Change collect_changes(const Services& s, db::Connection& conn, const db::Row& account, const UserUpdateIn& in) {
    // Turning the flag on needs a pin from this body or a hash already stored; an absent flag
    // compares unequal to true and skips the check. The default covers a row read from a table
    // without the hash column.
    if (in.is_reimburse_clerk == true && !in.portal_pin &&
        trim(value_text(account.value("portal_pin_hash", Json("")))).empty())
        throw HttpError(400, "设为报账员时请填写二次密码（至少4位）");
    if (too_short_pin(in.portal_pin)) throw HttpError(400, "二次密码至少4位");
    std::optional<Cadre> cadre;
    if (in.binding_sent) {
        cadre = resolve_committee_member(conn, in.committee_member_id);
        // The account itself is excepted, so sending the cadre it already has is no conflict.
        if (cadre) require_cadre_unbound(conn, cadre->id, json_int(account["id"]));
    }

    Change c;
    if (in.display_name) c.add("display_name", *in.display_name);
    if (in.role) c.add("role", *in.role);
    if (in.status) c.add("status", *in.status);
    if (in.password) c.add("password_hash", s.hash_password(*in.password));
    if (in.is_reimburse_clerk) c.add("is_reimburse_clerk", *in.is_reimburse_clerk ? 1 : 0);
    // A second password can be set or replaced here, never removed.
    if (in.portal_pin) c.add("portal_pin_hash", s.hash_password(*in.portal_pin));
    // Leaving the field out keeps the binding, while a sent null or 0 stores null and releases the
    // cadre.
    if (in.binding_sent) {
        c.add("committee_member_id", cadre ? Json(cadre->id) : Json(nullptr));
        // The cadre's name fills in only a blank stored name, and only when the body brings none,
        // so display_name is never assigned twice in one UPDATE.
        if (cadre && !in.display_name && trim(value_text(account["display_name"])).empty())
            c.add("display_name", trim(cadre->name));
    }
    return c;
}

// Joins the fragments into one UPDATE: role and status for account 7 give "UPDATE users SET
// role=%s, status=%s WHERE id=%s" with the id as last parameter. Needs at least one change, which
// the caller checks, and appends to c.params, so a Change can be applied only once.
void apply_changes(db::Connection& conn, Change& c, std::int64_t uid) {
    std::string sql = "UPDATE users SET ";
    for (std::size_t i = 0; i < c.sets.size(); ++i) sql += (i ? ", " : "") + c.sets[i];
    c.params.push_back(uid);
    try {
        conn.execute(sql + " WHERE id=%s", c.params);
    } catch (const db::DataError&) {
        throw HttpError(400, "角色无效，请先执行数据库升级");
    } catch (const db::DbError& e) {
        const std::string_view text = e.what();
        // The failing column is recognised by its name in the driver's message; an error that
        // names none of the three goes on unchanged.
        if (text.find("is_reimburse_clerk") != text.npos || text.find("portal_pin_hash") != text.npos)
            throw HttpError(400, "请先执行数据库升级（报账员字段）");
        if (text.find("committee_member_id") != text.npos) throw HttpError(400, "请先执行数据库升级（村干部绑定字段）");
        throw;
    }
}

void update_user(App& app, const Services& s) {
    app.put("/api/users/{uid}", [&s](Request& rq) -> Reply {
        const Json user = s.require_admin(rq);
        const std::int64_t uid = rq.path_int("uid");
        const UserUpdateIn in = parse_user_update_in(rq.body());
        {
            auto block = s.db();
            auto& conn = block.conn();
            const auto account = conn.fetch_one("SELECT * FROM users WHERE id=%s", {uid});
            if (!account) throw HttpError(404, "用户不存在");
            // Changes to one's own account may not disable it or take away the admin role; sending
            // role admin or leaving the fields out passes.
            if (uid == json_int(user["id"])) {
                if (in.status == 0) throw HttpError(400, "不能停用当前登录账号");
                if (in.role && *in.role != "admin") throw HttpError(400, "不能取消自己的管理员角色");
            }
            Change change = collect_changes(s, conn, *account, in);
            // Nothing to change answers ok without an UPDATE and without a log entry.
            if (change.sets.empty()) return Json{{"ok", true}};
            apply_changes(conn, change, uid);
        }
        s.write_log(user, "update", "user", uid);
        return Json{{"ok", true}};
    });
}

}  // namespace

// The handlers keep s by reference, so the services must outlive the app's routes.
void register_accounts(App& app, const Services& s) {
    s.add_schema_step("account_columns", ensure_users_account_columns);
    list_op_logs(app, s);
    list_users(app, s);
    create_user(app, s);
    update_user(app, s);
}

}  // namespace vamor::api
