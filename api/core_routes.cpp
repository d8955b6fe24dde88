#include "api/core_routes.hpp"

#include <openssl/rand.h>

#include <map>

#include "api/schema/accounts_schema.hpp"
#include "api/auth/password.hpp"
#include "api/storage/bootstrap_sqlite.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

constexpr const char* kDefaultSubtitle = "社区户籍 · 专项档案 · 内网办公";
constexpr const char* kBadLogin = "账号或密码错误";

struct LoginIn {
    std::string username;
    std::string password;
};

LoginIn parse_login_in(const Body& body) {
    Fields f(body);
    LoginIn in;
    in.username = f.text("username");
    in.password = f.text("password");
    f.done();
    return in;
}


Json read_login_row(db::Connection& conn, const std::string& username) {
    try {
        auto row = conn.fetch_one(
            "SELECT id, username, password_hash, display_name, role, status, "
            "COALESCE(is_reimburse_clerk, 0) AS is_reimburse_clerk, COALESCE(portal_pin_hash, '') AS portal_pin_hash "
            "FROM users WHERE username=%s",
            {username});
        return row ? std::move(*row) : Json(nullptr);
    } catch (const db::DbError&) {
        // A database from before the clerk columns.
    }
    auto row = conn.fetch_one(
        "SELECT id, username, password_hash, display_name, role, status FROM users WHERE username=%s", {username});
    return row ? std::move(*row) : Json(nullptr);
}

// A hash of nothing anyone knows, verified against when the account does not exist or is disabled,
// so that the answer takes as long as for a wrong password and does not tell which names exist.
const std::string& decoy_hash() {
    static const std::string hash = [] {
        unsigned char bytes[16];
        RAND_bytes(bytes, sizeof bytes);
        // As hex digits: raw random bytes hold a NUL one time in sixteen, which the hash refuses.
        return auth::hash_password(hex_lower(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes)));
    }();
    return hash;
}

// Whether the typed password, already verified against the account's hash, is the first
// administrator password: then the hash verifies that password too. Comparing the texts spares a
// second bcrypt run; with no first password set, nobody's password is it.
bool is_first_admin_password(const std::string& typed) {
    try {
        const auto first = db::known_first_admin_password();
        return first && auth::same_password(typed, *first);
    } catch (...) {
        return false;
    }
}

// Both coordinates or neither; neither when one lies outside the globe's range.
std::optional<std::pair<double, double>> office_location(const std::string& lat, const std::string& lng) {
    if (lat.empty() || lng.empty()) return std::nullopt;
    const auto a = web::parse_float_text(lat);
    const auto b = web::parse_float_text(lng);
    if (!a || !b || *a < -90 || *a > 90 || *b < -180 || *b > 180) return std::nullopt;
    return std::make_pair(*a, *b);
}

}  // namespace

Json read_org_block(const Services& s) {
    Json org = Json::object();
    org["village_name"] = "";
    org["village_code"] = "";
    org["display_title"] = kAppName;
    org["subtitle"] = kDefaultSubtitle;
    org["office_lat"] = nullptr;
    org["office_lng"] = nullptr;
    org["office_label"] = "村委会";
    std::map<std::string, std::string> values;
    try {
        auto block = s.db();
        for (const auto& row : block->fetch_all("SELECT k, v FROM app_settings WHERE k IN (%s,%s,%s,%s)",
                                                {"village_name", "village_code", "office_lat", "office_lng"}))
            values[value_text(row["k"])] = value_text(row["v"]);
    } catch (const std::exception&) {
        return org;
    }
    const std::string name = trim(values["village_name"]);
    org["village_name"] = name;
    org["village_code"] = trim(values["village_code"]);
    if (const auto at = office_location(trim(values["office_lat"]), trim(values["office_lng"]))) {
        org["office_lat"] = at->first;
        org["office_lng"] = at->second;
    }
    org["display_title"] = name.empty() ? std::string(kAppName) : name;
    org["subtitle"] = name.empty() ? kDefaultSubtitle : kAppName;
    return org;
}

void register_health(App& app, const Services& s) {
    app.get("/api/health", [&s](Request&) -> Reply {
        try {
            auto block = s.db();
            block->fetch_all("SELECT 1 AS ok");
        } catch (const std::exception& e) {
            return Json{{"ok", false}, {"error", e.what()}};
        }
        return Json{{"ok", true}, {"app", kAppName}};
    });
}

void register_login(App& app, const Services& s) {
    s.add_schema_step("account_columns", ensure_users_account_columns);
    app.post("/api/login", [&s](Request& rq) -> Reply {
        const LoginIn in = parse_login_in(rq.body());
        Json row;
        {
            auto block = s.db();
            row = read_login_row(block.conn(), trim(in.username));
        }
        const std::string hash = row.is_object() ? value_text(row["password_hash"]) : std::string();
        const bool usable = row.is_object() && json_int(row["status"]) == 1 && !hash.empty();
        // The password is checked as typed: blanks are part of it.
        const bool verified = s.verify_password(in.password, usable ? hash : decoy_hash());
        if (!usable || !verified) throw HttpError(400, kBadLogin);

        const std::string token = s.create_token(row);
        s.write_log(row, "login", "user", row["id"], "user=" + value_text(row["username"]));
        const bool must_change = is_first_admin_password(in.password);
        const std::string pin = value_text(row.value("portal_pin_hash", Json("")));
        Json user = Json::object();
        user["id"] = row["id"];
        user["username"] = row["username"];
        user["display_name"] = row["display_name"];
        user["role"] = row["role"];
        user["is_reimburse_clerk"] = json_int(row.value("is_reimburse_clerk", Json(0))) == 1;
        user["has_portal_pin"] = !trim(pin).empty();
        Json out = Json::object();
        out["token"] = token;
        out["user"] = std::move(user);
        out["must_change_password"] = must_change;
        out["org"] = read_org_block(s);
        return out;
    });
}

void register_me(App& app, const Services& s) {
    app.get("/api/me", [&s](Request& rq) -> Reply {
        const Json u = s.current_user(rq);
        Json user = Json::object();
        user["id"] = u["id"];
        user["username"] = u["username"];
        user["display_name"] = u["display_name"];
        user["role"] = u["role"];
        user["is_reimburse_clerk"] = s.user_can_portal_finance(u);
        user["has_portal_pin"] = u["has_portal_pin"];
        return Json{{"user", std::move(user)}};
    });
}

}  // namespace vamor::api
