// The organisation record, the own password, the security status, the signing secret and the
// offline snapshot over real HTTP.
#include "support/register_helpers.hpp"

namespace vamor::test {
namespace {

// Exercises the admin settings endpoints through real requests and then reads the app_settings
// table or the operation log to see what was stored. Requests without a role go out as the
// administrator, while As::anon, As::staff and As::viewer show what other callers get. Each test
// first sends input that must be refused, or looks at the starting state, and then makes the
// accepted change. Later checks build on that change, so the order of steps within a test matters.
class OrgSecurityTest : public ApiTest {};

TEST_F(OrgSecurityTest, OrganisationRecordAndItsRules) {
    // Clears stored village values so that the next check sees the built-in defaults.
    exec(api, "DELETE FROM app_settings WHERE k LIKE 'village%'");
    // The whole object is compared, so an added or missing key fails too. Unset coordinates are
    // null, not 0, which would be a real position.
    EXPECT_EQ(api.get("/api/org", As::anon).json,
              (Json{{"village_name", ""}, {"village_code", ""}, {"village_intro", ""}, {"display_title", "Vamor系统"},
                    {"subtitle", "社区户籍 · 专项档案 · 内网办公"}, {"office_lat", nullptr}, {"office_lng", nullptr},
                    {"office_label", "村委会"}}));
    // A blank name gets 400, but an overlong one gets 422. Coordinates come as a pair, and
    // latitude 91 lies beyond the 90 degree limit.
    expect_refusals(api, {{"PUT", "/api/org", {{"village_name", "  "}}, As::admin, 400, "请填写村名"},
                          {"PUT", "/api/org", {{"village_name", std::string(81, 'a')}}, As::admin, 422, ""},
                          {"PUT", "/api/org", {{"village_name", "新村"}, {"office_lat", 28.1}}, As::admin, 400,
                           "村委会经纬度需同时填写或同时清空"},
                          {"PUT", "/api/org", {{"village_name", "新村"}, {"office_lat", 91}, {"office_lng", 1}}, As::admin,
                           400, "村委会坐标无效"},
                          {"PUT", "/api/org", {{"village_name", "新村"}}, As::staff, 403, ""}});

    const auto r = api.put("/api/org", {{"village_name", " 新村 "}, {"village_code", std::string(50, '7')},
                                        {"office_lat", 28.5}, {"office_lng", 112.25}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["ok"], true);
    EXPECT_EQ(r.json["display_title"], "新村");
    // An overlong code is cut, not refused: 50 digits go in and 40 are kept.
    EXPECT_EQ(r.json["village_code"], std::string(40, '7'));
    EXPECT_EQ(r.json["office_lat"], 28.5);
    // Coordinates are stored as text with seven decimals, though the reply and the log show the
    // short form.
    EXPECT_EQ(value(api, "SELECT v FROM app_settings WHERE k='office_lng'"), "112.2500000");
    EXPECT_EQ(op_log(api, "update", "settings")["detail"], "village_name=新村;office=28.5,112.25");

    // Writing to the table directly gets around the PUT check. Longitude 112.25 is still valid,
    // yet it reads as null because one bad half voids the pair.
    exec(api, "UPDATE app_settings SET v='95' WHERE k='office_lat'");
    EXPECT_EQ(api.get("/api/org", As::anon).json["office_lng"], nullptr);
    api.put("/api/org", {{"village_name", "新村"}, {"office_lat", nullptr}, {"office_lng", nullptr}});
    // Clearing leaves the row in place with an empty value.
    EXPECT_EQ(value(api, "SELECT v FROM app_settings WHERE k='office_lat'"), "");
    EXPECT_EQ(op_log(api, "update", "settings")["detail"], "village_name=新村;office=clear");
}

TEST_F(OrgSecurityTest, OwnPasswordAndStatus) {
    const auto status = api.get("/api/security/status").json;
    EXPECT_EQ(status["must_change_password"], true);
    EXPECT_EQ(status["jwt_customized"], true);  // the service stored a secret of its own
    EXPECT_EQ(status["backup_interval_hours"], 24);
    EXPECT_EQ(api.get("/api/security/status", As::viewer).json["must_change_password"], false);

    const std::string path = "/api/me/password";
    // The checks have an order. A five-character password gets 422 although the old one is wrong
    // as well, and the administrator repeating the default hears "same as the old one" before
    // "weak". The viewer's case reaches the weak-password rule because the two passwords differ.
    expect_refusals(api, {{"POST", path, {{"old_password", "x"}, {"new_password", "12345"}}, As::admin, 422, ""},
                          {"POST", path, {{"old_password", "wrong-one"}, {"new_password", "New#Pass1"}}, As::admin, 400, "原密码不正确"},
                          {"POST", path, {{"old_password", kAdminPassword}, {"new_password", kAdminPassword}}, As::admin, 400,
                           "新密码不能与原密码相同"},
                          {"POST", path, {{"old_password", kViewerPassword}, {"new_password", kAdminPassword}}, As::viewer, 400,
                           "请勿使用默认弱密码"}});
    ASSERT_EQ(api.post(path, {{"old_password", kAdminPassword}, {"new_password", "New#Pass1"}}).status, 200);
    EXPECT_EQ(api.get("/api/security/status").json["must_change_password"], false);
    EXPECT_EQ(api.post("/api/login", {{"username", "admin"}, {"password", "New#Pass1"}}, As::anon).status, 200);
    EXPECT_EQ(op_log(api, "update", "user")["detail"], "change_password");
}

TEST_F(OrgSecurityTest, NewSigningSecretEndsEveryEarlierToken) {
    // Length counts after trimming: the first secret has 18 characters with its spaces but 14
    // without. The placeholder is long enough and is refused for its content.
    expect_refusals(api, {{"PUT", "/api/security/jwt", {{"secret", "  short-secret-1  "}}, As::admin, 400, "密钥至少 16 位"},
                          {"PUT", "/api/security/jwt", {{"secret", "CHANGE_ME_TO_A_LONG_RANDOM_SECRET"}}, As::admin, 400,
                           "请勿使用占位密钥"},
                          {"POST", "/api/security/jwt/rotate", nullptr, As::staff, 403, ""}});
    ASSERT_EQ(api.put("/api/security/jwt", {{"secret", " a-secret-of-16ch "}}).status, 200);
    EXPECT_EQ(value(api, "SELECT v FROM app_settings WHERE k='jwt_secret'"), "a-secret-of-16ch");
    // The token the fixture holds was signed with the previous secret, so it no longer passes.
    EXPECT_EQ(api.get("/api/me").detail(), "登录已失效");

    // The default login is now dead, so the test logs in again and sends the new token by hand.
    const auto login = api.post("/api/login", {{"username", "admin"}, {"password", kAdminPassword}}, As::anon);
    const httplib::Headers bearer{{"Authorization", "Bearer " + value_text(login.json["token"])}};
    const auto rotated = api.send("POST", "/api/security/jwt/rotate", std::nullopt, As::anon, bearer);
    EXPECT_EQ(rotated.json, (Json{{"ok", true}}));
    const std::string secret = value_text(value(api, "SELECT v FROM app_settings WHERE k='jwt_secret'"));
    EXPECT_TRUE(secret.starts_with("VamorJwt@"));
    // The prefix takes 9 characters, which leaves 32 generated ones.
    EXPECT_EQ(secret.size(), 41u);
    EXPECT_EQ(op_log(api, "update", "settings")["detail"], "jwt_rotate");
    // Rotation also ends the token that asked for it.
    EXPECT_EQ(api.send("GET", "/api/me", std::nullopt, As::anon, bearer).detail(), "登录已失效");
}

TEST_F(OrgSecurityTest, OfflineSnapshotMasksForViewers) {
    const auto house = make_house(api, "1栋", "1单元", "101", "幸福路");
    const auto hh = make_household(api, "H1", "张三", house);
    exec(api, "INSERT INTO residents(household_id, name, id_card, phone, life_status) VALUES(%s,%s,%s,%s,%s)",
         {hh, "张三", "430102199001011234", "13800001111", "在世"});
    // This resident is deceased and must not appear in the snapshot, so the size check below
    // expects 1, not 2.
    make_resident(api, hh, "故人", "去世");
    exec(api, "INSERT INTO veterans(name, id_card, phone) VALUES('老兵', '430102195001011234', NULL)");

    const auto plain = api.get("/api/sync/offline", As::staff).json;
    ASSERT_EQ(plain["residents"].size(), 1u);
    EXPECT_EQ(plain["residents"][0]["id_card"], "430102199001011234");
    EXPECT_EQ(plain["residents"][0]["house_address"], "幸福路");
    // A NULL phone arrives as an empty string.
    EXPECT_EQ(plain["specials"]["veterans"][0]["phone"], "");
    EXPECT_EQ(plain["policy"]["sensitive"], "single_query_only");
    const auto masked = api.get("/api/sync/offline", As::viewer).json;
    // The first and last four of 18 characters stay, with ten stars between. A phone keeps three
    // and four of its 11 digits.
    EXPECT_EQ(masked["residents"][0]["id_card"], "4301**********1234");
    EXPECT_EQ(masked["residents"][0]["phone"], "138****1111");
    EXPECT_EQ(masked["specials"]["veterans"][0]["id_card"], "4301**********1234");
}

}  // namespace
}  // namespace vamor::test
