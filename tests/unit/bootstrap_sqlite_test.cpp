/*
 * Checks how a MySQL dump becomes a SQLite database and what the bootstrap leaves on disk. The
 * first tests feed text straight to the conversion functions and compare the SQL that comes back.
 * The fixture tests point the bootstrap at a temporary folder through environment variables, run
 * it, and then open the file with a separate SQLite handle to look at tables, rows and defaults.
 * The process environment is shared state: each override is undone when its scope ends, so tests
 * that use it must not run at the same time in threads of one process.
 */
#include "api/storage/bootstrap_sqlite.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/auth/password.hpp"
#include "common/clock.hpp"
#include "platform/data_files.hpp"
#include "support/test_storage.hpp"

namespace vamor::db {
namespace {
namespace fs = std::filesystem;

// Sets (or unsets, with nullopt) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is copied before the variable is changed, because the pointer from getenv
        // may not stay valid after setenv or unsetenv.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        // A variable that was unset before is unset again, not left as an empty string. Overrides
        // of the same variable can be nested: the inner one ends first and brings back the outer
        // one's value.
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    // A copy would restore the variable a second time, possibly in the middle of another override.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; the callers here pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

// A plain SQLite handle for looking at what the bootstrap left in the file.
class Peek {
public:
    explicit Peek(const fs::path& path) {
        sqlite3* raw = nullptr;
        // Without SQLITE_OPEN_CREATE a missing file is an error, so looking at a database can
        // never create the one the bootstrap should have made.
        const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
        // Ownership is taken before the result is checked, because SQLite usually hands out a
        // handle even when opening fails, and that handle must still be closed.
        db_.reset(raw);
        if (rc != SQLITE_OK) throw std::runtime_error("open failed");
    }
    // Every row of the query, columns as text ("NULL" for null), joined by '|'.
    std::vector<std::string> rows(const std::string& sql) {
        sqlite3_stmt* raw = nullptr;
        // Only the first statement of the text is compiled and run here; text with several
        // statements has to go through exec.
        if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_.get()));
        std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> st(raw, &sqlite3_finalize);
        std::vector<std::string> out;
        int rc;
        // The last result code is kept so that a normal end, SQLITE_DONE, can be told from an
        // error part way, which would otherwise look like a shorter result.
        while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(st.get()); ++i) {
                if (i) row += '|';
                const auto* t = sqlite3_column_text(st.get(), i);
                // SQLite returns a null pointer for an SQL NULL, which a string cannot be built
                // from. A cell that holds the text NULL reads the same in the result.
                row += t ? reinterpret_cast<const char*>(t) : "NULL";
            }
            out.push_back(row);
        }
        if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_.get()));
        return out;
    }
    // The first row only, with its columns joined as in rows. An empty string means either no row
    // or an empty value, so a lookup that finds nothing also fails a comparison with "1".
    std::string value(const std::string& sql) {
        const auto r = rows(sql);
        return r.empty() ? std::string() : r.front();
    }
    // The engine's result code of one statement.
    int exec(const std::string& sql) { return sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr); }

private:
    struct Closer {
        // sqlite3_close_v2 accepts a handle whose statements are not yet finalized and releases it
        // once the last of them is gone.
        void operator()(sqlite3* d) const { sqlite3_close_v2(d); }
    };
    std::unique_ptr<sqlite3, Closer> db_;
};

// The fresh database is compared with this set for equality, so a table added to the schema or
// taken out of it must be changed here too.
const std::set<std::string> kBaseTables = {
    "users",           "op_logs",          "app_settings",   "id_documents",     "houses",
    "households",      "residents",        "village_groups", "veterans",         "party_members",
    "disabled_persons", "dibao_households", "tekun_households", "resident_benefits", "resident_links",
    "visit_records",   "change_logs",      "attachments",    "farm_subsidies",   "head_onecards",
    "grids",           "grid_buildings",   "grid_staff",     "disputes",         "notices"};

// ---------------------------------------------------------------------------------------------

