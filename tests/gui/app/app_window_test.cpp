// The client window end to end: the in-process service started in the background (once for the
// whole test binary, as in the program), the login page's states, sign-in for each role into the
// main page, and remote mode against a second service.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

#include "api/host/conn_prefs.hpp"
#include "api/host/local_server.hpp"
#include "client/app/app_window.hpp"
#include "client/app/upload_dir_prefs_ui.hpp"
#include "client/extensions.hpp"
#include "client/pages/village_affairs/analytics_window.hpp"
#include "client/app/login_page.hpp"
#include "client/http_client.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/message_box.hpp"
#include "platform/data_files.hpp"
#include "platform/paths.hpp"
#include "platform/protect.hpp"
#include "support/api_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/test_storage.hpp"
#include "support/tk_fixture.hpp"

namespace vamor::client::tk::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The in-process service's folders and settings, for the whole binary: the service starts once
// per process and reads them when it starts.
struct LocalHostEnv {
    vamor::test::TempDir data, config;
    int port = free_port();
    std::vector<std::unique_ptr<vamor::test::ScopedEnv>> env;
    LocalHostEnv() {
        const auto set = [&](const char* name, const std::string& value) {
            env.push_back(std::make_unique<vamor::test::ScopedEnv>(name, value));
        };
        set("VAMOR_DATA_DIR", data.path().string());
        set("VAMOR_CONFIG_DIR", config.path().string());
        set("VAMOR_LOCAL_PORT", std::to_string(port));
        set("VAMOR_ADMIN_PASSWORD", vamor::test::kAdminPassword);
        set("VAMOR_DB_MODE", "sqlite");
        set("VAMOR_BIND_HOST", "127.0.0.1");
        env.push_back(std::make_unique<vamor::test::ScopedEnv>("VAMOR_SQLITE_PATH", std::nullopt));
    }
};

class AppWindowTest : public TkTest {
protected:
    static void SetUpTestSuite() { host_ = new LocalHostEnv(); }
    static void TearDownTestSuite() {
        delete host_;
        host_ = nullptr;
    }

    void SetUp() override {
        TkTest::SetUp();
        // Every test starts from a PC that never signed in.
        std::error_code ec;
        fs::remove(platform::connection_preferences_file(), ec);
        platform::remembered_login_password().forget();
        api().set_token("");
    }
    void TearDown() override {
        app.reset();
        TkTest::TearDown();
    }

    LoginPage& login() { return *app->login_page(); }
    std::string button_text() { return login().login_button().cget("-text"); }
    std::string button_state() { return login().login_button().cget("-state"); }
    std::string status_text() { return login().status_label().cget("-text"); }
    std::string message_text() { return app->login_page() ? login().message_label().cget("-text") : std::string(); }

    void start_app() {
        started = Clock::now();
        app = std::make_unique<App>(*rt);
    }
    void wait_ready() {
        ASSERT_TRUE(pump_until([&] { return app->boot_ready() || !app->boot_error().empty(); }));
        ASSERT_EQ(app->boot_error(), "");
    }
    // Answers the weak-password question with "no" whenever it comes up.
    void decline_weak_password_question() {
        when_shown(*rt, "安全提示", [this](const std::string& box) { rt->call({box + ".no", "invoke"}); });
    }
    void sign_in(const std::string& user, const std::string& password) {
        login().username().set(user);
        login().password().set(password);
        login().login_button().call({"invoke"});
    }
    bool on_main_page() {
        MainPage* m = app->main_page();
        return m && m->pages.count("workbench") && rt->call({"winfo", "ismapped", m->pages["workbench"].path()}).text() == "1";
    }
    std::vector<std::string> menu_titles() {
        std::vector<std::string> out;
        for (const NavMenu& m : app->main_page()->menus) out.push_back(m.title);
        return out;
    }
    void add_user(const std::string& name, const std::string& role, const std::string& password) {
        const fs::path db = fs::path(platform::env_text("VAMOR_DATA_DIR")) / "vamor.db";
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
        sqlite3_busy_timeout(h, 5000);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(h,
                           "INSERT OR IGNORE INTO users(username, password_hash, display_name, role, status) "
                           "VALUES(?,?,?,?,1)",
                           -1, &st, nullptr);
        const std::string hash = vamor::test::cached_hash(password);
        sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, hash.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, (name + "用户").c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, role.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
        sqlite3_close(h);
    }
    void screenshot(const std::string& name) { save_screenshot(*rt, name); }
    // Notes every message box as "title|text" in `boxes_seen` and answers it, as it comes up.
    void note_boxes() {
        rt->ui().after(20, [this] {
            for (const auto& w : descendants(*rt, "."))
                if (w.ends_with(".__tk__messagebox") && rt->call({"winfo", "ismapped", w}).text() == "1") {
                    boxes_seen.push_back(rt->call({"wm", "title", w}).text() + "|" +
                                         rt->call({w + ".msg", "cget", "-text"}).text());
                    rt->call({w + ".ok", "invoke"});
                    break;
                }
            note_boxes();
        });
    }
    bool has_window(const std::string& title) {
        for (const auto& child : rt->call({"winfo", "children", "."}).elements())
            if (rt->call({"winfo", "toplevel", child}).text() == child.text() && rt->call({"wm", "title", child}).text() == title)
                return true;
        return false;
    }

