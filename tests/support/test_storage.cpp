/*
 * Gives each test a database of its own on the backend chosen by the environment. For SQLite it
 * copies a file bootstrapped once per process into the test's temporary folder; for MySQL it
 * creates a uniquely named database, loads the schema and drops the database again in the
 * destructor. The settings built in the constructor serve both direct connections and
 * export_environment().
 */
#include "support/test_storage.hpp"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "api/auth/password.hpp"
#include "api/storage/bootstrap_sqlite.hpp"
#include "api/storage/mysql_connection.hpp"
#include "common/text.hpp"

namespace vamor::test {
namespace fs = std::filesystem;
namespace {

std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return v && *v ? v : fallback;
}

// bcrypt at 12 rounds is slow under the sanitizers: hash the shared test password once.
const std::string& admin_hash() {
    static const std::string h = auth::hash_password(kAdminPassword);
    return h;
}

// bcrypt dominates a fresh bootstrap; tests copy one bootstrapped file instead.
const fs::path& bootstrapped_template() {
    // Declared before `file` because the template is created inside it; the folder and the
    // template are removed at process exit.
    static TempDir dir;
    static const fs::path file = [] {
        fs::path f = dir.path() / "template.db";
        db::init_sqlite_db(f, kAdminPassword);
        return f;
    }();
    return file;
}

void load_mysql_schema(db::Connection& c) {
    load_base_schema(c);
    c.execute("INSERT INTO users(username, password_hash, display_name, role, status) VALUES(%s,%s,%s,%s,1)",
              {"admin", admin_hash(), "系统管理员", "admin"});
    c.execute("INSERT INTO app_settings(k, v) VALUES(%s,%s)", {"village_name", "本村（单机版）"});
}

}  // namespace

void load_base_schema(db::Connection& c) {
    std::ifstream in(db::find_schema_file());
    std::stringstream ss;
    ss << in.rdbuf();
    // Runs only the CREATE TABLE statements and skips the rest of the file. The upper-cased,
    // trimmed copy serves the comparison alone; the statement is executed as written.
    for (const auto& stmt : db::split_statements(ss.str()))
        if (ascii_upper(trim(stmt)).rfind("CREATE TABLE", 0) == 0) c.execute(stmt);
}

TempDir::TempDir() {
    // mkdtemp replaces the X's in this buffer, so path_ is taken from it only afterwards.
    std::string tmpl = (fs::temp_directory_path() / "vamor_test.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

db::Backend test_backend() {
    // Any value other than exactly "mysql" selects SQLite.
    return env_or("VAMOR_TEST_BACKEND", "sqlite") == "mysql" ? db::Backend::mysql : db::Backend::sqlite;
}

TestStorage::TestStorage(bool bootstrap) {
    settings_.backend = test_backend();
    if (settings_.backend == db::Backend::sqlite) {
        settings_.sqlite_path = (dir_.path() / "vamor.db").string();
        if (bootstrap) fs::copy_file(bootstrapped_template(), settings_.sqlite_path);
        // mysql_db_ stays empty here, which tells the destructor that there is no database to
        // drop.
        return;
    }
    static std::atomic<int> counter{0};
    // The process id separates test processes running in parallel, the counter the storages within
    // one: the second storage of process 4711 is vt_4711_1.
    mysql_db_ = "vt_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    auto& m = settings_.mysql;
    m.port = static_cast<unsigned>(std::stoi(env_or("VAMOR_TEST_MYSQL_PORT", "3306")));
    m.host = "127.0.0.1";
    m.user = env_or("VAMOR_TEST_MYSQL_USER", "vamor_test");
    m.password = env_or("VAMOR_TEST_MYSQL_PASSWORD", "");
    // Checked before the first connection, so without this variable no server is contacted,
    // despite the port fallback above.
    if (!std::getenv("VAMOR_TEST_MYSQL_PORT")) throw std::runtime_error("MySQL tests need tests/with_mariadb.sh");
    {
        // The database does not exist yet, so this connection names none. The DROP clears what an
        // earlier process with the same id may have left.
        m.database.clear();
        auto server = db::connect_mysql(m);
        server->execute("DROP DATABASE IF EXISTS `" + mysql_db_ + "`");
        server->execute("CREATE DATABASE `" + mysql_db_ + "` CHARACTER SET utf8mb4");
    }
    m.database = mysql_db_;
    if (bootstrap) {
        auto c = db::connect_mysql(m);
        load_mysql_schema(*c);
    }
}

TestStorage::~TestStorage() {
    if (mysql_db_.empty()) return;
    try {
        auto m = settings_.mysql;
        m.database.clear();
        db::connect_mysql(m)->execute("DROP DATABASE IF EXISTS `" + mysql_db_ + "`");
    } catch (...) {
    }
}

// The variables stay set for the whole process after this storage is gone, and those of the other
// backend are left as they were.
void TestStorage::export_environment() const {
    ::setenv("VAMOR_DATA_DIR", dir_.path().c_str(), 1);
    ::setenv("VAMOR_ADMIN_PASSWORD", kAdminPassword, 1);
    if (settings_.backend == db::Backend::sqlite) {
        ::setenv("VAMOR_DB_MODE", "sqlite", 1);
        ::setenv("VAMOR_SQLITE_PATH", settings_.sqlite_path.c_str(), 1);
        return;
    }
    const auto& m = settings_.mysql;
    ::setenv("VAMOR_DB_MODE", "mysql", 1);
    ::setenv("VAMOR_DB_HOST", m.host.c_str(), 1);
    ::setenv("VAMOR_DB_PORT", std::to_string(m.port).c_str(), 1);
    ::setenv("VAMOR_DB_USER", m.user.c_str(), 1);
    ::setenv("VAMOR_DB_PASSWORD", m.password.c_str(), 1);
    ::setenv("VAMOR_DB_NAME", m.database.c_str(), 1);
}

}  // namespace vamor::test
