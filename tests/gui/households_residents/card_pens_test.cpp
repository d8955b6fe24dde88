// The field pens of the person cards on a real main page over the real service: which chips carry
// a pen, what each kind of field saves, what stays untouched, and the refusals.
#include "client/pages/households_residents/household_windows.hpp"
#include "gui/households_residents/register_gui_fixture.hpp"
#include "support/register_helpers.hpp"

namespace vamor::client::tk::test {
namespace {

using vamor::test::As;
using vamor::test::exec;
using vamor::test::id18;
using vamor::test::value;

// Seeds one household with its head, then drives the card windows through Tk commands and checks
// each result in the window and in the database. Most tests go the same way: open a card or
// dossier, find the pen by its chip's label, type into the editor, press 保存, then wait for the
// message box and for the reopened window. The ids hid and head tie every step to the seeded rows.
// Windows are found by title, so each round destroys what it opened and clears the recorded boxes
// before the next begins.
class CardPensTest : public RegisterGuiTest {
protected:
    void SetUp() override {
        RegisterGuiTest::SetUp();
        const auto group = vamor::test::make_group(server, "东山一组");
        const auto house = vamor::test::make_house(server, "3", "2", "301", "幸福路8号");
        // The household takes the ids of the house and the group, so both have to exist first.
        hid = vamor::test::make_household(server, "DS001", "王建国", house, group);
        // 3.5 is what the 户主耕地 editor later opens with, and 老宅 is there to show that saving the
        // land area leaves the remark alone.
        exec(server, "UPDATE households SET land_area=3.5, remark='老宅' WHERE id=%s", {hid});
        const auto r = server.post("/api/residents",
                                   Json{{"household_id", hid}, {"name", "王建国"}, {"relation", "户主"}, {"gender", "男"},
                                        {"id_card", id18("43052119650101101")}, {"phone", "13812345678"},
                                        {"work_info", "本地务农"}, {"is_disabled", true}, {"disability_type", "肢体"},
                                        {"disability_level", "二级"}, {"disability_certificate_no", "C-01"},
                                        {"disability_nursing_amount", "90"}, {"disability_address", "幸福路8号"}});
        ASSERT_EQ(r.status, 200) << r.body;
        head = r.json["id"].get<std::int64_t>();
        // Written straight to the table after the post, so the stored word differs from the
        // editor's choice: the 性别 case expects 男 in the editor although the row holds 男性.
        exec(server, "UPDATE residents SET gender='男性' WHERE id=%s", {head});
    }
    // The open resident card, once its person card is built.
    std::string card() {
        std::string win;
        // The result of the wait is not checked: on a timeout the caller gets the last window
        // found, or an empty string if there was none.
        pump_until([&] {
            win = window_titled("人员卡片 · ");
            // The full render, with the household's land area (the quick one comes before it).
            return !win.empty() && has_text(win, "户主耕地") && has_prefix(win, "本户其他成员（");
        });
        return win;
    }
    // Matches only at the start of a text, for labels whose ending varies, such as a heading that
    // goes on after its opening bracket.
    bool has_prefix(const std::string& window, const std::string& prefix) {
        const auto all = texts(window);
        return std::any_of(all.begin(), all.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
    }
    // The label of each chip that carries a pen, by pen button.
    std::map<std::string, std::string> pens(const std::string& win) {
        // Keyed by label, so if two chips share a label the later button replaces the earlier one;
        // this suits a card where each label has one pen.
        std::map<std::string, std::string> out;
        for (const auto& b : of_class(win, "Button")) {
            if (rt->call({b, "cget", "-text"}).text() != "✎") continue;
            // Climbs from the button through its parents until one holds a Label; that nearest
            // ancestor is the chip, and its first Label is the field's name.
            std::string row = b;
            while (of_class(row, "Label").empty()) row = rt->call({"winfo", "parent", row}).text();
            out[rt->call({of_class(row, "Label").front(), "cget", "-text"}).text()] = b;
        }
        return out;
    }
    // Opens the pen of `label` on the card and gives the editor's window and input.
    std::pair<std::string, std::string> editor(const std::string& label) {
        const std::string win = card();
        const auto all = pens(win);
        // Without a pen for the label both strings come back empty, which callers check through
        // the window before they touch the input.
        if (!all.count(label)) return {};
        rt->call({all.at(label), "invoke"});
        const std::string ed = window_titled("修改" + label);
        // Free text fields use a TEntry and fields with choices a TCombobox; with neither in the
        // window, at(0) throws and the test fails.
        auto inputs = of_class(ed, "TEntry");
        if (inputs.empty()) inputs = of_class(ed, "TCombobox");
        return {ed, inputs.at(0)};
    }

    std::int64_t hid = 0, head = 0;
};

TEST_F(CardPensTest, EditableChipsOfTheFocusCardCarryPens) {
    open_resident_card(*page, head);
    std::vector<std::string> labels;
    for (const auto& [label, b] : pens(card())) labels.push_back(label);
    std::sort(labels.begin(), labels.end());
    // Both lists are sorted the same way, so the comparison is about which chips have pens and not
    // about their order on the card.
    std::vector<std::string> want{"姓名", "身份证", "电话", "性别", "民族", "学历", "身份", "务工信息", "户主耕地"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(labels, want);

    // A reader sees the card without a pen.
    rt->call({"destroy", card()});
    open_page(As::viewer);
    open_resident_card(*page, head);
    EXPECT_TRUE(pens(card()).empty());
}

TEST_F(CardPensTest, EachKindOfFieldSavesAndTheCardOpensAgain) {
    // The cases run in order on the same rows: the first 户主耕地 case clears 3.5 and stores 0, and
    // the next must therefore open with 0 before it puts 3.5 back.
    const struct {
        const char* label;
        const char* starts;  // what the editor holds first
        const char* typed;
        const char* sql;     // the stored value afterwards
        const char* stored;
    } cases[] = {
        {"电话", "13812345678", " 13900001111 ", "SELECT phone FROM residents WHERE id=%s", "13900001111"},
        {"民族", "", "汉族", "SELECT ethnicity FROM residents WHERE id=%s", "汉族"},
        {"务工信息", "本地务农", "", "SELECT work_info FROM residents WHERE id=%s", ""},
        {"性别", "男", "男", "SELECT gender FROM residents WHERE id=%s", "男"},  // the card reads 男 from the number
        {"户主耕地", "3.5", "", "SELECT land_area FROM households WHERE id=%s", "0"},
        {"户主耕地", "0", "3.5", "SELECT land_area FROM households WHERE id=%s", "3.5"},
    };
    for (const auto& c : cases) {
        open_resident_card(*page, head);
        const auto [ed, input] = editor(c.label);
        ASSERT_FALSE(ed.empty()) << c.label;
        EXPECT_EQ(rt->call({input, "get"}).text(), c.starts) << c.label;
        if (rt->call({"winfo", "class", input}).text() == "TCombobox") {
            rt->call({input, "set", c.typed});
        } else {
            // The entry opens holding the current value, so it is emptied first; otherwise the
            // typed text would be joined to the old.
            rt->call({input, "delete", 0, "end"});
            rt->call({input, "insert", 0, c.typed});
        }
        // Taken before the save, so that the wait below can tell the old card's closing from the
        // new one's opening under the same title.
        const std::string old_card = card();
        invoke_button(ed, "保存");
        EXPECT_TRUE(box_shown(std::string("完成|「") + c.label + "」已更新"));
        EXPECT_TRUE(pump_until([&] { return gone(old_card) && !window_titled("人员卡片 · ").empty(); })) << c.label;
        const Json stored = value(server, c.sql, {std::string(c.label) == "户主耕地" ? hid : head});
        // Brings text, null and number to one string: null counts as empty, and a number is
        // written as JSON.
        const std::string text = stored.is_string() ? stored.get<std::string>() : stored.is_null() ? "" : stored.dump();
        // A number may be written differently from the expected text, 0.0 against 0 for instance,
        // so numbers are also compared by value. The is_number test comes first because stod would
        // throw on a text such as 汉族.
        EXPECT_TRUE(text == c.stored || (stored.is_number() && stored.get<double>() == std::stod(c.stored))) << c.label << " " << text;
        rt->call({"destroy", card()});
        // Both 户主耕地 cases end with the same message; without clearing, the first one's box would
        // satisfy the second one's check.
        boxes.clear();
    }
    // The household kept everything but its land area; the resident stayed on the disabled list as it was.
    const auto household = vamor::test::rows(server, "SELECT household_no, head_name, remark FROM households WHERE id=%s", {hid}).at(0);
    EXPECT_EQ(household.at("household_no"), "DS001");
    EXPECT_EQ(household.at("remark"), "老宅");
    const auto disabled = vamor::test::rows(server, "SELECT disability_type, disability_level, certificate_no, address "
                                                    "FROM disabled_persons WHERE resident_id=%s", {head});
    ASSERT_EQ(disabled.size(), 1u);
    EXPECT_EQ(disabled[0].at("disability_type"), "肢体");
    EXPECT_EQ(disabled[0].at("disability_level"), "二级");
    EXPECT_EQ(disabled[0].at("certificate_no"), "C-01");
    EXPECT_EQ(disabled[0].at("address"), "幸福路8号");
}

// A name changed with ✎ in 一户一档: the dossier stays, opened again in its place with the new
// name. A new name of the head is the household's 户主 too, in 本户信息 and in the household
// list; another member's new name leaves the 户主 as it was.
TEST_F(CardPensTest, ARenameInTheDossierKeepsItAndTheHeadsNameFollows) {
    const auto wife = vamor::test::make_member(server, hid, "李秀英", "配偶");
    // The household list is shown before any rename, since its rows are read at the end of each
    // round to see the head's name follow.
    ASSERT_TRUE(page->show_kind("households"));
    const auto shows = [&](const std::string& win, const std::string& part) {
        const auto all = texts(win);
        return std::any_of(all.begin(), all.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
    };
    // The 姓名 pen of the card that shows `name`.
    const auto name_pen = [&](const std::string& win, const std::string& name) {
        // The dossier shows several people, each with a 姓名 chip, so a lookup by label alone can't
        // tell them apart; the chip must also hold the person's name among its labels.
        for (const auto& b : of_class(win, "Button")) {
            if (rt->call({b, "cget", "-text"}).text() != "✎") continue;
            std::string row = b;
            while (of_class(row, "Label").empty()) row = rt->call({"winfo", "parent", row}).text();
            std::vector<std::string> words;
            for (const auto& l : of_class(row, "Label")) words.push_back(rt->call({l, "cget", "-text"}).text());
            if (words.front() == "姓名" && std::find(words.begin(), words.end(), name) != words.end()) return b;
        }
        // Empty means not there yet, which the waits below use as their condition.
        return std::string();
    };
    // The wife goes first, while the head is still 王建国, so her round shows the head's name
    // unchanged; the head's own round then expects 王建军 everywhere.
    const struct {
        std::int64_t who;
        std::string name, renamed, head;
    } cases[] = {
        {wife, "李秀英", "李秀珍", "王建国"},
        {head, "王建国", "王建军", "王建军"},
    };
    for (const auto& c : cases) {
        open_dossier(*page, hid);
        std::string dossier;
        // Waits for the pen as well as the window, because the title can be up before the person's
        // card is.
        ASSERT_TRUE(pump_until([&] {
            dossier = window_titled("一户一档");
            return !dossier.empty() && !name_pen(dossier, c.name).empty();
        })) << c.name;
        rt->call({name_pen(dossier, c.name), "invoke"});
        const std::string ed = window_titled("修改姓名");
        ASSERT_FALSE(ed.empty()) << c.name;
        const std::string input = of_class(ed, "TEntry").at(0);
        rt->call({input, "delete", 0, "end"});
        rt->call({input, "insert", 0, c.renamed});
        invoke_button(ed, "保存");
        EXPECT_TRUE(box_shown("完成|「姓名」已更新")) << c.name;
        std::string again;
        // All must hold at once: the old dossier gone, another open, the expected head in it, and
        // a pen beside the new name.
        EXPECT_TRUE(pump_until([&] {
            again = window_titled("一户一档");
            return gone(dossier) && !again.empty() && shows(again, "户主：" + c.head) && !name_pen(again, c.renamed).empty();
        })) << c.name;
        EXPECT_TRUE(window_titled("人员卡片").empty()) << c.name;
        EXPECT_EQ(value(server, "SELECT head_name FROM households WHERE id=%s", {hid}), c.head) << c.name;
        EXPECT_EQ(value(server, "SELECT name FROM residents WHERE id=%s", {c.who}), c.renamed) << c.name;
        EXPECT_TRUE(pump_until([&] {
            const auto rows = rows_of(page_view("households"));
            // The row is wrapped in bars so the name must fill a whole column, first and last
            // included: |王建军| matches, but a longer name containing it does not.
            return rows.size() == 1 && ("|" + rows[0] + "|").find("|" + c.head + "|") != std::string::npos;
        })) << c.name << ": " << (rows_of(page_view("households")).empty() ? "" : rows_of(page_view("households"))[0]);
        rt->call({"destroy", again});
        boxes.clear();
    }
}

TEST_F(CardPensTest, RefusedSavesKeepTheEditorOpen) {
    const auto other = vamor::test::make_member(server, hid, "李秀英", "配偶");
    const std::string taken = id18("43052119670202102");
    // Gives the wife the number that the head's editor will then try to save, so the refusal comes
    // from a real duplicate.
    exec(server, "UPDATE residents SET id_card=%s WHERE id=%s", {taken, other});
    const struct {
        const char* label;
        const char* typed;
        const char* box;
    } cases[] = {
        {"户主耕地", "三亩", "失败|户主耕地请填写数字"},
        {"户主耕地", "-1", "失败|户主耕地面积不能为负"},
        {"身份证", taken.c_str(), ""},
    };
    for (const auto& c : cases) {
        open_resident_card(*page, head);
        const auto [ed, input] = editor(c.label);
        ASSERT_FALSE(ed.empty());
        rt->call({input, "delete", 0, "end"});
        rt->call({input, "insert", 0, c.typed});
        invoke_button(ed, "保存");
        // An empty box in the table stands for the duplicate number's message, which is built here
        // because it names the other resident's id, known only at run time.
        const std::string want = *c.box ? std::string(c.box) : "失败|身份证号已存在：#" + std::to_string(other) + " 李秀英";
        EXPECT_TRUE(box_shown(want));
        EXPECT_FALSE(gone(ed)) << c.label;
        // A refused save leaves editor and card open, so both are removed here or the next round
        // would find them by title.
        rt->call({"destroy", ed});
        rt->call({"destroy", card()});
        boxes.clear();
    }
    // Neither 三亩 nor -1 reached the table: the land area is still the 3.5 from SetUp.
    EXPECT_EQ(value(server, "SELECT land_area FROM households WHERE id=%s", {hid}).get<double>(), 3.5);
}

}  // namespace
}  // namespace vamor::client::tk::test
