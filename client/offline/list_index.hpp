// The cache's rows as the residents list reads them, kept in list order in memory beside the
// database that holds their payloads: the columns the filters read (the searched ones folded into
// one text), and the living members of each household. An answer is one pass over it in order:
// nothing to sort, and no household count to redo. A search text is looked for in one block that
// holds the searched text of every row in list order, so rows without it are never visited.
// Not thread-safe (the cache's lock guards it).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/offline/cache_query.hpp"

namespace vamor::client::offline {

// One cached row's columns, as stored (a null column as an empty text / no value).
struct RowColumns {
    std::int64_t id = 0;
    std::string name, id_card, phone, address, room_no, group_name, head_name, building;  // searched
    std::string gender, relation, life_status, household_no, special_tags, birth_date;
    std::optional<std::string> death_date;
    std::optional<std::int64_t> household_id, group_id, age;
};

class ListIndex {
public:
    // Adds the row, or replaces the row with its id.
    void put(const RowColumns& row);
    void erase(std::int64_t id);
    void clear();
    std::size_t size() const { return by_id_.size(); }

    struct Selection {
        std::int64_t total = 0;           // rows the query keeps
        std::vector<std::int64_t> page;   // ids of the kept rows from `from`, at most `count`, in list order
        bool age_unknown_masked = false;  // an age filter met a masked number that did not tell the age
    };
    Selection select(const CacheQuery& query, std::size_t from, std::size_t count) const;

    // Living members of each household with an id above 0 (rows whose life status is empty or 在世).
    const std::map<std::int64_t, std::int64_t>& living_members() const { return living_; }

private:
    // One row, its texts in one block: the searched columns (ASCII letters lower-cased), then life
    // status, gender, building, relation and special tags (the last three lower-cased), birth
    // date, ID-card number and death date, each ended by a byte that UTF-8 text never holds.
    struct Row {
        std::int64_t id = 0, household_id = 0;
        std::optional<std::int64_t> group_id, age;
        bool living = false, has_death_date = false;
        std::uint32_t searched_size = 0;  // the bytes of `text` that a search text is looked for in
        std::string text;
    };
    struct Details {
        std::string_view life_status, gender, building, relation, special_tags, birth_date, id_card, death_date;
    };
    static Details details_of(const Row& row);
    bool keeps(const Row& row, const Details& d, const CacheQuery& q, const std::string& building,
               const std::string& relation, const std::string& special) const;
    void count(const Row& row, int delta);
    // Lays out the rows for the next answer after changes: only answers read the layout, so
    // writes (every page of a sync, every list answer written while online) leave it stale.
    void settle() const;

    std::map<ListKey, Row> rows_;
    std::unordered_map<std::int64_t, std::map<ListKey, Row>::iterator> by_id_;
    std::map<std::int64_t, std::int64_t> living_;
    // The rows in list order, laid out for answers; stale after a change until settle().
    struct Layout {
        bool stale = false;
        std::vector<const Row*> rows;
        std::vector<unsigned char> living;  // per row
        std::string searched;               // every row's searched text, one after the other
        std::vector<std::size_t> ends;      // per row, the end of its text in `searched`
    };
    mutable Layout layout_;
};

}  // namespace vamor::client::offline
