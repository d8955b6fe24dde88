// The gate of the money books over real HTTP: the clerk flag, the unlock token in X-Portal-Unlock
// (missing, foreign, altered, expired, a login token), the read-only clerk, the unlock route with
// its second password, and an account's own second password.
#include "api/auth/tokens.hpp"
#include "support/portal_helpers.hpp"

namespace vamor::test {
namespace {

using PortalGateTest = ApiTest;

// Missing, foreign, altered, expired and wrong-type tokens share this one text, so the reply does
// not tell which check failed.
constexpr const char* kNoUnlock = "请先二次密码登录账本/报账";

TEST_F(PortalGateTest, EveryLedgerAndReimbursementRouteStandsBehindTheGate) {
    make_clerk(api, As::admin, false);
    make_clerk(api, As::staff);
    const std::string staff_token = Portal(api, As::staff).unlock();
    // Signing with the server's own secret makes the signature right, so each handmade token below
    // is wrong in a single point.
    const std::string secret = api.services().get_secret();
    const Json staff_id = std::to_string(api.user_id(As::staff));
    // Right account and type, but the time ran out five seconds ago.
    const std::string expired =
        auth::sign_hs256({{"sub", staff_id}, {"typ", "portal_unlock"}, {"exp", auth::unix_now() - 5}}, secret);
    // Still valid for a minute, so typ alone must cause the refusal.
    const std::string other_type = auth::sign_hs256({{"sub", staff_id}, {"typ", "login"}, {"exp", auth::unix_now() + 60}}, secret);
    std::string altered = staff_token;  // one signature character changed (not the last: it holds padding bits)
    char& c = altered[altered.size() - 5];
    // A becomes B and anything else becomes A, so the character is sure to change whatever the
    // signature was.
    c = c == 'A' ? 'B' : 'A';
    // Login is answered with 401, the clerk flag and the token with 403 and different texts. The
    // admin case shows that the role does not stand in for the flag.
    const struct {
        As as;
        std::string unlock;
        int status;
        std::string detail;
    } cases[] = {
        {As::anon, staff_token, 401, "未登录"},
        {As::admin, Portal(api, As::admin).unlock(), 403, "无报账员权限，不能使用Vamor账本/报账"},
        {As::staff, "", 403, kNoUnlock},
        {As::staff, Portal(api, As::viewer).unlock(), 403, kNoUnlock},  // issued to another account
        {As::staff, altered, 403, kNoUnlock},
        {As::staff, expired, 403, kNoUnlock},
        {As::staff, other_type, 403, kNoUnlock},
        {As::staff, api.token(As::staff), 403, kNoUnlock},  // a login token is no unlock
    };
    // The list is kept by hand, so a new ledger or reimbursement route has to be added here to be
    // covered. No record or category 1 exists in this test: a route that looked it up before the
    // gate would give 404.
    const char* routes[][2] = {
        {"GET", "/api/portal/ledger/summary"},         {"GET", "/api/portal/ledger/records"},
        {"POST", "/api/portal/ledger/records"},        {"PUT", "/api/portal/ledger/records/1"},
        {"DELETE", "/api/portal/ledger/records/1"},    {"GET", "/api/portal/ledger/export.csv"},
        {"GET", "/api/portal/reimburse/summary"},      {"GET", "/api/portal/reimburse/categories"},
        {"POST", "/api/portal/reimburse/categories"},  {"PUT", "/api/portal/reimburse/categories/1"},
        {"DELETE", "/api/portal/reimburse/categories/1"}, {"GET", "/api/portal/reimburse/records"},
        {"POST", "/api/portal/reimburse/records"},     {"PUT", "/api/portal/reimburse/records/1"},
        {"DELETE", "/api/portal/reimburse/records/1"}, {"POST", "/api/portal/reimburse/records/1/advance"},
        {"POST", "/api/portal/reimburse/records/1/retreat"}, {"POST", "/api/portal/reimburse/bundle"},
    };
    for (const auto& c : cases) {
        for (const auto& route : routes) {
            // A body that would not validate: the gate answers before the body is read.
            const auto r = Portal(api, c.as, c.unlock).send(route[0], route[1], std::string("[]"));
            EXPECT_EQ(r.status, c.status) << route[0] << " " << route[1] << " " << c.detail;
            // The text is compared as well, because 403 alone does not separate a missing flag
            // from a bad token.
            EXPECT_EQ(r.detail(), c.detail) << route[0] << " " << route[1];
        }
    }
    // With its own token the clerk is through; the body is checked after the gate.
    EXPECT_EQ(Portal(api, As::staff).get("/api/portal/ledger/records").status, 200);
    // The same body [] now gives 422, which proves that the refusals above came before validation.
    EXPECT_EQ(Portal(api, As::staff).send("POST", "/api/portal/ledger/records", std::string("[]")).status, 422);
}

TEST_F(PortalGateTest, AReadOnlyClerkReadsButCannotWriteAndLosingTheFlagClosesAtOnce) {
    make_clerk(api, As::viewer);
    // The same object, with the token it holds, is used until the end of the test, also after the
    // flag is taken away.
    const Portal viewer(api, As::viewer);
    EXPECT_EQ(viewer.get("/api/portal/ledger/summary").status, 200);
    EXPECT_EQ(viewer.get("/api/portal/reimburse/records").status, 200);
    // The advance names a record that does not exist, yet the answer is 403: the write right is
    // checked before the lookup.
    for (const auto& r : {viewer.post("/api/portal/ledger/records", {{"amount", 1}, {"note", "x"}, {"record_date", "2026-01-02"}}),
                          viewer.post("/api/portal/reimburse/categories", {{"name", "办公"}}),
                          viewer.post("/api/portal/reimburse/records/1/advance")}) {
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.detail(), "只读账号无写权限");
    }
    // The token has not run out. The refusal that follows means the flag is looked up at each
    // request and is not taken from the token.
    make_clerk(api, As::viewer, false);
    EXPECT_EQ(viewer.get("/api/portal/ledger/summary").detail(), "无报账员权限，不能使用Vamor账本/报账");
}

TEST_F(PortalGateTest, UnlockChecksTheSecondPasswordAndGivesAFourHourToken) {
    make_clerk(api, As::staff);
    // Besides the refusals there is one accepted row: the PIN sent as a JSON number. A body that
    // is not an object fails validation with 422 instead of counting as an empty PIN.
    const struct {
        Json body;
        int status;
        std::string detail;
    } refused[] = {
        {{{"pin", "   "}}, 400, "请输入二次密码"},
        {{{"pin", "1357"}}, 400, "二次密码错误"},
        {{{"pin", 2468}}, 200, ""},  // a number is read as its text
        {Json::array(), 422, ""},
    };
    for (const auto& c : refused) {
        const auto r = api.post("/api/portal/auth/unlock", c.body, As::staff);
        EXPECT_EQ(r.status, c.status) << c.body;
        if (!c.detail.empty()) {
            EXPECT_EQ(r.detail(), c.detail);
        }
    }
    // Blanks around the PIN are dropped, as they were when it was set.
    const auto r = api.post("/api/portal/auth/unlock", {{"pin", " 2468\u3000"}}, As::staff);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["expires_hours"], 4);
    // Exactly two keys, unlock_token and expires_hours, so nothing else about the account slips
    // into the reply.
    EXPECT_EQ(r.json.size(), 2u);
    const std::string token = r.json["unlock_token"];
    // The token is opened with the server's secret to check its claims directly; the gate would
    // only tell whether it passes.
    const auto claims = auth::verify_hs256(token, api.services().get_secret(), auth::unix_now());
    ASSERT_TRUE(claims);
    EXPECT_EQ((*claims)["typ"], "portal_unlock");
    EXPECT_EQ((*claims)["sub"], std::to_string(api.user_id(As::staff)));
    // Four hours are 14400 seconds. The margin of 60 allows for the time between issuing the token
    // and this line.
    EXPECT_NEAR((*claims)["exp"].get<double>(), auth::unix_now() + 4 * 3600, 60);
    EXPECT_EQ(Portal(api, As::staff, token).get("/api/portal/ledger/records").status, 200);
    const Json log = op_log(api, "portal_unlock", "portal");
    EXPECT_EQ(log["detail"], "账本报账二次登录");
    EXPECT_EQ(api::json_int(log["target_id"]), api.user_id(As::staff));

