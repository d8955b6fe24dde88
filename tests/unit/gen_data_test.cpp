// The data generator as a user runs it: its usage on --help, refused arguments, and a database
// made with --sqlite that leaves the data folder alone and keeps its password file beside it.
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "api/auth/password.hpp"
#include "api/storage/db.hpp"
#include "common/text.hpp"
#include "support/child_process.hpp"
#include "support/scoped_env.hpp"
#include "support/test_storage.hpp"

namespace vamor::test {
namespace {
namespace fs = std::filesystem;

struct Run {
    int exit_code;
    std::string output;
};

Run gen_data(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv{VAMOR_GEN_DATA_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child(argv, env);
    std::string output = child.read_rest();
    const int status = child.wait();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::move(output)};
}

TEST(GenData, HelpPrintsTheUsageAndBadArgumentsAreRefused) {
    const auto help = gen_data({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.output.find("用法：vamor-gen-data"), std::string::npos) << help.output;
    const std::vector<std::string> refused[] = {
        {"--residents"}, {"--residents", "12abc"}, {"--sqlite", ""}, {"--bogus"}};
    for (const auto& args : refused) EXPECT_EQ(gen_data(args).exit_code, 2) << args.front();
}

TEST(GenData, SqliteFileKeepsItsPasswordBesideItAndTheDataFolderUntouched) {
    TempDir tmp;
    ScopedEnv no_password{"VAMOR_ADMIN_PASSWORD", std::nullopt};
    const fs::path db = tmp.path() / "made" / "bench.db";
    fs::create_directories(db.parent_path());
    const auto run = gen_data({"--sqlite", db.string(), "--residents", "30"},
                              {"VAMOR_DATA_DIR=" + (tmp.path() / "data").string(),
                               "XDG_DATA_HOME=" + (tmp.path() / "xdg").string(), "HOME=" + (tmp.path() / "home").string()});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    for (const char* folder : {"data", "xdg", "home"}) EXPECT_FALSE(fs::exists(tmp.path() / folder)) << folder;

    const fs::path file = db.parent_path() / "initial_admin_password";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(file);
    const std::string password = trim(std::string(std::istreambuf_iterator<char>(in), {}));
    db::StorageSettings settings;
    settings.sqlite_path = db.string();
    db::Block conn(db::connect(settings));
    EXPECT_TRUE(auth::verify_password(
        password, conn->fetch_value("SELECT password_hash FROM users WHERE username='admin'").get<std::string>()));
    EXPECT_EQ(conn->fetch_value("SELECT COUNT(*) FROM residents"), 30);
}

}  // namespace
}  // namespace vamor::test
