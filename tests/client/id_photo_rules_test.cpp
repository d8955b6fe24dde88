// Which attachment is a resident's ID photo, and the preview's size.
#include <gtest/gtest.h>

#include "client/pages/households_residents/id_photo_rules.hpp"

namespace vamor::client {
namespace {

// With no MIME type given, only the file name can show that an attachment is an image.
Json att(int id, const char* category, const char* name, const char* mime = "") {
    return Json{{"id", id}, {"category", category}, {"file_name", name}, {"mime_type", mime}};
}

TEST(IdPhotoRules, TheNewestImageOfTheIdPhotosElseOfAll) {
    // Newest means the highest id, wherever it stands in the list. Of 3, 5 and 9, the 证件照 category
    // leaves 3 and 5, so 5 wins. A PDF filed there still rules out an image filed elsewhere.
    const struct {
        Json list;
        std::optional<std::int64_t> photo;
    } cases[] = {
        {Json::array(), std::nullopt},
        {Json::array({att(1, "户口页", "a.png"), att(2, "证件照", "b.pdf", "application/pdf")}), std::nullopt},
        {Json::array({att(1, "户口页", "a.PNG")}), 1},
        {Json::array({att(3, " 证件照 ", "x.jpg"), att(5, "证件照", "y.jpeg"), att(9, "户口页", "z.png")}), 5},
        {Json::array({att(4, "其他", "scan.bin", "IMAGE/jpeg"), att(2, "其他", "b.webp")}), 4},
        {Json::array({att(6, "证件照", "scan.tif")}), std::nullopt},  // a TIFF is stored, never shown
    };
    for (const auto& c : cases) EXPECT_EQ(choose_id_photo(c.list), c.photo) << c.list.dump();
}

TEST(IdPhotoRules, PreviewShrinksToTheBoxKeepingItsShapeAndNeverGrows) {
    // The smaller ratio of box to picture scales both sides: 300x600 in 160x200 shrinks by 200/600
    // to 100x200.
    const struct {
        int w, h;
        std::pair<int, int> fit;
    } cases[] = {{400, 300, {160, 120}}, {300, 600, {100, 200}}, {80, 100, {80, 100}}, {0, 10, {0, 0}}};
    for (const auto& c : cases) EXPECT_EQ(fit_within(c.w, c.h, 160, 200), c.fit) << c.w << "x" << c.h;
    // Bytes that are no image give an empty result, not an exception.
    EXPECT_FALSE(preview_png_base64("not an image", 160, 200));
}

}  // namespace
}  // namespace vamor::client
