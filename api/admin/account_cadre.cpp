/*
 * Looks up the village cadre that an account asks to be bound to, checks that no other account
 * holds it, and builds the label shown for it. Callers resolve the id first and then pass the
 * found cadre's id to the binding check; both report a refusal as a 400.
 */
#include "api/admin/account_cadre.hpp"

#include "api/web/body.hpp"
#include "api/web/http_error.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {


const char* team_label(const std::string& team_type) {
    if (team_type.empty() || team_type == "committee") return "村委";
    if (team_type == "stationed") return "驻村";
    if (team_type == "finance") return "理财";
    if (team_type == "grid") return "网格员";
    return "";
}

}  // namespace

std::optional<Cadre> resolve_committee_member(db::Connection& conn, std::optional<std::int64_t> id) {
    if (!id || *id == 0) return std::nullopt;
    std::optional<db::Row> row;
    try {
        row = conn.fetch_one("SELECT id, name, role_title, team_type FROM committee_members WHERE id=%s", {*id});
    } catch (const db::DbError&) {
        // Only where the rosters' schema step could not create their table.
        throw web::HttpError(400, "村干部档案表未就绪，请先维护村委成员");
    }
    if (!row) throw web::HttpError(400, "所选村干部不存在");
    return Cadre{.id = *id,
                 .name = value_text((*row)["name"]),
                 .role_title = value_text((*row)["role_title"]),
                 .team_type = value_text((*row)["team_type"])};
}

void require_cadre_unbound(db::Connection& conn, std::int64_t cadre_id, std::int64_t except_user) {
    const auto bound = conn.fetch_one("SELECT username FROM users WHERE committee_member_id=%s AND id<>%s LIMIT 1",
                                      {cadre_id, except_user});
    if (bound) throw web::HttpError(400, "该村干部已绑定账号「" + value_text((*bound)["username"]) + "」");
}

std::string cadre_label(const std::string& name, const std::string& role_title, const std::string& team_type) {
    if (name.empty()) return {};
    // A role is what brings the team prefix in: without one the bare name comes back whatever the
    // team type is. A team type unknown to team_label gives an empty prefix, so role 书记 with name
    // 张三 reads "书记 张三".
    if (role_title.empty()) return name;
    const std::string team = team_label(team_type);
    return (team.empty() ? "" : team + "·") + role_title + " " + name;
}

}  // namespace vamor::api
