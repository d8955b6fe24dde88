// The datum conversion of the house map.
#include <cmath>

#include <gtest/gtest.h>

#include "client/pages/households_residents/geo_conv.hpp"

namespace vamor::client {
namespace {

// Distance in metres between two nearby points.
double metres(LatLng a, LatLng b) {
    // Metres in one degree of latitude. A degree of longitude shrinks with the cosine of the
    // latitude, to about 95,800 m at 30.57 degrees.
    const double k = 111320.0;
    const double dy = (a.first - b.first) * k, dx = (a.second - b.second) * k * std::cos(a.first * M_PI / 180);
    return std::hypot(dx, dy);
}

// The last two points lie just past the northern and eastern edges of the box. Exact equality
// holds because outside points are returned unchanged.
TEST(GeoConv, PointsOutsideChinaStayWhereTheyAre) {
    for (const LatLng& p : {LatLng{51.5, -0.12}, LatLng{-33.9, 151.2}, LatLng{55.8272, 104.0}, LatLng{30.0, 137.8348}}) {
        EXPECT_EQ(wgs84_to_gcj02(p.first, p.second), p);
        EXPECT_EQ(gcj02_to_wgs84(p.first, p.second), p);
    }
}

TEST(GeoConv, TheDefaultCentreMovesAboutThreeHundredSixtyMetresAndComesBack) {
    const LatLng centre{30.5728, 104.0668};
    const LatLng gcj = wgs84_to_gcj02(centre.first, centre.second);
    EXPECT_NEAR(metres(centre, gcj), 360, 40);
    EXPECT_GT(gcj.first, centre.first - 0.01);
    // The way back is only approximate, so it is held to one metre.
    EXPECT_LT(metres(centre, gcj02_to_wgs84(gcj.first, gcj.second)), 1.0);
    // Box edges count as inside.
    EXPECT_NE(wgs84_to_gcj02(0.8293, 72.004), (LatLng{0.8293, 72.004}));
}

}  // namespace
}  // namespace vamor::client
