/*
 * Exercises the stored connection preferences from file to process environment. Raw or saved
 * preferences go into a temporary data folder, are loaded back with defaults and aliases applied,
 * and are then turned into the variables that select the database. Passwords are followed
 * separately, since they are stored protected by a key tied to the configuration folder. The
 * fixture redirects both folders and restores the variables, so the cases do not affect each
 * other.
 */
#include "api/host/conn_prefs.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "platform/atomic_file.hpp"
#include "platform/data_files.hpp"
#include "platform/protect.hpp"
#include "support/scoped_env.hpp"
#include "support/test_storage.hpp"

namespace vamor {
namespace {
namespace fs = std::filesystem;
using conn_prefs::ConnPrefs;

// Tells a variable that is missing from one that is set but empty; the MySQL password is expected
// to be the latter.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "<unset>";
}

// Member order matters: data is built from tmp, and the scoped variables from both. Destruction
// runs in reverse, so the environment is put back before the temporary folder object goes.
class ConnPrefsTest : public ::testing::Test {
protected:
    // Goes around save_prefs, so that aliases, wrong types and broken JSON reach load_prefs
    // exactly as written.
    void write_prefs(const std::string& text) { platform::write_file_atomic(platform::connection_preferences_file(), text); }

    test::TempDir tmp;
    fs::path data = tmp.path() / "data";
    test::ScopedEnv data_env{"VAMOR_DATA_DIR", data.string()};
    // Only the protection key depends on this folder, not the preferences file. That is why a test
    // can change it later and still read the host while losing the password.
    test::ScopedEnv config_env{"VAMOR_CONFIG_DIR", (tmp.path() / "config").string()};
    // Everything apply_db_environ_from_prefs may set, put back afterwards.
    test::ScopedEnv e1{"VAMOR_DB_MODE", std::nullopt}, e2{"VAMOR_STANDALONE", "1"}, e3{"VAMOR_SQLITE_PATH", std::nullopt},
        e4{"VAMOR_DB_HOST", std::nullopt}, e5{"VAMOR_DB_PORT", std::nullopt}, e6{"VAMOR_DB_USER", std::nullopt},
        e7{"VAMOR_DB_PASSWORD", std::nullopt}, e8{"VAMOR_DB_NAME", std::nullopt}, e9{"VAMOR_UPLOAD_DIR", std::nullopt};
};

TEST_F(ConnPrefsTest, StoredValuesAreNormalisedAndBadFilesGiveDefaults) {
    EXPECT_EQ(conn_prefs::load_prefs().mode, "local");  // no file

    struct Case {
        const char* file;
        std::function<bool(const ConnPrefs&)> holds;
    };
    // Unusable values give defaults and no error: ports abc, 0 and 99999999999 all become 3306,
    // while the quoted " 3307 " is trimmed and accepted. A mode of the wrong type costs other
    // fields too, as username bob comes back as admin. A plain password keeps its outer blanks,
    // unlike the host, username and upload folder, and a protected one that cannot be opened loads
    // as empty.
    const Case cases[] = {
        {R"({"db_backend": "feiniu"})", [](const ConnPrefs& p) { return p.db_backend == "mysql"; }},
        {R"({"db_backend": " Remote_DB "})", [](const ConnPrefs& p) { return p.db_backend == "mysql"; }},
        {R"({"db_backend": "oracle"})", [](const ConnPrefs& p) { return p.db_backend == "sqlite"; }},
        {R"({"mode": "  REMOTE "})", [](const ConnPrefs& p) { return p.mode == "remote"; }},
        {R"({"mode": "server"})", [](const ConnPrefs& p) { return p.mode == "local"; }},
        {R"({"mysql_port": "abc"})", [](const ConnPrefs& p) { return p.mysql_port == 3306; }},
        {R"({"mysql_port": " 3307 "})", [](const ConnPrefs& p) { return p.mysql_port == 3307; }},
        {R"({"mysql_port": 0})", [](const ConnPrefs& p) { return p.mysql_port == 3306; }},
        {R"({"mysql_port": 99999999999})", [](const ConnPrefs& p) { return p.mysql_port == 3306; }},
        {R"({"mysql_host": "   ", "username": " 王会计 "})",
         [](const ConnPrefs& p) { return p.mysql_host == conn_prefs::kDefaultMysqlHost && p.username == "王会计"; }},
        {R"({"mysql_password": ""})", [](const ConnPrefs& p) { return p.mysql_password.empty(); }},
        {R"({"mysql_password": " plain old "})", [](const ConnPrefs& p) { return p.mysql_password == " plain old "; }},
        {R"({"mysql_password": {"protected": "bm90IGEgYmxvYg=="}})",
         [](const ConnPrefs& p) { return p.mysql_password.empty(); }},
        {R"({"mysql_password": "", "mysql_password_protected": "bm90IGEgYmxvYg=="})",
         [](const ConnPrefs& p) { return p.mysql_password.empty(); }},
        {R"({"remember_password": 1, "upload_dir": " /srv/up "})",
         [](const ConnPrefs& p) { return p.remember_password && p.upload_dir == "/srv/up"; }},
        {R"([1, 2])", [](const ConnPrefs& p) { return p.mode == "local" && p.username == "admin"; }},
        {R"({"mode": 5, "username": "bob"})", [](const ConnPrefs& p) { return p.username == "admin"; }},
        {"{not json", [](const ConnPrefs& p) { return p.mysql_user == "vamor" && p.mysql_database == "vamor"; }},
    };
    for (const auto& c : cases) {
        write_prefs(c.file);
        EXPECT_TRUE(c.holds(conn_prefs::load_prefs())) << c.file;
    }
}

TEST_F(ConnPrefsTest, SaveMergesKeepsOrderAndNeverStoresTheMysqlPasswordInClear) {
    conn_prefs::save_prefs({.mode = "remote",
                            .remote_url = " http://192.168.1.20:18765 ",
                            .username = "会计",
                            .remember_password = true,
                            .db_backend = "server",
                            .mysql_host = " 10.0.0.5 ",
                            .mysql_port = "3310",
                            .mysql_password = "My$ql pw",
                            .upload_dir = "  "});
    const std::string text = platform::read_file(platform::connection_preferences_file());
    EXPECT_EQ(text.find("My$ql pw"), std::string::npos);
    EXPECT_NE(text.find("会计"), std::string::npos);  // UTF-8 kept as it is
    std::vector<std::string> keys;
    const Json stored = Json::parse(text);
    for (const auto& [k, v] : stored.items()) keys.push_back(k);
    // Comparing the lists checks the order as well as the presence of the keys. mysql_user and
    // mysql_database are written although the save did not name them.
    EXPECT_EQ(keys, (std::vector<std::string>{"mode", "db_backend", "mysql_host", "mysql_port", "mysql_user",
                                              "mysql_password", "mysql_password_protected", "mysql_database",
                                              "remote_url", "username", "remember_password", "upload_dir"}));
    EXPECT_EQ(stored["mysql_password"], "");  // the plain key stays for older readers, empty

    auto p = conn_prefs::load_prefs();
    EXPECT_EQ(p.mode, "remote");
    EXPECT_EQ(p.remote_url, "http://192.168.1.20:18765");
    // The alias server was given to the save; it reads back as mysql, just as feiniu and remote_db
    // do.
    EXPECT_EQ(p.db_backend, "mysql");
    EXPECT_EQ(p.mysql_host, "10.0.0.5");
    EXPECT_EQ(p.mysql_port, 3310);
    EXPECT_EQ(p.mysql_password, "My$ql pw");
    EXPECT_EQ(p.upload_dir, "");

    // Only the mode: everything else stays, but the remote address is cleared.
    conn_prefs::save_prefs({.mode = "LOCAL"});
    p = conn_prefs::load_prefs();
    EXPECT_EQ(p.mode, "local");
    EXPECT_EQ(p.remote_url, "");
    EXPECT_EQ(p.username, "会计");
    EXPECT_EQ(p.db_backend, "mysql");
    EXPECT_EQ(p.mysql_password, "My$ql pw");
    EXPECT_TRUE(p.remember_password);

    // Another account (another protection key) cannot read the stored password.
    test::ScopedEnv other{"VAMOR_CONFIG_DIR", (tmp.path() / "other").string()};
    // An unreadable password does not spoil the rest: it comes back empty and the other fields of
    // the same file still load.
    EXPECT_EQ(conn_prefs::load_prefs().mysql_password, "");
    EXPECT_EQ(conn_prefs::load_prefs().mysql_host, "10.0.0.5");
}

// Files of the earlier layouts keep their password: protected inside the plain key, or in clear
// (which wins over a protected value, being what someone typed in by hand).
TEST_F(ConnPrefsTest, PasswordsOfEarlierFilesAreStillRead) {
    // The protected value has to be produced here, under this test's own key, because a fixed text
    // in the cases could not be opened with it.
    conn_prefs::save_prefs({.mode = "local", .mysql_password = "Saved#1"});
    const Json saved = Json::parse(platform::read_file(platform::connection_preferences_file()));
    const std::string blob = saved["mysql_password_protected"];
    const struct {
        Json file;
        const char* password;
    } cases[] = {
        {{{"mysql_password", {{"protected", blob}}}}, "Saved#1"},
        {{{"mysql_password", "Typed#2"}, {"mysql_password_protected", blob}}, "Typed#2"},
        {{{"mysql_password", ""}, {"mysql_password_protected", blob}}, "Saved#1"},
        {{{"mysql_password", nullptr}}, ""},
    };
    // Each file holds nothing but password keys, so the expected value follows from their
    // precedence alone: Typed#2 wins over the protected Saved#1, but an empty plain key gives way
    // to it.
    for (const auto& c : cases) {
        write_prefs(c.file.dump());
        EXPECT_EQ(conn_prefs::load_prefs().mysql_password, c.password) << c.file.dump();
    }
}

TEST_F(ConnPrefsTest, SaveReportsAFolderItCannotWrite) {
    // The folder occupies the path of the file, so the write cannot succeed, and the caller must
    // see the error instead of a save that was silently lost.
    fs::create_directories(platform::connection_preferences_file());  // a folder where the file should be
    EXPECT_THROW(conn_prefs::save_prefs({.mode = "local"}), fs::filesystem_error);
}

TEST_F(ConnPrefsTest, EnvironmentFollowsTheMode) {
    conn_prefs::save_prefs({.mode = "local", .db_backend = "sqlite"});
    EXPECT_EQ(conn_prefs::apply_db_environ_from_prefs(), "sqlite");
    EXPECT_EQ(env("VAMOR_DB_MODE"), "sqlite");
    EXPECT_EQ(env("VAMOR_STANDALONE"), "1");
    // With no path in the preferences, both the database file and the upload folder are placed
    // under the data folder, and the upload folder is also created.
    EXPECT_EQ(env("VAMOR_SQLITE_PATH"), (data / "vamor.db").string());
    EXPECT_EQ(env("VAMOR_UPLOAD_DIR"), (data / "uploads").string());
    EXPECT_TRUE(fs::is_directory(data / "uploads"));

    conn_prefs::save_prefs({.mode = "local", .db_backend = "feiniu", .mysql_host = "db.lan", .mysql_port = 0,
                            .mysql_password = "", .upload_dir = (tmp.path() / "att").string()});
    EXPECT_EQ(conn_prefs::apply_db_environ_from_prefs(), "mysql");
    EXPECT_EQ(env("VAMOR_DB_MODE"), "mysql");
    // The fixture set this to 1 and sqlite kept it; switching to mysql has to remove it, not just
    // leave it alone.
    EXPECT_EQ(env("VAMOR_STANDALONE"), "<unset>");
    EXPECT_EQ(env("VAMOR_DB_HOST"), "db.lan");
    // The saved port 0 counts as not given, so 3306 is exported.
    EXPECT_EQ(env("VAMOR_DB_PORT"), "3306");
    EXPECT_EQ(env("VAMOR_DB_USER"), "vamor");
    EXPECT_EQ(env("VAMOR_DB_PASSWORD"), "");
    EXPECT_EQ(env("VAMOR_DB_NAME"), "vamor");
    EXPECT_EQ(env("VAMOR_UPLOAD_DIR"), (tmp.path() / "att").string());

    ::unsetenv("VAMOR_DB_MODE");
    // Names only the mode and address, so the upload folder of the previous save stays in the file
    // and is still exported below.
    conn_prefs::save_prefs({.mode = "remote", .remote_url = "http://10.0.0.9:18765"});
    EXPECT_EQ(conn_prefs::apply_db_environ_from_prefs(), "remote");
    // The variable was removed just before, so finding it unset shows that remote mode does not
    // put a database mode back.
    EXPECT_EQ(env("VAMOR_DB_MODE"), "<unset>");
    EXPECT_EQ(env("VAMOR_UPLOAD_DIR"), (tmp.path() / "att").string());
}

TEST_F(ConnPrefsTest, RememberedLoginPasswordFollowsThePreference) {
    EXPECT_FALSE(platform::remembered_login_password().load());
    platform::remembered_login_password().save("old-pass");
    EXPECT_EQ(platform::remembered_login_password().load(), "old-pass");
    EXPECT_EQ(platform::read_file(platform::remembered_login_password_file()).find("old-pass"), std::string::npos);

    // No preferences have been saved yet, so the default applies and the stored password must stay
    // as it was.
    conn_prefs::update_remembered_login_if_enabled("new-pass");  // remember_password is off
    EXPECT_EQ(platform::remembered_login_password().load(), "old-pass");

    conn_prefs::save_prefs({.mode = "local", .remember_password = true});
    // A blank password is ignored even with remembering on, so it cannot overwrite the one already
    // kept; the next call shows that outer blanks are trimmed.
    conn_prefs::update_remembered_login_if_enabled("   ");
    EXPECT_EQ(platform::remembered_login_password().load(), "old-pass");
    conn_prefs::update_remembered_login_if_enabled(" new-pass ");
    EXPECT_EQ(platform::remembered_login_password().load(), "new-pass");

    platform::remembered_login_password().forget();
    EXPECT_FALSE(fs::exists(platform::remembered_login_password_file()));
    platform::remembered_login_password().forget();  // already gone: no error
}

}  // namespace
}  // namespace vamor
