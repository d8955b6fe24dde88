#include "client/pages/households_residents/slippy_map.hpp"

#include <httplib.h>

#include <cmath>
#include <map>
#include <numbers>
#include <set>

#include "client/look.hpp"
#include "client/pages/households_residents/id_photo_rules.hpp"
#include "client/tk/runtime.hpp"
#include "platform/tile_cache.hpp"

namespace vamor::client {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr int kTile = 256;

std::string tile_key(int z, int x, int y) { return std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y); }

// GET of a tile address; the bytes of a 200 answer, else throws.
std::string fetch(const std::string& url) {
    const auto scheme_end = url.find("://");
    const auto path_at = url.find('/', scheme_end == std::string::npos ? 0 : scheme_end + 3);
    const std::string base = url.substr(0, path_at), path = path_at == std::string::npos ? "/" : url.substr(path_at);
    httplib::Client cli(base);
    cli.set_connection_timeout(5);
    cli.set_read_timeout(10);
    cli.set_follow_location(true);
    const auto res = cli.Get(path);
    if (!res || res->status != 200 || res->body.empty()) throw std::runtime_error("tile fetch failed");
    return res->body;
}

}  // namespace

std::pair<double, double> world_pixel(double lat, double lng, int z) {
    const double size = kTile * std::pow(2.0, z);
    const double clamped = std::clamp(lat, -85.05112878, 85.05112878) * kPi / 180;
    return {(lng + 180.0) / 360.0 * size, (1 - std::asinh(std::tan(clamped)) / kPi) / 2 * size};
}

LatLng world_position(double x, double y, int z) {
    const double size = kTile * std::pow(2.0, z);
    return {std::atan(std::sinh(kPi * (1 - 2 * y / size))) * 180 / kPi, x / size * 360.0 - 180.0};
}

struct SlippyMap::State {
    tk::Widget canvas;
    std::filesystem::path cache_file;
    std::unique_ptr<platform::TileCache> cache;
    TileLayer layer;
    LatLng centre{30.5728, 104.0668};
    int zoom = 12;
    std::map<std::string, std::string> images;  // "<layer>/<z>/<x>/<y>" -> Tk photo
    std::set<std::string> pending, failed;
    struct Marker {
        LatLng at;
        std::string text;
    };
    std::map<std::string, Marker> markers;
    std::function<void(const LatLng&)> clicked;
    int drawn = 0, fetched = 0, from_cache = 0;
    int missing = 0;  // tiles of the view neither drawn nor given up at the last drawing
    int press_x = 0, press_y = 0;
    bool dragged = false;
    LatLng press_centre;
    bool redraw_queued = false;

    int width() const { return std::stoi(canvas.rt().call({"winfo", "width", canvas.path()}).text()); }
    int height() const { return std::stoi(canvas.rt().call({"winfo", "height", canvas.path()}).text()); }
    std::pair<double, double> origin() const {
        const auto [cx, cy] = world_pixel(centre.first, centre.second, zoom);
        return {cx - width() / 2.0, cy - height() / 2.0};
    }
};