TEST(ConvertColumn, ConvertsMysqlColumnDefinitions) {
    // A definition of nullopt means that the line yields no column, as for plain keys and foreign
    // keys. A PRIMARY KEY line does come back, because the caller decides whether to keep it.
    struct Case {
        const char* line;
        std::optional<std::string> definition;
        bool auto_increment = false;
    };
    // An auto-increment column keeps its backticks and drops NOT NULL, while other columns lose
    // their backticks. For instance, decimal(12,2) becomes REAL without its sizes, but tinyint(1)
    // becomes INTEGER(1). The comment texts hold commas and both MySQL forms of an escaped quote,
    // so cutting at the first comma or quote would give a wrong definition.
    const Case cases[] = {
        {"  `id` int unsigned NOT NULL AUTO_INCREMENT,", "`id` INTEGER PRIMARY KEY AUTOINCREMENT", true},
        {"`uid` bigint NOT NULL auto_increment COMMENT 'key'", "`uid` INTEGER PRIMARY KEY AUTOINCREMENT", true},
        {"`role` enum('admin','staff','viewer') NOT NULL DEFAULT 'staff'", "role TEXT NOT NULL DEFAULT 'staff'"},
        {"`pick` ENUM('a(1)','b,c') DEFAULT NULL", "pick TEXT DEFAULT NULL"},
        {"`household_id` int unsigned DEFAULT NULL", "household_id INTEGER DEFAULT NULL"},
        {"`n` smallint NOT NULL DEFAULT 0", "n INTEGER NOT NULL DEFAULT 0"},
        {"`flag` tinyint(1) NOT NULL DEFAULT 0", "flag INTEGER(1) NOT NULL DEFAULT 0"},
        {"`amount` decimal(12,2) DEFAULT 0", "amount REAL DEFAULT 0"},
        {"`lat` DECIMAL( 10 , 7 ) DEFAULT NULL", "lat REAL DEFAULT NULL"},
        {"`ratio` double,", "ratio REAL"},
        {"`note` varchar(50) DEFAULT '' COMMENT 'it\\'s one, two'", "note TEXT DEFAULT ''"},
        {"`note2` varchar(50) COMMENT 'O''Brien' NOT NULL", "note2 TEXT NOT NULL"},
        {"`name` varchar(64) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL", "name TEXT NOT NULL"},
        {"`code` char(2) collate utf8mb4_general_ci", "code TEXT"},
        {"`updated_at` datetime DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP",
         "updated_at TEXT DEFAULT (datetime('now','localtime'))"},
        {"`seen` timestamp NULL DEFAULT current_timestamp()", "seen TEXT NULL DEFAULT (datetime('now','localtime'))"},
        {"`birth_date` date DEFAULT NULL", "birth_date TEXT DEFAULT NULL"},
        {"`at` time", "at TEXT"},
        {"`body` longtext", "body TEXT"},
        {"`photo` longblob", "photo BLOB"},
        // Quoted text and backticked names are never taken for type words.
        {"`kind` varchar(20) DEFAULT 'text'", "kind TEXT DEFAULT 'text'"},
        {"`date` date NOT NULL", "date TEXT NOT NULL"},
        {"`v` varchar(20) DEFAULT 'AUTO_INCREMENT'", "v TEXT DEFAULT 'AUTO_INCREMENT'"},
        {"PRIMARY KEY (`id`)", "PRIMARY KEY (`id`)"},
        {"KEY `idx_a` (`a`)", std::nullopt},
        {"INDEX idx_b (b)", std::nullopt},
        {"UNIQUE KEY `uk` (`a`,`b`)", std::nullopt},
        {"CONSTRAINT `fk` FOREIGN KEY (`a`) REFERENCES `t` (`id`)", std::nullopt},
        {"FOREIGN KEY (a) REFERENCES t(id)", std::nullopt},
        {"  ,  ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto got = convert_column(c.line);
        // This must stop the test on a mismatch, since the lines below dereference both optionals.
        // When both are empty the case has passed and the loop moves on.
        ASSERT_EQ(got.has_value(), c.definition.has_value());
        if (!got) continue;
        EXPECT_EQ(got->definition, *c.definition);
        EXPECT_EQ(got->auto_increment, c.auto_increment);
    }
}

TEST(ConvertColumn, StripCommentRemovesOnlyTheComment) {
    // The comment ends at its real closing quote, past the comma and the two escaped quotes.
    // COLLATE stays, because removing it is not this function's work.
    EXPECT_EQ(strip_comment("`a` int COMMENT 'x, \\'y\\'' NOT NULL COLLATE utf8mb4_bin"),
              "`a` int NOT NULL COLLATE utf8mb4_bin");
    // Here the word COMMENT is part of a default value, so the text must come back unchanged.
    EXPECT_EQ(strip_comment("`c` varchar(9) DEFAULT 'COMMENT ''x'''"), "`c` varchar(9) DEFAULT 'COMMENT ''x'''");
}

TEST(MysqlCreateToSqlite, KeepsTextPrimaryKey) {
    const auto out = mysql_create_to_sqlite(
        "CREATE TABLE `app_settings` (\n  `k` varchar(64) NOT NULL,\n  `v` text,\n  PRIMARY KEY (`k`)\n"
        ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
    ASSERT_EQ(out.size(), 1u);
    // No column is auto-increment, so the PRIMARY KEY clause is kept, with the backticks taken off
    // its column. The table options after the closing parenthesis are dropped.
    EXPECT_EQ(out[0],
              "CREATE TABLE IF NOT EXISTS `app_settings` (\n  k TEXT NOT NULL,\n  v TEXT,\n  PRIMARY KEY (k)\n)");
}

TEST(MysqlCreateToSqlite, IdTableGetsOnePrimaryKeyAndNamedIndexes) {
    const auto out = mysql_create_to_sqlite(
        "CREATE TABLE `users` (\n"
        "  `id` int unsigned NOT NULL AUTO_INCREMENT,\n"
        "  `username` varchar(64) NOT NULL COMMENT 'login, unique',\n"
        "  `score` decimal(8,2) DEFAULT 0,\n"
        "  `group_id` int unsigned DEFAULT NULL,\n"
        "  PRIMARY KEY (`id`),\n"
        "  UNIQUE KEY `uk_users_username` (`username`),\n"
        "  KEY `idx_group` (`group_id`,`score`),\n"
        "  CONSTRAINT `fk_group` FOREIGN KEY (`group_id`) REFERENCES `groups` (`id`)\n"
        ") ENGINE=InnoDB AUTO_INCREMENT=5 DEFAULT CHARSET=utf8mb4;");
    // The id column already carries the key, so the separate PRIMARY KEY clause goes; SQLite
    // refuses a table with two. Keys become statements after the table they need. A plain key gets
    // the table name as prefix, idx_group turning into users_idx_group, since index names in
    // SQLite are shared by the whole database and not per table as in MySQL. The unique key keeps
    // its name and the foreign key is dropped.
    const std::vector<std::string> want = {
        "CREATE TABLE IF NOT EXISTS `users` (\n"
        "  `id` INTEGER PRIMARY KEY AUTOINCREMENT,\n"
        "  username TEXT NOT NULL,\n"
        "  score REAL DEFAULT 0,\n"
        "  group_id INTEGER DEFAULT NULL\n"
        ")",
        "CREATE UNIQUE INDEX IF NOT EXISTS `uk_users_username` ON `users` (username)",
        "CREATE INDEX IF NOT EXISTS `users_idx_group` ON `users` (group_id,score)",
    };
    EXPECT_EQ(out, want);
}

TEST(MysqlCreateToSqlite, RecognisesOnlyPlainCreateTable) {
    // Lower case, no table options, no backticks: still a CREATE TABLE.
    const auto plain = mysql_create_to_sqlite("create table t (a int, b varchar(3));");
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0], "CREATE TABLE IF NOT EXISTS `t` (\n  a INTEGER,\n  b TEXT\n)");
    // Anything but a plain CREATE TABLE gives an empty list instead of an error, so a caller can
    // pass every statement of a dump through.
    EXPECT_TRUE(mysql_create_to_sqlite("CREATE TABLE IF NOT EXISTS `t` (`a` int) ENGINE=InnoDB").empty());
    EXPECT_TRUE(mysql_create_to_sqlite("/*!40101 SET NAMES utf8mb4 */").empty());
    EXPECT_TRUE(mysql_create_to_sqlite("INSERT INTO t VALUES (1)").empty());
}

