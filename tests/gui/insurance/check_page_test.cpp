// The check page without the browser host: the roster merged with the stored results (life
// status, the status line while loading, how far a long load has come, and its counts after, a
// load overtaken by a later one), the detail window from the roster, the resident card and the
// dossier, the filter window and both export shapes read back, a viewer, and opening the site when
// the host cannot start (the recording xdg-open), the address is not a web address or none is set.
#include <fstream>

#include "client/tk/message_box.hpp"
#include "common/xlsx_reader.hpp"
#include "client/pages/households_residents/household_windows.hpp"
#include "gui/insurance/check_gui_fixture.hpp"
#include "gui/screens/screen_shot.hpp"
#include "gui/tk/typing.hpp"
#include "support/scoped_env.hpp"
#include "support/test_storage.hpp"
#include "support/xlsx_files.hpp"
#include "platform/file_viewer.hpp"

namespace vamor::client::tk::test {
namespace {

using vamor::test::As;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class CheckPageTest : public CheckGuiTest {
protected:
    void SetUp() override {
        CheckGuiTest::SetUp();
        seed_people();
        store("430102199001011234", "王户主", insured_pages(), wang_head);
        store("430102000000000000", "李户主", {{"insure", Json::array()}}, li_head);
    }
    // The toplevel whose title starts with `prefix`, once it exists.
    std::string wait_window(const std::string& prefix) {
        std::string w;
        pump_until([&] { return !(w = window_titled(prefix)).empty(); });
        return w;
    }
    void close_window(const std::string& w) { rt->call({"uplevel", "#0", rt->call({"wm", "protocol", w, "WM_DELETE_WINDOW"})}); }
};

TEST_F(CheckPageTest, RosterShowsStoredResultsByLifeStatusAndTheLastLoadWins) {
    sign_in();
    show_check_page();
    // Living residents in register order; a resident without an ID card is listed too.
    EXPECT_EQ(roster_names(), (std::vector<std::string>{"王户主|已收录", "王妻|待查", "王孙|待查", "李户主|查无"}));
    const auto head = row_values(wang_head);
    EXPECT_EQ(head.at(1), "430102199001011234");
    EXPECT_EQ(head.at(3), "正常参保");
    EXPECT_NE(head.at(11).find("参保1条"), std::string::npos);
    EXPECT_EQ(status(), "名单 4/4 · 待查 2 · 已收录 1 · 查无 1");

    for (const auto& [life, names] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"去世", {"李父|待查"}}, {"全部", {"王户主|已收录", "王妻|待查", "王孙|待查", "李户主|查无", "李父|待查"}}}) {
        check()->life->set(life);
        reload();
        EXPECT_EQ(roster_names(), names) << life;
    }

    // A load overtaken by a later one: its late answer is dropped.
    check()->life->set("在世");
    relay->delay("/api/yibao/persons", 1500);
    const int asked = relay->count("/api/yibao/persons");
    check()->search->set("王");
    press("加载名单");
    // The line says so at once, and the window answers while the load is out.
    EXPECT_EQ(status(), "正在加载名单…");
    ASSERT_TRUE(pump_until([&] { return relay->count("/api/yibao/persons") > asked; }));
    idle(100);
    EXPECT_EQ(status(), "正在加载名单…");
    relay->delay("/api/yibao/persons", 0);
    check()->search->set("李");
    press("加载名单");
    ASSERT_TRUE(pump_until([&] { return roster_names() == std::vector<std::string>{"李户主|查无"}; }));
    idle(2000);
    EXPECT_EQ(roster_names(), (std::vector<std::string>{"李户主|查无"}));
    EXPECT_TRUE(boxes.empty()) << boxes.front();
}

