// The service core over real HTTP: sign-in, tokens, rights, masking, the operation log and the
// web layer's answers (422 shapes, 404/405, CORS, 413, 500).
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <tuple>

#include "api/app.hpp"
#include "api/auth/tokens.hpp"
#include "api/schema/accounts_schema.hpp"
#include "api/core_routes.hpp"
#include "common/text.hpp"
#include "support/api_fixture.hpp"
#include "support/child_process.hpp"
#include "support/scoped_env.hpp"

namespace vamor::test {
namespace {

// Base64url and HMAC written with OpenSSL only, independent of the service's own token code.
std::string b64url(const unsigned char* data, std::size_t n) {
    // EVP_EncodeBlock writes four characters for each started group of three bytes, plus a
    // terminating NUL, which is what the + 1 makes room for. A 32-byte SHA-256 MAC needs 4 * ((32
    // + 2) / 3) + 1 = 45 bytes; the call returns 44, and the resize drops the NUL.
    std::string out(4 * ((n + 2) / 3) + 1, '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
    out.resize(static_cast<std::size_t>(len));
    // Tokens use the URL-safe alphabet without padding, so + and / are swapped here and the
    // trailing = signs are cut next. The 44 characters of a SHA-256 MAC end as 43.
    for (auto& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!out.empty() && out.back() == '=') out.pop_back();
    return out;
}
std::string b64url(const std::string& s) { return b64url(reinterpret_cast<const unsigned char*>(s.data()), s.size()); }

// Returns the MAC already base64url-encoded, ready to stand as the third part of a token. The
// digest is a parameter so that a test can sign with something other than SHA-256; the buffer
// holds the largest digest OpenSSL has, and len receives the size really written.
std::string hmac(const EVP_MD* md, const std::string& key, const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
         out, &len);
    return b64url(out, len);
}

// Signs the encoded "header.claims" text and appends the result after a second dot. A null md
// leaves the signature empty but keeps that dot, which is the shape of an unsigned token. The alg
// named in the header is not tied to md, so the caller has to keep the two in step.
std::string handmade_token(const Json& header, const Json& claims, const EVP_MD* md, const std::string& key) {
    const std::string signing_input = b64url(header.dump()) + "." + b64url(claims.dump());
    return signing_input + "." + (md ? hmac(md, key, signing_input) : std::string());
}

// Reverses b64url for one token part and parses the result as JSON. The part must be well-formed
// base64url: EVP_DecodeBlock takes only the standard alphabet in full groups of four, so the
// characters are swapped back and the padding restored first. A part of 43 characters gets one =
// to reach 44.
Json decode_part(const std::string& part) {
    std::string padded = part;
    for (auto& c : padded) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (padded.size() % 4) padded += '=';
    std::string out(padded.size(), '\0');
    const int len = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                    reinterpret_cast<const unsigned char*>(padded.data()), static_cast<int>(padded.size()));
    // EVP_DecodeBlock counts the bytes that padding stands for as zeros, so its length is a
    // multiple of three. The loop below removes those NULs; JSON text does not end in one, so no
    // real content is lost, while leaving them in would make the parse fail.
    out.resize(static_cast<std::size_t>(len));
    while (!out.empty() && out.back() == '\0') out.pop_back();
    return Json::parse(out);
}

// The request goes out as As::anon so that the header given here is the only credential it
// carries.
HttpReply get_with_auth(const ApiServer& api, const std::string& path, const std::string& authorization) {
    return api.send("GET", path, std::nullopt, As::anon, {{"Authorization", authorization}});
}

// The block lives only as long as this call, so the statement is finished and the storage free
// again before the test sends its next request.
void exec(const ApiServer& api, const std::string& sql, const db::Params& params = {}) {
    auto block = api.storage().block();
    block->execute(sql, params);
}

Json fetch_value(const ApiServer& api, const std::string& sql, const db::Params& params = {}) {
    auto block = api.storage().block();
    return block->fetch_value(sql, params);
}

// Test-only routes that exercise the rights checks and the web layer.
void test_routes(api::App& app) {
    // The handlers outlive this function. They capture s by reference, which refers to the app's
    // own services object and not to a local copy, so they stay valid for as long as the app does.
    const auto& s = app.services();
    // The name in the answer is taken from the record the rights check returns, so a test sees
    // which user the check found and not just that it passed.
    app.get("/test/write", [&s](web::Request& rq) -> web::Reply { return Json{{"user", s.require_write(rq)["username"]}}; });
    app.get("/test/admin", [&s](web::Request& rq) -> web::Reply { return Json{{"user", s.require_admin(rq)["username"]}}; });
    // One route for three kinds of input: an integer in the path, a boolean that defaults to
    // false, and an integer that defaults to 1 and has to lie within 1 to 200.
    app.get("/test/items/{hid}", [](web::Request& rq) -> web::Reply {
        return Json{{"hid", rq.path_int("hid")},
                    {"online", rq.query_bool("online", false)},
                    {"page", rq.query_int("page", 1, {.min = 1, .max = 200})}};
    });
    app.post("/test/echo", [](web::Request& rq) -> web::Reply { return rq.body().json(); });
    // This route and the next let an exception leave the handler, one a standard exception and one
    // from the database layer, so that both can be checked against the same 500 answer.
    app.get("/test/boom", [](web::Request&) -> web::Reply { throw std::runtime_error("secret-free failure"); });
    app.get("/test/integrity", [](web::Request&) -> web::Reply { throw db::IntegrityError("Duplicate entry"); });
    // Sheet name, cell and file name are all non-ASCII, which makes the download header carry an
    // encoded file name beside the plain one.
    app.get("/test/xlsx", [&s](web::Request&) -> web::Reply {
        return s.xlsx_response(
            [](lxw_workbook* wb) {
                lxw_worksheet* ws = workbook_add_worksheet(wb, "户籍");
                worksheet_write_string(ws, 0, 0, "姓名", nullptr);
            },
            "户籍导出.xlsx");
    });
}

// GoogleTest builds a new fixture object for each test, so every TEST_F starts with an ApiServer
// of its own. The tests count on that when they change users, settings or the signing secret and
// do not put them back.
class CoreTest : public ::testing::Test {
protected:
    ApiServer api{ApiOptions{.extra_routes = test_routes}};
};

TEST_F(CoreTest, HealthAnswersWithTheAppName) {
    const auto r = api.get("/api/health", As::anon);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json, (Json{{"ok", true}, {"app", "Vamor系统"}}));
}

