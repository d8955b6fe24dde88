#include "api/admin/account_insert.hpp"

#include "api/web/http_error.hpp"

namespace vamor::api {
namespace {

constexpr const char* kNameTaken = "用户名已存在";

}  // namespace

std::int64_t insert_account(db::Connection& conn, const NewAccount& a) {
    std::string first_failure;
    try {
        return conn
            .execute("INSERT INTO users(username, password_hash, display_name, role, is_reimburse_clerk, "
                     "portal_pin_hash, committee_member_id) VALUES(%s,%s,%s,%s,%s,%s,%s)",
                     {a.username, a.password_hash, a.display_name, a.role, a.is_reimburse_clerk ? 1 : 0, a.pin_hash,
                      a.cadre_id})
            .lastrowid;
    } catch (const db::IntegrityError&) {
        throw web::HttpError(400, kNameTaken);
    } catch (const db::DbError& e) {
        // A clerk whose flag or second password is dropped could never open the ledger: refuse
        // rather than create a plain account the administrator believes to be a clerk.
        if (a.is_reimburse_clerk || !a.pin_hash.empty()) throw web::HttpError(400, "请先执行数据库升级（报账员字段）");
        first_failure = e.what();
    }
    try {
        return conn
            .execute("INSERT INTO users(username, password_hash, display_name, role, committee_member_id) "
                     "VALUES(%s,%s,%s,%s,%s)",
                     {a.username, a.password_hash, a.display_name, a.role, a.cadre_id})
            .lastrowid;
    } catch (const db::IntegrityError&) {
        throw web::HttpError(400, kNameTaken);
    } catch (const db::DbError&) {
        // Without the binding column: the plain row below.
    }
    std::int64_t id = 0;
    try {
        id = conn.execute("INSERT INTO users(username, password_hash, display_name, role) VALUES(%s,%s,%s,%s)",
                          {a.username, a.password_hash, a.display_name, a.role})
                 .lastrowid;
    } catch (const db::IntegrityError&) {
        throw web::HttpError(400, kNameTaken);
    } catch (const db::DataError&) {
        throw web::HttpError(400, "角色无效，请先执行数据库升级");
    } catch (const db::DbError&) {
        throw web::HttpError(400, "创建失败：" + first_failure);
    }
    if (!a.cadre_id.is_null()) {
        try {
            conn.execute("UPDATE users SET committee_member_id=%s WHERE id=%s", {a.cadre_id, id});
        } catch (const db::DbError&) {
            // No binding column: the account stands without it.
        }
    }
    return id;
}

}  // namespace vamor::api
