// The security page against the real service: its status line and table, backups to the folder
// and to a chosen file, the automatic backup skipped and due, download and upload, restores from
// the list and from a local file, the clearing and the rotation of the signing secret (each of
// the last four ends signed out), and the sealing of the database file on, re-keyed and off.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "api/host/conn_prefs.hpp"
#include "api/storage/sealed_container.hpp"
#include "client/pages/admin/admin_pages.hpp"
#include "client/pages/households_residents/office_page_parts.hpp"
#include "client/shell/working_note.hpp"
#include "gui/admin/admin_gui_fixture.hpp"
#include "gui/shell/working_notes.hpp"
#include "gui/village_affairs/test_relay.hpp"
#include "platform/data_files.hpp"
#include "platform/protect.hpp"

namespace vamor::client::tk::test {
namespace {

namespace fs = std::filesystem;

class SecurityPageTest : public AdminGuiTest {
protected:
    void SetUp() override {
        AdminGuiTest::SetUp();
        platform::remembered_backup_password().forget();
        open("security");
        ASSERT_TRUE(pump_until([&] { return !tip().empty(); }));
    }
    std::string tip() {
        for (const auto& w : descendants(*rt, page->pages.at("security").path()))
            if (rt->call({"winfo", "class", w}).text() == "Label") {
                const std::string t = rt->call({w, "cget", "-text"}).text();
                if (t.starts_with("弱密码提醒：")) return t;
            }
        return {};
    }
    std::vector<std::string> backups() { return rows_of(page_view("security")); }
    bool backups_are(std::size_t n) { return pump_until([&] { return backups().size() == n; }); }
    // The first box shown whose entry begins with `prefix`; empty when none comes.
    std::string box_starting(const std::string& prefix) {
        std::string found;
        pump_until([&] {
            for (const auto& b : boxes)
                if (b.starts_with(prefix)) found = b;
            return !found.empty();
        });
        if (found.empty()) {
            std::string seen;
            for (const auto& b : boxes) seen += "\n  " + b;
            ADD_FAILURE() << "no box " << prefix << "…; boxes shown:" << seen;
        }
        return found;
    }
    void press_page(const std::string& text) { invoke_button(page->pages.at("security").path(), text); }
    std::string backup_via_service(const std::string& password) {
        const auto r = server.post("/api/backups", Json{{"password", password}});
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json.value("name", "");
    }
    static std::string read_file(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // What the title bar's close button does.
    void request_close(const std::string& w) { rt->call({"uplevel", "#0", rt->call({"wm", "protocol", w, "WM_DELETE_WINDOW"})}); }
    // Removes the connection preferences a test wrote, however it ends.
    struct ForgetConnectionPrefs {
        ~ForgetConnectionPrefs() {
            std::error_code ec;
            fs::remove(platform::connection_preferences_file(), ec);
        }
    };
    // A load of the page's held back until `release`: `finished` once its request is over,
    // `answered` once its answer reaches the page, which boxes a failure as `title`.
    void start_held_load(std::atomic<bool>& release, std::atomic<bool>& finished, bool& answered, const std::string& title,
                         std::function<void()> on_answer = {}) {
        page->run_async(
            [&release, &finished] {
                while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                const struct Finished {
                    std::atomic<bool>& flag;
                    ~Finished() { flag = true; }
                } at_end{finished};
                return api().get("/api/security/status");
            },
            [this, &answered, title, on_answer](tk::Result<Json> r) {
                answered = true;
                if (on_answer) on_answer();
                if (!r.ok()) page_message(*page, title, zh_err(r.error()), "error");
            });
    }
    // Escape pressed where the keyboard is in `w`.
    void press_escape(const std::string& w) {
        rt->call({"focus", "-force", rt->call({"focus", "-lastfor", w})});
        rt->call({"event", "generate", rt->call({"focus"}), "<KeyPress>", "-keysym", "Escape"});
    }
    // Restores the backup `name` from the list, the connection question answered `answer`, signed
    // in again first (a restore before gave the service a new signing secret); the report.
    std::string restore_answering(const std::string& name, const std::string& answer) {
        boxes.clear();
        answers["连接设置"] = answer;
        api().set_token(server.services().create_token(
            Json{{"id", server.user_id(As::admin)}, {"username", "admin"}, {"role", "admin"}}));
        select("security", name);
        press_page("恢复所选备份");
        const std::string w = dialog("恢复备份");
        toggle(w, "恢复前先加密备份当前数据（强烈建议）");
        type_into(w, {"keep[1]$", "恢复备份"});
        press(w, "确认恢复");
        return box_starting("完成|已从备份恢复");
    }
    std::int64_t residents() {
        return vamor::test::value(server, "SELECT COUNT(*) FROM residents").get<std::int64_t>();
    }
    vamor::test::TempDir out;
};

TEST_F(SecurityPageTest, BackupsGoToTheFolderAndToAChosenFile) {
    EXPECT_NE(tip().find("上次备份：无"), std::string::npos) << tip();
    EXPECT_NE(tip().find("自动间隔：24 小时"), std::string::npos) << tip();
    press_page("自动备份检查");
    EXPECT_TRUE(box_shown("提示|自动备份需要先「立即备份」并勾选「记住本机」。"));

    press_page("立即备份");
    std::string w = dialog("加密备份");
    const struct {
        std::vector<std::string> typed;
        std::string box;
    } refusals[] = {{{" 12345 ", " 12345 "}, "提示|备份密码至少 6 位"}, {{"secret1", "secret2"}, "提示|两次密码不一致"}};
    for (const auto& r : refusals) {
        type_into(w, r.typed);
        press(w, "开始备份");
        EXPECT_TRUE(box_shown(r.box));
        EXPECT_FALSE(gone(w));
    }
    type_into(w, {" sec[$1]{x} ", "sec[$1]{x}"});
    press(w, "开始备份");
    EXPECT_FALSE(box_starting("完成|已生成加密备份：vamor_backup_").empty());
    EXPECT_TRUE(backups_are(1));
    EXPECT_EQ(platform::remembered_backup_password().load(), "sec[$1]{x}");
    EXPECT_EQ(backups().at(0).substr(backups().at(0).rfind('|')), "|是");

    // Remembered: the automatic backup runs, and is skipped as not due.
    press_page("自动备份检查");
    EXPECT_FALSE(box_starting("自动备份|未到间隔，跳过。上次：20").empty());
    EXPECT_TRUE(pump_until([&] { return tip().find("上次备份：无") == std::string::npos; }));

    // A copy on this PC: the save dialog comes once the service's copy is made and proposes its
    // name; the name typed without extension gets .vbak, and the file is the backup.
    rt->call({"set", "::backup_dir", platform::backup_dir().string()});
    rt->call({"proc", "tk_getSaveFile", "args",
              "lappend ::offered $args\n"
              "set ::proposed_made [file exists [file join $::backup_dir [dict get $args -initialfile]]]\n"
              "return $::answer_path"});
    answer_file((out.path() / "U盘备份").string());
    press_page("备份到本机盘");
    w = dialog("备份到本机盘");
    type_into(w, {"sec[$1]{x}", "sec[$1]{x}"});
    press(w, "备份并选择位置");
    const fs::path copy = out.path() / "U盘备份.vbak";
    const std::string done = box_starting("完成|已备份到本机：\n" + copy.string() + "\n\n含数据表");
    ASSERT_TRUE(backups_are(2));
    const std::string name = done.substr(done.rfind("系统内备份名：") + std::string("系统内备份名：").size());
    EXPECT_EQ(read_file(copy), server.get("/api/backups/" + name).body);
    const tk::Obj offered = rt->call({"lindex", rt->call({"set", "::offered"}), 0});
    EXPECT_EQ(rt->call({"dict", "get", offered, "-title"}).text(), "选择本机保存位置");
    EXPECT_EQ(rt->call({"dict", "get", offered, "-initialfile"}).text(), name);
    EXPECT_EQ(rt->call({"set", "::proposed_made"}).text(), "1");

    // A path that cannot be written: "失败" naming it, nothing there, the backup in the folder.
    const fs::path bad = out.path() / "没有的文件夹" / "x.vbak";
    answer_file(bad.string());
    press_page("备份到本机盘");
    w = dialog("备份到本机盘");
    toggle(w, "记住本机（自动备份可用）");
    type_into(w, {"other-pass", "other-pass"});
    press(w, "备份并选择位置");
    EXPECT_TRUE(box_shown("失败|无法写入文件：" + bad.string() + "（文件夹不存在）"));
    EXPECT_FALSE(fs::exists(bad));
    EXPECT_FALSE(gone(w));
    EXPECT_TRUE(backups_are(3));
    // The box was cleared: the remembered password is gone, and the automatic backup asks again.
    EXPECT_EQ(platform::remembered_backup_password().load(), std::nullopt);
    rt->call({"destroy", w});
    boxes.clear();
    press_page("自动备份检查");
    EXPECT_TRUE(box_shown("提示|自动备份需要先「立即备份」并勾选「记住本机」。"));
}

TEST_F(SecurityPageTest, DownloadUploadAndARestoreFromTheListEndSignedOut) {
    const std::string name = backup_via_service("keep[1]$");
    page->loaders.at("security")();
    ASSERT_TRUE(backups_are(1));
    press_page("下载到本机");
    EXPECT_TRUE(box_shown("提示|请先选择备份文件"));
    press_page("恢复所选备份");
    EXPECT_TRUE(box_shown("提示|请先选择备份，或点「从本机盘恢复」"));

    select("security", name);
    const fs::path saved = out.path() / name;
    answer_file(saved.string());
    press_page("下载到本机");
    EXPECT_TRUE(box_shown("完成|已下载到\n" + saved.string() + "\n（加密备份需密码才能恢复）"));
    EXPECT_EQ(read_file(saved), server.get("/api/backups/" + name).body);

    press_page("上传备份文件");
    std::string w = dialog("上传备份");
    type_into(w, {"12345"});
    press(w, "上传");
    EXPECT_TRUE(box_shown("提示|密码至少 6 位"));
    type_into(w, {"wrong-pass"});
    press(w, "上传");
    EXPECT_TRUE(box_shown("失败|备份密码错误或文件已损坏"));
    type_into(w, {"keep[1]$"});
    press(w, "上传");
    EXPECT_FALSE(box_starting("完成|已上传：").empty());
    ASSERT_TRUE(backups_are(2));

    // A resident added after the backup is gone once it is restored.
    boxes.clear();
    const auto before = residents();
    exec(server, "INSERT INTO residents(name) VALUES('恢复后消失')");
    select("security", name);
    press_page("恢复所选备份");
    w = dialog("恢复备份");
    type_into(w, {"keep[1]$", "恢复"});
    press(w, "确认恢复");
    EXPECT_TRUE(box_shown("提示|请输入「恢复备份」四字确认"));
    // The Return key on the last question declines the restore.
    EXPECT_TRUE(return_says_no("再次确认|确定覆盖当前数据与登录账号？（不含图片文件）", [&] {
        type_into(w, {"keep[1]$", "恢复备份"});
        press(w, "确认恢复");
    }));
    EXPECT_FALSE(gone(w));
    type_into(w, {"not-the-pw", "恢复备份"});
    press(w, "确认恢复");
    EXPECT_TRUE(box_shown("失败|备份密码错误或文件已损坏"));
    EXPECT_EQ(signed_out, 0);
    EXPECT_EQ(residents(), before + 1);
    // The safety backup the box asks for is not written with a password that opens nothing.
    EXPECT_EQ(server.get("/api/backups").json["items"].size(), 2u);
    type_into(w, {"keep[1]$", "恢复备份"});
    press(w, "确认恢复");
    const std::string done = box_starting("完成|已从备份恢复");
    EXPECT_NE(done.find("来源：" + name), std::string::npos) << done;
    EXPECT_TRUE(pump_until([&] { return signed_out == 1; }));
    EXPECT_EQ(residents(), before);
}

// A download still under way when a restore ends the session: its note goes, and its late answer
// (refused by then) shows no box over the restore's report or after it.
TEST_F(SecurityPageTest, WorkCutOffByARestoreEndsWithoutAWord) {
    const std::string name = backup_via_service("keep[1]$");
    page->loaders.at("security")();
    ASSERT_TRUE(backups_are(1));
    std::atomic<bool> release{false}, finished{false};
    bool answered = false;
    const auto note = show_working(page->widget(), "正在下载备份…");
    start_held_load(release, finished, answered, "失败", note);

    select("security", name);
    press_page("恢复所选备份");
    const std::string w = dialog("恢复备份");
    type_into(w, {"keep[1]$", "恢复备份"});
    press(w, "确认恢复");
    EXPECT_FALSE(box_starting("完成|已从备份恢复").empty());
    EXPECT_TRUE(working_notes(*rt, page->widget().path()).empty());
    release = true;
    ASSERT_TRUE(pump_until([&] { return finished.load() && signed_out == 1; }));
    for (int turn = 0; turn < 20; ++turn) settle();
    EXPECT_FALSE(answered);
    for (const auto& b : boxes) EXPECT_FALSE(b.starts_with("失败|")) << b;
}

TEST_F(SecurityPageTest, ARestoreFromALocalFileUploadsItFirst) {
    const std::string name = backup_via_service("local[2]pw");
    const fs::path file = out.path() / "本机.vbak";
    {
        std::ofstream o(file, std::ios::binary);
        o << server.get("/api/backups/" + name).body;
    }
    answer_file(file.string());
    press_page("从本机盘恢复");
    std::string w = dialog("恢复备份");
    ASSERT_FALSE(w.empty());
    EXPECT_TRUE(has_text(w, "恢复前先加密备份当前数据（强烈建议）"));
    toggle(w, "恢复前先加密备份当前数据（强烈建议）");
    type_into(w, {"local[2]pw", "恢复备份"});
    press(w, "确认恢复");
    const std::string done = box_starting("完成|");
    // The restore names the uploaded copy.
    EXPECT_NE(done.find("\n来源：vamor_backup_"), std::string::npos) << done;
    EXPECT_NE(done.find("_upload.vbak\n"), std::string::npos) << done;
    EXPECT_NE(done.find("（未恢复图片文件）"), std::string::npos) << done;
    EXPECT_TRUE(pump_until([&] { return signed_out == 1; }));
}

TEST_F(SecurityPageTest, AClearingEndsSignedOut) {
    exec(server, "INSERT INTO residents(name) VALUES('将被清空')");
    press_page("清空数据库");
    std::string w = dialog("清空数据库");
    type_into(w, {"", "清空"});
    press(w, "确认清空");
    EXPECT_TRUE(box_shown("提示|请输入「清空数据库」四字确认"));
    type_into(w, {"123", "清空数据库"});
    press(w, "确认清空");
    EXPECT_TRUE(box_shown("提示|勾选备份时请填写至少 6 位备份密码"));
    toggle(w, "清空前先加密备份（强烈建议）");
    type_into(w, {"", "清空数据库"});
    // The Return key on the last question keeps everything.
    EXPECT_TRUE(return_says_no("再次确认|确定清空全部业务数据？清空后无法恢复（除非有备份）。", [&] { press(w, "确认清空"); }));
    EXPECT_NE(residents(), 0);
    press(w, "确认清空");
    EXPECT_TRUE(box_shown("完成|数据库已清空（已保留当前管理员账号）\n备份文件：无"));
    EXPECT_TRUE(pump_until([&] { return signed_out == 1; }));
    EXPECT_EQ(residents(), 0);
}

// A new signing secret from a PC that uses another PC's service: the report, then the login page;
// nothing of the ended session (the page's reload, a load under way) says anything after it.
TEST_F(SecurityPageTest, ARotationSaysOnlyThatTheNewSecretHolds) {
    const ForgetConnectionPrefs forget;
    conn_prefs::save_prefs({.mode = "remote", .remote_url = api().base()});
    std::atomic<bool> release{false}, finished{false};
    bool answered = false;
    start_held_load(release, finished, answered, "错误");
    boxes.clear();
    press_page("轮换JWT密钥");
    EXPECT_TRUE(box_shown("完成|新密钥已生效\n\n请重新登录各客户端。"));
    release = true;
    ASSERT_TRUE(pump_until([&] { return finished.load() && signed_out == 1; }));
    for (int turn = 0; turn < 20; ++turn) settle();
    EXPECT_FALSE(answered);
    EXPECT_EQ(boxes, (std::vector<std::string>{"确认|轮换 JWT 后，所有人需要重新登录。继续？",
                                               "完成|新密钥已生效\n\n请重新登录各客户端。"}));
    EXPECT_EQ(api().token(), "");
    EXPECT_EQ(server.get("/api/me").status, 401);  // the secret was new
}

// Work of this PC that ends the session keeps its own report (and a restore its connection
// question) when another request of the session is refused around it: the service refuses the
// old sign-in as soon as the work has changed the data or the secret, before the work's answer is
// back. Such a refusal waits for the work: a work that succeeds reports and signs out, one that
// fails leaves the refusal's box alone, never both.
TEST_F(SecurityPageTest, WorkThatEndsTheSessionKeepsItsReportWhenAnotherRequestIsRefused) {
    const ForgetConnectionPrefs forget;
    const Json served_itself{{"mode", "local"}, {"db_backend", "sqlite"}, {"remote_url", ""}, {"username", "admin"},
                             {"remember_password", false}};
    const auto made = server.post("/api/backups", Json{{"password", "keep[1]$"}, {"conn_prefs", served_itself}});
    ASSERT_EQ(made.status, 200) << made.body;
    const std::string name = made.json.value("name", "");
    const Json admin = server.user_record(As::admin);
    TestRelay relay(server.port());
    api().on_sign_in_refused([post = rt->ui().poster(), this](const std::string& message) {
        post([this, message] {
            if (page) page->sign_in_refused(message);
        });
    });
    // Restores the backup from the list with `password`, without a safety backup first.
    const auto restore_with = [this, name](const std::string& password) {
        return [this, name, password] {
            select("security", name);
            press_page("恢复所选备份");
            const std::string w = dialog("恢复备份");
            toggle(w, "恢复前先加密备份当前数据（强烈建议）");
            type_into(w, {password, "恢复备份"});
            invoke_button(w, "确认恢复");
        };
    };
    const struct {
        std::string what, path;
        std::function<void()> start;
        std::string report;  // the beginning of the one box that ends the session
        bool asks_connection = false;
    } cases[] = {
        {"a clearing", "/api/security/clear-database",
         [this] {
             press_page("清空数据库");
             const std::string w = dialog("清空数据库");
             toggle(w, "清空前先加密备份（强烈建议）");
             type_into(w, {"", "清空数据库"});
             invoke_button(w, "确认清空");
         },
         "完成|数据库已清空"},
        {"a restore that fails", "/api/backups/" + name + "/restore",
         restore_with("not-the-pw"),
         "提示|登录已失效，请重新登录"},
        {"a restore", "/api/backups/" + name + "/restore",
         restore_with("keep[1]$"),
         "完成|已从备份恢复", true},
        {"a new signing secret", "/api/security/jwt/rotate", [this] { press_page("轮换JWT密钥"); },
         "完成|新密钥已生效"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Signed in anew, through the relay: the work before may have given the service a new secret.
        api().set_base(relay.url());
        sign_in_as(server.services().create_token(Json{{"id", admin["id"]}, {"username", "admin"}, {"role", "admin"}}), admin);
        open("security");
        ASSERT_TRUE(pump_until([&] { return !backups().empty(); }));
        conn_prefs::save_prefs({.mode = "remote", .remote_url = "http://192.168.9.9:18765"});
        answers["连接设置"] = "no";
        boxes.clear();
        const int signed_out_before = signed_out;

        relay.hold(c.path, 0);
        const int sent = relay.count(c.path);
        c.start();
        ASSERT_TRUE(pump_until([&] { return relay.count(c.path) > sent; }));
        // Another request of the session is refused while the work's request is under way.
        relay.fail("/api/stats", 401, "登录已失效");
        bool refused = false;
        rt->ui().run_async([] { return api().get("/api/stats"); }, [&](tk::Result<Json>) { refused = true; });
        ASSERT_TRUE(pump_until([&] { return refused; }));
        EXPECT_FALSE(page->session_ended());
        EXPECT_EQ(signed_out, signed_out_before);
        relay.fail("/api/stats", 0, "");
        relay.release(c.path);

        EXPECT_FALSE(box_starting(c.report).empty());
        ASSERT_TRUE(pump_until([&] { return signed_out == signed_out_before + 1; }));
        for (int turn = 0; turn < 20; ++turn) settle();
        std::vector<std::string> ends;  // boxes that end a session or report a failure
        for (const auto& b : boxes)
            if (b.starts_with("完成|") || b.starts_with("提示|登录已失效") || b.starts_with("失败|")) ends.push_back(b.substr(0, c.report.size()));
        EXPECT_EQ(ends, std::vector<std::string>{c.report});
        const bool asked = std::any_of(boxes.begin(), boxes.end(), [](const std::string& b) { return b.starts_with("连接设置|"); });
        EXPECT_EQ(asked, c.asks_connection);
    }
    api().on_sign_in_refused(nullptr);
    answers.erase("连接设置");
}

// Backups, restores and the clearing take seconds: each says so under its buttons the moment it
// is pressed (drawn before the answer can arrive), and a download from the page says so on the
// page's title line, naming its backup; every line is gone once the work is done. A restore or a
// clearing under way keeps its dialog open.
TEST_F(SecurityPageTest, LongWorkSaysItIsWorkingAtOnce) {
    press_page("立即备份");
    std::string w = dialog("加密备份");
    type_into(w, {"long[1]work", "long[1]work"});
    invoke_button(w, "开始备份");
    EXPECT_TRUE(has_text(w, "正在备份…"));
    EXPECT_FALSE(box_starting("完成|已生成加密备份：").empty());
    ASSERT_TRUE(backups_are(1));

    // Two downloads side by side: each note names its backup by what tells it from the other.
    const auto stamp = [](const std::string& name) {
        EXPECT_TRUE(name.starts_with("vamor_backup_") && name.ends_with(".vbak")) << name;
        return name.substr(13, name.size() - 13 - 5);
    };
    const std::string by_dialog = backups().at(0).substr(0, backups().at(0).find('|'));
    const std::string by_service = backup_via_service("long[1]work");
    page->loaders.at("security")();
    ASSERT_TRUE(backups_are(2));
    for (const auto& name : {by_service, by_dialog}) {
        select("security", name);
        answer_file((out.path() / name).string());
        press_page("下载到本机");
    }
    EXPECT_EQ(working_notes(*rt, page->widget().path()),
              (std::vector<std::string>{"正在下载备份 " + stamp(by_service) + "…", "正在下载备份 " + stamp(by_dialog) + "…"}));
    EXPECT_TRUE(pump_until([&] {
        return std::count_if(boxes.begin(), boxes.end(), [](const std::string& b) { return b.starts_with("完成|已下载到"); }) == 2;
    }));
    EXPECT_TRUE(working_notes(*rt, page->widget().path()).empty());

    // The restore's dialog stays while it runs: its close button is refused, then closes again
    // once the restore failed.
    select("security", by_service);
    press_page("恢复所选备份");
    w = dialog("恢复备份");
    toggle(w, "恢复前先加密备份当前数据（强烈建议）");
    type_into(w, {"not-the-pw", "恢复备份"});
    invoke_button(w, "确认恢复");
    request_close(w);
    ASSERT_FALSE(gone(w));
    EXPECT_TRUE(has_text(w, "正在恢复…（约需十几秒，请勿关闭程序）"));
    EXPECT_TRUE(box_shown("失败|备份密码错误或文件已损坏"));
    request_close(w);
    EXPECT_TRUE(gone(w));

    press_page("恢复所选备份");
    w = dialog("恢复备份");
    toggle(w, "恢复前先加密备份当前数据（强烈建议）");
    type_into(w, {"long[1]work", "恢复备份"});
    invoke_button(w, "确认恢复");
    EXPECT_TRUE(has_text(w, "正在恢复…（约需十几秒，请勿关闭程序）"));
    request_close(w);
    ASSERT_FALSE(gone(w));
    press_escape(w);
    settle();
    ASSERT_FALSE(gone(w));
    EXPECT_TRUE(has_text(w, "正在恢复…（约需十几秒，请勿关闭程序）"));
    EXPECT_FALSE(box_starting("完成|已从备份恢复").empty());
    ASSERT_TRUE(pump_until([&] { return signed_out == 1; }));

    api().set_token(server.token(As::admin));
    press_page("清空数据库");
    w = dialog("清空数据库");
    toggle(w, "清空前先加密备份（强烈建议）");
    type_into(w, {"", "清空数据库"});
    invoke_button(w, "确认清空");
    EXPECT_TRUE(has_text(w, "正在清空…"));
    request_close(w);
    ASSERT_FALSE(gone(w));
    press_escape(w);
    settle();
    ASSERT_FALSE(gone(w));
    // The line goes with the answer, whatever it says.
    EXPECT_TRUE(pump_until([&] { return gone(w) || !has_text(w, "正在清空…"); }));
}

// Forms without 取消 are left with Escape, as with their title bar's close button; each opens
// with the cursor in its first field.
TEST_F(SecurityPageTest, EscapeLeavesAFormThatHasNoCancel) {
    const struct {
        const char* title;
        std::function<void()> open;
    } forms[] = {
        {"修改密码", [&] { change_password_dialog(*page); }},
        {"加密备份", [&] { press_page("立即备份"); }},
        {"清空数据库", [&] { press_page("清空数据库"); }},
    };
    for (const auto& f : forms) {
        rt->call({"focus", "-force", "."});  // the clerk works in the main window
        f.open();
        const std::string w = dialog(f.title);
        ASSERT_FALSE(w.empty()) << f.title;
        const std::string first = inputs(w).at(0);
        ASSERT_TRUE(pump_until([&] { return rt->call({"focus"}).text() == first; }))
            << f.title << ": the keyboard is at " << rt->call({"focus"}).text() << ", not " << first;
        rt->call({"event", "generate", first, "<KeyPress>", "-keysym", "Escape"});
        EXPECT_TRUE(pump_until([&] { return gone(w) && rt->call({"grab", "current"}).text().empty(); })) << f.title;
    }
}

// A backup made where the PC served itself, restored on a PC that uses another PC's service: its
// preferences are written back only when the clerk says so (Enter keeps the connection in use);
// a backup that leads to the service in use asks nothing. The report names the service used
// then, and no box shows the MySQL password.
TEST_F(SecurityPageTest, ARestoreAsksBeforeItTurnsThisPcToAnotherService) {
    const ForgetConnectionPrefs forget;
    const Json served_itself{{"mode", "local"},       {"db_backend", "mysql"},     {"mysql_host", "10.0.0.2"},
                             {"mysql_port", 3307},      {"mysql_user", "vamor"},     {"mysql_password", "s3cret[pw]"},
                             {"mysql_database", "vamor"}, {"remote_url", ""},        {"username", "admin"},
                             {"remember_password", false}};
    const auto made = server.post("/api/backups", Json{{"password", "keep[1]$"}, {"conn_prefs", served_itself}});
    ASSERT_EQ(made.status, 200) << made.body;
    const std::string name = made.json.value("name", "");
    page->loaders.at("security")();
    ASSERT_TRUE(backups_are(1));
    conn_prefs::save_prefs({.mode = "remote", .remote_url = "http://192.168.9.9:18765"});

    const std::string shared = "其他电脑 http://192.168.9.9:18765", own = "MySQL 服务器 10.0.0.2:3307（库 vamor）";
    const std::string question = "连接设置|恢复的备份会改变本机的下列设置：\n【使用的服务】\n现在：" + shared + "\n备份：" + own +
                                 "\n\n改用备份里的设置吗？\n选「否」则本机保留现在的设置。";
    const struct {
        std::string answer, asked, conn, mode;
    } cases[] = {
        {"enter", question, "连接设置：未写回，本机保留现在的设置\n现在使用的服务：" + shared, "remote"},
        {"yes", question, "连接设置：已写回本机（10.0.0.2）\n现在使用的服务：" + own, "local"},
        {"no", "", "连接设置：已写回本机（10.0.0.2）\n现在使用的服务：" + own, "local"},
    };
    std::vector<std::string> shown;
    for (const auto& c : cases) {
        const std::string done = restore_answering(name, c.answer);
        EXPECT_NE(done.find("\n" + c.conn + "\n（未恢复图片文件）"), std::string::npos) << c.answer << ": " << done;
        const auto asked = std::find_if(boxes.begin(), boxes.end(), [](const std::string& b) { return b.starts_with("连接设置|"); });
        EXPECT_EQ(asked == boxes.end() ? std::string() : *asked, c.asked) << c.answer;
        EXPECT_EQ(conn_prefs::load_prefs().mode, c.mode) << c.answer;
        shown.insert(shown.end(), boxes.begin(), boxes.end());
        ASSERT_TRUE(pump_until([&] { return signed_out == &c - cases + 1; }));
    }
    EXPECT_EQ(conn_prefs::load_prefs().mysql_password, "s3cret[pw]");
    for (const auto& b : shown) EXPECT_EQ(b.find("s3cret"), std::string::npos) << b;
}

// A backup made on another PC that served itself too, restored here: the service agrees, but this
// PC's attachment folder, account and 记住密码 stay unless the clerk agrees to the question that
// names each of them (Enter keeps them).
TEST_F(SecurityPageTest, ARestoreKeepsThisPcsAttachmentFolderAndAccount) {
    const ForgetConnectionPrefs forget;
    const fs::path here = out.path() / "本机附件", there = "/mnt/另一台电脑/附件";
    const Json other_pc{{"mode", "local"},          {"db_backend", "sqlite"}, {"mysql_host", ""},
                        {"remote_url", ""},         {"username", "admin"},    {"remember_password", false},
                        {"upload_dir", there.string()}};
    const auto made = server.post("/api/backups", Json{{"password", "keep[1]$"}, {"conn_prefs", other_pc}});
    ASSERT_EQ(made.status, 200) << made.body;
    const std::string name = made.json.value("name", "");
    page->loaders.at("security")();
    ASSERT_TRUE(backups_are(1));
    conn_prefs::save_prefs({.mode = "local", .remote_url = "", .username = "zhang", .remember_password = true,
                            .upload_dir = here.string()});

    const std::string question = "连接设置|恢复的备份会改变本机的下列设置：\n【附件存储目录】\n现在：" + here.string() +
                                 "\n备份：" + there.string() + "\n【登录账号】\n现在：zhang\n备份：admin\n【记住密码】\n现在：是\n备份：否"
                                 "\n\n改用备份里的设置吗？\n选「否」则本机保留现在的设置。";
    const struct {
        std::string answer, conn;
        fs::path folder;
        std::string account;
        bool remember;
    } cases[] = {
        {"enter", "连接设置：未写回，本机保留现在的设置", here, "zhang", true},
        {"yes", "连接设置：已写回本机", there, "admin", false},
    };
    for (const auto& c : cases) {
        const std::string done = restore_answering(name, c.answer);
        EXPECT_NE(done.find("\n" + c.conn + "\n现在使用的服务：本机\n"), std::string::npos) << c.answer << ": " << done;
        EXPECT_NE(std::find(boxes.begin(), boxes.end(), question), boxes.end()) << c.answer;
        const conn_prefs::ConnPrefs now = conn_prefs::load_prefs();
        EXPECT_EQ(conn_prefs::resolve_upload_dir(now), c.folder) << c.answer;
        EXPECT_EQ(now.username, c.account) << c.answer;
        EXPECT_EQ(now.remember_password, c.remember) << c.answer;
        ASSERT_TRUE(pump_until([&] { return signed_out == &c - cases + 1; }));
    }
}

TEST_F(SecurityPageTest, SealingGoesOnIsReKeyedAndGoesOff) {
    const fs::path sealed = platform::sealed_database_file();
    press_page("数据库加密");
    std::string w = dialog("数据库加密");
    EXPECT_TRUE(has_text(w, "当前状态：未开启"));
    EXPECT_EQ(inputs(w).size(), 2u);  // no old-password field while off
    EXPECT_FALSE(has_text(w, "关闭加密"));
    type_into(w, {"seal[1]$", "seal[1]%"});
    press(w, "开启加密");
    EXPECT_TRUE(box_shown("失败|两次密码不一致"));
    type_into(w, {"12345", "12345"});
    press(w, "开启加密");
    EXPECT_TRUE(box_shown("失败|库密码至少 6 位"));
    type_into(w, {"seal[1]$", "seal[1]$"});
    press(w, "开启加密");
    EXPECT_TRUE(box_shown("完成|数据库加密已开启。\n下次若未勾选「记住本机」，启动时需输入库密码。"));
    ASSERT_TRUE(fs::exists(sealed));
    EXPECT_NO_THROW(db_crypto::decrypt_stream(sealed, "seal[1]$", nullptr));
    EXPECT_TRUE(pump_until([&] { return tip().find("库加密：已开启") != std::string::npos; })) << tip();

    press_page("数据库加密");
    w = dialog("数据库加密");
    EXPECT_TRUE(has_text(w, "当前状态：已开启"));
    ASSERT_EQ(inputs(w).size(), 3u);
    type_into(w, {"new[2]pw", "new[2]px", "seal[1]$"});
    press(w, "修改库密码");
    EXPECT_TRUE(box_shown("失败|两次新密码不一致"));
    type_into(w, {"new[2]pw", "new[2]pw", "seal[1]$"});
    press(w, "修改库密码");
    EXPECT_TRUE(box_shown("完成|库密码已修改"));
    EXPECT_NO_THROW(db_crypto::decrypt_stream(sealed, "new[2]pw", nullptr));
    EXPECT_THROW(db_crypto::decrypt_stream(sealed, "seal[1]$", nullptr), std::exception);

    press_page("数据库加密");
    w = dialog("数据库加密");
    // The password typed into the first field, the present one left empty: asked for it, not told
    // that the password is wrong.
    type_into(w, {"new[2]pw", "", ""});
    press(w, "关闭加密");
    EXPECT_TRUE(box_shown("失败|请填写原库密码"));
    EXPECT_TRUE(fs::exists(sealed));
    answers["确认"] = "no";
    type_into(w, {"", "", "new[2]pw"});
    press(w, "关闭加密");
    EXPECT_TRUE(box_shown("确认|关闭后库文件将以明文存放，确定？"));
    EXPECT_TRUE(fs::exists(sealed));
    answers.erase("确认");
    press(w, "关闭加密");
    EXPECT_TRUE(box_shown("完成|已关闭数据库加密"));
    EXPECT_FALSE(fs::exists(sealed));
    EXPECT_TRUE(pump_until([&] { return tip().find("库加密：未开启") != std::string::npos; })) << tip();
}

}  // namespace
}  // namespace vamor::client::tk::test