TEST(CoreHealth, UnreachableDatabaseStillAnswers200) {
    TempDir dir;
    db::StorageSettings broken;
    broken.backend = db::Backend::sqlite;
    // SQLite can create a missing database file but not missing folders, so with two absent parent
    // folders every attempt to open this path fails.
    broken.sqlite_path = (dir.path() / "missing" / "folder" / "vamor.db").string();
    // Assembling and starting the app must already work without a database; otherwise there would
    // be no server left to report the problem.
    ServingApp serving(api::assemble_app({.storage = broken, .server = {}}));
    httplib::Client c("127.0.0.1", serving.port());
    const auto res = c.Get("/api/health");
    ASSERT_TRUE(res);
    // The status tells that the service is running, and the ok field in the body tells whether the
    // database can be reached. A caller has to read both.
    EXPECT_EQ(res->status, 200);
    const Json body = Json::parse(res->body);
    EXPECT_EQ(body["ok"], false);
    EXPECT_TRUE(body["error"].is_string());
}

// Requests without a usable bearer token get their own message, apart from the one for a token
// that was sent and refused. A Bearer scheme with nothing after it counts as no token at all.
TEST_F(CoreTest, MissingOrForeignCredentialsAreNotSignedIn) {
    EXPECT_EQ(api.get("/api/me", As::anon).detail(), "未登录");
    EXPECT_EQ(api.get("/api/me", As::anon).status, 401);
    for (const std::string auth : {"Basic YWRtaW46eA==", "Bearer ", "Bearer", "Token abc"})
        EXPECT_EQ(get_with_auth(api, "/api/me", auth).detail(), "未登录") << auth;
    // The scheme name is matched without regard to case.
    EXPECT_EQ(get_with_auth(api, "/api/me", "bearer " + api.token(As::admin)).status, 200);
}

TEST_F(CoreTest, EveryBadTokenIsAnExpiredLogin) {
    const auto& s = api.services();
    const std::string secret = s.get_secret();
    ASSERT_FALSE(secret.empty());
    const auto now = auth::unix_now();
    // The starting point for the cases below: a real user and an expiry one hour ahead. Each
    // variant is a copy with one claim changed or removed.
    const Json claims = {{"sub", std::to_string(api.user_id(As::admin))}, {"username", "admin"}, {"role", "admin"},
                         {"exp", now + 3600}};
    std::string tampered = api.token(As::admin);
    tampered.back() = tampered.back() == 'A' ? 'B' : 'A';
    Json expired = claims;
    expired["exp"] = now - 10;
    Json no_sub = claims;
    no_sub.erase("sub");
    Json text_sub = claims;
    text_sub["sub"] = "admin";

    // The what text only names the case in a failure message. The unlock token belongs to the same
    // user and is signed with the same secret, so it has to be refused for its kind and not for
    // its signature.
    const struct {
        const char* what;
        std::string token;
    } cases[] = {
        {"garbage", "abc.def"},
        {"bad signature", tampered},
        {"expired", auth::sign_hs256(expired, secret)},
        {"no sub", auth::sign_hs256(no_sub, secret)},
        {"sub not an integer", auth::sign_hs256(text_sub, secret)},
        {"another secret", auth::sign_hs256(claims, secret + "x")},
        {"alg none", handmade_token({{"alg", "none"}, {"typ", "JWT"}}, claims, nullptr, secret)},
        {"alg HS512", handmade_token({{"alg", "HS512"}, {"typ", "JWT"}}, claims, EVP_sha512(), secret)},
        {"portal unlock token", s.create_portal_unlock_token(Json{{"id", api.user_id(As::admin)}})},
    };
    // The same claims signed correctly pass, so each failure above is down to its one defect.
    EXPECT_EQ(get_with_auth(api, "/api/me", "Bearer " + auth::sign_hs256(claims, secret)).status, 200);
    // This pass shows that handmade_token builds tokens the service accepts. The unsigned and
    // HS512 cases come from the same helper, so their refusal is due to the algorithm and not to
    // the way they were put together.
    EXPECT_EQ(get_with_auth(api, "/api/me", "Bearer " +
                                                handmade_token({{"alg", "HS256"}, {"typ", "JWT"}}, claims, EVP_sha256(), secret))
                  .status,
              200);
    for (const auto& c : cases) {
        const auto r = get_with_auth(api, "/api/me", "Bearer " + c.token);
        EXPECT_EQ(r.status, 401) << c.what;
        EXPECT_EQ(r.detail(), "登录已失效") << c.what;
    }
}

