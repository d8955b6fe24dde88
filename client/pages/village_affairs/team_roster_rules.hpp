// The four team rosters' roles, titles, columns, rows, grid choices and the bodies their dialogs
// send (`/api/committee_members`). No Tk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/pages/households_residents/record_bodies.hpp"
#include "common/json.hpp"

namespace vamor::client {

// The roles of a team and its default role, as the service keeps them (the committee's for any
// other value).
const std::vector<std::string>& team_role_options(const std::string& team_type);
std::string team_default_role(const std::string& team_type);
// What a member of the team is called in titles and messages: 村委成员, 驻村干部, 理财小组成员, 网格员, 成员.
std::string team_title(const std::string& team_type);
// The heading of a roster column (its key when it has none).
std::string team_column_heading(const std::string& key);
// The cells of a member for `columns`: the status label (else 在任/卸任 from is_current), blanks for nulls.
std::vector<std::string> team_member_row(const Json& item, const std::vector<std::string>& columns);

// The role box of the edit dialog: the team's roles, with a stored role outside them added; and
// what it shows first (the stored role, else the default).
struct RoleOptions {
    std::vector<std::string> values;
    std::string preset;
};
RoleOptions team_role_choice(const std::string& team_type, const std::string& stored);

inline constexpr const char* kNoGrid = "（不挂网格）";
struct GridChoice {
    std::string label;
    Json id;  // null for kNoGrid
};
// (不挂网格) first, then each grid of a /api/grids answer ("items", else "list") by name, else "网格#<id>".
std::vector<GridChoice> grid_choices_from(const Json& answer);
// The grid box of a grid worker's edit: the choices (with the member's grid from the list answer
// added when the choices lack it) and the preset label.
struct GridPreset {
    std::vector<GridChoice> choices;
    std::string preset;
};
GridPreset member_grid_preset(std::vector<GridChoice> choices, const Json& item);
// The grid id of a label; null for kNoGrid or a label that is no choice.
Json grid_id_of(const std::vector<GridChoice>& choices, const std::string& label);

// POST of a resident added to `team_type`: texts role_title, duty_desc, term_start, term_end,
// address, remark. Every body here throws FormError for a term date that is no date.
Json team_add_body(const std::string& team_type, std::int64_t resident_id, const Texts& texts, const Json& grid_id);
// POST of a stationed cadre typed by hand: texts name, gender, phone, role_title, duty_desc, term_*,
// address, remark. Throws FormError "请填写姓名".
Json stationed_add_body(const Texts& texts);
// PUT of the edit dialog; `outsider` adds name, phone and gender; `grid_id` only for grid workers.
Json team_edit_body(const std::string& team_type, const Json& item, const Texts& texts, bool outsider,
                    const std::optional<Json>& grid_id);
// PUT that marks the member former or current again, everything else as stored.
Json team_toggle_body(const std::string& team_type, const Json& item, bool current);
// True when the member is an outsider: a stationed cadre without a resident.
bool team_outsider(const std::string& team_type, const Json& item);

}  // namespace vamor::client
