// Accounts and the operation log over real HTTP: administrator-only rights, account creation and
// change with their checks, second passwords and clerks, cadre binding, the late account columns,
// and the paged log. Passwords must only ever exist as bcrypt hashes in the database.
#include "api/admin/account_insert.hpp"
#include "api/auth/password.hpp"
#include "api/web/http_error.hpp"
#include "common/text.hpp"
#include "support/register_helpers.hpp"

namespace vamor::test {
namespace {

using AccountsTest = ApiTest;

std::string user_path(std::int64_t uid) { return "/api/users/" + std::to_string(uid); }

// Gives 0 for a name that has no row; the rights test relies on this to show that no account was
// written.
std::int64_t user_id_of(const ApiServer& api, const std::string& username) {
    return api::json_int(value(api, "SELECT id FROM users WHERE username=%s", {username}));
}

// The column name is joined into the SQL because a placeholder can only carry a value, so callers
// must pass fixed names. The column must hold text: get<std::string> throws on a number or NULL.
std::string stored(const ApiServer& api, const char* column, std::int64_t uid) {
    return value(api, std::string("SELECT ") + column + " FROM users WHERE id=%s", {uid}).get<std::string>();
}

// Sent without a token, so the answer depends on the name and password alone.
HttpReply login(const ApiServer& api, const std::string& username, const std::string& password) {
    return api.post("/api/login", {{"username", username}, {"password", password}}, As::anon);
}

// A request signed with a token of `uid` made now (the role in the token does not count).
HttpReply get_as(ApiServer& api, const std::string& path, std::int64_t uid) {
    // The token comes straight from the service and not from a sign-in, so even a disabled account
    // can hold one; the test of disabling needs that.
    const std::string token = api.services().create_token({{"id", uid}, {"username", "x"}, {"role", "x"}});
    return api.send("GET", path, std::nullopt, As::anon, {{"Authorization", "Bearer " + token}});
}

// Fetches the whole list anew on each call, so an item kept in a variable must be read again after
// a change. Gives null when the list has no such id.
Json account(const ApiServer& api, std::int64_t uid) {
    const auto r = api.get("/api/users");
    for (const auto& item : r.json["items"])
        if (item["id"] == uid) return item;
    return nullptr;
}

// A bcrypt hash of the project's cost that verifies `plain`.
void expect_bcrypt_of(const std::string& hash, const std::string& plain) {
    // rfind with start position 0 can match only at the very beginning, which makes this a prefix
    // test. The prefix fixes the bcrypt variant 2b and the cost 12, that is 2^12 = 4096 rounds.
    EXPECT_EQ(hash.rfind("$2b$12$", 0), 0u) << hash;
    EXPECT_TRUE(auth::verify_password(plain, hash));
}

// A roster table of an older database (team null for the committee), with three cadres.
void make_cadres(const ApiServer& api) {
    exec(api, "DROP TABLE committee_members");
    exec(api, "CREATE TABLE committee_members (id INT PRIMARY KEY, name VARCHAR(64), role_title VARCHAR(64), "
              "team_type VARCHAR(16))");
    // The rows cover the naming cases: no team, a team with a title, and a name with blanks around
    // it and no title. The ids are fixed so that tests can bind to 1, 2 and 3 and use 99 as a
    // cadre that does not exist.
    exec(api, "INSERT INTO committee_members(id, name, role_title, team_type) VALUES "
              "(1, '张三', '书记', NULL), (2, '李四', '第一书记', 'stationed'), (3, ' 王五 ', '', 'grid')");
}

// Sends four requests as each of three callers, twelve in all. The change is aimed at the viewer's
// own account, so the viewer's turn also covers raising one's own role.
TEST_F(AccountsTest, OnlyAdministratorsReachTheRoutes) {
    const auto uid = api.user_id(As::viewer);
    const Json create = {{"username", "mallory"}, {"password", "secret1"}, {"role", "admin"}};
    const Json change = {{"role", "admin"}, {"status", 1}, {"password", "hijack1"}};
    for (const As as : {As::staff, As::viewer, As::anon}) {
        // The list is built before the loop body runs, so all four requests have been sent when
        // the first answer is checked.
        for (const auto& r : {api.get("/api/op_logs", as), api.get("/api/users", as), api.post("/api/users", create, as),
                              api.put(user_path(uid), change, as)}) {
            EXPECT_EQ(r.status, as == As::anon ? 401 : 403);
            EXPECT_EQ(r.detail(), as == As::anon ? "未登录" : "需要管理员权限");
        }
    }
    // A refusal in the answer is not enough: the new account must be missing and the viewer's role
    // unchanged after all twelve requests.
    EXPECT_EQ(user_id_of(api, "mallory"), 0);
    EXPECT_EQ(value(api, "SELECT role FROM users WHERE id=%s", {uid}), "viewer");
}

TEST_F(AccountsTest, CreatedAccountSignsInWithItsHashedPasswordAndNoAnswerShowsAHash) {
    // The blanks are there on purpose: the user name is stored trimmed, the password is hashed
    // with its last blank, and the log detail keeps the name as it was sent.
    const auto r = api.post("/api/users", {{"username", " alice "}, {"password", "open sesame "}, {"role", "viewer"}});
    ASSERT_EQ(r.status, 200) << r.body;
    const auto uid = r.json["id"].get<std::int64_t>();
    EXPECT_EQ(stored(api, "username", uid), "alice");
    EXPECT_EQ(stored(api, "display_name", uid), "alice");  // falls back to the user name
    expect_bcrypt_of(stored(api, "password_hash", uid), "open sesame ");  // as sent, not trimmed
    EXPECT_EQ(op_log(api, "create", "user"), (Json{{"user_id", api.user_id(As::admin)}, {"target_id", uid},
                                                   {"detail", " alice "}}));

    const auto signed_in = login(api, "alice", "open sesame ");
    ASSERT_EQ(signed_in.status, 200) << signed_in.body;
    EXPECT_EQ(signed_in.json["user"]["role"], "viewer");
    // The same password without its last blank must fail, which shows that the blank is part of
    // what was hashed.
    EXPECT_EQ(login(api, "alice", "open sesame").detail(), "账号或密码错误");

    // The password is long enough to pass, so the taken name is the only reason left for the
    // refusal.
    const auto again = api.post("/api/users", {{"username", "alice"}, {"password", "another1"}});
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.detail(), "用户名已存在");

