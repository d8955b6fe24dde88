// The storage layer against a real backend: the same MySQL-dialect statements must give the same
// answers on SQLite (rewritten) and on MariaDB (VAMOR_TEST_BACKEND=mysql).
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "api/storage/db.hpp"
#include "api/storage/sqlite_connection.hpp"
#include "api/storage/transaction.hpp"
#include "support/test_storage.hpp"

namespace vamor {
namespace {

using db::Params;

// Each test gets its own fixture object and so its own TestStorage; rows written in one test are
// not expected in another, and several tests count on empty tables. Tests write either through
// storage.block(), which commits when its scope ends normally, or through storage.connect(), where
// the test calls commit() itself if it wants the rows kept.
class StorageTest : public ::testing::Test {
protected:
    test::TestStorage storage;

    // Keeps the order of the rows, so a test can compare the result directly with the order its
    // ORDER BY should give. The column must hold text in every row, since each value is read as a
    // string.
    std::vector<std::string> names(const std::vector<db::Row>& rows, const char* col = "name") {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r[col].get<std::string>());
        return out;
    }
    // Leaves committing to the owner of the connection. The household id is always 1, because no
    // test here looks at it.
    void add_resident(db::Connection& c, const std::string& name, const std::string& relation) {
        c.execute("INSERT INTO residents(name, relation, household_id) VALUES(%s,%s,%s)", {name, relation, 1});
    }
};

TEST_F(StorageTest, FieldOrdersListedValuesAndGivesZeroToOthers) {
    {
        auto b = storage.block();
        add_resident(b.conn(), "子", "子");
        add_resident(b.conn(), "主", "户主");
        add_resident(b.conn(), "妻", "配偶");
    }
    auto c = storage.connect();
    // FIELD gives 1 for 户主 and 0 for the rest, so DESC puts 主 first; 子 and 妻 tie at 0 and fall
    // back to insertion order by id.
    EXPECT_EQ(names(c->fetch_all("SELECT name FROM residents ORDER BY FIELD(relation,'户主') DESC, id")),
              (std::vector<std::string>{"主", "子", "妻"}));
    // Values outside the list get 0 and come first in an ascending order.
    EXPECT_EQ(names(c->fetch_all("SELECT name FROM residents ORDER BY FIELD(relation,'配偶','户主'), id")),
              (std::vector<std::string>{"子", "妻", "主"}));
    // The comma inside the quoted text must not split the argument: 'a,b' is the second listed
    // value, hence 2.
    EXPECT_EQ(c->fetch_value("SELECT FIELD('a,b', 'x', 'a,b')"), 2);
}

TEST_F(StorageTest, ShowColumnsListsOrFindsOneColumn) {
    auto c = storage.connect();
    auto one = c->fetch_all("SHOW COLUMNS FROM households LIKE 'land_area'");
    // Stops the test here on a wrong count, because the next line reads the first row.
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0]["Field"], "land_area");
    EXPECT_TRUE(c->fetch_all("SHOW COLUMNS FROM households LIKE 'no_such_column'").empty());
    auto all = c->fetch_all("SHOW COLUMNS FROM `veterans`");
    // A lower bound, so the table may gain columns without breaking the test; id must stay the
    // first one.
    EXPECT_GT(all.size(), 10u);
    EXPECT_EQ(all[0]["Field"], "id");
}

TEST_F(StorageTest, SettingsUpsertInsertsThenReplaces) {
    const char* upsert = "INSERT INTO app_settings(k, v) VALUES(%s,%s) ON DUPLICATE KEY UPDATE v=VALUES(v)";
    auto c = storage.connect();
    c->execute(upsert, {"office_lat", "28.1"});
    c->execute(upsert, {"office_lat", "28.2"});
    c->commit();
    EXPECT_EQ(c->fetch_value("SELECT v FROM app_settings WHERE k=%s", {"office_lat"}), "28.2");
    // Had the second statement inserted instead of replacing, the count would be 2.
    EXPECT_EQ(c->fetch_value("SELECT COUNT(*) FROM app_settings WHERE k=%s", {"office_lat"}), 1);
}

TEST_F(StorageTest, GroupConcatWithSeparatorAndDistinct) {
    {
        auto b = storage.block();
        // 甲 is stored twice under different ids, so DISTINCT has something to merge.
        for (const char* n : {"甲", "乙", "甲"}) add_resident(b.conn(), n, "子");
    }
    auto c = storage.connect();
    // SQLite visits the rows in its own order; only the values and the separator are fixed.
    auto joined = c->fetch_value("SELECT GROUP_CONCAT(name ORDER BY id SEPARATOR '、') AS n FROM residents")
                      .get<std::string>();
    EXPECT_TRUE(joined == "甲、乙、甲" || joined == "乙、甲、甲" || joined == "甲、甲、乙") << joined;
    auto distinct =
        c->fetch_value("SELECT GROUP_CONCAT(DISTINCT name ORDER BY CAST(name AS UNSIGNED), name SEPARATOR '、') "
                       "FROM residents")
            .get<std::string>();
    EXPECT_TRUE(distinct == "甲、乙" || distinct == "乙、甲") << distinct;
    // Without SEPARATOR the values are joined by a plain comma.
    auto comma = c->fetch_value("SELECT GROUP_CONCAT(DISTINCT name) FROM residents").get<std::string>();
    EXPECT_TRUE(comma == "甲,乙" || comma == "乙,甲") << comma;
}

