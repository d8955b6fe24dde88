// The veterans list's special-care filter and its double-click editor on a real main page over
// the real service: who the filter lists, what the editor starts with and what it saves.
#include "client/list_page/list_page.hpp"
#include "client/pages/households_residents/veteran_editor.hpp"
#include "gui/households_residents/register_gui_fixture.hpp"
#include "support/register_helpers.hpp"

namespace vamor::client::tk::test {
namespace {

using vamor::test::As;
using vamor::test::exec;
using vamor::test::value;
using vamor::test::years_ago;

// A valid number of someone born `years` full years ago today (`days` later).
std::string born(int years, int days = 0) {
    // The slices take year, month and day out of a YYYY-MM-DD date. With the six digits before and
    // the three after they make 17 digits, which id18 turns into the full number. Equal arguments
    // give equal numbers.
    const std::string date = years_ago(years, days);
    return vamor::test::id18("430521" + date.substr(0, 4) + date.substr(5, 2) + date.substr(8, 2) + "101");
}

// Tests insert rows straight into the database, so a veteran must exist before show_veterans or
// reload_with loads the list that should contain it.
class VeteranEditorTest : public RegisterGuiTest {
protected:
    // Returns the new row's id, which also names its row in the table widget. Gender is stored
    // empty; `type` may be empty too.
    std::int64_t veteran(const std::string& name, const std::string& type, const std::string& id_card) {
        return exec(server, "INSERT INTO veterans(name, id_card, gender, service_status, enlist_date, merit_info) "
                            "VALUES(%s,%s,'',%s,'1980-03-01','三等功')",
                    {name, id_card, type});
    }
    void show_veterans() {
        page->show_kind("veterans");
        // Matching counters alone could mean that no load has begun, hence the check that load_seq
        // is above zero.
        ASSERT_TRUE(pump_until([&] {
            const ListPage& lp = page->list_pages.at("veterans");
            return lp.load_seq > 0 && lp.shown_seq == lp.load_seq;
        }));
    }
    void reload_with(const std::string& type) {
        page->filter_vars.at("veterans").combos.at("service_status").set(type);
        load_list(*page, "veterans");
        // Relies on load_list having raised load_seq when it returns; otherwise the previous
        // load's counters would already match and old rows be read.
        ASSERT_TRUE(pump_until([&] {
            const ListPage& lp = page->list_pages.at("veterans");
            return lp.shown_seq == lp.load_seq;
        }));
    }
    // The rows' name and type columns as "name|type".
    std::vector<std::string> names_and_types() {
        std::vector<std::string> out;
        const ListPage& lp = page->list_pages.at("veterans");
        for (const auto& item : lp.tree.items()) {
            const auto v = lp.tree.item_values(item);
            out.push_back(v.at(1) + "|" + v.at(4));
        }
        return out;
    }
};

// 60 full years is the boundary: 老兵 reaches it today and shows as 优抚对象, 差一天 is a day short and
// stays 退役军人. An empty type at 65 also shows as 优抚对象, while 现役军人 keeps its type even at 70.
TEST_F(VeteranEditorTest, TheTypeFilterListsSpecialCareVeteransAsSuch) {
    veteran("老兵", "退役军人", born(60));
    veteran("差一天", "退役军人", born(60, 1));
    veteran("老现役", "现役军人", born(70));
    veteran("无类型", "", born(65));
    show_veterans();
    EXPECT_EQ(page->filter_vars.at("veterans").combos.at("service_status").widget().call({"cget", "-values"}).text(),
              "全部类型 退役军人 优抚对象 现役军人");
    // The 退役军人 filter still finds 老兵 by its stored type, though the row displays 优抚对象; 无类型 has no
    // stored type and appears under 优抚对象 alone.
    const struct {
        const char* type;
        std::vector<std::string> rows;
    } cases[] = {
        {"优抚对象", {"无类型|优抚对象", "老兵|优抚对象"}},
        {"退役军人", {"差一天|退役军人", "老兵|优抚对象"}},
        {"现役军人", {"老现役|现役军人"}},
    };
    for (const auto& c : cases) {
        reload_with(c.type);
        auto rows = names_and_types();
        // Both sides are sorted, so row order is not tested, but a missing, extra or repeated row
        // still fails.
        std::sort(rows.begin(), rows.end());
        auto want = c.rows;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(rows, want) << c.type;
    }
}

TEST_F(VeteranEditorTest, DoubleClickEditsTheRecordAndKeepsTheStoredType) {
    const auto vid = veteran("老兵", "退役军人", born(66));
    show_veterans();
    const std::string view = page_view("veterans");
    rt->call({view, "selection", "set", std::to_string(vid)});
    page->run_action("edit_selected_veteran", "veterans");
    const std::string win = window_titled("编辑 · 老兵");
    ASSERT_FALSE(win.empty());
    // The choices start from the stored values: a special-care veteran as 退役军人, no gender as 未知.
    std::map<std::string, std::string> combos;
    // Keyed by the value shown, so the check does not depend on widget paths.
    for (const auto& c : of_class(win, "TCombobox")) combos[rt->call({c, "get"}).text()] = c;
    EXPECT_TRUE(combos.count("退役军人") && combos.count("未知"));
    // Clearing the enlistment date saves null; everything else goes back as it was.
    for (const auto& e : of_class(win, "TEntry"))
        if (rt->call({e, "get"}).text() == "1980-03-01") rt->call({e, "delete", 0, "end"});
    invoke_button(win, "保存");
    // The row is read only after the window has closed, since the save may still be running until
    // then.
    EXPECT_TRUE(pump_until([&] { return gone(win); }));
    const auto row = vamor::test::rows(server, "SELECT service_status, enlist_date, gender, merit_info, name FROM veterans WHERE id=%s", {vid}).at(0);
    // At 66 the list shows this veteran as 优抚对象; that derived type must not replace the stored
    // one.
    EXPECT_EQ(row.at("service_status"), "退役军人");
    EXPECT_TRUE(row.at("enlist_date").is_null());
    // The one other change: the empty gender is saved as the 未知 its combo box started with.
    EXPECT_EQ(row.at("gender"), "未知");
    EXPECT_EQ(row.at("merit_info"), "三等功");
    EXPECT_EQ(row.at("name"), "老兵");
}

TEST_F(VeteranEditorTest, RowsThatCannotBeEditedSayWhy) {
    const auto vid = veteran("老兵", "退役军人", born(66));
    show_veterans();
    page->run_action("edit_selected_veteran", "veterans");
    EXPECT_TRUE(box_shown("提示|请先选择一条军人记录"));
    // Only the page is replaced; the server keeps the row, so `vid` stays valid, but the new page
    // must load its own list.
    open_page(As::viewer);
    show_veterans();
    // With a row selected, the refusal can only come from the account, not from an empty
    // selection.
    rt->call({page_view("veterans"), "selection", "set", std::to_string(vid)});
    page->run_action("edit_selected_veteran", "veterans");
    EXPECT_TRUE(box_shown("提示|只读账号无法修改"));
    EXPECT_TRUE(window_titled("编辑 · ").empty());
}

}  // namespace
}  // namespace vamor::client::tk::test
