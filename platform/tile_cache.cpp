/*
 * Keeps map tiles in one SQLite table through short-lived prepared statements on a single
 * connection. The constructor opens the file and makes the table, so a finished object holds an
 * open handle until its destructor closes it. Each get or put prepares its own Statement, binds
 * the four key values and takes one step; nothing but the handle lasts between calls.
 */
#include "platform/tile_cache.hpp"

#include <sqlite3.h>

#include <stdexcept>

namespace vamor::platform {
namespace {

// Finalizes its prepared statement on every way out of get and put, exceptions included. SQLite
// numbers parameters from 1: the key takes ?1 to ?4, put's data ?5.
struct Statement {
    sqlite3_stmt* s = nullptr;
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(s); }
    void bind_key(const std::string& layer, int z, int x, int y) {
        sqlite3_bind_text(s, 1, layer.data(), static_cast<int>(layer.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(s, 2, z);
        sqlite3_bind_int(s, 3, x);
        sqlite3_bind_int(s, 4, y);
    }
};

}  // namespace

TileCache::TileCache(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) {
        const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
        // A constructor that throws gets no destructor call, and SQLite can leave a handle even
        // after a failed open, so it is closed here.
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error("无法打开地图缓存：" + why);
    }
    sqlite3_busy_timeout(db_, 3000);
    char* error = nullptr;
    if (sqlite3_exec(db_,
                     "CREATE TABLE IF NOT EXISTS tiles(layer TEXT NOT NULL, z INTEGER NOT NULL, x INTEGER NOT NULL, "
                     "y INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(layer, z, x, y))",
                     nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string why = error ? error : "";
        sqlite3_free(error);
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error("无法打开地图缓存：" + why);
    }
}

TileCache::~TileCache() { sqlite3_close(db_); }

std::optional<std::string> TileCache::get(const std::string& layer, int z, int x, int y) const {
    Statement st(db_, "SELECT data FROM tiles WHERE layer=?1 AND z=?2 AND x=?3 AND y=?4");
    st.bind_key(layer, z, x, y);
    if (sqlite3_step(st.s) != SQLITE_ROW) return std::nullopt;
    const void* data = sqlite3_column_blob(st.s, 0);
    const int n = sqlite3_column_bytes(st.s, 0);
    // SQLite gives a null pointer for a zero-length blob; such a tile comes back as an empty
    // string, not as none.
    return std::string(static_cast<const char*>(data), data ? static_cast<std::size_t>(n) : 0);
}

void TileCache::put(const std::string& layer, int z, int x, int y, const std::string& bytes) {
    Statement st(db_, "INSERT OR REPLACE INTO tiles(layer, z, x, y, data) VALUES(?1, ?2, ?3, ?4, ?5)");
    st.bind_key(layer, z, x, y);
    sqlite3_bind_blob(st.s, 5, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st.s) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
}

}  // namespace vamor::platform
