// The ID-photo panel of the resident card on a real main page over the real service: what it
// shows before and after a file is uploaded, and a reader's view beside a clerk's.
#include <stb/stb_image_write.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "client/pages/households_residents/household_windows.hpp"
#include "client/pages/households_residents/id_photo_panel.hpp"
#include "gui/households_residents/register_gui_fixture.hpp"
#include "gui/screens/screen_shot.hpp"
#include "support/register_helpers.hpp"
#include "support/test_storage.hpp"

namespace vamor::client::tk::test {
namespace {

namespace fs = std::filesystem;
using vamor::test::As;

class IdPhotoPanelTest : public RegisterGuiTest {
protected:
    void SetUp() override {
        RegisterGuiTest::SetUp();
        const auto hid = vamor::test::make_household(server, "DS001", "王建国", nullptr, nullptr);
        rid = vamor::test::make_member(server, hid, "王建国", "户主");
    }
    // The card window's panel preview once it shows something other than "加载中…".
    std::string preview() {
        std::string found;
        pump_until([&] {
            const std::string win = window_titled("人员卡片");
            if (win.empty()) return false;
            for (const auto& l : of_class(win, "Label"))
                if (rt->call({"winfo", "class", rt->call({"winfo", "parent", l}).text()}).text() == "Frame" &&
                    rt->call({l, "cget", "-background"}).text() == "#EEF5F2")
                    found = l;
            return !found.empty() && rt->call({found, "cget", "-text"}).text() != "加载中…";
        });
        return found;
    }
    std::int64_t rid = 0;
    vamor::test::TempDir dir;
};

TEST_F(IdPhotoPanelTest, AnUploadedFileBecomesThePreview) {
    open_resident_card(*page, rid);
    const std::string shown = preview();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(rt->call({shown, "cget", "-text"}).text(), "暂无证件照");

    // A 400×300 picture, shown shrunk into the 160×200 box.
    std::vector<unsigned char> pixels(400 * 300 * 3, 90);
    const fs::path file = dir.path() / "证件照 1.png";
    ASSERT_TRUE(stbi_write_png(file.c_str(), 400, 300, 3, pixels.data(), 400 * 3));
    const std::string win = window_titled("人员卡片");
    const IdPhotoPanel panel{tk::Widget(), tk::Widget(*rt, shown), {}};
    upload_id_photo(*page, panel, tk::Widget(*rt, win), rid, file);
    EXPECT_TRUE(box_shown("完成|证件照已上传"));
    ASSERT_TRUE(pump_until([&] { return !rt->call({shown, "cget", "-image"}).text().empty(); }));
    const std::string image = rt->call({shown, "cget", "-image"}).text();
    EXPECT_EQ(rt->call({"image", "width", image}).text(), "160");
    EXPECT_EQ(rt->call({"image", "height", image}).text(), "120");
    EXPECT_EQ(rt->call({shown, "cget", "-text"}).text(), "");
    EXPECT_TRUE(fs::exists(file));  // a chosen file stays where it was
    const auto stored = vamor::test::rows(server, "SELECT category, file_name FROM attachments WHERE entity_id=%s", {rid});
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].at("category"), "证件照");
    // The preview's photo goes with the card.
    rt->call({"destroy", win});
    for (const auto& name : rt->call({"image", "names"}).elements()) EXPECT_NE(name.text(), image);
}

// A card opened while the service cannot be reached (from the offline list): its one box names
// 人员卡片, and the upload buttons, which could not work, are greyed.
TEST_F(IdPhotoPanelTest, ACardThatCannotLoadSaysSoAndOffersNoUpload) {
    const std::string base = api().base();
    api().set_base("http://127.0.0.1:9");  // nothing listens there
    open_resident_card(*page, rid);
    const std::string said = "人员卡片加载失败：无法连接服务器，请检查网络与服务地址";
    EXPECT_TRUE(box_shown("错误|" + said));
    api().set_base(base);
    const std::string win = window_titled("人员卡片");
    ASSERT_FALSE(win.empty());
    EXPECT_TRUE(has_text(win, said));
    std::vector<std::string> states;
    for (const auto& b : of_class(win, "Button")) {
        const std::string text = rt->call({b, "cget", "-text"}).text();
        if (text == "选择上传" || text == "拍照上传" || text == "扫描上传")
            states.push_back(text + " " + rt->call({b, "cget", "-state"}).text());
    }
    EXPECT_EQ(states, (std::vector<std::string>{"选择上传 disabled", "拍照上传 disabled", "扫描上传 disabled"}));
    shoot_screen(*rt, "resident_card_not_loaded.png");
    rt->call({"destroy", win});
    EXPECT_TRUE(screenshots_written());
}

TEST_F(IdPhotoPanelTest, AReadersUploadButtonsAreGreyedAlikeAClerksWork) {
    for (const As as : {As::viewer, As::staff}) {
        const bool reader = as == As::viewer;
        SCOPED_TRACE(reader ? "viewer" : "clerk");
        open_page(as);
        open_resident_card(*page, rid);
        ASSERT_FALSE(preview().empty());
        const std::string win = window_titled("人员卡片");
        std::vector<std::string> states, looks;
        for (const auto& b : of_class(win, "Button")) {
            const std::string text = rt->call({b, "cget", "-text"}).text();
            if (text != "选择上传" && text != "拍照上传" && text != "扫描上传") continue;
            states.push_back(text + " " + rt->call({b, "cget", "-state"}).text());
            looks.push_back(rt->call({b, "cget", "-background"}).text() + " " +
                            rt->call({b, "cget", "-disabledforeground"}).text());
        }
        const std::string state = reader ? "disabled" : "normal";
        EXPECT_EQ(states, (std::vector<std::string>{"选择上传 " + state, "拍照上传 " + state, "扫描上传 " + state}));
        // Greyed alike: 选择上传 keeps no colour of a button that works.
        if (reader) {
            EXPECT_EQ(std::count(looks.begin(), looks.end(), looks.front()), 3) << looks.front();
        }
        rt->call({"destroy", win});
    }
}

}  // namespace
}  // namespace vamor::client::tk::test
