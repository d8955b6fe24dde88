// The in-process service host, run in child processes of this test executable: it starts once per
// process and its exit paths (a normal exit, SIGTERM, SIGINT, SIGHUP, a kill) are the things to test.
#include "api/host/local_server.hpp"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "api/auth/tokens.hpp"
#include "api/host/lan_addresses.hpp"
#include "api/storage/bootstrap_sqlite.hpp"
#include "api/storage/sealed_db.hpp"
#include "api/storage/sqlite_connection.hpp"
#include "platform/atomic_file.hpp"
#include "platform/paths.hpp"
#include "support/child_process.hpp"
#include "support/scoped_env.hpp"
#include "support/test_storage.hpp"

namespace vamor {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

constexpr const char* kSigningSecret = "local-server-test-signing-secret";
constexpr const char* kDbPassword = "村委会库密码";

// The child side: one run of the host, set up by VAMOR_HOST_CHILD_* variables. It reports in
// "HOST <key> <value>" lines and then lives until its input closes (a normal exit) or a signal.
TEST(LocalServerHost, Child) {
    if (platform::env_text("VAMOR_HOST_CHILD").empty()) GTEST_SKIP() << "only runs as a child of the host tests";
    const auto say = [](const std::string& key, const std::string& value) {
        std::printf("HOST %s %s\n", key.c_str(), value.c_str());
        std::fflush(stdout);
    };
    // As the unlock window does before the start.
    if (const auto pw = platform::env_text("VAMOR_HOST_CHILD_UNLOCK"); !pw.empty())
        db_crypto::unlock_database(pw, platform::env_text("VAMOR_HOST_CHILD_REMEMBER") == "1");
    try {
        say("OK", api::local_server::start_local_api());
        say("AGAIN", api::local_server::start_local_api());
        // As the security dialog does while the service runs.
        if (const auto pw = platform::env_text("VAMOR_HOST_CHILD_SEAL"); !pw.empty()) db_crypto::enable_encryption(pw);
    } catch (const std::exception& e) {
        say("ERR", e.what());
    }
    say("NOTE", api::local_server::firewall_note());
    say("END", "");
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    std::exit(0);
}

int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Another program listening on `port` of every interface, for as long as this object lives.
class PortHolder {
public:
    explicit PortHolder(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_, 4), 0);
    }
    ~PortHolder() { ::close(fd_); }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

private:
    int fd_;
};

struct HostRun {
    std::unique_ptr<test::ChildProcess> child;
    std::map<std::string, std::string> said;
};

