// Writing a new account row on databases of every age: the full row, else without the columns a
// database may still lack.
#pragma once

#include <cstdint>
#include <string>

#include "api/storage/db.hpp"

namespace vamor::api {

struct NewAccount {
    std::string username, password_hash, display_name, role;
    bool is_reimburse_clerk = false;
    std::string pin_hash;  // empty: no second password
    Json cadre_id;         // null: not bound
};

// The new account's id. 400 "用户名已存在" for a taken name; 400 "请先执行数据库升级（报账员字段）"
// when the clerk flag or a second password cannot be stored; 400 "角色无效，请先执行数据库升级" or
// "创建失败：…" when even the plain row cannot be written. A binding that cannot be stored is dropped.
std::int64_t insert_account(db::Connection& conn, const NewAccount& a);

}  // namespace vamor::api
