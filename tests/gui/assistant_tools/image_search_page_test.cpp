// 互联网找图 on a real main page without a browser host: the addresses built from the sites of
// client_settings.json, handed to a recording xdg-open first on PATH as one argument; an empty
// keyword opens nothing; a search in the page falls back to the system's browser with the reason
// in the status line when no browser can be embedded (none built in, or a host that ends at once).
#include "client/pages/assistant_tools/image_search_page.hpp"
#include "client/themes.hpp"
#include "gui/assistant_tools/assistant_gui_fixture.hpp"

namespace vamor::client::tk::test {
namespace {

namespace fs = std::filesystem;
using assistant::image_search_state;

class ImageSearchTest : public AssistantGuiTest {
protected:
    void SetUp() override {
        AssistantGuiTest::SetUp();
        record_viewer();
        save_settings({{"image_search_sites", {{"baidu", "http://127.0.0.1:18001"}, {"baidu_graph", "http://127.0.0.1:18002/"},
                                               {"bing", "http://localhost:18003"}}}});
    }
    std::string status() { return rt->call({image_search_state(*page)->status.path(), "cget", "-text"}).text(); }
    void search(const std::string& keyword, const std::string& engine, const std::string& button) {
        fs::remove(viewed());
        boxes.clear();
        image_search_state(*page)->keyword->set(keyword);
        image_search_state(*page)->engine->set(engine);
        click("image_search", button);
    }
    // Nothing handed to the viewer within a moment.
    bool nothing_opened() {
        bool waited = false;
        rt->ui().after(300, [&] { waited = true; });
        pump_until([&] { return waited; });
        return !fs::exists(viewed());
    }
    vamor::test::TempDir config;
    vamor::test::ScopedEnv config_env{"VAMOR_CONFIG_DIR", config.path().string()};
};

TEST_F(ImageSearchTest, OpensTheSitesOfTheSettingsInTheSystemBrowser) {
    // Every opening searches again: with no keyword only the note.
    page->show_kind("image_search");
    EXPECT_TRUE(box_shown("互联网找图|请输入搜索关键词"));
    EXPECT_EQ(status(), "联网搜索公开图片，结果来自所选网站");
    EXPECT_TRUE(nothing_opened());
    search("   ", "必应图片", "浏览器打开");
    EXPECT_TRUE(box_shown("互联网找图|请输入搜索关键词"));
    EXPECT_TRUE(nothing_opened());

    search(" 水稻 病虫害/图 ", "必应图片", "浏览器打开");
    EXPECT_EQ(viewed_file().string(), "http://localhost:18003/images/search?q=%E6%B0%B4%E7%A8%BB%20%E7%97%85%E8%99%AB%E5%AE%B3/%E5%9B%BE&form=HDRSC2");
    EXPECT_EQ(status(), "已在系统浏览器打开");
    // A site left out of the settings is the public one; a changed setting counts at the next search.
    search("标识", "搜狗", "浏览器打开");
    EXPECT_EQ(viewed_file().string(), "https://pic.sogou.com/pics?query=%E6%A0%87%E8%AF%86");
    save_settings({{"image_search_sites", {{"sogou", "http://127.0.0.1:18004"}}}});
    search("标识", "搜狗图片", "浏览器打开");
    EXPECT_EQ(viewed_file().string(), "http://127.0.0.1:18004/pics?query=%E6%A0%87%E8%AF%86");
}

TEST_F(ImageSearchTest, WithoutAnEmbeddedBrowserTheSearchGoesToTheSystemBrowser) {
    page->show_kind("image_search");
    const auto s = image_search_state(*page);
    ASSERT_TRUE(s);

    // This program carries no browser host.
    search("村委会标识", "智能搜图", "搜索");
    EXPECT_EQ(viewed_file().string(), "http://127.0.0.1:18001/search/index?tn=baiduimage&ipn=r&word=%E6%9D%91%E5%A7%94%E4%BC%9A%E6%A0%87%E8%AF%86");
    EXPECT_EQ(status(), "内嵌失败，已用浏览器打开（本机未就绪 WebKitGTK）");
    EXPECT_FALSE(s->webview);

    // The Enter key in the keyword entry searches the same way (a key goes to the window holding
    // the focus).
    fs::remove(viewed());
    s->keyword->set("水稻");
    const std::string entry = s->keyword->widget().path();
    rt->call({"focus", "-force", entry});
    settle();
    rt->call({"event", "generate", entry, "<Return>"});
    EXPECT_EQ(viewed_file().string(), "http://127.0.0.1:18001/search/index?tn=baiduimage&ipn=r&word=%E6%B0%B4%E7%A8%BB");

    // Reverse search follows the engine.
    for (const auto& [engine, want] : {std::pair{"必应图片", "http://localhost:18003/visualsearch"},
                                       std::pair{"百度图片", "http://127.0.0.1:18002/pcpage/index?category=i"}}) {
        search("", engine, "以图搜图");
        EXPECT_EQ(viewed_file().string(), want) << engine;
    }

    // A host that ends at once: the reason of the failed start, the system browser, no browser kept.
    s->host_program = "/bin/false";
    search("标识", "百度图片", "搜索");
    EXPECT_EQ(viewed_file().string(), "http://127.0.0.1:18001/search/index?tn=baiduimage&ipn=r&word=%E6%A0%87%E8%AF%86");
    EXPECT_EQ(status(), "内嵌失败，已用浏览器打开（内嵌宿主进程已退出（code=1））");
    EXPECT_FALSE(s->webview);
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
}  // namespace vamor::client::tk::test
