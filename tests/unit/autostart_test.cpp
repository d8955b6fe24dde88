// The autostart entry: its place under XDG_CONFIG_HOME and an Exec line that a desktop reads back
// as the one executable path, whatever characters the path holds.
#include <gtest/gtest.h>

#include "platform/autostart.hpp"
#include "support/scoped_env.hpp"

namespace vamor::platform {
namespace {

TEST(AutostartEntry, ExecQuotesThePathByTheDesktopEntryRules) {
    const struct {
        const char* exe;
        const char* exec;
        const char* path;
    } cases[] = {
        {"/opt/vamor/vamor", R"(Exec="/opt/vamor/vamor")", "Path=/opt/vamor"},
        {"/home/王 村/bin/vamor", R"(Exec="/home/王 村/bin/vamor")", "Path=/home/王 村/bin"},
        // '$', '`', '"' and '\' escaped inside the quotes, '%' doubled, then the string escape of '\'.
        {R"(/a$b/c`d/e"f/g\h/100%/vamor)", R"(Exec="/a\\$b/c\\`d/e\\"f/g\\\\h/100%%/vamor")", R"(Path=/a$b/c`d/e"f/g\\h/100%)"},
    };
    for (const auto& c : cases) {
        const std::string text = autostart_entry_text(c.exe);
        EXPECT_NE(text.find(std::string("\n") + c.exec + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("\n") + c.path + "\n"), std::string::npos) << text;
        EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\nName=Vamor系统\n"
                                     "Comment=Vamor系统（开机启动本机服务）\n"))
            << text;
    }
}

TEST(AutostartEntry, LivesInTheAutostartFolderOfTheConfigHome) {
    {
        const test::ScopedEnv xdg("XDG_CONFIG_HOME", "/srv/cfg");
        EXPECT_EQ(autostart_entry_file(), "/srv/cfg/autostart/Vamor系统.desktop");
    }
    const test::ScopedEnv home("HOME", "/home/clerk");
    for (const char* unusable : {"", "relative/cfg"}) {
        const test::ScopedEnv xdg("XDG_CONFIG_HOME", unusable);
        EXPECT_EQ(autostart_entry_file(), "/home/clerk/.config/autostart/Vamor系统.desktop") << unusable;
    }
}

}  // namespace
}  // namespace vamor::platform
