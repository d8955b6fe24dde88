// Storage for one test: a temporary SQLite file made by the bootstrap, or a fresh database on the
// MariaDB server that tests/with_mariadb.sh started (VAMOR_TEST_BACKEND=mysql), loaded from the
// same base schema file and given the same first administrator and village name.
#pragma once

#include <filesystem>
#include <string>

#include "api/storage/db.hpp"

namespace vamor::test {

// A temporary folder, removed with everything in it at the end of its scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The backend this test run is for: VAMOR_TEST_BACKEND ("sqlite", the default, or "mysql").
db::Backend test_backend();

// The tables of the base schema file, created on a MySQL connection as the MySQL tools would.
void load_base_schema(db::Connection& c);

// The first administrator password used by every test storage.
inline constexpr const char* kAdminPassword = "Admin#Test1";

class TestStorage {
public:
    // `bootstrap` false gives an empty SQLite file path / an empty MySQL database.
    explicit TestStorage(bool bootstrap = true);
    ~TestStorage();
    TestStorage(const TestStorage&) = delete;
    TestStorage& operator=(const TestStorage&) = delete;

    const db::StorageSettings& settings() const { return settings_; }
    std::unique_ptr<db::Connection> connect() const { return db::connect(settings_); }
    db::Block block() const { return db::Block(connect()); }
    const std::filesystem::path& dir() const { return dir_.path(); }
    // Sets VAMOR_DB_MODE, VAMOR_SQLITE_PATH / VAMOR_DB_*, VAMOR_DATA_DIR and VAMOR_ADMIN_PASSWORD
    // so that code reading the environment finds this storage.
    void export_environment() const;

private:
    TempDir dir_;
    db::StorageSettings settings_;
    std::string mysql_db_;  // the database created for this test (mysql only)
};

}  // namespace vamor::test