TEST_F(StorageTest, CastUnsignedSortsGroupNamesNumerically) {
    {
        auto b = storage.block();
        // Sorted as text, 10组 would come before 2组; the cast reads the leading digits and compares
        // 1, 2 and 10.
        for (const char* n : {"10组", "2组", "1组"})
            b->execute("INSERT INTO village_groups(name, sort_order) VALUES(%s, 0)", {n});
    }
    auto c = storage.connect();
    EXPECT_EQ(names(c->fetch_all("SELECT name FROM village_groups ORDER BY CAST(name AS UNSIGNED), name")),
              (std::vector<std::string>{"1组", "2组", "10组"}));
}

TEST_F(StorageTest, DuplicateUserNameRaisesIntegrityError) {
    auto c = storage.connect();
    const char* sql = "INSERT INTO users(username, password_hash, display_name, role) VALUES(%s,%s,%s,%s)";
    c->execute(sql, {"clerk", "x", "甲", "staff"});
    // The password hash and display name differ from the first row, so the clash comes from the
    // repeated username. The connection stays usable afterwards, and the first row is still there
    // for the next read.
    EXPECT_THROW(c->execute(sql, {"clerk", "y", "乙", "staff"}), db::IntegrityError);
    // A new account without status is enabled.
    EXPECT_EQ(c->fetch_value("SELECT status FROM users WHERE username=%s", {"clerk"}), 1);
}

TEST_F(StorageTest, BlockCommitsOnNormalEndAndRollsBackOnFailure) {
    {
        auto b = storage.block();
        b->execute("INSERT INTO village_groups(name) VALUES(%s)", {"留下"});
    }
    try {
        // The exception unwinds this scope, so the block has already ended when the handler runs
        // and the connection below reads the settled state.
        auto b = storage.block();
        b->execute("INSERT INTO village_groups(name) VALUES(%s)", {"撤销"});
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    auto c = storage.connect();
    auto kept = names(c->fetch_all("SELECT name FROM village_groups ORDER BY id"));
    if (storage.settings().backend == db::Backend::sqlite) {
        EXPECT_EQ(kept, std::vector<std::string>{"留下"});
    } else {
        // Autocommit: every statement on MySQL is committed as it runs.
        EXPECT_EQ(kept, (std::vector<std::string>{"留下", "撤销"}));
    }
}

TEST_F(StorageTest, ReadsInsideABlockSeeItsOwnWrites) {
    auto b = storage.block();
    auto r = b->execute("INSERT INTO village_groups(name) VALUES(%s)", {"一组"});
    EXPECT_GT(r.lastrowid, 0);
    EXPECT_EQ(r.rowcount, 1);
    // Reads through the block's own connection, before the block has ended and committed.
    EXPECT_EQ(b->fetch_value("SELECT name FROM village_groups WHERE id=%s", {r.lastrowid}), "一组");
}

// The lock under which a number is checked and then stored: whoever takes it next must see the
// stored row. Given back as soon as the row is written, it is free at once only where that row is
// already committed (MySQL outside a transaction); in a transaction, and on SQLite, it lasts until
// the block ends.
TEST_F(StorageTest, AWriteLockLastsUntilItsWriteIsSeen) {
    using namespace std::chrono_literals;
    const auto next_writer = [this] {
        // Needs std::launch::async: a deferred task would not start until get(), and wait_for
        // would never report it ready. The count is read only after the lock is held, so it shows
        // what the next holder sees.
        return std::async(std::launch::async, [this] {
            auto b = storage.block();
            b.conn().lock_for_write("numbers");
            return b.conn().fetch_value("SELECT COUNT(*) FROM residents").get<std::int64_t>();
        });
    };
    // Runs across both rounds, since the rows of the first stay in the storage: 1 is expected
    // after the first round and 2 after the second.
    std::int64_t stored = 0;
    for (const bool in_transaction : {false, true}) {
        SCOPED_TRACE(in_transaction ? "in a transaction" : "statement by statement");
        const bool free_at_once = !in_transaction && storage.settings().backend == db::Backend::mysql;
        // Declared outside the block on purpose. The destructor of a future from std::async waits
        // for its task, so inside the block it could wait for a lock which that same block still
        // holds.
        std::future<std::int64_t> seen;
        {
            auto b = storage.block();
            if (in_transaction) db::begin_transaction(b.conn());
            b.conn().lock_for_write("numbers");
            add_resident(b.conn(), "甲", "户主");
            ++stored;
            b.conn().release_write_locks();
            seen = next_writer();
            // The 30 s is only an upper bound, as the wait ends once the writer is done. The 300
            // ms must run out in full to show that the writer is still blocked.
            EXPECT_EQ(seen.wait_for(free_at_once ? 30s : 300ms) == std::future_status::ready, free_at_once);
        }
        // The block has ended by now, so a waiting writer can take the lock and finish.
        EXPECT_EQ(seen.get(), stored);
    }
}

TEST_F(StorageTest, ChineseTextAndTypesRoundTrip) {
    auto c = storage.connect();
    // Covers a full-width space, a character that takes four bytes in UTF-8, curly quotes and a
    // percent sign, which must not be taken for a placeholder when it arrives in a value.
    const std::string text = "张三丰　𠀀 ‘引号’ 50%";
    auto id = c->execute("INSERT INTO residents(name, remark, birth_date) VALUES(%s,%s,%s)",
                         {text, nullptr, "1990-01-02"})
                  .lastrowid;
    c->execute("INSERT INTO households(household_no, land_area) VALUES(%s,%s)", {"001", 2.5});
    c->commit();
    auto row = c->fetch_one("SELECT id, name, remark, birth_date FROM residents WHERE id=%s", {id});
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["id"], id);
    EXPECT_EQ((*row)["name"], text);
    EXPECT_TRUE((*row)["remark"].is_null());
    EXPECT_EQ((*row)["birth_date"], "1990-01-02");
    EXPECT_DOUBLE_EQ(c->fetch_value("SELECT land_area FROM households").get<double>(), 2.5);
}

