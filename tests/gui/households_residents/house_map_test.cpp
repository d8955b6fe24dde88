// The house satellite map on a real main page over the real service, with tiles from a local
// fixture tile server: tiles drawn and kept in the cache, markers, a click turned into the
// position it points at, a saved house mark and the layer switch; the window's place and its
// closing; the note and the question where no tiles load; and the house list and its filter on a
// village larger than the list.
#include <stb/stb_image_write.h>

#include <cmath>
#include <map>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "client/dialogs.hpp"
#include "client/pages/households_residents/house_map_window.hpp"
#include "gui/households_residents/register_gui_fixture.hpp"
#include "gui/screens/screen_shot.hpp"
#include "gui/tk/typing.hpp"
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
    std::shared_ptr<HouseMap> open(const std::vector<TileLayer>& layers) {
        auto m = open_house_map(*page, layers, dir.path() / "map_tiles.db");
        EXPECT_TRUE(pump_until([&] { return m->loads_done >= 2 && m->listed() && m->map->view_complete(); }));
        return m;
    }
    std::shared_ptr<HouseMap> open() { return open(tiles.layers()); }
    std::string status(const std::shared_ptr<HouseMap>& m) { return m->status.cget("-text"); }
    std::vector<std::string> list(const std::shared_ptr<HouseMap>& m) { return rows_of(m->list->view().path()); }
    void click_map(const std::shared_ptr<HouseMap>& m, const LatLng& wgs) {
        const LatLng view = m->map->layer().gcj02 ? wgs84_to_gcj02(wgs.first, wgs.second) : wgs;
        const auto [x, y] = m->map->pixel_of(view);
        const std::string canvas = m->map->widget().path();
        for (const char* event : {"<ButtonPress-1>", "<ButtonRelease-1>"})
            rt->call({"event", "generate", canvas, event, "-x", static_cast<int>(std::lround(x)), "-y", static_cast<int>(std::lround(y))});
        settle();
    }
    // The texts of the map's canvas items tagged `tag`.
    std::vector<std::string> canvas_texts(const std::shared_ptr<HouseMap>& m, const std::string& tag) {
        std::vector<std::string> out;
        const std::string c = m->map->widget().path();
        for (const auto& item : rt->call({c, "find", "withtag", tag}).elements())
            if (rt->call({c, "type", item}).text() == "text") out.push_back(rt->call({c, "itemcget", item, "-text"}).text());
        return out;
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
    EXPECT_EQ(list(m), (std::vector<std::string>{"○ 房屋#" + std::to_string(bare), "● 3栋-2单元-301"}));
    EXPECT_EQ(status(m), "共 2 套 · 已标注 1 · 高德快瓦片");
    EXPECT_TRUE(canvas_texts(m, "note").empty());
    // Kept above the main window, where a dialog of its size goes.
    const auto at = [&](const std::string& w, const char* what) { return std::stoi(rt->call({"winfo", what, w}).text()); };
    EXPECT_EQ(rt->call({"wm", "transient", m->window.path()}).text(), ".");
    const DialogPlacement place = fit_dialog_size(at(".", "screenwidth"), at(".", "screenheight"), at(page->widget().path(), "width"),
                                                  at(page->widget().path(), "height"), 1100, 720, 900, 560);
    EXPECT_EQ(at(m->window.path(), "rootx"), place.x);
    EXPECT_EQ(at(m->window.path(), "rooty"), place.y);
    shoot_screen(*rt, "house_map.png");
    // The window manager's close box closes it, and the tiles' photos go with it.
    rt->call({"uplevel", "#0", rt->call({"wm", "protocol", m->window.path(), "WM_DELETE_WINDOW"})});
    EXPECT_TRUE(gone(m->window.path()));
    settle();
    EXPECT_EQ(photos(), photos_before);

    // A second opening draws the same view from map_tiles.db: no tile is asked for twice.
    auto again = open();
    EXPECT_EQ(again->map->tiles_drawn(), drawn);
    EXPECT_GE(again->map->tiles_from_cache(), again->map->tiles_drawn());
    each_asked_once();
    invoke_button(again->window.path(), "关闭");
    EXPECT_TRUE(gone(again->window.path()));
    EXPECT_TRUE(screenshots_written());
}