// A roster of several pages of residents says how far its load has come as the pages arrive.
TEST_F(CheckPageTest, ALongRosterSaysHowFarItsLoadHasCome) {
    exec(server,
         "INSERT INTO residents(name, life_status) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n "
         "WHERE i < 1001) SELECT '居民' || i, '在世' FROM n");
    sign_in();
    show_check_page();
    const auto before = check()->loads_shown;
    relay->hold("/api/residents", 1);
    press("加载名单");
    EXPECT_TRUE(pump_until([&] { return status() == "正在加载名单…已加载 500 / 1005"; })) << status();
    relay->release("/api/residents");
    ASSERT_TRUE(pump_until([&] { return check()->loads_shown > before; }));
    EXPECT_EQ(status(), "名单 1005/1005 · 待查 1003 · 已收录 1 · 查无 1");
}

TEST_F(CheckPageTest, DetailWindowFromRosterCardAndDossier) {
    sign_in();
    show_check_page();
    press("查看收录明细");
    EXPECT_TRUE(box_shown("提示|请先选中一行"));

    select(wang_head);
    press("查看收录明细");
    std::string w = wait_window("医保收录明细 · 王户主 430102199001011234");
    ASSERT_FALSE(w.empty());
    // One tab per result page; the tab shown holds its table.
    const std::string book = of_class(w, "TNotebook").at(0);
    EXPECT_EQ(rt->call({book, "index", "end"}).text(), "3");
    ASSERT_EQ(of_class(w, "Treeview").size(), 1u);
    ASSERT_TRUE(pump_until([&] { return rows_of(of_class(w, "Treeview").at(0)).size() == 1; }));
    EXPECT_EQ(rows_of(of_class(w, "Treeview").at(0))[0].rfind("城乡居民基本医疗保险|城乡居民|正常参保|长沙市", 0), 0u);
    for (const auto& [tab, rows] : {std::pair{1, 1u}, std::pair{2, 0u}}) {
        rt->call({book, "select", tab});
        settle();
        ASSERT_EQ(of_class(w, "Treeview").size(), 1u);
        EXPECT_TRUE(pump_until([&, rows = rows] { return rows_of(of_class(w, "Treeview").at(0)).size() == rows; })) << tab;
    }
    EXPECT_FALSE(has_text(w, "已收录此人，但三页均无「正常参保」行（可能全部为暂停）。"));
    EXPECT_EQ(rt->call({"grab", "current"}).text(), w);
    close_window(w);
    EXPECT_TRUE(gone(w));

    // Stored as 查无: three empty tabs and the note; nothing stored: the message naming the person.
    select(li_head);
    double_click(check()->tree->view().path(), std::to_string(li_head));
    w = wait_window("医保收录明细 · 李户主");
    ASSERT_FALSE(w.empty());
    EXPECT_TRUE(has_text(w, "已收录此人，但三页均无「正常参保」行（可能全部为暂停）。"));
    close_window(w);
    select(wang_wife);
    press("查看收录明细");
    EXPECT_TRUE(box_shown("医保结果|王妻 尚未收录医保查询结果。\n请到「湘医保核对」加载名单后查询收录。"));
    select(wang_child);
    press("查看收录明细");
    EXPECT_TRUE(box_shown("提示|无身份证号，无法查看医保结果"));
    page->hooks.yibao_show_detail(wang_wife, "430102199202022345", "");
    EXPECT_TRUE(box_shown("医保结果|此人 尚未收录医保查询结果。\n请到「湘医保核对」加载名单后查询收录。"));

    // The 医保结果 buttons of the resident card and of the dossier's person card.
    open_resident_card(*page, wang_head);
    const std::string card = wait_window("人员卡片 · 王户主");
    ASSERT_FALSE(card.empty());
    ASSERT_TRUE(wait_text(card, "医保结果"));
    invoke_button(card, "医保结果");
    w = wait_window("医保收录明细 · 王户主 430102199001011234");
    ASSERT_FALSE(w.empty());
    close_window(w);
    // The card holds the grab again once the detail is closed.
    EXPECT_EQ(rt->call({"grab", "current"}).text(), card);
    rt->call({"destroy", card});

    open_dossier(*page, li);
    const std::string dossier = wait_window("一户一档");
    ASSERT_FALSE(dossier.empty());
    ASSERT_TRUE(wait_text(dossier, "医保结果"));
    invoke_button(dossier, "医保结果");
    w = wait_window("医保收录明细 · 李户主 430102000000000000");
    ASSERT_FALSE(w.empty());
    close_window(w);
    rt->call({"destroy", dossier});
}

