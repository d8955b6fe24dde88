// The names the save dialogs propose: nothing that Tk's save dialog reads as a pattern or a
// variable, nor that the file system reads as a folder, a home folder or a hidden file.
#include <gtest/gtest.h>

#include "client/file_dialogs.hpp"

namespace vamor::client {
namespace {

TEST(FileDialogs, ProposedNamesHoldNoCharacterReadSpecially) {
    for (const char ch : std::string(R"(*?/\:"<>|)"))
        EXPECT_EQ(safe_file_name(std::string("居民_80~") + ch + "岁.xlsx"), "居民_80~_岁.xlsx") << ch;
    const struct {
        const char* proposed;
        const char* offered;
    } cases[] = {
        {"居民_80~不限岁_足月.xlsx", "居民_80~不限岁_足月.xlsx"},  // a clean name stays as it is
        {"vamor_backup_20261102_100000.vbak", "vamor_backup_20261102_100000.vbak"},
        {"  户口页 (1).jpg\u3000", "户口页 (1).jpg"},
        {"a\tb\nc\x7f.pdf", "a_b_c_.pdf"},
        {"../../etc/passwd", "_._.._etc_passwd"},
        {"~root.xlsx", "_root.xlsx"},
        {"$HOME.xlsx", "_HOME.xlsx"},
        {".bashrc", "_bashrc"},
        {"C:\\照片\\*.jpg", "C__照片__.jpg"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.proposed), c.offered) << c.proposed;
}

}  // namespace
}  // namespace vamor::client