    // Apart from the role, these are the values an account gets when the request leaves the fields
    // out: active, no clerk, no second password, no cadre.
    const Json item = account(api, uid);
    EXPECT_EQ(item["role"], "viewer");
    EXPECT_EQ(item["status"], 1);
    EXPECT_EQ(item["is_reimburse_clerk"], 0);
    EXPECT_EQ(item["has_portal_pin"], 0);
    EXPECT_EQ(item["committee_member_id"], nullptr);
    EXPECT_EQ(item["cadre_label"], "");
    EXPECT_TRUE(item["created_at"].is_string());
    // With no role in the request the account becomes staff; the first account could not show this
    // because it asked for viewer.
    EXPECT_EQ(account(api, api.post("/api/users", {{"username", "bob"}, {"password", "secret1"}}).json["id"].get<std::int64_t>())["role"],
              "staff");
    // Every bcrypt hash made here starts with $2, so searching the raw answers for these two
    // characters finds a hash in whatever field it might appear.
    for (const auto& answer : {signed_in.body, api.get("/api/users").body, api.get("/api/op_logs").body,
                               api.get("/api/me").body})
        EXPECT_EQ(answer.find("$2"), std::string::npos) << answer;
}

// Status 422 marks a field refused for its form and names that field; 400 marks a rule broken by
// well-formed values and carries a message. Several cases sit just past a limit: 12345 has five
// characters where 123456 passes, and " 123 " is trimmed to three where four are needed.
TEST_F(AccountsTest, CreationRefusesBadBodiesBeforeWritingAnything) {
    // One character more than the 64 that the MySQL columns for both names hold in the older table
    // below.
    const std::string long_name(65, 'n');
    struct Case {
        Json body;
        int status;
        std::string detail;  // for 400; the refused field for 422
    } cases[] = {
        {{{"username", "u1"}}, 422, "password"},
        {{{"username", "u1"}, {"password", "12345"}}, 422, "password"},
        {{{"username", "u1"}, {"password", "123456"}, {"role", "boss"}}, 422, "role"},
        {{{"username", "u1"}, {"password", "123456"}, {"committee_member_id", "abc"}}, 422, "committee_member_id"},
        {{{"username", long_name}, {"password", "123456"}}, 422, "username"},
        {{{"username", "u1"}, {"password", "123456"}, {"display_name", long_name}}, 422, "display_name"},
        {{{"username", " \u3000 "}, {"password", "123456"}}, 400, "用户名不能为空"},
        {{{"username", "u1"}, {"password", "123456"}, {"portal_pin", " 123 "}}, 400, "二次密码至少4位"},
        {{{"username", "u1"}, {"password", "123456"}, {"is_reimburse_clerk", true}}, 400, "报账员必须设置二次密码（至少4位）"},
        {{{"username", "u1"}, {"password", "123456"}, {"is_reimburse_clerk", true}, {"portal_pin", "  "}}, 400,
         "报账员必须设置二次密码（至少4位）"},
        {{{"username", "u1"}, {"password", "123456"}, {"committee_member_id", 7}}, 400, "所选村干部不存在"},
    };
    // Bad cases use the name u1 again and again. That works because none of them may create it; a
    // stored u1 would also show in the count after the loop.
    for (const auto& c : cases) {
        const auto r = api.post("/api/users", c.body);
        EXPECT_EQ(r.status, c.status) << c.body.dump() << " " << r.body;
        if (c.status == 400) {
            EXPECT_EQ(r.detail(), c.detail) << c.body.dump();
        } else {
            // The first error's location is a pair, the word body and then the field, so a refusal
            // for some other field fails here.
            EXPECT_EQ(r.json["detail"][0]["loc"], (Json{"body", c.detail})) << c.body.dump() << " " << r.body;
        }
    }
    // The three accounts are those the test server starts with: administrator, staff and viewer.
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM users"), 3);
    EXPECT_EQ(op_log(api, "create", "user"), nullptr);
}

// bcrypt stops at a NUL and reads 72 bytes at most: such a password would be stored as a shorter
// one (six NULs as the empty password) that signs in too.
TEST_F(AccountsTest, PasswordsTheHashCannotTakeWholeAreRefusedBeforeAnythingIsStored) {
    const auto staff = api.user_id(As::staff);
    const std::string staff_hash = stored(api, "password_hash", staff);
    std::string chinese;
    // The character takes three bytes in UTF-8, so 25 of them make 75 bytes and pass the limit of
    // 72, while 24 would just fit. The case fails if characters are counted in place of bytes.
    for (int i = 0; i < 25; ++i) chinese += "密";  // 75 bytes
    const std::string nul_message = "密码不能包含空字符", long_message = "密码不能超过 72 个字节（约 24 个汉字）";
    // The passwords with a NUL are built with an explicit length; from the bare literal,
    // std::string would stop at the NUL and test plain abc123.
    const struct {
        std::string password;
        std::string message;
    } cases[] = {
        {std::string(6, '\0'), nul_message},
        {std::string("abc123\0xyz", 10), nul_message},
        {std::string(73, 'a'), long_message},
        {chinese, long_message},
        {std::string(600, 'b'), long_message},
    };
    for (const auto& c : cases) {
        // Shows the length and not the password, since NULs and 600 equal letters would tell
        // little in a failure message.
        SCOPED_TRACE(c.message + " " + std::to_string(c.password.size()));
        // Each password goes through all three ways in: a new account, a changed password and a
        // second password. The name stays free for the next case only as long as every creation is
        // refused.
        const auto created = api.post("/api/users", {{"username", "nul"}, {"password", c.password}});
        EXPECT_EQ(created.status, 400);
        EXPECT_EQ(created.detail(), c.message);
        const auto changed = api.put(user_path(staff), {{"password", c.password}});
        EXPECT_EQ(changed.status, 400);
        EXPECT_EQ(changed.detail(), c.message);
        // The flag and the second password go in one request, and the refusal must cover both. The
        // message is the one for the main password with 二次 in front.
        const auto pin = api.put(user_path(staff), {{"is_reimburse_clerk", true}, {"portal_pin", c.password}});
        EXPECT_EQ(pin.status, 400);
        EXPECT_EQ(pin.detail(), "二次" + c.message);
        // Tries the refused text at sign-in as well, so a password stored in spite of the error
        // answer would be noticed.
        EXPECT_NE(login(api, "staff", c.password).status, 200);
    }
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM users"), 3);
    // Comparing the whole hash shows that it was not even rewritten: a new bcrypt hash of the same
    // password would differ by its salt.
    EXPECT_EQ(stored(api, "password_hash", staff), staff_hash);
    EXPECT_EQ(stored(api, "portal_pin_hash", staff), "");

    // 72 bytes are taken whole, and the text cut at a NUL is not the password.
    const std::string longest(72, 'z');
    // Sets exactly the part before the NUL as the password. The next check then means something:
    // had the sign-in cut its input at the NUL, the two would match and it would succeed.
    ASSERT_EQ(api.put(user_path(staff), {{"password", "abc123"}}).status, 200);
    EXPECT_NE(login(api, "staff", std::string("abc123\0xyz", 10)).status, 200);
    ASSERT_EQ(api.put(user_path(staff), {{"password", longest}}).status, 200);
    EXPECT_EQ(login(api, "staff", longest).status, 200);
    // The hash function refuses 73 bytes by itself too, so a caller that skips the check of the
    // routes gets an exception and not a hash of the first 72.
    EXPECT_THROW(auth::hash_password(std::string(73, 'z')), std::invalid_argument);
}

TEST_F(AccountsTest, DisableEnableAndPasswordResetTakeEffectAtSignIn) {
    const auto uid = api.add_user("bob", "staff", "Bob#Pass1");
    ASSERT_EQ(api.put(user_path(uid), {{"status", 0}}).json, (Json{{"ok", true}}));
    // The answer is the same as for a wrong password, so it does not tell that the account exists
    // and is disabled.
    EXPECT_EQ(login(api, "bob", "Bob#Pass1").detail(), "账号或密码错误");
    EXPECT_EQ(get_as(api, "/api/me", uid).detail(), "账号不可用");  // a token issued before is refused too
    EXPECT_EQ(op_log(api, "update", "user"), (Json{{"user_id", api.user_id(As::admin)}, {"target_id", uid}, {"detail", ""}}));
    // The number sent is reduced to on or off: 5 is stored as 1, and the account is active again
    // for the sign-ins that follow.
    ASSERT_EQ(api.put(user_path(uid), {{"status", 5}}).status, 200);
    EXPECT_EQ(value(api, "SELECT status FROM users WHERE id=%s", {uid}), 1);

    // Blank keeps the password; otherwise the trimmed text becomes the new one.
    ASSERT_EQ(api.put(user_path(uid), {{"password", " \t "}}).status, 200);
    EXPECT_EQ(login(api, "bob", "Bob#Pass1").status, 200);
    // Unlike creation, which hashes the password as sent, a change trims it first: the stored hash
    // is that of fresh-start without its blanks.
    ASSERT_EQ(api.put(user_path(uid), {{"password", "  fresh-start  "}}).status, 200);
    expect_bcrypt_of(stored(api, "password_hash", uid), "fresh-start");
    EXPECT_EQ(login(api, "bob", "fresh-start").status, 200);
    EXPECT_EQ(login(api, "bob", "Bob#Pass1").detail(), "账号或密码错误");
    // Seven characters as sent but five once trimmed, below the minimum of six, so the length must
    // be taken after trimming.
    EXPECT_EQ(api.put(user_path(uid), {{"password", " 12345 "}}).status, 422);

    // An empty change succeeds but must leave no log row. The count is taken just before, so the
    // earlier updates of this test do not matter.
    const auto before = value(api, "SELECT COUNT(*) FROM op_logs WHERE action='update'");
    EXPECT_EQ(api.put(user_path(uid), Json::object()).json, (Json{{"ok", true}}));
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM op_logs WHERE action='update'"), before);
    EXPECT_EQ(api.put(user_path(99999), {{"status", 1}}).status, 404);
    EXPECT_EQ(api.put(user_path(99999), {{"status", 1}}).detail(), "用户不存在");
}

// The refusals cover only a real loss of one's own rights: sending the role admin again along with
// a new display name goes through.
TEST_F(AccountsTest, AdministratorsCannotLockThemselvesOut) {
    const auto me = api.user_id(As::admin);
    EXPECT_EQ(api.put(user_path(me), {{"status", 0}}).detail(), "不能停用当前登录账号");
    EXPECT_EQ(api.put(user_path(me), {{"role", "staff"}}).detail(), "不能取消自己的管理员角色");
    EXPECT_EQ(api.put(user_path(me), {{"role", "admin"}, {"display_name", "管理员甲"}}).status, 200);
    EXPECT_EQ(stored(api, "display_name", me), "管理员甲");
    // The first refused request asked for status 0; the row must still hold 1.
    EXPECT_EQ(value(api, "SELECT status FROM users WHERE id=%s", {me}), 1);

    // Another administrator may be demoted; the new role holds from that account's next request.
    const auto other = api.add_user("admin2", "admin", "Admin2#Pass");
    // This success comes first so that the later refusal can be put down to the demotion. Both
    // tokens carry the meaningless role x, so the right must come from the users row at each
    // request.
    EXPECT_EQ(get_as(api, "/api/users", other).status, 200);
    ASSERT_EQ(api.put(user_path(other), {{"role", "viewer"}}).status, 200);
    EXPECT_EQ(get_as(api, "/api/users", other).detail(), "需要管理员权限");
    EXPECT_EQ(api.put(user_path(other), {{"role", "owner"}}).status, 422);
}

// Follows the second password through its life: set at creation, refused when missing or short,
// set by a change, kept while the flag is off, and used again when the flag returns.
TEST_F(AccountsTest, ClerksNeedASecondPasswordThatIsKeptAsAHash) {
    const auto r = api.post("/api/users", {{"username", "clerk"}, {"password", "secret1"}, {"is_reimburse_clerk", true},
                                           {"portal_pin", " 2468 "}});
    ASSERT_EQ(r.status, 200) << r.body;
    const auto clerk = r.json["id"].get<std::int64_t>();
    // The blanks around the digits are gone before hashing, unlike those of the main password at
    // creation.
    expect_bcrypt_of(stored(api, "portal_pin_hash", clerk), "2468");
    EXPECT_EQ(account(api, clerk)["is_reimburse_clerk"], 1);
    EXPECT_EQ(get_as(api, "/api/me", clerk).json["user"]["has_portal_pin"], true);

    const auto staff = api.user_id(As::staff);
    // This account has no second password yet, so the flag alone is refused. The same request
    // succeeds further down, once a hash is stored.
    EXPECT_EQ(api.put(user_path(staff), {{"is_reimburse_clerk", true}}).detail(), "设为报账员时请填写二次密码（至少4位）");
    EXPECT_EQ(api.put(user_path(staff), {{"is_reimburse_clerk", true}, {"portal_pin", "12"}}).detail(), "二次密码至少4位");
    // The minimum of four characters also holds when the flag is not sent.
    EXPECT_EQ(api.put(user_path(staff), {{"portal_pin", "123"}}).detail(), "二次密码至少4位");
    // None of the three refused changes may have set the flag on its way to the error.
    EXPECT_EQ(account(api, staff)["is_reimburse_clerk"], 0);
    ASSERT_EQ(api.put(user_path(staff), {{"is_reimburse_clerk", true}, {"portal_pin", " 1357 "}}).status, 200);
    expect_bcrypt_of(stored(api, "portal_pin_hash", staff), "1357");

    // Clearing the flag keeps the second password, so the flag can come back without a new one; a
    // blank second password changes nothing.
    ASSERT_EQ(api.put(user_path(staff), {{"is_reimburse_clerk", false}, {"portal_pin", "   "}}).status, 200);
    EXPECT_EQ(account(api, staff)["is_reimburse_clerk"], 0);
    EXPECT_EQ(account(api, staff)["has_portal_pin"], 1);
    // No second password is sent here; the hash of 1357 kept from before meets the rule.
    EXPECT_EQ(api.put(user_path(staff), {{"is_reimburse_clerk", true}}).status, 200);
    EXPECT_EQ(account(api, staff)["is_reimburse_clerk"], 1);
    EXPECT_TRUE(auth::verify_password("1357", stored(api, "portal_pin_hash", staff)));
    // Searches the raw text of the update entries, so the plain digits would be found in any field
    // of the log.
    const auto logs = api.get("/api/op_logs?action=update").body;
    EXPECT_EQ(logs.find("1357"), std::string::npos);
}

TEST_F(AccountsTest, AccountsBindToOneCadreEach) {
    EXPECT_EQ(api.get("/api/users").status, 200);  // without the roster table: the list still answers
    make_cadres(api);
    // A display name of blanks counts as missing, and the cadre's name 张三 is taken in its place.
    const auto a = api.post("/api/users", {{"username", "zs"}, {"password", "secret1"}, {"display_name", " "},
                                           {"committee_member_id", 1}});
    ASSERT_EQ(a.status, 200) << a.body;
    const auto first = a.json["id"].get<std::int64_t>();
    EXPECT_EQ(stored(api, "display_name", first), "张三");
    Json item = account(api, first);
    EXPECT_EQ(item["committee_member_id"], 1);
    EXPECT_EQ(item["cadre_role"], "书记");
    EXPECT_EQ(item["cadre_label"], "村委·书记 张三");  // no team type: the committee

    // The first pair tries a cadre that is already bound, the second an id with no row. Both use
    // the name ls, which must stay free because the account made below takes it.
    for (const auto& [id, detail] : std::vector<std::pair<Json, std::string>>{
             {1, "该村干部已绑定账号「zs」"}, {99, "所选村干部不存在"}}) {
        const auto r = api.post("/api/users", {{"username", "ls"}, {"password", "secret1"}, {"committee_member_id", id}});
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.detail(), detail);
    }

