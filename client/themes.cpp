/*
 * Joins two constant tables into the list of colour themes and keeps the id of the chosen one in a
 * JSON settings file. The list is built once and shared by the lookups. Access to the file goes
 * through one process-wide mutex, with unlocked helpers doing the reading and writing beneath it.
 * At start-up the stored id is read and checked against the list, and its colours are laid over a
 * copy of the current table, which is then installed in one call.
 */
#include "client/themes.hpp"

#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "common/json.hpp"
#include "platform/atomic_file.hpp"
#include "platform/data_files.hpp"
#include "platform/paths.hpp"

namespace vamor::client {
namespace fs = std::filesystem;
namespace {

// The width of both tables: a tenth theme needs this raised, a head added and a tenth value in
// every colour row.
constexpr std::size_t kThemeCount = 9;

struct ThemeHead {
    const char* id;
    const char* name;
    const char* desc;
    std::array<const char*, 4> swatch;
};

constexpr ThemeHead kHeads[kThemeCount] = {
    {"yinxin", "政务朱红", "正红金饰 · 公文庄重（默认）", {"#7A1212", "#C8102E", "#FFF1F0", "#FFFFFF"}},
    {"haiyan", "政务海蓝", "深蓝白底 · 门户清朗", {"#0B2C5A", "#1B6BDB", "#E8F1FC", "#FFFFFF"}},
    {"qingshi", "青石政务", "青绿稳重 · 村务清新", {"#0A3D36", "#0D8F82", "#E6F4F1", "#FFFFFF"}},
    {"daoxiang", "金穗公文", "暖金正色 · 秋收稳重", {"#4A3808", "#C8922A", "#FBF5E8", "#FFFFFF"}},
    {"qingci", "青瓷公文", "青瓷蓝灰 · 清爽端正", {"#1A3C48", "#2A8A9A", "#E8F4F4", "#FFFFFF"}},
    {"zhuying", "松柏政务", "深绿端庄 · 松竹书卷", {"#14301C", "#1E7A45", "#E8F2EC", "#FFFFFF"}},
    {"chayan", "茶褐公文", "茶褐沉稳 · 山野政务", {"#2A2418", "#6B5A3A", "#F2EDE4", "#FFFFFF"}},
    {"yuebai", "素灰公文", "冷灰克制 · 极简公文", {"#1E293B", "#334155", "#EEF2F6", "#FFFFFF"}},
    {"shihong", "柿红公文", "暖橙正色 · 乡土政务", {"#5C2810", "#C65A2E", "#FFF4EC", "#FFFFFF"}},
};

// One row per colour key, one column per theme in kHeads order.
struct ColorRow {
    const char* key;
    // Index i belongs to kHeads[i]. A row with too few values still compiles and leaves null
    // pointers at its end, which build_themes would then try to read as text, so fill every
    // column.
    std::array<const char*, kThemeCount> values;
};

constexpr ColorRow kColorRows[] = {
    {"bg", {"#F5F0EB", "#E8EEF5", "#E6F0ED", "#F5EFE0", "#E8F0F0", "#E8EFEA", "#F0EBE3", "#EEF2F6", "#F5EBE4"}},
    {"panel", {"#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF"}},
    {"ink", {"#1A1212", "#0A1E36", "#0A2420", "#2A2008", "#0E2A2E", "#0C1610", "#1A1810", "#0F172A", "#1F120C"}},
    {"ink2", {"#5C1A1A", "#1A3A6A", "#1A4A42", "#6A4E14", "#1E4A50", "#1E4A2C", "#4A4030", "#334155", "#6A3A20"}},
    {"muted", {"#8A5A55", "#5A7A9A", "#5A7A74", "#8A7040", "#5A7A7E", "#5A7A60", "#7A6A55", "#64748B", "#9A7058"}},
    {"line", {"#E8C8C4", "#B8D0E8", "#B8D8D0", "#E0D0A0", "#B0D0D4", "#B0D0B8", "#D0C4B0", "#CBD5E1", "#E0C8B0"}},
    {"accent", {"#C8102E", "#1B6BDB", "#0D8F82", "#C8922A", "#2A8A9A", "#1E7A45", "#6B5A3A", "#334155", "#C65A2E"}},
    {"accent_hover",
     {"#A50E26", "#1557B8", "#0A7368", "#A87820", "#217080", "#186338", "#55482E", "#1E293B", "#A84820"}},
    {"accent_soft",
     {"#FFE0E0", "#D6E8FF", "#D4F0EA", "#F5E6C0", "#D4ECF0", "#D4EAD8", "#E8DED0", "#E2E8F0", "#F5DCC8"}},
    {"accent_glow",
     {"#E8B84A", "#C9A227", "#C9A227", "#E8C56A", "#C9A227", "#C9A227", "#C9A227", "#C9A227", "#E8B84A"}},
    {"sidebar", {"#7A1212", "#0B2C5A", "#0A3D36", "#4A3808", "#1A3C48", "#14301C", "#2A2418", "#1E293B", "#5C2810"}},
    {"sidebar2", {"#9B1B1B", "#143A6E", "#0F5248", "#6A5018", "#254E5C", "#1E4530", "#3E3628", "#334155", "#7A3820"}},
    {"side_text", {"#FFF5F0", "#F0F6FF", "#E8FFF8", "#FFF8E8", "#E8F8F8", "#E8F8EC", "#F5F0E8", "#F1F5F9", "#FFF4EC"}},
    {"side_muted",
     {"#F0C8A8", "#A8C8E8", "#A0D4C8", "#E0C888", "#A0C8D0", "#A0C8A8", "#C8B898", "#94A3B8", "#E0B898"}},
    {"danger", {"#8B0000", "#C8102E", "#C8102E", "#C8102E", "#C8102E", "#C8102E", "#C8102E", "#C8102E", "#C8102E"}},
    {"stat", {"#FFF5F2", "#F0F6FC", "#F0F8F6", "#FAF6EC", "#F0F6F6", "#F0F6F2", "#F6F2EC", "#F8FAFC", "#FFF6F0"}},
    {"hero_band", {"#C8102E", "#1B6BDB", "#0D8F82", "#C8922A", "#2A8A9A", "#1E7A45", "#6B5A3A", "#334155", "#C65A2E"}},
    {"topbar", {"#FFF8F6", "#F5F8FC", "#F4FAF8", "#FAF6EC", "#F4F8F8", "#F4F8F5", "#F6F2EC", "#F8FAFC", "#FFF8F4"}},
    {"card_member",
     {"#FFE8E4", "#DCE8F8", "#D8EEE8", "#F0E6C8", "#D8E8E8", "#D8E8DC", "#E8E0D4", "#E2E8F0", "#F0DCC8"}},
    {"card_head", {"#FFF0D0", "#FFF0D0", "#FFF0D0", "#FFF0D0", "#FFF0D0", "#FFF0D0", "#FFF0D0", "#FFF0D0", "#FFF0D0"}},
    {"card_head_line",
     {"#C9A227", "#C9A227", "#C9A227", "#A87820", "#C9A227", "#C9A227", "#C9A227", "#C9A227", "#C9A227"}},
    {"card_deceased",
     {"#EEEAE8", "#E8EAED", "#E8ECEB", "#EEEBE6", "#E8ECEB", "#EBEEED", "#E9ECE9", "#E8EAEC", "#EEEAE6"}},
    {"login_stripe",
     {"#5C0E0E", "#082040", "#062824", "#3A2C08", "#122830", "#0E2014", "#1E1A12", "#0F172A", "#3A1A0C"}},
};
// Stops the build when a row is added or lost without this count being changed; a key listed twice
// in place of another goes unnoticed.
static_assert(std::size(kColorRows) == 23, "C has 23 colour keys");

// Turns the colour table on its side: theme i takes column i of each row. For i = 1 (haiyan) the
// key "accent" gets "#1B6BDB".
std::vector<Theme> build_themes() {
    std::vector<Theme> out;
    out.reserve(kThemeCount);
    for (std::size_t i = 0; i < kThemeCount; ++i) {
        const ThemeHead& h = kHeads[i];
        Theme t{h.id, h.name, h.desc, {h.swatch[0], h.swatch[1], h.swatch[2], h.swatch[3]}, {}};
        for (const ColorRow& row : kColorRows) t.colors.emplace(row.key, row.values[i]);
        out.push_back(std::move(t));
    }
    return out;
}

// Serialises read-merge-write of the settings file within this process.
std::mutex& settings_mutex() {
    // The mutex is not recursive: a function that holds it must use the _unlocked helpers, because
    // load_settings or save_settings would lock it a second time.
    static std::mutex m;
    return m;
}

Json load_settings_unlocked() {
    std::error_code ec;
    const fs::path path = settings_path();
    // With the error code passed in, a failed status check counts as no regular file instead of
    // throwing.
    if (!fs::is_regular_file(path, ec)) return Json::object();
    try {
        Json j = Json::parse(platform::read_file(path));
        return j.is_object() ? j : Json::object();
    } catch (const std::exception&) {
        return Json::object();
    }
}

// The caller holds settings_mutex from the load to the write, so no other thread's keys are stored
// in between and lost. The merge is one level deep: stored {"a":1,"b":2} with data {"b":3} gives
// {"a":1,"b":3}, and a nested object is replaced whole.
void save_settings_unlocked(const Json& data) {
    Json merged = load_settings_unlocked();
    if (data.is_object())
        for (const auto& [k, v] : data.items()) merged[k] = v;
    // Invalid UTF-8 in a value becomes the replacement character; the default handler would throw
    // and nothing would be saved.
    platform::write_file_atomic(settings_path(),
                                merged.dump(2, ' ', false, Json::error_handler_t::replace) + "\n", 0644);
}

// Strings are taken as they are, because dump() would put quotes round them and the id would then
// match no theme.
std::string as_text(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (!truthy(v)) return {};
    return v.dump();
}

}  // namespace

// Built on the first call and kept unchanged, so pointers and references into the list stay valid
// until the program ends.
const std::vector<Theme>& THEMES() {
    static const std::vector<Theme> themes = build_themes();
    return themes;
}

const Theme* find_theme(const std::string& id) {
    for (const Theme& t : THEMES())
        if (t.id == id) return &t;
    return nullptr;
}

fs::path settings_path() { return platform::client_settings_file(); }

Json load_settings() {
    std::lock_guard lock(settings_mutex());
    return load_settings_unlocked();
}

void save_settings(const Json& data) {
    std::lock_guard lock(settings_mutex());
    save_settings_unlocked(data);
}

// One lock covers both the read and the reset, so a choice stored by another thread cannot land
// between them and be overwritten with the default.
std::string get_theme_id() {
    std::lock_guard lock(settings_mutex());
    const Json data = load_settings_unlocked();
    const auto marker = data.find(THEME_MARKER_KEY);
    if (marker == data.end() || !truthy(*marker)) {
        try {
            save_settings_unlocked(Json{{"theme_id", DEFAULT_THEME_ID}, {THEME_MARKER_KEY, 1}});
        } catch (const std::exception&) {
            // An unwritable folder still starts the client, in the default theme.
        }
        return DEFAULT_THEME_ID;
    }
    const auto stored = data.find("theme_id");
    std::string id = stored == data.end() ? std::string() : as_text(*stored);
    if (id.empty()) id = DEFAULT_THEME_ID;
    return find_theme(id) ? id : std::string(DEFAULT_THEME_ID);
}

std::string set_theme_id(const std::string& theme_id) {
    const std::string id = find_theme(theme_id) ? theme_id : std::string(DEFAULT_THEME_ID);
    // save_settings takes the lock itself, so none is held here. filesystem_error has to be caught
    // before its base std::exception, or its error code would not reach the message.
    try {
        save_settings(Json{{"theme_id", id}, {THEME_MARKER_KEY, 1}});
    } catch (const std::filesystem::filesystem_error& e) {
        throw std::runtime_error("无法保存界面风格设置（" + settings_path().string() + "）：" +
                                 platform::write_failure_text(e.code().value()));
    } catch (const std::exception& e) {
        throw std::runtime_error("无法保存界面风格设置（" + settings_path().string() + "）：" + e.what());
    }
    return id;
}

const Theme& get_theme(const std::optional<std::string>& theme_id) {
    const std::string id = theme_id ? *theme_id : get_theme_id();
    if (const Theme* t = find_theme(id)) return *t;
    // Dereferenced without a check, so DEFAULT_THEME_ID must remain one of the ids in kHeads.
    return *find_theme(DEFAULT_THEME_ID);
}

std::string apply_theme_to(ColorTable& colors, const std::optional<std::string>& theme_id) {
    const Theme& t = get_theme(theme_id);
    // Keys that the theme does not have keep their earlier colours.
    for (const auto& [k, v] : t.colors) colors[k] = v;
    return t.id;
}

std::string apply_chosen_theme() {
    // The theme is laid over a copy, so set_colors receives the finished table in one step.
    ColorTable table = C();
    const std::string id = apply_theme_to(table, get_theme_id());
    set_colors(std::move(table));
    return id;
}

std::vector<ThemeSummary> list_themes() {
    std::vector<ThemeSummary> out;
    out.reserve(THEMES().size());
    for (const Theme& t : THEMES()) out.push_back({t.id, t.name, t.desc, t.swatch});
    return out;
}

}  // namespace vamor::client
