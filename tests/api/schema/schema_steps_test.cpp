// Schema steps: each runs once per database, not on every request; again for another database
// under the same name, after forget (a restore) or once the database could not be reached; a
// failed step again only after a pause. A fresh database has every added table from the start.
#include <chrono>
#include <filesystem>
#include <functional>

#include "api/schema/schema_steps.hpp"
#include "api/storage/sqlite_connection.hpp"
#include "support/register_helpers.hpp"

namespace vamor::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool sqlite() { return test_backend() == db::Backend::sqlite; }

Json value_in(const TestStorage& storage, const std::string& sql) {
    db::Block block(storage.connect());
    return block->fetch_value(sql);
}

TEST(SchemaStepList, OncePerDatabaseAndFailedStepsAgainAfterThePause) {
    const struct {
        const char* what;
        std::chrono::steady_clock::duration pause;
        int tries_while_broken;  // over two connections
        int tries_once_mended;
    } cases[] = {{"no pause", 0s, 2, 1}, {"an hour's pause", 1h, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestStorage one, other;
        int counted = 0, flaky_tries = 0;
        bool broken = true;
        api::SchemaSteps steps(c.pause);
        steps.add("count", [&](db::Connection&) { ++counted; });
        steps.add("flaky", [&](db::Connection& conn) {
            ++flaky_tries;
            conn.execute("INSERT INTO app_settings(k, v) VALUES(%s, '1')", {"flaky_step_" + std::to_string(flaky_tries)});
            if (broken) throw db::DbError("refused");
        });
        steps.add("count", [&](db::Connection&) { counted += 100; });  // a name added twice keeps the first
        const auto run_on = [&steps](const TestStorage& storage) {
            db::Block block(storage.connect());
            steps.run_due(block.conn());
        };

        run_on(one);
        run_on(one);
        EXPECT_EQ(counted, 1);
        EXPECT_EQ(flaky_tries, c.tries_while_broken);
        if (sqlite()) {  // MySQL connections commit every statement
            EXPECT_EQ(value_in(one, "SELECT COUNT(*) FROM app_settings WHERE k LIKE 'flaky_step_%'"), 0) << "rolled back";
        }

        broken = false;
        run_on(one);
        run_on(one);
        EXPECT_EQ(flaky_tries, c.tries_while_broken + c.tries_once_mended);

        run_on(other);  // another database
        EXPECT_EQ(counted, 2);
        steps.forget();  // as after a restore
        run_on(one);
        EXPECT_EQ(counted, 3);
    }
}

using SchemaStepsTest = ApiTest;

// What two steps add, how it is taken away behind the service's back, and how to see it.
struct Added {
    const char* what;
    const char* drop_sqlite;
    const char* drop_mysql;
    const char* count_sqlite;
    const char* count_mysql;
};
constexpr Added kAdded[] = {
    {"resident list index", "DROP INDEX residents_idx_living", "DROP INDEX idx_living ON residents",
     "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name='residents_idx_living'",
     "SELECT COUNT(DISTINCT INDEX_NAME) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA=DATABASE() AND TABLE_NAME='residents' "
     "AND INDEX_NAME='idx_living'"},
    {"house coordinates", "ALTER TABLE houses DROP COLUMN lng", "ALTER TABLE houses DROP COLUMN lng",
     "SELECT COUNT(*) FROM pragma_table_info('houses') WHERE name='lng'",
     "SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA=DATABASE() AND TABLE_NAME='houses' "
     "AND COLUMN_NAME='lng'"},
};

std::int64_t present(const ApiServer& api, const Added& a) {
    return api::json_int(value(api, sqlite() ? a.count_sqlite : a.count_mysql));
}

void take_away(const ApiServer& api) {
    for (const auto& a : kAdded) exec(api, sqlite() ? a.drop_sqlite : a.drop_mysql);
}

// Requests that used to run the steps on every call.
void use_the_lists(const ApiServer& api) {
    for (const char* path : {"/api/residents", "/api/houses", "/api/households", "/api/veterans", "/api/stats"})
        ASSERT_EQ(api.get(path).status, 200) << path;
}

TEST_F(SchemaStepsTest, FreshDatabaseHasEveryAddedTableBeforeTheFirstRequest) {
    for (const char* table : {"party_branches", "party_excellent_awards", "only_children", "two_daughter_households",
                              "unsupported_children", "shidu_elderly", "shinen_elderly"})
        EXPECT_EQ(value(api, std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    for (const auto& a : kAdded) EXPECT_EQ(present(api, a), 1) << a.what;
    const auto stats = api.get("/api/stats");
    ASSERT_EQ(stats.status, 200) << stats.body;
    EXPECT_EQ(stats.json["party_branches"], Json::array());
}

TEST_F(SchemaStepsTest, RunOncePerDatabaseAndAgainWhenForgotten) {
    use_the_lists(api);
    take_away(api);
    use_the_lists(api);
    for (const auto& a : kAdded) EXPECT_EQ(present(api, a), 0) << a.what << ": the steps ran again";

    api.services().forget_schema_steps();  // as after a restore
    use_the_lists(api);
    for (const auto& a : kAdded) EXPECT_EQ(present(api, a), 1) << a.what;
}

// A restored file put in place of the database, or a database that could not be reached for a
// while: what is found under the name afterwards may lack what the steps add.
TEST_F(SchemaStepsTest, RunAgainForWhatIsFoundUnderTheNameAfterwards) {
    if (!sqlite()) GTEST_SKIP() << "a MySQL database has no file";
    const fs::path file = api.storage().settings().sqlite_path;
    const fs::path aside = file.string() + ".aside";
    const struct {
        const char* what;
        std::function<void()> disturb;
    } cases[] = {
        {"file put in its place",
         [&] {
             exec(api, "VACUUM INTO %s", {aside.string()});
             db::close_idle_sqlite_connections();
             fs::rename(aside, file);
         }},
        {"unreachable for a while",
         [&] {
             db::close_idle_sqlite_connections();
             fs::rename(file, aside);
             fs::create_directory(file);  // no database can be opened there
             EXPECT_EQ(api.get("/api/residents").status, 500);
             fs::remove(file);
             fs::rename(aside, file);
         }},
    };
    for (const auto& c : cases) {
        use_the_lists(api);
        take_away(api);
        c.disturb();
        use_the_lists(api);
        for (const auto& a : kAdded) EXPECT_EQ(present(api, a), 1) << c.what << ": " << a.what;
    }
}

}  // namespace
}  // namespace vamor::test
