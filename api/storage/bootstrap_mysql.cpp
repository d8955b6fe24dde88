#include "api/storage/bootstrap_mysql.hpp"

#include <stdexcept>

#include "api/auth/password.hpp"
#include "api/storage/bootstrap_sqlite.hpp"
#include "api/storage/mysql_connection.hpp"
#include "common/text.hpp"

namespace vamor::db {
namespace {

constexpr int kLockWaitSeconds = 30;  // a bcrypt hash and one insert take well under a second

bool has_user(Connection& conn) { return !conn.fetch_all("SELECT id FROM users LIMIT 1").empty(); }

}  // namespace

bool ensure_shared_db(const MysqlSettings& settings) {
    auto conn = connect_mysql(settings);  // used outside a block: closed at the end, never pooled
    if (conn->fetch_all("SHOW TABLES LIKE 'users'").empty())
        throw std::runtime_error("共享数据库 " + settings.database +
                                 " 还没有数据表：请先用 MySQL 工具导入 sql/mysql_dump_schema.sql");
    if (has_user(*conn)) return false;

    // A server-wide lock named after the database: a second service starting now waits here and
    // then finds the account, instead of making a password of its own that nobody could use.
    const std::string lock = u8_truncate("vamor.first_admin." + settings.database, 64);
    const Json got = conn->fetch_value("SELECT GET_LOCK(%s, %s)", {lock, kLockWaitSeconds});
    if (!got.is_number_integer() || got.get<std::int64_t>() != 1)
        throw std::runtime_error("另一台电脑正在创建第一个管理员账号，请稍后再启动");
    bool created = false;
    if (!has_user(*conn)) {
        conn->execute("INSERT INTO users(username, password_hash, display_name, role, status) VALUES(%s,%s,%s,%s,1)",
                      {kFirstAdminUsername, auth::hash_password(first_admin_password()), kFirstAdminDisplayName,
                       "admin"});
        created = true;
    }
    conn->execute("SELECT RELEASE_LOCK(%s)", {lock});
    return created;
}

}  // namespace vamor::db
