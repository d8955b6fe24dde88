/*
 * Answers the routes for the organisation record, the caller's own password, the security status,
 * the token-signing secret and the offline snapshot. Handlers check the caller first, then read or
 * write settings inside short database blocks that end before password hashing or reply building
 * starts. org_record is the common reader behind GET /api/org, the reply of PUT /api/org and the
 * snapshot, and it opens a block of its own. The signing secret lives both in the jwt_secret
 * setting and in the running service, and replace_secret keeps the two in step.
 */
#include "api/admin/org_security.hpp"

#include <array>
#include <map>
#include <mutex>
#include <utility>

#include <openssl/evp.h>

#include "api/admin/admin_bodies.hpp"
#include "api/admin/backup_file.hpp"
#include "api/app_settings.hpp"
#include "api/auth/tokens.hpp"
#include "api/core_routes.hpp"
#include "api/storage/bootstrap_sqlite.hpp"
#include "common/aes_gcm.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

// The first two limits cut longer text without an error, while kSecretMin makes the request fail.
constexpr std::size_t kCodeMax = 40;
constexpr std::size_t kIntroMax = 2000;
constexpr std::size_t kSecretMin = 16;
// Secrets of sample configurations: a service signing with one of them signs forgeable tokens.
constexpr std::array<std::string_view, 2> kPlaceholderSecrets{"CHANGE_ME_TO_A_LONG_RANDOM_SECRET",
                                                              "vamor-dev-secret-change-me"};

// Whether `hash` is the hash of the first administrator password `first`. One check is a bcrypt
// run of a few hundred milliseconds and the security page asks on every load, so each answer is
// kept, under the stored hash (a new password has a new hash) and the first password's SHA-256
// (the password itself is not kept).
bool is_first_password_hash(const Services& s, const std::string& hash, const std::string& first) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Without a digest there is no key to keep the answer under, so the check runs uncached.
    if (EVP_Digest(first.data(), first.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return s.verify_password(first, hash);
    auto key = std::make_pair(hash, std::string(reinterpret_cast<const char*>(digest), length));
    // Shared by all requests for the life of the process; the mutex guards the map.
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::string>, bool> known;
    {
        // The lock ends with this scope, so the slow check below does not hold up other requests.
        // Two requests may then compute the same answer, and emplace keeps the one stored first.
        std::lock_guard lock(mutex);
        if (const auto it = known.find(key); it != known.end()) return it->second;
    }
    const bool answer = s.verify_password(first, hash);
    std::lock_guard lock(mutex);
    if (known.size() >= 256) known.clear();  // accounts come and go; a bounded memory
    known.emplace(std::move(key), answer);
    return answer;
}

// The introduction is read apart from the login block, and a failure there leaves it empty instead
// of failing the request. Handlers must not hold a database block of their own when they call
// this, as it opens one.
Json org_record(const Services& s) {
    const Json login = read_org_block(s);
    std::string intro;
    try {
        auto block = s.db();
        intro = trim(setting_get(block.conn(), "village_intro"));
    } catch (const std::exception&) {
        // The defaults, as the rest of the record.
    }
    Json org = Json::object();
    org["village_name"] = login["village_name"];
    org["village_code"] = login["village_code"];
    org["village_intro"] = intro;
    for (const char* key : {"display_title", "subtitle", "office_lat", "office_lng", "office_label"}) org[key] = login[key];
    return org;
}

// Fixed notation with seven decimals, so 30.5 is stored as "30.5000000". The range check in
// update_org keeps the text far below the buffer size.
std::string coordinate_text(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.7f", v);
    return buf;
}

// The backup interval as the status and the automatic backup read it; 24 when absent or blank.
std::int64_t interval_hours(const std::string& raw) {
    // Text that parse_int_text rejects also counts as 24, so a damaged setting does not break the
    // status page.
    const std::string t = trim(raw);
    if (t.empty()) return 24;
    const auto v = web::parse_int_text(t);
    return v ? *v : 24;
}

// Stores the secret before switching the running service to it: if the write throws, the service
// goes on with the old secret, which still matches the database. The log gets the fixed detail
// text, not the secret.
void replace_secret(const Services& s, const Json& user, const std::string& secret, const char* detail) {
    {
        auto block = s.db();
        setting_set(block.conn(), "jwt_secret", secret);
    }
    s.set_secret(secret);
    s.write_log(user, "update", "settings", nullptr, detail);
}

void update_org(App& app, const Services& s) {
    // The handlers hold a reference to the Services object, which must therefore outlive the App.
    app.put("/api/org", [&s](Request& rq) -> Reply {
        const Json user = s.require_admin(rq);
        const VillageIn in = parse_village_in(rq.body());
        const std::string name = trim(in.village_name);
        if (name.empty()) throw HttpError(400, "请填写村名");
        // Half a position is refused; from here on, testing the latitude alone tells whether both
        // values are there.
        if (in.office_lat.has_value() != in.office_lng.has_value()) throw HttpError(400, "村委会经纬度需同时填写或同时清空");
        const bool located = in.office_lat.has_value();
        if (located && (*in.office_lat < -90 || *in.office_lat > 90 || *in.office_lng < -180 || *in.office_lng > 180))
            throw HttpError(400, "村委会坐标无效");
        {
            // The five settings are written in one block, which closes before org_record opens its
            // own.
            auto block = s.db();
            auto& conn = block.conn();
            setting_set(conn, "village_name", name);
            // Overlong code and introduction are shortened quietly; the reply shows what was kept.
            setting_set(conn, "village_code", u8_truncate(trim(in.village_code), kCodeMax));
            setting_set(conn, "village_intro", u8_truncate(trim(in.village_intro), kIntroMax));
            // Empty text clears a stored position when the request carries no coordinates.
            setting_set(conn, "office_lat", located ? coordinate_text(*in.office_lat) : "");
            setting_set(conn, "office_lng", located ? coordinate_text(*in.office_lng) : "");
        }
        s.write_log(user, "update", "settings", nullptr,
                    "village_name=" + name + ";office=" +
                        (located ? shortest_decimal(*in.office_lat) + "," + shortest_decimal(*in.office_lng) : "clear"));
        Json out = Json{{"ok", true}};
        // Read back from the settings, so the client sees the trimmed and shortened values rather
        // than its own input.
        const Json org = org_record(s);
        for (const auto& [k, v] : org.items()) out[k] = v;
        return out;
    });
}

void change_my_password(App& app, const Services& s) {
    app.post("/api/me/password", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        const PasswordIn in = parse_password_in(rq.body());
        std::string hash;
        {
            // The hash is fetched in a block of its own, so no connection is held during the slow
            // verification.
            auto block = s.db();
            hash = value_text(block->fetch_value("SELECT password_hash FROM users WHERE id=%s", {user["id"]}));
        }
        // An account with an empty hash gets the same answer as a wrong password.
        if (hash.empty() || !s.verify_password(in.old_password, hash)) throw HttpError(400, "原密码不正确");
        // Comparing plain texts is enough, because the old password has just been proven against
        // the stored hash.
        if (in.new_password == in.old_password) throw HttpError(400, "新密码不能与原密码相同");
        // Skipped when the first administrator password is not known.
        if (const auto first = db::known_first_admin_password(); first && *first == in.new_password)
            throw HttpError(400, "请勿使用默认弱密码");
        // Hashed before the second block opens, for the same reason as the verification above.
        const std::string fresh = s.hash_password(in.new_password);
        {
            auto block = s.db();
            block->execute("UPDATE users SET password_hash=%s WHERE id=%s", {fresh, user["id"]});
        }
        s.write_log(user, "update", "user", user["id"], "change_password");
        return Json{{"ok", true}};
    });
}