TEST_F(CoreTest, RotatedSecretInvalidatesEarlierTokens) {
    const auto& s = api.services();
    const std::string before = api.token(As::admin);
    // Proves that sign-in worked with the old secret; without it, the refusal below could have
    // another cause.
    ASSERT_EQ(api.get("/api/me").status, 200);
    // The running server has to take up the new secret at once, with no restart between this call
    // and the next request.
    s.set_secret("a-new-secret-after-rotation");
    EXPECT_EQ(get_with_auth(api, "/api/me", "Bearer " + before).detail(), "登录已失效");
    const std::string after = s.create_token(Json{{"id", api.user_id(As::admin)}, {"username", "admin"}, {"role", "admin"}});
    EXPECT_EQ(get_with_auth(api, "/api/me", "Bearer " + after).status, 200);
    // A secret made only of blanks is refused with an exception.
    EXPECT_THROW(s.set_secret("  "), std::invalid_argument);
}

TEST_F(CoreTest, TokenMatchesAnIndependentHs256Decoder) {
    const std::string token = api.token(As::staff);
    // The first and the last dot split the token into header, claims and signature. If they were
    // the same dot there would be no separate claims part, so the test stops there.
    const auto dot1 = token.find('.');
    const auto dot2 = token.rfind('.');
    ASSERT_NE(dot1, dot2);
    // The signature covers everything before the last dot, in its encoded form, so the MAC is
    // recomputed over that text and not over the decoded JSON.
    EXPECT_EQ(token.substr(dot2 + 1), hmac(EVP_sha256(), api.services().get_secret(), token.substr(0, dot2)));
    EXPECT_EQ(decode_part(token.substr(0, dot1))["alg"], "HS256");
    const Json claims = decode_part(token.substr(dot1 + 1, dot2 - dot1 - 1));
    EXPECT_EQ(claims["sub"], std::to_string(api.user_id(As::staff)));
    EXPECT_EQ(claims["username"], "staff");
    EXPECT_EQ(claims["role"], "staff");
    // A login token lasts 72 hours, or 259200 seconds. The 60 seconds of tolerance absorb the time
    // between signing the token and reading the clock here.
    EXPECT_NEAR(claims["exp"].get<double>(), static_cast<double>(auth::unix_now() + 72 * 3600), 60.0);
}

TEST_F(CoreTest, DisabledOrDeletedAccountsAreUnavailable) {
    // One account is switched off and the other has its row removed. Both must end in the same
    // answer, which shows that a good token is not enough and the user row is consulted too.
    exec(api, "UPDATE users SET status=0 WHERE id=%s", {api.user_id(As::staff)});
    exec(api, "DELETE FROM users WHERE id=%s", {api.user_id(As::viewer)});
    for (const As as : {As::staff, As::viewer}) {
        const auto r = api.get("/api/me", as);
        EXPECT_EQ(r.status, 401);
        EXPECT_EQ(r.detail(), "账号不可用");
    }
}

// The roles build on each other: a viewer may not write, staff may write but not administer, and
// an administrator passes the admin check. The later steps move one account up and then down to
// show that both directions take effect.
TEST_F(CoreTest, RightsFollowTheRoleReadOnEveryRequest) {
    const auto viewer = api.get("/test/write", As::viewer);
    EXPECT_EQ(viewer.status, 403);
    EXPECT_EQ(viewer.detail(), "只读账号无写权限");
    EXPECT_EQ(api.get("/test/write", As::staff).status, 200);
    const auto staff = api.get("/test/admin", As::staff);
    EXPECT_EQ(staff.status, 403);
    EXPECT_EQ(staff.detail(), "需要管理员权限");
    EXPECT_EQ(api.get("/test/admin", As::admin).json["user"], "admin");

    // The token still says "staff"; the database decides.
    exec(api, "UPDATE users SET role='admin' WHERE id=%s", {api.user_id(As::staff)});
    EXPECT_EQ(api.get("/test/admin", As::staff).status, 200);
    EXPECT_EQ(api.get("/api/me", As::staff).json["user"]["role"], "admin");
    exec(api, "UPDATE users SET role='viewer' WHERE id=%s", {api.user_id(As::staff)});
    EXPECT_EQ(api.get("/test/write", As::staff).detail(), "只读账号无写权限");
}

