/*
 * Runs a real SQLite database through its encrypted life: enabling, sealing at the end of a run,
 * unlocking at the next start, changing the password, disabling, and recovering after a crash.
 * Each test writes rows with plain SQLite in a temporary data folder, drives db_crypto, and reads
 * the rows back. The password is held in memory for the whole process, so the fixture clears it
 * around each test and restart() clears it to imitate a new run; without that, an unlock would not
 * start from nothing.
 */
#include "api/storage/sealed_db.hpp"

#include <functional>
#include <memory>
#include <set>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "api/storage/db.hpp"
#include "platform/atomic_file.hpp"
#include "platform/data_files.hpp"
#include "platform/protect.hpp"
#include "support/scoped_env.hpp"
#include "support/test_storage.hpp"

namespace vamor {
namespace {
namespace fs = std::filesystem;

// Returns the message of the CryptoError thrown by `f`. Other exceptions pass through to the test
// framework, and when nothing is thrown the failure is recorded here.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const CryptoError& e) {
        return e.what();
    }
    ADD_FAILURE() << "no CryptoError thrown";
    return {};
}

// sqlite3_close accepts null but refuses to close while a statement is still open, so names() must
// finalise its statement before its handle goes out of scope.
struct SqliteClose {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Sqlite = std::unique_ptr<sqlite3, SqliteClose>;

Sqlite open_db(const fs::path& p) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open(p.c_str(), &raw);
    // SQLite usually hands out a handle even when opening fails, and that one must be closed too,
    // so it gets its owner before the result is judged.
    Sqlite db(raw);
    if (rc != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(raw));
    return db;
}

void exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        // The text is copied first because sqlite3_free releases the buffer it lives in.
        const std::string msg = err ? err : "?";
        sqlite3_free(err);
        throw std::runtime_error(msg);
    }
}

// The names in table `people`, in insertion order.
std::vector<std::string> names(const fs::path& p) {
    // Opening takes in any WAL beside the file, and closing the last connection normally folds the
    // WAL into the database and deletes it, so merely reading the names can change the folder.
    auto db = open_db(p);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db.get(), "SELECT name FROM people ORDER BY id", -1, &st, nullptr);
    std::vector<std::string> out;
    while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return out;
}

// A WAL database like the service's, holding `rows` names.
void make_db(const fs::path& p, const std::vector<std::string>& rows) {
    auto db = open_db(p);
    // WAL mode is recorded in the database file, so later connections use it without asking.
    exec(db.get(), "PRAGMA journal_mode=WAL; CREATE TABLE people(id INTEGER PRIMARY KEY, name TEXT)");
    for (const auto& r : rows) exec(db.get(), "INSERT INTO people(name) VALUES('" + r + "')");
}

// Commits `name` so that it lives only in the WAL file, as after a crash of the process.
void commit_to_wal_only(const fs::path& p, const std::string& name) {
    auto db = open_db(p);
    // Closing the last connection would otherwise checkpoint the WAL and delete it, and the row
    // would end up in the main file. Switching off the automatic checkpoint below keeps the commit
    // itself from doing the same.
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    exec(db.get(), "PRAGMA wal_autocheckpoint=0; INSERT INTO people(name) VALUES('" + name + "')");
}

// A set, because directory iteration has no fixed order and the tests compare whole listings.
std::set<std::string> files_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

class SealedDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(data);
        // The password outlives a test object, so one left by an earlier test in the same process
        // would otherwise still be held.
        db_crypto::forget_password();
    }
    void TearDown() override { db_crypto::forget_password(); }

    // A new run of the program: nothing held in memory.
    static void restart() { db_crypto::forget_password(); }

    test::TempDir tmp;
    fs::path data = tmp.path() / "data";
    test::ScopedEnv data_env{"VAMOR_DATA_DIR", data.string()};
    test::ScopedEnv config_env{"VAMOR_CONFIG_DIR", (tmp.path() / "config").string()};
    // Left unset so that the database path follows from the data folder, as the first test
    // confirms.
    test::ScopedEnv path_env{"VAMOR_SQLITE_PATH", std::nullopt};
    fs::path plain = data / "vamor.db";
    fs::path enc = data / "vamor.db.enc";
};

