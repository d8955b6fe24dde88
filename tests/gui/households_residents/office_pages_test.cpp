// The office pages on a real main page over the real service: visits listed, searched and
// registered; the buildings tree and its double click; the change history in Chinese and filtered by action; soft
// delete, restore and purge through the recycle bin; the reports written to the chosen file.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>

#include "client/list_page/list_page.hpp"
#include "client/pages/households_residents/life_events.hpp"
#include "client/pages/households_residents/reports_page.hpp"
#include "client/pages/households_residents/visits_page.hpp"
#include "client/shell/action_names.hpp"
#include "gui/households_residents/register_gui_fixture.hpp"
#include "support/test_storage.hpp"

namespace vamor::client::tk::test {
namespace {

namespace fs = std::filesystem;
using vamor::test::As;
using vamor::test::exec;
using vamor::test::value;

// Walks the office pages by their own buttons, entries and tables, and compares what they show
// with the database behind the service. The shared helpers show a page and wait for an expected
// number of rows, or type into its search field and press the query button. Data is prepared
// through SQL or service calls, and loads finish later, so the tests poll until a table has the
// expected content before they read or select its rows. Some tests also sign in again as another
// role to see what that role is offered.
class OfficePagesTest : public RegisterGuiTest {
protected:
    // Shows `kind` and waits until its table holds `rows` rows.
    std::vector<std::string> shown(const std::string& kind, std::size_t rows) {
        page->show_kind(kind);
        const std::string view = page_view(kind);
        // The wait fails the test without ending it, and the rows are read afresh for the caller
        // once it is over.
        EXPECT_TRUE(pump_until([&] { return rows_of(view).size() == rows; })) << kind << ": " << rows_of(view).size();
        return rows_of(view);
    }
    // The first entry of the page is taken to be its search field; at(0) throws if the page has
    // none.
    std::string entry_on(const std::string& kind) { return of_class(page->pages.at(kind).path(), "TEntry").at(0); }
    void search(const std::string& kind, const std::string& text) {
        // Focus is forced because the placeholder is removed by the focus event. Typing before
        // that event has been handled would mix the search text with the placeholder's handling.
        const std::string e = entry_on(kind);
        rt->call({"focus", "-force", e});
        settle();  // the placeholder leaves on focus
        rt->call({e, "delete", 0, "end"});
        rt->call({e, "insert", 0, text});
        invoke_button(page->pages.at(kind).path(), "查询");
    }
};

TEST_F(OfficePagesTest, VisitsAreListedSearchedAndRegistered) {
    const auto hid = vamor::test::make_household(server, "DS1", "王建国");
    const auto other = vamor::test::make_household(server, "DS2", "李秀英");
    // The older visit is inserted first, so the April visit in the first row shows that the list
    // is ordered by date and not by insertion.
    exec(server, "INSERT INTO visit_records(household_id, visit_date, visit_type, reason, result, staff_name) VALUES"
                 "(%s, '2026-03-01', '走访', '春耕', '已落实', '张会计'), (%s, '2026-04-01', '核查', '危房', '', '')",
         {hid, other});
    auto rows = shown("visits", 2);
    // Adjacent bars are empty cells: this visit has no result and no staff name, and the row keeps
    // its number of columns all the same.
    EXPECT_EQ(rows[0], "2026-04-01|核查|李秀英||危房|||");
    // The service searches the head's name too.
    search("visits", "王建国");
    ASSERT_TRUE(pump_until([&] { return rows_of(page_view("visits")).size() == 1; }));
    EXPECT_EQ(rows_of(page_view("visits"))[0], "2026-03-01|走访|王建国||春耕|已落实|张会计|");

    // Registered from the dossier's household: the visits list reloads with it.
    auto form = add_visit_dialog(*page, hid);
    ASSERT_TRUE(form);
    // The household comes from the argument; the type below is the form's own default.
    EXPECT_EQ(form->fields.at("household_id").text(), std::to_string(hid));
    EXPECT_EQ(form->fields.at("visit_type").text(), "巡查");
    // The prefilled date has to be cleared to reach the check for a missing date.
    form->fields.at("visit_date").set("");
    rt->call({form->save.path(), "invoke"});
    ASSERT_TRUE(box_shown("失败|请填写日期"));
    form->fields.at("visit_date").set("2026-05-06");
    form->fields.at("reason").set("防汛");
    // The name is read from the form, not written into the test, and compared later with the
    // stored one.
    const std::string staff = form->fields.at("staff_name").text();
    EXPECT_FALSE(staff.empty());
    rt->call({form->save.path(), "invoke"});
    ASSERT_TRUE(box_shown("完成|已登记"));
    EXPECT_TRUE(pump_until([&] { return gone(form->shell.window.path()); }));
    ASSERT_TRUE(pump_until([&] { return rows_of(page_view("visits")).size() == 2; }));
    // Only the start of the row is compared, because the cells after the reason include the staff
    // name taken from the signed-in user.
    EXPECT_EQ(rows_of(page_view("visits"))[0].rfind("2026-05-06|巡查|王建国||防汛|", 0), 0u) << rows_of(page_view("visits"))[0];
    EXPECT_EQ(value(server, "SELECT staff_name FROM visit_records WHERE reason = '防汛'"), staff);

    open_page(As::viewer);
    // A viewer gets no form back at all, only the notice.
    EXPECT_FALSE(add_visit_dialog(*page));
    ASSERT_TRUE(box_shown("提示|只读账号无登记权限"));
}

TEST_F(OfficePagesTest, BuildingsShowRoomsAndOpenTheFirstHouseholdOfARoom) {
    // Two households share room 101 and room 102 stays empty, which gives the room list one case
    // of each kind.
    const auto full = vamor::test::make_house(server, "5", "1", "101");
    vamor::test::make_house(server, "5", "1", "102");
    const auto first = vamor::test::make_household(server, "DS1", "王甲", full);
    vamor::test::make_household(server, "DS2", "李乙", full);
    page->show_kind("buildings");
    const std::string view = page_view("buildings");
    ASSERT_TRUE(pump_until([&] { return rows_of(view).size() == 1; }));
    const std::string building = rt->call({view, "children", ""}).elements().at(0).text();
    EXPECT_EQ(rt->call({view, "item", building, "-text"}).text(), "5栋");
    const std::string unit = rt->call({view, "children", building}).elements().at(0).text();
    // The rooms are waited for separately from the building row, as the unit may be in the tree
    // before its rooms are.
    ASSERT_TRUE(pump_until([&] { return rt->call({view, "children", unit}).elements().size() == 2; }));
    const auto rooms = rt->call({view, "children", unit}).elements();
    // The second household was created right after the first, so its id is one higher. The braces
    // come from Tcl, which quotes a list element that contains spaces; the single word for the
    // empty room below needs none.
    EXPECT_EQ(rt->call({view, "item", rooms[0].text(), "-values"}).text(), "{#" + std::to_string(first) + " DS1 王甲；#" +
                                                                               std::to_string(first + 1) + " DS2 李乙}");
    EXPECT_EQ(rt->call({view, "item", rooms[1].text(), "-values"}).text(), "空置");
    EXPECT_EQ(rt->call({view, "children", rooms[1].text()}).elements().size(), 0u);

    // A double click on the empty room opens nothing; on the full room, its first household.
    double_click(view, rooms[1].text());
    EXPECT_TRUE(window_titled("一户一档").empty());
    double_click(view, rooms[0].text());
    ASSERT_TRUE(pump_until([&] { return !window_titled("一户一档").empty(); }));
    const std::string dossier = window_titled("一户一档");
    EXPECT_TRUE(pump_until([&] {
        const auto all = texts(dossier);
        // Only the start of the label is matched, as other text may follow the household number.
        return std::any_of(all.begin(), all.end(), [](const std::string& l) { return l.rfind("户号：DS1", 0) == 0; });
    }));
}

// The cells of a table row joined by "|".
std::vector<std::string> cells(const std::string& row) {
    // Empty cells are kept, so n bars give n + 1 cells: "a||b" becomes "a", "" and "b". Whatever
    // follows the last bar is added after the loop, even when it is empty.
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t bar; (bar = row.find('|', from)) != std::string::npos; from = bar + 1) out.push_back(row.substr(from, bar - from));
    out.push_back(row.substr(from));
    return out;
}

bool has_latin(const std::string& text) {
    // The cast matters for Chinese text: its UTF-8 bytes are above 127, would be negative in a
    // signed char, and isalpha is undefined for such values.
    return std::any_of(text.begin(), text.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

TEST_F(OfficePagesTest, ChangeHistoryShowsEveryChangeInChineseAndFiltersByAction) {
    // Every kind of change the register writes, made through the service as the pages make them.
    const auto ok = [](const vamor::test::HttpReply& r) { EXPECT_EQ(r.status, 200) << r.body; return r.json; };
    // The group is made first because the household update further down refers to its id.
    const auto group = vamor::test::make_group(server, "一组");
    const auto hid = ok(server.post("/api/households", {{"household_no", "DS1"}, {"head_name", "王建国"}}))["id"].get<std::int64_t>();
    // Creates a resident in the household and returns the new id. The check inside ok names the
    // reply's body if the service refuses.
    const auto resident = [&](const std::string& name, const std::string& relation) {
        return ok(server.post("/api/residents", {{"name", name}, {"household_id", hid}, {"relation", relation}}))["id"].get<std::int64_t>();
    };
    const auto head = resident("王建国", "户主"), son = resident("王小明", "子"), wife = resident("李红", "儿媳");
    // One update changes several fields at once, so that the history gets an entry for each of
    // them to be looked up by name below.
    ok(server.put("/api/residents/" + std::to_string(son),
                  {{"name", "王小明"}, {"household_id", hid}, {"relation", "子"}, {"education", "大专"}, {"ethnicity", "汉族"},
                   {"identity_info", "学生"}, {"work_info", "外出务工"}, {"phone", "13800000000"}, {"remark", "复核"}}));
    ok(server.put("/api/households/" + std::to_string(hid),
                  {{"household_no", "DS1"}, {"head_name", "王建国"}, {"remark", "老宅"}, {"group_id", group}, {"land_area", 2.5}}));
    const std::string at = "/api/households/" + std::to_string(hid);
    ok(server.put(at + "/land-area", {{"land_area", 3}}));
    ok(server.put(at + "/flags", {{"is_vacant", true}}));
    ok(server.put(at + "/group", {{"group_id", nullptr}}));
    ok(server.post(at + "/change-head", {{"new_head_resident_id", son}}));
    // The wife is split off into a household of her own, and the reply gives its id. The merge
    // below takes that id to bring her back, so the two calls cannot change places.
    const auto split = ok(server.post(at + "/split", {{"new_head_resident_id", wife}, {"take_resident_ids", {wife}}, {"recalc_from_links", false}}));
    ASSERT_TRUE(split.contains("new_household_id"));
    ok(server.post(at + "/merge", {{"from_household_id", split["new_household_id"]}}));
    // A null household means moving out; it runs after the merge, when she is a member again.
    ok(server.post("/api/residents/move", {{"resident_id", wife}, {"household_id", nullptr}}));
    ok(server.post("/api/residents/" + std::to_string(head) + "/decease", {{"death_date", "2026-01-01"}}));
    ok(server.post("/api/residents/" + std::to_string(head) + "/revive", Json::object()));

    page->show_kind("change_logs");
    const std::string view = page_view("change_logs");
    // The expected number of rows comes from the table itself, so the test need not know how many
    // entries each call writes.
    const auto stored = value(server, "SELECT COUNT(*) FROM change_logs").get<std::int64_t>();
    ASSERT_TRUE(pump_until([&] { return static_cast<std::int64_t>(rows_of(view).size()) == stored; }));
    std::set<std::string> actions, fields, details;
    for (const auto& row : rows_of(view)) {
        const auto c = cells(row);
        ASSERT_EQ(c.size(), 9u) << row;
        // Compares lengths only: a time with seconds takes 19 characters, so a shortened one is
        // noticed whatever its value.
        EXPECT_EQ(c[0].size(), std::string("2026-01-01 00:00:00").size()) << "the whole time: " << row;
        // These columns must hold no Latin letter at all. The old and new values in columns 5 and
        // 6 may contain some, so for them only the raw field name at the start is ruled out.
        for (const std::size_t column : {1u, 3u, 4u}) EXPECT_FALSE(has_latin(c[column])) << row;
        EXPECT_FALSE(c[5].starts_with("vacant") || c[6].starts_with("vacant")) << row;
        // Collected over all rows, so the lists below can be checked without relying on the order
        // of the entries.
        actions.insert(c[3]);
        fields.insert(c[4]);
        details.insert(c[7]);
    }
    for (const char* action : {"新增", "修改", "迁入", "迁出", "去世", "撤销去世", "关系变更", "户主变更", "分户", "合户", "并入", "删除"})
        EXPECT_TRUE(actions.count(action)) << action;
    for (const char* field : {"学历", "民族", "身份", "务工信息", "手机号", "备注", "村民小组", "户主耕地", "标记", "成员", "户籍户",
                              "与户主关系", "户主", "在世状态"})
        EXPECT_TRUE(fields.count(field)) << field;
    // Details written now name the field in Chinese too.
    for (const char* detail : {"学历变更", "民族变更", "身份变更", "务工信息变更", "村民小组变更", "户主耕地变更"})
        EXPECT_TRUE(details.count(detail)) << detail;

    // The filter offers Chinese actions and sends their codes.
    const auto choice = of_class(page->pages.at("change_logs").path(), "TCombobox").at(0);
    EXPECT_EQ(rt->call({choice, "get"}).text(), "全部动作");
    const auto offered = rt->call({choice, "cget", "-values"}).elements();
    EXPECT_EQ(offered.size(), 8u);
    for (const auto& v : offered) EXPECT_FALSE(has_latin(v.text())) << v.text();
    // Setting a combobox from code raises no selection event, so the query button is what applies
    // the filter.
    rt->call({choice, "set", "关系变更"});
    invoke_button(page->pages.at("change_logs").path(), "查询");
    ASSERT_TRUE(pump_until([&] {
        const auto rows = rows_of(view);
        // Three conditions together: rows have arrived, there are fewer than without a filter, and
        // every one has the chosen action. An empty table alone would satisfy the last one.
        return !rows.empty() && static_cast<std::int64_t>(rows.size()) < stored &&
               std::all_of(rows.begin(), rows.end(), [](const std::string& r) { return cells(r)[3] == "关系变更"; });
    }));

    // 迁入迁出 from the page: the list shows the move at once, without 查询.
    rt->call({choice, "set", "全部动作"});
    invoke_button(page->pages.at("change_logs").path(), "查询");
    // The full list must be back first, or the growth checked below could come from the filter
    // being lifted and not from the new move.
    ASSERT_TRUE(pump_until([&] { return static_cast<std::int64_t>(rows_of(view).size()) == stored; }));
    auto form = move_resident_dialog(*page);
    ASSERT_TRUE(form);
    form->fields.at("resident_id").set(std::to_string(wife));
    form->fields.at("household_id").set(std::to_string(hid));
    rt->call({form->confirm.path(), "invoke"});
    ASSERT_TRUE(box_shown("完成|已登记迁入/迁出"));
    EXPECT_TRUE(pump_until([&] { return static_cast<std::int64_t>(rows_of(view).size()) > stored; }));
    // The newest entry stands first, so the move just made is in row 0.
    EXPECT_EQ(cells(rows_of(view).at(0))[3], "迁入");
}

TEST_F(OfficePagesTest, SoftDeleteGoesOnAfterAFailureAndTheRecycleBinRestoresAndPurges) {
    open_page(As::admin);
    const auto hid = vamor::test::make_household(server, "DS1", "王建国");
    const auto a = vamor::test::make_member(server, hid, "甲", "户主");
    const auto b = vamor::test::make_member(server, hid, "乙", "配偶", "女");
    const auto c = vamor::test::make_member(server, hid, "丙", "子");
    const auto other = vamor::test::make_household(server, "DS2", "李秀英");
    page->show_kind("residents");
    // At least three and not exactly three, because the tree may hold gap rows besides the
    // residents.
    ASSERT_TRUE(pump_until([&] { return page->list_pages.at("residents").tree.items().size() >= 3; }));
    const std::string residents = page->list_pages.at("residents").tree.view().path();

    // Nothing is selected yet, so only the notice may appear.
    page->run_action(action::soft_delete_selected, "residents");
    ASSERT_TRUE(box_shown("提示|请先选中要删除的记录"));
    // Someone else moved 乙 to the recycle bin meanwhile.
    ASSERT_EQ(server.del("/api/residents/" + std::to_string(b)).status, 200);
    // The page still lists all three, as nothing has told it about the deletion made through the
    // service. The one already gone is in the middle, so the last resident is reached only if the
    // loop goes on after the failure.
    rt->call({residents, "selection", "set", tk::Obj::list({std::to_string(a), std::to_string(b), std::to_string(c)})});
    page->run_action(action::soft_delete_selected, "residents");
    ASSERT_TRUE(box_shown("确认软删除|将 3 条居民移入回收站？\n可在「回收站」恢复。"));
    ASSERT_TRUE(box_shown("部分失败|#" + std::to_string(b) + " 居民不存在或已在回收站"));
    // All three are in the bin: one by the call above and two by the action.
    EXPECT_EQ(value(server, "SELECT COUNT(*) FROM residents WHERE deleted_at IS NOT NULL"), 3);
    ASSERT_TRUE(pump_until([&] { return page->list_pages.at("residents").tree.items().empty(); }));

    page->show_kind("households");
    ASSERT_TRUE(pump_until([&] { return page->list_pages.at("households").tree.items().size() == 2; }));
    rt->call({page->list_pages.at("households").tree.view().path(), "selection", "set", std::to_string(other)});
    page->run_action(action::soft_delete_selected, "households");
    ASSERT_TRUE(box_shown("完成|已移入回收站"));

    // Four records, newest deletion first; the type box narrows them.
    exec(server, "UPDATE households SET deleted_at = '2030-01-01 00:00:00' WHERE id = %s", {other});
    // Three residents and one household. The household's deletion time lies in 2030, later than
    // the others, which makes it the first row.
    auto rows = shown("recycle", 4);
    EXPECT_EQ(rows[0], "户籍户|" + std::to_string(other) + "|DS2\u3000李秀英|2030-01-01 00:00:00");
    const auto type = of_class(page->pages.at("recycle").path(), "TCombobox").at(0);
    rt->call({type, "set", "户籍户"});
    // The event is raised by hand, because setting the value from code does not do it and the page
    // filters in response to it.
    rt->call({"event", "generate", type, "<<ComboboxSelected>>"});
    ASSERT_TRUE(pump_until([&] { return rows_of(page_view("recycle")).size() == 1; }));
    rt->call({type, "set", "全部"});
    rt->call({"event", "generate", type, "<<ComboboxSelected>>"});
    ASSERT_TRUE(pump_until([&] { return rows_of(page_view("recycle")).size() == 4; }));

    // Restore a resident and the household: two calls, residents first.
    const std::string view = page_view("recycle");
    // Row 0 is still the household with the 2030 deletion time; its item id is used for the
    // selection below.
    const auto items = rt->call({view, "children", ""}).elements();
    invoke_button(page->pages.at("recycle").path(), "恢复选中");
    ASSERT_TRUE(box_shown("提示|请先选择要恢复的记录"));
    // Item ids are made of the kind and the record's id, so a resident can be selected without
    // searching for its row.
    rt->call({view, "selection", "set", tk::Obj::list({items.at(0).text(), "resident-" + std::to_string(a)})});
    invoke_button(page->pages.at("recycle").path(), "恢复选中");
    // The household was selected first, yet the report names the residents first: the order is by
    // kind and not by selection.
    ASSERT_TRUE(box_shown("完成|居民 恢复 1\n户籍户 恢复 1"));
    ASSERT_TRUE(pump_until([&] { return rows_of(page_view("recycle")).size() == 2; }));
    EXPECT_TRUE(value(server, "SELECT deleted_at FROM residents WHERE id = %s", {a}).is_null());

    // Purge asks first, naming what goes; "否" keeps everything.
    rt->call({view, "selection", "set", rt->call({view, "children", ""})});
    // Answers are kept by box title here, so only the question with this title is declined. The
    // entry is removed afterwards, and the next purge is confirmed.
    answers["危险操作"] = "no";
    invoke_button(page->pages.at("recycle").path(), "彻底删除");
    ASSERT_TRUE(box_shown("危险操作|彻底删除 居民 2 条后不可恢复，确认？"));
    answers.erase("危险操作");
    // The count includes binned residents: after a refusal all three rows must still be in the
    // table.
    EXPECT_EQ(value(server, "SELECT COUNT(*) FROM residents"), 3);
    invoke_button(page->pages.at("recycle").path(), "彻底删除");
    ASSERT_TRUE(box_shown("完成|居民 清除 2"));
    // The one left is the resident restored above.
    EXPECT_EQ(value(server, "SELECT COUNT(*) FROM residents"), 1);

    // A household purged takes its binned members along, and the report counts them.
    const auto gone = vamor::test::make_household(server, "DS3", "赵六");
    for (const char* name : {"赵六", "赵七"}) vamor::test::make_member(server, gone, name, "子");
    // Deleting the household puts its two members in the bin with it, which makes the three rows
    // awaited below.
    ASSERT_EQ(server.del("/api/households/" + std::to_string(gone)).status, 200);
    rt->call({type, "set", "全部"});
    // The type is already set to show everything; raising the event again makes the page load the
    // new deletions.
    rt->call({"event", "generate", type, "<<ComboboxSelected>>"});
    ASSERT_TRUE(pump_until([&] { return rows_of(page_view("recycle")).size() == 3; }));
    // Only the household is selected, so the two members in the report can come only from the
    // purge of the household itself.
    rt->call({view, "selection", "set", "household-" + std::to_string(gone)});
    invoke_button(page->pages.at("recycle").path(), "彻底删除");
    ASSERT_TRUE(box_shown("完成|户籍户 清除 1，连同成员 2"));

    // A clerk may restore but not purge; a viewer is not offered the recycle bin at all.
    open_page(As::staff);
    page->show_kind("recycle");
    EXPECT_TRUE(has_text(page->pages.at("recycle").path(), "恢复选中"));
    EXPECT_FALSE(has_text(page->pages.at("recycle").path(), "彻底删除"));
    page->show_kind("change_logs");
    EXPECT_TRUE(has_text(page->widget().path(), "回收站"));
    open_page(As::viewer);
    page->show_kind("change_logs");
    EXPECT_TRUE(has_text(page->widget().path(), "变更历史"));
    EXPECT_FALSE(has_text(page->widget().path(), "回收站"));
    // Gives a late refusal from the service time to appear as a box before the last box is looked
    // at.
    settle();
    EXPECT_TRUE(boxes.empty() || boxes.back() != "错误|只读账号无写权限");
}

TEST_F(OfficePagesTest, TheRecycleBinKeepsItsThirdScreenAndHandsTheSelectionToTheNextRowInView) {
    open_page(As::admin);
    const auto hid = vamor::test::make_household(server, "DS1", "王建国");
    // Ninety rows are enough for the table to scroll several pages, and numbering from 100 to 189
    // keeps the names equally long.
    for (int i = 0; i < 90; ++i) vamor::test::make_member(server, hid, "居民" + std::to_string(100 + i), "子");
    exec(server, "UPDATE residents SET deleted_at = '2026-01-02 03:04:05'");
    shown("recycle", 90);
    const std::string view = page_view("recycle"), bin = page->pages.at("recycle").path();
    settle();
    // Two pages down from the top puts the third screen in view.
    rt->call({view, "yview", "scroll", 2, "pages"});
    settle();
    const long at = first_row_in_view(*rt, view);
    // The last part of the test selects ten rows above the view, so there must be at least that
    // many.
    ASSERT_GE(at, 10);
    const auto items = [&] {
        std::vector<std::string> out;
        for (const auto& item : rt->call({view, "children", ""}).elements()) out.push_back(item.text());
        return out;
    };
    // Tk returns an empty bounding box for an item that is scrolled out of view.
    const auto in_view = [&](const std::string& item) { return !rt->call({view, "bbox", item}).text().empty(); };
    // The name and id of row `item` ("resident-<id>").
    const auto named = [&](const std::string& item) {
        // The name cell may carry more text after an ideographic space; it is cut there. Without
        // such a space, find returns npos and substr keeps the whole cell.
        const auto values = rt->call({view, "item", item, "-values"}).elements();
        const std::string name = values.at(2).text();
        return name.substr(0, name.find("\u3000")) + "（#" + values.at(1).text() + "）";
    };

    const struct {
        const char* button;
        // Counted from the top of the view so that the row is visible when chosen; -1 takes the
        // last row, which has no next one.
        long row;  // the row selected, from the first in view; -1: the last row
        std::string question, report;
    } cases[] = {
        {"恢复选中", 3, "", "完成|居民 恢复 1"},
        {"彻底删除", 3, "危险操作|彻底删除 居民 ", "完成|居民 清除 1"},
        {"彻底删除", -1, "危险操作|彻底删除 居民 ", "完成|居民 清除 1"},
    };
    // Each case works on the list the previous one left, one row shorter: 90, 89 and 88 rows at
    // the start, 87 at the end.
    for (const auto& c : cases) {
        const auto before = items();
        const bool last = c.row < 0;
        const std::size_t row = last ? before.size() - 1 : static_cast<std::size_t>(at + c.row);
        // With row 23 removed, the old row 24 moves up into its place and inherits the selection.
        // Behind the last row there is nothing, so the row before it does.
        const std::string chosen = before.at(row), heir = last ? before.at(row - 1) : before.at(row + 1);
        rt->call({view, "selection", "set", chosen});
        // The last two cases give the same report, so without this the box from the second would
        // satisfy the third before its purge had run.
        boxes.clear();
        invoke_button(bin, c.button);
        if (!c.question.empty()) {
            // For a single record the question names the person and the id instead of a count.
            ASSERT_TRUE(box_shown(c.question + named(chosen) + "后不可恢复，确认？")) << c.button;
        }
        ASSERT_TRUE(box_shown(c.report)) << c.button;
        // Both conditions are needed: the shorter list may be there a moment before the selection
        // is set on it.
        ASSERT_TRUE(pump_until([&] { return items().size() == before.size() - 1 && !rt->call({view, "selection"}).text().empty(); }))
            << c.button;
        settle();
        // The rows stay where they were; the next row (at the end: the one before) takes the selection.
        if (!last) {
            EXPECT_EQ(first_row_in_view(*rt, view), at) << c.button;
        }
        EXPECT_EQ(rt->call({view, "selection"}).text(), heir) << c.button << (last ? " at the end" : "");
        EXPECT_TRUE(in_view(heir)) << c.button << (last ? " at the end" : "");
    }

    // Several rows purged, the first ten of them above the view: the row after them stands where
    // the first one stood, and the view follows it there.
    rt->call({view, "yview", "moveto", static_cast<double>(at) / static_cast<double>(items().size())});
    settle();
    // Read again rather than assumed, because yview moveto takes a fraction and the row it ends on
    // may differ from the one asked for.
    const long top = first_row_in_view(*rt, view);
    ASSERT_GE(top, 10);
    const auto before = items();
    std::vector<Obj> chosen;
    // Thirteen rows: ten above the view and the first three in it. With top at 20 these are rows
    // 10 to 22, row 23 is the heir, and after the purge it stands at row 10, where the first one
    // stood.
    for (long row = top - 10; row <= top + 2; ++row) chosen.emplace_back(before.at(static_cast<std::size_t>(row)));
    const std::string heir = before.at(static_cast<std::size_t>(top + 3));
    rt->call({view, "selection", "set", Obj::list(chosen)});
    boxes.clear();
    invoke_button(bin, "彻底删除");
    ASSERT_TRUE(box_shown("危险操作|彻底删除 居民 13 条后不可恢复，确认？"));
    ASSERT_TRUE(box_shown("完成|居民 清除 13"));
    // Of the 87 rows, 74 must be left.
    ASSERT_TRUE(pump_until([&] { return items().size() == before.size() - 13 && !rt->call({view, "selection"}).text().empty(); }));
    settle();
    EXPECT_EQ(rt->call({view, "selection"}).text(), heir);
    EXPECT_TRUE(in_view(heir));
}

TEST_F(OfficePagesTest, ReportsAreWrittenToTheChosenFileAndABadYearAsksForNoFile) {
    vamor::test::TempDir dir;
    // Counts how often a file was asked for, which shows whether a refusal came before or after
    // the save dialog.
    int asked = 0;
    bool done = false;
    const auto ask_to = [&](fs::path target) {
        return [&asked, target](const std::string& proposed) -> std::optional<fs::path> {
            ++asked;
            EXPECT_TRUE(proposed.rfind("special_", 0) == 0 || proposed.rfind("population_", 0) == 0) << proposed;
            return target;
        };
    };
    // An xlsx file is a ZIP archive and starts with the letters PK. If the file is missing, the
    // two zero bytes stay and the result is false.
    const auto xlsx = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::string head(2, '\0');
        in.read(head.data(), 2);
        return head == "PK";
    };
    export_special_report(*page, "veterans", ask_to(dir.path() / "军人.xlsx"), [&] { done = true; });
    // The export runs through the event loop, so the callback's flag is awaited before the file is
    // looked at.
    ASSERT_TRUE(pump_until([&] { return done; }));
    ASSERT_TRUE(box_shown("完成|已导出\n" + (dir.path() / "军人.xlsx").string()));
    EXPECT_TRUE(xlsx(dir.path() / "军人.xlsx"));

    done = false;
    // The year is left empty on purpose: unlike a wrong year, this is accepted and the report is
    // written.
    export_population_report(*page, {.period = "季报", .year = "", .quarter = "2", .group = "按网格"},
                             ask_to(dir.path() / "人口.xlsx"), [&] { done = true; });
    ASSERT_TRUE(pump_until([&] { return done; }));
    EXPECT_TRUE(xlsx(dir.path() / "人口.xlsx"));
    EXPECT_EQ(asked, 2);

    export_population_report(*page, {.period = "年报", .year = "明年", .quarter = "1", .group = "按楼栋"}, ask_to(dir.path() / "x.xlsx"));
    ASSERT_TRUE(box_shown("失败|年份无效"));
    // Still two: the invalid year is refused before any file name is asked for.
    EXPECT_EQ(asked, 2);
    // A cancelled save dialog sends nothing; a refusal of the service is the failure shown.
    export_special_report(*page, "all", [](const std::string&) { return std::nullopt; });
    // Reset so that the wait below ends with this export and not with the flag left from the
    // earlier one.
    done = false;
    export_special_report(*page, "nothing", ask_to(dir.path() / "y.xlsx"), [&] { done = true; });
    ASSERT_TRUE(pump_until([&] { return done; }));
    ASSERT_TRUE(box_shown("导出失败|不支持专项：nothing"));
    // A target had been chosen, but a refused report must leave no file there.
    EXPECT_FALSE(fs::exists(dir.path() / "y.xlsx"));
}

}  // namespace
}  // namespace vamor::client::tk::test