TEST_F(CoreTest, MeAnswersTheUserWithoutSecrets) {
    // Sets both optional columns so that their fields have to come out as true. The PIN hash
    // itself may show up only as the has_portal_pin flag.
    exec(api, "UPDATE users SET portal_pin_hash=%s, is_reimburse_clerk=1 WHERE id=%s",
         {cached_hash("1234"), api.user_id(As::staff)});
    const auto r = api.get("/api/me", As::staff);
    ASSERT_EQ(r.status, 200);
    // The whole object is compared, so any additional field, such as a hash, would fail the test.
    EXPECT_EQ(r.json, (Json{{"user",
                             {{"id", api.user_id(As::staff)},
                              {"username", "staff"},
                              {"display_name", "staff用户"},
                              {"role", "staff"},
                              {"is_reimburse_clerk", true},
                              {"has_portal_pin", true}}}}));
}

TEST_F(CoreTest, LoginAnswersTokenUserFlagAndOrganisation) {
    // The blanks around the name are there on purpose: the organisation block below must carry it
    // trimmed.
    exec(api, "UPDATE app_settings SET v=%s WHERE k='village_name'", {"  青山村 "});
    // Only the latitude is stored. A single coordinate is no position, so both have to come back
    // as null.
    exec(api, "INSERT INTO app_settings(k, v) VALUES('office_lat', '28.2')");
    // The user name is typed with blanks around it and still finds the account, unlike a password,
    // where blanks count.
    const auto r = api.post("/api/login", {{"username", "  admin  "}, {"password", kAdminPassword}}, As::anon);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["user"]["username"], "admin");
    EXPECT_EQ(r.json["user"]["role"], "admin");
    EXPECT_EQ(r.json["user"]["is_reimburse_clerk"], true);  // administrators of the first upgrade are clerks
    EXPECT_FALSE(r.json["user"].contains("status"));
    EXPECT_EQ(r.json["must_change_password"], true);  // still the first administrator password
    // With a village name set, that name is the title and the system name moves to the subtitle.
    // The whole block is compared, so the empty code and the default office label are checked as
    // well.
    EXPECT_EQ(r.json["org"], (Json{{"village_name", "青山村"},
                                   {"village_code", ""},
                                   {"display_title", "青山村"},
                                   {"subtitle", "Vamor系统"},
                                   {"office_lat", nullptr},
                                   {"office_lng", nullptr},
                                   {"office_label", "村委会"}}));
    const std::string token = r.json["token"];
    EXPECT_EQ(get_with_auth(api, "/api/me", "Bearer " + token).json["user"]["id"], api.user_id(As::admin));
    // The log names the account signed in with (as stored, not as typed).
    EXPECT_EQ(fetch_value(api, "SELECT detail FROM op_logs WHERE action='login' AND target_type='user' AND user_id=%s",
                          {api.user_id(As::admin)}),
              "user=admin");

    const auto staff = api.post("/api/login", {{"username", "staff"}, {"password", kStaffPassword}}, As::anon);
    ASSERT_EQ(staff.status, 200);
    // The staff account signs in with a password other than the first administrator's, so nothing
    // has to be changed.
    EXPECT_EQ(staff.json["must_change_password"], false);
    EXPECT_EQ(staff.json["user"]["is_reimburse_clerk"], false);
}

// Whether a sign-in still uses the first administrator password is read from the setting or its
// file, never made up: without either nobody's password is the first one, and no file appears.
TEST_F(CoreTest, FirstAdministratorPasswordIsReadNeverCreated) {
    // Removes the setting for the length of this test, which leaves the file as the only possible
    // source of the password.
    ScopedEnv no_setting{"VAMOR_ADMIN_PASSWORD", std::nullopt};
    // Relies on VAMOR_DATA_DIR being set by now, since a null result from getenv cannot be turned
    // into a path.
    const std::filesystem::path file = std::filesystem::path(std::getenv("VAMOR_DATA_DIR")) / "initial_admin_password";
    std::filesystem::remove(file);
    // Gives staff the administrator's password, so that the flag can be shown to depend on the
    // password and not on the role.
    exec(api, "UPDATE users SET password_hash=%s WHERE id=%s", {cached_hash(kAdminPassword), api.user_id(As::staff)});
    // Signs in and returns the flag. The status is checked with EXPECT because the ASSERT macros
    // return without a value and cannot be used in a lambda that returns one.
    const auto must_change = [&](const char* username) {
        const auto r = api.post("/api/login", {{"username", username}, {"password", kAdminPassword}}, As::anon);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json["must_change_password"];
    };
    EXPECT_EQ(must_change("admin"), false);
    EXPECT_FALSE(std::filesystem::exists(file));

    // In the first case the trailing line break must not count as part of the password. The second
    // holds another password, so the one used to sign in is no longer the first one.
    const struct {
        std::string content;
        bool first;
    } cases[] = {{std::string(kAdminPassword) + "\n", true}, {"Another#2024", false}};
    for (const auto& c : cases) {
        // The stream is a temporary that is destroyed at the end of this statement, so the content
        // is flushed and the file closed before the sign-in reads it.
        std::ofstream(file) << c.content;
        EXPECT_EQ(must_change("admin"), c.first) << c.content;
        EXPECT_EQ(must_change("staff"), c.first) << c.content;  // whatever the role
        // Reading the file back shows that signing in neither rewrote it nor trimmed its content.
        std::ifstream in(file);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.content);
    }
}

