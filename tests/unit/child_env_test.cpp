/*
 * Builds a child's environment from the current one plus overrides, and checks what is dropped,
 * replaced and kept.
 */
#include "platform/child_env.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace vamor {
namespace {

TEST(ChildEnv, LeavesTheDatabasePasswordOutAndKeepsTheRest) {
    const test::ScopedEnv password("VAMOR_DB_PASSWORD", "s3cret-pw");
    const test::ScopedEnv user("VAMOR_DB_USER", "vamor");
    const test::ScopedEnv host("VAMOR_DB_HOST", "db.old");
    const platform::ChildEnv env({"VAMOR_DB_HOST=db.new", "VAMOR_EXTRA=1"});
    const auto& e = env.entries();
    const auto count = [&e](const std::string& entry) { return std::count(e.begin(), e.end(), entry); };
    const auto secret = [](const std::string& s) { return s.starts_with("VAMOR_DB_PASSWORD="); };
    EXPECT_TRUE(std::none_of(e.begin(), e.end(), secret));
    EXPECT_EQ(count("VAMOR_DB_USER=vamor"), 1);
    // An override replaces the inherited entry and is not merely added beside it: db.new occurs
    // once and db.old is gone.
    EXPECT_EQ(count("VAMOR_DB_HOST=db.new"), 1);
    EXPECT_EQ(count("VAMOR_DB_HOST=db.old"), 0);
    EXPECT_EQ(count("VAMOR_EXTRA=1"), 1);
    const auto p = env.envp();
    // The null pointer directly after the last entry ends the array, as exec calls require.
    ASSERT_EQ(p[e.size()], nullptr);
    EXPECT_EQ(std::string(p[0]), e[0]);
}

}  // namespace
}  // namespace vamor
