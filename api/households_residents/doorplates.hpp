// Doorplates of houses and the address label of register lists. A house's doorplate comes from
// the head of its first living household (lowest id, head name not blank, not soft-deleted):
// group name + head name + "屋", and "屋2", "屋3" … for further houses of the same pair.
//
// Working the doorplates out touches every household, so it is done only when something changed:
// a list read first asks the database for a fingerprint of what the doorplates are made of (the
// households' houses, heads, groups and deletion marks, the group names and the stored room
// numbers) and reuses the doorplates worked out at that fingerprint, whoever wrote in between.
// A household write brings up to date only the houses its change can reach (HouseDoorplateUpdate).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/storage/db.hpp"

namespace vamor::api {

// "<group><head>屋", with index + 1 appended for an index above 0; "" for a blank head name.
std::string fmt_house_doorplate(std::string_view group_name, std::string_view head_name, int index = 0);
// The doorplate (index 0) followed by "（n人）" when member_count (read as an integer) is above 0;
// "" when there is no doorplate.
std::string fmt_house_address_label(std::string_view group_name, std::string_view head_name, const Json& member_count);

struct HouseDoorplate {
    std::string head_name;
    std::string doorplate;
    std::string room_no;  // the stored room number
};
using HouseDoorplates = std::map<std::int64_t, HouseDoorplate>;

// House id → doorplate, for every house that has one, worked out afresh. Never throws: no
// doorplates on failure.
HouseDoorplates house_doorplate_map(db::Connection& conn);
// Writes each doorplate into its house's room_no where the trimmed room_no differs; the number of
// houses changed. Throws what the update throws.
int apply_house_doorplates(db::Connection& conn);
// apply_house_doorplates, ignoring its failure (SQLite keeps the rest of the block).
void apply_house_doorplates_quietly(db::Connection& conn);
// Adds head_name and doorplate to house rows (and the doorplate as room_no), after applying the
// doorplates first when `persist`.
void attach_house_doorplates(db::Connection& conn, std::vector<db::Row>& rows, bool persist);

// The doorplates after a write that changes the households of a few houses (adds, moves, renames,
// regroups or deletes a household): `before` notes what those houses are named after, on the
// write's connection before the write; `apply_quietly` after the write stores the doorplates of
// every house whose doorplate that change can alter (those houses and the houses named after the
// same group and head, before or after), ignoring failures like apply_house_doorplates_quietly.
class HouseDoorplateUpdate {
public:
    // `house_ids`: the houses whose households the write changes (nulls and repeats are skipped).
    static HouseDoorplateUpdate before(db::Connection& conn, const std::vector<Json>& house_ids) noexcept;
    void apply_quietly(db::Connection& conn) const noexcept;

private:
    using Pair = std::pair<std::string, std::string>;  // (group name, head name), both trimmed
    std::vector<std::int64_t> houses_;
    std::set<Pair> pairs_before_;
    bool everything_ = false;  // the houses could not be read: apply every doorplate
};

}  // namespace vamor::api