TEST_F(CoreTest, LoginFailuresShareOneMessage) {
    exec(api, "UPDATE users SET status=0 WHERE id=%s", {api.user_id(As::viewer)});
    // Wrong password, unknown name and disabled account answer alike, so the caller cannot learn
    // which names exist or which accounts are switched off.
    const Json cases[] = {
        {{"username", "staff"}, {"password", "wrong"}},
        {{"username", "nobody"}, {"password", kStaffPassword}},
        {{"username", "viewer"}, {"password", kViewerPassword}},        // disabled
        {{"username", "staff"}, {"password", std::string(kStaffPassword) + " "}},  // blanks belong to the password
    };
    for (const auto& body : cases) {
        const auto r = api.post("/api/login", body, As::anon);
        EXPECT_EQ(r.status, 400) << body.dump();
        EXPECT_EQ(r.detail(), "账号或密码错误") << body.dump();
    }
}

TEST_F(CoreTest, OrganisationBlockNeedsBothCoordinates) {
    // Reads the block afresh on each call, so every check sees the settings as the statement
    // before it left them.
    const auto org = [&] { return api::read_org_block(api.services()); };
    EXPECT_EQ(org()["display_title"], "本村（单机版）");
    // With an empty village name the system name moves up to be the title, and the subtitle falls
    // back to a general line.
    exec(api, "UPDATE app_settings SET v='' WHERE k='village_name'");
    EXPECT_EQ(org()["display_title"], "Vamor系统");
    EXPECT_EQ(org()["subtitle"], "社区户籍 · 专项档案 · 内网办公");
    // Settings are stored as text. The value with blanks around it must be trimmed and turned into
    // the number 28.19.
    exec(api, "INSERT INTO app_settings(k, v) VALUES('office_lat', ' 28.19 '), ('office_lng', '112.97')");
    EXPECT_EQ(org()["office_lat"], 28.19);
    EXPECT_EQ(org()["office_lng"], 112.97);
    // The latitude is still valid here, but a longitude that is not a number makes both fields
    // null, so a half-known position is not sent out.
    exec(api, "UPDATE app_settings SET v='east' WHERE k='office_lng'");
    EXPECT_EQ(org()["office_lat"], nullptr);
    EXPECT_EQ(org()["office_lng"], nullptr);
}

TEST_F(CoreTest, InvalidRequestsAnswer422WithFieldErrors) {
    // Looks only at the first field error; loc is the path to the offending input, starting with
    // where it came from: body, path or query.
    const auto loc = [](const HttpReply& r) { return r.json["detail"][0]["loc"]; };
    auto r = api.post("/api/login", {{"username", "admin"}}, As::anon);
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(loc(r), Json::array({"body", "password"}));
    EXPECT_EQ(r.json["detail"][0]["msg"], "field required");

    // These bodies fail before any field can be looked at. In the invalid UTF-8 case, byte c3
    // opens a two-byte sequence and 28 cannot continue it. The nested case has 100000 open
    // brackets, a depth that must end in an error answer and not in exhausted stack.
    const struct {
        const char* what;
        std::string body;
    } bodies[] = {
        {"malformed", "{\"username\": "},
        {"deeply nested", std::string(100000, '[') + std::string(100000, ']')},
        {"invalid UTF-8", "{\"username\":\"\xc3\x28\",\"password\":\"x\"}"},
        {"not an object", "[1,2]"},
        {"empty", ""},
    };
    for (const auto& b : bodies) {
        r = api.send("POST", "/api/login", b.body, As::anon);
        EXPECT_EQ(r.status, 422) << b.what;
        // Only the first element is compared, because the cases fail at different points and need
        // to agree only on the body being at fault.
        EXPECT_EQ(loc(r)[0], "body") << b.what;
    }

    r = api.get("/test/items/abc");
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(r.json["detail"][0],
              (Json{{"loc", {"path", "hid"}}, {"msg", "value is not a valid integer"}, {"type", "type_error.integer"}}));
    r = api.get("/test/items/5?online=maybe");
    EXPECT_EQ(loc(r), Json::array({"query", "online"}));
    // Zero is just below the minimum of 1, so the value is a proper integer and only the range
    // check can refuse it.
    r = api.get("/test/items/5?page=0");
    EXPECT_EQ(r.json["detail"][0]["type"], "value_error.number.not_ge");
    // The upper bound is inclusive, so 200 passes, and YES in capitals counts as true.
    r = api.get("/test/items/5?online=YES&page=200");
    EXPECT_EQ(r.json, (Json{{"hid", 5}, {"online", true}, {"page", 200}}));
}