TEST(SplitStatements, DropsCommentLinesAndSplitsAtLineEndSemicolons) {
    const std::string text =
        "-- header\n"
        "  -- indented comment\n"
        "CREATE TABLE a (\n"
        "  x int -- not a comment line\n"
        ") ENGINE=InnoDB;;  \n"
        "\n"
        ";\n"
        "INSERT INTO a VALUES ('x;y'); \n"
        "SELECT 1\n"
        "  \n";
    // The semicolon inside 'x;y' does not split, as it is not at the end of a line, while spaces
    // after a closing semicolon do not matter. Doubled or lone semicolons make no empty
    // statements, and the last statement counts even without one.
    const std::vector<std::string> want = {
        "CREATE TABLE a (\n  x int -- not a comment line\n) ENGINE=InnoDB",
        "INSERT INTO a VALUES ('x;y')",
        "SELECT 1",
    };
    EXPECT_EQ(split_statements(text), want);
    EXPECT_TRUE(split_statements("-- only\n\n").empty());
}

// ---------------------------------------------------------------------------------------------

class InitSqliteDb : public ::testing::Test {
protected:
    static constexpr const char* kPassword = "Boot#Pass1";

    // The members are built in this order and destroyed in reverse: the folder must exist before
    // the variables and the path below are made from it, and it is removed only after they are
    // gone.
    test::TempDir dir;
    ScopedEnv data_dir{"VAMOR_DATA_DIR", dir.path().string()};
    ScopedEnv admin_password{"VAMOR_ADMIN_PASSWORD", std::string(kPassword)};
    // Unset so that a value from the caller's environment cannot reach the tests. use_schema sets
    // the variable directly and relies on this member to put the old state back.
    ScopedEnv schema_dir{"VAMOR_SCHEMA_DIR", std::nullopt};
    ScopedEnv sqlite_path{"VAMOR_SQLITE_PATH", std::nullopt};
    // The data subfolder does not exist yet, so a bootstrap called with this path has to create it
    // as well.
    fs::path db = dir.path() / "data" / "vamor.db";

