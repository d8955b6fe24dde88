/*
 * Shifts a position from WGS-84 to GCJ-02 by two offsets, each a polynomial plus sine terms,
 * measured from 105° east and 35° north and scaled from metres to degrees on the ellipsoid. The
 * reverse direction reuses the forward one, so both share the constants and the box test.
 */
#include "client/pages/households_residents/geo_conv.hpp"

#include <cmath>
#include <numbers>

namespace vamor::client {
namespace {

constexpr double kA = 6378245.0;
constexpr double kEe = 0.006693421622965943;
constexpr double kPi = std::numbers::pi;

bool outside_china(double lat, double lng) { return lng < 72.004 || lng > 137.8347 || lat < 0.8293 || lat > 55.8271; }

double d_lat(double x, double y) {
    double r = -100.0 + 2.0 * x + 3.0 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * std::sqrt(std::fabs(x));
    r += (20.0 * std::sin(6.0 * x * kPi) + 20.0 * std::sin(2.0 * x * kPi)) * 2.0 / 3.0;
    r += (20.0 * std::sin(y * kPi) + 40.0 * std::sin(y / 3.0 * kPi)) * 2.0 / 3.0;
    r += (160.0 * std::sin(y / 12.0 * kPi) + 320.0 * std::sin(y * kPi / 30.0)) * 2.0 / 3.0;
    return r;
}

double d_lng(double x, double y) {
    double r = 300.0 + x + 2.0 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * std::sqrt(std::fabs(x));
    r += (20.0 * std::sin(6.0 * x * kPi) + 20.0 * std::sin(2.0 * x * kPi)) * 2.0 / 3.0;
    r += (20.0 * std::sin(x * kPi) + 40.0 * std::sin(x / 3.0 * kPi)) * 2.0 / 3.0;
    r += (150.0 * std::sin(x / 12.0 * kPi) + 300.0 * std::sin(x / 30.0 * kPi)) * 2.0 / 3.0;
    return r;
}

}  // namespace

LatLng wgs84_to_gcj02(double lat, double lng) {
    if (outside_china(lat, lng)) return {lat, lng};
    const double x = lng - 105.0, y = lat - 35.0;
    const double rad = lat / 180.0 * kPi;
    const double s = std::sin(rad);
    const double m = 1 - kEe * s * s;
    const double sm = std::sqrt(m);
    // Metres become degrees through the ellipsoid's radii at this latitude. A degree of longitude
    // shrinks with the cosine, which stays well above zero because the box ends at 55.8271° north.
    const double dlat = d_lat(x, y) * 180.0 / ((kA * (1 - kEe)) / (m * sm) * kPi);
    const double dlng = d_lng(x, y) * 180.0 / (kA / sm * std::cos(rad) * kPi);
    return {lat + dlat, lng + dlng};
}

// The offset is taken at the shifted point itself: if the forward step moves 30.000 to 30.002, the
// result is 29.998, close but not exact.
LatLng gcj02_to_wgs84(double lat, double lng) {
    if (outside_china(lat, lng)) return {lat, lng};
    const auto [flat, flng] = wgs84_to_gcj02(lat, lng);
    return {2 * lat - flat, 2 * lng - flng};
}

}  // namespace vamor::client
