#include "client/pages/households_residents/slippy_map.hpp"

#include <httplib.h>

#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <vector>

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
void tile_arrived(const StatePtr& s, const std::string& key);

void queue_redraw(const StatePtr& s) {
    if (s->redraw_queued) return;
    s->redraw_queued = true;
    s->canvas.rt().ui().after(10, [s] {
        s->redraw_queued = false;
        redraw(s);
    }, s->canvas.life());
}

// A tile ready for a Tk photo (binary PPM), and whether it came from the disk cache.
struct TileImage {
    std::string ppm;
    bool from_cache = false;
};

// Worker thread: the tile from the disk cache, else from the network (then stored in the cache).
// Decoding and converting happen here so that the Tk thread only makes the photo.
TileImage load_tile(const std::string& url, const std::filesystem::path& file, const std::string& layer, int z, int x, int y) {
    try {
        if (const auto bytes = platform::TileCache(file).get(layer, z, x, y))
            if (auto ppm = preview_ppm(*bytes, kTile, kTile)) return {std::move(*ppm), true};
    } catch (const std::exception&) {
        // An unreadable cache: the network still has the tile.
    }
    const std::string bytes = fetch(url);
    auto ppm = preview_ppm(bytes, kTile, kTile);
    if (!ppm) throw std::runtime_error("tile is no image");
    try {
        platform::TileCache(file).put(layer, z, x, y, bytes);
    } catch (const std::exception&) {
        // A cache that can't be written still shows the tile.
    }
    return {std::move(*ppm), false};
}

// The tile's photo made from what the worker gave (or its failure noted), and the tile drawn.
void tile_came(const StatePtr& s, const std::string& key, tk::Result<TileImage>& r) {
    s->pending.erase(key);
    if (r.ok()) {
        const std::string& ppm = r.value().ppm;
        const tk::Obj data =
            tk::Obj::adopt(Tcl_NewByteArrayObj(reinterpret_cast<const unsigned char*>(ppm.data()), static_cast<int>(ppm.size())));
        s->images[key] = s->canvas.rt().call({"image", "create", "photo", "-format", "ppm", "-data", data}).text();
        ++(r.value().from_cache ? s->from_cache : s->fetched);
    } else {
        s->failed.insert(key);  // the view shows the offline note
    }
    if (!s->redraw_queued) tile_arrived(s, key);
}

void request(const StatePtr& s, int z, int x, int y) {
    const std::string key = s->layer.key + "/" + tile_key(z, x, y);
    if (s->pending.count(key) || s->failed.count(key)) return;
    s->pending.insert(key);
    s->canvas.rt().ui().run_async(
        [url = tile_url(s->layer, z, x, y), file = s->cache_file, layer = s->layer.key, z, x, y] {
            return load_tile(url, file, layer, z, x, y);
        },
        [s, key](tk::Result<TileImage> r) {
            // Each tile in a turn of its own: tiles that arrive together never hold the window together.
            s->canvas.rt().ui().defer([s, key, r = std::move(r)]() mutable { tile_came(s, key, r); }, s->canvas.life());
        },
        s->canvas.life());
}

// White bold text on a dark box, readable over any imagery.
void boxed_text(const StatePtr& s, double x, double y, const char* anchor, const std::string& text, int size,
                const tk::Obj& tags) {
    tk::Runtime& rt = s->canvas.rt();
    const std::string& c = s->canvas.path();
    const auto text_item = rt.call({c, "create", "text", x, y, "-text", text, "-anchor", anchor, "-fill", "#FFFFFF",
                                    "-font", rt.font(font(size, "bold")), "-tags", tags});
    const auto box = rt.call({c, "bbox", text_item}).elements();
    if (box.size() != 4) return;
    const auto bg = rt.call({c, "create", "rectangle", std::stoi(box[0].text()) - 3, std::stoi(box[1].text()) - 1,
                             std::stoi(box[2].text()) + 3, std::stoi(box[3].text()) + 1, "-fill", "#1F2A37", "-outline",
                             "", "-tags", tags});
    rt.call({c, "lower", bg, text_item});
}

// A tile of the view: its key and address, and where it stands on the canvas.
struct ViewTile {
    std::string key;
    int x = 0, y = 0;
    double px = 0, py = 0;
};

std::vector<ViewTile> view_tiles(const SlippyMap::State& s) {
    std::vector<ViewTile> out;
    const int w = s.width(), h = s.height();
    const auto [ox, oy] = s.origin();
    const int n = 1 << s.zoom;
    for (int ty = static_cast<int>(std::floor(oy / kTile)); ty <= static_cast<int>(std::floor((oy + h) / kTile)); ++ty) {
        if (ty < 0 || ty >= n) continue;
        for (int tx = static_cast<int>(std::floor(ox / kTile)); tx <= static_cast<int>(std::floor((ox + w) / kTile)); ++tx) {
            const int x = ((tx % n) + n) % n;
            out.push_back({s.layer.key + "/" + tile_key(s.zoom, x, ty), x, ty, tx * kTile - ox, ty * kTile - oy});
        }
    }
    return out;
}