    static LocalHostEnv* host_;
    std::unique_ptr<App> app;
    Clock::time_point started;
    std::vector<std::string> boxes_seen;
};

LocalHostEnv* AppWindowTest::host_ = nullptr;

TEST_F(AppWindowTest, BootsTheLocalServiceAndSignsInEachRole) {
    start_app();
    // At once: the window and the login page, waiting for the service.
    EXPECT_EQ(rt->call({"wm", "title", "."}).text(), "Vamor系统");
    EXPECT_EQ(rt->call({"wm", "minsize", "."}).text(), "1100 680");
    EXPECT_EQ(status_text(), "正在启动本地服务…");
    EXPECT_EQ(button_text(), "启动中…");
    EXPECT_EQ(button_state(), "disabled");
    EXPECT_EQ(login().address().value(), api::local_server::local_api());

    wait_ready();
    std::cout << "[timing] window created -> login page usable: " << ms_since(started) << " ms\n";
    EXPECT_EQ(status_text(), "本地服务已就绪");
    EXPECT_EQ(button_text(), "进入系统");
    EXPECT_EQ(button_state(), "normal");
    // The host's own address, with the port it was given.
    EXPECT_EQ(api().base(), "http://127.0.0.1:" + std::to_string(host_->port));
    screenshot("login_page.png");

    // A wrong password: the service's message, the button back, nothing remembered.
    login().remember().set(true);
    sign_in("admin", "wrong-password");
    ASSERT_TRUE(pump_until([&] { return !message_text().empty(); }));
    EXPECT_EQ(message_text(), "账号或密码错误");
    EXPECT_EQ(button_text(), "进入系统");
    EXPECT_EQ(button_state(), "normal");
    EXPECT_FALSE(platform::remembered_login_password().load().has_value());

    decline_weak_password_question();
    const auto clicked = Clock::now();
    sign_in("admin", vamor::test::kAdminPassword);
    ASSERT_TRUE(pump_until([&] { return on_main_page(); }));
    std::cout << "[timing] sign-in click -> main page drawn: " << ms_since(clicked) << " ms\n";
    EXPECT_EQ(app->login_page(), nullptr);
    EXPECT_EQ(platform::remembered_login_password().load().value_or(""), vamor::test::kAdminPassword);
    MainPage& main = *app->main_page();
    EXPECT_TRUE(main.is_admin);
    EXPECT_EQ(main.menus.size(), 8u);
    EXPECT_EQ(main.title_lbl.cget("-text"), "工作台");
    EXPECT_EQ(main.current_menu, "office");
    screenshot("main_page.png");

    // A page whose module is not part of this build: a plain placeholder, and the shell goes on.
    main.show_kind("notices");
    EXPECT_EQ(main.title_lbl.cget("-text"), "通知公告");
    EXPECT_TRUE(main.pages.count("notices"));
    main.show_kind("todos");
    EXPECT_EQ(main.current_kind, "workbench");
    EXPECT_TRUE(failures.empty()) << failures.front();

    // Back to a fresh login page (as after a restore): ready at once, the account remembered.
    app->show_login();
    EXPECT_EQ(button_state(), "normal");
    EXPECT_EQ(status_text(), "本地服务已就绪");
    EXPECT_EQ(login().password().value(), vamor::test::kAdminPassword);
    EXPECT_TRUE(login().remember().checked());

    // Staff and viewer: seven menus each, without 系统管理.
    add_user("luru", "staff", "Staff#Test1");
    add_user("chakan", "viewer", "Viewer#Test1");
    for (const auto& [name, password, role] : {std::tuple{"luru", "Staff#Test1", "staff"},
                                               std::tuple{"chakan", "Viewer#Test1", "viewer"}}) {
        app->show_login();
        sign_in(name, password);
        ASSERT_TRUE(pump_until([&] { return on_main_page() || !message_text().empty(); })) << name;
        ASSERT_TRUE(on_main_page()) << message_text();
        EXPECT_EQ(app->main_page()->role, role);
        EXPECT_EQ(app->main_page()->can_write, std::string(role) != "viewer");
        const auto titles = menu_titles();
        EXPECT_EQ(titles.size(), 7u) << name;
        EXPECT_EQ(std::count(titles.begin(), titles.end(), "系统管理"), 0) << name;
        // Administration pages never open for them.
        EXPECT_FALSE(app->main_page()->ensure_page("users"));
    }
}

