// Every themed widget in one window, saved as a screenshot for a look by eye.
#include <cstdlib>
#include <filesystem>

#include "client/app/close_prompt.hpp"
#include "client/look.hpp"
#include "client/tk/buttons.hpp"
#include "client/tk/frames.hpp"
#include "client/tk/inputs.hpp"
#include "client/tk/tree.hpp"
#include "platform/paths.hpp"
#include "support/tk_fixture.hpp"

namespace vamor::client::tk::test {
namespace {

namespace fs = std::filesystem;

// Creates the label but does not place it, so the caller has to pack or grid the result. A label
// paints its own background, so `bg` must name the colour of the surface it sits on: "stat" inside
// a tile, "bg" straight on the page.
Widget label(const Widget& parent, const std::string& text, const FontSpec& f, const std::string& fg = "ink",
             const std::string& bg = "panel") {
    return create(parent, "label",
                  {"-text", text, "-font", parent.rt().font(f), "-foreground", color(fg), "-background", color(bg),
                   "-anchor", "w", "-justify", "left"});
}

// Builds one caption-over-value tile and grids it into row 0 of `parent`, so each tile of a row
// needs its own column number.
void stat_tile(const Widget& parent, const std::string& caption, const std::string& value, int column) {
    RoundedFrame tile(parent, {.fill = "stat", .border = "line", .surface = "panel", .radius = 10, .padding = 12});
    label(tile.body(), caption, font(10), "muted", "stat").pack({"-anchor", "w"});
    label(tile.body(), value, display_font(22), "accent", "stat").pack({"-anchor", "w"});
    // The padding is 0 on the left and 12 on the right, which leaves a gap between neighbours
    // while the first tile stays flush with the card's content.
    tile.widget().grid({"-row", 0, "-column", column, "-sticky", "ew", "-padx", Obj::list({0, 12})});
}

// Lays the page out as two columns by two rows of cards. The card and input handles are locals
// that are gone when this returns, while the pictures are taken afterwards, so the widgets have to
// outlive them.
void build_gallery(Runtime& rt) {
    Widget root = rt.root();
    rt.call({"wm", "title", ".", "Vamor系统"});
    rt.call({"wm", "geometry", ".", "1240x780+0+0"});
    root.configure({"-background", color("bg")});

    Widget page = create(root, "frame", {"-background", color("bg")});
    page.pack({"-fill", "both", "-expand", 1, "-padx", 24, "-pady", 20});
    label(page, "控件一览", display_font(20), "ink", "bg").pack({"-anchor", "w"});
    label(page, "圆角卡片、按钮、分段按钮、下拉框、勾选框、输入框、滚动区与表格", font(10), "muted", "bg")
        .pack({"-anchor", "w", "-pady", Obj::list({2, 14})});

    Widget columns = create(page, "frame", {"-background", color("bg")});
    columns.pack({"-fill", "both", "-expand", 1});
    // Equal weights in one uniform group keep both columns the same width whatever their cards
    // contain.
    rt.call({"grid", "columnconfigure", columns.path(), 0, "-weight", 1, "-uniform", "c"});
    rt.call({"grid", "columnconfigure", columns.path(), 1, "-weight", 1, "-uniform", "c"});
    // Only row 1 has a weight, so spare height goes to the scroll area and the table, and the
    // upper cards keep their natural height.
    rt.call({"grid", "rowconfigure", columns.path(), 1, "-weight", 1});

    Card actions(columns, "操作与选择");
    // 10 on the right here and 10 on the left of the card in column 1 make a gutter of 20, with
    // the outer edges flush.
    actions.widget().grid({"-row", 0, "-column", 0, "-sticky", "nsew", "-padx", Obj::list({0, 10}), "-pady", Obj::list({0, 14})});
    Widget buttons = create(actions.body(), "frame", {"-background", color("panel")});
    buttons.pack({"-anchor", "w", "-pady", Obj::list({0, 12})});
    make_button(buttons, "新增居民", [] {}).pack({"-side", "left", "-padx", Obj::list({0, 10})});
    make_button(buttons, "导出", [] {}, ButtonKind::secondary).pack({"-side", "left", "-padx", Obj::list({0, 10})});
    make_button(buttons, "删除", [] {}, ButtonKind::danger).pack({"-side", "left", "-padx", Obj::list({0, 10})});
    Widget off = make_button(buttons, "不可用", [] {}, ButtonKind::secondary);
    off.call({"state", "disabled"});
    off.pack({"-side", "left"});
    SegmentedButton seg(actions.body(), {"全部", "在世", "去世", "迁出"});
    seg.set("在世");
    seg.widget().pack({"-anchor", "w", "-pady", Obj::list({0, 12})});
    Widget filters = create(actions.body(), "frame", {"-background", color("panel")});
    filters.pack({"-anchor", "w", "-fill", "x"});
    ComboBox group(filters, {"全部生产组", "一组", "二组", "三组"}, false, 14);
    group.widget().pack({"-side", "left", "-padx", Obj::list({0, 12})});
    CheckBox remember(filters, "记住本机（仅此电脑）", true);
    remember.widget().pack({"-side", "left", "-padx", Obj::list({0, 12})});
    CheckBox plain(filters, "只看户主", false);
    plain.widget().pack({"-side", "left"});

    Card inputs(columns, "输入");
    inputs.widget().grid({"-row", 0, "-column", 1, "-sticky", "nsew", "-padx", Obj::list({10, 0}), "-pady", Obj::list({0, 14})});
    // Gets no value, unlike the two entries below, so the picture shows an empty field beside
    // filled ones.
    Entry search(inputs.body(), "搜索姓名、身份证号或户号", 34);
    search.widget().pack({"-anchor", "w", "-fill", "x", "-pady", Obj::list({0, 10})});
    Entry filled(inputs.body(), "姓名", 34);
    filled.set("王秀英");
    filled.widget().pack({"-anchor", "w", "-fill", "x", "-pady", Obj::list({0, 10})});
    Entry secret(inputs.body(), "库密码", 34, "*");
    secret.set("secret1");
    secret.widget().pack({"-anchor", "w", "-fill", "x"});

    Card stats(columns, "统计与滚动区");
    stats.widget().grid({"-row", 1, "-column", 0, "-sticky", "nsew", "-padx", Obj::list({0, 10})});
    Widget tiles = create(stats.body(), "frame", {"-background", color("panel")});
    tiles.pack({"-fill", "x", "-pady", Obj::list({0, 12})});
    stat_tile(tiles, "户籍人口", "1,286", 0);
    stat_tile(tiles, "户籍户", "402", 1);
    stat_tile(tiles, "低保户", "17", 2);
    ScrollFrame notices(stats.body(), "panel");
    notices.widget().pack({"-fill", "both", "-expand", 1});
    for (int i = 1; i <= 12; ++i)
        label(notices.body(), std::to_string(i) + ". 关于开展第" + std::to_string(i) + "季度入户走访的通知", font(10))
            .pack({"-anchor", "w", "-pady", 3});

    Card table(columns, "居民");
    table.widget().grid({"-row", 1, "-column", 1, "-sticky", "nsew", "-padx", Obj::list({10, 0})});
    Tree tree(table.body(), {{"name", "姓名", 90}, {"group_name", "生产组", 80}, {"relation", "与户主关系", 100},
                             {"id_card", "身份证号", 180}},
              7);
    tree.widget().pack({"-fill", "both", "-expand", 1});
    std::vector<Row> rows;
    const char* names[] = {"王秀英", "李建国", "张桂兰", "刘德华", "陈淑芬", "杨志强", "赵丽", "黄海"};
    const char* relations[] = {"户主", "配偶", "长子", "长女"};
    // Names repeat after 8 rows, relations after 4, and the group goes up every 4 rows. Row i = 9
    // is 李建国, 3组, 配偶, with an id ending in 19; the endings run from 10 to 25, so no two rows share
    // an id.
    for (int i = 0; i < 16; ++i)
        rows.push_back({{names[i % 8], std::to_string(i / 4 + 1) + "组", relations[i % 4], "4306************" + std::to_string(10 + i)}, {}});
    // The callback holds its own copy of `tree`, so it does not depend on the local still being
    // there when it runs. Index 1 is the second item, so at least two rows are needed.
    tree.insert_rows(rows, [tree] { tree.view().call({"selection", "set", tree.items().at(1)}); });
}

TEST_F(TkTest, GalleryScreenshot) {
    build_gallery(*rt);
    ASSERT_TRUE(pump_until([&] { return rt->call({"winfo", "ismapped", "."}).text() == "1"; }));
    settle();
    const std::string dir = platform::env_text("VAMOR_SCREENSHOT_DIR");
    // Skipping only here means the gallery is still built and shown on a run without a directory;
    // the pictures and the close prompt are left out.
    if (dir.empty()) GTEST_SKIP() << "VAMOR_SCREENSHOT_DIR not set";
    fs::create_directories(dir);
    const auto shoot = [&](const std::string& name) {
        const std::string file = (fs::path(dir) / name).string();
        // An old picture is removed first, so the existence check below proves that this run wrote
        // the file.
        fs::remove(file);
        // Pending redraws are carried out before the screen is read.
        rt->call({"update"});
        const auto at = [&](const char* what) { return rt->call({"winfo", what, "."}).text(); };
        // Width, height and screen position in the form convert expects, such as 1240x780+0+0 for
        // the size asked for above.
        const std::string crop = at("width") + "x" + at("height") + "+" + at("rootx") + "+" + at("rooty");
        // The whole screen is dumped and then cut to the main window's area, so a window lying
        // over it, such as the close prompt, is in the picture too.
        const std::string command =
            "xwd -root -display \"$DISPLAY\" | /usr/bin/convert xwd:- -crop " + crop + " png:'" + file + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        EXPECT_TRUE(fs::exists(file));
    };
    bool waited = false;
    // Keeps the event loop turning for 300 ms before the first picture.
    rt->ui().after(300, [&] { waited = true; });
    ASSERT_TRUE(pump_until([&] { return waited; }));
    shoot("tk_gallery.png");

    // The close prompt over it.
    ASSERT_TRUE(install_close_minimize_prompt(*rt));
    // Registered before the close is triggered, because the prompt may wait for its answer inside
    // that call. The picture is taken while the prompt is up, and only then is 取消 pressed.
    when_shown(*rt, "关闭Vamor系统", [&](const std::string&) {
        shoot("tk_close_prompt.png");
        press_when_shown(*rt, "关闭Vamor系统", "取消");
    });
    // Reads the script bound to the window's close request and runs it at global level, as Tk does
    // when that request arrives.
    rt->call({"uplevel", "#0", rt->call({"wm", "protocol", ".", "WM_DELETE_WINDOW"})});
    EXPECT_TRUE(failures.empty());
}

}  // namespace
}  // namespace vamor::client::tk::test