TEST_F(SealedDbTest, FreshFolderReportsNothingAndBothPaths) {
    const auto s = db_crypto::status();
    EXPECT_FALSE(s.enabled || s.unlocked || s.has_enc_file || s.has_plain_file || s.remembered);
    EXPECT_EQ(s.plain_path, plain.string());
    EXPECT_EQ(s.enc_path, enc.string());
    EXPECT_FALSE(db_crypto::needs_unlock());
}

TEST_F(SealedDbTest, EnableSealUnlockKeepsTheDataAndLeavesNoPlaintext) {
    make_db(plain, {"张三", "李四"});
    db_crypto::enable_encryption("secret1");
    // Enabling writes the sealed copy at once but leaves the working file in place and open for
    // use; only sealing removes it.
    EXPECT_TRUE(db_crypto::status().unlocked);
    EXPECT_TRUE(fs::exists(enc));

    db_crypto::seal_database();
    // Comparing the full listing also proves that no -wal or -shm file with readable rows stays
    // behind.
    EXPECT_EQ(files_in(data), (std::set<std::string>{"vamor.db.enc", "db_crypto.json"}));
    EXPECT_EQ(Json::parse(platform::read_file(data / "db_crypto.json")), Json({{"enabled", true}}));
    EXPECT_TRUE(db_crypto::needs_unlock());

    restart();
    EXPECT_EQ(error_of([] { db_crypto::unlock_database("secret2"); }), "库密码错误或文件已损坏");
    // A failed unlock must leave no partly written working file, as its presence would look like
    // an unlocked database.
    EXPECT_FALSE(fs::exists(plain));
    EXPECT_TRUE(db_crypto::needs_unlock());

    // Blanks around the password are trimmed here, unlike in the raw decrypt_bytes.
    db_crypto::unlock_database("  secret1  ");
    EXPECT_FALSE(db_crypto::needs_unlock());
    EXPECT_EQ(names(plain), (std::vector<std::string>{"张三", "李四"}));
}

TEST_F(SealedDbTest, SealingCheckpointsRowsCommittedOnlyToTheWal) {
    make_db(plain, {"a"});
    db_crypto::enable_encryption("secret1");
    commit_to_wal_only(plain, "only-in-wal");
    // Guards the premise: if the row had already reached the main file, the test would pass
    // without any checkpoint on sealing.
    ASSERT_GT(fs::file_size(data / "vamor.db-wal"), 0u);

    db_crypto::seal_database();
    for (const char* f : {"vamor.db", "vamor.db-wal", "vamor.db-shm"}) EXPECT_FALSE(fs::exists(data / f)) << f;

    restart();
    db_crypto::unlock_database("secret1");
    EXPECT_EQ(names(plain), (std::vector<std::string>{"a", "only-in-wal"}));
}

