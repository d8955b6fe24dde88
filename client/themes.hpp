// The nine colour themes and the per-user choice of one (client_settings.json in the config folder).
// The choice is read once at start-up and copied into C (look.hpp) before any window exists; a new
// choice takes effect when the client restarts.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/look.hpp"
#include "common/json.hpp"

namespace vamor::client {

struct Theme {
    std::string id;                   // equal to its key in THEMES
    std::string name;                 // Chinese name shown on the theme page
    std::string desc;                 // one-line description
    std::array<std::string, 4> swatch;  // sidebar, accent, light tint, white: preview blocks
    ColorTable colors;                // all 23 keys of C
};

inline constexpr const char* DEFAULT_THEME_ID = "yinxin";
// Marker key: the choice was made under the present set of themes; missing or 0 resets it.
inline constexpr const char* THEME_MARKER_KEY = "theme_gov_v12";

// The nine themes in table order ("yinxin" first).
const std::vector<Theme>& THEMES();
// The theme with this id, or null.
const Theme* find_theme(const std::string& id);

// client_settings.json in the config folder (data_files.hpp); creates the folder when missing.
std::filesystem::path settings_path();
// The stored settings object; an empty object when the file is missing, unreadable, not JSON or no object.
Json load_settings();
// Merges `data`'s keys into the stored object (other keys are kept) and rewrites the file atomically
// (indent 2, non-ASCII kept). Throws std::filesystem::filesystem_error when it cannot be written.
// Serialised within the process, so concurrent callers never lose each other's keys.
void save_settings(const Json& data);

// The chosen theme id. Without the marker (or with it 0) stores "yinxin" with the marker and gives
// "yinxin"; an unknown stored id gives "yinxin" without storing anything. Never throws.
std::string get_theme_id();
// Stores `theme_id` (an unknown id becomes "yinxin") with the marker and gives the id stored.
// Throws std::runtime_error with a Chinese message when the file cannot be written.
std::string set_theme_id(const std::string& theme_id);

// The theme of `theme_id`, or of get_theme_id() when none is given; the default theme for an unknown id.
const Theme& get_theme(const std::optional<std::string>& theme_id = std::nullopt);
// Writes every colour of that theme into `colors` in place; gives the theme's id.
std::string apply_theme_to(ColorTable& colors, const std::optional<std::string>& theme_id = std::nullopt);
// Start-up: set_colors() from the chosen theme (get_theme_id()); gives its id. Never throws.
std::string apply_chosen_theme();

struct ThemeSummary {
    std::string id, name, desc;
    std::array<std::string, 4> swatch;
};
// id, name, desc and swatch of every theme in table order, for the theme page.
std::vector<ThemeSummary> list_themes();

}  // namespace vamor::client