    make_clerk(api, As::viewer, false);
    EXPECT_EQ(api.post("/api/portal/auth/unlock", {{"pin", kPin}}, As::viewer).detail(), "无报账员权限");
    // SQL produces a clerk without a second password, a state that needs its own message: no PIN
    // could be right here.
    exec(api, "UPDATE users SET is_reimburse_clerk=1, portal_pin_hash='' WHERE id=%s", {api.user_id(As::viewer)});
    EXPECT_EQ(api.post("/api/portal/auth/unlock", {{"pin", kPin}}, As::viewer).detail(),
              "尚未设置二次密码，请先由管理员设置或本人首次设置");
    // A new signing secret voids every token issued before.
    api.services().set_secret("another-secret-of-enough-length");
    // Login tokens hang on the same secret, so this request already fails as not logged in, with
    // 401. The line after it asks the service about the unlock token itself, which the request can
    // no longer show.
    EXPECT_EQ(Portal(api, As::staff, token).send("GET", "/api/portal/ledger/records", std::nullopt).status, 401);
    EXPECT_FALSE(api.services().verify_portal_unlock_token(token, api.user_id(As::staff)));
}

TEST_F(PortalGateTest, StatusAndOwnSecondPassword) {
    make_clerk(api, As::admin, false);
    // The admin starts with neither flag nor PIN, so the first set-pin below needs no old one.
    exec(api, "UPDATE users SET portal_pin_hash='' WHERE id=%s", {api.user_id(As::admin)});
    EXPECT_EQ(api.get("/api/portal/auth/status").json,
              (Json{{"can_access", false}, {"has_portal_pin", false}, {"unlocked", false}}));
    // Staff has no clerk flag in this test and is refused. The same lack does not stop the
    // administrator further down.
    EXPECT_EQ(api.post("/api/portal/auth/set-pin", {{"pin", "13579"}}, As::staff).detail(),
              "无报账员权限，无法设置二次密码");
    // Length is measured after trimming: five characters are sent, three remain.
    EXPECT_EQ(api.post("/api/portal/auth/set-pin", {{"pin", " 123 "}}).detail(), "二次密码至少4位");
    // bcrypt uses at most 72 bytes of a password. Refusing 80 characters avoids a PIN whose end
    // would not count.
    EXPECT_EQ(api.post("/api/portal/auth/set-pin", {{"pin", std::string(80, '7')}}).status, 400);
    // An administrator without the clerk flag may set a first one without an old one.
    const auto first = api.post("/api/portal/auth/set-pin", {{"pin", " 13579 "}});
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.json, (Json{{"ok", true}}));
    EXPECT_EQ(op_log(api, "set_portal_pin", "user")["detail"], "设置二次密码");
    const std::string stored = value(api, "SELECT portal_pin_hash FROM users WHERE id=%s", {api.user_id(As::admin)});
    // The prefix names bcrypt with cost 12, so the PIN is stored only as a salted hash.
    EXPECT_TRUE(stored.starts_with("$2b$12$"));
    EXPECT_EQ(api.get("/api/portal/auth/status").json["has_portal_pin"], true);
    // Once a PIN exists, a missing old one and a wrong old one get the same answer, for the
    // administrator too.
    for (const Json& body : {Json{{"pin", "24680"}}, Json{{"pin", "24680"}, {"old_pin", "97531"}}})
        EXPECT_EQ(api.post("/api/portal/auth/set-pin", body).detail(), "请填写正确的原二次密码") << body;
    // Each new bcrypt hash has a fresh salt, so an equal string proves that nothing was written,
    // not even the same PIN again.
    EXPECT_EQ(value(api, "SELECT portal_pin_hash FROM users WHERE id=%s", {api.user_id(As::admin)}), stored);
    // The second password never leaves the service, not even as its hash.
    for (const auto& r : {api.get("/api/me"), api.get("/api/portal/auth/status"), api.get("/api/op_logs")})
        EXPECT_EQ(r.body.find("$2b$"), std::string::npos) << r.body;
}

}  // namespace
}  // namespace vamor::test
