// The first administrator of a shared database made with the MySQL tools, against a real MariaDB
// server: created once, with the password setting or a generated one written to the data folder,
// and exactly once when several services start at the same moment.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "api/auth/password.hpp"
#include "api/storage/bootstrap_mysql.hpp"
#include "support/scoped_env.hpp"
#include "support/test_storage.hpp"

namespace vamor {
namespace {

namespace fs = std::filesystem;

// Keep `data` declared before `data_dir`: members are built in declaration order, and the
// initializer of `data_dir` reads `data.path()`. Both exist before SetUp runs, so the variable
// already points at the temporary folder when a test body starts.
class BootstrapMysqlTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (test::test_backend() != db::Backend::mysql) GTEST_SKIP() << "the shared database needs the MariaDB run";
    }
    test::TempDir data;
    test::ScopedEnv data_dir{"VAMOR_DATA_DIR", data.path().string()};
};

// Reads every row of `users` without filtering by role, so an extra account of whatever role also
// breaks the size and equality checks.
std::vector<db::Row> admins(const test::TestStorage& storage) {
    return storage.connect()->fetch_all("SELECT username, password_hash, display_name, role, status FROM users");
}

// Returns the content unchanged, so a trailing newline would count as part of the password; a file
// that can't be opened gives an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(BootstrapMysqlTest, CreatesTheFirstAdministratorOnlyInASchemaWithoutUsers) {
    enum class Start { no_tables, no_users, with_users };
    struct Case {
        const char* what;
        Start start;
        std::optional<std::string> password_setting;
    };
    const Case cases[] = {
        {"tables not made yet", Start::no_tables, "Setting#1"},
        {"a new schema, password from the setting", Start::no_users, "Setting#1"},
        {"a new schema, no setting: a generated password", Start::no_users, std::nullopt},
        {"a database in use", Start::with_users, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one folder. Without this, the file written by the generated-password
        // case would still be there for the "database in use" case, which expects none.
        fs::remove(data.path() / "initial_admin_password");
        const test::ScopedEnv setting("VAMOR_ADMIN_PASSWORD", c.password_setting);
        const test::TestStorage storage(c.start == Start::with_users);
        if (c.start == Start::no_users) test::load_base_schema(*storage.connect());
        // Without tables the query on `users` would itself throw, so that case skips it.
        const auto before = c.start == Start::no_tables ? std::vector<db::Row>{} : admins(storage);

        if (c.start == Start::no_tables) {
            try {
                db::ensure_shared_db(storage.settings().mysql);
                ADD_FAILURE() << "a database without tables started";
            } catch (const std::runtime_error& e) {
                // The message has to name the schema file, so that whoever starts the service
                // learns what to load.
                EXPECT_NE(std::string(e.what()).find("sql/mysql_dump_schema.sql"), std::string::npos) << e.what();
            }
            continue;
        }
        const bool created = db::ensure_shared_db(storage.settings().mysql);
        EXPECT_EQ(created, c.start == Start::no_users);
        const auto after = admins(storage);
        const fs::path file = data.path() / "initial_admin_password";
        if (!created) {
            EXPECT_EQ(after, before);
            EXPECT_FALSE(fs::exists(file)) << "a password file for an account that was not made";
            continue;
        }
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0]["username"], "admin");
        EXPECT_EQ(after[0]["display_name"], "系统管理员");
        EXPECT_EQ(after[0]["role"], "admin");
        EXPECT_EQ(after[0]["status"], 1);
        std::string password = c.password_setting.value_or("");
        // The file exists exactly when no setting was given: a password taken from the setting
        // must not be written to disk.
        EXPECT_EQ(fs::exists(file), !c.password_setting);
        if (!c.password_setting) {
            password = read_file(file);
            struct stat st {};
            ASSERT_EQ(::stat(file.c_str(), &st), 0);
            // The mask drops the file type bits, so a regular file's 0100600 compares as 0600:
            // read and write for the owner, nothing for others.
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
        EXPECT_TRUE(auth::verify_password(password, after[0]["password_hash"].get<std::string>()));
        // A second start finds the account and changes nothing.
        EXPECT_FALSE(db::ensure_shared_db(storage.settings().mysql));
        EXPECT_EQ(admins(storage), after);
    }
}

TEST_F(BootstrapMysqlTest, ServicesStartingTogetherMakeOneAdministrator) {
    const test::ScopedEnv setting("VAMOR_ADMIN_PASSWORD", "Setting#1");
    const test::TestStorage storage(false);
    // The tables are loaded once before the threads start, so they compete only for the account.
    test::load_base_schema(*storage.connect());
    std::atomic<int> created{0}, failed{0};
    std::vector<std::thread> starts;
    for (int i = 0; i < 6; ++i)
        starts.emplace_back([&] {
            // An exception leaving a thread's function would end the whole test program, so it is
            // counted here instead.
            try {
                if (db::ensure_shared_db(storage.settings().mysql)) ++created;
            } catch (const std::exception&) {
                ++failed;
            }
        });
    for (auto& t : starts) t.join();
    // Of the six calls one returns true; the other five must return false without throwing.
    EXPECT_EQ(created, 1);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(admins(storage).size(), 1u);
}

}  // namespace
}  // namespace vamor