    // A schema folder of our own with `text` as its only statements.
    void use_schema(const std::string& file_name, const std::string& text) {
        const fs::path sql = dir.path() / "schema" / "sql";
        fs::create_directories(sql);
        std::ofstream(sql / file_name) << text;
        ::setenv("VAMOR_SCHEMA_DIR", sql.c_str(), 1);
    }

    // Everything that a repeated bootstrap must leave alone.
    static std::vector<std::string> snapshot(Peek& p) {
        // IFNULL is needed because indexes that SQLite makes by itself, such as the one behind a
        // text primary key, have no SQL text, and joining with NULL would turn the whole row into
        // NULL.
        auto all = p.rows("SELECT type || ' ' || name || ' ' || IFNULL(sql, '') FROM sqlite_master ORDER BY name");
        for (const auto& t : {"SELECT * FROM users ORDER BY id", "SELECT * FROM app_settings ORDER BY k"})
            for (auto& r : p.rows(t)) all.push_back(r);
        return all;
    }
};

TEST_F(InitSqliteDb, FreshFileGetsEveryTableTheAdminAndTheVillageName) {
    init_sqlite_db(db);
    Peek p(db);

    // SQLite adds sqlite_sequence itself as soon as a table uses AUTOINCREMENT, so it is not part
    // of the schema.
    const auto names = p.rows("SELECT name FROM sqlite_master WHERE type='table' AND name <> 'sqlite_sequence'");
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), kBaseTables);
    for (const auto& t : kBaseTables) {
        SCOPED_TRACE(t);
        const auto sql = p.value("SELECT sql FROM sqlite_master WHERE type='table' AND name='" + t + "'");
        // These two tables are not held to the numbered id; app_settings, for one, is keyed by its
        // text column k.
        if (t == "app_settings" || t == "grid_buildings") continue;
        EXPECT_NE(sql.find("`id` INTEGER PRIMARY KEY AUTOINCREMENT"), std::string::npos);
        EXPECT_EQ(sql.find("PRIMARY KEY ("), std::string::npos);
    }
    EXPECT_EQ(p.value("SELECT \"unique\" FROM pragma_index_list('users') WHERE name='uk_users_username'"), "1");
    EXPECT_EQ(p.value("SELECT \"unique\" FROM pragma_index_list('grid_buildings') "
                      "WHERE name='uk_grid_buildings_grid_building'"),
              "1");
    EXPECT_EQ(p.value("SELECT \"unique\" FROM pragma_index_list('grid_staff') WHERE name='uk_grid_staff_grid_user'"),
              "1");
    EXPECT_EQ(p.value("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name='households_idx_house'"), "1");

    const auto admin = p.rows("SELECT username, display_name, role, status FROM users");
    EXPECT_EQ(admin, std::vector<std::string>{"admin|系统管理员|admin|1"});
    // The table holds a hash, so the password is checked through verify_password and not by
    // comparing texts.
    EXPECT_TRUE(auth::verify_password(kPassword, p.value("SELECT password_hash FROM users")));
    EXPECT_EQ(p.rows("SELECT k, v FROM app_settings"), std::vector<std::string>{"village_name|本村（单机版）"});

    // The password came from the environment: no password file was written.
    EXPECT_FALSE(fs::exists(dir.path() / "initial_admin_password"));
}