TEST_F(SealedDbTest, SealingWaitsForReadersInsteadOfDroppingTheWal) {
    make_db(plain, {"a"});
    db_crypto::enable_encryption("secret1");
    commit_to_wal_only(plain, "b");
    {
        // A connection still reading an older snapshot keeps the checkpoint from completing.
        auto reader = open_db(plain);
        // BEGIN alone takes no snapshot in SQLite; the SELECT does, and the open transaction then
        // holds it.
        exec(reader.get(), "BEGIN; SELECT count(*) FROM people;");
        auto writer = open_db(plain);
        exec(writer.get(), "INSERT INTO people(name) VALUES('c')");
        // The row "c" was committed after the reader's snapshot, so the WAL cannot be fully folded
        // in. Sealing must then give up without an error and leave the working files and the
        // unlocked state, so that it can be tried again.
        db_crypto::seal_database();
        EXPECT_TRUE(fs::exists(plain));
        EXPECT_TRUE(db_crypto::status().unlocked);
    }
    // Both connections are closed by now, so the second attempt can finish.
    db_crypto::seal_database();
    EXPECT_FALSE(fs::exists(plain));
    restart();
    db_crypto::unlock_database("secret1");
    EXPECT_EQ(names(plain), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(SealedDbTest, UnlockIgnoresStaleSidecarsOfAnEarlierDatabase) {
    make_db(plain, {"a"});
    // make_db has closed its connection, so this one file is the complete database with the row
    // "a" only.
    const std::string clean = platform::read_file(plain);
    commit_to_wal_only(plain, "stale");
    const std::string stale_wal = platform::read_file(data / "vamor.db-wal");
    // The sidecars must go before the clean image is put back, or "stale" would become part of the
    // database that gets sealed.
    fs::remove(data / "vamor.db-wal");
    fs::remove(data / "vamor.db-shm");
    platform::write_file_atomic(plain, clean);

    db_crypto::enable_encryption("secret1");
    db_crypto::seal_database();
    // SQLite replays a WAL it finds beside a database if the WAL is consistent in itself. Left in
    // place by the unlock, this one would bring "stale" back.
    platform::write_file_atomic(data / "vamor.db-wal", stale_wal);

    restart();
    db_crypto::unlock_database("secret1");
    EXPECT_EQ(names(plain), (std::vector<std::string>{"a"}));
}

// After a crash both copies exist; the newer one wins and the other is kept, sealed, beside it.
TEST_F(SealedDbTest, UncleanExitKeepsTheNewerCopyAndSetsTheOlderAside) {
    for (const bool working_newer : {true, false}) {
        SCOPED_TRACE(working_newer ? "working newer" : "sealed newer");
        // Both rounds share one fixture, so the second has to begin with an empty folder.
        for (const auto& e : fs::directory_iterator(data)) fs::remove(e.path());
        make_db(plain, {"a"});
        db_crypto::enable_encryption("secret1");
        commit_to_wal_only(plain, "b");  // the crashed run's last change
        // The sealed copy dates from enabling and holds only "a", while the working copy holds "a"
        // and, in its WAL, "b".
        restart();

        const auto now = fs::file_time_type::clock::now();
        const auto past = now - std::chrono::hours(1);
        // The times are set by hand an hour apart, so the outcome does not hang on how fast the
        // test runs or how finely the file system keeps time. The WAL gets the same time as its
        // database because it carries the last commit.
        for (const auto& f : {plain, fs::path(plain.string() + "-wal")}) fs::last_write_time(f, working_newer ? now : past);
        fs::last_write_time(enc, working_newer ? past : now);

        // With a readable working copy present, a wrong password must still be refused.
        EXPECT_EQ(error_of([] { db_crypto::unlock_database("secret2"); }), "库密码错误或文件已损坏");
        db_crypto::unlock_database("secret1");

        const std::vector<std::string> newer = working_newer ? std::vector<std::string>{"a", "b"}
                                                             : std::vector<std::string>{"a"};
        // When the sealed copy wins, the one set aside must still contain "b", so its WAL has to
        // be folded in before it is sealed.
        const std::vector<std::string> older = working_newer ? std::vector<std::string>{"a"}
                                                             : std::vector<std::string>{"a", "b"};
        EXPECT_EQ(names(plain), newer);

        std::vector<fs::path> aside;
        for (const auto& e : fs::directory_iterator(data))
            if (e.path().filename().string().starts_with("vamor.db.unsealed-")) aside.push_back(e.path());
        ASSERT_EQ(aside.size(), 1u);
        const auto check = tmp.path() / "check.db";
        db_crypto::decrypt_file(aside[0], check, "secret1");
        EXPECT_EQ(names(check), older);
        // The sealed file must hold the winner as well: if the working copy was newer, unlocking
        // has already sealed it afresh.
        db_crypto::decrypt_file(enc, check, "secret1");
        EXPECT_EQ(names(check), newer);
        fs::remove(check);
        db_crypto::forget_password();
    }
}

TEST_F(SealedDbTest, DamagedContainersFailWithoutTouchingTheFolder) {
    make_db(plain, {"a"});
    db_crypto::enable_encryption("secret1");
    db_crypto::seal_database();
    restart();
    const std::string good = platform::read_file(enc);

    // 40 bytes are below the 52 of an empty container, so this fails as no container at all.
    platform::write_file_atomic(enc, good.substr(0, 40));
    EXPECT_EQ(error_of([] { db_crypto::unlock_database("secret1"); }), "不是有效的加密库文件");
    std::string flipped = good;
    // The middle byte lies in the encrypted content, far behind the header, so only authentication
    // can notice the change.
    flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x40);
    platform::write_file_atomic(enc, flipped);
    EXPECT_EQ(error_of([] { db_crypto::unlock_database("secret1"); }), "库密码错误或文件已损坏");
    EXPECT_EQ(error_of([] { db_crypto::disable_encryption("secret1"); }), "库密码错误或文件已损坏");
    // After three refusals the folder is as before: no working file, and the container still there
    // for a later attempt with a good copy.
    EXPECT_FALSE(fs::exists(plain));
    EXPECT_TRUE(fs::exists(enc));
    EXPECT_FALSE(db_crypto::status().unlocked);
}

TEST_F(SealedDbTest, LifeCycleMessages) {
    // Blanks are trimmed first, which leaves five characters. Length is checked before the files
    // are looked at, as the next line reaches the missing-file message with a longer password.
    EXPECT_EQ(error_of([] { db_crypto::unlock_database(" 12345 "); }), "库密码至少 6 位");
    EXPECT_EQ(error_of([] { db_crypto::unlock_database("secret1"); }), "未找到数据库文件");
    EXPECT_EQ(error_of([] { db_crypto::enable_encryption("secret1"); }), "当前没有可加密的数据库文件");
    make_db(plain, {"a"});
    EXPECT_EQ(error_of([] { db_crypto::enable_encryption("12345"); }), "库密码至少 6 位");
    db_crypto::enable_encryption("secret1");
    EXPECT_EQ(error_of([] { db_crypto::change_encryption_password("secret1", "short"); }), "新库密码至少 6 位");
    // With the container gone, the old password cannot be tried out by opening it, yet both calls
    // below must still refuse a wrong one.
    fs::remove(enc);
    EXPECT_EQ(error_of([] { db_crypto::change_encryption_password("wrong-old", "secret2"); }), "原库密码不正确");
    EXPECT_EQ(error_of([] { db_crypto::disable_encryption("wrong-old"); }), "库密码不正确");
}

TEST_F(SealedDbTest, UnlockOfALoneWorkingFileTurnsSealingOn) {
    make_db(plain, {"a"});
    // There is no container to check the password against, so it is accepted and becomes the one
    // that seals, as the unlock after the restart shows.
    db_crypto::unlock_database("anything");
    EXPECT_TRUE(db_crypto::is_encryption_enabled());
    db_crypto::seal_database();
    EXPECT_FALSE(fs::exists(plain));
    restart();
    db_crypto::unlock_database("anything");
    EXPECT_EQ(names(plain), (std::vector<std::string>{"a"}));
}

TEST_F(SealedDbTest, ChangedPasswordSealsWithTheNewOne) {
    make_db(plain, {"a"});
    db_crypto::enable_encryption("secret1");
    db_crypto::seal_database();
    restart();
    db_crypto::change_encryption_password("secret1", "secret2");  // unlocks with the old one first
    db_crypto::seal_database();
    restart();
    EXPECT_EQ(error_of([] { db_crypto::unlock_database("secret1"); }), "库密码错误或文件已损坏");
    db_crypto::unlock_database("secret2");
    EXPECT_EQ(names(plain), (std::vector<std::string>{"a"}));
}

TEST_F(SealedDbTest, DisableFromTheSealedStateLeavesAReadableDatabase) {
    make_db(plain, {"a"});
    // The password is remembered as well, so that disabling has a saved one to remove.
    db_crypto::enable_encryption("secret1", true);
    db_crypto::seal_database();
    restart();
    db_crypto::disable_encryption(" secret1 ");
    EXPECT_EQ(names(plain), (std::vector<std::string>{"a"}));
    EXPECT_FALSE(fs::exists(enc));
    EXPECT_FALSE(fs::exists(platform::remembered_database_password_file()));
    EXPECT_FALSE(db_crypto::is_encryption_enabled());
    db_crypto::seal_database();  // sealing off: nothing happens
    EXPECT_TRUE(fs::exists(plain));
}

TEST_F(SealedDbTest, RememberedPasswordUnlocksTheNextStart) {
    // With nothing saved, the call answers false and does not throw.
    EXPECT_FALSE(db_crypto::try_unlock_with_remembered());
    make_db(plain, {"a"});
    db_crypto::enable_encryption("secret1", true);
    const std::string blob = platform::read_file(platform::remembered_database_password_file());
    EXPECT_EQ(blob.find("secret1"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(platform::remembered_database_password_file().c_str(), &st), 0);
    // The mask drops the file type bits; what remains must allow reading and writing to the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    db_crypto::seal_database();

    restart();
    ASSERT_TRUE(db_crypto::needs_unlock());
    EXPECT_TRUE(db_crypto::try_unlock_with_remembered());
    EXPECT_EQ(names(plain), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(db_crypto::status().remembered);

    platform::remembered_database_password().forget();
    EXPECT_FALSE(db_crypto::try_unlock_with_remembered());
}

}  // namespace
}  // namespace vamor
