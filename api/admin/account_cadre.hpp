// The village cadre an account may be bound to (a row of the team rosters), as the account routes
// read and show it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api/storage/db.hpp"

namespace vamor::api {

struct Cadre {
    std::int64_t id = 0;
    std::string name, role_title, team_type;
};

// No id or 0: nullopt. 400 "村干部档案表未就绪，请先维护村委成员" when the roster table cannot be
// read, 400 "所选村干部不存在" for an unknown id.
std::optional<Cadre> resolve_committee_member(db::Connection& conn, std::optional<std::int64_t> id);

// 400 "该村干部已绑定账号「…」" when an account other than `except_user` is bound to the cadre.
void require_cadre_unbound(db::Connection& conn, std::int64_t cadre_id, std::int64_t except_user = 0);

// "驻村·第一书记 张三", "书记 张三" or "张三"; empty without a name. No team type counts as the committee.
std::string cadre_label(const std::string& name, const std::string& role_title, const std::string& team_type);

}  // namespace vamor::api
