// The page-reading routines of the page scripts, run in the host's browser on a fixture page
// (reading.html loads them and posts what each case gave).
#include <gtest/gtest.h>

#include "host/host_fixture.hpp"

namespace vamor::test {
namespace {

TEST(PageReading, RoutinesReadTheFixturePageAsTheQuerySiteNeeds) {
    const std::vector<std::pair<std::string, Json>> expected = {
        {"find exact before contained", "exact"},
        {"find least surplus", "short"},
        {"id input skips select", "ph"},
        {"select-like input", true},
        {"id labels", {true, true, false, true, false, false}},
        {"columns with colons", {1, 0}},
        {"longer name takes exact", {-1, 0}},
        {"blank inside header", {0}},
        {"scores", {1004, 304, 504, 202, 102, -1, -1}},
        {"blank rows map to nothing", Json::array()},
        {"no matching header", Json::array()},
        {"not found seen", true},
        {"not found confirmed", true},
        {"fingerprint", "0|0|nf"},
    };
    FixtureSite site;
    HostProcess host;
    host.open(site.url("reading.html"));
    const auto events = host.events_until([&](const auto& seen) { return of_type(seen, "reading").size() >= expected.size(); });
    const auto results = of_type(events, "reading");
    ASSERT_EQ(results.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(results[i]["name"], expected[i].first);
        EXPECT_EQ(results[i]["got"], expected[i].second) << expected[i].first;
    }
}

}  // namespace
}  // namespace vamor::test