TEST(CoreRoutes, EveryRouteIsListedWithTheModuleSlotThatAddsIt) {
    // Started without the extra test routes: the table has to match what the separate program
    // prints, and that program does not know them.
    ApiServer api;
    std::set<std::string> slots;
    // Core groups and feature modules are two tables with the same slot type; a route may name a
    // slot from either one.
    for (const auto& table : {api::core_route_groups(), api::feature_modules()})
        for (const api::ModuleSlot& slot : table) slots.insert(slot.name);
    const auto& routes = api.app().routes();
    ASSERT_FALSE(routes.empty());
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& r : routes) {
        EXPECT_TRUE(slots.count(r.module)) << r.method << " " << r.pattern << " from '" << r.module << "'";
        // The set remembers method and pattern together, so GET and DELETE on one pattern are
        // fine, while a second GET makes emplace report false.
        EXPECT_TRUE(seen.emplace(r.method, r.pattern).second) << r.method << " " << r.pattern << " added twice";
    }
    // Falls back to "(none)" for an unknown route, so a wrong pattern shows up as a readable
    // mismatch.
    const auto module_of = [&](const std::string& method, const std::string& pattern) {
        for (const auto& r : routes)
            if (r.method == method && r.pattern == pattern) return r.module;
        return std::string("(none)");
    };
    EXPECT_EQ(module_of("GET", "/api/health"), "health");
    EXPECT_EQ(module_of("GET", "/api/residents"), "residents");
    EXPECT_EQ(module_of("DELETE", "/api/visits/{vid}"), "household_history");
    EXPECT_EQ(module_of("GET", "/api/only_children"), "civil_affairs_lists");

    // vamor-api prints the same table, one route per line, without touching any data folder.
    ChildProcess listing({VAMOR_API_BIN, "--list-routes"}, {"VAMOR_DATA_DIR=/nonexistent/data"});
    std::vector<std::string> lines;
    while (auto line = listing.read_line()) lines.push_back(*line);
    // The exit code is collected after the output has been read to its end, so the child cannot
    // get stuck on a full pipe while this side waits for it.
    EXPECT_EQ(listing.wait(), 0);
    // Must stop the test on a mismatch, because the loop below uses one index for both lists.
    // Comparing by index also fixes the order of the printed lines.
    ASSERT_EQ(lines.size(), routes.size());
    for (std::size_t i = 0; i < routes.size(); ++i) {
        std::istringstream words(lines[i]);
        std::string method, pattern, module;
        words >> method >> pattern >> module;
        EXPECT_EQ(std::tie(method, pattern, module), std::tie(routes[i].method, routes[i].pattern, routes[i].module))
            << lines[i];
    }
    // The child was given this folder as its data directory, so the folder still being absent
    // shows that listing the routes did not create it.
    EXPECT_FALSE(std::filesystem::exists("/nonexistent/data"));
}

// A path no route knows answers 404, while a known path with a method it does not serve answers
// 405. Both use the same JSON shape with a detail field as the other errors.
TEST_F(CoreTest, UnknownPathsAndMethods) {
    auto r = api.get("/api/nothing-here");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json, (Json{{"detail", "Not Found"}}));
    r = api.del("/api/health");
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(r.json, (Json{{"detail", "Method Not Allowed"}}));
}

TEST_F(CoreTest, CrossOriginCallsAreAllowedWithCredentials) {
    // The caller's origin is echoed back and not answered with a star, because browsers refuse the
    // wildcard for requests that carry credentials.
    auto r = api.send("GET", "/api/health", std::nullopt, As::anon, {{"Origin", "http://192.168.1.20:5173"}});
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "http://192.168.1.20:5173");
    EXPECT_EQ(r.header("Access-Control-Allow-Credentials"), "true");
    // Error answers carry the headers too, or the browser hides the message.
    r = api.send("GET", "/api/me", std::nullopt, As::anon, {{"Origin", "http://a.example"}});
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "http://a.example");

    // Browsers send this preflight without the login token, so it has to be answered without a
    // sign-in. The requested header names come back as they were sent.
    r = api.send("OPTIONS", "/api/residents/3", std::nullopt, As::anon,
                 {{"Origin", "http://a.example"},
                  {"Access-Control-Request-Method", "PUT"},
                  {"Access-Control-Request-Headers", "authorization, content-type, x-portal-unlock"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "http://a.example");
    EXPECT_NE(r.header("Access-Control-Allow-Methods").find("PUT"), std::string::npos);
    EXPECT_EQ(r.header("Access-Control-Allow-Headers"), "authorization, content-type, x-portal-unlock");
    EXPECT_EQ(r.header("Access-Control-Allow-Credentials"), "true");
}

TEST_F(CoreTest, UnexpectedFailuresAnswer500AndServingGoesOn) {
    for (const char* path : {"/test/boom", "/test/integrity"}) {
        const auto r = api.get(path);
        EXPECT_EQ(r.status, 500) << path;
        // The answer is a fixed text for both exceptions, so neither exception's own message
        // reaches the client.
        EXPECT_EQ(r.json, (Json{{"detail", "服务器内部错误"}})) << path;
    }
    EXPECT_EQ(api.get("/api/health").status, 200);
}

// The signed-in user, the route's blocks and the op-log row of a request take turns on one
// connection instead of opening one each.
TEST_F(CoreTest, OneRequestTakesOneConnection) {
    // The requests are stored as functions so that each one runs between the two counter readings
    // below and not while the table is being built.
    const struct {
        const char* what;
        std::function<HttpReply()> request;
    } requests[] = {
        {"list", [&] { return api.get("/api/residents"); }},
        {"write with change and op-log rows",
         [&] { return api.post("/api/households", {{"household_no", "001"}, {"head_name", "张三"}}); }},
    };
    for (const auto& r : requests) {
        // The counter only grows, so the difference around the call is what this request took. The
        // status is checked first, because a request that failed early could use fewer connections
        // than the full path.
        const auto before = db::connections_handed_out();
        const auto reply = r.request();
        ASSERT_EQ(reply.status, 200) << r.what << ": " << reply.body;
        EXPECT_EQ(db::connections_handed_out() - before, 1u) << r.what;
    }
}

// A number too large for a double once failed every JSON route with 500, sign-in included.
TEST_F(CoreTest, NumbersNoDoubleCanHoldAreInvalidBodies) {
    // The largest double is about 1.8e308, so 1e309 and -1E400 both overflow, one on each side.
    // The number is out of range wherever it stands, so both bodies go to every route without
    // regard to the fields it takes.
    const std::pair<const char*, const char*> routes[] = {
        {"POST", "/api/login"},  {"POST", "/api/residents"}, {"PUT", "/api/residents/1"},
        {"POST", "/api/households"}, {"PUT", "/api/households/1/land-area"}, {"POST", "/api/houses"},
        {"POST", "/api/groups"},  {"POST", "/api/visits"},    {"POST", "/api/veterans"},
        {"POST", "/api/users"},
    };
    for (const auto& [method, path] : routes) {
        for (const char* body : {R"({"land_area": 1e309, "name": "x"})", R"({"username": "admin", "password": -1E400})"}) {
            // The body is sent as raw text because a Json value holds its numbers as doubles and
            // could not carry these.
            const auto r = api.send(method, path, std::string(body));
            EXPECT_EQ(r.status, 422) << method << " " << path << " " << r.body;
        }
    }
}

TEST(CoreServer, OversizedBodyAnswers413) {
    // Needs a server of its own, since the limit of 1024 bytes is set when the server is created.
    ApiServer api(ApiOptions{.extra_routes = test_routes, .server = {.max_body_bytes = 1024, .limits = {}}});
    EXPECT_EQ(api.send("POST", "/test/echo", std::string("[1]"), As::anon).json, Json::array({1}));
    // 4096 letters and two quotes make 4098 bytes of valid JSON, so size is the only reason to
    // refuse it. The short body above shows that the route itself works.
    const auto r = api.send("POST", "/test/echo", "\"" + std::string(4096, 'x') + "\"", As::anon);
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.detail(), "请求内容过大");
}