TEST_F(AppWindowTest, RemoteModeSignsInToTheOtherService) {
    // A second service on its own loopback port; it points the environment at its own storage,
    // which this process's own service and preferences must not follow.
    std::unique_ptr<vamor::test::ApiServer> other_server;
    {
        std::vector<std::unique_ptr<vamor::test::ScopedEnv>> keep;
        for (const char* name : {"VAMOR_DB_MODE", "VAMOR_SQLITE_PATH", "VAMOR_DATA_DIR", "VAMOR_ADMIN_PASSWORD",
                                 "VAMOR_DB_HOST", "VAMOR_DB_PORT", "VAMOR_DB_USER", "VAMOR_DB_PASSWORD", "VAMOR_DB_NAME"}) {
            const char* v = std::getenv(name);
            keep.push_back(std::make_unique<vamor::test::ScopedEnv>(name, v ? std::optional<std::string>(v) : std::nullopt));
        }
        other_server = std::make_unique<vamor::test::ApiServer>();
    }
    vamor::test::ApiServer& other = *other_server;
    start_app();
    wait_ready();
    login().on_conn_mode("连接其他电脑");
    EXPECT_EQ(login().conn_mode(), "remote");
    const std::string remote = "http://127.0.0.1:" + std::to_string(other.port());
    login().address().set(remote + "/");
    decline_weak_password_question();
    sign_in("staff", vamor::test::kStaffPassword);
    ASSERT_TRUE(pump_until([&] { return on_main_page() || !message_text().empty(); }));
    ASSERT_TRUE(on_main_page()) << message_text();
    EXPECT_EQ(api().base(), remote);
    const auto prefs = conn_prefs::load_prefs();
    EXPECT_EQ(prefs.mode, "remote");
    EXPECT_EQ(prefs.remote_url, remote);
    EXPECT_EQ(app->main_page()->role, "staff");

    // The next login page starts in remote mode on the stored address.
    app->show_login();
    EXPECT_EQ(login().conn_mode(), "remote");
    EXPECT_EQ(login().address().value(), remote);
    // Back to local mode: the host's address, not editable.
    login().on_conn_mode("本机当服务器");
    EXPECT_EQ(login().address().value(), api::local_server::local_api());
    EXPECT_EQ(login().address().widget().cget("-state"), "readonly");
}