void security_routes(App& app, const Services& s) {
    app.get("/api/security/status", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        // Copied out of the block so that the bcrypt check below runs after the connection is
        // given back.
        std::string hash, secret, last, interval;
        {
            auto block = s.db();
            auto& conn = block.conn();
            hash = value_text(conn.fetch_value("SELECT password_hash FROM users WHERE id=%s", {user["id"]}));
            secret = setting_get(conn, "jwt_secret");
            last = setting_get(conn, "last_backup_at");
            interval = setting_get(conn, "backup_interval_hours");
        }
        // Stays false when the first password is unknown or the account has no hash.
        bool initial = false;
        if (const auto first = db::known_first_admin_password(); first && !hash.empty())
            initial = is_first_password_hash(s, hash, *first);
        // The secret itself is not sent, just whether a non-blank one is stored.
        return Json{{"must_change_password", initial},
                    {"jwt_customized", !trim(secret).empty()},
                    {"last_backup_at", last},
                    {"backup_interval_hours", interval_hours(interval)}};
    });

    app.put("/api/security/jwt", [&s](Request& rq) -> Reply {
        const Json user = s.require_admin(rq);
        // Trimmed before the checks, and the trimmed text is what gets stored, so surrounding
        // blanks count neither towards the length nor in the comparison with the placeholders.
        const std::string secret = trim(parse_jwt_in(rq.body()).secret);
        if (u8_length(secret) < kSecretMin) throw HttpError(400, "密钥至少 16 位");
        for (const auto placeholder : kPlaceholderSecrets)
            if (secret == placeholder) throw HttpError(400, "请勿使用占位密钥");
        replace_secret(s, user, secret, "jwt_secret");
        return Json{{"ok", true}};
    });

    app.post("/api/security/jwt/rotate", [&s](Request& rq) -> Reply {
        const Json user = s.require_admin(rq);
        // 24 random bytes encode to 32 base64url characters without padding; the fixed prefix adds
        // length but no randomness. The reply does not carry the new secret.
        replace_secret(s, user, "VamorJwt@" + auth::base64url_encode(crypto::random_bytes(24)), "jwt_rotate");
        return Json{{"ok", true}};
    });
}

// ---- offline snapshot ----

