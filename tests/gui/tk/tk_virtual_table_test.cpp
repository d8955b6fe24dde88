// The table over a long row list: only the rows in view are treeview items, the scroll bar, the
// wheel and the keys move over the whole list, and the selection is kept by row out of view.
#include "client/tk/virtual_table.hpp"
#include "support/tk_fixture.hpp"

namespace vamor::client::tk::test {
namespace {

// Rows "r0" … "r{n-1}" with the values "居民i" and "i".
class Numbered final : public RowSource {
public:
    explicit Numbered(std::size_t n) : n_(n) {}
    std::size_t size() const override { return n_; }
    std::string id(std::size_t i) const override { return "r" + std::to_string(i); }
    Row row(std::size_t i) const override { return {{"居民" + std::to_string(i), std::to_string(i)}, {}, id(i)}; }
    std::optional<std::size_t> find(const std::string& id) const override {
        if (id.size() < 2 || id[0] != 'r') return std::nullopt;
        const std::size_t i = std::stoul(id.substr(1));
        if (i >= n_) return std::nullopt;
        return i;
    }

private:
    std::size_t n_;
};

class VirtualTableTest : public TkTest {
protected:
    void SetUp() override {
        TkTest::SetUp();
        rt->call({"wm", "geometry", ".", "600x420+0+0"});
        table.emplace(rt->root(), std::vector<Column>{{"name", "姓名"}, {"no", "序号", 80, "e"}}, 5);
        table->widget().pack({"-fill", "both", "-expand", 1});
        table->show(std::make_shared<Numbered>(50000));
        // Laid out, and the table has measured how many rows fit.
        settle();
        ASSERT_TRUE(pump_until([&] { return items().size() > 5; }));
        settle();
    }
    void TearDown() override {
        table.reset();  // before the interpreter goes
        TkTest::TearDown();
    }
    std::vector<std::string> items() const {
        std::vector<std::string> out;
        for (const auto& o : table->view().call({"children", ""}).elements()) out.push_back(o.text());
        return out;
    }
    std::vector<std::string> shown_selection() const {
        std::vector<std::string> out;
        for (const auto& o : table->view().call({"selection"}).elements()) out.push_back(o.text());
        return out;
    }
    // The vertical scroll bar: the second child of the table's frame.
    std::string bar() const { return rt->call({"winfo", "children", table->widget().path()}).elements().at(1).text(); }
    // The bar as the user drags it: its command with "moveto".
    void drag_bar_to(double fraction) {
        rt->call({"uplevel", "#0", rt->call({"concat", rt->call({bar(), "cget", "-command"}), "moveto", fraction})});
    }
    std::vector<double> bar_position() {
        std::vector<double> out;
        for (const auto& o : rt->call({bar(), "get"}).elements()) out.push_back(std::stod(o.text()));
        return out;
    }
    // A click on row `id` in view, with `modifier` ("", "Control-" or "Shift-").
    void click(const std::string& id, const std::string& modifier = {}) {
        const auto box = table->view().call({"bbox", id}).elements();
        ASSERT_EQ(box.size(), 4u) << id << " is not in view";
        const int x = std::stoi(box[0].text()) + 5, y = std::stoi(box[1].text()) + 5;
        rt->call({"event", "generate", table->view().path(), "<" + modifier + "ButtonPress-1>", "-x", x, "-y", y});
        rt->call({"event", "generate", table->view().path(), "<ButtonRelease-1>", "-x", x, "-y", y});
        settle();
    }
    void key(const std::string& keysym) {
        rt->call({"focus", "-force", table->view().path()});
        rt->call({"event", "generate", table->view().path(), "<KeyPress-" + keysym + ">"});
        settle();
    }