TEST_F(AppWindowTest, ShellDispatchFollowsMenusAndGates) {
    start_app();
    wait_ready();
    decline_weak_password_question();
    sign_in("admin", vamor::test::kAdminPassword);
    ASSERT_TRUE(pump_until([&] { return on_main_page(); }));
    MainPage& main = *app->main_page();

    // A registered builder and loader are used on first visit; the loader on every visit.
    int built = 0, loaded = 0;
    main.builders["visits"] = [&](const Widget&) { ++built; };
    main.loaders["visits"] = [&] { ++loaded; };
    main.show_kind("visits");
    main.show_kind("workbench");
    main.show_kind("visits");
    EXPECT_EQ(built, 1);
    EXPECT_EQ(loaded, 2);
    EXPECT_EQ(main.title_lbl.cget("-text"), "巡查记录");

    // A menu reopens on the kind last shown in it.
    main.show_kind("households");
    main.select_menu("office");
    main.select_menu("hukou");
    EXPECT_EQ(main.current_kind, "households");

    // The assistant menu: its card page with an empty tab row; from a card, the back button.
    main.select_menu("assistant");
    EXPECT_EQ(main.current_kind, "assistant_home");
    EXPECT_TRUE(main.top_tab_btns.empty());
    main.show_kind("docs");
    EXPECT_FALSE(main.top_tab_btns.empty());
    EXPECT_FALSE(main.top_tab_btns.count("assistant_home"));

    // The weak-password question comes 600 ms after sign-in; let it pass before the notices below.
    bool asked_by_now = false;
    rt->ui().after(700, [&] { asked_by_now = true; });
    ASSERT_TRUE(pump_until([&] { return asked_by_now; }));
    // The notice of each action below, answered as soon as it shows.
    const auto notice_of = [&](const std::function<void()>& act) {
        std::string text;
        when_shown(*rt, "提示", [&](const std::string& box) {
            text = rt->call({box + ".msg", "cget", "-text"}).text();
            rt->call({box + ".ok", "invoke"});
        });
        act();
        pump_until([&] { return !text.empty(); });
        return text;
    };
    // Without the second-password check the ledger stays shut, for a clerk too; with it, the
    // check decides.
    main.can_portal_finance = true;
    const auto installed_gate = main.hooks.ensure_portal_unlocked;
    ASSERT_TRUE(installed_gate);
    main.hooks.ensure_portal_unlocked = nullptr;
    EXPECT_EQ(notice_of([&] { main.show_kind("ledger"); }), "该功能尚未开放");
    EXPECT_EQ(main.current_kind, "docs");
    bool unlocked = false;
    main.hooks.ensure_portal_unlocked = [&] { return unlocked; };
    main.show_kind("ledger");
    EXPECT_EQ(main.current_kind, "docs");
    // A gate that lets the page open without unlocking: the service refuses the ledger's load.
    int refusals = 0;
    const auto answer_refusal = [&] {
        when_shown(*rt, "错误", [&](const std::string& box) {
            rt->call({box + ".ok", "invoke"});
            ++refusals;
        });
    };
    unlocked = true;
    answer_refusal();
    main.show_kind("ledger");
    EXPECT_EQ(main.current_kind, "ledger");
    ASSERT_TRUE(pump_until([&] { return refusals == 1; }));
    // The installed gate asks a clerk without a second password first; "no" keeps the page.
    main.hooks.ensure_portal_unlocked = installed_gate;
    main.has_portal_pin = false;
    std::string asked;
    when_shown(*rt, "二次密码", [&](const std::string& box) {
        asked = rt->call({box + ".msg", "cget", "-text"}).text();
        rt->call({box + ".no", "invoke"});
    });
    main.show_kind("docs");
    EXPECT_FALSE(main.show_kind("reimburse"));
    EXPECT_EQ(asked, "您尚未设置账本/报账二次密码。\n是否现在设置？（设置后才能进入）");
    EXPECT_EQ(main.current_kind, "docs");
    main.hooks.ensure_portal_unlocked = [] { return true; };
    answer_refusal();
    main.show_kind("ledger");
    ASSERT_TRUE(pump_until([&] { return refusals == 2; }));
    main.can_portal_finance = false;
    EXPECT_EQ(notice_of([&] { main.show_kind("reimburse"); }), "仅报账员可进入Vamor账本 / 村账报账登记");
    EXPECT_EQ(main.current_kind, "ledger");

    // 检查更新 runs the check asked for (not quiet) without leaving the page.
    main.select_menu("personal");
    const std::string shown = main.current_kind;
    std::vector<bool> checks;
    main.hooks.check_for_updates = [&](bool quiet) { checks.push_back(quiet); };
    main.top_tab_btns.at("_check_update").call({"invoke"});
    EXPECT_EQ(checks, std::vector<bool>{false});
    // 修改密码 opens its dialog without leaving the page.
    main.top_tab_btns.at("_password").call({"invoke"});
    std::string dialog;
    for (const auto& child : rt->call({"winfo", "children", "."}).elements())
        if (rt->call({"winfo", "toplevel", child}).text() == child.text() && rt->call({"wm", "title", child}).text() == "修改密码")
            dialog = child.text();
    ASSERT_FALSE(dialog.empty());
    rt->call({"destroy", dialog});
    EXPECT_EQ(main.current_kind, shown);

    // Signing out drops the token and the unlock value: the next sign-in sends neither.
    api().set_portal_unlock("unlock-of-this-account");
    main.hooks.sign_out();
    EXPECT_EQ(api().token(), "");
    EXPECT_EQ(api().portal_unlock(), "");
    EXPECT_FALSE(api().headers().count("X-Portal-Unlock"));
    ASSERT_TRUE(pump_until([&] { return app->login_page() != nullptr; }));
    EXPECT_TRUE(failures.empty()) << failures.front();
}

