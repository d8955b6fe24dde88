// The record forms and pickers on a real main page, saving through the real service over a
// temporary SQLite file: what they send, what the service refuses and how the forms show it.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

#include "client/dialogs.hpp"
#include "client/http_client.hpp"
#include "client/pages/households_residents/house_form.hpp"
#include "client/pages/households_residents/household_form.hpp"
#include "client/pages/households_residents/record_forms.hpp"
#include "client/pages/households_residents/resident_form.hpp"
#include "client/pages/households_residents/special_pickers.hpp"
#include "client/shell/main_page.hpp"
#include "client/shell/page_catalogue.hpp"
#include "common/id_card.hpp"
#include "client/tk/modal_window.hpp"
#include "gui/screens/fit_walk.hpp"
#include "gui/tk/typing.hpp"
#include "gui/village_affairs/test_relay.hpp"
#include "support/api_fixture.hpp"
#include "support/register_helpers.hpp"
#include "support/test_storage.hpp"
#include "support/tk_fixture.hpp"

namespace vamor::client::tk::test {
namespace {

using vamor::test::As;
using vamor::test::id18;

// The first mapped top-level window titled `title` anywhere below ".", or "".
std::string find_window(Runtime& rt, const std::string& title) {
    // The cheap toplevel test comes first on purpose: `wm title` raises a Tcl error for a widget
    // that is no top-level, so it may only run once `winfo toplevel` has answered with the
    // widget's own path.
    for (const auto& w : descendants(rt, "."))
        if (rt.call({"winfo", "toplevel", w}).text() == w && rt.call({"wm", "title", w}).text() == title &&
            rt.call({"winfo", "ismapped", w}).text() == "1")
            return w;
    // An empty answer means no such window is up, which the tests use both ways:
    // ASSERT_FALSE(window.empty()) after opening a form, and a comparison with "" to show that
    // none opened.
    return {};
}

// The widgets of class `cls` below `path`, in the order they were made.
std::vector<std::string> widgets_of_class(Runtime& rt, const std::string& path, const std::string& cls) {
    // The walk is depth first: the widget itself, then each child with everything below it. Tests
    // pick from the result by position, such as the first button or the fifth entry, so moving a
    // widget within a form shifts those indexes.
    std::vector<std::string> out;
    if (rt.call({"winfo", "class", path}).text() == cls) out.push_back(path);
    for (const auto& child : rt.call({"winfo", "children", path}).elements()) {
        const auto below = widgets_of_class(rt, child.text(), cls);
        out.insert(out.end(), below.begin(), below.end());
    }
    return out;
}

// Drives real forms through the Tk event loop and then asks the service directly, with
// `server.get` and `server.post`, what was stored, so a form's own view of a save is never the
// evidence. googletest builds a new fixture for each test, so the server, the page and the
// recorded message boxes start afresh.
class RecordFormsTest : public TkTest {
protected:
    // The base address and the window size have to be set before open_page builds the page. The
    // 1366x728 size also enters the dialog sizes that the first test expects.
    void SetUp() override {
        TkTest::SetUp();
        api().set_base("http://127.0.0.1:" + std::to_string(server.port()));
        rt->call({"wm", "geometry", ".", "1366x728+0+0"});
        open_page(As::staff);
    }
    // The page goes first because its widgets live in the interpreter that the base class takes
    // down.
    void TearDown() override {
        page.reset();
        api().set_token("");
        TkTest::TearDown();
    }

    // Replaces the main page with one for another account. SetUp calls it for staff, and a test
    // may call it again to change roles. Any role other than viewer is presented to the page as
    // "staff".
    void open_page(As as) {
        // The old page is destroyed before the token changes, so it is never alive while the
        // client holds another account's token.
        page.reset();
        api().set_token(server.token(as));
        const std::string role = as == As::viewer ? "viewer" : "staff";
        page = std::make_unique<MainPage>(rt->root(), Json{{"id", server.user_id(as)}, {"username", role}, {"role", role}});
        page->widget().pack({"-fill", "both", "-expand", 1});
        settle();
    }

    // Answers every message box titled `title` with `button` ("ok", "yes", "no", "cancel") and keeps
    // its text in `boxes` as "title|text"; a later call for the same title changes the answer.
    void answer_boxes(const std::string& title, const std::string& button = "ok") {
        // Only the first call for a title starts a watcher. The watcher looks its button up in
        // `answers` when a box appears, so a later call need only change the map; a second watcher
        // would compete for the same boxes.
        const bool watched = answers.count(title) > 0;
        answers[title] = button;
        if (!watched) watch_boxes(title);
    }
    // Polls from a Tk timer, because a message box keeps its caller waiting inside an event loop
    // and the test code cannot press the button itself. The timer runs in that inner loop as well
    // as in pump_until.
    void watch_boxes(const std::string& title) {
        rt->ui().after(20, [this, title] {
            if (const std::string box = find_window(*rt, title); !box.empty()) {
                // The text is read before the button is pressed, since the answer takes the box
                // away. The paths `.msg` and `.ok`, `.yes` and so on are those of Tk's own
                // script-drawn message box.
                boxes.push_back(title + "|" + rt->call({box + ".msg", "cget", "-text"}).text());
                rt->call({box + "." + answers.at(title), "invoke"});
            }
            // A Tk `after` timer fires once, so each tick sets the next one; that is how second
            // and later boxes of the same title are answered too.
            watch_boxes(title);
        });
    }
    // Waits until exactly this "title|text" has been recorded. It searches everything since the
    // last clear, so a test that expects the same message twice has to clear `boxes` in between or
    // the old entry satisfies it at once.
    bool box_shown(const std::string& entry) {
        return pump_until([&] { return std::find(boxes.begin(), boxes.end(), entry) != boxes.end(); });
    }
    // Types `text` into an input and lets its key bindings see it.
    void type(const Field& field, const std::string& text) {
        // Setting the value raises no key event, so the form's key handlers would not notice it.
        // The KeyRelease sent below runs them; being a release, it adds no "a" to the text.
        field.set(text);
        // Tk hands key events to the focus window only.
        rt->call({"focus", "-force", field.widget.path()});
        settle();
        rt->call({"event", "generate", field.widget.path(), "<KeyRelease>", "-keysym", "a"});
    }
    // Lists come back as an object with the rows under "items". The status is checked with EXPECT
    // because googletest's ASSERT macros return without a value and cannot stand in a function
    // that returns one; the reply body is printed to show the reason for a failure.
    Json items(const std::string& path) {
        const auto reply = server.get(path);
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json["items"];
    }
    // Prepares records through the service without any form, and returns the whole reply so that
    // callers can take the new "id" from it.
    Json create(const std::string& path, const Json& body) {
        const auto reply = server.post(path, body);
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json;
    }

