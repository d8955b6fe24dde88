// Text from the data service reaches Tcl only as objects: names full of Tcl metacharacters show
// as they are and run nothing.
#include <filesystem>
#include <unistd.h>

#include "client/tk/inputs.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/tree.hpp"
#include "support/tk_fixture.hpp"

namespace vamor::client::tk::test {
namespace {

namespace fs = std::filesystem;

// Each name tries to make Tcl run or rewrite it. Running the `touch` command would leave a file at
// `trap`, which TearDown looks for after each test, so even a test that compares only text also
// checks that nothing ran.
class SafeValuesTest : public TkTest {
protected:
    void SetUp() override {
        TkTest::SetUp();
        // The process id keeps test processes running at the same time from sharing a trap file. A
        // leftover file is removed first, or TearDown would take it for a command that ran.
        trap = fs::temp_directory_path() / ("vamor_tcl_injection_" + std::to_string(::getpid()));
        fs::remove(trap);
        const std::string touch = "[exec touch " + trap.string() + "]";
        // Between them the names cover command and variable substitution, an open brace that
        // breaks list parsing, quotes, backslash and semicolon, and the percent codes of `bind`.
        names = {touch, "张三 " + touch, "$env(HOME) ${x}", "{unbalanced", "a\"b\\c;d", "%W %x 100%", "\\[set y 1]"};
    }
    void TearDown() override {
        EXPECT_FALSE(fs::exists(trap)) << "a value was run as a Tcl command";
        fs::remove(trap);
        TkTest::TearDown();
    }
    fs::path trap;
    std::vector<std::string> names;
};

TEST_F(SafeValuesTest, LabelEntryComboAndTreeShowNamesLiterally) {
    Tree tree(rt->root(), {{"name", "姓名"}, {"id", "编号"}});
    std::vector<Row> rows;
    for (const auto& n : names) rows.push_back({{n, "1"}, {}});
    bool filled = false;
    tree.insert_rows(rows, [&] { filled = true; });
    ComboBox combo(rt->root(), names, true);
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        Widget label = create(rt->root(), "ttk::label", {"-text", name});
        EXPECT_EQ(label.cget("-text"), name);
        Entry entry(rt->root(), "姓名");
        entry.set(name);
        EXPECT_EQ(entry.value(), name);
        combo.set(name);
        EXPECT_EQ(combo.value(), name);
    }
    std::vector<std::string> offered;
    // Read back as list elements: a name split at its spaces or merged with its neighbour would
    // change the count or the order.
    for (const auto& v : combo.widget().call({"cget", "-values"}).elements()) offered.push_back(v.text());
    EXPECT_EQ(offered, names);
    // The rows count as inserted only once the callback has run, so the tree is read after that.
    ASSERT_TRUE(pump_until([&] { return filled; }));
    const auto items = tree.items();
    ASSERT_EQ(items.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(tree.item_values(items[i]).at(0), names[i]);
}

TEST_F(SafeValuesTest, MessageBoxShowsTheNameLiterally) {
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const MessageBox box{.title = "确认 " + name, .text = "删除居民 " + name + "？", .icon = "question",
                             .type = "ok", .parent = "."};
        std::string shown_text, shown_title;
        // Tk's own message box, read while it waits for an answer.
        when_shown(*rt, box.title, [&](const std::string& shown) {
            shown_text = rt->call({shown + ".msg", "cget", "-text"}).text();
            shown_title = rt->call({"wm", "title", shown}).text();
            // Pressing the button ends the wait inside `show_message`; the texts are copied out
            // before it because the window then goes.
            rt->call({shown + ".ok", "invoke"});
        });
        EXPECT_EQ(show_message(*rt, box), "ok");
        EXPECT_EQ(shown_text, box.text);
        EXPECT_EQ(shown_title, box.title);
    }
}

TEST_F(SafeValuesTest, BindingsHandFixedWordsAndPercentsThroughUnchanged) {
    Widget frame = create(rt->root(), "frame", {"-width", 50, "-height", 50});
    frame.pack();
    std::vector<std::vector<std::string>> calls;
    const std::string command = frame.command([&](const std::vector<std::string>& args) { calls.push_back(args); });
    settle();  // events reach mapped windows only
    for (const auto& name : names) {
        // Binding again replaces the last script. For the name "%W %x 100%" the call must bring
        // that text and "%d" untouched, while the separate "%W" becomes the frame's path.
        rt->call({"bind", frame.path(), "<<Probe>>", bind_script(command, {name, "%d"}, "%W")});
        rt->call({"event", "generate", frame.path(), "<<Probe>>"});
        ASSERT_FALSE(calls.empty());
        // `calls` keeps earlier rounds, but the names differ, so a missed event would leave the
        // previous name last and fail here.
        EXPECT_EQ(calls.back(), (std::vector<std::string>{name, "%d", frame.path()}));
    }
}

}  // namespace
}  // namespace vamor::client::tk::test