    const auto other = api.add_user("ls", "staff", "Ls#Pass1");
    // Empties the display name first, because binding fills it from the roster only when it is
    // blank.
    exec(api, "UPDATE users SET display_name='' WHERE id=%s", {other});
    EXPECT_EQ(api.put(user_path(other), {{"committee_member_id", 1}}).detail(), "该村干部已绑定账号「zs」");
    ASSERT_EQ(api.put(user_path(other), {{"committee_member_id", 2}}).status, 200);
    item = account(api, other);
    EXPECT_EQ(item["display_name"], "李四");
    EXPECT_EQ(item["cadre_label"], "驻村·第一书记 李四");
    // A display name sent in the same request wins over the name of the newly bound cadre, 王五.
    ASSERT_EQ(api.put(user_path(other), {{"committee_member_id", 3}, {"display_name", "小李"}}).status, 200);
    EXPECT_EQ(account(api, other)["display_name"], "小李");
    // Blanks count as empty here too, so binding the same cadre again fills in the roster name,
    // without the blanks that its row holds.
    exec(api, "UPDATE users SET display_name=' ' WHERE id=%s", {other});
    ASSERT_EQ(api.put(user_path(other), {{"committee_member_id", 3}}).status, 200);
    item = account(api, other);
    EXPECT_EQ(item["display_name"], "王五");
    EXPECT_EQ(trim(item["cadre_label"].get<std::string>()), "王五");  // no role title: the name alone
    ASSERT_EQ(api.put(user_path(other), {{"status", 1}}).status, 200);  // binding not sent: kept
    EXPECT_EQ(account(api, other)["committee_member_id"], 3);
    // An account's own binding does not count as taken, so a form that sends it back unchanged is
    // accepted.
    ASSERT_EQ(api.put(user_path(first), {{"committee_member_id", 1}}).status, 200);  // its own cadre again
    // An explicit null removes the binding, whereas leaving the field out, as the status change
    // above did, keeps it.
    ASSERT_EQ(api.put(user_path(other), {{"committee_member_id", nullptr}}).status, 200);
    item = account(api, other);
    EXPECT_EQ(item["committee_member_id"], nullptr);
    EXPECT_EQ(item["cadre_label"], "");
}