    vamor::test::ApiServer server;
    std::unique_ptr<MainPage> page;
    // Answered boxes, oldest first, as "title|text". Only titles given to answer_boxes are
    // recorded, so its size counts those boxes and no others.
    std::vector<std::string> boxes;
    std::map<std::string, std::string> answers;  // message-box title -> the button that answers it
};

TEST_F(RecordFormsTest, DialogFrameFitsTheScreenAndHoldsTheMainButtonInItsFooter) {
    // With no size given the dialog opens 520 wide. It is centred on the screen, not on the page:
    // x is (1600 − 520) / 2 = 540, and y is (1000 − 669) / 2 = 165, less 10, which gives 155.
    const DialogShell shell = dialog_shell(*page, "尺寸");
    settle();
    // 1600 × 1000 screen, main page 1366 × 728: 92 % of 728 is 669, centred 10 px above the middle.
    EXPECT_EQ(rt->call({"wm", "geometry", shell.window.path()}).text(), "520x669+540+155");
    EXPECT_EQ(rt->call({"wm", "minsize", shell.window.path()}).text(), "360 480");
    EXPECT_EQ(rt->call({"grab", "current"}).text(), shell.window.path());
    // The same helper places its button by the parent it is given: the dialog's `card` sends it to
    // the footer, while `box` keeps it among the fields. The button sits in a frame of its own in
    // both cases, hence the grandparent in the two checks.
    const Widget in_footer = primary_btn(shell.card, "保存", [] {});
    const auto parent = [&](const std::string& w) { return rt->call({"winfo", "parent", w}).text(); };
    EXPECT_EQ(rt->call({"winfo", "class", parent(parent(in_footer.path()))}).text(), "VamorDialogFooter");
    const Widget in_box = primary_btn(shell.box, "另一个", [] {});
    EXPECT_EQ(parent(parent(in_box.path())), shell.box.path());
    shell.close();

    // With the last argument false the dialog keeps exactly the size asked for.
    const DialogShell fixed = dialog_shell(*page, "固定", "480x420", false);
    settle();
    EXPECT_EQ(rt->call({"winfo", "width", fixed.window.path()}).text(), "480");
    EXPECT_EQ(rt->call({"winfo", "height", fixed.window.path()}).text(), "420");
    // The minimum height follows the smaller opening height, 420 instead of the 480 seen above; a
    // minimum of 480 would push the window past the size it was asked to have.
    EXPECT_EQ(rt->call({"wm", "minsize", fixed.window.path()}).text(), "360 420");
    fixed.close();
}

// The form is filled after the frame opens, and may grow later: the window grows to show it whole,
// up to the screen less its panel margin (1000 − 72 here), and only then does the box scroll,
// the main button still in view.
TEST_F(RecordFormsTest, DialogGrowsToItsFormAndScrollsOnlyWhereTheScreenIsTooLow) {
    // Lets a stretch of time pass with the event loop running. A plain sleep would stop the timers
    // and idle work through which the window is resized, and the heights read afterwards would be
    // the old ones.
    const auto pause = [&](int ms) {
        bool done = false;
        rt->ui().after(ms, [&] { done = true; });
        pump_until([&] { return done; });
        settle();
    };
    const auto height = [&](const DialogShell& s) { return std::stoi(rt->call({"winfo", "height", s.window.path()}).text()); };
    // The lower edge of a widget in screen coordinates, so that a button and its window can be
    // compared although they have different parents.
    const auto bottom = [&](const std::string& w) {
        return std::stoi(rt->call({"winfo", "rooty", w}).text()) + std::stoi(rt->call({"winfo", "height", w}).text());
    };
    FieldMap fields;
    const DialogShell shell = dialog_shell(*page, "短表", "480x300");
    for (int i = 0; i < 6; ++i) entry(shell.box, "字段" + std::to_string(i), fields, "f" + std::to_string(i));
    primary_btn(shell.card, "保存", [] {});
    pause(100);
    // Six fields need more than the 300 px asked for, so the window must have grown, and nothing
    // in it may be left to scroll to.
    EXPECT_GT(height(shell), 300);
    EXPECT_TRUE(scrolled_out_of_view(*rt, shell.window.path()).empty());
    // A block shown later (a tick, rows from the service) grows it again.
    const int before = height(shell);
    for (int i = 6; i < 9; ++i) entry(shell.box, "字段" + std::to_string(i), fields, "f" + std::to_string(i));
    pause(100);
    EXPECT_GT(height(shell), before);
    EXPECT_TRUE(scrolled_out_of_view(*rt, shell.window.path()).empty());
    shell.close();

    const DialogShell tall = dialog_shell(*page, "长表", "480x300");
    for (int i = 0; i < 30; ++i) entry(tall.box, "字段" + std::to_string(i), fields, "g" + std::to_string(i));
    const Widget save = primary_btn(tall.card, "保存", [] {});
    pause(100);
    // Thirty fields would need more than the screen allows, so growth stops at 1000 − 72 = 928 px.
    // The checks below then want three things together: the top edge still on the screen, some
    // fields out of view, and the whole 保存 button inside the window.
    EXPECT_EQ(height(tall), 1000 - 72);
    EXPECT_GE(std::stoi(rt->call({"winfo", "rooty", tall.window.path()}).text()), 0);
    EXPECT_FALSE(scrolled_out_of_view(*rt, tall.window.path()).empty());
    EXPECT_LE(bottom(save.path()), bottom(tall.window.path()));
    tall.close();
}

TEST_F(RecordFormsTest, HouseFormSavesThroughTheSimpleForm) {
    house_form(*page);
    const std::string window = find_window(*rt, "新增房屋");
    ASSERT_FALSE(window.empty());
    const auto entries = widgets_of_class(*rt, window, "TEntry");
    // The values are typed by position, so the form must have exactly these five inputs in this
    // order: 楼栋, 单元, 门牌, 地址, 备注. An added field would otherwise shift the texts without notice.
    ASSERT_EQ(entries.size(), 5u);
    const char* texts[] = {" 3栋 ", "2单元", "301", "幸福路1号", "备注"};
    for (std::size_t i = 0; i < entries.size(); ++i) rt->call({entries[i], "insert", 0, texts[i]});
    rt->call({widgets_of_class(*rt, window, "TButton").at(0), "invoke"});
    // The window closes once the save has succeeded, so its disappearance is the signal that the
    // service can be asked for the result.
    EXPECT_TRUE(pump_until([&] { return rt->call({"winfo", "exists", window}).text() == "0"; }));
    const Json houses = items("/api/houses");
    ASSERT_EQ(houses.size(), 1u);
    // Typed as " 3栋 " with a blank on either side; the stored value has lost both.
    EXPECT_EQ(houses[0]["building"], "3栋");
    EXPECT_EQ(houses[0]["room_no"], "301");
    EXPECT_EQ(houses[0]["address"], "幸福路1号");
}

TEST_F(RecordFormsTest, HouseFormRefusesAHouseWithNothingTyped) {
    answer_boxes("失败");
    house_form(*page);
    const std::string window = find_window(*rt, "新增房屋");
    ASSERT_FALSE(window.empty());
    const auto entries = widgets_of_class(*rt, window, "TEntry");
    // U+3000 is the full-width blank of Chinese input methods. It has to count as nothing typed
    // just like an ordinary space, or this house would be saved with a remark of blanks.
    rt->call({entries.at(4), "insert", 0, " \u3000 "});  // blanks only in 备注
    rt->call({widgets_of_class(*rt, window, "TButton").at(0), "invoke"});
    ASSERT_TRUE(box_shown("失败|请至少填写一项房屋信息（楼栋、单元、门牌、地址或备注）"));
    EXPECT_EQ(rt->call({"winfo", "exists", window}).text(), "1");
    EXPECT_TRUE(items("/api/houses").empty());
}

TEST_F(RecordFormsTest, HouseholdFormSavesWithItsGroupAndRefusesAUsedNumber) {
    const auto group_id = create("/api/groups", {{"name", "一组"}})["id"].get<std::int64_t>();
    // Group choices read "id · name", so a group with id 1 shows as "1 · 一组". The number is what
    // ends up in the household's group_id.
    const std::string group = std::to_string(group_id) + " · 一组";

    HouseholdFormView form = household_form(*page);
    const Widget combo = form.fields.at("group").widget;
    // The groups arrive from the service after the form is up. Choosing one has to wait until it
    // is in the list; until then the field stands on 未分组.
    ASSERT_TRUE(pump_until([&] { return combo.cget("-values").find(group) != std::string::npos; }));
    EXPECT_EQ(form.fields.at("group").text(), "未分组");
    form.fields.at("household_no").set("H-001");
    form.fields.at("head_name").set("张三");
    form.fields.at("dibao_monthly_amount").set("450");
    form.fields.at("group").set(group);
    // Ticks 低保户, so the 450 typed above is saved with the household and no question is asked about
    // it.
    rt->call({form.dibao.path(), "invoke"});
    rt->call({form.save.path(), "invoke"});
    EXPECT_TRUE(pump_until([&] { return !form.shell.window.exists(); }));

    const Json households = items("/api/households");
    ASSERT_EQ(households.size(), 1u);
    const Json& saved = households[0];
    EXPECT_EQ(saved["household_no"], "H-001");
    EXPECT_EQ(saved["group_id"], group_id);
    const Json dibao = items("/api/dibao_households");
    ASSERT_EQ(dibao.size(), 1u);
    EXPECT_EQ(dibao[0]["member_count"], 1);  // 保障人数 left empty
    EXPECT_EQ(dibao[0]["monthly_amount"], 450.0);

    // The same number again: the duplicate message, and the dialog keeps what was typed.
    answer_boxes("失败");
    // The refusal names the household that already holds the number, by id and head, so the clerk
    // can find it. The new head and the land area typed here must survive the refusal.
    HouseholdFormView again = household_form(*page);
    again.fields.at("household_no").set("H-001");
    again.fields.at("head_name").set("李四");
    again.fields.at("land_area").set("2.5");
    rt->call({again.save.path(), "invoke"});
    ASSERT_TRUE(box_shown("失败|户号已存在：#" + saved["id"].dump() + " 张三"));
    EXPECT_TRUE(again.shell.window.exists());
    EXPECT_EQ(again.fields.at("land_area").text(), "2.5");
    // The number is changed to a free one so that the land area is the only thing left to refuse.
    // "两亩" is an amount in words, and the field takes digits only.
    again.fields.at("household_no").set("H-002");
    again.fields.at("land_area").set("两亩");
    rt->call({again.save.path(), "invoke"});
    ASSERT_TRUE(box_shown("失败|户主耕地面积请填写数字"));
    EXPECT_EQ(items("/api/households").size(), 1u);
}

// 保存 waits for the service on a worker: while the number check is held back the window goes on
// answering (its timers run) and the button reads 保存中… and takes no second click; the answer
// then closes the form with the household saved once.
TEST_F(RecordFormsTest, HouseholdFormSavesWhileTheWindowGoesOnAnswering) {
    // The client is pointed at a relay in front of the server, where one request can be held back
    // to keep a save in progress for as long as the test needs.
    TestRelay relay(server.port());
    api().set_base(relay.url());
    const std::string check = "/api/check/household_no";
    relay.hold(check, 0);
    // A save that waited on the window's thread would hold it until this lets the check through:
    // the test then fails instead of hanging.
    std::jthread guard([&relay, check](std::stop_token stop) {
        // The predicate is always false, so the wait ends only after 60 seconds or when the
        // jthread's destructor asks it to stop. The guard is declared after the relay and is
        // therefore stopped and joined before the relay is destroyed, which it still uses for its
        // last release.
        std::mutex m;
        std::unique_lock lock(m);
        std::condition_variable_any().wait_for(lock, stop, std::chrono::seconds(60), [] { return false; });
        relay.release(check);
    });

    HouseholdFormView form = household_form(*page);
    form.fields.at("household_no").set("H-9");
    form.fields.at("head_name").set("赵九");
    rt->call({form.save.path(), "invoke"});
    // The click returns before the request is out. Once the relay has counted the check, the save
    // is surely under way and waiting, and only then do the states below mean anything.
    ASSERT_TRUE(pump_until([&] { return relay.count(check) == 1; }));
    EXPECT_TRUE(form.shell.window.exists());
    EXPECT_EQ(form.save.cget("-text"), "保存中…");
    EXPECT_EQ(form.save.cget("-state"), "disabled");
    // A timer that fires while the request is held shows that the event loop is not blocked by the
    // save.
    bool ticked = false;
    rt->ui().after(1, [&] { ticked = true; });
    EXPECT_TRUE(pump_until([&] { return ticked; }));
    // Tk ignores `invoke` on a disabled button, so this second click must start nothing. The count
    // of 1 after the release confirms that no second check was sent.
    rt->call({form.save.path(), "invoke"});
    EXPECT_TRUE(form.shell.window.exists());

    relay.release(check);
    EXPECT_TRUE(pump_until([&] { return !form.shell.window.exists(); }));
    EXPECT_EQ(relay.count(check), 1);
    EXPECT_EQ(items("/api/households").size(), 1u);
    // The relay ends with this test body, so the client is pointed back at the server itself while
    // the page still exists.
    api().set_base("http://127.0.0.1:" + std::to_string(server.port()));
}

TEST_F(RecordFormsTest, HouseholdFormRefusesAHouseholdWithoutHead) {
    answer_boxes("失败");
    HouseholdFormView form = household_form(*page);
    rt->call({form.save.path(), "invoke"});
    ASSERT_TRUE(box_shown("失败|请填写户主"));
    EXPECT_TRUE(form.shell.window.exists());

    // The same message is expected again, so the earlier entry has to go or box_shown would return
    // without waiting. This time other fields are filled: a number and a remark do not make up for
    // a missing head, and both must still be there afterwards.
    boxes.clear();
    form.fields.at("household_no").set("H-7");
    form.fields.at("remark").set("新迁入");
    rt->call({form.save.path(), "invoke"});
    ASSERT_TRUE(box_shown("失败|请填写户主"));
    EXPECT_TRUE(form.shell.window.exists());
    EXPECT_EQ(form.fields.at("household_no").text(), "H-7");
    EXPECT_EQ(form.fields.at("remark").text(), "新迁入");
    EXPECT_TRUE(items("/api/households").empty());

    // No question about 低保 details typed without the tick before the head is there.
    boxes.clear();
    // These details would normally lead to the question about the missing tick. The check for a
    // head comes first, so the refusal is the only box recorded.
    form.fields.at("dibao_phone").set("13900000000");
    rt->call({form.save.path(), "invoke"});
    ASSERT_TRUE(box_shown("失败|请填写户主"));
    EXPECT_EQ(boxes.size(), 1u);
}

// 低保 details typed without ticking 低保户: 保存 asks; 取消 goes back to the form as typed, 是 ticks
// the box and saves them as if ticked, 否 saves the household without them. A bad date is refused
// before anything is asked.
TEST_F(RecordFormsTest, HouseholdFormAsksAboutDetailsTypedWithoutTheTick) {
    answer_boxes("失败");
    const std::string question = "确认|已填写低保户信息，但未勾选「低保户」。\n是：勾选并一并保存\n否：不保存这些信息\n取消：返回修改";
    // The tick is read from the Tcl variable linked to the checkbutton; `set` with only a name
    // returns the current value, "1" when ticked.
    const auto checked = [&](const HouseholdFormView& v) {
        return rt->call({"set", v.dibao.cget("-variable")}).text() == "1";
    };
    // Opens a form that is complete except for the tick: head, phone and amount are filled, but
    // 低保户 is left alone. Each part below uses its own number, which keeps the three saves apart.
    const auto fill = [&](const std::string& number) {
        HouseholdFormView v = household_form(*page);
        v.fields.at("household_no").set(number);
        v.fields.at("head_name").set("王五");
        v.fields.at("dibao_phone").set("13900000000");
        v.fields.at("dibao_monthly_amount").set("380");
        return v;
    };

    // 取消 must change nothing: the form stays open, the box stays unticked, the phone is still
    // there and no household has been stored.
    answer_boxes("确认", "cancel");
    HouseholdFormView kept = fill("H-1");
    rt->call({kept.save.path(), "invoke"});
    ASSERT_TRUE(box_shown(question));
    EXPECT_TRUE(kept.shell.window.exists());
    EXPECT_FALSE(checked(kept));
    EXPECT_EQ(kept.fields.at("dibao_phone").text(), "13900000000");
    EXPECT_TRUE(items("/api/households").empty());
    kept.shell.close();

    // A date that names no day is refused before the question, which is then never asked.
    boxes.clear();
    answer_boxes("确认", "yes");
    HouseholdFormView ticked = fill("H-2");
    ticked.fields.at("dibao_start_date").set("2024-13-45");
    rt->call({ticked.save.path(), "invoke"});
    ASSERT_TRUE(box_shown("失败|低保开始日期无效：2024-13-45"));
    // Comparing the whole list, not just looking for one entry, is what proves the question was
    // not asked: a 确认 box would have been answered and recorded as well.
    EXPECT_EQ(boxes, std::vector<std::string>{"失败|低保开始日期无效：2024-13-45"});
    EXPECT_TRUE(ticked.shell.window.exists());
    EXPECT_FALSE(checked(ticked));
    EXPECT_EQ(ticked.fields.at("dibao_start_date").text(), "2024-13-45");
    EXPECT_TRUE(items("/api/households").empty());
    // With a real date the same form goes on to the question, now answered 是. The list then holds
    // two boxes, the date refusal and the question, so neither was shown twice.
    ticked.fields.at("dibao_start_date").set("2024-03-01");
    rt->call({ticked.save.path(), "invoke"});
    ASSERT_TRUE(box_shown(question));
    EXPECT_TRUE(pump_until([&] { return !ticked.shell.window.exists(); }));
    EXPECT_EQ(boxes.size(), 2u);
    const Json dibao = items("/api/dibao_households");
    ASSERT_EQ(dibao.size(), 1u);
    EXPECT_EQ(dibao[0]["phone"], "13900000000");
    EXPECT_EQ(dibao[0]["monthly_amount"], 380.0);
    EXPECT_EQ(dibao[0]["start_date"], "2024-03-01");

    boxes.clear();
    answer_boxes("确认", "no");
    HouseholdFormView left_out = fill("H-3");
    rt->call({left_out.save.path(), "invoke"});
    ASSERT_TRUE(box_shown(question));
    EXPECT_TRUE(pump_until([&] { return !left_out.shell.window.exists(); }));
    // Two households, not three: H-1 was cancelled, while H-2 and H-3 were saved. Only H-2 brought
    // 低保 details with it, so that list still has one row after 否.
    const Json households = items("/api/households");
    ASSERT_EQ(households.size(), 2u);
    EXPECT_EQ(items("/api/dibao_households").size(), 1u);
}

// Three fields to a row over the whole form: every input stands in one of three columns, and a
// label too long for its place breaks before its hint instead of leaving ")" on a line of its own.
// A refusal about one field, of the form itself or of the service (a used number, a value out of
// range): once its box is answered the cursor is back in that field, not on the button pressed.
TEST_F(RecordFormsTest, AFailureAboutAFieldPutsTheCursorBackInIt) {
    answer_boxes("失败");
    create("/api/households", {{"household_no", "H-1"}, {"head_name", "张三"}});
    // One refusal: the fields to fill, whether to tick 低保户, how the message begins and which field
    // must get the cursor. An empty `box` accepts any 失败 message, so that case checks the field
    // alone.
    struct Case {
        std::map<std::string, std::string> typed;
        bool dibao;
        std::string box, field;
    };
    // The cases cover refusals by the form and by the service. "abc" is no number, so the form
    // turns it down; 99999999999 is one and gets as far as the service. 30 February has the shape
    // of a date but names no day, and its case is ticked so that the details belong to the save.
    const Case cases[] = {
        {{{"head_name", "李四"}, {"land_area", "abc"}}, false, "户主耕地面积请填写数字", "land_area"},
        {{{"household_no", "H-2"}, {"remark", "新迁入"}}, false, "请填写户主", "head_name"},
        {{{"head_name", "李四"}, {"dibao_start_date", "2026-02-30"}}, true, "", "dibao_start_date"},
        {{{"household_no", "H-1"}, {"head_name", "李四"}}, false, "户号已存在", "household_no"},
        {{{"head_name", "李四"}, {"land_area", "99999999999"}}, false, "户主耕地面积", "land_area"},  // the service's 422
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        HouseholdFormView form = household_form(*page);
        for (const auto& [key, text] : c.typed) form.fields.at(key).set(text);
        if (c.dibao) rt->call({form.dibao.path(), "invoke"});
        // The form is up with the cursor in its first field; then the clerk clicks 保存.
        ASSERT_TRUE(pump_until([&] { return rt->call({"focus"}).text().starts_with(form.shell.window.path() + "."); }));
        boxes.clear();
        // `invoke` does not move the cursor as a click would, so the button is focused explicitly.
        // Without this the cursor could still be in the first field from opening, and a case about
        // that field would pass although nothing had moved it back.
        rt->call({"focus", "-force", form.save.path()});
        rt->call({form.save.path(), "invoke"});
        ASSERT_TRUE(pump_until([&] { return !boxes.empty(); }));
        EXPECT_TRUE(boxes.front().starts_with("失败|" + c.box)) << boxes.front();
        const std::string field = form.fields.at(c.field).widget.path();
        // The cursor returns only after the box has been answered and closed, so the check waits
        // for it instead of reading it at once.
        EXPECT_TRUE(pump_until([&] { return rt->call({"focus"}).text() == field; })) << rt->call({"focus"}).text();
        form.shell.close();
    }
    // Only the household made at the start exists; none of the refused forms stored anything.
    EXPECT_EQ(items("/api/households").size(), 1u);

    // 新增房屋 with nothing typed: the cursor in its first field, 楼栋.
    house_form(*page);
    const std::string house = find_window(*rt, "新增房屋");
    ASSERT_FALSE(house.empty());
    const std::string save = widgets_of_class(*rt, house, "TButton").at(0);
    // The dot after the path limits the match to widgets inside this window, leaving out the
    // window itself and any path that merely begins with the same characters.
    ASSERT_TRUE(pump_until([&] { return rt->call({"focus"}).text().starts_with(house + "."); }));
    rt->call({"focus", "-force", save});
    boxes.clear();
    rt->call({save, "invoke"});
    ASSERT_TRUE(box_shown("失败|请至少填写一项房屋信息（楼栋、单元、门牌、地址或备注）"));
    const std::string building = widgets_of_class(*rt, house, "TEntry").at(0);
    EXPECT_TRUE(pump_until([&] { return rt->call({"focus"}).text() == building; })) << rt->call({"focus"}).text();
    rt->call({"destroy", house});
}

TEST_F(RecordFormsTest, HouseholdFormStandsItsInputsInThreeColumns) {
    HouseholdFormView form = household_form(*page);
    settle();
    // A set keeps each left edge once, so any number of inputs in three true columns leaves three
    // values. An input even one pixel out of line would add a fourth.
    std::set<int> columns;
    for (const auto& [key, field] : form.fields)
        columns.insert(std::stoi(rt->call({"winfo", "rootx", field.widget.path()}).text()));
    EXPECT_EQ(columns.size(), 3u) << ::testing::PrintToString(columns);
    for (const auto& label : widgets_of_class(*rt, form.shell.box.path(), "Label")) {
        const int wrap = std::stoi(rt->call({label, "cget", "-wraplength"}).text());
        // A wrap length of 0 means Tk never wraps the label, so there is no limit to hold it to.
        if (wrap <= 0) continue;
        // The text is split at its own line breaks and each piece is measured in the label's own
        // font. A piece wider than the wrap length would be broken again by Tk at a place the form
        // did not choose.
        const auto lines = rt->call({"split", rt->call({label, "cget", "-text"}), "\n"}).elements();
        for (const auto& line : lines)
            EXPECT_LE(std::stoi(rt->call({"font", "measure", rt->call({label, "cget", "-font"}), line}).text()), wrap)
                << line.text();
    }
    form.shell.close();
}

TEST_F(RecordFormsTest, IdCardNumberFillsGenderAndAgeWhileTyping) {
    const auto household = create("/api/households", {{"household_no", "H1"}, {"head_name", "户主甲"}})["id"];
    // A household given in advance changes the defaults: the person joins it as 家属 with 汉族 filled
    // in. The plain form at the end of this test starts as 户主 with no ethnicity.
    ResidentFormArgs args;
    args.prefill_household_id = household.get<std::int64_t>();
    ResidentFormView form = resident_form(*page, args);
    settle();
    EXPECT_EQ(rt->call({"wm", "title", form.shell.window.path()}).text(), "新增居民");
    EXPECT_EQ(form.fields.at("relation").text(), "家属");
    EXPECT_EQ(form.fields.at("ethnicity").text(), "汉族");
    EXPECT_EQ(form.fields.at("household_id").text(), household.dump());
    EXPECT_EQ(form.age_label.cget("-text"), "年龄：—");
    EXPECT_EQ(rt->call({"winfo", "ismapped", form.party_block.path()}).text(), "0");

    // id18 completes the 17 digits to a full number. Digits 7 to 14 are the birth date,
    // 1990-03-07, and the 17th gives the gender: 2 is even, so 女.
    const std::string number = id18("11010119900307002");
    type(form.fields.at("id_card"), number);
    EXPECT_EQ(form.fields.at("gender").text(), "女");
    // The expected age is worked out from today's date, so the test does not go stale on a
    // birthday.
    const int age = id_card::full_years({1990, 3, 7}, id_card::today_ymd());
    EXPECT_EQ(form.age_label.cget("-text"), "年龄：" + std::to_string(age) + "岁（1990-03-07）");
    EXPECT_EQ(form.age_label.cget("-foreground"), color("ink"));
    form.fields.at("name").set("张三");
    // Scrolled so that the gender and age row shows.
    rt->call({rt->call({"winfo", "parent", form.shell.box.path()}), "yview", "moveto", 0.18});
    save_screenshot(*rt, "resident_form.png");

    // Without its last character the number is incomplete, so the age must disappear again instead
    // of staying from the number typed before.
    type(form.fields.at("id_card"), number.substr(0, 17));
    EXPECT_EQ(form.age_label.cget("-text"), "年龄：—（证号无效或不完整）");
    EXPECT_EQ(form.age_label.cget("-foreground"), color("muted"));

    // Ticking the party box shows its block; an activist keeps the branch, another status drops it.
    rt->call({form.party.path(), "invoke"});
    settle();
    EXPECT_EQ(rt->call({"winfo", "ismapped", form.party_block.path()}).text(), "1");
    EXPECT_EQ(rt->call({"winfo", "ismapped", form.branch_block.path()}).text(), "1");
    EXPECT_EQ(form.fields.at("party_branch").text(), "（请选择党支部）");
    for (const auto& [status, mapped] : {std::pair{"入党积极分子", "1"}, std::pair{"其他", "0"}}) {
        // Setting a combobox from code raises no <<ComboboxSelected>>, so the event is sent by
        // hand to run the handler that shows or hides the branch.
        form.fields.at("party_status").set(status);
        rt->call({"event", "generate", form.fields.at("party_status").widget.path(), "<<ComboboxSelected>>"});
        settle();
        EXPECT_EQ(rt->call({"winfo", "ismapped", form.branch_block.path()}).text(), mapped) << status;
    }
    form.shell.close();

    // A plain addition starts as the head of household.
    ResidentFormView plain = resident_form(*page);
    EXPECT_EQ(plain.fields.at("relation").text(), "户主");
    EXPECT_EQ(plain.fields.at("ethnicity").text(), "");
}

TEST_F(RecordFormsTest, ResidentFormAddsAResidentAndRefusesAUsedIdCard) {
    answer_boxes("完成");
    answer_boxes("失败");
    const std::string number = id18("11010119850512003");
    ResidentFormView form = resident_form(*page);
    // In Tcl, square brackets run a command. A name of this form shows that what is typed reaches
    // the service and the later messages as plain text, unchanged.
    form.fields.at("name").set("[exec touch x]");
    type(form.fields.at("id_card"), number);
    form.fields.at("phone").set("13800000000");
    rt->call({form.save.path(), "invoke"});
    // No events have been handled since the click, so the button must change its text within the
    // click itself, before the service has answered.
    EXPECT_EQ(form.save.cget("-text"), "保存中…");
    ASSERT_TRUE(box_shown("完成|已保存"));
    EXPECT_FALSE(form.shell.window.exists());
    const Json residents = items("/api/residents?life_status=%E5%85%A8%E9%83%A8");
    ASSERT_EQ(residents.size(), 1u);
    EXPECT_EQ(residents[0]["name"], "[exec touch x]");
    // Gender and birth date were never entered: they follow from the number, whose 17th digit 3 is
    // odd for 男 and whose date part is 19850512.
    EXPECT_EQ(residents[0]["gender"], "男");
    EXPECT_EQ(residents[0]["birth_date"], "1985-05-12");
    EXPECT_EQ(residents[0]["relation"], "户主");

    ResidentFormView again = resident_form(*page);
    again.fields.at("name").set("重复");
    again.fields.at("id_card").set(number);
    ASSERT_TRUE(pump_until([&] { return rt->call({"focus"}).text().starts_with(again.shell.window.path() + "."); }));
    rt->call({"focus", "-force", again.save.path()});
    rt->call({again.save.path(), "invoke"});
    ASSERT_TRUE(box_shown("失败|身份证号已存在：#" + residents[0]["id"].dump() + " [exec touch x]"));
    // The cursor is back in the number refused.
    EXPECT_TRUE(pump_until([&] { return rt->call({"focus"}).text() == again.fields.at("id_card").widget.path(); }));
    EXPECT_TRUE(again.shell.window.exists());
    // A refused save has to give the button back with its old text and enabled, or the clerk could
    // not correct the number and try again.
    EXPECT_EQ(again.save.cget("-text"), "保存");
    EXPECT_EQ(rt->call({again.save.path(), "instate", "disabled"}).text(), "0");

    // Refusals of the form itself send nothing.
    again.fields.at("id_card").set("");
    again.fields.at("household_id").set("1a");
    rt->call({again.save.path(), "invoke"});
    ASSERT_TRUE(box_shown("失败|户籍户ID请填写整数"));
    again.fields.at("household_id").set("");
    // The household number is emptied first, so the missing name is the only fault left. After
    // both refusals the service still holds one resident.
    again.fields.at("name").set("");
    rt->call({again.save.path(), "invoke"});
    ASSERT_TRUE(box_shown("失败|请填写姓名"));
    EXPECT_EQ(items("/api/residents").size(), 1u);
}

TEST_F(RecordFormsTest, EditingAVeteranKeepsWhatTheFormDoesNotShow) {
    const std::string number = id18("11010119700101001");
    const Json created = create("/api/residents", {{"name", "老兵"},
                                                   {"id_card", number},
                                                   {"relation", "堂兄"},
                                                   {"is_veteran", true},
                                                   {"veteran_service_status", "退役军人"},
                                                   {"veteran_rank_title", "上士"},
                                                   {"veteran_remark", "参加抗洪"},
                                                   {"is_party_member", true},
                                                   {"party_status", "预备党员"},
                                                   {"party_branch", "第一支部"},
                                                   {"party_apply_date", "2019-03-01"},
                                                   {"party_activist_date", "2019-09-01"},
                                                   {"party_remark", "表现突出"}});
    const std::int64_t rid = created["id"].get<std::int64_t>();
    const Json answer = server.get("/api/residents/" + std::to_string(rid)).json;
    // The edit record as the resident card builds it: the resident plus its list records.
    Json edit = answer["item"];
    // The service keeps list records under their own short names, while the edit form expects them
    // in one flat object. Veteran fields therefore get the prefix "veteran_", and the party dates
    // and remark get "party_".
    const Json& veteran = answer["specials"]["veteran"];
    const Json& party = answer["specials"]["party_member"];
    edit["is_veteran"] = true;
    edit["veteran_service_status"] = veteran["service_status"];
    edit["veteran_rank_title"] = veteran["rank_title"];
    edit["veteran_remark"] = veteran["remark"];
    edit["is_party_member"] = true;
    // These three already carry the prefix in the list record and are copied as they are; the four
    // dates below are renamed, for example apply_date to party_apply_date.
    for (const char* key : {"party_status", "party_branch", "party_branch_id"}) edit[key] = party[key];
    for (const char* key : {"apply_date", "activist_date", "probation_date", "confirmation_date"})
        edit[std::string("party_") + key] = party[key];
    edit["party_remark"] = party["remark"];

    answer_boxes("完成");
    int dossier_opened = 0;
    ResidentFormArgs args;
    args.edit_item = edit;
    // 77 stands for no record here. It only has to come back unchanged through open_dossier after
    // the save, which shows that the form reports the household it was told to refresh.
    args.refresh_hid = 77;
    args.open_dossier = [&](std::int64_t hid) { dossier_opened = static_cast<int>(hid); };
    ResidentFormView form = resident_form(*page, args);
    settle();
    EXPECT_EQ(rt->call({"wm", "title", form.shell.window.path()}).text(), "编辑居民");
    EXPECT_EQ(form.fields.at("relation").text(), "堂兄");
    // 堂兄 is offered as the first choice, so the stored relation can be shown and kept when the
    // record is edited.
    const auto relations = form.fields.at("relation").widget.call({"cget", "-values"}).elements();
    EXPECT_EQ(relations.at(0).text(), "堂兄");
    EXPECT_EQ(form.fields.at("veteran_rank_title").text(), "上士");
    EXPECT_EQ(form.fields.at("party_status").text(), "预备党员");
    EXPECT_EQ(form.fields.at("party_branch").text(), "第一支部");
    EXPECT_EQ(rt->call({"winfo", "ismapped", form.party_block.path()}).text(), "1");
    EXPECT_EQ(rt->call({"winfo", "ismapped", form.branch_block.path()}).text(), "1");
    EXPECT_EQ(form.fields.at("gender").text(), "男");

    // Only the phone is changed. Everything compared after the save, including remarks and dates,
    // must therefore come through from the edit record; a form that sent only its visible fields
    // could blank them.
    form.fields.at("phone").set("13900000000");
    rt->call({form.save.path(), "invoke"});
    ASSERT_TRUE(box_shown("完成|已保存"));
    EXPECT_EQ(dossier_opened, 77);

    const Json after = server.get("/api/residents/" + std::to_string(rid)).json;
    EXPECT_EQ(after["item"]["phone"], "13900000000");
    EXPECT_EQ(after["item"]["relation"], "堂兄");
    EXPECT_EQ(after["specials"]["veteran"]["remark"], "参加抗洪");
    EXPECT_EQ(after["specials"]["veteran"]["rank_title"], "上士");
    EXPECT_EQ(after["specials"]["party_member"]["apply_date"], "2019-03-01");
    EXPECT_EQ(after["specials"]["party_member"]["activist_date"], "2019-09-01");
    EXPECT_EQ(after["specials"]["party_member"]["remark"], "表现突出");
    EXPECT_EQ(after["specials"]["party_member"]["party_branch"], "第一支部");
    // `party` still refers to the answer fetched before the edit, so this compares the branch id
    // from before the save with the one after it.
    EXPECT_EQ(after["specials"]["party_member"]["party_branch_id"], party["party_branch_id"]);
}

TEST_F(RecordFormsTest, AReadOnlyAccountCannotAdd) {
    answer_boxes("提示");
    // SetUp has already opened a staff page; this replaces it with one for the read-only account
    // before anything is added.
    open_page(As::viewer);
    for (const char* kind : {"residents", "households", "veterans", "groups"}) {
        // Each kind must give the same message, so the list is emptied every round or the first
        // box would count for all four.
        boxes.clear();
        add_item(*page, kind);
        ASSERT_TRUE(box_shown("提示|只读账号无新增权限"));
    }
    EXPECT_EQ(find_window(*rt, "新增居民"), "");
    EXPECT_EQ(find_window(*rt, "新增户籍户"), "");
}

TEST_F(RecordFormsTest, ResidentPickerPutsAResidentOnTheVeteransList) {
    const vamor::test::TempDir dir;
    // If any step ran the name as a Tcl command, it would create this file in the temporary
    // folder. Its absence is checked once the name has been listed and again after the save.
    const std::filesystem::path marker = dir.path() / "x";
    const std::string name = "[exec touch " + marker.string() + "]";
    // A member of a household with a house: the veteran keeps the house's address, not the list's label.
    const auto house = vamor::test::make_house(server, "3", "1", "101", "幸福路8号");
    const Json household = create("/api/households", {{"household_no", "H8"}, {"head_name", "旁人"}, {"house_id", house}});
    create("/api/residents", {{"name", "旁人"}, {"household_id", household["id"]}, {"relation", "户主"}});
    const Json resident = create("/api/residents", {{"name", name}, {"phone", "137"}, {"household_id", household["id"]}, {"relation", "子"}});

    answer_boxes("提示");
    const PickerView picker = pick_resident_special(*page, *find_tab_def("veterans"));
    settle();
    EXPECT_EQ(rt->call({"wm", "title", picker.shell.window.path()}).text(), "从居民选择 → 军人");
    ASSERT_TRUE(pump_until([&] { return picker.table.call({"children", ""}).elements().size() == 2; }));
    rt->call({"focus", "-force", picker.search.path()});  // the placeholder gives way to typing
    settle();
    // The search text is part of the bracketed name, which the other resident's name does not
    // contain, so the two rows shrink to one.
    picker.search.call({"insert", 0, "exec"});
    rt->call({picker.query.path(), "invoke"});
    ASSERT_TRUE(pump_until([&] { return picker.table.call({"children", ""}).elements().size() == 1; }));
    const std::string row = picker.table.call({"children", ""}).elements().at(0).text();
    EXPECT_EQ(picker.table.call({"item", row, "-values"}).elements().at(0).text(),
              "#" + resident["id"].dump() + " " + name + "  137");
    EXPECT_FALSE(std::filesystem::exists(marker));

    // The button is pressed with no row selected first: the picker has to refuse and stay open.
    // The same picker then completes once a row is selected.
    rt->call({picker.confirm.path(), "invoke"});
    ASSERT_TRUE(box_shown("提示|请先选择一条户籍记录"));
    picker.table.call({"selection", "set", row});
    // "老兵" is entered, but the record holds 退役军人: the status is brought to its standard wording on
    // the way to being stored.
    picker.fields.at("service_status").set("老兵");
    picker.fields.at("rank_title").set("中士");
    rt->call({picker.confirm.path(), "invoke"});
    EXPECT_TRUE(pump_until([&] { return !picker.shell.window.exists(); }));

    const Json veterans = items("/api/veterans");
    ASSERT_EQ(veterans.size(), 1u);
    EXPECT_EQ(veterans[0]["resident_id"], resident["id"]);
    EXPECT_EQ(veterans[0]["name"], name);
    EXPECT_EQ(veterans[0]["service_status"], "退役军人");
    EXPECT_EQ(veterans[0]["rank_title"], "中士");
    // A date left empty is stored as null, not as an empty string.
    EXPECT_TRUE(veterans[0]["enlist_date"].is_null());
    EXPECT_EQ(veterans[0]["address"], "幸福路8号");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(RecordFormsTest, ThePickersStartInTheirSearchFieldAndEnterSearches) {
    create("/api/residents", {{"name", "王五"}});
    create("/api/residents", {{"name", "李四"}});
    // A copy of the tab definition, so that removing fields from it leaves the one returned by
    // find_tab_def as it was. The two fields removed here are the ones passed to the picker as
    // fixed values below.
    TabDef party = *find_tab_def("party_members");  // 党建's 加入正式党员: without status and branch
    std::erase_if(party.extra_fields,
                  [](const FieldLabel& f) { return f.first == "party_status" || f.first == "party_branch"; });
    const struct {
        const char* what;
        std::function<PickerView()> open;
    } cases[] = {
        {"军人 从居民选择", [&] { return pick_resident_special(*page, *find_tab_def("veterans")); }},
        {"党建 加入正式党员",
         [&] { return pick_resident_special(*page, party, Json{{"party_status", "正式党员"}, {"party_branch", "一支部"}}); }},
    };
    for (const auto& c : cases) {
        const PickerView picker = c.open();
        ASSERT_TRUE(pump_until([&] { return picker.table.call({"children", ""}).elements().size() == 2; })) << c.what;
        // The cursor must reach the search field without a click. The rows are awaited first, so
        // their arrival cannot take the cursor away unnoticed.
        ASSERT_TRUE(pump_until([&] { return rt->call({"focus"}).text() == picker.search.path(); }))
            << c.what << ": the cursor is in " << rt->call({"focus"}).text();
        type_keys(*rt, picker.search.path(), "王");
        // `-when tail` puts Return at the end of the event queue, behind keys still waiting there,
        // so the search cannot start before the typed text has arrived.
        rt->call({"event", "generate", picker.search.path(), "<Return>", "-when", "tail"});
        EXPECT_TRUE(pump_until([&] { return picker.table.call({"children", ""}).elements().size() == 1; })) << c.what;
        // The field holds exactly the one character, so neither placeholder text nor anything from
        // Return has been mixed into it.
        EXPECT_EQ(picker.search.call({"get"}).text(), "王") << c.what;
        close_modal(picker.shell.window);
        settle();
    }
}

TEST_F(RecordFormsTest, HouseholdPickerPutsAHouseholdOnTheAllowanceList) {
    const Json household = create("/api/households", {{"household_no", "H9"}, {"head_name", "赵六"}});
    const PickerView picker = pick_household_special(*page, *find_tab_def("dibao_households"));
    ASSERT_TRUE(pump_until([&] { return picker.table.call({"children", ""}).elements().size() == 1; }));
    const std::string row = picker.table.call({"children", ""}).elements().at(0).text();
    // `rfind` from position 0 compared with 0 is a test for the beginning of the text: id, number
    // and head must lead the row, and whatever follows is left open.
    EXPECT_EQ(picker.table.call({"item", row, "-values"}).elements().at(0).text().rfind(
                  "#" + household["id"].dump() + " H9 赵六", 0),
              0u);
    picker.table.call({"selection", "set", row});
    picker.fields.at("monthly_amount").set("300");
    picker.fields.at("category").set("A类");
    rt->call({picker.confirm.path(), "invoke"});
    EXPECT_TRUE(pump_until([&] { return !picker.shell.window.exists(); }));

    const Json dibao = items("/api/dibao_households");
    ASSERT_EQ(dibao.size(), 1u);
    EXPECT_EQ(dibao[0]["household_id"], household["id"]);
    EXPECT_EQ(dibao[0]["head_name"], "赵六");
    // The number of people was not filled in, and as in the household form it is stored as 1. The
    // head's name was not entered either; it comes from the chosen household.
    EXPECT_EQ(dibao[0]["member_count"], 1);
    EXPECT_EQ(dibao[0]["monthly_amount"], 300.0);
    EXPECT_EQ(dibao[0]["category"], "A类");
}

}  // namespace
}  // namespace vamor::client::tk::test