TEST_F(CoreTest, PortIsNotShared) {
    // The second app uses the same storage but has to fail on the port. If both sockets allowed
    // port sharing, Linux would let the two bind and split the incoming connections between them.
    auto second = api::assemble_app({.storage = api.storage().settings(), .server = {}});
    EXPECT_FALSE(second->bind("127.0.0.1", api.port()));
}

TEST_F(CoreTest, XlsxDownloadLeavesNoTemporaryFile) {
    TempDir tmp;
    // The server runs inside this process, so changing TMPDIR here also moves its temporary files
    // into an empty folder that the test can inspect.
    ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    const auto r = api.get("/test/xlsx");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    // cpp-httplib's client percent-decodes header values; the encoding itself is a unit test.
    EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=\"____.xlsx\"; filename*=UTF-8''户籍导出.xlsx");
    // An xlsx file is a ZIP archive, and those start with the letters PK.
    EXPECT_EQ(r.body.substr(0, 2), "PK");
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST_F(CoreTest, ViewersAlwaysSeeMaskedNumbers) {
    const auto& s = api.services();
    const Json viewer = api.user_record(As::viewer);
    const Json admin = api.user_record(As::admin);
    const Json staff = api.user_record(As::staff);
    // The second argument says whether plain numbers were asked for. A viewer is refused either
    // way, while an administrator sees them only when asking, so both the role and the request
    // have to agree.
    EXPECT_FALSE(s.can_see_plain(viewer, true));
    EXPECT_FALSE(s.can_see_plain(viewer, false));
    EXPECT_TRUE(s.can_see_plain(admin, true));
    EXPECT_FALSE(s.can_see_plain(admin, false));
    EXPECT_TRUE(s.can_see_plain(staff, true));
    const Json id = "430102199001011234";
    // Four digits stay at each end: of 18 characters, the 10 in the middle become stars. A phone
    // number keeps three in front and four at the end, so 11 digits show 4 stars.
    EXPECT_EQ(s.mask_id_card(id, s.can_see_plain(viewer, true)), "4301**********1234");
    EXPECT_EQ(s.mask_id_card(id, s.can_see_plain(admin, true)), id);
    EXPECT_EQ(s.mask_phone("13812345678", s.can_see_plain(admin, false)), "138****5678");
}

TEST_F(CoreTest, OperationLogCutsDetailAndNeverThrows) {
    const auto& s = api.services();
    std::string detail;
    // Each of the 600 characters takes three bytes in UTF-8. The limit of 500 counts characters,
    // so 1500 bytes are kept and no character is cut in half.
    for (int i = 0; i < 600; ++i) detail += "字";
    s.write_log(api.user_record(As::staff), "update", "resident", 42, detail);
    // The shortest call, with no user, target or detail. The row must then hold null for the two
    // ids and empty text for the target type and detail.
    s.write_log(std::nullopt, "system");
    auto block = api.storage().block();
    const auto row = block->fetch_one("SELECT user_id, action, target_type, target_id, detail FROM op_logs WHERE action='update'");
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["user_id"], api.user_id(As::staff));
    EXPECT_EQ((*row)["target_type"], "resident");
    EXPECT_EQ((*row)["target_id"], 42);
    EXPECT_EQ(u8_length((*row)["detail"].get<std::string>()), 500u);
    const auto sys = block->fetch_one("SELECT user_id, target_type, target_id, detail FROM op_logs WHERE action='system'");
    ASSERT_TRUE(sys);
    EXPECT_EQ(*sys, (Json{{"user_id", nullptr}, {"target_type", ""}, {"target_id", nullptr}, {"detail", ""}}));

    // Logging is a side task of a request, so with a database that cannot be opened write_log has
    // to swallow the error and not pass it to its caller.
    db::StorageSettings broken;
    broken.backend = db::Backend::sqlite;
    broken.sqlite_path = "/nonexistent-folder/vamor.db";
    const api::Services nowhere(broken, "k");
    EXPECT_NO_THROW(nowhere.write_log(1, "login"));
}

