// A slippy map on a Tk canvas: web-Mercator tiles of one layer fetched over HTTP(S) on worker
// threads and kept in the on-disk tile cache, text markers, dragging to pan, the wheel to zoom and
// a left click reported as latitude and longitude in the layer's datum. Where tiles of the view
// could not be loaded, the note "无法加载卫星图（可能未联网）" stands over the view. Tk thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "client/pages/households_residents/house_map_rules.hpp"
#include "client/tk/widget.hpp"

namespace vamor::client {

// Web-Mercator world pixels at zoom `z` (256-pixel tiles) and back.
std::pair<double, double> world_pixel(double lat, double lng, int z);
LatLng world_position(double x, double y, int z);

class SlippyMap {
public:
    SlippyMap(const tk::Widget& parent, std::filesystem::path cache_file, TileLayer layer);
    const tk::Widget& widget() const;

    // A new layer; the view stays where it is (zoom capped at the layer's maximum).
    void set_layer(const TileLayer& layer);
    const TileLayer& layer() const;
    void set_position(const LatLng& centre, int zoom);
    LatLng position() const;
    int zoom() const;

    // A marker (a dot and its text) at `p`; a key already used moves it.
    void set_marker(const std::string& key, const LatLng& p, const std::string& text);
    void remove_marker(const std::string& key);
    // The position of a canvas pixel, and the canvas pixel of a position.
    LatLng at_pixel(double x, double y) const;
    std::pair<double, double> pixel_of(const LatLng& p) const;
    void on_click(std::function<void(const LatLng&)> fn);

    // Tiles drawn now, fetched from the network and read from the disk cache so far.
    int tiles_drawn() const;
    int tiles_fetched() const;
    int tiles_from_cache() const;
    // Whether the tile under `p` (the layer's datum) is drawn at the present zoom.
    bool imagery_at(const LatLng& p) const;
    // Whether the view is finished: every tile of it drawn or given up, and none on its way.
    bool view_complete() const;

    struct State;

private:
    std::shared_ptr<State> s_;
};

}  // namespace vamor::client