TEST_F(CheckPageTest, FilterWindowRulesAndBothExportShapes) {
    sign_in();
    page->show_kind("assistant_home");
    // Before any roster: nothing to filter.
    {
        auto s = std::make_shared<CheckState>();
        open_filter_window(*page, s);
        EXPECT_TRUE(box_shown("提示|请先「加载名单」"));
    }
    show_check_page();
    press("筛选与导出");
    const std::string w = wait_window("湘医保 · 筛选与导出");
    ASSERT_FALSE(w.empty());
    const std::string table = of_class(w, "Treeview").at(0);
    ASSERT_TRUE(pump_until([&] { return rows_of(table).size() == 4; }));
    EXPECT_TRUE(has_text(w, "当前显示 4 / 共 4 人（可导出）"));

    // The entries in column order, include then exclude.
    const auto entries = of_class(w, "TEntry");
    ASSERT_EQ(entries.size(), 24u);
    // The clerk types in a window on the screen: a window not mapped yet only notes the field it is
    // to give the keyboard to, and the page shown before may still take it meanwhile.
    ASSERT_TRUE(pump_until([&] { return rt->call({"winfo", "viewable", entries.back()}).text() == "1"; }));
    const auto type = [&](std::size_t i, const std::string& text) {
        rt->call({"focus", "-force", entries[i]});
        settle();
        type_keys(*rt, entries[i], text);
        ASSERT_TRUE(pump_until([&] { return rt->call({entries[i], "get"}).text() == text; }))
            << text << ": the keyboard is at " << rt->call({"focus"}).text() << ", the entry reads "
            << rt->call({entries[i], "get"}).text();
    };
    const auto shown = [&] {
        std::vector<std::string> names;
        for (const auto& r : rows_of(table)) names.push_back(r.substr(0, r.find('|')));
        return names;
    };
    const struct {
        std::size_t entry;
        const char* text;
        std::vector<std::string> names;
    } cases[] = {
        {20, "已收", {"王户主"}},                           // 收录状态 含
        {1, "王", {"李户主"}},                              // 姓名 不含, together with none set elsewhere
        {4, "一", {"王户主", "王妻", "王孙"}},              // 小组 含: 王家 is 一组
        {2, "4301021990", {"王户主"}},                      // 身份证号 含
    };
    for (const auto& c : cases) {
        invoke_button(w, "清空条件");
        type(c.entry, c.text);
        invoke_button(w, "应用筛选");
        EXPECT_TRUE(pump_until([&] { return shown() == c.names; }))
            << c.text << ": " << ::testing::PrintToString(shown());
    }
    invoke_button(w, "清空条件");
    ASSERT_TRUE(pump_until([&] { return rows_of(table).size() == 4; }));

    // A second click brings the same window forward.
    press("筛选与导出");
    EXPECT_EQ(window_titled("湘医保 · 筛选与导出"), w);

    vamor::test::TempDir dir;
    rt->call({"proc", "tk_getSaveFile", "args", "return $::answer_path"});
    const auto export_to = [&](const std::filesystem::path& path, const std::string& button, const std::string& done) {
        rt->set_variable("::answer_path", path.string());
        boxes.clear();
        invoke_button(w, button);
        return box_shown(done);
    };
    // Only rows without stored results: the sheet 筛选名单 alone.
    invoke_button(w, "导出选中行");
    EXPECT_TRUE(box_shown("提示|请先在表格中选中行，或改用「导出当前筛选」"));
    rt->call({table, "selection", "set", tk::Obj::list({std::to_string(wang_child), std::to_string(wang_wife)})});
    const auto plain = dir.path() / "plain.xlsx";
    ASSERT_TRUE(export_to(plain, "导出选中行", "完成|已导出 2 人：\n" + plain.string()));
    {
        const xlsx::Workbook book(read_file(plain));
        EXPECT_EQ(book.sheet_names(), (std::vector<std::string>{"筛选名单"}));
        const auto texts = vamor::test::read_back(read_file(plain)).at("筛选名单");
        ASSERT_EQ(texts.size(), 3u);
        EXPECT_EQ(texts[0].at(0), "姓名");
        EXPECT_EQ(texts[0].at(11), "摘要");
        // The selection's order is the table's.
        EXPECT_EQ(texts[1].at(0), "王妻");
        EXPECT_EQ(texts[2].at(0), "王孙");
    }
    // The current filter with stored persons: the store's sheets after 筛选名单, in its order.
    const auto full = dir.path() / "full.xlsx";
    ASSERT_TRUE(export_to(full, "导出当前筛选", "完成|已导出 4 人：\n" + full.string()));
    {
        const xlsx::Workbook book(read_file(full));
        ASSERT_GE(book.sheet_names().size(), 4u);
        EXPECT_EQ(book.sheet_names()[0], "筛选名单");
        const auto texts = vamor::test::read_back(read_file(full));
        bool insured_row = false;
        for (const auto& [name, rows] : texts)
            for (const auto& row : rows)
                insured_row = insured_row || std::find(row.begin(), row.end(), "城乡居民基本医疗保险") != row.end();
        EXPECT_TRUE(insured_row);
    }
    // An unwritable place: 导出失败 with the reason, and no file.
    const auto blocked = dir.path() / "no_such_folder" / "x.xlsx";
    rt->set_variable("::answer_path", blocked.string());
    boxes.clear();
    invoke_button(w, "导出当前筛选");
    ASSERT_TRUE(pump_until([&] { return !boxes.empty(); }));
    EXPECT_EQ(boxes.front().rfind("导出失败|无法写入文件：" + blocked.string(), 0), 0u) << boxes.front();
    EXPECT_FALSE(std::filesystem::exists(blocked));
    // Nothing of the export's own is left in the private temporary folder.
    for (const auto& e : std::filesystem::directory_iterator(platform::private_temp_dir()))
        EXPECT_EQ(e.path().filename().string().find("_yibao_filter_export"), std::string::npos) << e.path();
    close_window(w);
    EXPECT_TRUE(gone(w));
}