TEST_F(HouseMapTest, AClickBecomesThePositionAndSavesAsTheHousesMark) {
    auto m = open();
    house_map_select(*page, m, bare);
    EXPECT_EQ(m->list->selection(), std::vector<std::string>{std::to_string(bare)});
    m->map->set_position(m->map->position(), 18);  // a pixel is about half a metre
    // Points of the view on both kinds of imagery: the click gives back the WGS-84 position.
    const struct {
        bool switch_layer;
        LatLng at;
    } cases[] = {{false, {30.5740, 104.0650}}, {true, {30.5710, 104.0690}}};
    for (const auto& c : cases) {
        if (c.switch_layer) house_map_switch_layer(*page, m);
        ASSERT_TRUE(pump_until([&] { return m->map->view_complete(); }));
        click_map(m, c.at);
        ASSERT_TRUE(m->pending.has_value());
        EXPECT_NEAR(m->pending->first, c.at.first, 1e-5);
        EXPECT_NEAR(m->pending->second, c.at.second, 1e-5);
        EXPECT_EQ(rt->call({m->status.path(), "cget", "-text"}).text(), "待保存房屋标注：" + position_text(*m->pending));
    }
    invoke_button(m->window.path(), "保存房屋标注");
    ASSERT_TRUE(pump_until([&] { return rt->call({m->status.path(), "cget", "-text"}).text() == "已保存标注"; }));
    const auto row = vamor::test::rows(server, "SELECT lat, lng FROM houses WHERE id=%s", {bare}).at(0);
    EXPECT_NEAR(row.at("lat").get<double>(), 30.5710, 1e-5);
    EXPECT_TRUE(boxes.empty());  // imagery under the point: no question
    EXPECT_EQ(list(m), (std::vector<std::string>{"● 房屋#" + std::to_string(bare), "● 3栋-2单元-301"}));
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
    // The Return key on the question leaves the office point where it was.
    EXPECT_TRUE(return_says_no("设为村委会|将此处设为村委会？\n" + position_text({30.5801, 104.0702}),
                               [&] { invoke_button(m->window.path(), "设为村委会"); }));
    settle();
    EXPECT_TRUE(server.get("/api/org").json["office_lat"].is_null());
    invoke_button(m->window.path(), "设为村委会");
    ASSERT_TRUE(pump_until([&] { return rt->call({m->status.path(), "cget", "-text"}).text() == "村委会位置已保存，下次打开地图将定位到此"; }));
    const Json org = server.get("/api/org").json;
    EXPECT_EQ(org["village_intro"], "新的村情介绍");
    EXPECT_EQ(org["village_name"], "东山村");
    EXPECT_NEAR(org["office_lat"].get<double>(), 30.5801, 1e-9);
    // The Return key on a clearing question keeps what it would clear: the point, a house's mark.
    EXPECT_TRUE(return_says_no("清除村委会点|清除预设的村委会地图位置？", [&] { invoke_button(m->window.path(), "清除村委会点"); }));
    house_map_select(*page, m, marked);
    EXPECT_TRUE(return_says_no("清除标注|清除「3栋-2单元-301」的地图标注？", [&] { invoke_button(m->window.path(), "清除房屋标注"); }));
    settle();
    EXPECT_FALSE(server.get("/api/org").json["office_lat"].is_null());
    EXPECT_FALSE(vamor::test::value(server, "SELECT lat FROM houses WHERE id=%s", {marked}).is_null());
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

TEST_F(HouseMapTest, WithoutTilesTheMapSaysSoAndAsksBeforeMarkingThere) {
    // Nothing listens on the tile port: every tile fails, as without a network.
    const std::vector<TileLayer> offline{{"autonavi", "高德卫星（快）", "http://127.0.0.1:9/{z}/{x}/{y}.png", 18, true}};
    auto m = open(offline);
    EXPECT_EQ(m->map->tiles_drawn(), 0);
    EXPECT_EQ(canvas_texts(m, "note"), std::vector<std::string>{"无法加载卫星图（可能未联网）"});
    house_map_select(*page, m, bare);
    click_map(m, {30.5740, 104.0650});
    const auto saved = [&] { return !vamor::test::rows(server, "SELECT lat FROM houses WHERE id=%s", {bare}).at(0).at("lat").is_null(); };
    answers["保存房屋标注"] = "no";
    invoke_button(m->window.path(), "保存房屋标注");
    EXPECT_TRUE(box_shown("保存房屋标注|此处未加载底图，仍要标注？"));
    settle();
    EXPECT_FALSE(saved());
    answers["保存房屋标注"] = "yes";
    invoke_button(m->window.path(), "保存房屋标注");
    ASSERT_TRUE(pump_until([&] { return status(m) == "已保存标注"; }));
    EXPECT_TRUE(saved());
}

// A village of more houses than the service lists for the map (5000).
class LargeVillageMapTest : public HouseMapTest {
protected:
    void SetUp() override {
        HouseMapTest::SetUp();
        exec(server,
             "INSERT INTO houses(building, unit, room_no, address) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n "
             "WHERE i < 5003) SELECT (i % 12 + 1) || '组', '', i || '号', (i % 12 + 1) || '组' || i || '号' FROM n");
    }
};

TEST_F(LargeVillageMapTest, TheListScrolledToItsEndSelectsWhatItShows) {
    auto m = open();
    EXPECT_EQ(status(m), "显示 5000 / 共 5005 套（筛选可查全部） · 已标注 1 · 高德快瓦片");
    EXPECT_EQ(m->list->items().size(), 5000u);
    const std::string view = m->list->view().path();
    rt->call({view, "yview", "moveto", 1});
    settle();
    // A click on the last row shown picks the house that row names.
    const std::string last = m->list->items().back();
    const auto box = rt->call({view, "bbox", last}).elements();
    ASSERT_EQ(box.size(), 4u);
    const int x = std::stoi(box[0].text()) + 20, y = std::stoi(box[1].text()) + std::stoi(box[3].text()) / 2;
    for (const char* event : {"<ButtonPress-1>", "<ButtonRelease-1>"}) rt->call({"event", "generate", view, event, "-x", x, "-y", y});
    settle();
    ASSERT_EQ(m->selected, std::stoll(last));
    const Json record =
        vamor::test::rows(server, "SELECT id, building, unit, room_no, address FROM houses WHERE id=%s", {*m->selected}).at(0);
    EXPECT_EQ(m->list->item_values(last), std::vector<std::string>{house_list_label(record)});
    EXPECT_EQ(status(m), "已选：" + house_marker_title(record) + "  — 点击地图放置标注");
}

TEST_F(LargeVillageMapTest, TheFilterKeepsWhatIsTypedMeanwhileAndReachesEveryHouse) {
    auto m = open();
    const std::string entry = m->filter->widget().path();
    rt->call({"focus", "-force", entry});
    settle();
    type_keys(*rt, entry, "12");
    // Typing pauses: the service is asked for "12"; the next key comes while the answer is on its way.
    ASSERT_TRUE(pump_until([&] { return status(m) == "筛选中…"; }));
    type_keys(*rt, entry, "组");
    settle();
    EXPECT_EQ(m->filter->value(), "12组");
    // The list ends with the houses of "12组" only: the answer for "12" never stands.
    ASSERT_TRUE(pump_until([&] { return m->filtered == "12组" && m->listed(); }));
    EXPECT_EQ(status(m), "筛选到 417 套");
    const auto rows = list(m);
    EXPECT_EQ(rows.size(), 417u);
    EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](const std::string& r) { return r.find("12组") != std::string::npos; }));

    // A house beyond the 5000 listed is found and marked.
    const auto beyond = vamor::test::rows(server, "SELECT id, address FROM houses ORDER BY building, unit, room_no, id LIMIT 1 OFFSET 5004").at(0);
    const std::int64_t id = beyond.at("id").get<std::int64_t>();
    m->filter->set(beyond.at("address").get<std::string>());
    house_map_filter(*page, m);
    ASSERT_TRUE(pump_until([&] { return m->list->items() == std::vector<std::string>{std::to_string(id)}; }));
    EXPECT_EQ(status(m), "筛选到 1 套");
    rt->call({m->list->view().path(), "selection", "set", std::to_string(id)});
    settle();
    ASSERT_EQ(m->selected, id);
    click_map(m, {30.5740, 104.0650});
    invoke_button(m->window.path(), "保存房屋标注");
    ASSERT_TRUE(pump_until([&] { return status(m) == "已保存标注"; }));
    EXPECT_TRUE(pump_until([&] {
        const auto shown = markers(m);
        return std::find(shown.begin(), shown.end(), "m:h" + std::to_string(id)) != shown.end();
    }));
    // Clearing the filter lists the first 5000 again, now with the newly marked house kept for its marker.
    m->filter->set("");
    house_map_filter(*page, m);
    ASSERT_TRUE(pump_until([&] { return m->listed(); }));
    EXPECT_EQ(m->list->items().size(), 5001u);
    EXPECT_EQ(status(m), "显示 5001 / 共 5005 套（筛选可查全部） · 已标注 2 · 高德快瓦片");
}

}  // namespace
}  // namespace vamor::client::tk::test
