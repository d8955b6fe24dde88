#include "api/households_residents/doorplates.hpp"

#include <memory>
#include <mutex>

#include "api/services.hpp"
#include "api/sql_in_list.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

using Pair = std::pair<std::string, std::string>;  // (group name, head name), both trimmed

// The household a house is named after: the lowest id whose head name is not blank. SQL's TRIM
// only removes blanks, so heads of other white space (U+3000) are weeded out here.
struct FirstHousehold {
    std::int64_t id = 0;
    std::string head;
    std::string group;
    std::string room_no;  // the house's stored room number
};
using FirstHouseholds = std::map<std::int64_t, FirstHousehold>;  // by house id

void keep_first(FirstHouseholds& firsts, const db::Row& row) {
    std::string head = trim(string_or_empty(row["head_name"]));
    if (head.empty()) return;
    const std::int64_t id = json_int(row["id"]);
    auto [it, added] = firsts.try_emplace(json_int(row["house_id"]));
    if (!added && it->second.id < id) return;
    it->second = {id, std::move(head), trim(string_or_empty(row["group_name"])), string_or_empty(row["room_no"])};
}

// The named (and, with `live_only`, not soft-deleted) households of existing houses, with their
// group's name and their house's room number; `lead` comes first in the column list.
std::string named_households_sql(bool live_only, std::string_view lead = {}) {
    return "SELECT " + std::string(lead) +
           "h.house_id, h.id, h.head_name, vg.name AS group_name, ho.room_no FROM households h "
           "JOIN houses ho ON ho.id=h.house_id LEFT JOIN village_groups vg ON vg.id=h.group_id "
           "WHERE h.head_name IS NOT NULL AND TRIM(h.head_name)<>''" +
           (live_only ? " AND (h.deleted_at IS NULL OR h.deleted_at='')" : "");
}

// A digest of everything the doorplates are made of. It changes with any insert, update or
// delete of those columns, whichever connection or process made it; SQLite sums a 64-bit hash of
// each row (an aggregate of our SQLite connections), MySQL two CRC-32s of each row.
std::string fingerprint_sql(bool sqlite) {
    if (sqlite)
        return "(SELECT vamor_fingerprint(id, house_id, head_name, group_id, deleted_at) FROM households) || ':' || "
               "(SELECT vamor_fingerprint(id, room_no) FROM houses) || ':' || "
               "(SELECT vamor_fingerprint(id, name) FROM village_groups)";
    const auto digest = [](const char* table, const char* columns) {
        return std::string("(SELECT CONCAT(COUNT(*), '/', COALESCE(SUM(CRC32(r)), 0), '/', COALESCE(SUM(CRC32(REVERSE(r))), 0)) "
                           "FROM (SELECT CONCAT_WS(CHAR(31), ") +
               columns + ") AS r FROM " + table + ") d)";
    };
    return "CONCAT_WS(':', " +
           digest("households",
                  "id, IFNULL(house_id, CHAR(30)), IFNULL(head_name, CHAR(30)), IFNULL(group_id, CHAR(30)), "
                  "IFNULL(deleted_at, CHAR(30))") +
           ", " + digest("houses", "id, IFNULL(room_no, CHAR(30))") + ", " +
           digest("village_groups", "id, IFNULL(name, CHAR(30))") + ")";
}

std::optional<std::string> fingerprint(db::Connection& conn) {
    try {
        const Json fp = conn.fetch_value("SELECT " + fingerprint_sql(conn.is_sqlite()) + " AS fp");
        if (fp.is_string()) return (conn.is_sqlite() ? "sqlite:" : "mysql:") + fp.get<std::string>();
    } catch (const std::exception&) {
        // Worked out afresh every time instead.
    }
    return std::nullopt;
}

// The first households of every house, with the fingerprint of the state they were read from
// (one statement, so both come from the same moment); without a fingerprint when only the plain
// reads work (a table without the soft-deletion column).
struct Register {
    FirstHouseholds firsts;
    std::optional<std::string> fingerprint;
};

