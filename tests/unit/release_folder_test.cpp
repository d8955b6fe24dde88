/*
 * Checks how the folder of a release is found: a folder named by an environment variable is taken
 * if it holds a version.json, otherwise releases/<kind> is looked for in the code folder and then
 * upwards. The fixture works in a temporary tree with both variables cleared, so settings of the
 * machine cannot change the result.
 */
#include "api/admin/release_folder.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/test_storage.hpp"

namespace vamor {
namespace {
namespace fs = std::filesystem;

// Makes `folder` count as a release; the tests depend on version.json being there, not on its
// content.
void describe(const fs::path& folder) {
    fs::create_directories(folder);
    std::ofstream(folder / "version.json") << "{}";
}

class ReleaseFolderTest : public ::testing::Test {
protected:
    test::TempDir tmp;
    // Derived from `tmp`, so it has to stay declared after it.
    fs::path code = tmp.path() / "a" / "b" / "c" / "d" / "e" / "f" / "g" / "bin";  // eight folders deep
    test::ScopedEnv mobile_env{"VAMOR_MOBILE_DIR", std::nullopt};
    test::ScopedEnv pc_env{"VAMOR_PC_DIR", std::nullopt};
};

TEST_F(ReleaseFolderTest, TheNamedFolderWinsOnlyWhenItHoldsADescription) {
    describe(code / "releases" / "pc");
    describe(code / "releases" / "mobile");
    const fs::path named = tmp.path() / "named";
    test::ScopedEnv pc_env_named{"VAMOR_PC_DIR", named.string()};
    EXPECT_EQ(api::find_release_folder("pc", code), code / "releases" / "pc");  // named folder has no version.json
    describe(named);
    EXPECT_EQ(api::find_release_folder(" PC ", code), named);
    EXPECT_EQ(api::find_release_folder("other", code), named);  // any kind but mobile
    EXPECT_EQ(api::find_release_folder("", code), code / "releases" / "mobile");
    fs::remove(named / "version.json");
    // Only a regular file counts as a description, and the search does not fall back to the pc
    // release.
    fs::create_directories(code / "releases" / "other" / "version.json");  // a folder, not a file
    EXPECT_EQ(api::find_release_folder("other", code), std::nullopt);
}

TEST_F(ReleaseFolderTest, CodeFolderAndSevenParentsAreSearched) {
    // Counting bin itself as the first, the order is bin, g, f, e, d, c, b, a.
    describe(tmp.path() / "a" / "releases" / "mobile");  // the eighth folder up from bin
    EXPECT_EQ(api::find_release_folder("mobile", code), tmp.path() / "a" / "releases" / "mobile");
    describe(code.parent_path() / "releases" / "mobile");  // nearer wins
    EXPECT_EQ(api::find_release_folder("mobile", code), code.parent_path() / "releases" / "mobile");

    describe(tmp.path() / "releases" / "pc");  // the ninth: too far
    EXPECT_EQ(api::find_release_folder("pc", code), std::nullopt);
    EXPECT_EQ(api::find_release_folder("pc", {}), std::nullopt);
}

}  // namespace
}  // namespace vamor