TEST_F(CheckPageTest, AViewerSeesResultsButQueriesAndSavesNothing) {
    server.put("/api/yibao/prefs", {{"query_url", "http://127.0.0.1:9/q"}, {"auto_batch", 3}});
    sign_in(As::viewer);
    show_check_page();
    EXPECT_EQ(roster_names().size(), 4u);
    ASSERT_TRUE(pump_until([&] { return check()->batch->value() == "3"; }));
    pick(*check()->batch, "5");
    press("开始自动查询");
    EXPECT_TRUE(box_shown("提示|只读账号不能查询收录"));
    select(wang_head);
    press("查询此户并覆盖");
    EXPECT_TRUE(box_shown("提示|只读账号不能查询收录"));
    select(li_head);
    press("查看收录明细");
    const std::string w = wait_window("医保收录明细 · 李户主");
    ASSERT_FALSE(w.empty());
    close_window(w);
    idle(300);
    EXPECT_EQ(server.get("/api/yibao/prefs").json.value("auto_batch", 0), 3);
}

// The site reports its capture done right after handing the capture over: the status line says
// what became of the capture (stored, kept out, or not recorded because the session ended while it
// was being stored), never the site's "收录完成" over it. An ended session says so in its box alone.
TEST_F(CheckPageTest, TheStatusLineSaysWhatBecameOfACapture) {
    const struct {
        std::string what;
        Json extra;        // fields of the capture the site hands over
        bool refused;      // the service refuses the session's sign-in when the capture is stored
        std::string tail;  // the end of the status line
        std::vector<std::string> boxes;
    } cases[] = {
        {"stored", Json::object(), false, "｜已收录「王妻」参保1行·缴费1行·全国0行（停住）", {}},
        {"kept out", {{"keep_existing", true}}, false, "｜「王妻」查询失败：网页已有该人数据，保留原收录，未收录", {}},
        {"refused by the ended session", Json::object(), true, "｜「王妻」未收录：登录已失效", {"提示|登录已失效，请重新登录"}},
    };
    api().on_sign_in_refused([post = rt->ui().poster(), this](const std::string& message) {
        post([this, message] {
            if (page) page->sign_in_refused(message);
        });
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sign_in();
        show_check_page();
        select(wang_wife);
        boxes.clear();
        relay->fail("/api/yibao/capture", c.refused ? 401 : 0, "登录已失效");
        Json bundle{{"type", "yibao_capture_bundle"}, {"reason", "query_auto"}, {"id_card", "430102199202022345"},
                    {"pages", insured_pages()}};
        bundle.update(c.extra);
        const auto before = check()->bundles_handled;
        on_web_message(*page, check(), bundle);
        on_web_message(*page, check(), Json{{"type", "yibao_auto_status"}, {"phase", "done"}, {"tabs", 2}});
        ASSERT_TRUE(pump_until([&] { return check()->bundles_handled > before; }));
        for (int turn = 0; turn < 20; ++turn) settle();
        EXPECT_TRUE(status().ends_with(c.tail)) << status();
        EXPECT_EQ(status().find("收录完成"), std::string::npos) << status();
        EXPECT_EQ(boxes, c.boxes);
    }
    relay->fail("/api/yibao/capture", 0, "");
    api().on_sign_in_refused(nullptr);
}

// The question before a household is queried again over its results: the Return key answers 否
// and nothing is queried.
TEST_F(CheckPageTest, TheReturnKeyKeepsAHouseholdsResults) {
    sign_in();
    show_check_page();
    select(wang_head);
    EXPECT_TRUE(return_says_no("确认覆盖|将从「王户主」起，对本户共 3 人重新查询医保并覆盖已有收录：\n\n王户主、王妻、王孙\n\n是否继续？",
                               [&] { press("查询此户并覆盖"); }));
    settle();
    EXPECT_EQ(status().find("本户覆盖查询"), std::string::npos) << status();
}

TEST_F(CheckPageTest, AViewerGetsEachResidentsOwnResultThoughTheirNumbersShareAMask) {
    // 张家: two residents whose numbers are both masked as 4301**********0375, each with a result
    // of its own.
    const auto zhang = household("Z01", "张甲");
    exec(server, "UPDATE households SET group_id=1 WHERE id=%s", {zhang});
    const auto jia = resident(zhang, "张甲", "户主", "430111198001010375", 1);
    const auto yi = resident(zhang, "张乙", "儿子", "430122199512120375", 2);
    store("430111198001010375", "张甲", insured_pages("长沙市"), jia);
    store("430122199512120375", "张乙", insured_pages("株洲市"), yi);
    const std::string mask = "4301**********0375";
    const std::vector<std::tuple<std::int64_t, std::string, std::string>> people{{jia, "张甲", "长沙市"}, {yi, "张乙", "株洲市"}};
    sign_in(As::viewer);
    show_check_page();

    // The detail window titled for `name`, showing `place` in its insurance table; then closed.
    const auto expect_detail = [&](const std::string& name, const std::string& place, const std::string& from) {
        const std::string w = wait_window("医保收录明细 · " + name + " " + mask);
        ASSERT_FALSE(w.empty()) << from << ": " << (boxes.empty() ? "" : boxes.back());
        ASSERT_TRUE(pump_until([&] { return of_class(w, "Treeview").size() == 1 && rows_of(of_class(w, "Treeview").at(0)).size() == 1; }))
            << from;
        EXPECT_NE(rows_of(of_class(w, "Treeview").at(0))[0].find("|" + place + "|"), std::string::npos) << from;
        close_window(w);
        ASSERT_TRUE(gone(w));
    };
    for (const auto& [rid, name, place] : people) {
        // The roster row: its own summary.
        const auto values = row_values(rid);
        EXPECT_EQ(values.at(1), mask) << name;
        EXPECT_EQ(values.at(5), place) << name;
        EXPECT_EQ(values.at(10), "已收录") << name;
        // Its detail window from the roster, and from the resident card.
        select(rid);
        press("查看收录明细");
        expect_detail(name, place, name + " roster");
        open_resident_card(*page, rid);
        const std::string card = wait_window("人员卡片 · " + name);
        ASSERT_FALSE(card.empty());
        ASSERT_TRUE(wait_text(card, "医保结果"));
        invoke_button(card, "医保结果");
        expect_detail(name, place, name + " card");
        rt->call({"destroy", card});
    }
    // The dossier's person cards, head first.
    open_dossier(*page, zhang);
    const std::string dossier = wait_window("一户一档");
    ASSERT_FALSE(dossier.empty());
    std::vector<std::string> buttons;
    ASSERT_TRUE(pump_until([&] {
        buttons.clear();
        for (const auto& b : of_class(dossier, "Button"))
            if (rt->call({b, "cget", "-text"}).text() == "医保结果") buttons.push_back(b);
        return buttons.size() == 2;
    }));
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        rt->call({buttons[i], "invoke"});
        expect_detail(std::get<1>(people[i]), std::get<2>(people[i]), std::get<1>(people[i]) + " dossier");
    }
    rt->call({"destroy", dossier});
    EXPECT_TRUE(boxes.empty()) << boxes.front();

    // The export of both rows: each with its own summary and its own stored rows.
    press("筛选与导出");
    const std::string w = wait_window("湘医保 · 筛选与导出");
    ASSERT_FALSE(w.empty());
    const std::string table = of_class(w, "Treeview").at(0);
    ASSERT_TRUE(pump_until([&] { return !rows_of(table).empty(); }));
    rt->call({table, "selection", "set", tk::Obj::list({std::to_string(jia), std::to_string(yi)})});
    vamor::test::TempDir dir;
    const auto file = dir.path() / "zhang.xlsx";
    rt->call({"proc", "tk_getSaveFile", "args", "return " + file.string()});
    invoke_button(w, "导出选中行");
    ASSERT_TRUE(box_shown("完成|已导出 2 人：\n" + file.string()));
    auto sheets = vamor::test::read_back(read_file(file));
    std::vector<std::string> listed, stored;
    for (const auto& row : sheets.at("筛选名单")) listed.push_back(row.at(0) + " " + row.at(5));
    EXPECT_EQ(listed, (std::vector<std::string>{"姓名 参保地", "张甲 长沙市", "张乙 株洲市"}));
    for (const auto& row : sheets.at("人员参保信息")) stored.push_back(row.at(0) + " " + row.at(7));
    EXPECT_EQ(stored, (std::vector<std::string>{"姓名 参保地", "张甲 长沙市", "张乙 株洲市"}));
    close_window(w);
}