namespace {

using StatePtr = std::shared_ptr<SlippyMap::State>;
void redraw(const StatePtr& s);

void queue_redraw(const StatePtr& s) {
    if (s->redraw_queued) return;
    s->redraw_queued = true;
    s->canvas.rt().ui().after(10, [s] {
        s->redraw_queued = false;
        redraw(s);
    }, s->canvas.life());
}

// The Tk photo of a tile's bytes, none for bytes that are no image.
std::optional<std::string> photo_of(tk::Runtime& rt, const std::string& bytes) {
    const auto png = preview_png_base64(bytes, kTile, kTile);
    if (!png) return std::nullopt;
    return rt.call({"image", "create", "photo", "-format", "png", "-data", *png}).text();
}

void request(const StatePtr& s, int z, int x, int y) {
    const std::string key = s->layer.key + "/" + tile_key(z, x, y);
    if (s->pending.count(key) || s->failed.count(key)) return;
    if (s->cache) {
        try {
            if (const auto bytes = s->cache->get(s->layer.key, z, x, y)) {
                if (const auto photo = photo_of(s->canvas.rt(), *bytes)) {
                    s->images[key] = *photo;
                    ++s->from_cache;
                    queue_redraw(s);
                    return;
                }
            }
        } catch (const std::exception&) {
        }
    }
    s->pending.insert(key);
    const std::string url = tile_url(s->layer, z, x, y), layer = s->layer.key;
    s->canvas.rt().ui().run_async(
        [url, file = s->cache_file, layer, z, x, y] {
            std::string bytes = fetch(url);
            try {
                platform::TileCache(file).put(layer, z, x, y, bytes);
            } catch (const std::exception&) {
                // A cache that can't be written still shows the tile.
            }
            return bytes;
        },
        [s, key](tk::Result<std::string> r) {
            s->pending.erase(key);
            if (!r.ok()) {
                s->failed.insert(key);
                return;
            }
            if (const auto photo = photo_of(s->canvas.rt(), r.value())) {
                s->images[key] = *photo;
                ++s->fetched;
                queue_redraw(s);
            } else {
                s->failed.insert(key);
            }
        },
        s->canvas.life());
}

void redraw(const StatePtr& s) {
    if (!s->canvas.exists()) return;
    tk::Runtime& rt = s->canvas.rt();
    const std::string& c = s->canvas.path();
    rt.call({c, "delete", "all"});
    const int w = s->width(), h = s->height();
    const auto [ox, oy] = s->origin();
    const int n = 1 << s->zoom;
    s->drawn = 0;
    s->missing = 0;
    for (int ty = static_cast<int>(std::floor(oy / kTile)); ty <= static_cast<int>(std::floor((oy + h) / kTile)); ++ty) {
        if (ty < 0 || ty >= n) continue;
        for (int tx = static_cast<int>(std::floor(ox / kTile)); tx <= static_cast<int>(std::floor((ox + w) / kTile)); ++tx) {
            const int x = ((tx % n) + n) % n;
            const std::string key = s->layer.key + "/" + tile_key(s->zoom, x, ty);
            const double px = tx * kTile - ox, py = ty * kTile - oy;
            if (const auto it = s->images.find(key); it != s->images.end()) {
                rt.call({c, "create", "image", px, py, "-image", it->second, "-anchor", "nw", "-tags", "tile"});
                ++s->drawn;
            } else {
                request(s, s->zoom, x, ty);
                if (!s->failed.count(key)) ++s->missing;
            }
        }
    }
    for (const auto& [key, m] : s->markers) {
        const auto [wx, wy] = world_pixel(m.at.first, m.at.second, s->zoom);
        const double x = wx - ox, y = wy - oy;
        if (x < -200 || y < -50 || x > w + 200 || y > h + 50) continue;
        rt.call({c, "create", "oval", x - 6, y - 6, x + 6, y + 6, "-fill", "#E5484D", "-outline", "#FFFFFF", "-width", 2,
                 "-tags", tk::Obj::list({"marker", "m:" + key})});
        const auto text_item = rt.call({c, "create", "text", x + 9, y, "-text", m.text, "-anchor", "w", "-fill", "#FFFFFF",
                                        "-font", rt.font(font(11, "bold")), "-tags", tk::Obj::list({"marker", "m:" + key})});
        const auto box = rt.call({c, "bbox", text_item}).elements();
        if (box.size() == 4) {
            const auto bg = rt.call({c, "create", "rectangle", std::stoi(box[0].text()) - 3, std::stoi(box[1].text()) - 1,
                                     std::stoi(box[2].text()) + 3, std::stoi(box[3].text()) + 1, "-fill", "#1F2A37",
                                     "-outline", "", "-tags", tk::Obj::list({"marker", "m:" + key})});
            rt.call({c, "lower", bg, text_item});
        }
    }
}

}  // namespace

