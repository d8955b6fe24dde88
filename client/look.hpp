// The client's look: the colour table C of the chosen theme and the two font families.
// C is filled once at start-up, before any window exists; every widget reads it when created.
#pragma once

#include <map>
#include <string>

namespace vamor::client {

using ColorTable = std::map<std::string, std::string>;

// The 23 colour keys ("bg", "panel", "ink", …) of the current theme, as "#RRGGBB": the default
// theme's until start-up calls apply_chosen_theme() (themes.hpp). A returned reference stays valid
// for the whole run, also after set_colors().
const ColorTable& C();
// C().at(key), or "#000000" for an unknown key (never throws: a missing colour must not take a page down).
// A fixed colour "#RRGGBB" given as the key is returned as it is.
std::string color(const std::string& key);
// Replaces the table (start-up and tests).
void set_colors(ColorTable table);

// The two font families. The Windows originals ("Microsoft YaHei UI", "等线") do not exist on Debian:
// both are Noto Sans CJK SC (fonts-noto-cjk). display_font() falls back to FONT_UI when FONT_DISPLAY
// is not installed (asked of fontconfig once per family).
inline constexpr const char* FONT_UI = "Noto Sans CJK SC";
inline constexpr const char* FONT_DISPLAY = "Noto Sans CJK SC";

// A Tk font description: family, size in points, "normal" or "bold".
struct FontSpec {
    std::string family;
    int size = 13;
    std::string weight = "normal";
};
// Ordinary text (FONT_UI) / large titles (FONT_DISPLAY, falling back to FONT_UI).
FontSpec font(int size = 13, const std::string& weight = "normal");
FontSpec display_font(int size = 28, const std::string& weight = "bold");

}  // namespace vamor::client