TEST_F(InitSqliteDb, SecondRunChangesNothing) {
    init_sqlite_db(db);
    std::vector<std::string> before;
    {
        Peek p(db);
        before = snapshot(p);
    }
    // A different password is passed on purpose: the snapshot includes the whole users row with
    // its hash, so it would show if the second run had used it.
    init_sqlite_db(db, "Another#Pass2");
    Peek p(db);
    EXPECT_EQ(snapshot(p), before);
}

TEST_F(InitSqliteDb, ZeroByteFileIsInitialisedByEnsureStandaloneDb) {
    fs::create_directories(db.parent_path());
    std::ofstream(db).close();
    ASSERT_EQ(fs::file_size(db), 0u);
    // The spaces around the path must be trimmed, or the returned path would differ from db.
    ScopedEnv path{"VAMOR_SQLITE_PATH", "  " + db.string() + "  "};

    EXPECT_EQ(ensure_standalone_db(), db);
    Peek p(db);
    EXPECT_EQ(p.value("SELECT COUNT(*) FROM users"), "1");
}

TEST_F(InitSqliteDb, EnsureStandaloneDbLeavesAnExistingFileAlone) {
    fs::create_directories(db.parent_path());
    // These bytes are not a SQLite database, so a bootstrap that ran on them would fail or change
    // the file. Any content, even unusable content, is enough for the file to be left as it is.
    const std::string junk(200, 'x');
    std::ofstream(db) << junk;
    ScopedEnv path{"VAMOR_SQLITE_PATH", db.string()};
    EXPECT_EQ(ensure_standalone_db(), db);
    EXPECT_EQ(fs::file_size(db), junk.size());
}

TEST_F(InitSqliteDb, DatabaseWithUsersGetsMissingTablesButNoSecondAdmin) {
    init_sqlite_db(db);
    {
        Peek p(db);
        // One table and all settings are removed while the user stays. The table must come back,
        // but the village name must not, since it is not seeded again once there are users.
        ASSERT_EQ(p.exec("DELETE FROM app_settings; DROP TABLE notices;"), SQLITE_OK);
        ASSERT_EQ(p.exec("UPDATE users SET username='boss'"), SQLITE_OK);
    }
    init_sqlite_db(db);
    Peek p(db);
    EXPECT_EQ(p.rows("SELECT username FROM users"), std::vector<std::string>{"boss"});
    EXPECT_EQ(p.value("SELECT COUNT(*) FROM app_settings"), "0");
    EXPECT_EQ(p.value("SELECT COUNT(*) FROM sqlite_master WHERE name='notices'"), "1");
}

