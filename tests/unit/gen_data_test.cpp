// The data generator as a user runs it: its usage on --help, refused arguments, and a database
// made with --sqlite that leaves the data folder alone and keeps its password file beside it.
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "api/auth/password.hpp"
#include "api/storage/db.hpp"
#include "common/text.hpp"
#include "support/child_process.hpp"
#include "support/scoped_env.hpp"
#include "support/test_storage.hpp"

namespace vamor::test {
namespace {
namespace fs = std::filesystem;

// The exit code is -1 when the program did not end by itself, for example through a signal.
struct Run {
    int exit_code;
    std::string output;
};

// Reads all the output before waiting; the other way round, a child that fills the pipe would
// block and never exit.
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
    // In turn: a value that is missing, a number with letters behind it, an empty path and an
    // unknown option.
    const std::vector<std::string> refused[] = {
        {"--residents"}, {"--residents", "12abc"}, {"--sqlite", ""}, {"--bogus"}};
    for (const auto& args : refused) EXPECT_EQ(gen_data(args).exit_code, 2) << args.front();
}

TEST(GenData, SqliteFileKeepsItsPasswordBesideItAndTheDataFolderUntouched) {
    TempDir tmp;
    // Removes a password set in the surrounding environment, which the child would otherwise
    // inherit and use instead of making its own.
    ScopedEnv no_password{"VAMOR_ADMIN_PASSWORD", std::nullopt};
    const fs::path db = tmp.path() / "made" / "bench.db";
    fs::create_directories(db.parent_path());
    // The three folders are named but never created here, so finding one afterwards means the
    // generator wrote outside the place given with --sqlite.
    const auto run = gen_data({"--sqlite", db.string(), "--residents", "30"},
                              {"VAMOR_DATA_DIR=" + (tmp.path() / "data").string(),
                               "XDG_DATA_HOME=" + (tmp.path() / "xdg").string(), "HOME=" + (tmp.path() / "home").string()});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    for (const char* folder : {"data", "xdg", "home"}) EXPECT_FALSE(fs::exists(tmp.path() / folder)) << folder;

    const fs::path file = db.parent_path() / "initial_admin_password";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type and leaves the permission bits: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(file);
    const std::string password = trim(std::string(std::istreambuf_iterator<char>(in), {}));
    db::StorageSettings settings;
    settings.sqlite_path = db.string();
    db::Block conn(db::connect(settings));
    // Checking against the stored hash shows that the file holds the password that really opens
    // the admin account, not just some text.
    EXPECT_TRUE(auth::verify_password(
        password, conn->fetch_value("SELECT password_hash FROM users WHERE username='admin'").get<std::string>()));
    EXPECT_EQ(conn->fetch_value("SELECT COUNT(*) FROM residents"), 30);
}

// Every benchmark, demo and screenshot shows this village, so it has to read like a real one.
TEST(GenData, AVillageOfFamiliesThatReadLikeRealOnesAndTheSameForTheSameSeed) {
    TempDir tmp;
    // Makes a new database under its own name and returns an open connection to it. The exit code
    // is checked with EXPECT because ASSERT cannot be used in a function that returns a value.
    const auto make = [&](const std::string& name, const std::string& seed) {
        const fs::path db = tmp.path() / name;
        const auto run = gen_data({"--sqlite", db.string(), "--residents", "2000", "--seed", seed},
                                  {"VAMOR_ADMIN_PASSWORD=Gen#Pass1"});
        EXPECT_EQ(run.exit_code, 0) << run.output;
        db::StorageSettings settings;
        settings.sqlite_path = db.string();
        return db::connect(settings);
    };
    const auto village = make("a.db", "7");
    constexpr const char* kPeople =
        "SELECT household_id, name, id_card, gender, birth_date, relation FROM residents ORDER BY id";
    const auto people = village->fetch_all(kPeople);
    ASSERT_EQ(people.size(), 2000u);
    // The same seed must repeat every selected column and another seed must not. The query sorts
    // by id, so row order cannot blur the comparison.
    EXPECT_EQ(make("b.db", "7")->fetch_all(kPeople), people);
    EXPECT_NE(make("c.db", "8")->fetch_all(kPeople), people);

    // Names that only one gender bears here.
    const std::vector<std::string> his{"强", "军", "勇", "刚", "建国", "志强", "磊", "涛", "浩然", "斌"};
    const std::vector<std::string> hers{"芳", "娜", "丽", "娟", "艳", "霞", "秀英", "桂英", "玉兰", "红梅", "欣怡"};
    // Compares endings because the surname comes first in these names.
    const auto ends_with_any = [](const std::string& name, const std::vector<std::string>& tails) {
        for (const auto& t : tails)
            if (name.ends_with(t)) return true;
        return false;
    };
    // Holds pointers into people, so that list must stay alive and unchanged while the households
    // are examined.
    std::map<std::int64_t, std::vector<const db::Row*>> households;
    for (const auto& p : people) {
        households[p["household_id"].get<std::int64_t>()].push_back(&p);
        const std::string name = p["name"].get<std::string>(), gender = p["gender"].get<std::string>();
        EXPECT_FALSE(ends_with_any(name, gender == "男" ? hers : his)) << name << " " << gender;
        // The number's gender digit agrees with the gender.
        EXPECT_EQ((p["id_card"].get<std::string>()[16] - '0') % 2 == 1, gender == "男") << p;
        const std::string relation = p["relation"].get<std::string>();
        // 配偶 is missing from both lists since it names no gender; such a spouse is compared with
        // the head of the household further down.
        if (relation == "妻" || relation == "女" || relation == "孙女") {
            EXPECT_EQ(gender, "女") << p;
        }
        if (relation == "夫" || relation == "子" || relation == "孙子") {
            EXPECT_EQ(gender, "男") << p;
        }
    }
    std::size_t spouses = 0, children = 0, grandchildren = 0;
    for (const auto& [hid, members] : households) {
        const db::Row* head = nullptr;
        for (const auto* m : members)
            if ((*m)["relation"] == "户主") head = m;
        // Stops the test here, because the head is dereferenced right below.
        ASSERT_NE(head, nullptr) << hid;
        // Birth dates are compared as text, which matches their order in time only while they are
        // written year first with leading zeros.
        const auto born = [](const db::Row* m) { return (*m)["birth_date"].get<std::string>(); };
        std::vector<std::string> parents{born(head)}, kids;
        // The members are walked three times so that parents is complete before the children are
        // compared with it, and kids before the grandchildren, whatever order the rows come in.
        for (const auto* m : members) {
            const std::string relation = (*m)["relation"].get<std::string>();
            if (relation == "配偶" || relation == "妻" || relation == "夫") {
                ++spouses;
                EXPECT_NE((*m)["gender"], (*head)["gender"]) << *m;
                parents.push_back(born(m));
            }
        }
        for (const auto* m : members)
            if ((*m)["relation"] == "子" || (*m)["relation"] == "女") {
                ++children;
                for (const auto& p : parents) EXPECT_GT(born(m), p) << *m;
                kids.push_back(born(m));
            }
        for (const auto* m : members)
            if ((*m)["relation"] == "孙子" || (*m)["relation"] == "孙女") {
                ++grandchildren;
                for (const auto& p : parents) EXPECT_GT(born(m), p) << *m;
                // With no children the loop below would check nothing and pass, so a grandchild
                // without a middle generation has to fail here.
                ASSERT_FALSE(kids.empty()) << *m;
                // The rows do not say which child is the parent, so a grandchild must be younger
                // than all children of the household.
                for (const auto& k : kids) EXPECT_GT(born(m), k) << *m;
            }
    }
    // A village, not a list of people living alone.
    EXPECT_GT(spouses, households.size() / 2);
    // Also guards the age checks above, which would pass unexercised if the village had no
    // children or grandchildren.
    EXPECT_GT(children, 0u);
    EXPECT_GT(grandchildren, 0u);
}

}  // namespace
}  // namespace vamor::test