bool exited_normally(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
bool ended_by(int status, int signal) { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }

class LocalServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (test::test_backend() == db::Backend::mysql) GTEST_SKIP() << "the host tests run on SQLite";
    }

    // Starts the host in a new process and reads its report.
    static HostRun start(std::vector<std::string> env = {}) {
        env.emplace_back("VAMOR_HOST_CHILD=1");
        HostRun run{std::make_unique<test::ChildProcess>(
                        std::vector<std::string>{test::self_executable(), "--gtest_filter=LocalServerHost.Child"}, env),
                    {}};
        while (const auto line = run.child->read_line()) {
            if (!line->starts_with("HOST ")) continue;
            const std::string rest = line->substr(5);
            const auto blank = rest.find(' ');
            const std::string key = rest.substr(0, blank);
            if (key == "END") break;
            run.said[key] = blank == std::string::npos ? "" : rest.substr(blank + 1);
        }
        return run;
    }

    // Ends the run with `signal`, or with a normal exit (its input closed) when 0; the wait status.
    static int finish(HostRun& run, int signal = 0) {
        if (signal)
            run.child->send(signal);
        else
            run.child->close_input();
        return run.child->wait();
    }

    static std::vector<std::string> log_lines(const fs::path& dir) {
        std::ifstream in(dir / "local_api.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

    static httplib::Headers signed_in() {
        const Json claims{{"sub", "1"}, {"username", "admin"}, {"role", "admin"}, {"exp", auth::unix_now() + 3600}};
        return {{"Authorization", "Bearer " + auth::sign_hs256(claims, kSigningSecret)}};
    }

    void add_group(const std::string& name) const {
        httplib::Client client(base());
        const auto res = client.Post("/api/groups", signed_in(), Json{{"name", name}}.dump(), "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << res->body;
    }

    std::vector<std::string> groups() const {
        httplib::Client client(base());
        const auto res = client.Get("/api/groups?page_size=500", signed_in());
        if (!res || res->status != 200) return {"(no answer)"};
        std::vector<std::string> names;
        const Json answer = Json::parse(res->body);
        for (const auto& g : answer["items"]) names.push_back(g["name"].get<std::string>());
        return names;
    }

    std::set<std::string> files() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(data)) out.insert(e.path().filename().string());
        return out;
    }

    // Sealed: the sealed file and nothing of the working database, nor a half-written file.
    void expect_sealed() const {
        const auto names = files();
        EXPECT_TRUE(names.contains("vamor.db.enc"));
        for (const auto& n : names)
            EXPECT_FALSE((n.starts_with("vamor.db") && n != "vamor.db.enc") || n.starts_with(".vamor.db")) << n;
    }

    test::TempDir tmp;
    fs::path data = tmp.path() / "data";
    int port = free_port();
    ScopedEnv data_env{"VAMOR_DATA_DIR", data.string()};
    ScopedEnv config_env{"VAMOR_CONFIG_DIR", (tmp.path() / "config").string()};
    ScopedEnv port_env{"VAMOR_LOCAL_PORT", std::to_string(port)};
    ScopedEnv secret_env{"VAMOR_JWT_SECRET", kSigningSecret};
    ScopedEnv admin_env{"VAMOR_ADMIN_PASSWORD", test::kAdminPassword};
    ScopedEnv bind_env{"VAMOR_BIND_HOST", std::nullopt};
    ScopedEnv mode_env{"VAMOR_DB_MODE", std::nullopt};
    ScopedEnv sqlite_env{"VAMOR_SQLITE_PATH", std::nullopt};
    ScopedEnv backend_env{"VAMOR_DB_BACKEND", std::nullopt};
};

TEST_F(LocalServerTest, StartsOnAFreshFolderAndLogsEachStep) {
    struct Case {
        std::optional<std::string> bind;
        std::string reached_on;
    };
    for (const Case& c : {Case{std::nullopt, "127.0.0.1"}, Case{"127.0.0.2", "127.0.0.2"}}) {
        SCOPED_TRACE(c.reached_on);
        const fs::path dir = tmp.path() / c.reached_on;
        const std::string p = std::to_string(free_port());
        std::vector<std::string> env{"VAMOR_DATA_DIR=" + dir.string(), "VAMOR_LOCAL_PORT=" + p};
        if (c.bind) env.push_back("VAMOR_BIND_HOST=" + *c.bind);
        std::string lan_text;
        for (const auto& ip : api::local_server::get_lan_ips())
            lan_text += (lan_text.empty() ? "http://" : ", http://") + ip + ":" + p;
        if (lan_text.empty()) lan_text = "(未检测到局域网 IP)";

        auto run = start(env);
        const std::string url = "http://" + c.reached_on + ":" + p;
        EXPECT_EQ(run.said["OK"], url) << run.said["ERR"];
        EXPECT_EQ(run.said["AGAIN"], url);
        EXPECT_EQ(run.said["NOTE"], "若手机连不上，请在防火墙放行 TCP " + p);
        const auto health = httplib::Client(url).Get("/api/health");
        ASSERT_TRUE(health);
        EXPECT_EQ(health->status, 200);
        const std::string bind = c.bind.value_or("0.0.0.0") + ":" + p;
        EXPECT_EQ(log_lines(dir), (std::vector<std::string>{
                                      "prepare ok path=" + (dir / "vamor.db").string() + " bind=" + bind +
                                          " lan=" + lan_text + " mode=sqlite",
                                      "db ok",
                                      "server thread: loading http server",
                                      "server thread: loading app",
                                      "server thread: serving on " + bind,
                                      "firewall VamorStandalone_" + p +
                                          ": no per-program firewall rule on this system, nothing to open",
                                      "health ok",
                                  }));
        EXPECT_TRUE(exited_normally(finish(run)));
    }
}

