// The client's vocabulary, fixed at start-up and read by every page: roles, relation-to-head terms,
// the list kinds (TAB_DEFS), the sidebar menus with the assistant's feature cards, the kind-to-menu
// map, column headings, the Windows 7 switch and the house-map opener.
// Tables are built once on first use (thread-safe) and never change afterwards.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/look.hpp"
#include "common/json.hpp"

namespace vamor::client {

class Api;

// ---- Roles -------------------------------------------------------------------------------------

struct RoleChoice {
    std::string label;  // "管理员"
    std::string code;   // "admin"
};
// admin "管理员", staff "录入员", viewer "只读", in this order.
const std::vector<RoleChoice>& ROLE_CHOICES();
const std::map<std::string, std::string>& ROLE_LABELS();  // code -> label
const std::map<std::string, std::string>& ROLE_EN();      // label -> code, built from ROLE_CHOICES
// The label of a role code, or the code itself when it has none.
std::string role_label(const std::string& code);

// ---- Relation to the head of household -----------------------------------------------------------

// The 54 terms, "户主" first, "其他" last.
const std::vector<std::string>& HEAD_RELATION_OPTIONS();

// ---- Page kinds ----------------------------------------------------------------------------------

using FieldLabel = std::pair<std::string, std::string>;  // record key, Chinese label

struct TabDef {
    std::string kind;   // page kind; also the collection /api/<kind> except for the three rosters
    std::string title;  // menu, tab and page title
    std::string group;  // "户籍信息", "村情管理" or "民政救助"
    std::vector<std::string> columns;  // record keys shown as table columns, in order
    std::string add_label;             // caption of the add button
    std::string mode;                  // register kinds: "resident", "household", "house", "group"; else empty
    std::string pick;                  // special lists: "resident" or "household"; else empty
    std::vector<FieldLabel> extra_fields;  // special lists: fields asked after the pick; else empty
    std::string team_type;             // the four rosters: "committee", "stationed", "finance", "grid"; else empty
    std::string hint;                  // hint line beside the page title
};

const std::vector<TabDef>& BASE_TABS();         // residents, households, houses, groups
const std::vector<TabDef>& SPECIAL_TABS();      // the fourteen special lists
const std::vector<TabDef>& TAB_DEFS();          // BASE_TABS then SPECIAL_TABS (18)
const std::vector<TabDef>& HUKOU_EXTRA_TABS();  // special lists of "户籍信息": veterans, party_members
const std::vector<TabDef>& VILLAGE_TABS();      // special lists of "村情管理": the four rosters
const std::vector<TabDef>& CIVIL_TABS();        // special lists of "民政救助": the other eight
// The definition of `kind`, or null.
const TabDef* find_tab_def(std::string_view kind);

// ---- Column headings -----------------------------------------------------------------------------

// Record key -> Chinese heading (84 keys).
const std::map<std::string, std::string>& COL_LABELS();
// Heading on screen: the label that `kind`'s extra_fields give `key`, else COL_LABELS, else the key.
std::string column_heading(std::string_view kind, const std::string& key);
// Heading in printed lists: COL_LABELS, else the key.
std::string print_heading(const std::string& key);

// ---- Menus ---------------------------------------------------------------------------------------

struct FeatureCard {
    std::string kind, title, desc;
    std::string tone;  // card background colour "#RRGGBB"
    bool operator==(const FeatureCard&) const = default;
};

struct MenuItem {
    std::string kind;   // page kind, or an action kind ("_check_update", "_password")
    std::string title;  // tab title
    bool operator==(const MenuItem&) const = default;
};

struct NavMenu {
    std::string id;
    std::string title;
    std::vector<MenuItem> items;
    bool admin_only = false;  // shown to administrators only
    bool card_home = false;   // opens on a page of feature cards instead of a tab
    std::vector<FeatureCard> feature_cards;  // card_home menus only
};

// The eight sidebar menus in order: office, hukou, cunqing, civil, assistant, analytics, system, personal.
const std::vector<NavMenu>& NAV_MENUS();
// Every item kind of NAV_MENUS (action kinds included) -> its menu id, and "todos" -> "office".
const std::map<std::string, std::string>& KIND_TO_MENU();
const NavMenu* find_menu(std::string_view id);

// ---- Windows 7 switch ----------------------------------------------------------------------------
// Every call reads the variable and the marker files afresh; none throws.

// True when `exe_dir` or its subfolder `_internal` holds a file "win7.mode"; unreadable folders count as not.
bool win7_marker_in(const std::filesystem::path& exe_dir);
// VAMOR_WIN7 trimmed and lower-cased is "1", "true", "yes" or "win7"; else the marker file beside
// the executable (the built program is always the packaged one on Linux).
bool is_win7_build();
// The Windows version rule: major below 6, or 6 with minor at most 1.
bool windows_version_is_7_or_older(int major, int minor);
// False on Linux: there is no Windows version to read.
bool is_windows7_or_older();
bool is_win7_client();  // is_win7_build() || is_windows7_or_older()
bool yibao_enabled();   // !is_win7_client(): the medical-insurance check is part of the client

// ---- House map -----------------------------------------------------------------------------------

// What the main page hands to the house-map window.
struct HouseMapArgs {
    std::string master;  // Tk path of the window the map opens over
    Api* api = nullptr;  // the HTTP client the map reads its data through
    bool can_write = false;
    bool is_admin = false;
    ColorTable colors;
    std::function<FontSpec(int size, const std::string& weight)> font;
    Json org;  // the organisation record; its office position centres the map
};
using HouseMapOpener = std::function<void(const HouseMapArgs&)>;

// Installs the house-map window's opener (the map module does so when it is linked in).
void set_house_map_opener(HouseMapOpener opener);
bool house_map_available();
// Hands `args` to the installed opener. Throws std::runtime_error "卫星地图模块未加载，无法打开房屋地图"
// when none is installed; what the opener throws reaches the caller unchanged.
void open_house_map(const HouseMapArgs& args);

}  // namespace vamor::client