TEST_F(AccountsTest, FirstListingAddsTheLateColumnsAndMakesTheAdministratorsOfThatMomentClerks) {
    // The marker row has to go along with the columns; together they make the database look as if
    // the step had never run. The listing must then add the columns and write the marker again
    // with the value 1.
    exec(api, "DELETE FROM app_settings WHERE k='reimburse_clerk_flag_v1'");
    exec(api, "ALTER TABLE users DROP COLUMN portal_pin_hash");
    exec(api, "ALTER TABLE users DROP COLUMN is_reimburse_clerk");
    api.services().forget_schema_steps();  // an older database in its place, as after a restore
    const auto items = api.get("/api/users").json["items"];
    ASSERT_EQ(items.size(), 3u);
    // Of the three accounts only the administrator becomes a clerk; staff and viewer get the new
    // column with 0.
    for (const auto& item : items) EXPECT_EQ(item["is_reimburse_clerk"], item["role"] == "admin" ? 1 : 0) << item;
    EXPECT_EQ(value(api, "SELECT v FROM app_settings WHERE k='reimburse_clerk_flag_v1'"), "1");

    // An administrator created after that moment must still be no clerk after another listing: the
    // flag is handed out once, not at each listing.
    const auto later = api.post("/api/users", {{"username", "admin3"}, {"password", "secret1"}, {"role", "admin"}});
    ASSERT_EQ(later.status, 200) << later.body;
    api.get("/api/users");
    EXPECT_EQ(account(api, later.json["id"].get<std::int64_t>())["is_reimburse_clerk"], 0);
}