TEST_F(InitSqliteDb, MissingSchemaFileFailsAndCreatesNoDatabase) {
    const fs::path empty = dir.path() / "nowhere" / "sql";
    fs::create_directories(empty);
    ScopedEnv schema{"VAMOR_SCHEMA_DIR", empty.string()};
    ScopedEnv path{"VAMOR_SQLITE_PATH", db.string()};

    // Both ways into the bootstrap must look for the schema before they touch the database path;
    // otherwise an empty file would be left behind.
    for (const auto& run : {std::function<void()>([&] { init_sqlite_db(db); }),
                            std::function<void()>([] { ensure_standalone_db(); })}) {
        try {
            run();
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "找不到数据库结构文件 sql/mysql_dump_schema.sql");
        }
        EXPECT_FALSE(fs::exists(db));
    }
}

TEST_F(InitSqliteDb, SchemaFolderFallsBackToSchemaSql) {
    // Only the fallback name exists in the folder, so the search must get past the missing
    // mysql_dump_schema.sql.
    use_schema("schema.sql", "CREATE TABLE `users` (`id` int unsigned NOT NULL AUTO_INCREMENT, PRIMARY KEY (`id`));");
    const auto found = find_schema_file();
    EXPECT_EQ(found.filename(), "schema.sql");
    EXPECT_EQ(found.parent_path(), dir.path() / "schema" / "sql");
}

TEST_F(InitSqliteDb, RefusedTableFailsNamingItAndLeavesTheFileNew) {
    // The first table is valid and the second is refused, so the test also shows that a failure
    // part way takes back what was already created.
    use_schema("mysql_dump_schema.sql",
               "CREATE TABLE `users` (\n  `id` int unsigned NOT NULL AUTO_INCREMENT,\n  `username` varchar(64),\n"
               "  PRIMARY KEY (`id`)\n) ENGINE=InnoDB;\n"
               "CREATE TABLE `broken` (\n  `n` int(11) unsigned NOT NULL\n) ENGINE=InnoDB;\n");
    try {
        init_sqlite_db(db);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("broken"), std::string::npos) << e.what();
    }
    // Nothing was kept, so the next start tries again instead of trusting a half-made file.
    EXPECT_LT(fs::file_size(db), 100u);
}

TEST_F(InitSqliteDb, TimeStampsDefaultToLocalTime) {
    // A zone eight hours away from UTC, so that a UTC default cannot pass for local time.
    struct ResetZone {
        // Restoring TZ does not by itself make the C library use it again; tzset reads the
        // variable anew for the tests that follow.
        ~ResetZone() { ::tzset(); }
    } reset_zone;  // destroyed after `zone` has put TZ back
    // In POSIX notation the sign is reversed: -8 means eight hours ahead of UTC, so 12:00 UTC is
    // 20:00 here.
    ScopedEnv zone{"TZ", "CST-8"};
    ::tzset();
    init_sqlite_db(db);
    Peek p(db);
    // The first 16 characters are the date, hour and minute. The time is taken before and after
    // the inserts because the minute may change between them: with 10:59 before and 11:00 after,
    // either one is accepted.
    const std::string before = now_local().substr(0, 16);
    ASSERT_EQ(p.exec("INSERT INTO op_logs(action) VALUES('login')"), SQLITE_OK);
    ASSERT_EQ(p.exec("INSERT INTO households(household_no) VALUES('H1')"), SQLITE_OK);
    const std::string after = now_local().substr(0, 16);
    for (const auto& stamp : {p.value("SELECT created_at FROM op_logs"), p.value("SELECT created_at FROM households"),
                              p.value("SELECT updated_at FROM households")}) {
        SCOPED_TRACE(stamp);
        ASSERT_EQ(stamp.size(), 19u);
        const auto minute = stamp.substr(0, 16);
        EXPECT_TRUE(minute == before || minute == after);
    }
}

