// One signed-in account's copy of the residents list: an SQLite database in the account's own
// file, each row sealed for this user like the remembered passwords (a copy taken by another user
// or from another machine opens none of them). It holds only what that account received from the
// service, so a viewer's copy holds masked numbers only.
//
// In memory only what a search needs: the rows in list order (list_index.hpp), so that an answer
// is one pass over them, and only the page's rows are read from the file. Writes go to the file
// as they happen, and only for rows that changed.
//
// Thread-safe: every operation takes the cache's own lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/offline/cache_query.hpp"
#include "client/offline/list_index.hpp"
#include "common/json.hpp"
#include "platform/protect.hpp"

struct sqlite3;

namespace vamor::client::offline {

class ResidentCache {
public:
    // The cache kept in `file`: its rows that open for this user (the others are dropped); a file
    // that is no such cache is replaced by an empty one. Throws when the file cannot be made.
    explicit ResidentCache(std::filesystem::path file);
    ~ResidentCache();
    ResidentCache(const ResidentCache&) = delete;
    ResidentCache& operator=(const ResidentCache&) = delete;

    const std::filesystem::path& file() const { return file_; }
    std::int64_t row_count() const;
    // The time of the last write, seconds since 1970; 0 when never written.
    double last_sync() const;

    // Writes every record of `items` whose id is above 0 (an existing row is replaced whole), in
    // one transaction, and stamps each of them seen at `at`; a record that is the same as its
    // stored row is not written again. Gives the number of records the cache now holds as given.
    std::size_t upsert(const Json& items, double at);
    // Deletes the rows last seen before `at`; gives the number deleted.
    std::size_t prune_before(double at);

    // The rows `query` keeps, in list order, with the page's items (payloads completed) and the
    // living-member counts; see cache_query.hpp.
    Json answer(const CacheQuery& query) const;

    // Moves the writes since the last save from the database's journal into its file (mode 0600);
    // they are safe in the journal already. Throws when that fails.
    void save_if_changed();

private:
    void exec(const char* sql) const;
    void load_index();
    std::optional<Json> item_of(std::string_view sealed) const;

    std::filesystem::path file_;
    mutable std::recursive_mutex mutex_;
    platform::Protector protector_;
    sqlite3* db_ = nullptr;
    ListIndex index_;
    // Per row, its payload's digest and when a write last gave it (stored or the same again).
    struct Mark {
        std::uint64_t digest = 0;
        double seen = 0;
    };
    std::unordered_map<std::int64_t, Mark> marks_;
    bool changed_ = false;
};

}  // namespace vamor::client::offline
