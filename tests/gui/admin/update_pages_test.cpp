// The release notes page and the update dialog against a publisher on loopback named by the
// settings: the dialog when newer, equal, older and without a Linux package; a short body, a wrong
// digest, a wrong signature or a missing key never starts anything; a verified package reaches
// xdg-open and the client ends.
#include <fstream>
#include <iterator>
#include <sys/stat.h>

#include "client/pages/admin/release_notes.hpp"
#include "client/pages/admin/update_check.hpp"
#include "client/pages/admin/update_pages.hpp"
#include "client/themes.hpp"
#include "gui/admin/admin_gui_fixture.hpp"
#include "gui/village_affairs/test_relay.hpp"
#include "support/release_server.hpp"
#include "support/scoped_env.hpp"

namespace vamor::client::tk::test {
namespace {

namespace fs = std::filesystem;

class UpdatePagesTest : public AdminGuiTest {
protected:
    void SetUp() override {
        AdminGuiTest::SetUp();
        // xdg-open notes what it was asked to open.
        const fs::path script = bin.path() / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (bin.path() / "opened.txt").string() << "'\n";
        ::chmod(script.c_str(), 0755);
        path_env.emplace("PATH", bin.path().string() + ":" + std::getenv("PATH"));
        fill_hooks();
        set_update_settings(true);
    }
    // The page's connection, addresses and exit as the checks use them.
    void fill_hooks() {
        page->hooks.conn_mode = [this] { return std::make_pair(std::string("remote"), lan.url()); };
        page->hooks.lan_ips = [] { return std::vector<std::string>{}; };
        page->hooks.exit_app = [this] { ++exits; };
    }
    void TearDown() override {
        save_settings(Json{{"update", Json::object()}});
        AdminGuiTest::TearDown();
    }
    void set_update_settings(bool with_key) {
        Json u{{"manifest_url", pub.url("/portal/vamor.version.json")}, {"portal_page", pub.url("/portal/index.html?k=vamor")}};
        if (with_key) u["public_key"] = publisher.public_pem();
        save_settings(Json{{"update", u}});
    }
    void publish(const std::string& version, Json items) {
        pub.serve_json("/portal/vamor.version.json", Json{{"versionName", version}, {"updatedAt", "2026-11-02 10:00"},
                                                          {"message", "修复若干问题"}, {"items", std::move(items)}});
    }
    // A newer release whose Linux package is `body`, with the digest and signature given (default:
    // those of `body`).
    void publish_package(const std::string& body, std::optional<std::string> sha = std::nullopt,
                         std::optional<std::string> sig = std::nullopt) {
        pub.serve("/portal/vamor_1.5.88_amd64.deb", body, 200, "application/vnd.debian.binary-package");
        publish("1.5.88", Json::array({{{"id", "linux_deb"}, {"name", "Linux 安装包"}, {"url", "/portal/vamor_1.5.88_amd64.deb"},
                                        {"sha256", sha.value_or(vamor::test::sha256_hex(body))},
                                        {"signature", sig.value_or(publisher.sign_package(body))}},
                                       {{"id", "setup"}, {"name", "Windows 安装包"}, {"url", "/portal/setup.exe"}}}));
    }
    std::string check_dialog() {
        admin::check_for_updates(*page, false);
        std::string w;
        pump_until([&] {
            w = window_titled("发现新版本");
            if (w.empty()) w = window_titled("已是最新版本");
            return !w.empty() && rt->call({"winfo", "ismapped", w}).text() == "1";
        });
        return w;
    }
    // Every check started has answered and what it put off until nothing waits has run.
    void checks_done() {
        ASSERT_TRUE(pump_until([&] { return rt->ui().answers_due() == 0 && rt->message_line().put_off.empty(); }));
        settle();
    }
    std::string body_of(const std::string& w) { return rt->call({of_class(w, "Text").at(0), "get", "1.0", "end-1c"}).text(); }
    std::string opened() {
        std::ifstream in(bin.path() / "opened.txt");
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Downloads through the dialog's main button; the box that ends it.
    std::string download(const std::string& w) {
        const std::size_t before = boxes.size();
        invoke_button(w, "下载并安装（会关闭本程序）");
        pump_until([&] {
            return boxes.size() > before + 1 || (boxes.size() > before && !boxes.back().starts_with("下载并安装|"));
        });
        return boxes.empty() ? "" : boxes.back();
    }

    vamor::test::ReleaseServer lan, pub;
    vamor::test::PublisherKey publisher;
    vamor::test::TempDir bin, cache;
    vamor::test::ScopedEnv cache_env{"XDG_CACHE_HOME", cache.path().string()};
    std::optional<vamor::test::ScopedEnv> path_env;
    int exits = 0;
};

TEST_F(UpdatePagesTest, ReleaseNotesOpenThreeCardsAndAddTheRest) {
    open("update_log");
    const std::string notes = page->pages.at("update_log").path();
    const auto badges = [&] {
        int n = 0;
        for (const auto& t : texts(notes)) n += t.starts_with("v1.") ? 1 : 0;
        return n;
    };
    EXPECT_TRUE(has_text(notes, std::string("当前版本 v") + APP_VERSION));
    EXPECT_EQ(badges(), 3);
    EXPECT_TRUE(has_text(notes, "v1.5.85"));
    // The older cards go into the frame packed last, after the button's.
    std::string more;
    for (const auto& w : descendants(*rt, notes))
        if (rt->call({"winfo", "class", w}).text() == "Button" && rt->call({w, "cget", "-text"}).text() == "查看更多历史版本（另有 91 条）")
            more = w;
    ASSERT_FALSE(more.empty());
    const auto parent = [&](const std::string& w) { return rt->call({"winfo", "parent", w}).text(); };
    const std::string older = rt->call({"winfo", "children", parent(parent(parent(more)))}).elements().back().text();
    rt->call({more, "invoke"});
    EXPECT_TRUE(pump_until([&] { return rt->call({"winfo", "children", older}).elements().size() == 91; }));
    settle();
    EXPECT_EQ(badges(), 94);
    EXPECT_TRUE(has_text(notes, "以下为更早版本"));
    EXPECT_TRUE(has_text(notes, "Vamor系统首发"));
    invoke_button(notes, "以下为更早版本");
    settle();
    EXPECT_EQ(badges(), 94);
}

TEST_F(UpdatePagesTest, TheDialogSaysWhetherToUpdate) {
    const Json deb = Json::array({{{"id", "linux_deb"}, {"name", "Linux 安装包"}, {"url", "/portal/v.deb"}, {"has_file", true}},
                                  {{"id", "linux_tar"}, {"name", "Linux 压缩包"}, {"url", "/portal/v.tgz"}}});
    const struct {
        const char* version;
        Json items;
        const char *title, *line;
        std::vector<std::string> buttons;
    } cases[] = {
        {"1.5.88", deb, "发现新版本", "有新版本，请点「下载并安装」：会先下载安装包，然后关闭本程序再覆盖安装。",
         {"下载并安装（会关闭本程序）", "仅下载：Linux 安装包", "打开门户资料页", "稍后", "先去备份", "Linux 压缩包"}},
        {"1.5.87", deb, "已是最新版本", "无需更新，本机已与门户版本一致。", {"重新下载：Linux 安装包", "打开门户资料页", "关闭"}},
        {"1.5.80", deb, "已是最新版本", "无需更新。本机版本已高于门户登记版本。", {"重新下载：Linux 安装包", "打开门户资料页", "关闭"}},
        {"1.5.99", Json::array({{{"id", "setup"}, {"url", "/portal/setup.exe"}}}), "已是最新版本",
         "无需更新：门户版本没有适用于本机（Linux）的安装包。", {"打开门户资料页", "关闭"}},
    };
    for (const auto& c : cases) {
        publish(c.version, c.items);
        const std::string w = check_dialog();
        ASSERT_FALSE(w.empty()) << c.version;
        EXPECT_EQ(rt->call({"wm", "title", w}).text(), c.title);
        const std::string text = body_of(w);
        EXPECT_NE(text.find("当前版本：v1.5.87\n门户最新：v" + std::string(c.version) + "（外网）\n发布时间：2026-11-02 10:00"),
                  std::string::npos) << text;
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        EXPECT_NE(text.find("说明：修复若干问题"), std::string::npos) << text;
        // The box is as high as its lines: the last one is whole in view.
        settle();
        const std::string box = of_class(w, "Text").at(0);
        const auto last = rt->call({box, "dlineinfo", "end-1c"}).elements();
        ASSERT_EQ(last.size(), 5u) << c.version << ": the last line is out of view";
        EXPECT_LE(std::stoi(last[1].text()) + std::stoi(last[3].text()), std::stoi(rt->call({"winfo", "height", box}).text()))
            << c.version;
        for (const auto& b : c.buttons) EXPECT_TRUE(has_text(w, b)) << c.version << ": " << b;
        EXPECT_FALSE(has_text(w, "Windows 安装包")) << c.version;
        if (std::string(c.version) != "1.5.88") {
            EXPECT_FALSE(has_text(w, "下载并安装（会关闭本程序）")) << c.version;
        }
        invoke_button(w, c.buttons.front().starts_with("重新下载") ? c.buttons.front() : "打开门户资料页");
        EXPECT_TRUE(pump_until([&] { return !opened().empty(); }));
        EXPECT_TRUE(opened().starts_with("http://127.0.0.1:")) << opened();
        fs::remove(bin.path() / "opened.txt");
        rt->call({"destroy", w});
    }

    // A quiet check finds nothing newer: nothing is shown. One asked for that fails says so.
    const int asked = pub.hits("/portal/vamor.version.json");
    admin::check_for_updates(*page, true);
    ASSERT_TRUE(pump_until([&] { return pub.hits("/portal/vamor.version.json") > asked; }));
    settle();
    EXPECT_TRUE(window_titled("已是最新版本").empty());
    pub.serve("/portal/vamor.version.json", "oops", 200, "text/plain");
    admin::check_for_updates(*page, false);
    EXPECT_TRUE(box_shown("检查更新失败|版本信息格式无效"));
}

TEST_F(UpdatePagesTest, TheAutomaticCheckWaitsUntilNothingWaitsForTheClerk) {
    // A newer release found by the check that starts by itself (20 s after sign-in) while the clerk
    // answers a question or fills a form: its dialog comes up once nothing waits for the clerk's
    // answer, never over what is open, and holds the input then.
    publish("1.5.88", Json::array({{{"id", "linux_deb"}, {"name", "Linux 安装包"}, {"url", "/portal/v.deb"}}}));
    const auto found = [&] { return !window_titled("发现新版本").empty(); };
    const auto put_off = [&] { return !rt->message_line().put_off.empty(); };
    const auto shown = [&](const std::string& title) {
        const std::string w = window_titled(title);
        return !w.empty() && rt->call({"winfo", "ismapped", w}).text() == "1";
    };
    // The check itself, not the page's timers (the fixture keeps those off).
    const auto automatic_check = [&] { admin::check_for_updates(*page, true); };
    // Runs `act` from a timer once `ready()` holds (a box's caller waits in its own loop meanwhile).
    std::function<void(std::function<bool()>, std::function<void()>)> when = [&](auto ready, auto act) {
        rt->ui().after(20, [&, ready, act] { ready() ? act() : when(ready, act); });
    };

    // 安全提示 after signing in with the initial password; its 是 opens 修改密码.
    // (The steps run from timers set before signing in: the question may come while it settles.)
    answers["安全提示"] = "hold";
    std::vector<std::string> under;  // what 发现新版本 came up over
    when([&] { return shown("安全提示"); }, [&] {
        fill_hooks();
        automatic_check();
        when([&] { return put_off() || found(); }, [&] {
            settle();
            if (found()) under.push_back("安全提示");
            rt->call({window_titled("安全提示") + ".yes", "invoke"});
            when([&] { return shown("修改密码"); }, [&] {
                settle();
                if (found()) under.push_back("修改密码");
                rt->call({"destroy", window_titled("修改密码")});
            });
        });
    });
    sign_in(As::admin, {{"_must_change_password", true}});
    std::string w = dialog("发现新版本");
    ASSERT_FALSE(w.empty());
    EXPECT_TRUE(under.empty()) << under.front();
    EXPECT_EQ(rt->call({"grab", "current"}).text(), w);
    rt->call({"destroy", w});

    // 修改密码 opened by the clerk, in a new session (the release was offered in the last one).
    sign_in(As::admin);
    fill_hooks();
    page->change_password();
    const std::string form = dialog("修改密码");
    ASSERT_FALSE(form.empty());
    automatic_check();
    ASSERT_TRUE(pump_until([&] { return put_off() || found(); }));
    settle();
    EXPECT_FALSE(found());
    rt->call({"destroy", form});
    w = dialog("发现新版本");
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(rt->call({"grab", "current"}).text(), w);
}

// The start-up question and the automatic check's dialog offer one newer release once per
// sign-in, whichever comes first: declined there (否, 稍后), it is not offered again by the other.
// A new sign-in offers it again.
TEST_F(UpdatePagesTest, ANewerReleaseIsOfferedOncePerSignIn) {
    publish("1.5.88", Json::array({{{"id", "linux_deb"}, {"name", "Linux 安装包"}, {"url", "/portal/v.deb"}}}));
    const auto question = [&] {
        return std::count_if(boxes.begin(), boxes.end(), [](const std::string& b) { return b.starts_with("发现新版本|发现新版本 1.5.88"); });
    };
    const auto question_declined = [&] {
        answers["发现新版本"] = "no";
        update::run_check_async(*page);
        ASSERT_TRUE(pump_until([&] { return question() == 1; }));
    };
    const auto dialog_declined = [&] {
        admin::check_for_updates(*page, true);
        const std::string w = dialog("发现新版本");
        ASSERT_FALSE(w.empty());
        invoke_button(w, "稍后");
        ASSERT_TRUE(pump_until([&] { return gone(w); }));
    };
    const struct {
        const char* first;
        std::function<void()> decline, then;
    } orders[] = {
        {"question", question_declined, [&] { admin::check_for_updates(*page, true); }},
        {"dialog", dialog_declined, [&] { update::run_check_async(*page); }},
    };
    for (const auto& o : orders) {
        sign_in(As::admin);
        fill_hooks();
        boxes.clear();
        o.decline();
        o.then();
        checks_done();
        EXPECT_TRUE(window_titled("发现新版本").empty()) << o.first;
        EXPECT_EQ(question(), std::string(o.first) == "question" ? 1 : 0) << o.first;
    }
    sign_in(As::admin);
    fill_hooks();
    boxes.clear();
    question_declined();
}

// Only the administrator can make the backup an update asks for: another account is told to ask
// the administrator, and neither the dialog nor its questions open 加密备份.
TEST_F(UpdatePagesTest, OtherAccountsAreToldToAskTheAdministratorForTheBackup) {
    publish_package(std::string(4096, 'd'));
    for (const As as : {As::staff, As::viewer}) {
        sign_in(as);
        fill_hooks();
        boxes.clear();
        const std::string w = check_dialog();
        ASSERT_FALSE(w.empty());
        EXPECT_FALSE(has_text(w, "先去备份"));
        EXPECT_TRUE(has_text(w, "⚠ 更新前请联系管理员先做一次加密备份（系统管理 → 安全备份，需要管理员权限）"));
        EXPECT_NE(body_of(w).find("更新前请联系管理员先做一次加密备份（需要管理员权限）。"), std::string::npos) << body_of(w);
        answers["下载并安装"] = "no";
        const int fetched = pub.hits("/portal/vamor_1.5.88_amd64.deb");
        invoke_button(w, "下载并安装（会关闭本程序）");
        EXPECT_TRUE(box_shown("下载并安装|将下载安装包，然后关闭本程序并启动安装。\n安装程序会自动关闭仍在运行的Vamor系统，再覆盖更新。"
                              "\n\n更新前请联系管理员先做一次加密备份（需要管理员权限）。\n\n「是」= 已备份，继续\n「否」= 暂不更新"));
        settle();
        EXPECT_TRUE(window_titled("加密备份").empty());
        EXPECT_EQ(pub.hits("/portal/vamor_1.5.88_amd64.deb"), fetched);
        rt->call({"destroy", w});
    }
}

TEST_F(UpdatePagesTest, NothingUnverifiedIsStarted) {
    const std::string package(4096, 'd');
    const std::string saved = "\n\n文件已保存到：\n" + (cache.path() / "Vamor系统" / "updates" / "vamor_1.5.88_amd64.deb").string();
    const struct {
        const char* what;
        std::string body;
        std::optional<std::string> sha, sig;
        bool key;
        std::string box;
    } refused[] = {
        {"short body", "<html>404</html>", std::nullopt, std::nullopt, true, "下载失败|下载文件无效，请改用浏览器下载"},
        {"wrong digest", package, vamor::test::sha256_hex("other"), std::nullopt, true,
         "无法启动安装包|安装包的 SHA-256 与版本清单不符（文件可能被篡改或下载不完整）" + saved},
        {"wrong signature", package, std::nullopt, publisher.sign_package("other"), true,
         "无法启动安装包|发布者签名校验失败：安装包不是发布者签发的" + saved},
        {"no key", package, std::nullopt, std::nullopt, false,
         "无法启动安装包|未设置发布者签名公钥，无法校验安装包。请联系管理员设置后再更新。" + saved},
    };
    for (const auto& r : refused) {
        publish_package(r.body, r.sha, r.sig);
        set_update_settings(r.key);
        const std::string w = check_dialog();
        ASSERT_FALSE(w.empty()) << r.what;
        EXPECT_EQ(download(w), r.box) << r.what;
        EXPECT_EQ(opened(), "") << r.what;
        EXPECT_EQ(exits, 0) << r.what;
        rt->call({"destroy", w});
    }
    // "否" goes to the backup dialog and downloads nothing.
    answers["下载并安装"] = "no";
    const int fetched = pub.hits("/portal/vamor_1.5.88_amd64.deb");
    const std::string w = check_dialog();
    invoke_button(w, "下载并安装（会关闭本程序）");
    EXPECT_FALSE(dialog("加密备份").empty());
    EXPECT_EQ(pub.hits("/portal/vamor_1.5.88_amd64.deb"), fetched);
}

// 加密备份 opened from 发现新版本 comes in front of it with the keyboard; however
// it closes, 发现新版本 holds the input again.
TEST_F(UpdatePagesTest, TheUpdateDialogHoldsTheInputAgainWhenTheBackupOpenedFromItCloses) {
    publish_package(std::string(4096, 'd'));
    rt->call({"focus", "-force", "."});  // the clerk works in the main window
    const std::string w = check_dialog();
    ASSERT_FALSE(w.empty());
    const auto grab = [&] { return rt->call({"grab", "current"}).text(); };
    const auto focus = [&] { return rt->call({"focus"}).text(); };
    for (const std::string how : {"close button", "Escape"}) {
        invoke_button(w, "先去备份");
        const std::string backup = dialog("加密备份");
        ASSERT_FALSE(backup.empty()) << how;
        EXPECT_EQ(grab(), backup) << how;
        ASSERT_TRUE(pump_until([&] { return !focus().empty() && rt->call({"winfo", "toplevel", focus()}).text() == backup; }))
            << how << ": the keyboard is at " << focus();
        if (how == "Escape")
            rt->call({"event", "generate", focus(), "<KeyPress>", "-keysym", "Escape"});
        else
            rt->call({"uplevel", "#0", rt->call({"wm", "protocol", backup, "WM_DELETE_WINDOW"})});
        EXPECT_TRUE(pump_until([&] { return gone(backup) && grab() == w; })) << how << ": the grab is with " << grab();
    }
    rt->call({"destroy", w});
}

TEST_F(UpdatePagesTest, AVerifiedPackageIsHandedOverAndTheClientEnds) {
    std::string package(300 * 1024, '\0');
    for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i % 253);
    publish_package(package);
    const std::string w = check_dialog();
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(download(w), "即将关闭|安装包已启动。本程序将关闭，请在安装窗口点「开始安装 / 更新」。");
    const fs::path file = cache.path() / "Vamor系统" / "updates" / "vamor_1.5.88_amd64.deb";
    EXPECT_TRUE(pump_until([&] { return opened() == file.string() + "\n"; })) << opened();
    EXPECT_EQ(fs::file_size(file), package.size());
    EXPECT_EQ(exits, 1);
}

// 正在下载更新 stays while the package comes in (held back on its way): Escape and its close button
// are refused, since the download would go on behind a closed window and end in the package
// opening and the program closing unasked. Its end closes it as before.
TEST_F(UpdatePagesTest, TheDownloadWindowStaysWhileItDownloads) {
    std::string package(300 * 1024, '\0');
    for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i % 251);
    publish_package(package);
    const std::string origin = pub.url();
    TestRelay relay(std::stoi(origin.substr(origin.rfind(':') + 1)));
    save_settings(Json{{"update", {{"manifest_url", relay.url() + "/portal/vamor.version.json"},
                                   {"portal_page", relay.url() + "/portal/index.html?k=vamor"},
                                   {"public_key", publisher.public_pem()}}}});
    const std::string w = check_dialog();
    ASSERT_FALSE(w.empty());
    const std::string deb = "/portal/vamor_1.5.88_amd64.deb";
    relay.hold(deb, 0);
    invoke_button(w, "下载并安装（会关闭本程序）");
    std::string progress;
    ASSERT_TRUE(pump_until([&] {
        progress = window_titled("正在下载更新");
        return !progress.empty() && relay.count(deb) == 1;
    }));
    rt->call({"event", "generate", rt->call({"focus", "-lastfor", progress}), "<KeyPress>", "-keysym", "Escape"});
    settle();
    EXPECT_FALSE(gone(progress));
    rt->call({"uplevel", "#0", rt->call({"wm", "protocol", progress, "WM_DELETE_WINDOW"})});
    settle();
    EXPECT_FALSE(gone(progress));
    EXPECT_EQ(exits, 0);
    relay.release(deb);
    EXPECT_TRUE(box_shown("即将关闭|安装包已启动。本程序将关闭，请在安装窗口点「开始安装 / 更新」。"));
    EXPECT_TRUE(gone(progress));
    EXPECT_EQ(exits, 1);
}

}  // namespace
}  // namespace vamor::client::tk::test
