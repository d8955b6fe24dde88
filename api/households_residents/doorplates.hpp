// Doorplates of houses and the address label of register lists. A house's doorplate comes from
// the head of its first living household (lowest id, head name not blank, not soft-deleted):
// group name + head name + "屋", and "屋2", "屋3" … for further houses of the same pair.
#pragma once

#include <cstdint>
#include <map>
#include <string>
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
// House id → doorplate, for every house that has one. Never throws: no doorplates on failure.
std::map<std::int64_t, HouseDoorplate> house_doorplate_map(db::Connection& conn);
// Writes each doorplate into its house's room_no where the trimmed room_no differs; the number of
// houses changed. Throws what the update throws.
int apply_house_doorplates(db::Connection& conn);
// apply_house_doorplates, ignoring its failure (SQLite keeps the rest of the block).
void apply_house_doorplates_quietly(db::Connection& conn);
// Adds head_name and doorplate to house rows (and the doorplate as room_no), after applying the
// doorplates first when `persist`.
void attach_house_doorplates(db::Connection& conn, std::vector<db::Row>& rows, bool persist);

}  // namespace vamor::api
