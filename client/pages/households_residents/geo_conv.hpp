// Datum conversion between WGS-84 (stored positions) and GCJ-02 (the imagery of the default map
// layer), on the Krasovsky ellipsoid; points outside China's box pass unchanged. No widgets.
#pragma once

#include <utility>

namespace vamor::client {

// (latitude, longitude) in degrees.
using LatLng = std::pair<double, double>;

LatLng wgs84_to_gcj02(double lat, double lng);
// The one-step inverse: twice the point minus its forward conversion.
LatLng gcj02_to_wgs84(double lat, double lng);

}  // namespace vamor::client
