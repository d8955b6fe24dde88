// The sealed-database path of the start: the unlock window against a really sealed database, and
// the window's boot when the service reports DB_LOCKED or fails.
#include <cstdio>
#include <sqlite3.h>

#include <filesystem>

#include "api/storage/sealed_db.hpp"
#include "client/app/app_window.hpp"
#include "client/app/db_unlock_dialog.hpp"
#include "client/app/login_page.hpp"
#include "platform/data_files.hpp"
#include "support/scoped_env.hpp"
#include "support/test_storage.hpp"
#include "support/tk_fixture.hpp"

namespace vamor::client::tk::test {
namespace {

namespace fs = std::filesystem;

// The first mapped top-level window titled `title` anywhere below ".", or "".
std::string find_window(Runtime& rt, const std::string& title) {
    for (const auto& w : descendants(rt, ".")) {
        if (rt.call({"winfo", "toplevel", w}).text() == w && rt.call({"wm", "title", w}).text() == title &&
            rt.call({"winfo", "ismapped", w}).text() == "1")
            return w;
    }
    return {};
}

// Polls from a timer (the code under test waits in a modal loop) until `title` shows, then runs `fn`.
void on_window(Runtime& rt, const std::string& title, std::function<void(const std::string&)> fn, int tries = 1500) {
    if (const std::string w = find_window(rt, title); !w.empty()) return fn(w);
    if (tries > 0) rt.ui().after(20, [&rt, title, fn = std::move(fn), tries] { on_window(rt, title, fn, tries - 1); });
}

std::string child_of_class(Runtime& rt, const std::string& window, const std::string& cls) {
    for (const auto& w : descendants(rt, window))
        if (rt.call({"winfo", "class", w}).text() == cls) return w;
    return {};
}

class SealedDbTest : public TkTest {
protected:
    void SetUp() override {
        TkTest::SetUp();
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open(platform::database_file().c_str(), &h), SQLITE_OK);
        sqlite3_exec(h, "CREATE TABLE t(x); INSERT INTO t VALUES(1);", nullptr, nullptr, nullptr);
        sqlite3_close(h);
        db_crypto::enable_encryption("secret-7");
        db_crypto::seal_database(true);
        ASSERT_TRUE(db_crypto::needs_unlock());
    }
    void TearDown() override {
        db_crypto::forget_password();
        TkTest::TearDown();
    }
    // Types `password` into the unlock window and presses its button.
    void submit(const std::string& window, const std::string& password) {
        const std::string entry = child_of_class(*rt, window, "TEntry");
        rt->call({entry, "delete", 0, "end"});
        rt->call({entry, "insert", 0, password});
        rt->call({child_of_class(*rt, window, "TButton"), "invoke"});
    }

    vamor::test::TempDir dir;
    vamor::test::ScopedEnv data{"VAMOR_DATA_DIR", dir.path().string()};
    vamor::test::ScopedEnv sqlite_path{"VAMOR_SQLITE_PATH", std::nullopt};
};

TEST_F(SealedDbTest, WrongPasswordsKeepTheWindowOpenUntilTheRightOne) {
    std::vector<std::string> errors;
    std::function<void(int)> attempt;
    on_window(*rt, "解锁数据库", [&](const std::string& window) {
        // 420 × 220, or larger where its text needs more.
        int w = 0, h = 0;
        ASSERT_EQ(std::sscanf(rt->call({"wm", "geometry", window}).text().c_str(), "%dx%d", &w, &h), 2);
        EXPECT_GE(w, 420);
        EXPECT_GE(h, 220);
        // Each failure: a box over the window, which stays for the next try.
        attempt = [&, window](int left) {
            if (left == 0) return submit(window, "secret-7");
            on_window(*rt, "解锁失败", [&, left](const std::string& box) {
                errors.push_back(rt->call({box + ".msg", "cget", "-text"}).text());
                rt->call({box + ".ok", "invoke"});
                // The next try once this box's own wait has ended.
                rt->ui().after(10, [&, left] { attempt(left - 1); });
            });
            submit(window, left == 2 ? "123" : "wrong-password");
        };
        attempt(2);
    });
    EXPECT_TRUE(prompt_db_unlock(rt->root()));
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "库密码至少 6 位");
    EXPECT_EQ(errors[1], "库密码错误或文件已损坏");
    EXPECT_TRUE(fs::exists(platform::database_file()));
    EXPECT_FALSE(db_crypto::needs_unlock());
}

TEST_F(SealedDbTest, ClosingTheWindowLeavesTheDatabaseLocked) {
    on_window(*rt, "解锁数据库", [&](const std::string& window) {
        rt->call({"uplevel", "#0", rt->call({"wm", "protocol", window, "WM_DELETE_WINDOW"})});
    });
    EXPECT_FALSE(prompt_db_unlock(rt->root()));
    EXPECT_TRUE(db_crypto::needs_unlock());
}

// The window's boot with a stand-in for the service start.
class AppBootTest : public TkTest {
protected:
    vamor::test::TempDir dir;
    vamor::test::ScopedEnv data{"VAMOR_DATA_DIR", dir.path().string()};
    vamor::test::ScopedEnv config{"VAMOR_CONFIG_DIR", dir.path().string()};
};

TEST_F(AppBootTest, LockedDatabaseAsksOnceAndRetriesAfterUnlocking) {
    int starts = 0, asked = 0;
    App app(*rt, [&] {
        if (++starts == 1) throw std::runtime_error("DB_LOCKED");
        return std::string("http://127.0.0.1:1");
    }, [&] { return ++asked == 1; });
    ASSERT_TRUE(pump_until([&] { return app.boot_ready(); }));
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(app.login_page()->login_button().cget("-text"), "进入系统");
}

TEST_F(AppBootTest, FailuresEndOnTheLoginPage) {
    {
        App app(*rt, []() -> std::string { throw std::runtime_error("DB_LOCKED"); },
                [] { return false; });
        ASSERT_TRUE(pump_until([&] { return !app.boot_error().empty(); }));
        EXPECT_EQ(app.boot_error(), "数据库未解锁");
        EXPECT_EQ(app.login_page()->status_label().cget("-text"), "数据库未解锁");
        EXPECT_EQ(app.login_page()->login_button().cget("-text"), "启动失败");
        EXPECT_EQ(app.login_page()->login_button().cget("-state"), "disabled");
    }
    App app(*rt, []() -> std::string { throw std::runtime_error("初始化数据库失败：disk full"); }, [] { return false; });
    ASSERT_TRUE(pump_until([&] { return !app.boot_error().empty(); }));
    EXPECT_EQ(app.boot_error(), "本机服务未能启动：初始化数据库失败：disk full");
    // Pressing the button anyway explains why nothing happens.
    app.login_page()->do_login();
    EXPECT_EQ(app.login_page()->message_label().cget("-text"), "本机服务未能启动：初始化数据库失败：disk full");
}

}  // namespace
}  // namespace vamor::client::tk::test