Register read_register(db::Connection& conn) {
    Register reg;
    const std::string backend = conn.is_sqlite() ? "sqlite:" : "mysql:";
    try {
        for (const auto& row :
             conn.fetch_all("SELECT 0 AS part, NULL AS house_id, NULL AS id, " + fingerprint_sql(conn.is_sqlite()) +
                            " AS head_name, NULL AS group_name, NULL AS room_no UNION ALL " +
                            named_households_sql(true, "1 AS part, "))) {
            if (json_int(row["part"]) == 0) reg.fingerprint = backend + string_or_empty(row["head_name"]);
            else keep_first(reg.firsts, row);
        }
        return reg;
    } catch (const std::exception&) {
        reg = {};
    }
    for (const bool live_only : {true, false}) {
        try {
            for (const auto& row : conn.fetch_all(named_households_sql(live_only))) keep_first(reg.firsts, row);
            return reg;
        } catch (const std::exception&) {
            reg = {};
        }
    }
    return reg;
}

// Doorplates numbered within each (group, head) pair by ascending house id; with `only`, just
// the houses of those pairs (`firsts` then holds every house of each).
HouseDoorplates number_doorplates(const FirstHouseholds& firsts, const std::set<Pair>* only = nullptr) {
    HouseDoorplates plates;
    std::map<Pair, int> seen;  // pair → houses so far
    for (const auto& [house, first] : firsts) {
        Pair pair{first.group, first.head};
        if (only && !only->count(pair)) continue;
        const int index = seen[pair]++;
        plates[house] = {first.head, fmt_house_doorplate(first.group, first.head, index), first.room_no};
    }
    return plates;
}

// (doorplate, house id) of the houses whose trimmed room_no is not their doorplate.
std::vector<db::Params> room_no_changes(const HouseDoorplates& plates) {
    std::vector<db::Params> changes;
    for (const auto& [id, plate] : plates)
        if (trim(plate.room_no) != plate.doorplate) changes.push_back({plate.doorplate, id});
    return changes;
}

int store_room_nos(db::Connection& conn, HouseDoorplates& plates) {
    const auto changes = room_no_changes(plates);
    if (changes.empty()) return 0;
    conn.executemany("UPDATE houses SET room_no=%s WHERE id=%s", changes);
    for (auto& [id, plate] : plates) plate.room_no = plate.doorplate;
    return static_cast<int>(changes.size());
}

// Doorplates already stored, by the fingerprint of the register they were worked out from. A
// few entries, so that the databases of one process (a test run) do not push each other out.
class DoorplateCache {
public:
    std::shared_ptr<const HouseDoorplates> find(const std::string& fp) {
        std::lock_guard lock(mutex_);
        for (const auto& [key, plates] : entries_)
            if (key == fp) return plates;
        return nullptr;
    }
    void keep(const std::string& fp, std::shared_ptr<const HouseDoorplates> plates) {
        std::lock_guard lock(mutex_);
        if (entries_.size() >= kEntries) entries_.erase(entries_.begin());
        entries_.emplace_back(fp, std::move(plates));
    }

private:
    static constexpr std::size_t kEntries = 4;
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::shared_ptr<const HouseDoorplates>>> entries_;
};

DoorplateCache& cache() {
    static DoorplateCache c;
    return c;
}

enum class Store { no, quietly, or_throw };

// The doorplates of the register as it stands: remembered ones when nothing they are made of has
// changed since they were stored; otherwise worked out, stored into room_no as `store` says
// (`stored` counts the houses changed), and remembered once nothing was left to store.
std::shared_ptr<const HouseDoorplates> current_doorplates(db::Connection& conn, Store store, int& stored) {
    stored = 0;
    if (const auto fp = fingerprint(conn))
        if (auto known = cache().find(*fp)) return known;
    const Register reg = read_register(conn);
    auto plates = std::make_shared<HouseDoorplates>(number_doorplates(reg.firsts));
    try {
        if (store != Store::no) stored = store_room_nos(conn, *plates);
    } catch (const std::exception&) {
        if (store == Store::or_throw) throw;
        return plates;  // shown all the same; stored at the next successful read or write
    }
    // After a store the fingerprint has moved on: the next read remembers them.
    if (stored == 0 && reg.fingerprint && room_no_changes(*plates).empty()) cache().keep(*reg.fingerprint, plates);
    return plates;
}

}  // namespace

