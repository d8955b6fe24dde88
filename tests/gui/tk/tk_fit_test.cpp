// The fit rule of the themed layer and its check: the walk finds squeezed, squeezed-out and
// clipped controls and leaves scrolled content alone; boxes, flow rows, tables and modal
// windows grow to what their text needs; combo boxes ignore the wheel; message boxes speak Chinese.
#include <algorithm>
#include <functional>
#include <tuple>

#include "client/look.hpp"
#include "client/tk/buttons.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/flow_row.hpp"
#include "client/tk/frames.hpp"
#include "client/tk/inputs.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/modal_window.hpp"
#include "client/tk/tree.hpp"
#include "gui/screens/fit_walk.hpp"
#include "support/tk_fixture.hpp"

namespace vamor::client::tk::test {
namespace {

using FitTest = TkTest;

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

Widget plain_button(const Widget& parent, const std::string& text) {
    return create(parent, "button", {"-text", text, "-font", parent.rt().font(font(12))});
}

TEST_F(FitTest, WalkFindsWhatIsSqueezedHiddenOrOutside) {
    struct Case {
        const char* name;
        std::function<void(const Widget& window)> build;
        const char* fault;  // a part of the report, "" when the window fits
    } cases[] = {
        {"button in a fixed 40×20 frame",
         [](const Widget& w) {
             Widget box = create(w, "frame", {"-width", 40, "-height", 20});
             w.rt().call({"pack", "propagate", box.path(), 0});
             box.pack();
             plain_button(box, "对比导入").pack({"-fill", "both", "-expand", 1});
         },
         "宽 "},
        {"the same button in a 40×20 min_box",
         [](const Widget& w) {
             Widget box = min_box(w, 40, 20);
             box.pack();
             fill_box(box, plain_button(box, "对比导入"));
         },
         ""},
        {"buttons packed into a row too narrow for them",
         [](const Widget& w) {
             for (int i = 0; i < 8; ++i) plain_button(w, "上一页" + std::to_string(i)).pack({"-side", "left"});
         },
         "被挤出布局"},
        {"a label placed past the right edge",
         [](const Widget& w) { create(w, "label", {"-text", "账号或密码错误"}).place({"-x", 280, "-y", 10}); },
         "超出窗口"},
        {"a long column of labels in a scrolling frame",
         [](const Widget& w) {
             ScrollFrame scroll(w, "panel");
             scroll.widget().pack({"-fill", "both", "-expand", 1});
             for (int i = 0; i < 30; ++i) create(scroll.body(), "label", {"-text", "第" + std::to_string(i) + "行"}).pack();
         },
         ""},
        {"a raw table column narrower than its heading",
         [](const Widget& w) {
             Widget view = create(w, "ttk::treeview", {"-columns", "relation", "-show", "headings"});
             view.call({"heading", "relation", "-text", "与户主关系"});
             view.call({"column", "relation", "-width", 30, "-stretch", 0});
             view.pack();
         },
         "标题所需"},
        {"a Tree column asked narrower than its heading",
         [](const Widget& w) {
             Tree tree(w, {{.key = "relation", .heading = "与户主关系", .width = 30, .stretch = false}}, 3);
             tree.widget().pack({"-fill", "both", "-expand", 1});
         },
         ""},
    };
    for (const auto& c : cases) {
        Widget window = create(rt->root(), "toplevel", {"-background", color("bg")});
        rt->call({"wm", "geometry", window.path(), "300x200+0+0"});
        c.build(window);
        const auto problems = fit_problems(*rt, window.path());
        if (std::string(c.fault).empty())
            EXPECT_TRUE(problems.empty()) << c.name << "\n" << joined(problems);
        else
            EXPECT_NE(joined(problems).find(c.fault), std::string::npos) << c.name << "\n" << joined(problems);
        window.destroy();
    }
}

TEST(FlowLayout, WrapsLeftItemsAndKeepsTheRightGroupAgainstTheEdge) {
    const auto at = [](const FlowLayout& l) {
        std::vector<std::pair<int, int>> out;
        for (const auto& p : l.places) out.emplace_back(p.x, p.y);
        return out;
    };
    // Two left items of 100×30 and two right items of 50×30 (the first given stands rightmost).
    const std::vector<FlowItem> items{{100, 30, false}, {100, 30, false}, {50, 30, true}, {50, 20, true}};
    using P = std::vector<std::pair<int, int>>;
    // Wide: one row, the right group against the right edge in reverse of the order given.
    EXPECT_EQ(at(flow_layout(items, 500, 10, 8)), (P{{0, 0}, {110, 0}, {450, 0}, {390, 5}}));
    EXPECT_EQ(flow_layout(items, 500, 10, 8).height, 30);
    // The right group no longer fits after the left items: a row of its own.
    EXPECT_EQ(at(flow_layout(items, 300, 10, 8)), (P{{0, 0}, {110, 0}, {250, 38}, {190, 43}}));
    // Narrower than two left items: each on a row of its own, and so is each right item.
    EXPECT_EQ(at(flow_layout(items, 105, 10, 8)), (P{{0, 0}, {0, 38}, {55, 104}, {55, 76}}));
    EXPECT_EQ(flow_layout(items, 105, 10, 8).height, 134);
}

TEST(FlowLayout, WrapsTheNoteIntoTheRoomBesideTheRightGroupOrGivesItARow) {
    // A left item of 100×30, a right one of 50×30 and a note 200 wide on one line, 20 high a line.
    const std::vector<FlowItem> items{{100, 30, false}, {50, 30, true}, {200, 0, false, true}};
    const auto note_height = [](int w) { return 20 * ((200 + w - 1) / w); };
    struct Case {
        int width;
        std::vector<std::tuple<int, int, int>> places;  // x, y, wrap width (the note's)
        int height;
    } cases[] = {
        {500, {{0, 0, 0}, {450, 0, 0}, {110, 5, 200}}, 30},  // one line of it between them
        {300, {{0, 5, 0}, {250, 5, 0}, {110, 0, 130}}, 40},  // two lines, the row grows to them
        {200, {{0, 0, 0}, {150, 0, 0}, {0, 38, 200}}, 58},   // it would take four: a row of its own
    };
    for (const Case& c : cases) {
        const FlowLayout l = flow_layout(items, c.width, 10, 8, note_height);
        std::vector<std::tuple<int, int, int>> places;
        for (const auto& p : l.places) places.emplace_back(p.x, p.y, p.width);
        EXPECT_EQ(places, c.places) << c.width;
        EXPECT_EQ(l.height, c.height) << c.width;
    }
    // Right items on a row of their own: the note shares that row.
    const std::vector<FlowItem> wide{{100, 30, false}, {100, 30, false}, {50, 30, true}, {200, 0, false, true}};
    const FlowLayout l = flow_layout(wide, 260, 10, 8, note_height);
    EXPECT_EQ(l.places[3].x, 0);
    EXPECT_EQ(l.places[3].y, 38 + 5);
    EXPECT_EQ(l.places[3].width, 200);
    EXPECT_EQ(l.places[2].x, 210);
}

TEST_F(FitTest, FlowRowKeepsEveryButtonWholeAtAnyWidth) {
    rt->call({"wm", "geometry", ".", "420x300+0+0"});
    FlowRow row(rt->root());
    row.widget().pack({"-side", "top", "-fill", "x"});
    std::vector<Widget> buttons;
    for (const char* text : {"查询", "上一页", "下一页", "导出", "打印", "对比导入"}) {
        buttons.push_back(make_button(row.widget(), text, [] {}));
        row.add(buttons.back());
    }
    for (const char* text : {"一户一档", "新增户籍户"}) {
        buttons.push_back(make_button(row.widget(), text, [] {}));
        row.add(buttons.back(), FlowRow::Side::right);
    }
    const auto height = [&] { return std::stoi(rt->call({"winfo", "height", row.widget().path()}).text()); };
    settle();
    EXPECT_TRUE(fit_problems(*rt, ".").empty()) << joined(fit_problems(*rt, "."));
    const int narrow = height();
    for (const auto& b : buttons) EXPECT_EQ(rt->call({"winfo", "viewable", b.path()}).text(), "1");

    rt->call({"wm", "geometry", ".", "1600x300+0+0"});
    settle();
    settle();
    EXPECT_TRUE(fit_problems(*rt, ".").empty()) << joined(fit_problems(*rt, "."));
    EXPECT_LT(height(), narrow);
    // One row: every button on the same line, the add button right of 一户一档's left neighbour.
    const auto y = [&](const Widget& w) { return rt->call({"winfo", "y", w.path()}).text(); };
    for (const auto& b : buttons) EXPECT_EQ(y(b), y(buttons.front()));
    const auto x = [&](const Widget& w) { return std::stoi(rt->call({"winfo", "x", w.path()}).text()); };
    EXPECT_GT(x(buttons[6]), x(buttons[7]));  // 一户一档 stands rightmost
}

TEST_F(FitTest, BoxesAndColumnsGrowToTheirText) {
    rt->call({"wm", "geometry", ".", "900x400+0+0"});
    // A box keeps the size asked for when its content is smaller, and grows past it when not.
    Widget small = min_box(rt->root(), 200, 40);
    small.pack({"-anchor", "w"});
    Entry search(small, "搜索关键字", 1);
    fill_box(small, search.widget(), search.text_need());
    Widget tight = min_box(rt->root(), 60, 10);
    tight.pack({"-anchor", "w"});
    ComboBox relation(tight, {"全部关系", "外孙女婿（继）"}, true, 1);
    fill_box(tight, relation.widget(), relation.text_need());
    // The ID-card column widens to an 18-digit number with its check digit; the heading column to its heading.
    Tree tree(rt->root(),
              {{.key = "id_card", .heading = "身份证号", .width = 60, .fits_values = true},
               {.key = "flag_tags", .heading = "空挂/人户分离", .width = 40}},
              4);
    tree.widget().pack({"-fill", "both", "-expand", 1});
    bool in = false;
    tree.insert_rows({{{"43052119900101123X", ""}, {}}}, [&] { in = true; });
    ASSERT_TRUE(pump_until([&] { return in; }));
    settle();

    const auto px = [&](const char* what, const Widget& w) { return std::stoi(rt->call({"winfo", what, w.path()}).text()); };
    EXPECT_EQ(px("width", small), 200);
    EXPECT_GE(px("height", small), 40);
    EXPECT_GE(px("width", tight), relation.text_need());
    EXPECT_GT(relation.text_need(), 60);
    EXPECT_GE(px("height", tight), px("reqheight", relation.widget()));
    const Obj cell_font = rt->call({"ttk::style", "lookup", "Vamor.Treeview", "-font"});
    EXPECT_GE(tree.column_width("id_card"), text_width(*rt, cell_font, "43052119900101123X"));
    EXPECT_TRUE(fit_problems(*rt, ".").empty()) << joined(fit_problems(*rt, "."));
}

// Equal grid columns share a width with a pixel or two to spare, and which column gets it depends
// on what they ask for: labels that re-wrap at every pixel their column gains or loses handed that
// pixel back and forth without end (a card window froze and ate memory). At every width the layout
// settles within a bounded number of size changes.
TEST_F(FitTest, WrappedLabelsInEqualColumnsSettleAtEveryWidth) {
    rt->call({"wm", "geometry", ".", "900x600+0+0"});
    const Widget area = create(rt->root(), "frame", {"-width", 300, "-height", 500});
    rt->call({"grid", "propagate", area.path(), 0});
    area.pack({"-anchor", "nw"});
    // Columns of unlike blocks, as a card's flowing area has them; the second is one run of
    // Chinese characters, whose width jumps by a whole character at each break.
    const std::vector<std::vector<std::string>> columns = {
        {"本户信息", "户号：DS001", "户主：王建国", "村民小组：东山一组"},
        {"全家人信息（2）", "已绑定优先；缺项按与户主关系推断，可点智能关联写入", "丈夫　王建国"},
        {"一卡通", "开户行：农村信用合作社东山分社营业部", "状态：正常"}};
    // Counts the labels' size changes; past the limit the area goes, which ends a loop that never would.
    rt->call({"set", "::configures", 0});
    rt->call({"bind", "CountConfigure", "<Configure>",
              "if {[incr ::configures] > 20000} {destroy " + area.path() + "}"});
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const Widget column = create(area, "frame", {"-width", 140});
        column.grid({"-row", 0, "-column", static_cast<int>(c), "-sticky", "nsew", "-padx", 4});
        rt->call({"grid", "columnconfigure", area.path(), static_cast<int>(c), "-weight", 1, "-uniform", "flow"});
        for (const std::string& t : columns[c]) {
            const Widget block = create(column, "frame", {"-background", "#FFFFFF"});
            block.pack({"-side", "top", "-fill", "x", "-pady", 2});
            const Widget l = create(block, "label", {"-text", t, "-font", rt->font(font(11)), "-anchor", "w",
                                                     "-justify", "left", "-wraplength", 140});
            l.pack({"-anchor", "w", "-fill", "x", "-padx", 6, "-pady", 6});
            wrap_to_width(l);
            rt->call({"bindtags", l.path(), Obj::list({l.path(), "Label", "CountConfigure", ".", "all"})});
        }
    }
    for (int width = 420; width <= 760 && area.exists(); ++width) {
        rt->call({"set", "::configures", 0});
        area.configure({"-width", width});
        rt->call({"update", "idletasks"});
        ASSERT_TRUE(area.exists()) << "no end to re-wrapping at width " << width;
        EXPECT_LT(std::stoi(rt->call({"set", "::configures"}).text()), 200) << width;
    }
    // The labels still wrap at their width (less their frame and a few pixels at most).
    for (const auto& column : rt->call({"winfo", "children", area.path()}).elements())
        for (const auto& block : rt->call({"winfo", "children", column}).elements())
            for (const auto& label : rt->call({"winfo", "children", block}).elements()) {
                const int width = std::stoi(rt->call({"winfo", "width", label}).text());
                const int wrap = std::stoi(rt->call({label, "cget", "-wraplength"}).text());
                EXPECT_GE(width - wrap, 0) << label.text();
                EXPECT_LE(width - wrap, 12) << label.text();
            }
}

TEST_F(FitTest, ModalWindowGrowsToItsContent) {
    rt->call({"wm", "geometry", ".", "1000x700+0+0"});
    settle();
    ModalWindow prompt(rt->root(), "关闭Vamor系统", 200, 60);
    Widget body = create(prompt.window(), "frame", {"-background", color("bg")});
    body.pack({"-fill", "both", "-expand", 1, "-padx", 16, "-pady", 16});
    create(body, "label", {"-text", "要关闭窗口吗？\n\n可最小化到任务栏继续挂着，或退出程序。", "-font", rt->font(font(10))})
        .pack();
    for (const char* text : {"最小化", "退出", "取消"}) make_button(body, text, [] {}, ButtonKind::primary, 10).pack({"-side", "left"});
    ASSERT_TRUE(pump_until([&] {
        return fit_problems(*rt, prompt.window().path()).empty();
    })) << joined(fit_problems(*rt, prompt.window().path()));
    const auto px = [&](const char* what) { return std::stoi(rt->call({"winfo", what, prompt.window().path()}).text()); };
    EXPECT_GT(px("width"), 200);
    EXPECT_GT(px("height"), 60);
    // Still centred over its parent.
    EXPECT_NEAR(px("rootx") + px("width") / 2, 500, 2);
    prompt.close();
}

TEST_F(FitTest, WheelOverAComboScrollsTheFormAndLeavesTheValue) {
    rt->call({"wm", "geometry", ".", "400x200+0+0"});
    ScrollFrame form(rt->root(), "panel");
    form.widget().pack({"-fill", "both", "-expand", 1});
    ComboBox relation(form.body(), {"户主", "配偶", "子"}, false);
    relation.widget().pack();
    ComboBox service(form.body(), {"退役军人", "现役军人"}, true);
    service.widget().pack();
    for (int i = 0; i < 30; ++i) create(form.body(), "label", {"-text", "字段" + std::to_string(i)}).pack();
    settle();
    const std::string canvas = rt->call({"winfo", "parent", form.body().path()}).text();
    const auto top = [&] { return rt->call({canvas, "yview"}).elements().at(0).text(); };
    rt->call({"event", "generate", form.widget().path(), "<Enter>"});
    for (const ComboBox* combo : {&relation, &service}) {
        const std::string before = top();
        for (const char* wheel : {"<Button-5>", "<Button-5>"})
            rt->call({"event", "generate", combo->widget().path(), wheel, "-x", 5, "-y", 5});
        settle();
        EXPECT_NE(top(), before) << "the form did not scroll";
    }
    EXPECT_EQ(relation.value(), "户主");
    EXPECT_EQ(service.value(), "退役军人");
}

TEST_F(FitTest, AFieldTakingTheFocusScrollsIntoViewOnceTheFormIsOpen) {
    rt->call({"wm", "geometry", ".", "400x200+0+0"});
    ScrollFrame form(rt->root(), "panel");
    form.widget().pack({"-fill", "both", "-expand", 1});
    std::vector<Entry> fields;
    for (int i = 0; i < 20; ++i) {
        fields.emplace_back(form.body(), "字段" + std::to_string(i), 10);
        fields.back().widget().pack({"-pady", 4});
    }
    const std::string canvas = rt->call({"winfo", "parent", form.body().path()}).text();
    const auto in_view = [&](const Entry& e) {
        const auto px = [&](const char* what, const std::string& w) { return std::stoi(rt->call({"winfo", what, w}).text()); };
        const int top = px("rooty", e.widget().path()), bottom = top + px("height", e.widget().path());
        return top >= px("rooty", canvas) && bottom <= px("rooty", canvas) + px("height", canvas);
    };
    const auto focus = [&](const Entry& e, int ms) {
        rt->call({"focus", "-force", e.widget().path()});
        bool done = false;
        rt->ui().after(ms, [&] { done = true; });
        pump_until([&] { return done; });
    };
    // Focus while the form opens never scrolls it: it opens at its top.
    focus(fields.back(), 500);
    EXPECT_EQ(rt->call({canvas, "yview"}).elements().at(0).text(), "0.0");
    ASSERT_FALSE(in_view(fields.back()));
    // Once the form has opened (mapped and laid out), focus moves scroll.
    ASSERT_TRUE(pump_until([&] { return rt->call({"info", "exists", "::vamor_scroll_ready(" + canvas + ")"}).text() == "1"; }));
    focus(fields.front(), 50);
    focus(fields.back(), 50);
    EXPECT_TRUE(in_view(fields.back()));
    focus(fields.front(), 50);
    EXPECT_TRUE(in_view(fields.front()));
}

TEST_F(FitTest, MessageBoxButtonsSpeakChinese) {
    const struct {
        const char* type;
        std::vector<std::string> words;
    } boxes[] = {{"ok", {"确定"}}, {"okcancel", {"确定", "取消"}}, {"yesno", {"是", "否"}},
                 {"yesnocancel", {"是", "否", "取消"}}};
    for (const auto& box : boxes) {
        std::vector<std::string> seen;
        when_shown(*rt, "确认", [&](const std::string& window) {
            std::string any;
            for (const auto& w : descendants(*rt, window)) {
                const std::string cls = rt->call({"winfo", "class", w}).text();
                if (cls != "Button" && cls != "TButton") continue;
                seen.push_back(rt->call({w, "cget", "-text"}).text());
                any = w;
            }
            rt->call({any, "invoke"});
        });
        show_message(*rt, {.title = "确认", .text = "要删除所选记录吗？", .icon = "question", .type = box.type, .parent = {}});
        std::sort(seen.begin(), seen.end());
        std::vector<std::string> want = box.words;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(seen, want) << box.type;
    }
}

}  // namespace
}  // namespace vamor::client::tk::test
