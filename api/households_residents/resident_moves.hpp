// A resident's life events in the register: moving into a household or out of every household,
// registering a death (the person leaves the household for the deceased list, which remembers
// the household in last_household_id) and undoing it. The single routes, and the steps the batch
// forms of household_events.hpp share with them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api/app.hpp"
#include "api/households_residents/change_log.hpp"

namespace vamor::api {

// POST /api/residents/move, POST /api/residents/{rid}/decease, POST /api/residents/{rid}/revive.
void register_resident_moves(App& app, const Services& s);

inline constexpr const char* kDeceasedCannotMove = "已故人员不可迁入迁出";

// What a move sends besides its people: the target household (null or 0: none), the relation and
// the detail, both as sent.
struct MoveFields {
    std::optional<std::int64_t> household_id;
    std::string relation;
    std::string detail;
};
MoveFields read_move_fields(web::Fields& f);

// What a death registration sends: the date, and the cause, remark and detail trimmed.
struct DeceaseFields {
    std::string death_date, death_cause, death_remark, detail;
};
DeceaseFields read_decease_fields(web::Fields& f);

// One move of a resident already read (a row of residents).
struct ResidentMove {
    Json user_id;
    const db::Row& resident;
    std::optional<std::int64_t> target;  // nullopt: out of every household
    std::string relation;                // empty: the current relation stays
    std::string detail;
    bool relation_row = true;  // write the relation_change row when the relation text changes
    std::size_t value_max = kChangeValueMax;
};
// Sets the household and relation and writes the change rows: the resident's household_id row,
// the relation row, the member rows of the household left and of the target. Gives the action
// ("move_in" with a target, else "move_out").
std::string move_resident(db::Connection& conn, const ResidentMove& move);

// One death registration of a living resident already read.
struct ResidentDecease {
    Json user_id;
    const db::Row& resident;
    std::string death_date;  // YYYY-MM-DD
    std::string cause;
    std::string remark;
    std::string detail;  // with its suffixes (decease_detail)
    bool household_id_row = true;  // the batch form leaves out the resident's household_id row
    std::size_t value_max = kChangeValueMax;
};
// Takes the resident out of their household into the deceased list and writes the change rows.
void decease_resident(db::Connection& conn, const ResidentDecease& decease);

// `base` followed by "；原因：<cause>" when there is a cause and "；已从户籍户#<id>移出" when the
// resident had a household.
std::string decease_detail(std::string base, const std::string& cause, const Json& household_id);

// The household id of a row's column, or nullopt for none (null or not positive).
std::optional<std::int64_t> household_of(const Json& value);

}  // namespace vamor::api
