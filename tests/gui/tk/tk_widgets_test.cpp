/*
 * Drives the Tk widget wrappers through a live interpreter and checks what they report back. Most
 * tests create widgets under the root, act on them with Tcl commands that stand in for the user,
 * and then turn the event loop with settle or pump_until, because focus changes, row loading and
 * layout take effect only as events are handled. Waits that later steps depend on are ASSERTs, so
 * a timeout stops the function they stand in. The centring check is plain arithmetic and needs no
 * fixture.
 */
#include <cstdlib>
#include <filesystem>
#include <set>

#include "client/look.hpp"
#include "client/tk/buttons.hpp"
#include "client/tk/frames.hpp"
#include "client/tk/inputs.hpp"
#include "client/tk/modal_window.hpp"
#include "client/tk/styles.hpp"
#include "client/tk/tree.hpp"
#include "support/tk_fixture.hpp"

namespace vamor::client::tk::test {
namespace {

using WidgetsTest = TkTest;

TEST_F(WidgetsTest, PlaceholderIsNeverReturnedAsInput) {
    // A second focusable widget, so that focus can really leave the entry; the hint comes and goes
    // on those focus changes.
    Widget other = create(rt->root(), "ttk::entry");
    Entry entry(rt->root(), "请输入姓名");
    entry.widget().pack();
    other.pack();
    settle();
    const auto focus = [&](const Widget& w) {
        // -force takes the focus even when the window system has given it to no window of the
        // test.
        rt->call({"focus", "-force", w.path()});
        settle();
    };
    // Reads the raw content of the Tk widget, hint included, whereas entry.value() leaves the hint
    // out. Comparing the two tells a displayed hint from real input.
    const auto text = [&] { return entry.widget().call({"get"}).text(); };

    EXPECT_TRUE(entry.placeholder_shown());
    EXPECT_EQ(text(), "请输入姓名");
    EXPECT_EQ(entry.value(), "");

    // A paste into the hint must neither mix with it nor come back as input.
    rt->call({"clipboard", "clear"});
    rt->call({"clipboard", "append", "粘贴"});
    rt->call({"event", "generate", entry.widget().path(), "<<Paste>>"});
    EXPECT_EQ(entry.value(), "");

    focus(entry.widget());
    EXPECT_FALSE(entry.placeholder_shown());
    EXPECT_EQ(text(), "");
    entry.widget().call({"insert", "end", "请输入姓名"});  // typed text equal to the hint is real input
    focus(other);
    EXPECT_EQ(entry.value(), "请输入姓名");
    EXPECT_FALSE(entry.placeholder_shown());

    entry.set("");
    EXPECT_TRUE(entry.placeholder_shown());
    EXPECT_EQ(entry.value(), "");
    entry.set("李四");
    EXPECT_EQ(entry.value(), "李四");

    focus(entry.widget());
    // Emptied while it has the focus, the entry gets its hint back once the focus moves on.
    entry.widget().call({"delete", 0, "end"});
    focus(other);
    EXPECT_TRUE(entry.placeholder_shown());
    EXPECT_EQ(entry.value(), "");

    // The mask character is applied only while real text is held; a masked hint would show as a
    // row of stars.
    Entry secret(rt->root(), "库密码", 20, "*");
    EXPECT_EQ(secret.widget().cget("-show"), "");  // the hint is readable
    secret.set("abc123");
    EXPECT_EQ(secret.widget().cget("-show"), "*");
    EXPECT_EQ(secret.value(), "abc123");
}

TEST_F(WidgetsTest, ChoicesReportWhatTheUserPicked) {
    std::vector<std::string> changes;
    SegmentedButton seg(rt->root(), {"全部", "在世", "去世"}, [&](const std::string& v) { changes.push_back(v); });
    EXPECT_EQ(seg.value(), "全部");
    // Segments count from 0, so 2 is "去世". invoke runs the button's command as a click does, which
    // is the path that notifies.
    seg.segment(2).call({"invoke"});
    seg.set("在世");  // by the program: no notification
    EXPECT_EQ(seg.value(), "在世");
    // One entry proves two things: neither the initial choice "全部" nor the later set reached the
    // callback.
    EXPECT_EQ(changes, std::vector<std::string>{"去世"});

    std::vector<bool> toggles;
    CheckBox check(rt->root(), "记住本机（仅此电脑）", true, [&](bool on) { toggles.push_back(on); });
    EXPECT_TRUE(check.checked());
    check.widget().call({"invoke"});
    check.widget().call({"invoke"});
    // The box starts checked, so the first invoke reports false and the second true.
    EXPECT_EQ(toggles, (std::vector<bool>{false, true}));

    std::vector<std::string> picked;
    ComboBox combo(rt->root(), {"全部关系", "户主", "配偶"}, false, 12, [&](const std::string& v) { picked.push_back(v); });
    combo.widget().pack();
    settle();
    EXPECT_EQ(combo.value(), "全部关系");
    combo.set("配偶");
    // Tk sends this virtual event when the user picks from the list, but not when a program sets
    // the value, so it is generated by hand. The single entry in `picked` comes from it and not
    // from set.
    rt->call({"event", "generate", combo.widget().path(), "<<ComboboxSelected>>"});
    EXPECT_EQ(picked, std::vector<std::string>{"配偶"});
}

TEST_F(WidgetsTest, TreeInsertsSixtyRowsPerStepInOrder) {
    Tree tree(rt->root(), {{"name", "姓名"}, {"no", "序号", 60, "e"}});
    std::vector<Row> rows;
    for (int i = 0; i < 200; ++i) rows.push_back({{"居民" + std::to_string(i), std::to_string(i)}, {}});
    int done = 0;
    tree.insert_rows(rows, [&] { ++done; });
    EXPECT_TRUE(tree.items().empty());  // nothing before the loop turns
    // Stops at the first turn of the loop that leaves rows in the table, so the size read next is
    // that of exactly one step, with the rest still waiting.
    ASSERT_TRUE(pump_until([&] { return !tree.items().empty(); }));
    EXPECT_EQ(tree.items().size(), Tree::rows_per_step);
    EXPECT_TRUE(tree.filling());
    ASSERT_TRUE(pump_until([&] { return done == 1; }));
    const auto items = tree.items();
    ASSERT_EQ(items.size(), 200u);
    // Column 1 carries the row's index, so this catches rows swapped within a step as well as
    // steps applied out of order.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(tree.item_values(items[i]).at(1), std::to_string(i));

    // A new load clears the table: rows of the old one that were still waiting never appear.
    tree.insert_rows(rows, [&] { ++done; });
    // insert_rows adds to the 200 rows already there. More than 200 therefore means the second
    // load has started, and clear() then interrupts it while rows are still waiting.
    ASSERT_TRUE(pump_until([&] { return tree.items().size() > 200; }));
    tree.clear();
    bool later = false;
    tree.insert_rows({{{"新", "0"}, {}}}, [&] { later = true; });
    ASSERT_TRUE(pump_until([&] { return later; }));
    settle();
    EXPECT_EQ(tree.items().size(), 1u);
    // Still 1 from the first load: the interrupted load drops its callback along with its rows.
    EXPECT_EQ(done, 1);
}

TEST_F(WidgetsTest, TheSameQueryAgainKeepsTheTablesPlaceAndADeletedRowHandsTheSelectionOn) {
    Tree tree(rt->root(), {{"name", "姓名"}}, 10);
    tree.widget().pack({"-fill", "both", "-expand", 1});
    const Widget& view = tree.view();
    int version = 0;
    // Rows r0 … r99 but those `gone`, the `separators` not records; each load's values carry its number.
    const auto show = [&](const std::set<int>& gone, const std::set<int>& separators, const std::string& query) {
        std::vector<Row> rows;
        // A new number for each load makes the row texts differ even when the ids are the same, so
        // a row left with old values is detected.
        ++version;
        for (int i = 0; i < 100; ++i)
            if (!gone.count(i))
                rows.push_back({.values = {"居民" + std::to_string(i) + "·" + std::to_string(version)},
                                .tags = {},
                                .id = "r" + std::to_string(i),
                                .record = !separators.count(i)});
        bool done = false;
        tree.show(std::move(rows), query, [&] { done = true; });
        // An ASSERT inside a lambda returns from the lambda only: a timeout is recorded as a
        // failure, but the calling test carries on.
        ASSERT_TRUE(pump_until([&] { return done; }));
        settle();
    };
    const auto top = [&] { return first_row_in_view(*rt, view.path()); };
    // Tk gives an empty bbox for an item that is scrolled out of view.
    const auto in_view = [&](const std::string& item) { return !view.call({"bbox", item}).text().empty(); };
    show({}, {}, "a");
    // Half of 100 rows lie above the view, so row 50 comes first.
    view.call({"yview", "moveto", 0.5});
    settle();
    ASSERT_EQ(top(), 50);
    std::set<int> forty_to_fifty_six;
    std::string forty_to_fifty_four;
    for (int i = 40; i <= 56; ++i) forty_to_fifty_six.insert(i);
    // The leading space is harmless, since the string is read as a Tcl list.
    for (int i = 40; i <= 54; ++i) forty_to_fifty_four += " r" + std::to_string(i);
    std::set<int> and_the_last = forty_to_fifty_six;
    and_the_last.insert(99);

    // The cases run in order on one table and each starts from the rows, scroll position and query
    // its predecessor left, so they can't be reordered freely. `first` is a position in the table,
    // not the number in an id: with r40 to r56 gone, r0 to r39 fill positions 0 to 39, the
    // separator r57 takes 40 and r58 takes 41. When the last row goes, no row follows it and the
    // selection passes back to r98.
    const struct {
        const char* what;
        std::string selected;  // a Tcl list of items
        std::set<int> gone, separators;
        std::string query;
        std::vector<std::string> chosen;  // afterwards, in view
        long first;                       // row in view first afterwards; -1: wherever the chosen row shows
    } cases[] = {
        {"an edit", "r55", {}, {}, "a", {"r55"}, 50},
        {"a delete", "r55", {55}, {}, "a", {"r56"}, 50},
        {"a separator next", "r56", {55, 56}, {57}, "a", {"r58"}, 50},
        // The heir moves up to where the first row gone stood, above the view: the view follows it.
        {"several from above the view", forty_to_fifty_four, forty_to_fifty_six, {57}, "a", {"r58"}, 41},
        {"the last row, below the view", "r99", and_the_last, {57}, "a", {"r98"}, -1},
        {"another query", "r98", and_the_last, {57}, "b", {}, 0},
    };
    for (const auto& c : cases) {
        view.call({"selection", "set", c.selected});
        show(c.gone, c.separators, c.query);
        // Separators still count as items, so only the rows gone are subtracted: 17 gone leave 83.
        EXPECT_EQ(tree.items().size(), 100 - c.gone.size()) << c.what;
        if (c.first >= 0) {
            EXPECT_EQ(top(), c.first) << c.what;
        }
        EXPECT_EQ(tree.selection(), c.chosen) << c.what;
        for (const auto& id : c.chosen) EXPECT_TRUE(in_view(id)) << c.what << " " << id;
        // substr(1) drops the "r" of the id. The current version in the text shows that the
        // selected row carries the values of the latest load.
        for (const auto& id : c.chosen) EXPECT_EQ(tree.item_values(id).at(0), "居民" + id.substr(1) + "·" + std::to_string(version));
    }
}

TEST_F(WidgetsTest, ARowAskedForIsSelectedAndShownWhenTheNextRowsHoldIt) {
    Tree tree(rt->root(), {{"name", "姓名"}}, 10);
    tree.widget().pack({"-fill", "both", "-expand", 1});
    const Widget& view = tree.view();
    // Rows r0 … r99, and the row "new" before row `at` when `at` is 0 or more.
    const auto show = [&](int at, const std::string& query) {
        std::vector<Row> rows;
        for (int i = 0; i < 100; ++i) {
            // With `at` 57 the new row takes position 57 and r57 moves to 58. An `at` of -1 never
            // matches, so the row is left out.
            if (i == at) rows.push_back({.values = {"新增"}, .tags = {}, .id = "new"});
            rows.push_back({.values = {"居民" + std::to_string(i)}, .tags = {}, .id = "r" + std::to_string(i)});
        }
        bool done = false;
        tree.show(std::move(rows), query, [&] { done = true; });
        ASSERT_TRUE(pump_until([&] { return done; }));
        settle();
    };
    const auto top = [&] { return first_row_in_view(*rt, view.path()); };
    const auto in_view = [&](const std::string& item) { return !view.call({"bbox", item}).text().empty(); };

    const struct {
        const char* what;
        int at;             // where the new row comes; -1: it does not
        std::string query;  // of the reload; the list shows "a"
        std::vector<std::string> chosen;
        long first;  // the row in view first afterwards; -1: wherever "new" shows
    } cases[] = {
        {"added on the screen shown", 57, "a", {"new"}, 50},
        {"added far below", 90, "a", {"new"}, -1},
        {"added above", 3, "a", {"new"}, -1},
        {"another query holding it", 80, "b", {"new"}, -1},
        {"not among the rows", -1, "a", {"r55"}, 50},
    };
    for (const auto& c : cases) {
        // Clearing and loading under "a" gives each case the same start: row 50 first in view and
        // r55 selected.
        tree.clear();
        show(-1, "a");
        view.call({"yview", "moveto", 0.5});
        view.call({"selection", "set", "r55"});
        settle();
        ASSERT_EQ(top(), 50) << c.what;
        // Must precede the load, as the wish applies to the next rows shown. If they lack the row,
        // the selection and the place stay as they were.
        tree.select_when_shown("new");
        show(c.at, c.query);
        EXPECT_EQ(tree.selection(), c.chosen) << c.what;
        if (c.first >= 0) {
            EXPECT_EQ(top(), c.first) << c.what;
        }
        if (c.at >= 0) {
            EXPECT_TRUE(in_view("new")) << c.what;
        }
    }

    // The wish ends with the rows that came: a later reload keeps the clerk's own choice.
    view.call({"selection", "set", "r10"});
    // The last case left its wish for "new" unmet, and this load does contain that row. Since r10
    // stays selected, the wish did not outlive the load it was made for.
    show(57, "a");
    EXPECT_EQ(tree.selection(), std::vector<std::string>{"r10"});
}

TEST_F(WidgetsTest, TableStyleFollowsTheColourTable) {
    const auto style = [&](std::initializer_list<Obj> words) {
        Objv objv{"ttk::style"};
        objv.insert(objv.end(), words);
        return rt->call(objv).text();
    };
    EXPECT_EQ(style({"theme", "use"}), "clam");
    // A row holds a line of its font with room above and below.
    const int line = std::stoi(rt->call({"font", "metrics", style({"lookup", "Vamor.Treeview", "-font"}), "-linespace"}).text());
    // For a font line of 20 pixels the row must be at least 26, or kLeastRowHeight if that is
    // larger.
    EXPECT_GE(std::stoi(style({"configure", "Vamor.Treeview", "-rowheight"})), std::max(kLeastRowHeight, line + 6));
    EXPECT_EQ(style({"configure", "Vamor.Treeview", "-background"}), color("panel"));
    EXPECT_EQ(style({"configure", "Vamor.Treeview", "-foreground"}), color("ink"));
    EXPECT_EQ(style({"configure", "Vamor.Treeview.Heading", "-background"}), color("topbar"));
    EXPECT_EQ(style({"configure", "Vamor.Treeview.Heading", "-padding"}), "10 8");
    EXPECT_EQ(style({"map", "Vamor.Treeview", "-background"}), "selected " + color("accent"));
    EXPECT_EQ(style({"map", "Vamor.Treeview", "-foreground"}), "selected #FFFFFF");
    EXPECT_EQ(style({"map", "Vamor.Treeview.Heading", "-background"}), "active " + color("accent_soft"));
}

// A table that stretches shows whole rows down to its foot whatever height it is given: its rows
// share what one more row would not fill, the few pixels left go under its heading.
TEST_F(WidgetsTest, TheRowsOfATableFillItsHeight) {
    rt->call({"wm", "geometry", ".", "600x800+0+0"});
    const Widget box = create(rt->root(), "frame");
    // place fixes the size of the box whatever its content asks for, so the loop below decides the
    // height the table has to fill.
    box.place({"-x", 0, "-y", 0, "-width", 500, "-height", 300});
    Tree tree(box, {{"name", "姓名"}, {"no", "序号", 60, "e"}}, 24);
    tree.widget().pack({"-fill", "both", "-expand", 1});
    std::vector<Row> rows;
    for (int i = 0; i < 60; ++i) rows.push_back({{"居民" + std::to_string(i), std::to_string(i)}, {}});
    bool in = false;
    tree.insert_rows(rows, [&] { in = true; });
    ASSERT_TRUE(pump_until([&] { return in; }));
    const std::string& view = tree.view().path();
    // The configured row height, read before the resizing, is the base from which rows may only
    // grow.
    const int base = std::stoi(rt->call({"ttk::style", "lookup", "Vamor.Treeview", "-rowheight"}).text());
    for (const int height : {300, 317, 451, 523, 640}) {
        SCOPED_TRACE(height);
        box.place({"-height", height});
        settle();
        settle();
        const int shown = std::stoi(rt->call({"winfo", "height", view}).text());
        int top = -1, bottom = 0, row = 0;
        for (const auto& item : rt->call({view, "children", ""}).elements()) {
            const auto bbox = rt->call({view, "bbox", item}).elements();
            // An item in view gives x, y, width and height; the first one below the view gives an
            // empty list and ends the walk, leaving `bottom` at the foot of the last visible row.
            if (bbox.size() != 4) break;
            if (top < 0) top = std::stoi(bbox[1].text());
            row = std::stoi(bbox[3].text());
            bottom = std::stoi(bbox[1].text()) + row;
        }
        ASSERT_GT(bottom, 0);
        EXPECT_GE(row, base);
        // What is left over is less than one row, so shared among two or more rows it adds less
        // than half a row to each.
        EXPECT_LT(row, base + base / 2);
        EXPECT_LE(shown - bottom, 2) << "blank under the last row";  // the table's frame
    }
}

TEST_F(WidgetsTest, ChineseTextUsesACjkFamily) {
    // The office fonts of the look are not installed here; fonts-noto-cjk is.
    EXPECT_EQ(rt->ui_family(), "Noto Sans CJK SC");
    // Tcl puts braces round the family because its name contains spaces.
    EXPECT_EQ(rt->font(font(13, "bold")).text(), "{Noto Sans CJK SC} 13 bold");
    EXPECT_EQ(rt->call({"font", "actual", "TkDefaultFont", "-family"}).text(), "Noto Sans CJK SC");
    EXPECT_EQ(choose_cjk_family({"DejaVu Sans", "WenQuanYi Micro Hei"}, "DejaVu Sans"), "WenQuanYi Micro Hei");
    // With no CJK family installed, the second argument is returned as the fallback.
    EXPECT_EQ(choose_cjk_family({"DejaVu Sans"}, "DejaVu Sans"), "DejaVu Sans");
}

// Each offset is the parent's position plus half the difference in size, held at 0 or above. For
// the second case, x = 100 + (1000 - 360) / 2 = 420 and y = 50 + (600 - 160) / 2 = 270. For the
// third, (200 - 360) / 2 = -80 becomes 0.
TEST(ModalWindowGeometry, CentresOverTheParentAndNeverOffScreen) {
    struct Case {
        int px, py, pw, ph;
        std::string expected;
    } cases[] = {
        {0, 0, 1280, 780, "360x160+460+310"},
        {100, 50, 1000, 600, "360x160+420+270"},
        {0, 0, 200, 100, "360x160+0+0"},     // parent smaller than the prompt
        {-50, -20, 300, 120, "360x160+0+0"},  // parent partly off screen
    };
    for (const auto& c : cases) EXPECT_EQ(centred_geometry(c.px, c.py, c.pw, c.ph, 360, 160), c.expected);
}

TEST_F(WidgetsTest, ModalWindowHoldsTheGrabUntilClosed) {
    rt->call({"wm", "geometry", ".", "600x400+0+0"});
    settle();
    ModalWindow dialog(rt->root(), "编辑居民", 300, 200);
    // The grab may come only once the loop has turned, so it is waited for, not read straight
    // away.
    ASSERT_TRUE(pump_until([&] { return rt->call({"grab", "current"}).text() == dialog.window().path(); }));
    EXPECT_EQ(rt->call({"wm", "title", dialog.window().path()}).text(), "编辑居民");
    EXPECT_EQ(rt->call({"wm", "resizable", dialog.window().path()}).text(), "0 0");
    bool asked = false;
    dialog.on_close_request([&] {
        asked = true;
        dialog.close();
    });
    // Scheduled before wait(), which blocks this function while events go on being handled. Asked
    // without a command, wm protocol returns the script registered for the close box, and uplevel
    // #0 runs it at global level as a real click would.
    rt->ui().after(20, [&] { rt->call({"uplevel", "#0", rt->call({"wm", "protocol", dialog.window().path(), "WM_DELETE_WINDOW"})}); });
    dialog.wait();
    EXPECT_TRUE(asked);
    // The grab has to be released on closing, or the other windows would go on getting no input.
    EXPECT_EQ(rt->call({"grab", "current"}).text(), "");
}

}  // namespace
}  // namespace vamor::client::tk::test