    std::optional<VirtualTable> table;
};

TEST_F(VirtualTableTest, HoldsOnlyTheRowsInViewAndScrollsOverTheWholeList) {
    const auto first = items();
    const std::size_t n = first.size();
    ASSERT_LT(n, 20u);
    EXPECT_EQ(first.front(), "r0");
    // Every row drawn is whole on the screen: none hides below the bottom edge.
    const auto last_box = table->view().call({"bbox", first.back()}).elements();
    ASSERT_EQ(last_box.size(), 4u);
    EXPECT_LE(std::stoi(last_box[1].text()) + std::stoi(last_box[3].text()),
              std::stoi(rt->call({"winfo", "height", table->view().path()}).text()));
    EXPECT_EQ(table->view().call({"item", "r3", "-values"}).text(), "居民3 3");
    EXPECT_DOUBLE_EQ(bar_position().at(1), static_cast<double>(n) / 50000);

    const struct {
        const char* how;
        std::function<void()> act;
        std::size_t first;
    } cases[] = {
        {"bar dragged to the middle", [&] { drag_bar_to(0.5); }, 25000},
        {"wheel down", [&] { rt->call({"event", "generate", table->view().path(), "<Button-5>"}); }, 25003},
        {"page down", [&] { key("Next"); }, 25003 + n - 1},
        {"bar dragged past the end", [&] { drag_bar_to(1.2); }, 50000 - n},
        {"wheel up", [&] { rt->call({"event", "generate", table->view().path(), "<Button-4>"}); }, 50000 - n - 3},
        {"bar dragged to the top", [&] { drag_bar_to(0); }, 0},
    };
    for (const auto& c : cases) {
        c.act();
        settle();
        EXPECT_EQ(table->first_shown(), c.first) << c.how;
        const auto now = items();
        ASSERT_EQ(now.size(), n) << c.how;
        EXPECT_EQ(now.front(), "r" + std::to_string(c.first)) << c.how;
        EXPECT_DOUBLE_EQ(bar_position().at(0), static_cast<double>(c.first) / 50000) << c.how;
    }
    // Tk's own view never scrolls under the table's.
    EXPECT_DOUBLE_EQ(std::stod(table->view().call({"yview"}).elements().at(0).text()), 0.0);
}

TEST_F(VirtualTableTest, SelectionIsKeptByRowOutOfView) {
    const std::size_t n = items().size();
    click("r2");
    EXPECT_EQ(table->selection(), std::vector<std::string>{"r2"});
    // Ctrl+click adds a row far below; both stay chosen while either is out of view.
    drag_bar_to(0.5);
    click("r25001", "Control-");
    EXPECT_EQ(table->selection(), (std::vector<std::string>{"r2", "r25001"}));
    drag_bar_to(0);
    EXPECT_EQ(shown_selection(), std::vector<std::string>{"r2"});
    // A plain click chooses one row: the one out of view is let go.
    click("r5");
    EXPECT_EQ(table->selection(), std::vector<std::string>{"r5"});
    // Shift+click from the focus row, out of view by now, to a row further down.
    drag_bar_to(0.001);
    ASSERT_EQ(table->first_shown(), 50u);
    click("r55", "Shift-");
    const auto range = table->selection();
    ASSERT_EQ(range.size(), 51u);
    EXPECT_EQ(range.front(), "r5");
    EXPECT_EQ(range.back(), "r55");
    // Down moves from the focus row and scrolls it into view.
    key("Down");
    EXPECT_EQ(table->selection(), std::vector<std::string>{"r6"});
    EXPECT_EQ(table->first_shown(), 6u);
    EXPECT_EQ(shown_selection(), std::vector<std::string>{"r6"});
    // At the last row in view Down scrolls by one row.
    click("r" + std::to_string(6 + n - 1));
    key("Down");
    EXPECT_EQ(table->selection(), std::vector<std::string>{"r" + std::to_string(6 + n)});
    EXPECT_EQ(table->first_shown(), 7u);

    // The program's choice: rows in row order, the first one given brought into view; unknown ids
    // are passed over.
    table->select({"r40000", "r7", "x1"});
    EXPECT_EQ(table->selection(), (std::vector<std::string>{"r7", "r40000"}));
    EXPECT_EQ(table->first_shown(), 40000 - n + 1);
    EXPECT_EQ(shown_selection(), std::vector<std::string>{"r40000"});
    table->see("r10");
    EXPECT_EQ(items().front(), "r10");
    EXPECT_EQ(shown_selection(), std::vector<std::string>{});
    EXPECT_EQ(table->selection(), (std::vector<std::string>{"r7", "r40000"}));

    // Other rows: from the top, nothing chosen; the rows shown before are given back.
    const auto before = table->rows();
    EXPECT_EQ(table->show(std::make_shared<Numbered>(3)), before);
    EXPECT_EQ(items(), (std::vector<std::string>{"r0", "r1", "r2"}));
    EXPECT_TRUE(table->selection().empty());
    EXPECT_EQ(bar_position(), (std::vector<double>{0, 1}));
    EXPECT_TRUE(failures.empty()) << failures.front();
}

}  // namespace
}  // namespace vamor::client::tk::test