// The register kept in a file of the user's choosing (VAMOR_SQLITE_PATH) is the one the desktop
// opens, also when the preferences choose SQLite; the data folder gets no database of its own.
TEST_F(LocalServerTest, OpensTheDatabaseFileTheUserNamed) {
    const fs::path village = tmp.path() / "村档案" / "register.db";
    fs::create_directories(village.parent_path());
    db::init_sqlite_db(village, test::kAdminPassword);
    {
        const auto conn = db::connect_sqlite(village.string());
        conn->execute("INSERT INTO village_groups(name) VALUES('东山一组')");
        conn->commit();
    }
    fs::create_directories(data);
    platform::write_file_atomic(data / "conn_prefs.json", Json{{"mode", "local"}, {"db_backend", "sqlite"}}.dump());

    auto run = start({"VAMOR_SQLITE_PATH=" + village.string()});
    ASSERT_EQ(run.said["OK"], base()) << run.said["ERR"];
    EXPECT_EQ(groups(), std::vector<std::string>{"东山一组"});
    const auto lines = log_lines(data);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.front().starts_with("prepare ok path=" + village.string() + " ")) << lines.front();
    EXPECT_FALSE(fs::exists(data / "vamor.db"));
    EXPECT_TRUE(exited_normally(finish(run)));
}

// The database holds the signing secret and every password hash: with it readable, any local
// account could sign itself an administrator's token. Everything the start leaves in the data
// folder, and what an older version left there, is the owner's alone.
TEST_F(LocalServerTest, DataFolderIsTheOwnersAlone) {
    fs::create_directories(data);
    fs::permissions(data, static_cast<fs::perms>(0755));
    std::ofstream(data / "local_api.log") << "an older line\n";
    fs::permissions(data / "local_api.log", static_cast<fs::perms>(0644));

    auto run = start({"VAMOR_ADMIN_PASSWORD="});  // the first password goes to a file
    ASSERT_EQ(run.said["OK"], base()) << run.said["ERR"];
    add_group("一组");  // a write: the -wal and -shm files exist now
    std::vector<std::string> seen;
    for (const auto& e : fs::recursive_directory_iterator(data)) {
        const auto perms = e.symlink_status().permissions();
        seen.push_back(fs::relative(e.path(), data).string());
        EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << seen.back();
    }
    EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
    for (const char* name : {"vamor.db", "vamor.db-wal", "vamor.db-shm", "local_api.log", "initial_admin_password",
                             "uploads", "backups"})
        EXPECT_NE(std::find(seen.begin(), seen.end(), name), seen.end()) << name;
    EXPECT_TRUE(exited_normally(finish(run)));
}

TEST_F(LocalServerTest, FailuresNameTheirCause) {
    {
        SCOPED_TRACE("another program holds the port");
        const PortHolder other(port);
        auto run = start();
        EXPECT_TRUE(run.said["ERR"].starts_with("本地服务启动失败：server crash: ")) << run.said["ERR"];
        const auto lines = log_lines(data);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.back().starts_with("server crash: ")) << lines.back();
        EXPECT_TRUE(exited_normally(finish(run)));
    }
    {
        SCOPED_TRACE("the MySQL server does not answer");
        const fs::path dir = tmp.path() / "mysql";
        fs::create_directories(dir);
        const Json prefs{{"mode", "local"}, {"db_backend", "mysql"}, {"mysql_host", "127.0.0.1"},
                         {"mysql_port", free_port()}};
        platform::write_file_atomic(dir / "conn_prefs.json", prefs.dump());
        auto run = start({"VAMOR_DATA_DIR=" + dir.string()});
        const std::string error = run.said["ERR"];
        EXPECT_TRUE(error.starts_with("初始化数据库失败：")) << error;
        const auto lines = log_lines(dir);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), error);
        EXPECT_FALSE(httplib::Client(base()).Get("/api/health")) << "no server was started";
        EXPECT_TRUE(exited_normally(finish(run)));
    }
}