TEST_F(CheckPageTest, OpeningTheSiteFallsBackToTheSystemBrowserAndOpensOnlyWebAddresses) {
    // A recording xdg-open first on PATH.
    vamor::test::TempDir bin;
    const auto log = bin.path() / "opened.txt";
    {
        std::ofstream script(bin.path() / "xdg-open");
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> '" << log.string() << "'; done\necho >> '"
               << log.string() << "'\n";
    }
    std::filesystem::permissions(bin.path() / "xdg-open", std::filesystem::perms::owner_all);
    vamor::test::ScopedEnv path("PATH", bin.path().string() + ":" + std::string(std::getenv("PATH")));

    const std::string odd = "http://127.0.0.1:9/q?a=1&b=$(id)|c;d`e`";
    server.put("/api/yibao/prefs", {{"query_url", odd}, {"auto_batch", 1}});
    sign_in();
    show_check_page();
    check()->host_program = bin.path() / "no_such_host";
    press("打开医保网站");
    ASSERT_TRUE(pump_until([&] { return std::filesystem::exists(log); })) << (boxes.empty() ? "" : boxes.front());
    ASSERT_TRUE(pump_until([&] { return !boxes.empty(); }));
    EXPECT_EQ(boxes.front().rfind("内嵌失败|无法启动内嵌医保窗口：", 0), 0u) << boxes.front();
    ASSERT_TRUE(pump_until([&] { return read_file(log) == "[" + odd + "]\n"; })) << read_file(log);

    // Another scheme: 提示, and nothing opens.
    std::filesystem::remove(log);
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)"}) {
        server.put("/api/yibao/prefs", {{"query_url", url}, {"auto_batch", 1}});
        boxes.clear();
        press("打开医保网站");
        ASSERT_TRUE(pump_until([&] { return !boxes.empty(); }));
        EXPECT_EQ(boxes.front(), std::string("提示|医保网址只能是 http:// 或 https:// 开头，未打开：\n") + url);
    }
    idle(300);
    EXPECT_FALSE(std::filesystem::exists(log));
}