// A session the service refuses (its account disabled by an administrator elsewhere, a new
// signing secret set elsewhere): its first refused answer brings one box, closes the session's
// windows and brings back the login page with the account filled in; no other answer of the
// session, refused or late, says anything. The box names a form left with typed input as not
// saved; one left as it opened goes unnamed.
TEST_F(AppWindowTest, ARefusedSessionLeadsBackToTheLoginPageOnce) {
    start_app();
    wait_ready();
    note_boxes();
    const auto rotate = [](Api& admin, const Json&) { admin.post("/api/security/jwt/rotate", Json::object()); };
    const struct {
        std::string account;
        std::function<void(Api& admin, const Json& id)> end;
        bool typed;  // into 修改密码
        std::string box;
    } cases[] = {
        {"tingyong", [](Api& admin, const Json& id) { admin.put("/api/users/" + id.dump(), Json{{"status", 0}}); }, false,
         "提示|账号不可用，请重新登录"},
        {"lunhuan", rotate, false, "提示|登录已失效，请重新登录"},
        {"tianxie", rotate, true, "提示|登录已失效，「修改密码」未保存，请重新登录后再填"},
    };
    for (const auto& c : cases) {
        add_user(c.account, "staff", "Staff#Test1");
        sign_in(c.account, "Staff#Test1");
        ASSERT_TRUE(pump_until([&] { return on_main_page() || !message_text().empty(); })) << c.account;
        ASSERT_TRUE(on_main_page()) << message_text();
        MainPage& main = *app->main_page();
        main.change_password();
        ASSERT_TRUE(has_window("修改密码"));
        if (c.typed) {
            // The clerk types into its first field once it is on screen.
            std::string field;
            ASSERT_TRUE(pump_until([&] {
                field = rt->call({"focus"}).text();
                return !field.empty() && rt->call({"winfo", "class", field}).text() == "TEntry" &&
                       rt->call({"wm", "title", rt->call({"winfo", "toplevel", field})}).text() == "修改密码" &&
                       rt->call({"winfo", "ismapped", field}).text() == "1";
            }));
            settle();
            rt->call({field, "insert", 0, "Old#pw1"});
        }
        boxes_seen.clear();

        Api admin(api().base());
        ASSERT_NO_THROW(off_tk_thread([&] {
            admin.set_token(string_at(
                admin.post("/api/login", Json{{"username", "admin"}, {"password", vamor::test::kAdminPassword}}), "token"));
            c.end(admin, main.user.at("id"));
        })) << c.account;
        // Answers of the session that come refused, each of which would say so as a failed load.
        std::atomic<int> finished{0};
        bool answered = false;
        for (int i = 0; i < 3; ++i)
            main.run_async(
                [&] {
                    const struct Finished {
                        std::atomic<int>& count;
                        ~Finished() { ++count; }
                    } at_end{finished};
                    return api().get("/api/stats");
                },
                [&](tk::Result<Json> r) {
                    answered = true;
                    if (!r.ok()) tk::show_message(*rt, {.title = "错误", .text = r.error(), .icon = "error", .type = "ok", .parent = {}});
                });
        ASSERT_TRUE(pump_until([&] { return finished == 3 && app->login_page() != nullptr; })) << c.account;
        for (int turn = 0; turn < 20; ++turn) settle();
        EXPECT_FALSE(answered) << c.account;
        EXPECT_EQ(boxes_seen, std::vector<std::string>{c.box});
        EXPECT_EQ(login().username().value(), c.account);
        // The cursor waits in 密码 (what the window gives the keyboard to when it gets it).
        const std::string password = login().password().widget().path();
        EXPECT_TRUE(pump_until([&] { return rt->call({"focus", "-lastfor", "."}).text() == password; })) << c.account;
        EXPECT_TRUE(rt->call({"focus"}).text().empty() || rt->call({"focus"}).text() == password);
        EXPECT_FALSE(has_window("修改密码")) << c.account;
        EXPECT_EQ(api().token(), "");
    }
    EXPECT_TRUE(failures.empty()) << failures.front();
}