// Sealing is turned on in the first run, as the security dialog does. The later runs unlock the
// way the desktop does (the unlock window's password, then the remembered one), write a row right
// before they end, and end another way each time. Nothing may be lost and no plaintext may stay.
TEST_F(LocalServerTest, SealedDatabaseKeepsEveryRowThroughEachWayOfExiting) {
    struct Run {
        std::vector<std::string> env;
        std::vector<std::string> before;
        const char* add;
        int end;  // the signal that ends the run; 0: a normal exit
    };
    const std::vector<Run> runs = {
        {{std::string("VAMOR_HOST_CHILD_SEAL=") + kDbPassword}, {}, "一组", SIGTERM},
        {{std::string("VAMOR_HOST_CHILD_UNLOCK=") + kDbPassword, "VAMOR_HOST_CHILD_REMEMBER=1"}, {"一组"}, "二组", SIGINT},
        {{}, {"一组", "二组"}, "三组", SIGHUP},
        {{}, {"一组", "二组", "三组"}, "四组", 0},
    };
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE("run " + std::to_string(i + 1));
        const Run& r = runs[i];
        auto run = start(r.env);
        ASSERT_EQ(run.said["OK"], base()) << run.said["ERR"];
        EXPECT_EQ(groups(), r.before);
        add_group(r.add);
        const int status = finish(run, r.end);
        EXPECT_TRUE(r.end ? ended_by(status, r.end) : exited_normally(status)) << status;
        expect_sealed();
        if (i == 0) {
            // Neither a held nor a remembered password: the start stops, and makes no fresh database.
            auto locked = start();
            EXPECT_EQ(locked.said["ERR"], "DB_LOCKED");
            EXPECT_TRUE(exited_normally(finish(locked)));
            expect_sealed();
        }
    }
    const auto lines = log_lines(data);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "db unlocked via remembered password"), lines.end());

    // A run killed before it could seal, beside the cut-off write of a seal of an earlier exit, and
    // no remembered password: the start reports the lock instead of opening anything, and the
    // unlock brings back every row, keeping the older sealed copy aside.
    {
        auto run = start();
        ASSERT_EQ(run.said["OK"], base()) << run.said["ERR"];
        EXPECT_EQ(groups(), (std::vector<std::string>{"一组", "二组", "三组", "四组"}));
        add_group("五组");
        ASSERT_TRUE(ended_by(finish(run, SIGKILL), SIGKILL));
    }
    const std::string sealed = platform::read_file(data / "vamor.db.enc");
    platform::write_file_atomic(data / ".vamor.db.enc.tmp-cutoff", sealed.substr(0, sealed.size() / 2));
    fs::remove(data / "db_crypto.remember");
    {
        auto run = start();
        EXPECT_EQ(run.said["ERR"], "DB_LOCKED");
        EXPECT_TRUE(exited_normally(finish(run)));
    }
    auto run = start({std::string("VAMOR_HOST_CHILD_UNLOCK=") + kDbPassword});
    ASSERT_EQ(run.said["OK"], base()) << run.said["ERR"];
    EXPECT_EQ(groups(), (std::vector<std::string>{"一组", "二组", "三组", "四组", "五组"}));
    const auto names = files();
    const auto aside = [](const std::string& n) { return n.starts_with("vamor.db.unsealed-"); };
    EXPECT_EQ(std::count_if(names.begin(), names.end(), aside), 1) << "the older sealed copy is kept aside";
}

}  // namespace
}  // namespace vamor
