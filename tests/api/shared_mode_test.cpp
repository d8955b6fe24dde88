// Two PCs on one shared MariaDB database: two vamor-api processes started at the same moment on a
// database made from the base schema with the MySQL tools, then written to from both at once.
// One first administrator; households, residents, special-list rows and change rows all kept,
// none twice; numbers that must be unique stay unique; each service sees the other's writes at once.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <barrier>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <httplib.h>

#include "api/storage/bootstrap_sqlite.hpp"
#include "common/id_card.hpp"
#include "platform/loopback_port.hpp"
#include "support/child_process.hpp"
#include "support/test_storage.hpp"

#ifndef VAMOR_API_BINARY
#define VAMOR_API_BINARY ""
#endif

namespace vamor::test {
namespace {

namespace fs = std::filesystem;

// A valid 18-digit number, distinct for every `n` below 900,000.
std::string number(int n) {
    // Adding 1000 and cutting the first digit pads the last part to three digits. For n = 800003
    // the parts are 430800, 19850615 and 003, and the check character makes it 18.
    const std::string first17 = std::to_string(430000 + n / 1000) + "19850615" + std::to_string(1000 + n % 1000).substr(1);
    return first17 + id_card::check_char(first17);
}

// One PC: its own data folder and its data service on a port of its own, on the shared database.
struct Pc {
    fs::path data;
    int port = 0;
    std::unique_ptr<ChildProcess> service;
    std::string token;

    // Starts the process and returns without waiting for it to listen, so two Pc objects built one
    // after the other start up side by side. Folders and port are each PC's own; the database
    // settings are what they share.
    Pc(const fs::path& root, const char* name, const db::MysqlSettings& m)
        : data(root / name), port(platform::free_loopback_port()) {
        fs::create_directories(data);
        service = std::make_unique<ChildProcess>(
            std::vector<std::string>{VAMOR_API_BINARY},
            std::vector<std::string>{"VAMOR_DB_MODE=mysql", "VAMOR_DB_HOST=" + m.host,
                                     "VAMOR_DB_PORT=" + std::to_string(m.port), "VAMOR_DB_USER=" + m.user,
                                     "VAMOR_DB_PASSWORD=" + m.password, "VAMOR_DB_NAME=" + m.database,
                                     "VAMOR_DATA_DIR=" + data.string(), "VAMOR_CONFIG_DIR=" + (data / "config").string(),
                                     "VAMOR_ADMIN_PASSWORD=", "VAMOR_JWT_SECRET=", "VAMOR_BIND_HOST=127.0.0.1",
                                     "VAMOR_LOCAL_PORT=" + std::to_string(port)});
    }

    // Waits for the service to listen; false when it ended first.
    bool wait_listening() {
        while (const auto line = service->read_line())
            if (line->starts_with("vamor-api listening")) return true;
        return false;
    }

    // A new client for each call lets several writer threads use one const Pc at a time. A method
    // other than GET and PUT is sent as POST.
    httplib::Result send(const std::string& method, const std::string& path, const Json& body = nullptr) const {
        httplib::Client client("127.0.0.1", port);
        // Writers on both PCs can hold each other up in the database, so a slow answer gets a
        // minute before it counts as none.
        client.set_read_timeout(60, 0);
        httplib::Headers headers;
        if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
        if (method == "GET") return client.Get(path, headers);
        if (method == "PUT") return client.Put(path, headers, body.dump(), "application/json");
        return client.Post(path, headers, body.dump(), "application/json");
    }

    Json json(const std::string& method, const std::string& path, const Json& body, int* status) const {
        // No answer at all gives status 0, which no check takes for success. Parsing runs without
        // exceptions, because one that escaped a writer thread would end the whole test program; a
        // body that is not JSON comes back as a discarded value.
        const auto r = send(method, path, body);
        *status = r ? r->status : 0;
        return r ? Json::parse(r->body, nullptr, false) : Json();
    }
};

class SharedModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip or a failed assertion in SetUp keeps the test body from running, so the body can
        // count on the tables being loaded.
        if (test_backend() != db::Backend::mysql) GTEST_SKIP() << "shared mode needs the MariaDB run";
        ASSERT_TRUE(fs::exists(VAMOR_API_BINARY)) << VAMOR_API_BINARY;
        storage = std::make_unique<TestStorage>(false);
        // The tables are made as an administrator makes them: the base schema file through the
        // MariaDB client.
        const auto& m = storage->settings().mysql;
        // MYSQL_PWD keeps the password out of the client's arguments, --no-defaults shuts out
        // option files of the machine, and --protocol=tcp makes the port count even when the host
        // is localhost, where the client would otherwise use a socket.
        const std::string load = "MYSQL_PWD='" + m.password + "' mariadb --no-defaults --protocol=tcp -h" + m.host +
                                 " -P" + std::to_string(m.port) + " -u'" + m.user + "' '" + m.database + "' < '" +
                                 db::find_schema_file().string() + "'";
        ASSERT_EQ(std::system(load.c_str()), 0) << "the MariaDB client refused the base schema file";
    }

