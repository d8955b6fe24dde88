// The on-disk cache of map tiles: one SQLite file (`map_tiles.db`) holding each fetched tile's
// bytes under its layer and its z/x/y address, kept from one opening of the map to the next.
// One object per thread that uses it; every call is its own statement.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

struct sqlite3;

namespace vamor::platform {

class TileCache {
public:
    // Opens (and creates, with its folder) the cache file; throws std::runtime_error when it can't.
    explicit TileCache(const std::filesystem::path& file);
    ~TileCache();
    TileCache(const TileCache&) = delete;
    TileCache& operator=(const TileCache&) = delete;

    // The stored bytes of a tile, none when it was never stored.
    std::optional<std::string> get(const std::string& layer, int z, int x, int y) const;
    // Stores (or replaces) a tile. Throws std::runtime_error when the write fails.
    void put(const std::string& layer, int z, int x, int y, const std::string& bytes);

private:
    sqlite3* db_ = nullptr;
};

}  // namespace vamor::platform
