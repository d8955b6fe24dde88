// The village settings page's rules: what the fields and the preview show of a record, and which
// typed texts become a save and which are refused before any call.
#include <gtest/gtest.h>

#include "client/pages/admin/settings_rules.hpp"

namespace vamor::client::admin {
namespace {

// Fields take a raw Json value, so null, empty text, numeric zero and a zero written as text ("0",
// "0.000") must each come out blank. Other values keep their digits: 28.1234567 is not rounded,
// and text only loses its outer spaces.
TEST(VillageSettings, FieldsShowNothingForEmptyOrZeroValues) {
    const struct {
        Json value;
        std::string shown;
    } cases[] = {{nullptr, ""}, {"", ""}, {0, ""}, {0.0, ""}, {"0", ""}, {"0.000", ""}, {28.1234567, "28.1234567"},
                 {-0.5, "-0.5"}, {"  东山村 ", "东山村"}, {"430521", "430521"}};
    // dump() keeps the JSON quotes, so a failure message tells the text "0" from the number 0.
    for (const auto& c : cases) EXPECT_EQ(village_field_text(c.value), c.shown) << c.value.dump();
}

TEST(VillageSettings, PreviewNamesTitleCodeAndOffice) {
    // A record without a title falls back to the system's name, and the code and office parts
    // vanish together with their separators.
    EXPECT_EQ(village_preview(Json::object()), "预览：Vamor系统");
    EXPECT_EQ(village_preview(Json{{"display_title", "东山村"}, {"village_code", "430521"}, {"office_lat", 28.1},
                                   {"office_lng", 112.9}}),
              "预览：东山村（编码 430521） · 村委会 28.1, 112.9");
    // One coordinate alone, or one of zero, is no office position.
    EXPECT_EQ(village_preview(Json{{"display_title", "东山村"}, {"office_lat", 28.1}, {"office_lng", nullptr}}), "预览：东山村");
    EXPECT_EQ(village_preview(Json{{"display_title", "东山村"}, {"office_lat", 0}, {"office_lng", 112.9}}), "预览：东山村");
}

TEST(VillageSettings, SaveBodiesAndRefusals) {
    // The coordinates come in as typed text and leave as JSON numbers, so 28.1 here is compared as
    // a number. Trimming also removes the newline after the intro.
    const auto ok = village_save(" 东山村 ", " 430521 ", " 概况 \n", " 28.1 ", "112.9");
    EXPECT_EQ(ok.refusal, "");
    EXPECT_EQ(ok.body, (Json{{"village_name", "东山村"}, {"village_code", "430521"}, {"village_intro", "概况"},
                             {"office_lat", 28.1}, {"office_lng", 112.9}}));
    // Two blank coordinates are a valid way to clear the position and are saved as null, while a
    // blank intro is saved as empty text.
    const auto cleared = village_save("东山村", "", "", " ", "");
    EXPECT_TRUE(cleared.body["office_lat"].is_null() && cleared.body["office_lng"].is_null()) << cleared.body.dump();
    EXPECT_EQ(cleared.body["village_intro"], "");

    // Each row fails for its own reason: a blank name, half a pair of coordinates, leading text, a
    // number too large for a double (1e999), nan, and text left over after a number (28.1.2).
    const struct {
        const char *name, *lat, *lng, *refusal;
    } refused[] = {{"  ", "28", "112", "请填写村名"},          {"东山村", "28.1", "", "村委会经纬度格式不正确"},
                   {"东山村", "", "112.9", "村委会经纬度格式不正确"}, {"东山村", "北纬28", "112.9", "村委会经纬度格式不正确"},
                   {"东山村", "28.1", "1e999", "村委会经纬度格式不正确"}, {"东山村", "nan", "112.9", "村委会经纬度格式不正确"},
                   {"东山村", "28.1.2", "112.9", "村委会经纬度格式不正确"}};
    for (const auto& r : refused) {
        const auto s = village_save(r.name, "", "", r.lat, r.lng);
        EXPECT_EQ(s.refusal, r.refusal) << r.name << " " << r.lat << " " << r.lng;
        // A refusal carries a null body, so there is nothing a caller could send by mistake.
        EXPECT_TRUE(s.body.is_null());
    }
}

}  // namespace
}  // namespace vamor::client::admin