std::string fmt_house_doorplate(std::string_view group_name, std::string_view head_name, int index) {
    const std::string head = trim(head_name);
    if (head.empty()) return {};
    std::string plate = trim(group_name) + head + "屋";
    if (index > 0) plate += std::to_string(index + 1);
    return plate;
}

std::string fmt_house_address_label(std::string_view group_name, std::string_view head_name, const Json& member_count) {
    std::string label = fmt_house_doorplate(group_name, head_name);
    if (label.empty()) return label;
    if (const std::int64_t n = json_int(member_count); n > 0) label += "（" + std::to_string(n) + "人）";
    return label;
}

HouseDoorplates house_doorplate_map(db::Connection& conn) { return number_doorplates(read_register(conn).firsts); }

int apply_house_doorplates(db::Connection& conn) {
    int stored = 0;
    current_doorplates(conn, Store::or_throw, stored);
    return stored;
}

void apply_house_doorplates_quietly(db::Connection& conn) {
    try {
        apply_house_doorplates(conn);
    } catch (const std::exception&) {
        // The doorplates follow at the next write or list read.
    }
}

void attach_house_doorplates(db::Connection& conn, std::vector<db::Row>& rows, bool persist) {
    if (rows.empty()) return;
    int stored = 0;
    const auto plates = current_doorplates(conn, persist ? Store::quietly : Store::no, stored);
    for (auto& row : rows) {
        const auto it = plates->find(json_int(row["id"]));
        if (it != plates->end()) {
            row["head_name"] = it->second.head_name;
            row["doorplate"] = it->second.doorplate;
            row["room_no"] = it->second.doorplate;
        } else {
            if (!row.contains("head_name") || row["head_name"].is_null()) row["head_name"] = "";
            row["doorplate"] = trim(string_or_empty(row["room_no"]));
        }
    }
}

namespace {

// The first households of `houses`.
FirstHouseholds firsts_of_houses(db::Connection& conn, const std::vector<std::int64_t>& houses) {
    FirstHouseholds firsts;
    if (houses.empty()) return firsts;
    const db::Params params(houses.begin(), houses.end());
    for (const auto& row :
         conn.fetch_all(named_households_sql(true) + " AND h.house_id IN (" + placeholders(houses.size()) + ")", params))
        keep_first(firsts, row);
    return firsts;
}

}  // namespace

HouseDoorplateUpdate HouseDoorplateUpdate::before(db::Connection& conn, const std::vector<Json>& house_ids) noexcept {
    HouseDoorplateUpdate update;
    try {
        for (const auto& id : distinct_positive_ids(house_ids)) update.houses_.push_back(json_int(id));
        for (const auto& [house, first] : firsts_of_houses(conn, update.houses_))
            update.pairs_before_.insert({first.group, first.head});
    } catch (const std::exception&) {
        update.everything_ = true;
    }
    return update;
}

void HouseDoorplateUpdate::apply_quietly(db::Connection& conn) const noexcept {
    if (everything_) return apply_house_doorplates_quietly(conn);
    try {
        // A house's doorplate changes when its own pair changes, or when a house of lower id joins
        // or leaves its pair: only the pairs of these houses, before and after, can move.
        std::set<Pair> pairs = pairs_before_;
        for (const auto& [house, first] : firsts_of_houses(conn, houses_)) pairs.insert({first.group, first.head});
        if (pairs.empty()) return;
        // Every house of a pair has a household whose head name contains the pair's head: those
        // houses are found by one pass over the names, and only they are numbered.
        std::set<std::string> heads;
        for (const auto& pair : pairs) heads.insert(pair.second);
        std::string any;
        db::Params params;
        for (const auto& head : heads) {
            any += any.empty() ? "instr(head_name, %s) > 0" : " OR instr(head_name, %s) > 0";
            params.push_back(head);
        }
        FirstHouseholds firsts;
        for (const auto& row : conn.fetch_all(named_households_sql(true) +
                                                  " AND h.house_id IN (SELECT house_id FROM households WHERE "
                                                  "house_id IS NOT NULL AND (" + any + "))",
                                              params))
            keep_first(firsts, row);
        HouseDoorplates plates = number_doorplates(firsts, &pairs);
        store_room_nos(conn, plates);
    } catch (const std::exception&) {
        // Stored at the next list read, which finds the register changed.
    }
}

}  // namespace vamor::api