TEST_F(StorageTest, RowKeysFollowTheColumnsAndARepeatedLabelKeepsTheLastValue) {
    auto c = storage.connect();
    const auto row = c->fetch_one("SELECT 1 AS b, 2 AS a, 3 AS c");
    ASSERT_TRUE(row);
    // The keys keep the order of the select list; sorted keys would put a first.
    EXPECT_EQ(row->dump(), R"({"b":1,"a":2,"c":3})");
    const auto repeated = c->fetch_one("SELECT 1 AS a, 2 AS b, 3 AS a");
    ASSERT_TRUE(repeated);
    // The repeated label keeps its first position but takes the later value, so a stays in front
    // with 3.
    EXPECT_EQ(repeated->dump(), R"({"a":3,"b":2})");
}

TEST_F(StorageTest, EmptyResultsAndRowsChangedByUpdate) {
    auto c = storage.connect();
    EXPECT_FALSE(c->fetch_one("SELECT id FROM residents WHERE id=%s", {424242}));
    EXPECT_TRUE(c->fetch_all("SELECT id FROM residents").empty());
    auto id = c->execute("INSERT INTO village_groups(name) VALUES(%s)", {"组"}).lastrowid;
    // An update that writes the same value still counts the matched row on both backends.
    EXPECT_EQ(c->execute("UPDATE village_groups SET name=%s WHERE id=%s", {"组", id}).rowcount, 1);
    EXPECT_EQ(c->execute("UPDATE village_groups SET name=%s WHERE id=%s", {"组", id + 100}).rowcount, 0);
}

TEST_F(StorageTest, ExecutemanyRunsOncePerParameterList) {
    auto c = storage.connect();
    // The row count is the sum over all runs: three lists of one row each give 3.
    auto r = c->executemany("INSERT INTO village_groups(name) VALUES(%s)", {{"一"}, {"二"}, {"三"}});
    c->commit();
    EXPECT_EQ(r.rowcount, 3);
    EXPECT_EQ(c->fetch_value("SELECT COUNT(*) FROM village_groups"), 3);
}

TEST_F(StorageTest, UnknownTableErrorPassesOnAsPlainEngineError) {
    auto c = storage.connect();
    try {
        c->execute("SELECT * FROM no_such_table");
        FAIL() << "expected an error";
    } catch (const db::IntegrityError&) {
        FAIL() << "not an integrity error";
    } catch (const db::DataError&) {
        FAIL() << "not a data error";
    } catch (const db::DbError& e) {
        EXPECT_NE(std::string(e.what()).find("no_such_table"), std::string::npos);
    }
}

TEST_F(StorageTest, SqliteConnectionsMapNoMoreOfTheFileThanTheLimit) {
    if (storage.connect()->backend() != db::Backend::sqlite) GTEST_SKIP() << "SQLite only";
    const auto mapped_by_a_new_connection = [&](std::int64_t limit) {
        db::set_sqlite_mmap_limit(limit);
        // Idle connections are closed after the limit is set, so that connect() opens a new one
        // instead of handing back one set up under the earlier limit.
        db::close_idle_sqlite_connections();
        return storage.connect()->fetch_value("PRAGMA mmap_size").get<std::int64_t>();
    };
    EXPECT_EQ(mapped_by_a_new_connection(0), 0);  // the desktop's in-process service
    // 256 shifted left by 20 bits is 268435456 bytes, or 256 MiB.
    EXPECT_EQ(mapped_by_a_new_connection(std::int64_t{256} << 20), std::int64_t{256} << 20);
}

}  // namespace
}  // namespace vamor
