// The data folder holds the signing secret and every password hash: another local account must
// find it closed. Folders end 0700 and files 0600 — those made now, those an older version left
// wider, and SQLite's own -wal and -shm files.
#include "platform/private_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "api/storage/sqlite_connection.hpp"
#include "platform/paths.hpp"
#include "support/scoped_env.hpp"
#include "support/test_storage.hpp"

namespace vamor {
namespace {
namespace fs = std::filesystem;

// lstat() looks at a link itself instead of its target. If it fails, the zeroed struct gives mode
// 0, which matches none of the expected modes.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

void make_file(const fs::path& p, mode_t mode) {
    std::ofstream(p) << "x";
    // The mode is set after writing because the umask cuts the mode a new file gets. The temporary
    // stream is already closed by the end of the line above.
    fs::permissions(p, static_cast<fs::perms>(mode));
}

TEST(PrivateFiles, DataFolderAndWhatIsInItAreNarrowedOnFirstUse) {
    test::TempDir tmp;
    const fs::path data = tmp.path() / "data";
    const fs::path outside = tmp.path() / "shared.txt";
    fs::create_directories(data / "uploads");
    fs::permissions(data, static_cast<fs::perms>(0755));
    fs::permissions(data / "uploads", static_cast<fs::perms>(0775));
    make_file(data / "local_api.log", 0644);
    make_file(data / "uploads" / "20240101_scan.jpg", 0664);
    make_file(outside, 0644);
    fs::create_symlink(outside, data / "link.txt");

    test::ScopedEnv env("VAMOR_DATA_DIR", data.string());
    // This first call does the narrowing, so the wide modes have to be in place before it and the
    // mode checks have to follow it.
    EXPECT_EQ(platform::data_dir(), data);
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / "uploads"), 0700u);
    EXPECT_EQ(mode_of(data / "local_api.log"), 0600u);
    EXPECT_EQ(mode_of(data / "uploads" / "20240101_scan.jpg"), 0600u);
    EXPECT_EQ(mode_of(outside), 0644u);  // a link is neither narrowed nor followed

    // Neither this folder nor its parent exists yet, so config_dir() has to create both.
    const fs::path config = tmp.path() / "config" / "Vamor系统";
    test::ScopedEnv config_env("VAMOR_CONFIG_DIR", config.string());
    EXPECT_EQ(platform::config_dir(), config);
    EXPECT_EQ(mode_of(config), 0700u);

    // The file is new, so this checks the mode at creation, not the narrowing of an existing file.
    platform::append_private(data / "new.log", "一行\n");
    EXPECT_EQ(mode_of(data / "new.log"), 0600u);
    platform::make_private_dir(data / "backups");
    EXPECT_EQ(mode_of(data / "backups"), 0700u);
}

TEST(PrivateFiles, SqliteFilesAreTheOwnersAlone) {
    test::TempDir tmp;
    // With the folder open to others, privacy has to come from the modes of the database files
    // themselves.
    fs::permissions(tmp.path(), static_cast<fs::perms>(0755));  // a folder the service does not own
    const fs::path fresh = tmp.path() / "fresh.db";
    const fs::path older = tmp.path() / "older.db";
    {
        // The inner scope ends the block before the idle connections are closed and the modes
        // widened, so the loop below opens older.db anew with 0644 on disk.
        auto block = db::Block(db::connect_sqlite(older.string()));
        block->execute("CREATE TABLE t (v TEXT)");
        block->execute("INSERT INTO t(v) VALUES('x')");
    }
    db::close_idle_sqlite_connections();
    // SQLite normally removes -wal and -shm when the last connection closes, so they may be absent
    // here.
    for (const char* suffix : {"", "-wal", "-shm"})
        if (fs::exists(older.string() + suffix)) fs::permissions(older.string() + suffix, static_cast<fs::perms>(0644));

    for (const fs::path& path : {fresh, older}) {
        SCOPED_TRACE(path.filename().string());
        auto block = db::Block(db::connect_sqlite(path.string()));
        block->execute("CREATE TABLE IF NOT EXISTS t (v TEXT)");
        block->execute("INSERT INTO t(v) VALUES('x')");
        // The files are checked while the block is still open and after a write, because -wal and
        // -shm may not exist otherwise. The ASSERT keeps a missing file from being taken for a
        // private one.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            ASSERT_TRUE(fs::exists(path.string() + suffix)) << suffix;
            EXPECT_EQ(mode_of(path.string() + suffix), 0600u) << suffix;
        }
    }
    db::close_idle_sqlite_connections();
}

}  // namespace
}  // namespace vamor