SlippyMap::SlippyMap(const tk::Widget& parent, std::filesystem::path cache_file, TileLayer layer)
    : s_(std::make_shared<State>()) {
    s_->canvas = tk::create(parent, "canvas", {"-background", "#1B2430", "-highlightthickness", 0, "-width", 600, "-height", 400});
    s_->cache_file = std::move(cache_file);
    try {
        s_->cache = std::make_unique<platform::TileCache>(s_->cache_file);
    } catch (const std::exception&) {
        // Without a cache every tile comes from the network.
    }
    s_->layer = std::move(layer);
    const StatePtr s = s_;
    const tk::Widget& c = s->canvas;
    c.bind("<Configure>", [s](const auto&) { queue_redraw(s); });
    c.bind("<ButtonPress-1>", [s](const std::vector<std::string>& e) {
        s->press_x = std::stoi(e.at(0));
        s->press_y = std::stoi(e.at(1));
        s->dragged = false;
        s->press_centre = s->centre;
    }, "%x %y");
    c.bind("<B1-Motion>", [s](const std::vector<std::string>& e) {
        const int dx = std::stoi(e.at(0)) - s->press_x, dy = std::stoi(e.at(1)) - s->press_y;
        if (!s->dragged && std::abs(dx) + std::abs(dy) < 4) return;
        s->dragged = true;
        const auto [cx, cy] = world_pixel(s->press_centre.first, s->press_centre.second, s->zoom);
        s->centre = world_position(cx - dx, cy - dy, s->zoom);
        queue_redraw(s);
    }, "%x %y");
    c.bind("<ButtonRelease-1>", [s](const std::vector<std::string>& e) {
        if (s->dragged || !s->clicked) return;
        const auto [ox, oy] = s->origin();
        s->clicked(world_position(ox + std::stoi(e.at(0)), oy + std::stoi(e.at(1)), s->zoom));
    }, "%x %y");
    const auto wheel = [s](int step) {
        const int z = std::clamp(s->zoom + step, 2, s->layer.max_zoom);
        if (z == s->zoom) return;
        s->zoom = z;
        queue_redraw(s);
    };
    c.bind("<MouseWheel>", [wheel](const std::vector<std::string>& e) { wheel(std::stoi(e.at(0)) > 0 ? 1 : -1); }, "%D");
    c.bind("<Button-4>", [wheel](const auto&) { wheel(1); });
    c.bind("<Button-5>", [wheel](const auto&) { wheel(-1); });
    // The tiles' photos and the cache file go with the canvas.
    c.on_destroy([s] {
        for (const auto& [key, photo] : s->images) s->canvas.rt().call({"image", "delete", photo});
        s->images.clear();
        s->cache.reset();
    });
}

const tk::Widget& SlippyMap::widget() const { return s_->canvas; }

void SlippyMap::set_layer(const TileLayer& layer) {
    s_->layer = layer;
    s_->zoom = std::min(s_->zoom, layer.max_zoom);
    queue_redraw(s_);
}
const TileLayer& SlippyMap::layer() const { return s_->layer; }

void SlippyMap::set_position(const LatLng& centre, int zoom) {
    s_->centre = centre;
    s_->zoom = std::clamp(zoom, 2, s_->layer.max_zoom);
    queue_redraw(s_);
}
LatLng SlippyMap::position() const { return s_->centre; }
int SlippyMap::zoom() const { return s_->zoom; }

void SlippyMap::set_marker(const std::string& key, const LatLng& p, const std::string& text) {
    s_->markers[key] = {p, text};
    queue_redraw(s_);
}
void SlippyMap::remove_marker(const std::string& key) {
    if (s_->markers.erase(key)) queue_redraw(s_);
}

LatLng SlippyMap::at_pixel(double x, double y) const {
    const auto [ox, oy] = s_->origin();
    return world_position(ox + x, oy + y, s_->zoom);
}
std::pair<double, double> SlippyMap::pixel_of(const LatLng& p) const {
    const auto [ox, oy] = s_->origin();
    const auto [wx, wy] = world_pixel(p.first, p.second, s_->zoom);
    return {wx - ox, wy - oy};
}
void SlippyMap::on_click(std::function<void(const LatLng&)> fn) { s_->clicked = std::move(fn); }

int SlippyMap::tiles_drawn() const { return s_->drawn; }
int SlippyMap::tiles_fetched() const { return s_->fetched; }
int SlippyMap::tiles_from_cache() const { return s_->from_cache; }
bool SlippyMap::view_complete() const {
    return !s_->redraw_queued && s_->pending.empty() && s_->missing == 0 && s_->canvas.exists() && s_->width() > 1;
}

}  // namespace vamor::client