// What was up when the service refused the session (a box the clerk reads with a stale load
// failure queued behind it, the analytics screen made under the page) does not come between the
// session's last box and the login page: the queued box is dropped, the screen closes before the
// box, the session's box comes once the one shown is answered, and the login page only after it.
TEST_F(AppWindowTest, ASessionEndsWithItsOwnBoxLastThenTheLoginPage) {
    start_app();
    wait_ready();
    const std::string screen_title = "Vamor系统 · 统计分析大屏";
    // Boxes as "title|text" (with " +大屏" while the analytics screen is still there) and "登录页",
    // in the order they came; a box titled "稍候" waits while `hold` is set.
    std::vector<std::string> seen;
    bool hold = false;
    tk::Lifetime watching;  // the timers below end with the test
    std::set<std::string> noted;
    // Whether the analytics screen is there (a window made under the page's frame).
    const auto screen_open = [&] {
        for (const auto& w : descendants(*rt, "."))
            if (rt->call({"winfo", "toplevel", w}).text() == w && rt->call({"wm", "title", w}).text() == screen_title) return true;
        return false;
    };
    std::function<void()> watch = [&] {
        if (app->login_page() && (seen.empty() || seen.back() != "登录页")) seen.push_back("登录页");
        for (const auto& w : descendants(*rt, "."))
            if (w.ends_with(".__tk__messagebox") && rt->call({"winfo", "ismapped", w}).text() == "1") {
                const std::string title = rt->call({"wm", "title", w}).text();
                if (noted.insert(rt->call({"winfo", "id", w}).text()).second)
                    seen.push_back(title + "|" + rt->call({w + ".msg", "cget", "-text"}).text() +
                                   (screen_open() ? " +大屏" : ""));
                if (title != "稍候" || !hold) rt->call({w + ".ok", "invoke"});
                break;
            }
        rt->ui().after(20, watch, watching.token());
    };
    watch();
    // Runs `step` from the event loop once `ready()` holds (the test goes on while a box waits).
    std::function<void(std::function<bool()>, std::function<void()>)> once = [&](std::function<bool()> ready,
                                                                                std::function<void()> step) {
        rt->ui().after(10, [&, ready, step] {
            if (!ready()) return once(ready, step);
            step();
        }, watching.token());
    };

    const struct {
        std::string what;
        bool box_up;
        bool screen;
        std::vector<std::string> seen;
    } cases[] = {
        {"nothing else up", false, false, {"提示|账号不可用，请重新登录", "登录页"}},
        {"a box up, a load failure queued", true, false, {"稍候|请稍候", "提示|账号不可用，请重新登录", "登录页"}},
        {"the analytics screen open", false, true, {"提示|账号不可用，请重新登录", "登录页"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string account = "jieshu" + std::to_string(++n);
        add_user(account, "staff", "Staff#Test1");
        sign_in(account, "Staff#Test1");
        ASSERT_TRUE(pump_until([&] { return on_main_page() || !message_text().empty(); }));
        ASSERT_TRUE(on_main_page()) << message_text();
        MainPage& main = *app->main_page();
        const std::string user_id = main.user.at("id").dump();
        seen.clear();
        bool done = false;
        const auto end_session = [&] {
            off_tk_thread([&] {
                Api admin(api().base());
                admin.set_token(string_at(
                    admin.post("/api/login", Json{{"username", "admin"}, {"password", vamor::test::kAdminPassword}}),
                    "token"));
                admin.put("/api/users/" + user_id, Json{{"status", 0}});
            });
            // A request of the session, refused: the session ends.
            main.run_async([] { return api().get("/api/stats"); }, [](tk::Result<Json>) {});
        };
        if (c.screen) {
            open_analytics_screen(main, 200);
            ASSERT_TRUE(screen_open());
        }
        if (!c.box_up) {
            end_session();
        } else {
            hold = true;
            rt->ui().after(0, [&] {
                once([&] { return !seen.empty(); }, [&] {
                    // Behind the box the clerk reads: a failure of a page left, not shown yet.
                    tk::show_message(*rt, {.title = "错误", .text = "居民列表加载失败：连接超时", .icon = "error", .type = "ok", .parent = {}});
                    end_session();
                    once([&] { return api().token().empty(); }, [&] {
                        // The refusal has come in: the clerk answers the box now.
                        once([&] { return !app->main_page() || app->main_page()->session_ended(); }, [&] { hold = false; });
                    });
                });
                tk::show_message(*rt, {.title = "稍候", .text = "请稍候", .icon = "info", .type = "ok", .parent = {}});
            });
        }
        once([&] { return app->login_page() != nullptr; }, [&] { done = true; });
        ASSERT_TRUE(pump_until([&] { return done && !seen.empty() && seen.back() == "登录页"; }));
        for (int turn = 0; turn < 20; ++turn) settle();
        EXPECT_EQ(seen, c.seen);
        EXPECT_FALSE(screen_open());
        EXPECT_EQ(login().username().value(), account);
    }
    EXPECT_TRUE(failures.empty()) << failures.front();
}

TEST_F(AppWindowTest, AttachmentFolderRowIsAnExtensionInstalledOnce) {
    const bool first = upload_dir_prefs_ui::install();
    EXPECT_FALSE(upload_dir_prefs_ui::install());
    EXPECT_TRUE(LoginPage::extensions().has(upload_dir_prefs_ui::kFlag));
    start_app();
    bool row = false;
    for (const auto& w : descendants(*rt, login().frame().path()))
        if (rt->call({"winfo", "class", w}).text() == "Label" &&
            rt->call({w, "cget", "-text"}).text() == "附件存储目录（本机当服务器时生效；证件/照片等）")
            row = true;
    EXPECT_TRUE(row);
    if (!first) return;  // installed by an earlier test of this process, which wrote the proof
    for (const fs::path& folder : proof_folders(ProofFolders::four)) {
        std::ifstream in(folder / upload_dir_prefs_ui::kProofFile);
        std::string last, line;
        while (std::getline(in, line)) last = line;
        EXPECT_NE(last.find(std::string("installed on LoginPage ") + upload_dir_prefs_ui::kFlag), std::string::npos)
            << folder;
    }
}

TEST(MainPageRules, CardLayoutAndOrgBrand) {
    EXPECT_EQ(card_layout(1100, 9).columns, 4);
    EXPECT_EQ(card_layout(1100, 9).card_width, 257);
    EXPECT_EQ(card_layout(500, 9).columns, 2);
    EXPECT_EQ(card_layout(500, 9).card_width, 229);
    EXPECT_EQ(card_layout(200, 9).columns, 1);
    EXPECT_EQ(card_layout(200, 9).card_width, 220);

    EXPECT_EQ(org_brand(Json{{"display_title", "   "}, {"village_name", ""}}).window_title, "Vamor系统");
    const OrgBrand b = org_brand(Json{{"village_name", "东山村"}});
    EXPECT_EQ(b.window_title, "东山村 · Vamor系统");
    EXPECT_EQ(b.subtitle, "数字乡村 · 智治");

    const Json user = login_user_record(Json{{"token", "t"}, {"user", {{"id", 1}}}, {"must_change_password", true}});
    EXPECT_EQ(user["_must_change_password"], true);
    EXPECT_TRUE(user["_org"].is_object());
    EXPECT_EQ(normalise_address("  http://10.0.0.2:18765// "), "http://10.0.0.2:18765");
}

}  // namespace
}  // namespace vamor::client::tk::test