TEST_F(AccountsTest, OperationLogIsSearchedFilteredAndPagedNewestFirst) {
    // Starts from an empty log so that totals and pages can be checked as exact numbers.
    exec(api, "DELETE FROM op_logs");
    const auto admin = api.user_id(As::admin), staff = api.user_id(As::staff);
    const auto admin2 = api.add_user("deputy", "admin", "Deputy#1");
    // The user name deputy does not contain admin but this display name does, so a search for
    // admin finds this account by its display name alone.
    exec(api, "UPDATE users SET display_name='副admin' WHERE id=%s", {admin2});
    // Each row serves a query: rows 0 and 4 match login with admin, row 1 only login, row 2 the
    // searches for household and 王大, and row 3 belongs to a user id that has no account.
    const db::Params seeded[] = {
        {admin, "login", "user", admin, ""},           {staff, "login", "user", staff, ""},
        {staff, "create", "household", 7, "户主王大"}, {99999, "delete", "resident", 8, "已删账号的记录"},
        {admin2, "login", "user", admin2, ""},
    };
    std::vector<std::int64_t> ids;
    for (const auto& r : seeded)
        ids.push_back(exec(api, "INSERT INTO op_logs(user_id, action, target_type, target_id, detail) "
                                "VALUES(%s,%s,%s,%s,%s)", r));
    // Keeps the order of the answer, so comparing with a list of ids checks the sorting as well as
    // the selection.
    const auto ids_of = [](const HttpReply& r) {
        std::vector<std::int64_t> out;
        for (const auto& item : r.json["items"]) out.push_back(item["id"]);
        return out;
    };

    auto r = api.get("/api/op_logs?action=login&q=admin");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["total"], 2);
    EXPECT_EQ(ids_of(r), (std::vector<std::int64_t>{ids[4], ids[0]}));  // by user name and by display name
    const Json newest = r.json["items"][0];
    EXPECT_EQ(newest["user_id"], admin2);
    EXPECT_EQ(newest["username"], "deputy");
    EXPECT_EQ(newest["display_name"], "副admin");
    EXPECT_EQ(newest["target_type"], "user");
    EXPECT_EQ(newest["target_id"], admin2);
    // The length of a time written as YYYY-MM-DD HH:MM:SS: ten characters, a blank and eight more.
    EXPECT_EQ(newest["created_at"].get<std::string>().size(), 19u);

    EXPECT_EQ(ids_of(api.get("/api/op_logs?q=household")), (std::vector<std::int64_t>{ids[2]}));  // target type
    EXPECT_EQ(ids_of(api.get("/api/op_logs?q=%E7%8E%8B%E5%A4%A7")), (std::vector<std::int64_t>{ids[2]}));  // 王大 in detail
    // The encoded blanks around the action are trimmed before the comparison.
    EXPECT_EQ(ids_of(api.get("/api/op_logs?action=%20delete%20")), (std::vector<std::int64_t>{ids[3]}));
    // An entry outlives its account: it stays in the list, with null for both names.
    const Json orphan = api.get("/api/op_logs?action=delete").json["items"][0];
    EXPECT_EQ(orphan["username"], nullptr);
    EXPECT_EQ(orphan["display_name"], nullptr);

    // Newest first, the five rows fall into pages of two as 4 and 3, then 2 and 1, then 0. The
    // total stays 5 because it counts all matches, not the page.
    r = api.get("/api/op_logs?page=2&page_size=2");
    EXPECT_EQ(r.json["total"], 5);
    EXPECT_EQ(ids_of(r), (std::vector<std::int64_t>{ids[2], ids[1]}));
    // A page past the end is an empty list and no error, while the malformed values below are
    // refused.
    EXPECT_EQ(api.get("/api/op_logs?page=9").json["items"], Json::array());
    for (const char* bad : {"page_size=201", "page_size=0", "page=0", "page=x"})
        EXPECT_EQ(api.get(std::string("/api/op_logs?") + bad).status, 422) << bad;
}

