// The files previews hand to the system's viewer: a name's extension is kept only when the viewer
// shows that type (images; for attachments and certificates also PDF and text), lower-cased, else
// ".jpg"; the name never leaves the temporary folder.
#include <gtest/gtest.h>

#include "client/pages/households_residents/preview_names.hpp"

namespace vamor::client {
namespace {

TEST(PreviewNames, OnlyViewableExtensionsAreKept) {
    const struct {
        const char* name;
        const char* attachment;  // preview of an attachment or an archived certificate
        const char* photo;       // preview of a phone photo (images only)
        const char* download;    // the attachment's download handed to the viewer, "" when saved instead
    } cases[] = {
        {"证件058188.desktop", "vamor_preview_4.jpg", "vamor_pc_photo_4.jpg", ""},
        {"户口本.sh", "vamor_preview_4.jpg", "vamor_pc_photo_4.jpg", ""},
        {"a.b/../x.sh", "vamor_preview_4.jpg", "vamor_pc_photo_4.jpg", ""},
        {"门口.PNG", "vamor_preview_4.png", "vamor_pc_photo_4.png", "vamor_file_4.png"},
        {"photo.JPEG", "vamor_preview_4.jpeg", "vamor_pc_photo_4.jpeg", "vamor_file_4.jpeg"},
        {"低保证.pdf", "vamor_preview_4.pdf", "vamor_pc_photo_4.jpg", "vamor_file_4.pdf"},
        {"说明.TXT", "vamor_preview_4.txt", "vamor_pc_photo_4.jpg", "vamor_file_4.txt"},
        {"page.html", "vamor_preview_4.jpg", "vamor_pc_photo_4.jpg", ""},
        {"README", "vamor_preview_4.jpg", "vamor_pc_photo_4.jpg", ""},
        {"", "vamor_preview_4.jpg", "vamor_pc_photo_4.jpg", ""},
        {"../../etc/passwd", "vamor_preview_4.jpg", "vamor_pc_photo_4.jpg", ""},
        {"evil.p$df", "vamor_preview_4.jpg", "vamor_pc_photo_4.jpg", ""},
        {"x.png/..", "vamor_preview_4.jpg", "vamor_pc_photo_4.jpg", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(preview_file_name(4, c.name), c.attachment) << c.name;
        EXPECT_EQ(viewer_file_name("vamor_pc_photo_", 4, c.name, Viewable::images), c.photo) << c.name;
        EXPECT_EQ(download_file_name(4, c.name).value_or(""), c.download) << c.name;
    }
}

}  // namespace
}  // namespace vamor::client