Json formatted(std::vector<db::Row> rows, const Services& s, bool plain) {
    // The rows arrive by value, so cells are rewritten in place and each finished row is moved
    // out.
    Json out = Json::array();
    for (auto& row : rows) {
        for (auto& [k, v] : row.items()) v = backup_value(v);
        for (const char* key : {"id_card", "phone"}) {
            // Indexing a missing key would add it to the row, so lists without these columns are
            // passed over first.
            if (!row.contains(key)) continue;
            Json& v = row[key];
            // The masking functions get empty text instead of null.
            if (v.is_null()) v = "";
            // The key is a character pointer; the string_view makes this compare the text, not the
            // addresses.
            v = key == std::string_view("id_card") ? s.mask_id_card(v, plain) : s.mask_phone(v, plain);
        }
        out.push_back(std::move(row));
    }
    return out;
}

// A list that may fail on its own (a table or column this database lacks): empty then.
Json soft_list(db::Connection& conn, const std::string& sql, const Services& s, bool plain) {
    // Just database errors are absorbed; anything else still fails the request.
    try {
        return formatted(conn.fetch_all(sql), s, plain);
    } catch (const db::DbError&) {
        return Json::array();
    }
}

void sync_offline(App& app, const Services& s) {
    app.get("/api/sync/offline", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        // Decided once, so the lists of one snapshot are masked alike.
        const bool plain = s.can_see_plain(user, true);
        Json out = Json::object();
        out["synced_at"] = now_local();
        Json residents, households, houses, specials = Json::object();
        {
            auto block = s.db();
            auto& conn = block.conn();
            // A database error here or in the households query fails the whole snapshot, unlike
            // the soft lists below. The left joins keep residents without a household or house,
            // with null in those columns. Beyond 3000 matches, those with the lowest ids are left
            // out.
            residents = formatted(
                conn.fetch_all("SELECT r.id, r.name, r.id_card, r.phone, r.gender, r.relation, r.household_id, "
                               "h.household_no, h.head_name, ho.building, ho.unit, ho.room_no, ho.address AS house_address "
                               "FROM residents r LEFT JOIN households h ON h.id=r.household_id "
                               "LEFT JOIN houses ho ON ho.id=h.house_id "
                               "WHERE r.deleted_at IS NULL AND (r.life_status='在世' OR r.life_status='' OR r.life_status IS NULL) "
                               "ORDER BY r.id DESC LIMIT 3000"),
                s, plain);
            households = formatted(
                conn.fetch_all("SELECT h.id, h.household_no, h.head_name, h.house_id, ho.building, ho.unit, ho.room_no, "
                               "ho.address AS house_address FROM households h LEFT JOIN houses ho ON ho.id=h.house_id "
                               "WHERE h.deleted_at IS NULL ORDER BY h.id DESC LIMIT 2000"),
                s, plain);
            // These columns include neither id_card nor phone, so masking changes nothing here.
            houses = soft_list(conn,
                               "SELECT id, building, unit, room_no, address, remark, lat, lng FROM houses "
                               "ORDER BY building, unit, room_no, id LIMIT 5000",
                               s, plain);
            // Table and column names are joined into the SQL as text, so they must stay literals
            // and never come from a request. Each kind fails separately: a missing table gives its
            // own empty list and the others still load.
            const std::pair<const char*, const char*> kinds[] = {
                {"veterans", "id, resident_id, name, id_card, phone, gender, service_status, military_type, rank_title, address"},
                {"party_members", "id, resident_id, name, id_card, phone, gender, party_branch, party_status, duty, address"},
                {"dibao_households", "id, household_id, head_name, id_card, phone, member_count, category, monthly_amount, address"},
                {"tekun_households", "id, household_id, head_name, id_card, phone, support_type, monthly_amount, address"},
                {"disabled_persons", "id, resident_id, name, id_card, phone, gender, disability_type, disability_level, address"}};
            for (const auto& [table, columns] : kinds)
                specials[table] = soft_list(conn, std::string("SELECT ") + columns + " FROM " + table + " ORDER BY id DESC LIMIT 800", s, plain);
        }
        // Called after the block above has closed, since org_record opens another.
        out["org"] = org_record(s);
        out["residents"] = std::move(residents);
        out["households"] = std::move(households);
        out["houses"] = std::move(houses);
        out["specials"] = std::move(specials);
        // Fixed values for the client, the same for each caller; they do not depend on `plain`.
        out["policy"] = Json{{"sensitive", "single_query_only"}, {"export", false}, {"browse_all", false},
                             {"special_lists", true}, {"house_map", true}};
        return out;
    });
}

}  // namespace

void register_org_security(App& app, const Services& s) {
    // The one handler here that asks for no user, so whatever is added to org_record becomes
    // readable through it.
    app.get("/api/org", [&s](Request&) -> Reply { return org_record(s); });
    update_org(app, s);
    change_my_password(app, s);
    security_routes(app, s);
    sync_offline(app, s);
}

}  // namespace vamor::api
