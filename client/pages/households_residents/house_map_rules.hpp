// The house map's rules without widgets: the tile layers and their addresses, how a house is named
// in the list and on the map, the office point, the markers kept when there are too many, and the
// texts of positions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/pages/households_residents/geo_conv.hpp"
#include "common/json.hpp"

namespace vamor::client {

struct TileLayer {
    std::string key;    // autonavi, esri, google: the tiles' name in the cache
    std::string label;  // shown after "已切换："
    std::string url;    // template with {x}, {y} and {z}
    int max_zoom = 18;
    bool gcj02 = false;  // imagery on the GCJ-02 datum: positions are converted when drawn and clicked
};

// The three layers in the order "切换底图" cycles through them. Their addresses come from the client
// settings' "map_tile_urls" (keys autonavi, esri, google) where set, else the public services.
std::vector<TileLayer> map_layers(const Json& client_settings);
// The tile address of `layer` for z/x/y.
std::string tile_url(const TileLayer& layer, int z, int x, int y);

// The doorplate: the house's building, unit and room number that are not empty, joined by "-".
std::string house_doorplate(const Json& house);
// "●"/"○", a blank and the doorplate (building-unit-room), else the address, else "房屋#<id>".
std::string house_list_label(const Json& house);
// The doorplate, else the address, else "#<id>".
std::string house_marker_title(const Json& house);
// Whether the filter text (trimmed and lower-cased, ASCII only) is found in the house's list label
// or its address, without regard to case.
bool house_matches(const Json& house, const std::string& filter);
// Sorts houses as the map's full list comes: by building, unit, room number, then id.
void sort_like_map_list(Json& houses);

// The status once the list is loaded: every house, or how many the list holds of how many exist.
std::string house_count_text(std::size_t listed, std::size_t total, std::size_t marked);
// The status of a filter run: `matched` houses fit, `listed` of them are in the list.
std::string filter_count_text(std::size_t listed, std::size_t matched);

// Both coordinates of `record` under the keys when both are numbers (or numeric text).
std::optional<LatLng> point_of(const Json& record, const char* lat_key = "lat", const char* lng_key = "lng");

// The houses that get markers: those with both coordinates; above `limit`, the `limit` nearest to
// `office` (squared degrees, equal distances in list order), or the first `limit` without an office.
struct MarkerPick {
    std::vector<Json> houses;
    bool trimmed = false;
};
MarkerPick houses_to_mark(const Json& houses, const std::optional<LatLng>& office, std::size_t limit = 200);

// The office marker's text: the label (default 村委会), "·" and the village name, cut to 20 characters.
std::string office_marker_text(const Json& org);
// "<lat>, <lng>" with six decimals.
std::string position_text(const LatLng& p);

}  // namespace vamor::client
