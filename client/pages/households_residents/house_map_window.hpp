// "房屋卫星地图": houses of the register and the village committee office on satellite imagery. A
// house is chosen in the list and placed with a click on the map; administrators set the office.
// Tk thread only; loads, saves and the filter's searches run on worker threads.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "client/pages/households_residents/house_map_rules.hpp"
#include "client/pages/households_residents/slippy_map.hpp"
#include "client/tk/inputs.hpp"
#include "client/tk/tree.hpp"

namespace vamor::client {

class MainPage;

struct HouseMap {
    tk::Widget window, status;
    std::optional<tk::Entry> filter;
    std::optional<tk::Tree> list;  // one row per house, its item id the house id
    std::unique_ptr<SlippyMap> map;
    std::vector<TileLayer> layers;
    std::size_t layer = 0;
    // Every house received for the list and the markers: the full list (the service sends at most
    // 5000) and the marked houses it left out.
    Json houses = Json::array();
    // The service's houses for the filter text while `houses` holds only part of the village.
    Json found = Json::array();
    std::size_t total = 0;  // houses in the register
    Json org = Json::object();
    std::optional<std::int64_t> selected;
    std::optional<LatLng> pending, last_click;  // WGS-84
    bool first_view_done = false;
    int loads_done = 0;            // first loads finished (for tests and the full list)
    std::uint64_t marker_run = 0;  // the marker placement in progress; older steps stop
    std::uint64_t filter_run = 0;  // the filling of the list in progress; older answers and fills stop
    std::uint64_t shown_run = 0;   // the last filling whose rows are all in the list
    std::optional<tk::TimerId> filter_timer;
    std::optional<std::string> filtered;  // the filter text the list shows

    // Whether the list shows every row for the present filter text.
    bool listed() const { return shown_run == filter_run; }
};

// Opens the window with the layers of the client settings and the tile cache `map_tiles.db`.
std::shared_ptr<HouseMap> open_house_map(MainPage& page);
std::shared_ptr<HouseMap> open_house_map(MainPage& page, std::vector<TileLayer> layers,
                                         const std::filesystem::path& tile_cache);

// What the window's map click does with a WGS-84 position (also for tests).
void house_map_click(MainPage& page, const std::shared_ptr<HouseMap>& m, const LatLng& wgs);
void house_map_select(MainPage& page, const std::shared_ptr<HouseMap>& m, std::int64_t house_id);
void house_map_switch_layer(MainPage& page, const std::shared_ptr<HouseMap>& m);
// Fills the list with the filter's text now (typing waits for a pause of 250 ms first).
void house_map_filter(MainPage& page, const std::shared_ptr<HouseMap>& m);

}  // namespace vamor::client
