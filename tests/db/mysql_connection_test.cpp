// Reuse of MySQL connections against a real MariaDB server: a connection goes back for the next
// block only after its block ended cleanly, comes back as a new one would be, and a dead one is
// never handed out.
#include <gtest/gtest.h>

#include "api/storage/db.hpp"
#include "api/storage/mysql_connection.hpp"
#include "api/storage/transaction.hpp"
#include "support/test_storage.hpp"

namespace vamor {
namespace {

class MysqlConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (test::test_backend() != db::Backend::mysql) GTEST_SKIP() << "MySQL connections need the MariaDB run";
        storage = std::make_unique<test::TestStorage>();
        db::close_idle_mysql_connections();  // no connection of another test's database
    }

    // The server's id of the connection the next block gets.
    std::int64_t next_connection_id() {
        auto b = storage->block();
        return b->fetch_value("SELECT CONNECTION_ID()").get<std::int64_t>();
    }

    std::unique_ptr<test::TestStorage> storage;
};

TEST_F(MysqlConnectionTest, OnlyABlockThatEndedCleanlyGivesItsConnectionBack) {
    struct Case {
        const char* what;
        std::function<void(test::TestStorage&)> use;
        bool reused;
    };
    const Case cases[] = {
        {"a block that ended normally", [](test::TestStorage& s) { s.block()->execute("SELECT 1"); }, true},
        {"a statement error the handler caught",
         [](test::TestStorage& s) {
             auto b = s.block();
             EXPECT_THROW(b->execute("SELECT * FROM no_such_table"), db::DbError);
         },
         false},
        {"a duplicate the handler caught",
         [](test::TestStorage& s) {
             auto b = s.block();
             EXPECT_THROW(b->execute("INSERT INTO users(username, password_hash, role) VALUES('admin', 'x', 'staff')"),
                          db::IntegrityError);
         },
         false},
        {"a wrong number of parameters",
         [](test::TestStorage& s) {
             auto b = s.block();
             EXPECT_THROW(b->execute("SELECT %s, %s", {1}), db::DbError);
         },
         false},
        {"an exception that left the block",
         [](test::TestStorage& s) {
             try {
                 auto b = s.block();
                 b->execute("SELECT 1");
                 throw std::runtime_error("handler failed");
             } catch (const std::runtime_error&) {
             }
         },
         false},
        {"a connection used without a block", [](test::TestStorage& s) { s.connect()->execute("SELECT 1"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        db::close_idle_mysql_connections();
        std::int64_t used = 0;
        {
            auto b = storage->block();
            used = b->fetch_value("SELECT CONNECTION_ID()").get<std::int64_t>();
        }
        // The connection just returned is the one the case's block gets.
        {
            auto b = storage->block();
            ASSERT_EQ(b->fetch_value("SELECT CONNECTION_ID()").get<std::int64_t>(), used);
        }
        c.use(*storage);
        EXPECT_EQ(next_connection_id() == used, c.reused);
    }
}

TEST_F(MysqlConnectionTest, AReusedConnectionStartsLikeANewOne) {
    std::int64_t id = 0;
    {
        auto b = storage->block();
        id = b->fetch_value("SELECT CONNECTION_ID()").get<std::int64_t>();
        b->execute("SET @left_over = 'x'");
        b->execute("SET SESSION sql_mode = ''");
        b->execute("SET NAMES latin1");
        b->execute("SET autocommit = 0");
        b->execute("CREATE TEMPORARY TABLE scratch(x INT)");
        EXPECT_EQ(b->fetch_value("SELECT GET_LOCK('vamor_test_lock', 0)"), 1);
    }
    auto b = storage->block();
    ASSERT_EQ(b->fetch_value("SELECT CONNECTION_ID()"), id);
    EXPECT_TRUE(b->fetch_value("SELECT @left_over").is_null());
    EXPECT_NE(b->fetch_value("SELECT @@SESSION.sql_mode"), "");
    EXPECT_EQ(b->fetch_value("SELECT @@character_set_client"), "utf8mb4");
    EXPECT_EQ(b->fetch_value("SELECT @@autocommit"), 1);
    EXPECT_THROW(b->fetch_all("SELECT * FROM scratch"), db::DbError);
    EXPECT_EQ(storage->connect()->fetch_value("SELECT IS_FREE_LOCK('vamor_test_lock')"), 1);
    // Every statement commits at once, as on a new connection: a failure afterwards undoes nothing.
    try {
        auto inner = storage->block();
        inner->execute("INSERT INTO app_settings(k, v) VALUES('kept', '是')");
        throw std::runtime_error("handler failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(storage->connect()->fetch_value("SELECT v FROM app_settings WHERE k='kept'"), "是");
}

// A block that only reads and writes rows gives its connection back without a reset; each of these
// leaves something in the session on its own, and the next block must still not see it.
TEST_F(MysqlConnectionTest, EachWayOfChangingTheSessionIsUndoneBeforeReuse) {
    struct Case {
        const char* what;
        std::function<void(db::Connection&)> change;
        std::function<void(db::Connection&)> check;  // on the next block's connection
    };
    const Case cases[] = {
        {"a user variable set by a read",
         [](db::Connection& c) { c.fetch_value("SELECT @left_over := 'x'"); },
         [](db::Connection& c) { EXPECT_TRUE(c.fetch_value("SELECT @left_over").is_null()); }},
        {"a user variable set by a read with parameters",
         [](db::Connection& c) { c.fetch_value("SELECT @left_over := %s", {"x"}); },
         [](db::Connection& c) { EXPECT_TRUE(c.fetch_value("SELECT @left_over").is_null()); }},
        {"a named lock taken by a read",
         [](db::Connection& c) { EXPECT_EQ(c.fetch_value("SELECT GET_LOCK('vamor_test_lock', 0)"), 1); },
         [](db::Connection& c) { EXPECT_EQ(c.fetch_value("SELECT IS_USED_LOCK('vamor_test_lock')"), nullptr); }},
        {"an insert id set by a read",
         [](db::Connection& c) { c.fetch_value("SELECT LAST_INSERT_ID(77)"); },
         [](db::Connection& c) { EXPECT_EQ(c.fetch_value("SELECT LAST_INSERT_ID()"), 0); }},
        {"a session variable",
         [](db::Connection& c) { c.execute("SET SESSION sql_mode = ''"); },
         [](db::Connection& c) { EXPECT_NE(c.fetch_value("SELECT @@SESSION.sql_mode"), ""); }},
        {"a temporary table",
         [](db::Connection& c) { c.execute("CREATE TEMPORARY TABLE scratch(x INT)"); },
         [](db::Connection& c) { EXPECT_THROW(c.fetch_all("SELECT * FROM scratch"), db::DbError); }},
        {"autocommit turned off",
         [](db::Connection& c) { c.execute("set autocommit = 0"); },
         [](db::Connection& c) { EXPECT_EQ(c.fetch_value("SELECT @@autocommit"), 1); }},
        {"a savepoint of a committed transaction",
         [](db::Connection& c) {
             db::begin_transaction(c);
             db::Savepoint step(c);
             c.execute("INSERT INTO app_settings(k, v) VALUES('stepped', '是')");
             step.release();
         },
         [](db::Connection& c) {
             EXPECT_EQ(c.fetch_value("SELECT v FROM app_settings WHERE k='stepped'"), "是");
             EXPECT_EQ(c.fetch_value("SELECT @@in_transaction"), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        db::close_idle_mysql_connections();
        std::int64_t id = 0;
        {
            auto b = storage->block();
            id = b->fetch_value("SELECT CONNECTION_ID()").get<std::int64_t>();
            c.change(b.conn());
        }
        auto b = storage->block();
        ASSERT_EQ(b->fetch_value("SELECT CONNECTION_ID()"), id);
        c.check(b.conn());
    }
}

// Without a transaction each statement is committed as it runs, so nothing is lost when a block
// ends without its own COMMIT; inside one, the block's end still commits.
TEST_F(MysqlConnectionTest, WritesOfPlainAndTransactionBlocksAreStored) {
    {
        auto b = storage->block();
        b->execute("INSERT INTO app_settings(k, v) VALUES(%s, %s)", {"plain", "1"});
        b->execute("UPDATE app_settings SET v = %s WHERE k = %s", {"2", "plain"});
    }
    {
        auto b = storage->block();
        db::begin_transaction(b.conn());
        b->execute("INSERT INTO app_settings(k, v) VALUES(%s, %s)", {"in_transaction", "1"});
    }
    auto other = storage->connect();
    EXPECT_EQ(other->fetch_value("SELECT v FROM app_settings WHERE k='plain'"), "2");
    EXPECT_EQ(other->fetch_value("SELECT v FROM app_settings WHERE k='in_transaction'"), "1");
    // The pooled connection holds no transaction that would hide later writes of others from it.
    other->execute("UPDATE app_settings SET v = '3' WHERE k = 'plain'");
    auto b = storage->block();
    EXPECT_EQ(b->fetch_value("SELECT v FROM app_settings WHERE k='plain'"), "3");
}

TEST_F(MysqlConnectionTest, ConnectionsTheServerDroppedAreNeverHandedOut) {
    // Several idle connections, as after a busy moment; then the server drops them all (as a
    // restart does).
    auto killer = storage->connect();
    std::vector<db::Block> held;
    for (int i = 0; i < 4; ++i) held.push_back(storage->block());
    std::vector<std::int64_t> ids;
    for (auto& b : held) ids.push_back(b->fetch_value("SELECT CONNECTION_ID()").get<std::int64_t>());
    held.clear();
    for (const auto id : ids) killer->execute("KILL CONNECTION " + std::to_string(id));
    // The next blocks work as if nothing happened, on new connections.
    for (int i = 0; i < 3; ++i) {
        auto b = storage->block();
        const auto id = b->fetch_value("SELECT CONNECTION_ID()").get<std::int64_t>();
        EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0);
        EXPECT_EQ(b->fetch_value("SELECT COUNT(*) FROM users"), 1);
    }
}

// A statement with parameters run again on the same connection, in the same block or a later one,
// is executed without being prepared again, with whatever values and kinds of values it gets; a
// reset drops the kept statements with the server's, and a table changed meanwhile is read as it
// is now.
TEST_F(MysqlConnectionTest, StatementsRunAgainAreKeptPreparedUntilAReset) {
    const auto status = [](db::Connection& c, const char* name) {
        return std::stoll(c.fetch_one(std::string("SHOW SESSION STATUS LIKE '") + name + "'")->at("Value").get<std::string>());
    };
    const char* lookup = "SELECT k, v FROM app_settings WHERE k = %s OR v = %s ORDER BY k";
    {
        auto b = storage->block();
        b->execute("INSERT INTO app_settings(k, v) VALUES('kept_a', '1'), ('kept_b', '甲')");
        EXPECT_EQ(b->fetch_all(lookup, {"kept_a", "none"}).size(), 1u);
    }
    const auto id = next_connection_id();
    {
        auto b = storage->block();
        ASSERT_EQ(b->fetch_value("SELECT CONNECTION_ID()"), id);
        const auto prepared = status(b.conn(), "Com_stmt_prepare");
        const auto rows = b->fetch_all(lookup, {"kept_b", 1});
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0]["k"], "kept_a");
        EXPECT_EQ(rows[1]["v"], "甲");
        EXPECT_EQ(b->fetch_all(lookup, {nullptr, "甲"}).size(), 1u);
        EXPECT_EQ(status(b.conn(), "Com_stmt_prepare"), prepared);
        b->execute("SET @session_changed = 1");
    }
    auto b = storage->block();
    ASSERT_EQ(b->fetch_value("SELECT CONNECTION_ID()"), id);  // reset, not replaced
    EXPECT_EQ(b->fetch_all(lookup, {"kept_a", "甲"}).size(), 2u);
    b->execute("CREATE TABLE kept_shape (id INT PRIMARY KEY, a INT)");
    b->execute("INSERT INTO kept_shape VALUES (1, 10)");
    EXPECT_EQ(b->fetch_one("SELECT * FROM kept_shape WHERE id = %s", {1})->dump(), R"({"id":1,"a":10})");
    // Another PC changes the table while this connection keeps the statement.
    storage->connect()->execute("ALTER TABLE kept_shape ADD COLUMN b VARCHAR(8) DEFAULT '乙', MODIFY a VARCHAR(8)");
    EXPECT_EQ(b->fetch_one("SELECT * FROM kept_shape WHERE id = %s", {1})->dump(), R"({"id":1,"a":"10","b":"乙"})");
    EXPECT_EQ(b->fetch_value("SELECT CONNECTION_ID()"), id);
    EXPECT_EQ(b->fetch_all(lookup, {"kept_a", "甲"}).size(), 2u);
}

// Each connection keeps a bounded number of statements, so that many distinct statements do not
// fill the server's limit for all connections together.
TEST_F(MysqlConnectionTest, AConnectionKeepsFewStatementsPrepared) {
    auto watcher = storage->connect();
    const auto count = [&watcher] {
        return std::stoll(watcher->fetch_one("SHOW GLOBAL STATUS LIKE 'Prepared_stmt_count'")->at("Value").get<std::string>());
    };
    const auto before = count();
    {
        auto b = storage->block();
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(b->fetch_value("SELECT %s + " + std::to_string(i), {1}), 1 + i);
        EXPECT_LE(count() - before, 16);
    }
}

TEST_F(MysqlConnectionTest, ADatabaseGetsOnlyItsOwnConnections) {
    test::TestStorage other;
    const auto mine = next_connection_id();
    auto b = other.block();
    EXPECT_NE(b->fetch_value("SELECT CONNECTION_ID()").get<std::int64_t>(), mine);
    EXPECT_EQ(b->fetch_value("SELECT DATABASE()"), other.settings().mysql.database);
}

}  // namespace
}  // namespace vamor