TEST_F(InitSqliteDb, GeneratedPasswordFileIsPrivateAndMatchesTheAdmin) {
    // Overrides the fixture's password for this test, so that the bootstrap has to generate one
    // and store it in a file.
    ScopedEnv no_password{"VAMOR_ADMIN_PASSWORD", std::nullopt};
    init_sqlite_db(db);

    const fs::path file = dir.path() / "initial_admin_password";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask leaves only the permission bits: the owner may read and write, and nobody else has
    // access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string password;
    std::getline(std::ifstream(file), password);
    EXPECT_EQ(password.size(), 16u);
    // Characters that are easily mistaken for one another when the password is typed from the file
    // must not appear.
    EXPECT_EQ(password.find_first_of("0O1lIo"), std::string::npos);

    Peek p(db);
    EXPECT_TRUE(auth::verify_password(password, p.value("SELECT password_hash FROM users")));
    EXPECT_EQ(first_admin_password(), password);  // read back, not generated again
}

TEST_F(InitSqliteDb, EmptySettingsAreNeverThePassword) {
    // A setting of spaces and a file with only a line break must both count as no password. A new
    // one is generated and replaces the blank content of the file, as the read below confirms.
    ScopedEnv blank{"VAMOR_ADMIN_PASSWORD", "   "};
    std::ofstream(dir.path() / "initial_admin_password") << "\n";
    const auto password = first_admin_password();
    EXPECT_EQ(password.size(), 16u);
    std::string stored;
    std::getline(std::ifstream(dir.path() / "initial_admin_password"), stored);
    EXPECT_EQ(stored, password);
}

TEST_F(InitSqliteDb, DefaultsAndUniqueKeysBehaveAsTheCodeExpects) {
    init_sqlite_db(db);
    Peek p(db);
    ASSERT_EQ(p.exec("INSERT INTO users(username, password_hash, display_name, role) VALUES('u','h','U','staff')"),
              SQLITE_OK);
    EXPECT_EQ(p.value("SELECT status FROM users WHERE username='u'"), "1");
    // The username is taken, so the unique key must refuse the row. This also shows that unique
    // keys of the dump survive as working indexes and not only by name.
    EXPECT_EQ(p.exec("INSERT INTO users(username, password_hash, role) VALUES('u','h','staff')"), SQLITE_CONSTRAINT);

    ASSERT_EQ(p.exec("INSERT INTO residents(name) VALUES('张三')"), SQLITE_OK);
    EXPECT_EQ(p.value("SELECT life_status FROM residents"), "在世");

    ASSERT_EQ(p.exec("INSERT OR IGNORE INTO grid_buildings(grid_id, building) VALUES(1, 'A栋')"), SQLITE_OK);
    // The repeated pair is skipped without an error, which works only because a unique index
    // covers grid and building together; without it the count below would be 2.
    ASSERT_EQ(p.exec("INSERT OR IGNORE INTO grid_buildings(grid_id, building) VALUES(1, 'A栋')"), SQLITE_OK);
    EXPECT_EQ(p.value("SELECT COUNT(*) FROM grid_buildings"), "1");

    ASSERT_EQ(p.exec("INSERT INTO grid_staff(grid_id, user_id, is_leader) VALUES(1, 2, 0)"), SQLITE_OK);
    // Only is_leader differs from the row before, and the insert must still fail: a user appears
    // at most once per grid, whatever the role.
    EXPECT_EQ(p.exec("INSERT INTO grid_staff(grid_id, user_id, is_leader) VALUES(1, 2, 1)"), SQLITE_CONSTRAINT);
}

TEST(DatabaseFile, UsesTrimmedEnvironmentOrTheDataFolder) {
    test::TempDir dir;
    ScopedEnv data{"VAMOR_DATA_DIR", dir.path().string()};
    {
        // The inner scope ends before the variable is set again below, so the default path and the
        // override are tested apart.
        ScopedEnv path{"VAMOR_SQLITE_PATH", std::nullopt};
        EXPECT_EQ(platform::database_file(), dir.path() / "vamor.db");
    }
    ScopedEnv path{"VAMOR_SQLITE_PATH", " /tmp/x/v.db\t"};
    EXPECT_EQ(platform::database_file(), fs::path("/tmp/x/v.db"));
}

}  // namespace
}  // namespace vamor::db
