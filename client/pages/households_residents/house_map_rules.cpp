/*
 * Holds the house map's decisions without touching widgets: names, filtering, order, count texts,
 * tile addresses and which houses get a marker. Everything works on the JSON records passed in.
 * point_of is the shared test for whether a record has a position; the list label's dot and the
 * marker choice both rest on it, so they agree.
 */
#include "client/pages/households_residents/house_map_rules.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <tuple>

#include "client/pages/households_residents/person_card_model.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

// Accepts a JSON number or a string that is a number from end to end: "30.5" gives 30.5, while
// "30.5N", blanks and null give nothing.
std::optional<double> number(const Json& v) {
    if (v.is_number()) return v.get<double>();
    if (!v.is_string()) return std::nullopt;
    const std::string t = trim(v.get<std::string>());
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    const double d = std::strtod(t.c_str(), &end);
    return end == t.c_str() + t.size() ? std::optional(d) : std::nullopt;
}

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// replaced again. `what` must not be empty.
void replace_all(std::string& s, const std::string& what, const std::string& with) {
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) s.replace(at, what.size(), with);
}

}  // namespace

// Blank parts leave no stray dash: building 3, unit 2, room 501 give 3-2-501, and without the unit
// 3-501.
std::string house_doorplate(const Json& house) {
    std::string out;
    for (const char* key : {"building", "unit", "room_no"})
        if (const std::string part = shown(house, key); !part.empty()) out += (out.empty() ? "" : "-") + part;
    return out;
}

std::vector<TileLayer> map_layers(const Json& client_settings) {
    std::vector<TileLayer> layers{
        {"autonavi", "高德卫星（快）", "https://webst01.is.autonavi.com/appmaptile?style=6&x={x}&y={y}&z={z}", 18, true},
        {"esri", "ESRI", "https://server.arcgisonline.com/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}", 19, false},
        {"google", "Google", "https://mt0.google.com/vt/lyrs=s&hl=zh-CN&x={x}&y={y}&z={z}&s=Ga", 20, false},
    };
    const Json urls = client_settings.is_object() ? client_settings.value("map_tile_urls", Json::object()) : Json::object();
    // A configured address replaces only the layer's url; a missing or blank one keeps the
    // built-in address, and the other fields stay as set above.
    for (TileLayer& l : layers)
        if (const std::string u = shown(urls, l.key); !u.empty()) l.url = u;
    return layers;
}

std::string tile_url(const TileLayer& layer, int z, int x, int y) {
    std::string url = layer.url;
    replace_all(url, "{x}", std::to_string(x));
    replace_all(url, "{y}", std::to_string(y));
    replace_all(url, "{z}", std::to_string(z));
    return url;
}

std::string house_list_label(const Json& house) {
    std::string name = house_doorplate(house);
    if (name.empty()) name = shown(house, "address");
    if (name.empty()) name = "房屋#" + shown(house, "id");
    return std::string(point_of(house) ? "●" : "○") + " " + name;
}

std::string house_marker_title(const Json& house) {
    std::string name = house_doorplate(house);
    if (name.empty()) name = shown(house, "address");
    if (name.empty()) name = "#" + shown(house, "id");
    return name;
}

// `filter` must arrive in lower case, since only the house's text is lowered here. An empty filter
// matches every house. The address is searched separately because the label shows it only when
// there is no doorplate.
bool house_matches(const Json& house, const std::string& filter) {
    return ascii_lower(house_list_label(house)).find(filter) != std::string::npos ||
           ascii_lower(shown(house, "address")).find(filter) != std::string::npos;
}

// Compares the parts as text, so room "10" comes before "9". Equal doorplates fall back to the id,
// where one that is not an integer counts as 0.
void sort_like_map_list(Json& houses) {
    if (!houses.is_array()) return;
    const auto key = [](const Json& h) {
        const Json id = h.value("id", Json());
        return std::tuple(shown(h, "building"), shown(h, "unit"), shown(h, "room_no"),
                          id.is_number_integer() ? id.get<std::int64_t>() : 0);
    };
    std::stable_sort(houses.begin(), houses.end(), [&](const Json& a, const Json& b) { return key(a) < key(b); });
}

// The shorter text appears when nothing was cut off; with 200 listed of 1500 the text shows both
// numbers and points to the filter.
std::string house_count_text(std::size_t listed, std::size_t total, std::size_t marked) {
    const std::string tail = " · 已标注 " + std::to_string(marked) + " · 高德快瓦片";
    if (listed >= total) return "共 " + std::to_string(total) + " 套" + tail;
    return "显示 " + std::to_string(listed) + " / 共 " + std::to_string(total) + " 套（筛选可查全部）" + tail;
}

std::string filter_count_text(std::size_t listed, std::size_t matched) {
    if (listed >= matched) return "筛选到 " + std::to_string(matched) + " 套";
    return "筛选到 " + std::to_string(matched) + " 套，列表显示 " + std::to_string(listed) + " 套（请输入更多字缩小范围）";
}

// Both coordinates must be readable; one alone counts as no position.
std::optional<LatLng> point_of(const Json& record, const char* lat_key, const char* lng_key) {
    if (!record.is_object()) return std::nullopt;
    const auto lat = number(record.value(lat_key, Json())), lng = number(record.value(lng_key, Json()));
    if (!lat || !lng) return std::nullopt;
    return LatLng{*lat, *lng};
}

// Up to `limit` houses with a position are returned in their given order. Above it, the nearest to
// the office win; without an office the first ones in order are kept, and `trimmed` stays false.
MarkerPick houses_to_mark(const Json& houses, const std::optional<LatLng>& office, std::size_t limit) {
    MarkerPick pick;
    std::vector<std::pair<Json, LatLng>> marked;
    if (houses.is_array())
        for (const Json& h : houses)
            if (const auto p = point_of(h)) marked.emplace_back(h, *p);
    if (marked.size() > limit) {
        pick.trimmed = office.has_value();
        if (office) {
            // Squared distance in degrees is enough for ranking, as the root would not change the
            // order: differences of 0.03 and 0.04 give 0.0025.
            const auto d = [&](const LatLng& p) {
                return (p.first - office->first) * (p.first - office->first) + (p.second - office->second) * (p.second - office->second);
            };
            std::stable_sort(marked.begin(), marked.end(), [&](const auto& a, const auto& b) { return d(a.second) < d(b.second); });
        }
        marked.resize(limit);
    }
    // The records are moved out of the local list, which is not used afterwards.
    for (auto& [h, p] : marked) pick.houses.push_back(std::move(h));
    return pick;
}

std::string office_marker_text(const Json& org) {
    std::string text = shown(org, "office_label");
    if (text.empty()) text = "村委会";
    if (const std::string name = shown(org, "village_name"); !name.empty()) text += "·" + name;
    // The cut comes after joining, so the limit covers the label and the village name together.
    return u8_truncate(text, 20);
}

std::string position_text(const LatLng& p) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%.6f, %.6f", p.first, p.second);
    return buf;
}

}  // namespace vamor::client
