// The village settings page against the real service (saves, refusals that keep the typed text and
// the record, the brand and the workbench following a save), the theme page (the choice stored and
// the restart asked for, a choice that cannot be stored), and the start-at-login switch (the
// autostart entry made, removed, and failing both ways with the switch showing the real state).
#include <fstream>
#include <iterator>

#include "client/look.hpp"
#include "client/themes.hpp"
#include "gui/admin/admin_gui_fixture.hpp"
#include "platform/autostart.hpp"
#include "platform/data_files.hpp"
#include "support/scoped_env.hpp"

namespace vamor::client::tk::test {
namespace {

namespace fs = std::filesystem;

class SettingsPagesTest : public AdminGuiTest {
protected:
    std::string page_path(const std::string& kind) { return page->pages.at(kind).path(); }
    Json stored_org() { return server.get("/api/org").json; }
    std::string label_starting(const std::string& kind, const std::string& prefix) {
        for (const auto& t : texts(page_path(kind)))
            if (t.starts_with(prefix)) return t;
        return {};
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

TEST_F(SettingsPagesTest, VillageSavesRefusesAndUpdatesTheBrand) {
    Json seen_intro;
    const auto real_intro = page->hooks.update_wb_intro;
    page->hooks.update_wb_intro = [&](const Json& org) {
        seen_intro = org;
        if (real_intro) real_intro(org);
    };
    open("village");
    const std::string village = page_path("village");
    ASSERT_TRUE(pump_until([&] { return !label_starting("village", "预览：").empty(); }));
    const std::string intro = of_class(village, "Text").at(0);
    const auto type_intro = [&](const std::string& text) {
        rt->call({intro, "delete", "1.0", "end"});
        rt->call({intro, "insert", "1.0", text});
    };
    const auto save = [&] {
        const std::size_t before = boxes.size();
        invoke_button(village, "保存");
        EXPECT_TRUE(pump_until([&] { return boxes.size() > before; }));
        return boxes.back();
    };

    type_into(village, {"东山村", "430521", "28.1", "112.9"});
    type_intro("东山村位于湘江西岸，户籍人口三千余人。");
    EXPECT_EQ(save(), "完成|村名已更新为：东山村");
    EXPECT_TRUE(pump_until([&] { return label_starting("village", "预览：") == "预览：东山村（编码 430521） · 村委会 28.1, 112.9"; }))
        << label_starting("village", "预览：");
    EXPECT_EQ(page->side_brand.cget("-text"), "东山村");
    EXPECT_EQ(rt->call({"wm", "title", "."}).text(), "东山村 · Vamor系统");
    EXPECT_EQ(page->user["_org"]["village_name"], "东山村");
    EXPECT_EQ(seen_intro["village_intro"], "东山村位于湘江西岸，户籍人口三千余人。");
    const Json saved = stored_org();
    EXPECT_EQ(saved["village_code"], "430521");
    EXPECT_DOUBLE_EQ(saved["office_lat"].get<double>(), 28.1);

    // Refusals: the box says why, the typed text stays, the stored record does not change.
    const struct {
        std::vector<std::string> typed;
        std::string box;
    } refusals[] = {
        {{"  ", "430521", "28.1", "112.9"}, "失败|请填写村名"},
        {{"东山村", "430521", "28.1", ""}, "失败|村委会经纬度格式不正确"},
        {{"东山村", "430521", "", "112.9"}, "失败|村委会经纬度格式不正确"},
        {{"东山村", "430521", "北纬28", "112.9"}, "失败|村委会经纬度格式不正确"},
        {{"东山村", "430521", "95", "112.9"}, "失败|村委会坐标无效"},
        {{std::string(81, 'a'), "430521", "28.1", "112.9"}, ""},  // the service's length check
    };
    for (const auto& r : refusals) {
        type_into(village, r.typed);
        const std::string box = save();
        if (r.box.empty())
            EXPECT_TRUE(box.starts_with("失败|") && box.find("80") != std::string::npos) << box;
        else
            EXPECT_EQ(box, r.box);
        for (std::size_t i = 0; i < r.typed.size(); ++i) EXPECT_EQ(input_text(village, i), r.typed[i]);
        EXPECT_EQ(stored_org(), saved);
    }

    // Both coordinates emptied and the introduction emptied: the office position and the text go.
    type_into(village, {"西岭村", "", "", ""});
    type_intro("");
    EXPECT_EQ(save(), "完成|村名已更新为：西岭村");
    EXPECT_TRUE(pump_until([&] { return label_starting("village", "预览：") == "预览：西岭村"; }))
        << label_starting("village", "预览：");
    const Json cleared = stored_org();
    EXPECT_TRUE(cleared["office_lat"].is_null()) << cleared.dump();
    EXPECT_EQ(cleared["village_intro"], "");
    EXPECT_EQ(seen_intro["village_intro"], "");
    EXPECT_EQ(page->side_brand.cget("-text"), "西岭村");
}

// A shorter village name keeps the sidebar as wide as the longer one made it: the menus and the
// pages do not move, and no strip of the window shows beside the sidebar.
TEST_F(SettingsPagesTest, AShorterVillageNameKeepsTheSidebarWidth) {
    sign_in(As::admin, {{"_org", {{"display_title", "本村（单机版）"}, {"subtitle", "数字乡村 · 智治"}}}});
    const std::string brand_box = rt->call({"winfo", "parent", page->side_brand.path()}).text();
    const std::string side = rt->call({"winfo", "parent", brand_box}).text();
    const auto px = [&](const char* what) { return std::stoi(rt->call({"winfo", what, side}).text()); };
    const int before = px("width");
    EXPECT_GT(before, 176);  // the long name widened it
    EXPECT_EQ(px("x"), 0);

    open("village");
    const std::string village = page_path("village");
    type_into(village, {"幸福村", "", "", ""});
    invoke_button(village, "保存");
    ASSERT_TRUE(box_shown("完成|村名已更新为：幸福村"));
    settle();
    EXPECT_EQ(page->side_brand.cget("-text"), "幸福村");
    EXPECT_EQ(px("width"), before);
    EXPECT_EQ(px("x"), 0);
}

class ThemePageTest : public SettingsPagesTest {
protected:
    void SetUp() override {
        SettingsPagesTest::SetUp();
        colors = C();
        set_theme_id(DEFAULT_THEME_ID);
        page->hooks.restart_app = [this] { ++restarts; };
        open("theme");
    }
    void TearDown() override {
        set_colors(colors);
        std::error_code ec;
        fs::remove_all(settings_path(), ec);
        SettingsPagesTest::TearDown();
    }
    // Chooses the theme as a click on its radio button does.
    void choose(const std::string& id) {
        for (const auto& w : of_class(page_path("theme"), "Radiobutton"))
            if (rt->call({w, "cget", "-value"}).text() == id) return void(rt->call({w, "invoke"}));
        ADD_FAILURE() << "no card for " << id;
    }
    ColorTable colors;
    int restarts = 0;
};

TEST_F(ThemePageTest, AppliesTheChoiceAndRestarts) {
    EXPECT_FALSE(label_starting("theme", "当前风格：政务朱红").empty());
    EXPECT_EQ(of_class(page_path("theme"), "Radiobutton").size(), THEMES().size());
    const Theme& other = THEMES().at(1);
    choose(other.id);
    invoke_button(page_path("theme"), "应用所选风格");
    EXPECT_TRUE(box_shown("确认|将切换为「" + other.name + "」并重启客户端，是否继续？"));
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(get_theme_id(), other.id);
    EXPECT_EQ(C().at("accent"), other.colors.at("accent"));

    // 恢复默认 while another theme is stored switches back; again, it asks whether to re-apply.
    invoke_button(page_path("theme"), "恢复默认（政务朱红）");
    EXPECT_TRUE(box_shown("确认|将切换为「政务朱红」并重启客户端，是否继续？"));
    EXPECT_EQ(get_theme_id(), DEFAULT_THEME_ID);
    EXPECT_EQ(restarts, 2);
    answers["确认"] = "no";
    invoke_button(page_path("theme"), "恢复默认（政务朱红）");
    EXPECT_TRUE(box_shown("确认|当前已是「政务朱红」。仍要重新应用并重启吗？"));
    settle();
    EXPECT_EQ(restarts, 2);

    // Without a window that restarts, the user is told to restart by hand.
    answers["确认"] = "yes";
    page->hooks.restart_app = nullptr;
    choose(other.id);
    invoke_button(page_path("theme"), "应用所选风格");
    EXPECT_TRUE(box_shown("已保存|风格已保存，请手动重启客户端后生效"));
}

TEST_F(ThemePageTest, AChoiceThatCannotBeStoredDoesNotRestart) {
    // A folder where the settings file belongs: the atomic rename over it fails.
    std::error_code ec;
    fs::remove(settings_path(), ec);
    fs::create_directories(settings_path() / "blocked");
    choose(THEMES().at(2).id);
    invoke_button(page_path("theme"), "应用所选风格");
    ASSERT_TRUE(pump_until([&] { return !boxes.empty() && boxes.back().starts_with("失败|"); }));
    EXPECT_NE(boxes.back().find("无法保存界面风格设置"), std::string::npos) << boxes.back();
    EXPECT_EQ(restarts, 0);
}

class AutostartPageTest : public SettingsPagesTest {
protected:
    void SetUp() override {
        SettingsPagesTest::SetUp();
        xdg.emplace("XDG_CONFIG_HOME", home.path().string());
        open("autostart");
    }
    void TearDown() override {
        SettingsPagesTest::TearDown();
        xdg.reset();
    }
    std::string toggle() { return of_class(page_path("autostart"), "TCheckbutton").at(0); }
    bool switch_on() { return rt->call({"set", rt->call({toggle(), "cget", "-variable"})}).text() == "1"; }
    // Clicks the switch; gives the box it brought.
    std::string click() {
        const std::size_t before = boxes.size();
        rt->call({toggle(), "invoke"});
        EXPECT_TRUE(pump_until([&] { return boxes.size() > before; }));
        return boxes.back();
    }
    fs::path entry() const { return home.path() / "autostart" / "Vamor系统.desktop"; }

    vamor::test::TempDir home;
    std::optional<vamor::test::ScopedEnv> xdg;
};

TEST_F(AutostartPageTest, TheSwitchWritesAndRemovesTheEntry) {
    EXPECT_FALSE(switch_on());
    EXPECT_TRUE(has_text(page_path("autostart"), "当前：未开启"));
    EXPECT_EQ(click(), "开机启动|已设为开机自动启动Vamor系统");
    const std::string text = read(entry());
    EXPECT_NE(text.find("\nExec=\"" + fs::read_symlink("/proc/self/exe").string() + "\"\n"), std::string::npos) << text;
    EXPECT_TRUE(has_text(page_path("autostart"), "当前：已开启"));
    EXPECT_EQ(click(), "开机启动|已取消开机自动启动");
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_TRUE(has_text(page_path("autostart"), "当前：未开启"));
}

TEST_F(AutostartPageTest, FailuresLeaveTheSwitchOnTheRealState) {
    // A file where the autostart folder belongs: nothing can be written.
    std::ofstream(home.path() / "autostart") << "x";
    EXPECT_EQ(click(), "开机启动|写入启动项失败，请检查权限");
    EXPECT_FALSE(switch_on());
    EXPECT_TRUE(has_text(page_path("autostart"), "当前：未开启"));

    // An entry that cannot be removed (a folder with content): switching off fails and the
    // switch returns to on.
    fs::remove(home.path() / "autostart");
    fs::create_directories(entry() / "kept");
    EXPECT_EQ(click(), "开机启动|写入启动项失败，请检查权限");
    EXPECT_TRUE(switch_on());
    EXPECT_EQ(click(), "开机启动|删除启动项失败");
    EXPECT_TRUE(switch_on());
    EXPECT_TRUE(has_text(page_path("autostart"), "当前：已开启"));
}

}  // namespace
}  // namespace vamor::client::tk::test