// The tile's photo on the canvas, under the markers.
void draw_tile(const StatePtr& s, const ViewTile& t, const std::string& photo) {
    const std::string& c = s->canvas.path();
    const auto item = s->canvas.rt().call({c, "create", "image", t.px, t.py, "-image", photo, "-anchor", "nw", "-tags", "tile"});
    s->canvas.rt().call({c, "lower", item});
}

// Counts the view's tiles, asks for those not there yet, and puts the offline note over the view
// when any of them could not be loaded.
void finish_view(const StatePtr& s, const std::vector<ViewTile>& tiles) {
    s->drawn = 0;
    s->missing = 0;
    int failed = 0;
    for (const ViewTile& t : tiles) {
        if (s->images.count(t.key)) {
            ++s->drawn;
            continue;
        }
        request(s, s->zoom, t.x, t.y);
        ++(s->failed.count(t.key) ? failed : s->missing);
    }
    s->canvas.rt().call({s->canvas.path(), "delete", "note"});
    if (failed > 0)
        boxed_text(s, s->width() / 2.0, s->height() / 2.0, "center", "无法加载卫星图（可能未联网）", 13, tk::Obj::list({"note"}));
}

// A tile's photo (or its failure) came: only that tile is drawn, the markers stay as they are.
void tile_arrived(const StatePtr& s, const std::string& key) {
    if (!s->canvas.exists()) return;
    const auto tiles = view_tiles(*s);
    for (const ViewTile& t : tiles)
        if (const auto it = s->images.find(t.key); t.key == key && it != s->images.end()) draw_tile(s, t, it->second);
    finish_view(s, tiles);
}

// The marker's dot and text where it stands now, when that is in or near the view.
void draw_marker(const StatePtr& s, const std::string& key, const SlippyMap::State::Marker& m, int w, int h,
                 std::pair<double, double> origin) {
    tk::Runtime& rt = s->canvas.rt();
    const std::string& c = s->canvas.path();
    const auto [wx, wy] = world_pixel(m.at.first, m.at.second, s->zoom);
    const double x = wx - origin.first, y = wy - origin.second;
    if (x < -200 || y < -50 || x > w + 200 || y > h + 50) return;
    const tk::Obj tags = tk::Obj::list({"marker", "m:" + key});
    rt.call({c, "create", "oval", x - 6, y - 6, x + 6, y + 6, "-fill", "#E5484D", "-outline", "#FFFFFF", "-width", 2, "-tags", tags});
    boxed_text(s, x + 9, y, "w", m.text, 11, tags);
}

void redraw(const StatePtr& s) {
    if (!s->canvas.exists()) return;
    s->canvas.rt().call({s->canvas.path(), "delete", "all"});
    const int w = s->width(), h = s->height();
    const auto origin = s->origin();
    for (const auto& [key, m] : s->markers) draw_marker(s, key, m, w, h, origin);
    const auto tiles = view_tiles(*s);
    for (const ViewTile& t : tiles)
        if (const auto it = s->images.find(t.key); it != s->images.end()) draw_tile(s, t, it->second);
    finish_view(s, tiles);
}

// One marker changed: only its own items are made again (a full redraw already on its way
// draws it anyway), so that markers added in steps cost the window a step each.
void redraw_marker(const StatePtr& s, const std::string& key) {
    if (s->redraw_queued || !s->canvas.exists()) return;
    s->canvas.rt().call({s->canvas.path(), "delete", "m:" + key});
    if (const auto it = s->markers.find(key); it != s->markers.end()) draw_marker(s, key, it->second, s->width(), s->height(), s->origin());
}

}  // namespace

SlippyMap::SlippyMap(const tk::Widget& parent, std::filesystem::path cache_file, TileLayer layer)
    : s_(std::make_shared<State>()) {
    s_->canvas = tk::create(parent, "canvas", {"-background", "#1B2430", "-highlightthickness", 0, "-width", 600, "-height", 400});
    s_->cache_file = std::move(cache_file);
    try {
        platform::TileCache made(s_->cache_file);  // the file and its table exist before the first tile's worker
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
    // The tiles' photos go with the canvas, and the click callback with it (it may hold its owner).
    c.on_destroy([s] {
        for (const auto& [key, photo] : s->images) s->canvas.rt().call({"image", "delete", photo});
        s->images.clear();
        s->clicked = nullptr;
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
    redraw_marker(s_, key);
}
void SlippyMap::remove_marker(const std::string& key) {
    if (s_->markers.erase(key)) redraw_marker(s_, key);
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

bool SlippyMap::imagery_at(const LatLng& p) const {
    const auto [wx, wy] = world_pixel(p.first, p.second, s_->zoom);
    const int n = 1 << s_->zoom;
    const int x = ((static_cast<int>(std::floor(wx / kTile)) % n) + n) % n, y = static_cast<int>(std::floor(wy / kTile));
    return s_->images.count(s_->layer.key + "/" + tile_key(s_->zoom, x, y)) > 0;
}

int SlippyMap::tiles_drawn() const { return s_->drawn; }
int SlippyMap::tiles_fetched() const { return s_->fetched; }
int SlippyMap::tiles_from_cache() const { return s_->from_cache; }
bool SlippyMap::view_complete() const {
    return !s_->redraw_queued && s_->pending.empty() && s_->missing == 0 && s_->canvas.exists() && s_->width() > 1;
}

}  // namespace vamor::client