// A database whose users table never got the late columns, and where they cannot be added.
class OldAccountTable : public ::testing::Test {
protected:
    // Members are initialised before this body runs, so storage is ready although it is declared
    // last. The table has none of the columns for clerk flag, second password or cadre, and the
    // MySQL role list lacks viewer.
    OldAccountTable() {
        auto block = storage.block();
        block->execute(block->is_sqlite()
                           ? "CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT NOT NULL UNIQUE, "
                             "password_hash TEXT NOT NULL, display_name TEXT NOT NULL DEFAULT '', role TEXT NOT NULL)"
                           : "CREATE TABLE users (id INT UNSIGNED PRIMARY KEY AUTO_INCREMENT, username VARCHAR(64) NOT "
                             "NULL UNIQUE, password_hash VARCHAR(255) NOT NULL, display_name VARCHAR(64) NOT NULL "
                             "DEFAULT '', role ENUM('admin','staff') NOT NULL)");
    }
    // Gives the message of the refusal, or an empty string when the account was written. Only
    // HttpError is caught; any other exception fails the test.
    std::string insert_refusal(const api::NewAccount& a) {
        auto block = storage.block();
        try {
            api::insert_account(block.conn(), a);
        } catch (const web::HttpError& e) {
            return e.detail().get<std::string>();
        }
        return {};
    }
    TestStorage storage{false};
};