TEST_F(CheckPageTest, WithoutAnAddressOneBoxSaysWhereToSetIt) {
    vamor::test::ScopedEnv no_site("VAMOR_YIBAO_SITE", std::nullopt);
    server.put("/api/yibao/prefs", {{"query_url", ""}, {"auto_batch", 1}});
    sign_in();
    show_check_page();
    boxes.clear();
    std::optional<bool> opened;
    open_site(*page, check(), [&](bool ok) { opened = ok; });
    // Every box the opening asked for has been answered once it is decided and no box waits.
    ASSERT_TRUE(pump_until([&] { return opened.has_value() && rt->message_line().waiting.empty(); }));
    EXPECT_FALSE(*opened);
    const std::vector<std::string> one_box{"提示|尚未设置医保查询网址，无法打开医保网站。\n请管理员在运行数据服务的电脑上设置"
                                           "医保查询网站的地址（设置项 VAMOR_YIBAO_SITE），重新启动Vamor系统后再点「打开医保网站」。"};
    EXPECT_EQ(boxes, one_box);
    EXPECT_FALSE(check()->webview);

    // A query started without the site: the same one box; the status line says the number was copied.
    boxes.clear();
    start_query_capture(*page, check(), std::to_string(wang_head));
    ASSERT_TRUE(pump_until([&] {
        return status_line(*check()).find("已复制身份证") != std::string::npos && rt->message_line().waiting.empty();
    }));
    EXPECT_EQ(boxes, one_box);

    // However long the status line grows, it wraps inside the page: its right edge stays in view.
    set_status_line(*check(), status_line(*check()) + "｜本户覆盖查询 3/10：「王户主」参保1行·缴费2行·全国1行，继续下一位…");
    settle();
    const std::string line = check()->summary.path(), bar = rt->call({"winfo", "parent", line}).text();
    const auto px = [&](const char* what, const std::string& w) { return std::stoi(rt->call({"winfo", what, w}).text()); };
    ASSERT_TRUE(pump_until([&] {
        settle();
        return px("rootx", line) + px("width", line) <= px("rootx", bar) + px("width", bar);
    })) << px("rootx", line) << "+" << px("width", line) << " beyond " << px("rootx", bar) << "+" << px("width", bar);
    // Wrapped, not cut: the text on one line would be wider than the label is.
    EXPECT_GT(std::stoi(rt->call({"font", "measure", rt->call({line, "cget", "-font"}), status_line(*check())}).text()),
              px("width", line));
    shoot_screen(*rt, "yibao_status_line_wraps.png");
    EXPECT_TRUE(screenshots_written());
}

}  // namespace
}  // namespace vamor::client::tk::test