    // Reads the database directly, so the final counts do not depend on what either service
    // reports.
    std::vector<db::Row> rows(const std::string& sql, const db::Params& params = {}) {
        return storage->connect()->fetch_all(sql, params);
    }

    // The Pc objects are locals of the test body, so they are destroyed before the folder and the
    // storage they work on.
    TempDir pcs;
    std::unique_ptr<TestStorage> storage;
};

TEST_F(SharedModeTest, TwoServicesShareOneDatabase) {
    const auto& m = storage->settings().mysql;
    // Both PCs start at the same moment on a database that has no account yet.
    Pc a(pcs.path(), "pc_a", m), b(pcs.path(), "pc_b", m);
    ASSERT_TRUE(a.wait_listening());
    ASSERT_TRUE(b.wait_listening());
    // Both services found no account when they started, so a second row here would mean that each
    // had made its own administrator.
    ASSERT_EQ(rows("SELECT id FROM users").size(), 1u);
    const bool a_made = fs::exists(a.data / "initial_admin_password");
    const bool b_made = fs::exists(b.data / "initial_admin_password");
    ASSERT_NE(a_made, b_made) << "exactly one PC made the first administrator and wrote its password";
    // The password is read from the folder of the PC that made the account. It has to work on the
    // other PC as well, since the account lives in the shared database.
    std::ifstream in((a_made ? a.data : b.data) / "initial_admin_password");
    const std::string password(std::istreambuf_iterator<char>(in), {});
    for (Pc* pc : {&a, &b}) {
        int status = 0;
        const Json login = pc->json("POST", "/api/login", {{"username", "admin"}, {"password", password}}, &status);
        ASSERT_EQ(status, 200) << login.dump();
        // Set before the writers start and only read by them, so the token needs no lock.
        pc->token = login["token"];
    }

    // Writers on both PCs at once. Each round: a household, its head, a special-list row and an
    // edit (change rows); the other PC reads the new resident at once. Every round also has one
    // ID-card number and one household number that a writer of each PC tries to take at the same
    // moment.
    constexpr int kWriters = 3, kRounds = 6;
    // Holds what the services confirmed with 200, to be compared with the tables afterwards. The
    // ids are kept in sets, so an id handed out twice would leave a set smaller than the number of
    // creates.
    struct Acked {
        std::set<std::int64_t> households, residents, veterans;
        int edits = 0, contested_ids = 0, contested_nos = 0;
    };
    Acked acked;
    std::mutex acked_mu;
    std::vector<std::string> failures;
    // Takes the lock itself, so it must not be called while acked_mu is held. A writer that cannot
    // go on returns through it, and the test looks at the list after the join.
    const auto fail = [&](std::string what) {
        std::lock_guard lock(acked_mu);
        failures.push_back(std::move(what));
    };
    // Two parties, because only writer 0 of each PC takes part. With a larger count both would
    // wait for ever. A barrier can be used again, so this one serves all the rounds.
    std::barrier contest(2);
    std::vector<std::thread> writers;
    // Three threads for each PC. They capture p and w by value, since the loops move on while the
    // threads run.
    for (int p = 0; p < 2; ++p)
        for (int w = 0; w < kWriters; ++w)
            writers.emplace_back([&, p, w] {
                const Pc& me = p ? b : a;
                const Pc& other = p ? a : b;
                for (int r = 0; r < kRounds; ++r) {
                    // Gives each round of each writer a number of its own, from 0 to 35: the last
                    // writer of the second PC ends at (1 * 3 + 2) * 6 + 5 = 35. Names, household
                    // numbers and ID cards built from it cannot clash.
                    const int n = (p * kWriters + w) * kRounds + r;
                    int status = 0;
                    Json got = me.json("POST", "/api/households",
                                       {{"household_no", "H" + std::to_string(n)}, {"head_name", "户主" + std::to_string(n)}},
                                       &status);
                    if (status != 200) return fail("household " + std::to_string(status) + " " + got.dump());
                    const std::int64_t hid = got["id"];
                    got = me.json("POST", "/api/residents",
                                  {{"name", "居民" + std::to_string(n)}, {"id_card", number(n)}, {"household_id", hid},
                                   {"relation", "户主"}, {"phone", "13900000000"}},
                                  &status);
                    if (status != 200) return fail("resident " + std::to_string(status) + " " + got.dump());
                    const std::int64_t rid = got["id"];
                    // Asked as soon as the create was answered, so the row has to be committed by
                    // then and the other service must not reply from older data.
                    const Json seen = other.json("GET", "/api/residents/" + std::to_string(rid), nullptr, &status);
                    if (status != 200 || seen["item"]["name"] != "居民" + std::to_string(n))
                        fail("the other PC does not see resident " + std::to_string(rid) + ": " + seen.dump());
                    got = me.json("POST", "/api/veterans", {{"resident_id", rid}, {"military_type", "陆军"}}, &status);
                    if (status != 200) return fail("veteran " + std::to_string(status) + " " + got.dump());
                    const std::int64_t vid = got["id"];
                    // Sends the same values as the create except for the phone, so the edit should
                    // leave exactly one change row. The new phone is 13900001000 plus n, which
                    // differs from the first one for every n.
                    got = me.json("PUT", "/api/residents/" + std::to_string(rid),
                                  {{"name", "居民" + std::to_string(n)}, {"id_card", number(n)}, {"household_id", hid},
                                   {"relation", "户主"}, {"phone", "1390000" + std::to_string(1000 + n)}},
                                  &status);
                    if (status != 200) return fail("edit " + std::to_string(status) + " " + got.dump());
                    int contested_id = 0, contested_no = 0;
                    if (w == 0) {
                        // Both writers are in the same round when they pass, so they ask for the
                        // same ID card. 800000 + r lies far above the 35 of the normal rounds. The
                        // household number follows without a second wait.
                        contest.arrive_and_wait();
                        const Json twice = me.json("POST", "/api/residents",
                                                   {{"name", "争" + std::to_string(r)}, {"id_card", number(800000 + r)}},
                                                   &status);
                        // The loser has to get a plain refusal with 400. Another status, such as a
                        // 500 from a duplicate key in the database, is recorded as a failure.
                        if (status == 200) contested_id = 1;
                        else if (status != 400) fail("contested number " + std::to_string(status) + " " + twice.dump());
                        me.json("POST", "/api/households", {{"household_no", "争" + std::to_string(r)}}, &status);
                        if (status == 200) contested_no = 1;
                        else if (status != 400) fail("contested household number " + std::to_string(status));
                    }
                    // Locked only after the round's requests are done; holding the lock during
                    // them would make the writers take turns and remove the contest.
                    std::lock_guard lock(acked_mu);
                    acked.households.insert(hid);
                    acked.residents.insert(rid);
                    acked.veterans.insert(vid);
                    ++acked.edits;
                    acked.contested_ids += contested_id;
                    acked.contested_nos += contested_no;
                }
            });
    // After the join no thread touches acked or failures any more, so they are read without the
    // lock.
    for (auto& t : writers) t.join();
    ASSERT_TRUE(failures.empty()) << failures.front();

    constexpr std::size_t kEach = 2 * kWriters * kRounds;
    EXPECT_EQ(acked.households.size(), kEach);
    EXPECT_EQ(acked.residents.size(), kEach);
    // One winner in each of the 6 rounds. A sum of 12 would mean both PCs got each number, and
    // less than 6 that both were refused in some round.
    EXPECT_EQ(acked.contested_ids, kRounds) << "one create of each contested ID-card number succeeds";
    EXPECT_EQ(acked.contested_nos, kRounds) << "one create of each contested household number succeeds";
    // Nothing lost, nothing twice.
    EXPECT_EQ(rows("SELECT id FROM households").size(), kEach + kRounds);
    // 36 from the normal rounds and 6 contested ones make 42. The contested residents get no
    // veteran row, so that table stays at 36.
    EXPECT_EQ(rows("SELECT id FROM residents").size(), kEach + kRounds);
    EXPECT_EQ(rows("SELECT id FROM veterans").size(), kEach);
    EXPECT_TRUE(rows("SELECT id_card FROM residents GROUP BY id_card HAVING COUNT(*) > 1").empty());
    EXPECT_TRUE(rows("SELECT household_no FROM households GROUP BY household_no HAVING COUNT(*) > 1").empty());
    EXPECT_TRUE(rows("SELECT resident_id FROM veterans GROUP BY resident_id HAVING COUNT(*) > 1").empty());
    for (const auto rid : acked.residents) {
        const auto changes = rows("SELECT action, field_name FROM change_logs WHERE entity_type='resident' AND "
                                  "entity_id=%s ORDER BY id",
                                  {rid});
        // One row for the create and one for the phone. Stopping here on another size keeps the
        // two lines below from reading past the end.
        ASSERT_EQ(changes.size(), 2u) << "resident " << rid;
        EXPECT_EQ(changes[0]["action"], "create");
        EXPECT_EQ(changes[1]["field_name"], "phone");
    }
    // Both PCs list every row, whichever PC wrote it.
    for (const Pc* pc : {&a, &b}) {
        int status = 0;
        // A page of 500 is well above the 42 rows, and the total has to match on both PCs.
        const Json list = pc->json("GET", "/api/residents?page_size=500", nullptr, &status);
        ASSERT_EQ(status, 200);
        EXPECT_EQ(list["total"], kEach + kRounds);
        const Json households = pc->json("GET", "/api/households?page_size=500", nullptr, &status);
        EXPECT_EQ(households["total"], kEach + kRounds);
    }
}

}  // namespace
}  // namespace vamor::test
