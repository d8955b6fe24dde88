// Files replaced whole: with and without the flushes to disk, a reader finds the old content or the
// new one under the asked mode, and no temporary file is left beside it, also when the write fails.
#include "platform/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "support/test_storage.hpp"

namespace vamor {
namespace {
namespace fs = std::filesystem;

using Writer = std::function<void(const fs::path&, std::string_view, mode_t)>;

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(AtomicFile, BothWritersReplaceTheFileWholeUnderItsModeAndLeaveNothingBeside) {
    const std::vector<std::pair<const char*, Writer>> writers{
        {"write_file_atomic", [](const fs::path& p, std::string_view d, mode_t m) { platform::write_file_atomic(p, d, m); }},
        {"write_file_whole", [](const fs::path& p, std::string_view d, mode_t m) { platform::write_file_whole(p, d, m); }}};
    for (const auto& [name, write] : writers) {
        SCOPED_TRACE(name);
        const test::TempDir dir;
        const fs::path file = dir.path() / "page.html";
        std::ofstream(file) << "old content, longer than the new one";
        const std::string big(3 * 1024 * 1024 + 7, 'z');
        write(file, big, 0600);
        EXPECT_EQ(read(file), big);
        write(file, "new", 0640);
        EXPECT_EQ(read(file), "new");
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

        EXPECT_THROW(write(dir.path() / "missing" / "page.html", "x", 0600), fs::filesystem_error);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

}  // namespace
}  // namespace vamor