// Designated initialisers must follow the order in which NewAccount declares its fields. The hash
// can be any text because insert_account is called directly and no sign-in follows.
api::NewAccount new_account(std::string username, std::string role, bool clerk = false, std::string pin_hash = "") {
    return {.username = std::move(username), .password_hash = "h", .display_name = "", .role = std::move(role),
            .is_reimburse_clerk = clerk, .pin_hash = std::move(pin_hash), .cadre_id = nullptr};
}

TEST_F(OldAccountTable, ClerksAreRefusedAndPlainAccountsWrittenWithoutTheLateColumns) {
    // The flag with a second password and the second password alone are both refused, since this
    // table could keep neither.
    EXPECT_EQ(insert_refusal(new_account("c1", "staff", true, "p")), "请先执行数据库升级（报账员字段）");
    EXPECT_EQ(insert_refusal(new_account("c2", "staff", false, "p")), "请先执行数据库升级（报账员字段）");
    api::NewAccount plain = new_account("old", "staff");
    plain.cadre_id = 4;  // dropped: there is nowhere to keep it
    {
        // The inner scope ends this block before the next insert opens its own.
        auto block = storage.block();
        EXPECT_GT(api::insert_account(block.conn(), plain), 0);
    }
    // The same account a second time meets the unique user name and gets the message that the
    // route gives too.
    EXPECT_EQ(insert_refusal(plain), "用户名已存在");
    {
        auto block = storage.block();
        // One row in all: the accounts c1 and c2 and the repeated insert left nothing behind.
        EXPECT_EQ(block->fetch_value("SELECT COUNT(*) FROM users"), 1);
    }
    if (test_backend() == db::Backend::mysql) {  // SQLite keeps any text in the role column
        // The role column there is an ENUM of admin and staff, so viewer cannot be stored, and the
        // answer asks for the database upgrade.
        EXPECT_EQ(insert_refusal(new_account("v", "viewer")), "角色无效，请先执行数据库升级");
    }
}

}  // namespace
}  // namespace vamor::test
