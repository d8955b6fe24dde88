// The house satellite map on a real main page over the real service, with tiles from a local
// fixture tile server: tiles drawn and kept in the cache, markers, a click turned into the
// position it points at, a saved house mark and the layer switch.
#include <stb/stb_image_write.h>

#include <cmath>
#include <map>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "client/pages/households_residents/house_map_window.hpp"
#include "gui/households_residents/register_gui_fixture.hpp"
#include "gui/screens/screen_shot.hpp"
#include "support/register_helpers.hpp"
#include "support/test_storage.hpp"

namespace vamor::client::tk::test {
namespace {

using vamor::test::As;
using vamor::test::exec;

// A 256×256 PNG tile of one colour.
std::string tile_png() {
    std::vector<unsigned char> pixels(256 * 256 * 3, 0);
    for (std::size_t i = 0; i < pixels.size(); i += 3) pixels[i + 1] = 120;
    std::string png;
    stbi_write_png_to_func([](void* c, void* d, int n) { static_cast<std::string*>(c)->append(static_cast<char*>(d), n); },
                           &png, 256, 256, 3, pixels.data(), 256 * 3);
    return png;
}

class TileServer {
public:
    TileServer() : png_(tile_png()) {
        server_.Get(R"(/(\w+)/(\d+)/(\d+)/(\d+)\.png)", [this](const httplib::Request& req, httplib::Response& res) {
            {
                const std::lock_guard lock(mutex_);
                ++asked_[req.path];
            }
            res.set_content(png_, "image/png");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~TileServer() {
        server_.stop();
        thread_.join();
    }
    std::vector<TileLayer> layers() const {
        const std::string base = "http://127.0.0.1:" + std::to_string(port_);
        return {{"autonavi", "高德卫星（快）", base + "/a/{z}/{x}/{y}.png", 18, true},
                {"esri", "ESRI", base + "/e/{z}/{x}/{y}.png", 19, false},
                {"google", "Google", base + "/g/{z}/{x}/{y}.png", 20, false}};
    }
    // How often each tile address was asked for so far.
    std::map<std::string, int> asked() const {
        const std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, int> asked_;
    std::string png_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

class HouseMapTest : public RegisterGuiTest {
protected:
    void SetUp() override {
        RegisterGuiTest::SetUp();
        marked = exec(server, "INSERT INTO houses(building, unit, room_no, address, lat, lng) VALUES('3栋','2单元','301','幸福路8号',30.5728,104.0668)");
        bare = exec(server, "INSERT INTO houses(address) VALUES('')");
    }
    std::shared_ptr<HouseMap> open() {
        auto m = open_house_map(*page, tiles.layers(), dir.path() / "map_tiles.db");
        EXPECT_TRUE(pump_until([&] { return m->loads_done >= 2 && m->map->view_complete(); }));
        return m;
    }
    std::vector<std::string> markers(const std::shared_ptr<HouseMap>& m) {
        std::vector<std::string> out;
        for (const auto& item : rt->call({m->map->widget().path(), "find", "withtag", "marker"}).elements())
            for (const auto& tag : rt->call({m->map->widget().path(), "gettags", item}).elements())
                if (tag.text().rfind("m:", 0) == 0 && (out.empty() || out.back() != tag.text())) out.push_back(tag.text());
        return out;
    }
    TileServer tiles;
    vamor::test::TempDir dir;
    std::int64_t marked = 0, bare = 0;
};

TEST_F(HouseMapTest, DrawsFixtureTilesKeepsThemAndMarksTheHouses) {
    const auto photos = [&] { return rt->call({"image", "names"}).elements().size(); };
    const std::size_t photos_before = photos();
    auto m = open();
    const int drawn = m->map->tiles_drawn();
    EXPECT_GT(drawn, 0);
    const auto each_asked_once = [&] {
        const auto asked = tiles.asked();
        for (const auto& [tile, times] : asked) EXPECT_EQ(times, 1) << tile;
        return asked.size();
    };
    EXPECT_EQ(each_asked_once(), static_cast<std::size_t>(m->map->tiles_fetched()));
    EXPECT_EQ(markers(m), std::vector<std::string>{"m:h" + std::to_string(marked)});
    std::vector<std::string> labels;
    for (const auto& b : of_class(m->list_host.path(), "Button")) labels.push_back(rt->call({b, "cget", "-text"}).text());
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"○ 房屋#" + std::to_string(bare), "● 3栋-2单元-301"}));
    EXPECT_EQ(rt->call({m->status.path(), "cget", "-text"}).text(), "共 2 套 · 已标注 1 · 高德快瓦片");
    shoot_screen(*rt, "house_map.png");
    rt->call({"destroy", m->window.path()});
    EXPECT_EQ(photos(), photos_before);  // the tiles' photos go with the window

    // A second opening draws the same view from map_tiles.db: no tile is asked for twice.
    auto again = open();
    EXPECT_EQ(again->map->tiles_drawn(), drawn);
    EXPECT_GE(again->map->tiles_from_cache(), again->map->tiles_drawn());
    each_asked_once();
    EXPECT_TRUE(screenshots_written());
}

TEST_F(HouseMapTest, AClickBecomesThePositionAndSavesAsTheHousesMark) {
    auto m = open();
    house_map_select(*page, m, bare);
    m->map->set_position(m->map->position(), 18);  // a pixel is about half a metre
    settle();
    // Points of the view on both kinds of imagery: the click gives back the WGS-84 position.
    const struct {
        bool switch_layer;
        LatLng at;
    } cases[] = {{false, {30.5740, 104.0650}}, {true, {30.5710, 104.0690}}};
    for (const auto& c : cases) {
        if (c.switch_layer) house_map_switch_layer(*page, m);
        settle();
        const LatLng view = m->map->layer().gcj02 ? wgs84_to_gcj02(c.at.first, c.at.second) : c.at;
        const auto [x, y] = m->map->pixel_of(view);
        const std::string canvas = m->map->widget().path();
        rt->call({"event", "generate", canvas, "<ButtonPress-1>", "-x", static_cast<int>(std::lround(x)), "-y", static_cast<int>(std::lround(y))});
        rt->call({"event", "generate", canvas, "<ButtonRelease-1>", "-x", static_cast<int>(std::lround(x)), "-y", static_cast<int>(std::lround(y))});
        settle();
        ASSERT_TRUE(m->pending.has_value());
        EXPECT_NEAR(m->pending->first, c.at.first, 1e-5);
        EXPECT_NEAR(m->pending->second, c.at.second, 1e-5);
        EXPECT_EQ(rt->call({m->status.path(), "cget", "-text"}).text(), "待保存房屋标注：" + position_text(*m->pending));
    }
    invoke_button(m->window.path(), "保存房屋标注");
    ASSERT_TRUE(pump_until([&] { return rt->call({m->status.path(), "cget", "-text"}).text() == "已保存标注"; }));
    const auto row = vamor::test::rows(server, "SELECT lat, lng FROM houses WHERE id=%s", {bare}).at(0);
    EXPECT_NEAR(row.at("lat").get<double>(), 30.5710, 1e-5);
    // The map draws its markers on its next redraw, a moment after the save.
    EXPECT_TRUE(pump_until([&] {
        const auto shown = markers(m);
        return std::find(shown.begin(), shown.end(), "m:h" + std::to_string(bare)) != shown.end();
    }));
}

TEST_F(HouseMapTest, TheOfficePointKeepsWhatWasSavedElsewhereMeanwhile) {
    open_page(As::admin);
    auto m = open();
    // After the window read the organisation, the introduction changes elsewhere.
    ASSERT_EQ(server.put("/api/org", Json{{"village_name", "东山村"}, {"village_code", "DS"}, {"village_intro", "新的村情介绍"}}).status, 200);
    house_map_click(*page, m, {30.5801, 104.0702});
    invoke_button(m->window.path(), "设为村委会");
    ASSERT_TRUE(pump_until([&] { return rt->call({m->status.path(), "cget", "-text"}).text() == "村委会位置已保存，下次打开地图将定位到此"; }));
    const Json org = server.get("/api/org").json;
    EXPECT_EQ(org["village_intro"], "新的村情介绍");
    EXPECT_EQ(org["village_name"], "东山村");
    EXPECT_NEAR(org["office_lat"].get<double>(), 30.5801, 1e-9);
    invoke_button(m->window.path(), "清除村委会点");
    ASSERT_TRUE(pump_until([&] { return rt->call({m->status.path(), "cget", "-text"}).text() == "已清除村委会坐标"; }));
    EXPECT_TRUE(server.get("/api/org").json["office_lat"].is_null());
    EXPECT_EQ(server.get("/api/org").json["village_intro"], "新的村情介绍");
}

TEST_F(HouseMapTest, AReaderOnlySeesWhereTheyClicked) {
    open_page(As::viewer);
    auto m = open();
    for (const char* text : {"保存房屋标注", "清除房屋标注", "设为村委会", "清除村委会点"}) EXPECT_FALSE(has_text(m->window.path(), text)) << text;
    house_map_click(*page, m, {30.5, 104.0});
    EXPECT_EQ(rt->call({m->status.path(), "cget", "-text"}).text(), "点击：30.500000, 104.000000（只读）");
}

}  // namespace
}  // namespace vamor::client::tk::test
