// The house map's names, the filter's match, the count texts, office marker and the markers kept
// when there are too many.
#include <gtest/gtest.h>

#include "client/pages/households_residents/house_map_rules.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

// Checks the map page's rules on plain Json houses, with no map widget. Labels come from building,
// unit and room, then the address, then the id, and the filter searches that same label as well as
// the address. houses_to_mark limits the markers to 200, ranked by distance when an office
// position is given. The count texts then tell the user how much of the whole is listed and
// marked.
TEST(HouseMapRules, HousesAreNamedByDoorplateAddressOrId) {
    const struct {
        Json house;
        const char* list;
        const char* title;
    } cases[] = {
        {{{"id", 7}, {"building", "3栋"}, {"unit", ""}, {"room_no", "301"}, {"lat", 30.1}, {"lng", "104.2"}}, "● 3栋-301", "3栋-301"},
        {{{"id", 8}, {"address", "幸福路8号"}, {"lat", 30.1}, {"lng", nullptr}}, "○ 幸福路8号", "幸福路8号"},
        {{{"id", 9}}, "○ 房屋#9", "#9"},
    };
    // The filled dot needs both coordinates; a longitude given as text counts, a null one does
    // not. An empty unit is skipped, so no double dash appears in 3栋-301.
    for (const auto& c : cases) {
        EXPECT_EQ(house_list_label(c.house), c.list);
        EXPECT_EQ(house_marker_title(c.house), c.title);
    }
    EXPECT_EQ(office_marker_text(Json{{"village_name", "东山村"}}), "村委会·东山村");
    // The limit of 20 counts characters, not bytes, and covers the label and separator as well as
    // the long village name.
    EXPECT_EQ(u8_length(office_marker_text(Json{{"office_label", "村部"}, {"village_name", std::string(30, 'x')}})), 20u);
    // The arguments are zoom, x, y, while this template puts y before x, so 3, 5, 6 becomes 3/6/5.
    EXPECT_EQ(tile_url(map_layers(Json{{"map_tile_urls", {{"esri", "http://h/{z}/{y}/{x}"}}}})[1], 3, 5, 6), "http://h/3/6/5");
}

TEST(HouseMapRules, AboveTwoHundredTheNearestToTheOfficeAreKept) {
    Json houses = Json::array();
    // The remainder by 125 gives each latitude to two houses. The nearest 200 are therefore 100
    // distances taken twice, and the farthest kept lies 99 steps of 0.001 from the office.
    for (int i = 0; i < 250; ++i) houses.push_back({{"id", i + 1}, {"lat", 30.0 + (i % 125) * 0.001}, {"lng", 104.0}});
    // A house without a latitude has no distance to rank and must not take a marker's place.
    houses.push_back({{"id", 999}, {"lat", nullptr}, {"lng", 104.0}});
    const MarkerPick near = houses_to_mark(houses, LatLng{30.0, 104.0});
    ASSERT_EQ(near.houses.size(), 200u);
    EXPECT_TRUE(near.trimmed);
    // Equal distances keep list order: ids 1 and 126 lie on the office, first come first.
    EXPECT_EQ(near.houses[0]["id"], 1);
    EXPECT_EQ(near.houses[1]["id"], 126);
    EXPECT_DOUBLE_EQ(near.houses.back()["lat"].get<double>(), 30.0 + 99 * 0.001);
    // Without an office there is nothing to measure from: the first 200 in list order are taken,
    // and trimmed stays false.
    const MarkerPick first = houses_to_mark(houses, std::nullopt);
    EXPECT_FALSE(first.trimmed);
    EXPECT_EQ(first.houses.back()["id"], 200);
}

TEST(HouseMapRules, TheFilterMatchesLabelOrAddressAndTheCountsSayWhatIsListed) {
    const Json house{{"id", 5}, {"building", "3栋"}, {"unit", "2单元"}, {"room_no", "301"}, {"address", "Fuxing Road 8"}};
    // The caller lowers the typed text and house_matches lowers the house's side, so FUXING finds
    // Fuxing.
    for (const char* hit : {"3栋-2单元", "FUXING road", "301"}) EXPECT_TRUE(house_matches(house, ascii_lower(hit))) << hit;
    // 3栋-301 misses because the unit stands between building and room in the label.
    for (const char* miss : {"4栋", "3栋-301"}) EXPECT_FALSE(house_matches(house, ascii_lower(miss))) << miss;

    Json houses = Json::array({{{"id", 3}, {"building", "2组"}, {"room_no", "1号"}},
                               {{"id", 1}, {"building", "10组"}, {"room_no", "9号"}},
                               {{"id", 2}, {"building", nullptr}, {"room_no", "5号"}},
                               {{"id", 4}, {"building", "2组"}, {"room_no", "1号"}}});
    // Buildings compare as text, so 10组 comes before 2组, and a null building sorts ahead of both.
    // Houses 3 and 4 tie on building and room and stay in that order.
    sort_like_map_list(houses);
    std::vector<int> ids;
    for (const Json& h : houses) ids.push_back(h["id"].get<int>());
    EXPECT_EQ(ids, (std::vector<int>{2, 1, 3, 4}));

    // The arguments are listed, total and marked; the longer wording appears once listed falls
    // short of total.
    EXPECT_EQ(house_count_text(2, 2, 1), "共 2 套 · 已标注 1 · 高德快瓦片");
    EXPECT_EQ(house_count_text(5000, 16665, 0), "显示 5000 / 共 16665 套（筛选可查全部） · 已标注 0 · 高德快瓦片");
    EXPECT_EQ(filter_count_text(37, 37), "筛选到 37 套");
    EXPECT_EQ(filter_count_text(500, 1388), "筛选到 1388 套，列表显示 500 套（请输入更多字缩小范围）");
}

}  // namespace
}  // namespace vamor::client