TEST_F(CoreTest, PortalUnlockTokenBelongsToOneUserForFourHours) {
    const auto& s = api.services();
    const Json staff = api.user_record(As::staff);
    // A token opens the portal only if its signature, user, typ and expiry all hold. The checks
    // below break them one at a time, beginning with another user's id.
    const std::string token = s.create_portal_unlock_token(staff);
    EXPECT_TRUE(s.verify_portal_unlock_token(token, api.user_id(As::staff)));
    EXPECT_FALSE(s.verify_portal_unlock_token(token, api.user_id(As::admin)));
    EXPECT_FALSE(s.verify_portal_unlock_token(api.token(As::staff), api.user_id(As::staff)));  // a login token
    EXPECT_FALSE(s.verify_portal_unlock_token("", api.user_id(As::staff)));
    const Json old = {{"sub", std::to_string(api.user_id(As::staff))}, {"typ", "portal_unlock"},
                      {"exp", auth::unix_now() - 1}};
    EXPECT_FALSE(s.verify_portal_unlock_token(auth::sign_hs256(old, s.get_secret()), api.user_id(As::staff)));
    // Signed for the right user and valid for another ten minutes, so the typ claim is the only
    // thing wrong with it.
    const Json other_type = {{"sub", std::to_string(api.user_id(As::staff))}, {"typ", "download"},
                             {"exp", auth::unix_now() + 600}};
    EXPECT_FALSE(s.verify_portal_unlock_token(auth::sign_hs256(other_type, s.get_secret()), api.user_id(As::staff)));
    const auto claims = auth::verify_hs256(token, s.get_secret(), auth::unix_now());
    ASSERT_TRUE(claims);
    // Four hours are 14400 seconds, checked with the same minute of tolerance as the login token.
    EXPECT_NEAR((*claims)["exp"].get<double>(), static_cast<double>(auth::unix_now() + 4 * 3600), 60.0);

    // Only the clerk flag opens the ledger, not the administrator role.
    exec(api, "UPDATE users SET is_reimburse_clerk=0 WHERE id=%s", {api.user_id(As::admin)});
    EXPECT_FALSE(s.user_can_portal_finance(api.user_record(As::admin)));
    // The flag is accepted as the integer 1, the way the column stores it, and the record needs no
    // role for the answer to be yes.
    EXPECT_TRUE(s.user_can_portal_finance(Json{{"is_reimburse_clerk", 1}}));
}

TEST_F(CoreTest, AccountColumnsAreRestoredAndClerksFlaggedOnce) {
    // This setting marks that clerks were already flagged. It has to go together with the two
    // columns, or the call below would restore the columns without flagging the administrators.
    exec(api, "DELETE FROM app_settings WHERE k='reimburse_clerk_flag_v1'");
    exec(api, "ALTER TABLE users DROP COLUMN portal_pin_hash");
    exec(api, "ALTER TABLE users DROP COLUMN is_reimburse_clerk");
    // Reading the user copes without the newer columns.
    const auto me = api.get("/api/me", As::admin);
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(me.json["user"]["is_reimburse_clerk"], false);
    EXPECT_EQ(me.json["user"]["has_portal_pin"], false);

    {
        // The inner scope ends the block before the next request, so the restored columns are in
        // place and the storage is free when the server reads the user.
        auto block = api.storage().block();
        api::ensure_users_account_columns(block.conn());
    }
    // Administrators receive the flag when the columns are restored, while staff accounts start
    // without it.
    EXPECT_EQ(api.get("/api/me", As::admin).json["user"]["is_reimburse_clerk"], true);
    EXPECT_EQ(api.get("/api/me", As::staff).json["user"]["is_reimburse_clerk"], false);
    EXPECT_EQ(fetch_value(api, "SELECT v FROM app_settings WHERE k='reimburse_clerk_flag_v1'"), "1");

    // Once only: an administrator whose flag was taken away keeps it off.
    exec(api, "UPDATE users SET is_reimburse_clerk=0");
    {
        auto block = api.storage().block();
        // The second run finds the marker set to 1 and leaves the flags alone. This is what makes
        // it fine to repeat the call on a database whose clerks have since been chosen by hand.
        api::ensure_users_account_columns(block.conn());
    }
    EXPECT_EQ(api.get("/api/me", As::admin).json["user"]["is_reimburse_clerk"], false);
}

}  // namespace
}  // namespace vamor::test
