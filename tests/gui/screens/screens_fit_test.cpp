// Every built page of the client on screens of 1280×720, 1366×768 and 1920×1080 (the client
// window maximised, as a clerk sees it): the login page, the database unlock dialog, the main
// page, every list kind, every form and picker (the conditional resident export too), the household wizards, the veteran editor, the field pen editor, the house map, the assistant's card page, the workbench, the notice page and its form and viewer, the dashboard, the analytics screen and its window, the duplicate and checkup pages, the medical-insurance check page with its filter and detail windows, the assistant tools' pages and dialogs, the administration pages with their dialogs (the update dialog and its download progress too) and the close prompt. On each, no control or text
// is squeezed, squeezed out or outside the window (fit_walk.hpp); one screenshot per page and
// size goes to $VAMOR_SCREENSHOT_DIR as <page>_<width>x<height>.png. The list pages are walked in a
// window the screen's height less a title bar, each list holding at least 8 rows at 720 pixels and
// 10 from 768 (the residents list as many residents, the blank rows between households not
// counted; the party page's branch list and roster too), its rows filling it to its foot. At 1366×768 also: a wrong
// password shows its message on screen, the households list reaches its last page by its own
// buttons, and a click anywhere on a feature card opens its page.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "client/app/app_window.hpp"
#include "client/app/close_prompt.hpp"
#include "client/app/db_unlock_dialog.hpp"
#include "client/app/login_page.hpp"
#include "client/app/startup.hpp"
#include "client/dialogs.hpp"
#include "client/pages/admin/admin_pages.hpp"
#include "client/pages/admin/portal_gate.hpp"
#include "client/pages/admin/update_pages.hpp"
#include "client/pages/assistant_tools/image_search_page.hpp"
#include "client/http_client.hpp"
#include "client/list_page/list_export.hpp"
#include "client/list_page/list_page.hpp"
#include "client/list_page/list_page_rows.hpp"
#include "client/pages/households_residents/attachments_ui.hpp"
#include "client/pages/households_residents/card_pens.hpp"
#include "client/pages/households_residents/family_link_dialogs.hpp"
#include "client/pages/households_residents/house_form.hpp"
#include "client/pages/households_residents/house_map_window.hpp"
#include "client/pages/households_residents/household_form.hpp"
#include "client/pages/households_residents/household_windows.hpp"
#include "client/pages/households_residents/household_wizards.hpp"
#include "client/pages/households_residents/life_events.hpp"
#include "client/pages/households_residents/resident_add_simple.hpp"
#include "client/pages/households_residents/resident_form.hpp"
#include "client/pages/households_residents/special_pickers.hpp"
#include "client/pages/households_residents/veteran_editor.hpp"
#include "client/pages/households_residents/village_group_pages.hpp"
#include "client/pages/households_residents/visits_page.hpp"
#include "client/pages/insurance/check_page.hpp"
#include "client/pages/village_affairs/analytics_window.hpp"
#include "client/pages/village_affairs/notice_page.hpp"
#include "client/pages/village_affairs/workbench_page.hpp"
#include "client/pages/village_affairs/party_binding.hpp"
#include "client/shell/main_page.hpp"
#include "client/shell/working_note.hpp"
#include "gui/screens/fit_walk.hpp"
#include "gui/screens/screen_shot.hpp"
#include "support/api_fixture.hpp"
#include "support/portal_helpers.hpp"
#include "support/register_helpers.hpp"
#include "support/release_server.hpp"
#include "support/scoped_env.hpp"
#include "support/tk_fixture.hpp"

namespace vamor::client::tk::test {
namespace {

namespace fs = std::filesystem;
using vamor::test::As;

struct ScreenSize {
    int width, height;
    std::string name() const { return std::to_string(width) + "x" + std::to_string(height); }
};

// 401 households of two residents with valid 18-digit ID-card numbers: three pages of households.
constexpr int kHouseholds = 401;
// The title bar a window manager puts over a maximised window.
constexpr int kTitleBar = 30;

void seed(const vamor::test::ApiServer& server) {
    auto block = server.storage().block();
    auto& conn = block.conn();
    conn.execute("INSERT INTO village_groups(id, name, sort_order) VALUES(1, '东山村第一村民小组', 1), (2, '二组', 2)");
    const auto house = conn.execute("INSERT INTO houses(building, unit, room_no, address, lat, lng) "
                                    "VALUES('3栋', '2单元', '301', '东山村幸福路128号', 28.1, 112.9)")
                           .lastrowid;
    for (int i = 0; i < kHouseholds; ++i) {
        const auto hh = conn.execute("INSERT INTO households(household_no, head_name, group_id, house_id, land_area, "
                                     "is_vacant) VALUES(%s,%s,%s,%s,%s,%s)",
                                     {"DS" + std::to_string(100000 + i), "王建国" + std::to_string(i), 1 + i % 2, house,
                                      2.75, i % 7 == 0 ? 1 : 0})
                            .lastrowid;
        for (int m = 0; m < 2; ++m) {
            std::string first17 = "43052119" + std::to_string(50 + i % 40) + "0" + std::to_string(1 + m) + "1" +
                                  std::to_string(i % 10) + std::to_string(100 + i % 900).substr(0, 3);
            conn.execute("INSERT INTO residents(household_id, name, gender, relation, id_card, phone, birth_date) "
                         "VALUES(%s,%s,%s,%s,%s,%s,%s)",
                         {hh, m ? "李秀英" : "王建国" + std::to_string(i), m ? "女" : "男", m ? "配偶" : "户主",
                          first17 + "X", "13812345678", "1960-01-01"});
        }
    }
    // The first household as the dossier and the resident card show a full one.
    conn.execute("INSERT INTO resident_links(household_id, resident_id, related_id, relation) VALUES(1, 1, 2, '妻'), (1, 2, 1, '夫')");
    conn.execute("INSERT INTO dibao_households(household_id, head_name, category, member_count, monthly_amount) "
                 "VALUES(1, '王建国0', 'A类', 2, 450)");
    conn.execute("INSERT INTO visit_records(household_id, visit_date, visit_type, reason, result) "
                 "VALUES(1, '2026-03-01', '走访', '春耕备耕情况了解', '已落实')");
    // The village's affairs as the workbench, the dashboard and the analytics window show them.
    conn.execute("UPDATE village_groups SET leader_name='张组长' WHERE id=1");
    conn.execute("INSERT INTO notices(title, content, is_pinned, status, user_id) VALUES"
                 "('关于开展春季森林防火巡查的通知', '各组于本周内完成巡查。', 1, 1, 1), ('医保缴费提醒', '', 0, 1, 1),"
                 "('村民代表大会会议纪要（草稿）', '待定', 0, 0, 1)");
    conn.execute("INSERT INTO disputes(title, status, household_id) VALUES('宅基地边界纠纷', '待处理', 2),"
                 " ('邻里噪音扰民', '处理中', 3), ('灌溉用水分配', '已办结', 4)");
    conn.execute("INSERT INTO visit_records(household_id, visit_date, visit_type, reason, next_follow_date) "
                 "VALUES(5, '2026-01-05', '走访', '低保复核', '2026-01-20')");
    conn.execute("INSERT INTO grids(name, code, buildings) VALUES('第一网格', '1', '3栋')");
    conn.execute("INSERT INTO grid_buildings(grid_id, building) VALUES(1, '3栋')");
}

// Team members and a party branch, through the service (their tables are its own).
void seed_teams(const vamor::test::ApiServer& server) {
    // Members are residents of the register; a stationed cadre may come from outside.
    using Member = std::tuple<int, const char*, const char*>;
    for (const auto& [resident, role, team] : {Member{1, "党支部书记", "committee"}, Member{3, "村委会主任", "committee"},
                                               Member{5, "报账员", "finance"}, Member{7, "", "grid"}})
        server.post("/api/committee_members", {{"resident_id", resident}, {"role_title", role}, {"team_type", team}});
    server.post("/api/committee_members", {{"name", "王志强"}, {"role_title", "第一书记"}, {"team_type", "stationed"}});
    server.post("/api/party-branches", {{"name", "东山村党支部"}});
    // The first resident's medical-insurance result, for the check page and its detail window.
    server.post("/api/yibao/capture",
                {{"name", "王建国0"},
                 {"id_card", value_text(server.storage().block()->fetch_value("SELECT id_card FROM residents WHERE id=1"))},
                 {"pages", {{"insure", Json::array({{{"险种名称", "城乡居民基本医疗保险"}, {"人员参保状态", "正常参保"},
                                                       {"人员类型", "城乡居民"}, {"参保地", "长沙市"}, {"参保单位", "东山村村民委员会"}}})},
                            {"resident_fee", Json::array({{{"费款所属期", "2026"}, {"个人实缴金额", "380.00"}}})}}}});
}

// Two members and an award in the party branch of seed_teams, a leader on the grid.
void seed_party(const vamor::test::ApiServer& server) {
    auto block = server.storage().block();
    auto& conn = block.conn();
    conn.execute("INSERT INTO party_members(resident_id, name, id_card, phone, gender, party_branch_id, party_branch, "
                 "party_status, join_date, duty) SELECT id, name, id_card, phone, gender, 1, '东山村党支部', "
                 "'正式党员', '1990-07-01', '组织委员' FROM residents WHERE id IN (1, 3)");
    conn.execute("INSERT INTO party_excellent_awards(party_member_id, resident_id, name, party_branch, award_year, "
                 "award_title, award_level) VALUES(1, 1, '王建国0', '东山村党支部', 2025, '优秀党员', '镇')");
    conn.execute("INSERT INTO grid_staff(grid_id, user_id, is_leader) VALUES(1, 1, 1)");
}

// The administrator as a clerk with the second password, and a few entries of both money books.
void seed_money_books(vamor::test::ApiServer& server) {
    vamor::test::make_clerk(server, As::admin);
    const vamor::test::Portal clerk(server, As::admin);
    for (const auto& [type, amount, note, date] :
         {std::tuple{"income", 120000.0, "上级拨款（村道硬化）", "2026-01-05"}, std::tuple{"expense", 8650.5, "村道硬化材料费", "2026-01-12"},
          std::tuple{"expense", 1200.0, "办公用品", "2026-02-03"}})
        clerk.post("/api/portal/ledger/records", {{"type", type}, {"amount", amount}, {"note", note}, {"record_date", date}});
    for (const auto& [category, amount, reason] : {std::tuple{"办公用品", 320.0, "打印纸、墨盒"}, std::tuple{"差旅费", 86.0, "去镇里报送材料"}})
        clerk.post("/api/portal/reimburse/records",
                   {{"occur_date", "2026-01-08"}, {"category", category}, {"amount", amount}, {"summary", reason}});
    // One entry two steps on, at 已统计: only its reason and remark are open to change.
    const auto counted = clerk.post("/api/portal/reimburse/records", {{"occur_date", "2026-01-09"}, {"category", "资料费"},
                                                                    {"amount", 45.0}, {"summary", "复印户籍资料"}})
                             .json.value("id", 0);
    for (int step = 0; step < 2; ++step) clerk.post("/api/portal/reimburse/records/" + std::to_string(counted) + "/advance");
}

// Plots of two groups, the first split in three plantings.
void seed_farm(vamor::test::ApiServer& server) {
    auto block = server.storage().block();
    auto& conn = block.conn();
    for (int i = 0; i < 30; ++i)
        conn.execute("INSERT INTO farm_plots(village, group_name, household, id_card, land_area) VALUES(%s,%s,%s,%s,%s)",
                     {"东山村", i % 2 ? "二组" : "一组", "王建国" + std::to_string(i), "430521196001011234", 2.5 + i % 4});
    for (const auto& [name, area] : {std::pair{"王建国0", 1.0}, std::pair{"李秀英", 0.8}, std::pair{"种粮大户张", 0.7}})
        conn.execute("INSERT INTO farm_plantings(plot_id, planter_name, area, early_rice, late_rice) VALUES(1,%s,%s,%s,%s)",
                     {name, area, area, area});
}

// The third household grows to five members with 低保 and 特困 rows: the dossier's member cards
// stand side by side at every size. Added after the one-card rows are made (they count residents).
void seed_large_household(const vamor::test::ApiServer& server) {
    auto block = server.storage().block();
    auto& conn = block.conn();
    using Member = std::tuple<const char*, const char*, const char*, const char*>;
    for (const auto& [name, gender, relation, first17] :
         {Member{"王小明", "男", "子", "43052119880512103"}, Member{"王小红", "女", "女", "43052119910823104"},
          Member{"张桂兰", "女", "母亲", "43052119400303102"}})
        conn.execute("INSERT INTO residents(household_id, name, gender, relation, id_card, phone, identity_info) "
                     "VALUES(3,%s,%s,%s,%s,'13912345678','外出务工（广东省东莞市长安镇）')",
                     {name, gender, relation, vamor::test::id18(first17)});
    conn.execute("INSERT INTO dibao_households(household_id, head_name, category, member_count, monthly_amount) "
                 "VALUES(3, '王建国2', 'B类', 5, 680)");
    conn.execute("INSERT INTO tekun_households(household_id, head_name, support_type, monthly_amount) "
                 "VALUES(3, '王建国2', '分散供养', 300)");
}

// Issued and drafted documents for the documents page's register.
void seed_docs(vamor::test::ApiServer& server) {
    for (int i = 0; i < 3; ++i)
        server.post("/api/portal/docs/issue",
                    {{"template_key", "reside"},
                     {"fields", {{"name", "王建国" + std::to_string(i)}, {"id_card", "430521196001011234"}, {"address", "东山村一组"},
                                 {"purpose", "办理居住证"}}},
                     {"status", i == 2 ? "draft" : "issued"}});
    server.post("/api/portal/docs", {{"kind", "draft"}, {"title", "关于村道维修的情况说明"}, {"body_text", "正文"}, {"status", "draft"}});
}

class ScreensFitTest : public TkTest, public ::testing::WithParamInterface<ScreenSize> {
protected:
    static void SetUpTestSuite() {
        data_ = new vamor::test::TempDir();
        env_.push_back(new vamor::test::ScopedEnv("VAMOR_DATA_DIR", data_->path().string()));
        env_.push_back(new vamor::test::ScopedEnv("VAMOR_CONFIG_DIR", (data_->path() / "config").string()));
        server_ = new vamor::test::ApiServer();
        seed(*server_);
        seed_teams(*server_);
        seed_party(*server_);
        server_->post("/api/head-cards/sync-from-residents", Json::object());  // a one-card row per resident
        seed_large_household(*server_);
        seed_money_books(*server_);
        seed_farm(*server_);
        seed_docs(*server_);
        startup::install_extensions();  // the login page as the program shows it
    }
    static void TearDownTestSuite() {
        delete server_;
        for (auto* e : env_) delete e;
        env_.clear();
        delete data_;
    }

    // Tk on the screen of the wanted size: the test display has one screen per size.
    void SetUp() override {
        const std::string display = platform_display();
        for (int screen = 0; screen < 8 && !rt; ++screen) {
            display_env_.emplace("DISPLAY", display + "." + std::to_string(screen));
            try {
                TkTest::SetUp();
            } catch (const std::exception&) {
                break;  // no such screen
            }
            const auto px = [&](const char* what) { return std::stoi(rt->call({"winfo", what, "."}).text()); };
            if (px("screenwidth") == GetParam().width && px("screenheight") == GetParam().height) break;
            rt.reset();
            display_env_.reset();
        }
        if (!rt) GTEST_SKIP() << "no screen of " << GetParam().name() << " on " << display;
        api().set_base(url());
        // A message box nobody expects would wait for a click for ever: note it and close it.
        watch_message_boxes();
    }
    void TearDown() override {
        app.reset();
        api().set_token("");
        TkTest::TearDown();
        display_env_.reset();
    }

    static std::string platform_display() {
        std::string d = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ":0";
        const auto dot = d.rfind('.');
        if (dot != std::string::npos && d.find(':') < dot) d.erase(dot);
        return d;
    }
    static std::string url() { return "http://127.0.0.1:" + std::to_string(server_->port()); }

    // Boxes over the main window and over any dialog; the next look is booked first, so that a
    // failing look never ends the watch (a box left open waits for a click for ever). While a step
    // expects boxes, each is answered 是 (确定 where it has no 是) and its title noted instead.
    void watch_message_boxes() {
        rt->ui().after(100, [this] { watch_message_boxes(); });
        std::vector<std::string> boxes{".__tk__messagebox"};
        for (const auto& child : rt->call({"winfo", "children", "."}).elements())
            boxes.push_back(child.text() + ".__tk__messagebox");
        for (const auto& box : boxes) {
            if (rt->call({"winfo", "exists", box}).text() != "1" || rt->call({"winfo", "ismapped", box}).text() != "1")
                continue;
            std::string text;
            try {
                text = rt->call({box + ".msg", "cget", "-text"}).text();
            } catch (const std::exception&) {
            }
            if (expecting_boxes) {
                expected_boxes.push_back(rt->call({"wm", "title", box}).text());
                const bool yes = rt->call({"winfo", "exists", box + ".yes"}).text() == "1";
                return void(rt->call({box + (yes ? ".yes" : ".ok"), "invoke"}));
            }
            unexpected.push_back("消息框：" + text);
            for (const auto& w : descendants(*rt, box))
                if (rt->call({"winfo", "class", w}).text() == "TButton") {
                    rt->call({w, "invoke"});
                    break;
                }
            return;
        }
    }

    // Every answer the pages asked the service for has come back and been shown (an answer that
    // asks for another is waited for too).
    void answers_in() {
        do {
            ASSERT_TRUE(pump_until([&] { return rt->ui().answers_due() == 0; }));
            settle();
        } while (rt->ui().answers_due() != 0);
    }
    // Lets deferred layout (wrapping rows, windows growing to their content) finish.
    void settle_layout() {
        settle();
        bool done = false;
        rt->ui().after(60, [&] { done = true; });
        pump_until([&] { return done; });
        settle();
    }
    void check(const std::string& page, const std::string& window) {
        settle_layout();
        for (const auto& p : fit_problems(*rt, window)) problems.push_back(page + ": " + p);
        if (window != "." || kShowsAll().count(page)) shows_what_it_asks(page, window);
        shoot_screen(*rt, page + "_" + GetParam().name() + ".png");
    }
    // A list takes the height its page leaves it: `tree` (a Treeview, scrolled to its top) has room
    // for at least `least` rows below its heading at every size walked, and its rows fill it to its
    // foot (no blank strip under the last row). An empty list is measured from the foot of its
    // heading by the row height of its style.
    void holds_rows(const std::string& page, const std::string& tree, int least) {
        settle_layout();
        const int height = std::stoi(rt->call({"winfo", "height", tree}).text());
        int top = 0, row = 0;
        if (const auto rows = rt->call({tree, "children", ""}).elements(); !rows.empty()) {
            const auto box = rt->call({tree, "bbox", rows.front()}).elements();
            if (box.size() != 4) return void(problems.push_back(page + ": 列表首行不在视野内"));
            top = std::stoi(box[1].text());
            row = std::stoi(box[3].text());
        } else {
            const auto heading_at = [&](int y) { return rt->call({tree, "identify", "region", 4, y}).text() == "heading"; };
            while (top < height && !heading_at(top)) ++top;  // the table's frame
            while (top < height && heading_at(top)) ++top;
            const std::string style = rt->call({tree, "cget", "-style"}).text();
            const std::string rowheight = rt->call({"ttk::style", "lookup", style.empty() ? "Treeview" : style, "-rowheight"}).text();
            if (rowheight.empty()) return void(problems.push_back(page + ": 空列表的行高无从得知"));
            row = std::stoi(rowheight);
        }
        const int room = (height - top) / std::max(1, row);
        if (room < least)
            problems.push_back(page + ": 列表只容 " + std::to_string(room) + " 行（至少 " + std::to_string(least) + " 行）");
        // The table's own frame (a pixel above and below) is no strip.
        if (const int strip = (height - top) % std::max(1, row); strip > 2)
            problems.push_back(page + ": 列表末行下空出 " + std::to_string(strip) + " 像素");
    }
    // The residents whole in view of the residents list `tree` (scrolled to its top): at least
    // `least`, the blank rows between households not counted.
    void holds_residents(const std::string& page, const std::string& tree, int least) {
        settle_layout();
        const int height = std::stoi(rt->call({"winfo", "height", tree}).text());
        int whole = 0;
        for (const auto& item : rt->call({tree, "children", ""}).elements()) {
            const auto box = rt->call({tree, "bbox", item}).elements();
            if (box.size() != 4 || std::stoi(box[1].text()) + std::stoi(box[3].text()) > height) break;
            if (item.text().rfind(kGapPrefix, 0) != 0) ++whole;
        }
        if (whole < least)
            problems.push_back(page + ": 只见 " + std::to_string(whole) + " 位居民（至少 " + std::to_string(least) + " 位）");
    }
    // The rows every list shows in a window the screen's height less a title bar: 8 at 720 pixels,
    // 10 from 768.
    int least_list_rows() const { return GetParam().height < 768 ? 8 : 10; }
    // Runs `look` with the main window `height` pixels high and the screen's width, as a window
    // manager leaves a maximised window, then gives the window the whole screen again.
    void at_height(int height, const std::function<void()>& look) {
        const auto px = [&](const char* what) { return std::stoi(rt->call({"winfo", what, "."}).text()); };
        const auto resize = [&](int h) {
            rt->call({"wm", "geometry", ".", std::to_string(px("screenwidth")) + "x" + std::to_string(h) + "+0+0"});
            EXPECT_TRUE(pump_until([&] { return px("height") == h; })) << h << " px high";
            settle_layout();
        };
        resize(height);
        look();
        resize(px("screenheight"));
    }
    // The dialogs and form pages that a clerk fills in: every field, box and button in view as
    // they open, at every size walked.
    static const std::set<std::string>& kShowsAll() {
        static const std::set<std::string> pages{
            "form_password", "form_backup", "form_backup_disk", "form_restore", "form_upload_backup", "form_clear_database",
            "form_db_crypto", "form_db_crypto_on", "form_update_latest", "form_ledger", "form_ledger_expense",
            "form_ledger_edit", "form_reimburse", "form_reimburse_counted", "form_reimburse_categories",
            "form_reimburse_bundle", "form_notice", "form_farm_clear", "farm_dashboard", "farm_village_summary",
            "farm_planter_summary", "form_add_user", "form_update_newer", "form_update_long_notes", "form_party_member", "form_party_award",
            "form_party_branch", "picker_party_member", "form_team_add", "form_team_edit", "form_team_stationed",
            "form_team_grid_worker", "page_village", "form_dispute_add", "form_dispute_update",
            "form_head_card", "picker_head_card", "form_farm_row", "picker_docs", "form_group", "picker_group_leader",
            "form_household_group", "form_resident_simple", "form_member_simple", "form_veteran", "form_visit",
            "form_benefit", "picker_resident", "picker_household", "form_household"};
        return pages;
    }
    // A dialog opens tall enough for all it holds and scrolls only where the screen is too small
    // for it: what its box holds out of view is a fault unless the window is as tall as a dialog
    // may be, and never for the dialogs of kShowsAll.
    void shows_what_it_asks(const std::string& page, const std::string& window) {
        const auto hidden = scrolled_out_of_view(*rt, window);
        if (hidden.empty()) return;
        const auto px = [&](const char* what) { return std::stoi(rt->call({"winfo", what, window}).text()); };
        const int tallest = fit_dialog_size(px("screenwidth"), px("screenheight"), 0, 0, 1 << 20, 1 << 20).height;
        const bool full = px("height") >= tallest;
        if (full && !kShowsAll().count(page)) return;
        for (const auto& h : hidden)
            problems.push_back(page + ": " + h + (full ? "" : "（窗口高 " + std::to_string(px("height")) + "，可到 " +
                                                                    std::to_string(tallest) + "）"));
    }
    // The dialog titled `title` once it is shown, checked as `page`, then closed.
    void check_dialog(const std::string& page, const std::string& title) {
        std::string w;
        EXPECT_TRUE(pump_until([&] {
            w = window_titled(title);
            return !w.empty() && rt->call({"winfo", "ismapped", w}).text() == "1";
        })) << title;
        if (w.empty()) return;
        check(page, w);
        rt->call({"destroy", w});
    }
    std::string window_titled(const std::string& title) {
        for (const auto& child : rt->call({"winfo", "children", "."}).elements())
            if (rt->call({"winfo", "toplevel", child}).text() == child.text() &&
                rt->call({"wm", "title", child}).text() == title)
                return child.text();
        return {};
    }
    std::string button_on(const tk::Widget& page, const std::string& text) {
        for (const auto& w : descendants(*rt, page.path()))
            if (rt->call({"winfo", "class", w}).text() == "Button" && rt->call({w, "cget", "-text"}).text() == text)
                return w;
        return {};
    }
    bool list_loaded(MainPage& main, const std::string& kind) {
        return pump_until([&] {
            const ListPage& lp = main.list_pages.at(kind);
            return lp.load_seq > 0 && lp.shown_seq == lp.load_seq;
        });
    }
    bool on_screen(const std::string& w) {
        const auto px = [&](const char* what, const std::string& of) {
            return std::stoi(rt->call({"winfo", what, of}).text());
        };
        return rt->call({"winfo", "viewable", w}).text() == "1" && px("rooty", w) + px("height", w) <= px("height", ".") &&
               px("rooty", w) >= 0;
    }

    // Notes of work running in the background over the page shown, one and then two (downloads,
    // each naming its backup): neither covers a control of the main window, each lies whole in it,
    // and the page stays where it was.
    void notes_cover_nothing(MainPage& main, const std::string& page) {
        static const std::set<std::string> controls{"Button", "TButton", "Checkbutton", "TCheckbutton", "Radiobutton",
                                                    "TRadiobutton", "Entry", "TEntry", "TCombobox", "Spinbox", "TSpinbox",
                                                    "Scrollbar", "TScrollbar", "Listbox", "Treeview", "Text"};
        const auto box = [&](const std::string& w) {
            const auto px = [&](const char* what) { return std::stoi(rt->call({"winfo", what, w}).text()); };
            return std::array<int, 4>{px("rootx"), px("rooty"), px("rootx") + px("width"), px("rooty") + px("height")};
        };
        settle_layout();
        const auto body = box(main.body.path());
        std::vector<std::function<void()>> shown;
        for (const char* text : {"正在下载备份 20261217_101500…", "正在下载备份 20261216_093000_2_upload…"}) {
            shown.push_back(show_working(main.widget(), text));
            settle_layout();
            EXPECT_EQ(box(main.body.path()), body) << page << " with " << shown.size() << " notes";
            const auto window = box(".");
            std::vector<std::string> notes, others;
            for (const auto& w : descendants(*rt, "."))
                (rt->call({"winfo", "class", w}).text() == "VamorWorkingNote" ? notes : others).push_back(w);
            EXPECT_EQ(notes.size(), shown.size()) << page;
            for (const auto& note : notes) {
                const auto n = box(note);
                if (n[0] < window[0] || n[1] < window[1] || n[2] > window[2] || n[3] > window[3])
                    problems.push_back(page + ": " + note + " 提示不在窗口内");
                for (const auto& w : others) {
                    if (!controls.count(rt->call({"winfo", "class", w}).text()) || rt->call({"winfo", "viewable", w}).text() != "1")
                        continue;
                    const auto c = box(w);
                    if (std::max(n[0], c[0]) < std::min(n[2], c[2]) && std::max(n[1], c[1]) < std::min(n[3], c[3]))
                        problems.push_back(page + ": " + note + " 提示盖住了 " + w + " " + rt->call({"winfo", "class", w}).text());
                }
            }
        }
        shoot_screen(*rt, page + "_notes_" + GetParam().name() + ".png");
        for (const auto& done : shown) done();
    }

    void login_pages();
    void wrong_password_shows_its_message();
    MainPage& sign_in();
    void sidebar_under_a_panel();
    void list_pages(MainPage& main);
    void plain_lists(MainPage& main);
    void households_reach_their_last_page(MainPage& main);
    void forms(MainPage& main);
    void household_windows(MainPage& main);
    void household_wizards(MainPage& main);
    void veteran_editor(MainPage& main);
    void house_map(MainPage& main);
    void office_and_group_pages(MainPage& main);
    void organisation_pages(MainPage& main);
    void assistant_cards(MainPage& main);
    void village_affairs(MainPage& main);
    void insurance_check(MainPage& main);
    void admin_pages(MainPage& main);
    void update_progress(MainPage& main);
    void assistant_tools(MainPage& main);
    void unlock_dialog();
    void close_prompt();

    static vamor::test::ApiServer* server_;
    static vamor::test::TempDir* data_;
    static std::vector<vamor::test::ScopedEnv*> env_;
    std::optional<vamor::test::ScopedEnv> display_env_;
    std::unique_ptr<App> app;
    std::vector<std::string> problems, unexpected;
    bool expecting_boxes = false;
    std::vector<std::string> expected_boxes;  // titles of the boxes answered while expecting them
};

vamor::test::ApiServer* ScreensFitTest::server_ = nullptr;
vamor::test::TempDir* ScreensFitTest::data_ = nullptr;
std::vector<vamor::test::ScopedEnv*> ScreensFitTest::env_;

void ScreensFitTest::login_pages() {
    app = std::make_unique<App>(*rt, [] { return url(); }, [] { return false; });
    ASSERT_TRUE(pump_until([&] { return app->boot_ready(); }));
    // Nothing maximises a window here: the window takes the screen's size itself.
    ASSERT_TRUE(pump_until([&] {
        return rt->call({"winfo", "width", "."}).text() == std::to_string(GetParam().width) &&
               rt->call({"winfo", "height", "."}).text() == std::to_string(GetParam().height);
    }));
    check("login", ".");
    // Account, password and 进入系统 together, none of them scrolled out of the card.
    LoginPage& login = *app->login_page();
    const auto px = [&](const char* what, const std::string& w) { return std::stoi(rt->call({"winfo", what, w}).text()); };
    const std::string fields = rt->call({"winfo", "parent", rt->call({"winfo", "parent", login.username().widget().path()})}).text();
    for (const std::string& w : {login.username().widget().path(), login.password().widget().path()}) {
        EXPECT_TRUE(on_screen(w)) << w;
        EXPECT_GE(px("rooty", w), px("rooty", fields)) << w;
        EXPECT_LE(px("rooty", w) + px("height", w), px("rooty", fields) + px("height", fields)) << w;
    }
    EXPECT_TRUE(on_screen(login.login_button().path()));
}

void ScreensFitTest::wrong_password_shows_its_message() {
    LoginPage& login = *app->login_page();
    login.on_conn_mode("连接其他电脑");
    login.address().set(url());
    login.username().set("admin");
    login.password().set("wrong-password");
    login.do_login();
    ASSERT_TRUE(pump_until([&] { return login.message_label().cget("-text") != ""; }));
    settle_layout();
    EXPECT_EQ(login.message_label().cget("-text"), "账号或密码错误");
    EXPECT_TRUE(on_screen(login.message_label().path()));
    check("login_wrong_password", ".");
}

MainPage& ScreensFitTest::sign_in() {
    api().set_base(url());  // the login page's brand request pointed it at the local service
    api().set_token(server_->token(As::admin));
    Json user = server_->user_record(As::admin);
    user["_org"] = Json{{"display_title", "本村（单机版）"}, {"subtitle", "数字乡村 · 智治"}};
    user["_must_change_password"] = false;
    app->show_main(user);
    MainPage& main = *app->main_page();
    EXPECT_TRUE(pump_until([&] { return main.pages.count("workbench") > 0; }));
    main.apply_org_brand();
    check("main", ".");
    return main;
}

// A maximised window is lower than the screen by a desktop panel and its title bar (taken as the
// margin a dialog keeps): the sidebar still shows its two lowest buttons whole.
void ScreensFitTest::sidebar_under_a_panel() {
    const auto px = [&](const char* what, const std::string& w) { return std::stoi(rt->call({"winfo", what, w}).text()); };
    const int work = fit_dialog_size(px("screenwidth", "."), px("screenheight", "."), 0, 0, 1 << 20, 1 << 20).height;
    at_height(work, [&] {
        for (const std::string text : {"修改密码", "复制手机地址"}) {
            std::string button;
            for (const auto& w : descendants(*rt, "."))
                if (rt->call({"winfo", "class", w}).text() == "Button" && rt->call({w, "cget", "-text"}).text() == text) button = w;
            ASSERT_FALSE(button.empty()) << text;
            EXPECT_TRUE(on_screen(button)) << text << " " << work << " px high";
            EXPECT_GE(px("height", button), px("reqheight", button)) << text;
        }
        shoot_screen(*rt, "main_under_panel_" + GetParam().name() + ".png");
    });
}

// The lists as a clerk sees them under a window manager: the window is the screen less its title
// bar, and every list shows its rows below controls that are all whole.
void ScreensFitTest::list_pages(MainPage& main) {
    at_height(GetParam().height - kTitleBar, [&] {
        for (const std::string& kind : LIST_KINDS()) {
            main.show_kind(kind);
            ASSERT_TRUE(list_loaded(main, kind)) << kind;
            check("list_" + kind, ".");
            holds_rows("list_" + kind, main.list_pages.at(kind).tree.view().path(), least_list_rows());
            if (kind == "residents") {
                holds_residents("list_" + kind, main.list_pages.at(kind).tree.view().path(), least_list_rows());
                notes_cover_nothing(main, "list_" + kind);
            }
        }
    });
}

// The pages that are lists under a bar of their own, seen as list_pages sees the lists.
void ScreensFitTest::plain_lists(MainPage& main) {
    at_height(GetParam().height - kTitleBar, [&] {
        for (const std::string kind : {"visits", "change_logs", "recycle", "notices", "disputes", "grids", "committee_members",
                                       "stationed_cadres", "finance_team", "grid_workers", "op_logs", "users"}) {
            main.show_kind(kind);
            answers_in();
            check("page_" + kind, ".");
            for (const auto& w : descendants(*rt, main.pages.at(kind).path()))
                if (rt->call({"winfo", "class", w}).text() == "Treeview") holds_rows("page_" + kind, w, least_list_rows());
        }
    });
}

void ScreensFitTest::households_reach_their_last_page(MainPage& main) {
    main.show_kind("households");
    ASSERT_TRUE(list_loaded(main, "households"));
    const std::string next = button_on(main.pages.at("households"), "下一页");
    ASSERT_FALSE(next.empty());
    for (int page = 2; page <= 3; ++page) {
        ASSERT_TRUE(on_screen(next));
        rt->call({next, "invoke"});
        ASSERT_TRUE(list_loaded(main, "households"));
    }
    const ListPage& lp = main.list_pages.at("households");
    EXPECT_EQ(lp.page_label->cget("-text"), paging_text(kHouseholds, 3));
    EXPECT_TRUE(on_screen(lp.page_label->path()));
    EXPECT_EQ(lp.tree.items().size(), 1u);
}

void ScreensFitTest::forms(MainPage& main) {
    const auto dialog = [&](const std::string& page, const DialogShell& shell) {
        check(page, shell.window.path());
        shell.close();
    };
    house_form(main);
    const std::string house = window_titled("新增房屋");
    ASSERT_FALSE(house.empty());
    check("form_house", house);
    rt->call({"destroy", house});
    dialog("form_household", household_form(main).shell);
    dialog("form_export_residents", export_residents_dialog(main).shell);
    dialog("form_resident", resident_form(main).shell);
    // The pickers search at once; their tables fill before the look.
    for (const auto& [page, kind] : {std::pair{"picker_resident", "veterans"}, std::pair{"picker_household", "dibao_households"}}) {
        const TabDef& def = *find_tab_def(kind);
        const PickerView v = def.pick == "resident" ? pick_resident_special(main, def) : pick_household_special(main, def);
        EXPECT_TRUE(pump_until([&] { return !rt->call({v.table.path(), "children", ""}).elements().empty(); })) << page;
        dialog(page, v.shell);
    }
}

void ScreensFitTest::household_windows(MainPage& main) {
    // The windows load in the background; the history columns arrive last.
    const auto loaded = [&](const std::string& title, const std::string& text) {
        std::string window;
        EXPECT_TRUE(pump_until([&] {
            window.clear();
            for (const auto& child : rt->call({"winfo", "children", "."}).elements())
                if (rt->call({"winfo", "toplevel", child}).text() == child.text() &&
                    rt->call({"wm", "title", child}).text().rfind(title, 0) == 0)
                    window = child.text();
            if (window.empty()) return false;
            for (const auto& w : descendants(*rt, window))
                if (rt->call({"winfo", "class", w}).text() == "Label" && rt->call({w, "cget", "-text"}).text().rfind(text, 0) == 0)
                    return true;
            return false;
        })) << title;
        return window;
    };
    const auto look = [&](const std::string& page, const std::string& window) {
        if (window.empty()) return;
        check(page, window);
        rt->call({"destroy", window});
    };
    const auto px = [&](const char* what, const std::string& w) { return std::stoi(rt->call({"winfo", what, w}).text()); };
    // The member cards side by side, each 280 to 400 pixels wide, 2 to 4 columns, every chip inside
    // its card: a household of two and one of five.
    // The member cards of `dossier`: each card is the third parent of its header label.
    const auto cards_of = [&](const std::string& dossier) {
        std::vector<std::string> cards;
        for (const auto& w : descendants(*rt, dossier))
            if (rt->call({"winfo", "class", w}).text() == "Label" && rt->call({w, "cget", "-text"}).text().ends_with("人员信息")) {
                std::string card = w;
                for (int up = 0; up < 3; ++up) card = rt->call({"winfo", "parent", card}).text();
                cards.push_back(card);
            }
        return cards;
    };
    const auto member_cards = [&](const std::string& dossier, std::size_t members) {
        // Placed once every card is built and the grid has laid them out at the dossier's width.
        EXPECT_TRUE(pump_until([&] {
            const auto cards = cards_of(dossier);
            return cards.size() == members && std::all_of(cards.begin(), cards.end(), [&](const std::string& c) {
                       return rt->call({"winfo", "manager", c}).text() == "grid" && rt->call({"winfo", "ismapped", c}).text() == "1";
                   });
        })) << dossier;
        settle_layout();
        std::vector<std::string> names;
        std::set<int> columns;
        for (const auto& w : descendants(*rt, dossier)) {
            if (rt->call({"winfo", "class", w}).text() != "Label") continue;
            const std::string text = rt->call({w, "cget", "-text"}).text();
            if (text == "姓名") names.push_back(w);
            if (!text.ends_with("人员信息")) continue;
            // header label → header → the card's body → the card
            std::string card = w;
            for (int up = 0; up < 3; ++up) card = rt->call({"winfo", "parent", card}).text();
            EXPECT_GE(px("width", card), 280) << card;
            EXPECT_LE(px("width", card), 400 + 24) << card;
            columns.insert(px("rootx", card));
            const int right = px("rootx", card) + px("width", card);
            for (const auto& part : descendants(*rt, card)) {
                if (rt->call({"winfo", "ismapped", part}).text() != "1") continue;
                EXPECT_LE(px("rootx", part) + px("width", part), right) << part << " " << members << " members";
            }
        }
        ASSERT_EQ(names.size(), members);
        // At least two cards in the first row (the head's card has a thicker border).
        int top = px("rooty", names[0]), first_row = 0;
        for (const auto& n : names) top = std::min(top, px("rooty", n));
        for (const auto& n : names) first_row += px("rooty", n) - top <= 4 ? 1 : 0;
        EXPECT_GE(first_row, 2);
        EXPECT_GE(columns.size(), 2u);
        EXPECT_LE(columns.size(), 4u);
    };
    open_dossier(main, 1);
    const std::string dossier = loaded("一户一档", "巡查记录（1）");
    member_cards(dossier, 2);
    look("dossier", dossier);
    open_dossier(main, 3);
    const std::string large = loaded("一户一档", "家庭成员卡片（5）");
    member_cards(large, 5);
    look("dossier_five_members", large);
    open_resident_card(main, 1);
    const std::string card = loaded("人员卡片 · ", "附件 / 证件（0）");
    // The ID-photo panel shows its preview once loaded; the pen editor opens over the card.
    EXPECT_TRUE(pump_until([&] {
        for (const auto& w : descendants(*rt, card))
            if (rt->call({"winfo", "class", w}).text() == "Label" && rt->call({w, "cget", "-text"}).text() == "暂无证件照")
                return true;
        return false;
    }));
    // The ID-photo panel stands beside the card: the person's 姓名, 身份证 and 电话 show without scrolling.
    if (!card.empty()) {
        settle_layout();
        std::string canvas;
        for (const auto& w : descendants(*rt, card))
            if (rt->call({"winfo", "class", w}).text() == "Canvas" && !rt->call({w, "cget", "-yscrollcommand"}).text().empty())
                canvas = w;
        ASSERT_FALSE(canvas.empty());
        EXPECT_EQ(rt->call({canvas, "yview"}).elements().at(0).text(), "0.0");
        for (const std::string chip : {"姓名", "身份证", "电话"}) {
            std::string label;
            for (const auto& w : descendants(*rt, card))
                if (label.empty() && rt->call({"winfo", "class", w}).text() == "Label" && rt->call({w, "cget", "-text"}).text() == chip)
                    label = w;
            ASSERT_FALSE(label.empty()) << chip;
            EXPECT_EQ(rt->call({"winfo", "viewable", label}).text(), "1") << chip;
            EXPECT_LE(px("rooty", label) + px("height", label), px("rooty", canvas) + px("height", canvas)) << chip;
        }
    }
    look("resident_card", card);
    open_resident_card(main, 1);
    const std::string pen_card = loaded("人员卡片 · ", "附件 / 证件（0）");
    if (const auto editor = pen_editor(main, tk::Widget(*rt, pen_card), "户主耕地", *pen_field("户主耕地"), "2.75", 1, 1)) {
        check("form_card_pen", editor->window.path());
        rt->call({"destroy", editor->window.path()});
    }
    rt->call({"destroy", pen_card});
    for (const auto& [page, hid] : {std::pair{"form_resident_simple", std::optional<std::int64_t>()},
                                    std::pair{"form_member_simple", std::optional<std::int64_t>(1)}}) {
        const SimpleAddView v = simple_add_form(main, hid);
        check(page, v.shell.window.path());
        v.shell.close();
    }
    const UploadView upload = upload_attachment_form(main, "household", 1, data_->path() / "户口页扫描件.png", std::nullopt);
    check("form_upload_attachment", upload.shell.window.path());
    upload.shell.close();
}

void ScreensFitTest::house_map(MainPage& main) {
    // No tile server: the map stays dark, nothing reaches the internet.
    const std::vector<TileLayer> layers{{"autonavi", "高德卫星（快）", "http://127.0.0.1:9/{z}/{x}/{y}", 18, true}};
    const auto m = open_house_map(main, layers, data_->path() / "map_tiles.db");
    EXPECT_TRUE(pump_until([&] { return m->loads_done >= 2 && m->listed(); }));
    check("house_map", m->window.path());
    holds_rows("house_map", m->list->view().path(), 7);
    rt->call({"destroy", m->window.path()});
}

void ScreensFitTest::veteran_editor(MainPage& main) {
    const VeteranEditView v = veteran_edit_dialog(
        main, Json{{"id", 1}, {"name", "王建国0"}, {"id_card", "430521195001011234"}, {"service_status", "优抚对象"},
                   {"service_status_raw", "退役军人"}, {"enlist_date", "1970-12-01"}, {"merit_info", "三等功"}});
    check("form_veteran", v.shell.window.path());
    v.shell.close();
}

void ScreensFitTest::household_wizards(MainPage& main) {
    // Each wizard at its confirmation step: the preview painted, the confirm button in reach.
    const auto shown = [&](const std::string& page, const DialogShell& shell, const std::function<bool()>& ready) {
        EXPECT_TRUE(pump_until(ready)) << page;
        check(page, shell.window.path());
        shell.close();
    };
    const auto change = change_head_dialog(main, 1);
    shown("wizard_change_head", change->shell, [&] { return !change->entries.empty(); });
    const auto split = split_household_dialog(main, 1);
    shown("wizard_split", split->shell, [&] { return !split->ticks.empty(); });
    const auto merge = merge_household_dialog(main, 1);
    merge->search->set("DS100001");
    search_merge_candidates(main, merge);
    shown("wizard_merge", merge->shell, [&] { return !merge->bindings.empty(); });

    const auto dialog = [&](const std::string& page, const EventForm& f) {
        check(page, f.shell.window.path());
        f.shell.close();
    };
    dialog("form_decease", decease_resident_dialog(main, 1, "王建国0"));
    dialog("form_batch_decease", batch_decease_dialog(main, {1, 2}));
    dialog("form_batch_move", batch_move_dialog(main, {1, 2}));
    dialog("form_move_resident", *move_resident_dialog(main));
    const Json household{{"is_vacant", 1}, {"actual_address", "东山村幸福路128号"}, {"land_area", 2.75},
                         {"head_name", "王建国0"}, {"household_no", "DS100000"}};
    dialog("form_household_flags", edit_household_flags_dialog(main, 1, household));
    dialog("form_household_land", edit_household_land_dialog(main, 1, household));
}

void ScreensFitTest::office_and_group_pages(MainPage& main) {
    for (const char* kind : {"buildings", "reports"}) {
        main.show_kind(kind);
        answers_in();
        check(std::string("page_") + kind, ".");
    }
    const auto dialog = [&](const std::string& page, const DialogShell& shell) {
        check(page, shell.window.path());
        shell.close();
    };
    const GroupFormView group = group_form(main, Json{{"id", 1}, {"name", "东山村第一村民小组"}, {"sort_order", 1}});
    const LeaderPickerView picker = leader_picker(main, group.fields.at("leader_name"));
    EXPECT_TRUE(pump_until([&] { return !picker.table.items().empty(); }));
    dialog("picker_group_leader", picker.shell);
    dialog("form_group", group.shell);
    const GroupChoiceView choice = set_household_group_dialog(main, 1, Json{{"group_id", 1}, {"head_name", "王建国0"}});
    EXPECT_TRUE(pump_until([&] { return choice.save.cget("-state") == "normal"; }));
    dialog("form_household_group", choice.shell);
    main.show_kind("groups");
    ASSERT_TRUE(list_loaded(main, "groups"));
    rt->call({main.list_pages.at("groups").tree.view().path(), "selection", "set", "1"});
    main.run_action("open_group_households", "groups");
    std::string households;
    EXPECT_TRUE(pump_until([&] { return !(households = window_titled("东山村第一村民小组 · 户籍户（201）")).empty(); }));
    if (!households.empty()) {
        check("group_households", households);
        rt->call({"destroy", households});
    }
    dialog("form_visit", add_visit_dialog(main, 1)->shell);
    const auto link = family_link_dialog(main, 1);
    EXPECT_TRUE(pump_until([&] { return link->candidate.has_value(); }));
    dialog("form_family_link", link->shell);
    // The second household's head and spouse are not linked yet: one suggestion.
    const auto smart = family_smart_link_dialog(main, 3);
    EXPECT_TRUE(pump_until([&] { return smart->checks.size() == 1; }));
    dialog("form_smart_link", smart->shell);
    dialog("form_benefit", add_benefit_dialog(main, 1, Json{{"name", "王建国0"}, {"id_card", "430521195001011234"}}).shell);
}

void ScreensFitTest::organisation_pages(MainPage& main) {
    const auto table_of = [&](const std::string& kind, std::size_t index) {
        std::vector<std::string> views;
        for (const auto& w : descendants(*rt, main.pages.at(kind).path()))
            if (rt->call({"winfo", "class", w}).text() == "Treeview") views.push_back(w);
        // In the order they were made: each widget's name ends in a rising number.
        const auto made = [](const std::string& path) { return std::stoll(path.substr(path.rfind(".w") + 2)); };
        std::sort(views.begin(), views.end(), [&](const auto& a, const auto& b) { return made(a) < made(b); });
        return index < views.size() ? views[index] : std::string();
    };
    // Selects the first row of a table once it is filled and its reload has come: the page was
    // shown again just before, and a reload empties the table and its selection.
    const auto first_row = [&](const std::string& view) {
        const auto selected = [&] { return !rt->call({view, "selection"}).elements().empty(); };
        for (int attempt = 0; attempt < 20; ++attempt) {
            EXPECT_TRUE(pump_until([&] { return !rt->call({view, "children", ""}).elements().empty(); })) << view;
            const auto rows = rt->call({view, "children", ""}).elements();
            if (rows.empty()) return;
            rt->call({view, "selection", "set", rows.front()});
            answers_in();
            if (selected()) return;
        }
        ADD_FAILURE() << "no row stays selected in " << view;
    };
    // Presses a page's button and looks at the window it opens.
    const auto dialog = [&](const std::string& kind, const std::string& button, const std::string& title,
                            const std::string& shot) {
        const std::string b = button_on(main.pages.at(kind), button);
        EXPECT_FALSE(b.empty()) << kind << " " << button;
        if (b.empty()) return;
        rt->call({b, "invoke"});
        std::string window;
        const auto titled = [&] {
            for (const auto& child : rt->call({"winfo", "children", "."}).elements())
                if (rt->call({"winfo", "toplevel", child}).text() == child.text() &&
                    rt->call({"wm", "title", child}).text().rfind(title, 0) == 0)
                    return child.text();
            return std::string();
        };
        EXPECT_TRUE(pump_until([&] { return !(window = titled()).empty(); })) << title;
        if (window.empty()) return;
        answers_in();  // choices and searches arrive from the service
        check(shot, window);
        rt->call({"destroy", window});
    };

    main.show_kind("party_members");
    const std::string members = table_of("party_members", 1);
    first_row(members);
    check("page_party_members", ".");
    // The branch list and the roster as the lists are seen (list_pages).
    at_height(GetParam().height - kTitleBar, [&] {
        holds_rows("page_party_members", table_of("party_members", 0), least_list_rows());
        holds_rows("page_party_members", members, least_list_rows());
        shoot_screen(*rt, "page_party_members_under_title_bar_" + GetParam().name() + ".png");
    });
    dialog("party_members", "转为…", "转换状态 · ", "form_party_convert");
    first_row(members);
    dialog("party_members", "编辑", "编辑 · ", "form_party_member");
    first_row(members);
    dialog("party_members", "登记优秀", "优秀党员评选", "form_party_award");
    dialog("party_members", "加入正式党员", "加入正式党员 → 党建", "picker_party_member");
    dialog("party_members", "新增", "新增党支部", "form_party_branch");
    // Shows the party page's list named `text`.
    const auto segment = [&](const std::string& text) {
        for (const auto& w : descendants(*rt, main.pages.at("party_members").path()))
            if (rt->call({"winfo", "class", w}).text() == "TRadiobutton" && rt->call({w, "cget", "-text"}).text() == text)
                return void(rt->call({w, "invoke"}));
        ADD_FAILURE() << "no list " << text;
    };
    segment("优秀评选");
    answers_in();
    check("page_party_awards", ".");
    if (const auto bind = bind_party_branch_dialog(main, 1, Json{{"name", "王建国0"}},
                                                   Json{{"party_member", {{"party_branch_id", 1}, {"party_status", "正式党员"}}}})) {
        EXPECT_TRUE(pump_until([&] { return bind->save.cget("-state") == "normal"; }));
        check("form_party_binding", bind->shell.window.path());
        bind->shell.close();
    }

    main.show_kind("committee_members");
    dialog("committee_members", "添加村委成员", "添加村委成员", "form_team_add");
    first_row(table_of("committee_members", 0));
    dialog("committee_members", "编辑", "编辑村委成员 · ", "form_team_edit");
    main.show_kind("stationed_cadres");
    dialog("stationed_cadres", "添加驻村干部", "添加驻村干部", "form_team_stationed");
    main.show_kind("grid_workers");
    first_row(table_of("grid_workers", 0));
    dialog("grid_workers", "编辑", "编辑网格员 · ", "form_team_grid_worker");
    main.show_kind("grids");
    dialog("grids", "新建网格", "新建网格", "form_grid");
    first_row(table_of("grids", 0));
    dialog("grids", "分配网格员", "分配网格员", "form_grid_staff");
    main.show_kind("disputes");
    dialog("disputes", "登记", "登记调解/诉求", "form_dispute_add");
    first_row(table_of("disputes", 0));
    dialog("disputes", "更新状态", "更新调解/诉求", "form_dispute_update");

    // The tables that stand beside another, with their rows (the first row of the left one
    // chosen): every column in view without sideways scrolling, none narrower than its heading.
    const struct {
        const char* kind;
        const char* list;  // the party page's list shown
        std::vector<std::size_t> tables;
    } beside[] = {{"grids", "", {0, 1}}, {"party_members", "正式党员", {0, 1}}, {"party_members", "优秀评选", {0, 2}}};
    for (const auto& b : beside) {
        main.show_kind(b.kind);
        if (*b.list) segment(b.list);
        first_row(table_of(b.kind, 0));
        for (const std::size_t t : b.tables) {
            const std::string table = table_of(b.kind, t);
            EXPECT_TRUE(pump_until([&] { return !rt->call({table, "children", ""}).elements().empty(); })) << b.kind << " " << t;
            settle_layout();
            for (const auto& p : columns_out_of_view(*rt, table)) problems.push_back(std::string("page_") + b.kind + ": " + p);
        }
    }
}

void ScreensFitTest::assistant_cards(MainPage& main) {
    main.show_kind("assistant_home");
    // The card grid lays itself out 100 ms after the last change of its size.
    bool laid_out = false;
    rt->ui().after(250, [&] { laid_out = true; });
    pump_until([&] { return laid_out; });
    check("assistant_home", ".");
    if (GetParam().width != 1366) return;
    // A click on a card's description opens its page, not only the 进入 button.
    const NavMenu* assistant = nullptr;
    for (const NavMenu& m : main.menus)
        if (m.id == "assistant") assistant = &m;
    ASSERT_TRUE(assistant && !assistant->feature_cards.empty());
    const FeatureCard& card = assistant->feature_cards.front();
    std::string desc;
    for (const auto& w : descendants(*rt, main.pages.at("assistant_home").path()))
        if (rt->call({"winfo", "class", w}).text() == "Label" && rt->call({w, "cget", "-text"}).text() == card.desc) desc = w;
    ASSERT_FALSE(desc.empty());
    rt->call({"event", "generate", desc, "<ButtonPress-1>", "-x", 4, "-y", 4});
    rt->call({"event", "generate", desc, "<ButtonRelease-1>", "-x", 4, "-y", 4});
    settle();
    EXPECT_EQ(main.current_kind, card.kind);
}

void ScreensFitTest::village_affairs(MainPage& main) {
    main.show_kind("workbench");
    // The figures, the to-dos and the notices arrive from the service.
    EXPECT_TRUE(pump_until([&] {
        const auto wb = workbench_state(main);
        return wb && wb->painted >= 1 && wb->todo_paints >= 1;
    }));
    check("workbench", ".");
    const NoticeFormView form = notice_form(main);
    check("form_notice", form.shell.window.path());
    form.shell.close();
    const DialogShell viewer = show_notice(main, Json{{"title", "关于开展春季森林防火巡查的通知"}, {"content", "各组于本周内完成巡查。"},
                                                      {"author_name", "管理员"}, {"created_at", "2026-03-02 08:30:00"}},
                                           NoticeViewer::workbench);
    check("notice_viewer", viewer.window.path());
    viewer.close();
    main.show_kind("dashboard");
    EXPECT_TRUE(pump_until([&] {
        for (const auto& w : descendants(*rt, main.pages.at("dashboard").path()))
            if (rt->call({"winfo", "class", w}).text() == "Label" && rt->call({w, "cget", "-text"}).text().rfind("统计日 ", 0) == 0)
                return true;
        return false;
    }));
    check("dashboard", ".");
    // A drill-down whose death dates have no control on the page: the count line names them whole.
    const std::uint64_t before = main.list_pages.at("residents").load_seq;
    main.stat_goto("residents", {.life_status = "去世", .death_from = "2026-01-01", .death_to = "2026-12-31"});
    EXPECT_TRUE(pump_until([&] {
        const ListPage& lp = main.list_pages.at("residents");
        return lp.load_seq >= before + 2 && lp.shown_seq == lp.load_seq;
    }));
    check("list_residents_death_dates", ".");
    EXPECT_TRUE(on_screen(main.list_pages.at("residents").page_label->path()));
    main.show_kind("screen");
    check("page_screen", ".");
    const auto screen = open_analytics_screen(main);
    EXPECT_TRUE(pump_until([&] { return screen->answers >= 1; }));
    check("analytics_window", screen->window.path());
    rt->call({"destroy", screen->window.path()});
    // Each run's summary replaces the page's first line.
    for (const auto& [kind, button, summary] :
         {std::tuple{"duplicates", "开始扫描", "共 "}, std::tuple{"checkup", "开始体检", "健康分 "}}) {
        main.show_kind(kind);
        const std::string run = button_on(main.pages.at(kind), button);
        ASSERT_FALSE(run.empty()) << kind;
        rt->call({run, "invoke"});
        EXPECT_TRUE(pump_until([&, summary = std::string(summary)] {
            for (const auto& w : descendants(*rt, main.pages.at(kind).path()))
                if (rt->call({"winfo", "class", w}).text() == "Label" &&
                    rt->call({w, "cget", "-text"}).text().rfind(summary, 0) == 0)
                    return true;
            return false;
        })) << kind;
        check(std::string("page_") + kind, ".");
    }
}

void ScreensFitTest::insurance_check(MainPage& main) {
    main.show_kind("yibao_check");
    const auto state = [&] { return check_state(main); };
    EXPECT_TRUE(pump_until([&] { return state() && state()->loads_shown >= 1; }));
    check("page_yibao_check", ".");
    // The roster's 收录 and 摘要 columns lie inside its pane beside the site, scrolled to nothing.
    if (state()) {
        const std::string view = state()->tree->view().path();
        auto shown = rt->call({view, "cget", "-displaycolumns"}).elements();
        if (shown.size() == 1 && shown[0].text() == "#all") shown = rt->call({view, "cget", "-columns"}).elements();
        int right = 0;
        std::map<std::string, int> edge;
        for (const auto& c : shown) edge[c.text()] = right += std::stoi(rt->call({view, "column", c, "-width"}).text());
        const int width = std::stoi(rt->call({"winfo", "width", view}).text());
        for (const char* column : {"name", "id_card", "group_name", "status", "note"})
            EXPECT_LE(edge[column], width) << column << " at " << GetParam().name();
    }
    open_filter_window(main, state());
    std::string filter;
    EXPECT_TRUE(pump_until([&] { return !(filter = window_titled("湘医保 · 筛选与导出")).empty(); }));
    // Maximised a moment after it opens, where a window manager frames it (without one, a window
    // is its own outermost frame and stays as placed).
    const auto id = [&](const char* a, const char* b) { return std::stoul(rt->call({a, b, filter}).text(), nullptr, 16); };
    EXPECT_TRUE(pump_until([&] {
        return !filter.empty() && rt->call({"winfo", "ismapped", filter}).text() == "1" &&
               (id("wm", "frame") == id("winfo", "id") || rt->call({"wm", "attributes", filter, "-zoomed"}).text() == "1");
    }));
    if (!filter.empty()) {
        check("yibao_filter", filter);
        rt->call({"destroy", filter});
    }
    state()->tree->view().call({"selection", "set", tk::Obj::list({"1"})});
    view_detail(main, state());
    std::string detail;
    EXPECT_TRUE(pump_until([&] {
        for (const auto& child : rt->call({"winfo", "children", "."}).elements())
            if (rt->call({"winfo", "toplevel", child}).text() == child.text() &&
                rt->call({"wm", "title", child}).text().rfind("医保收录明细 · 王建国0", 0) == 0)
                detail = child.text();
        return !detail.empty();
    }));
    if (!detail.empty()) {
        check("yibao_detail", detail);
        rt->call({"destroy", detail});
    }
}

void ScreensFitTest::admin_pages(MainPage& main) {
    const auto table_filled = [&](const std::string& kind) {
        return pump_until([&] {
            for (const auto& w : descendants(*rt, main.pages.at(kind).path()))
                if (rt->call({"winfo", "class", w}).text() == "Treeview") return !rt->call({w, "children", ""}).elements().empty();
            return false;
        });
    };
    // Each dialog as it opens, then closed.
    const auto dialog = [&](const std::string& page, const std::string& title) { check_dialog(page, title); };
    const auto press = [&](const std::string& kind, const std::string& text) {
        for (const auto& w : descendants(*rt, main.pages.at(kind).path())) {
            const std::string cls = rt->call({"winfo", "class", w}).text();
            if ((cls == "Button" || cls == "TButton") && rt->call({w, "cget", "-text"}).text() == text)
                return void(rt->call({w, "invoke"}));
        }
        ADD_FAILURE() << "no button " << text << " on " << kind;
    };
    main.show_kind("users");
    EXPECT_TRUE(table_filled("users"));
    change_password_dialog(main);
    dialog("form_password", "修改密码");
    press("users", "新建账号");
    dialog("form_add_user", "新建账号");
    std::string view;
    for (const auto& w : descendants(*rt, main.pages.at("users").path()))
        if (rt->call({"winfo", "class", w}).text() == "Treeview") view = w;
    rt->call({view, "selection", "set", std::to_string(server_->user_id(As::staff))});
    press("users", "绑定村干部");
    dialog("form_cadre_bind", "绑定村干部 · staff");
    press("users", "重置密码");
    dialog("form_reset_password", "重置密码");
    press("users", "报账权限");
    dialog("form_portal_finance", "报账权限 · staff");

    main.show_kind("security");
    EXPECT_TRUE(pump_until([&] {
        for (const auto& w : descendants(*rt, main.pages.at("security").path()))
            if (rt->call({"winfo", "class", w}).text() == "Label" && rt->call({w, "cget", "-text"}).text().starts_with("弱密码提醒："))
                return true;
        return false;
    }));
    check("page_security", ".");
    notes_cover_nothing(main, "page_security");
    for (const auto& [button, title, name] :
         {std::tuple{"立即备份", "加密备份", "form_backup"}, std::tuple{"备份到本机盘", "备份到本机盘", "form_backup_disk"},
          std::tuple{"清空数据库", "清空数据库", "form_clear_database"}, std::tuple{"数据库加密", "数据库加密", "form_db_crypto"}}) {
        press("security", button);
        dialog(name, title);
    }
    // A sealed database: the dialog also asks for the present password.
    const auto sealing = main.hooks.sealing;
    main.hooks.sealing.status = [] { return Json{{"enabled", true}, {"remembered", false}}; };
    press("security", "数据库加密");
    dialog("form_db_crypto_on", "数据库加密");
    main.hooks.sealing = sealing;
    // The file dialogs answer with a file of this PC.
    rt->call({"proc", "tk_getOpenFile", "args", "return /etc/hostname"});
    press("security", "上传备份文件");
    dialog("form_upload_backup", "上传备份");
    press("security", "从本机盘恢复");
    dialog("form_restore", "恢复备份");

    // The village settings, theme, start-at-login and release-notes pages.
    for (const char* kind : {"village", "theme", "autostart", "update_log"}) {
        main.show_kind(kind);
        check(std::string("page_") + kind, ".");
    }
    press("update_log", "查看更多历史版本（另有 91 条）");
    settle_layout();
    check("page_update_log_all", ".");
    // The update dialog of a newer release with another download, its notes one line and fifteen:
    // the notes, the warning and 先去备份 in view either way (kShowsAll); short notes whole in their
    // box, long ones scrolling in it with its bar on a laptop's screen, the form around them never.
    std::string fifteen;
    for (int line = 1; line <= 15; ++line) fifteen += (line > 1 ? "\n" : "") + std::to_string(line) + ". 修复村名设置与备份的若干问题";
    const bool low = GetParam().height <= 768;
    for (const auto& [page, notes, scrolls] : {std::tuple{"form_update_newer", std::string("修复村名设置与备份的若干问题"), false},
                                               std::tuple{"form_update_long_notes", fifteen, low}}) {
        admin::show_update_dialog(
            main, Json{{"ok", true}, {"local", "1.5.87"}, {"remote", "1.5.88"}, {"newer", true}, {"same", false},
                       {"message", notes}, {"updatedAt", "2026-11-02 10:00"}, {"source", "外网"},
                       {"portal", "http://127.0.0.1:9/portal/"},
                       {"preferred", {{"id", "linux_deb"}, {"name", "Linux 安装包"}, {"url", "http://127.0.0.1:9/v.deb"}}},
                       {"items", Json::array({{{"id", "linux_deb"}, {"name", "Linux 安装包"}, {"url", "http://127.0.0.1:9/v.deb"}},
                                              {{"id", "linux_tar"}, {"name", "Linux 压缩包"}, {"url", "http://127.0.0.1:9/v.tgz"}}})}});
        std::string w;
        ASSERT_TRUE(pump_until([&] { return !(w = window_titled("发现新版本")).empty() && rt->call({"winfo", "ismapped", w}).text() == "1"; }));
        check(page, w);
        std::string box;
        for (const auto& d : descendants(*rt, w))
            if (rt->call({"winfo", "class", d}).text() == "Text") box = d;
        ASSERT_FALSE(box.empty()) << page;
        const auto view = rt->call({box, "yview"}).elements();
        const std::string bar = rt->call({"lindex", rt->call({box, "cget", "-yscrollcommand"}), 0}).text();
        EXPECT_EQ(std::stod(view.at(1).text()) < 1, scrolls) << page << " at " << GetParam().name();
        EXPECT_EQ(!bar.empty() && rt->call({"winfo", "ismapped", bar}).text() == "1", scrolls) << page << " at " << GetParam().name();
        // Only the notes scroll: the form around them shows whole, without a bar of its own.
        for (const auto& d : descendants(*rt, w)) {
            const std::string cls = rt->call({"winfo", "class", d}).text();
            if (cls == "Canvas" && !rt->call({d, "cget", "-yscrollcommand"}).text().empty()) {
                EXPECT_EQ(rt->call({d, "yview"}).text(), "0.0 1.0") << page << " at " << GetParam().name();
            }
            if (cls == "TScrollbar" && d != bar) {
                EXPECT_EQ(rt->call({"winfo", "ismapped", d}).text(), "0") << page << " at " << GetParam().name();
            }
        }
        rt->call({"destroy", w});
    }
    admin::show_update_dialog(main, Json{{"ok", true}, {"local", "1.5.87"}, {"remote", "1.5.87"}, {"newer", false},
                                         {"same", true}, {"source", "内网"}, {"items", Json::array()}});
    dialog("form_update_latest", "已是最新版本");
    update_progress(main);

    // The gate's two dialogs, closed by their close button.
    when_shown(*rt, "设置二次密码", [&](const std::string& w) {
        check("form_set_pin", w);
        rt->call({"destroy", w});
    });
    EXPECT_FALSE(admin::set_own_portal_pin(main));
    main.can_portal_finance = main.has_portal_pin = true;
    main.portal_unlocked = false;
    when_shown(*rt, "二次密码登录", [&](const std::string& w) {
        check("form_unlock", w);
        rt->call({"destroy", w});
    });
    EXPECT_FALSE(ensure_portal_unlocked(main));
}

// The assistant tools' pages with their rows, and each of their dialogs as it opens.
// The progress window of a package download, shown while the publisher on loopback holds the
// package back; the questions are answered 是 and the download ends refused (no publisher key),
// starting nothing. The package goes to a cache folder of the test.
void ScreensFitTest::update_progress(MainPage& main) {
    vamor::test::ReleaseServer pub;
    pub.serve_stalling("/vamor_1.5.88_amd64.deb", std::string(8192, 'x'), 2048, 1500);
    const vamor::test::ScopedEnv cache("XDG_CACHE_HOME", (data_->path() / "cache").string());
    const Json deb{{"id", "linux_deb"}, {"name", "Linux 安装包"}, {"url", pub.url("/vamor_1.5.88_amd64.deb")}};
    admin::show_update_dialog(main, Json{{"ok", true}, {"local", "1.5.87"}, {"remote", "1.5.88"}, {"newer", true},
                                         {"preferred", deb}, {"items", Json::array({deb})}});
    const std::string dialog = window_titled("发现新版本");
    ASSERT_FALSE(dialog.empty());
    expecting_boxes = true;
    expected_boxes.clear();
    rt->call({button_on(tk::Widget(*rt, dialog), "下载并安装（会关闭本程序）"), "invoke"});
    check_dialog("form_update_progress", "正在下载更新");
    EXPECT_TRUE(pump_until([&] { return expected_boxes.size() == 2; }));
    EXPECT_EQ(expected_boxes.at(1), "无法启动安装包");
    expecting_boxes = false;
    rt->call({"destroy", dialog});
}

void ScreensFitTest::assistant_tools(MainPage& main) {
    const auto look = [&](const std::string& page, const std::string& title) { check_dialog(page, title); };
    const auto press = [&](const std::string& kind, const std::string& text) {
        const std::string b = button_on(main.pages.at(kind), text);
        ASSERT_FALSE(b.empty()) << text;
        rt->call({b, "invoke"});
    };
    const auto rows_in = [&](const std::string& kind) {
        return pump_until([&] {
            for (const auto& w : descendants(*rt, main.pages.at(kind).path()))
                if (rt->call({"winfo", "class", w}).text() == "Treeview") return !rt->call({w, "children", ""}).elements().empty();
            return false;
        });
    };
    main.show_kind("head_card");
    EXPECT_TRUE(rows_in("head_card"));
    EXPECT_TRUE(pump_until([&] { return !button_on(main.pages.at("head_card"), "未登记 802").empty(); }));
    check("page_head_card", ".");
    press("head_card", "从居民新增");
    look("picker_head_card", "从居民新增一卡通");
    std::string view;
    for (const auto& w : descendants(*rt, main.pages.at("head_card").path()))
        if (rt->call({"winfo", "class", w}).text() == "Treeview") view = w;
    rt->call({view, "selection", "set", rt->call({view, "children", ""}).elements().at(0)});
    press("head_card", "编辑");
    look("form_head_card", "编辑一卡通");

    // The money books, past the gate with the second password.
    main.can_portal_finance = main.has_portal_pin = true;
    main.portal_unlocked = false;
    api().set_portal_unlock("");
    when_shown(*rt, "二次密码登录", [&](const std::string& w) {
        for (const auto& e : descendants(*rt, w))
            if (rt->call({"winfo", "class", e}).text() == "TEntry") rt->call({e, "insert", 0, vamor::test::kPin});
        for (const auto& b : descendants(*rt, w))
            if (rt->call({"winfo", "class", b}).text() == "TButton" && rt->call({b, "cget", "-text"}).text() == "进入")
                return void(rt->call({b, "invoke"}));
    });
    ASSERT_TRUE(main.show_kind("ledger"));
    const auto table_of = [&](const std::string& kind) {
        std::string table;
        for (const auto& w : descendants(*rt, main.pages.at(kind).path()))
            if (rt->call({"winfo", "class", w}).text() == "Treeview") table = w;
        return table;
    };
    // This month has no entries: the whole ledger, once the first load is in (查询 is off until then).
    const std::string query = button_on(main.pages.at("ledger"), "查询");
    EXPECT_TRUE(pump_until([&] { return rt->call({query, "cget", "-state"}).text() == "normal"; }));
    for (const auto& e : descendants(*rt, main.pages.at("ledger").path()))
        if (rt->call({"winfo", "class", e}).text() == "TEntry") rt->call({e, "delete", 0, "end"});
    press("ledger", "查询");
    EXPECT_TRUE(rows_in("ledger"));
    check("page_ledger", ".");
    holds_rows("page_ledger", table_of("ledger"), 6);
    press("ledger", "记收入");
    look("form_ledger", "记收入");
    press("ledger", "记支出");
    look("form_ledger_expense", "记支出");
    view = table_of("ledger");
    rt->call({view, "selection", "set", rt->call({view, "children", ""}).elements().at(0)});
    press("ledger", "编辑");
    look("form_ledger_edit", "修改账目");
    main.show_kind("reimburse");
    EXPECT_TRUE(rows_in("reimburse"));
    check("page_reimburse", ".");
    holds_rows("page_reimburse", table_of("reimburse"), 6);
    press("reimburse", "登待报账");
    look("form_reimburse", "登待报账");
    press("reimburse", "费用项");
    look("form_reimburse_categories", "费用项设置");
    view = table_of("reimburse");
    rt->call({view, "selection", "set", rt->call({view, "children", ""})});
    press("reimburse", "组合开票");
    look("form_reimburse_bundle", "组合开票");
    // The entry at 已统计, edited.
    for (const auto& w : descendants(*rt, main.pages.at("reimburse").path()))
        if (rt->call({"winfo", "class", w}).text() == "TRadiobutton" && rt->call({w, "cget", "-text"}).text() == "已统计")
            rt->call({w, "invoke"});
    EXPECT_TRUE(pump_until([&] {
        const auto rows = rt->call({view, "children", ""}).elements();
        return rows.size() == 1 && rt->call({view, "set", rows.front(), "category"}).text() == "资料费";
    }));
    rt->call({view, "selection", "set", rt->call({view, "children", ""})});
    press("reimburse", "编辑");
    look("form_reimburse_counted", "修改报账");
    api().set_portal_unlock("");

    main.show_kind("farm_subsidy");
    EXPECT_TRUE(rows_in("farm_subsidy"));
    check("page_farm_subsidy", ".");
    view = table_of("farm_subsidy");
    holds_rows("page_farm_subsidy", view, 8);
    rt->call({view, "selection", "set", rt->call({view, "children", ""}).elements().at(0)});
    press("farm_subsidy", "编辑行");
    look("form_farm_row", "编辑 · 王建国0");
    for (const auto& [button, title, name] :
         {std::tuple{"种田大户批量填", "种田大户批量填", "form_farm_big_planter"}, std::tuple{"清空", "清空种田数据", "form_farm_clear"},
          std::tuple{"数据分析", "种田数据分析", "farm_dashboard"}, std::tuple{"村组汇总", "村组汇总", "farm_village_summary"},
          std::tuple{"种植人汇总", "种植人汇总", "farm_planter_summary"}}) {
        press("farm_subsidy", button);
        look(name, title);
    }

    main.show_kind("cert_archive");
    check("page_cert_archive", ".");

    // 文书 in its four modes, with the picker and the template manager's dialogs.
    main.show_kind("docs");
    const std::string docs = main.pages.at("docs").path();
    const auto shown_with = [&](const std::string& cls, const std::string& text) {
        settle();
        for (const auto& w : descendants(*rt, docs))
            if (rt->call({"winfo", "class", w}).text() == cls && rt->call({w, "cget", "-text"}).text() == text &&
                rt->call({"winfo", "ismapped", w}).text() == "1")
                return w;
        return std::string();
    };
    const auto press_shown = [&](const std::string& text) {
        const std::string b = shown_with("Button", text);
        ASSERT_FALSE(b.empty()) << text;
        rt->call({b, "invoke"});
    };
    const auto mode = [&](const std::string& label) {
        const std::string seg = shown_with("TRadiobutton", label);
        ASSERT_FALSE(seg.empty()) << label;
        rt->call({seg, "invoke"});
    };
    EXPECT_TRUE(pump_until([&] { return !shown_with("Label", "用途 *").empty(); }));
    check("page_docs_issue", ".");
    press_shown("从户籍选择");
    look("picker_docs", "从户籍选择当事人");
    mode("起草存稿");
    check("page_docs_compose", ".");
    // The table of the mode shown, once it has rows.
    const auto shown_rows = [&] {
        settle();
        std::string view;
        pump_until([&] {
            for (const auto& w : descendants(*rt, docs))
                if (rt->call({"winfo", "class", w}).text() == "Treeview" && rt->call({"winfo", "ismapped", w}).text() == "1" &&
                    !rt->call({w, "children", ""}).elements().empty())
                    return !(view = w).empty();
            return false;
        });
        return view;
    };
    mode("已开文书");
    EXPECT_FALSE(shown_rows().empty());
    check("page_docs_list", ".");
    mode("模板管理");
    const std::string tpl_view = shown_rows();
    ASSERT_FALSE(tpl_view.empty());
    check("page_docs_templates", ".");
    rt->call({tpl_view, "selection", "set", "reside"});
    press_shown("修改样式");
    look("form_docs_style", "修改样式 · 居住证明");
    press_shown("新建模板");
    look("form_docs_template", "自制文书模板");
    rt->call({"rename", "tk_getOpenFile", "::screens_walk_open_file"});
    rt->call({"proc", "tk_getOpenFile", "args", "return /tmp/低保证明模板.xlsx"});
    press_shown("Excel建模板");
    look("form_docs_excel", "从表格创建模板");
    rt->call({"rename", "tk_getOpenFile", ""});
    rt->call({"rename", "::screens_walk_open_file", "tk_getOpenFile"});

    // The phone's photos: a meeting's sign-in page and a visit.
    const vamor::test::TempDir photos;
    std::ofstream(photos.path() / "签到册第一页.jpg", std::ios::binary) << "jpeg";
    for (const Params& fields : {Params{{"category", "meeting"}, {"meeting_type", "村委会会议"}, {"slot", "signin"}, {"year_month", "2026-10"}},
                                 Params{{"category", "visit"}, {"subject", "低保走访"}, {"year_month", "2026-10"}}})
        off_tk_thread([&] { return api().post_multipart("/api/photo-collections", fields, photos.path() / "签到册第一页.jpg"); });
    main.show_kind("photo_collect");
    EXPECT_TRUE(rows_in("photo_collect"));
    check("page_photo_collect", ".");

    // Image search with a keyword: without a browser host in this program the search goes to the
    // system's browser (a stand-in that opens nothing) and the page says so.
    const vamor::test::TempDir bin;
    std::ofstream(bin.path() / "xdg-open") << "#!/bin/sh\nexit 0\n";
    fs::permissions(bin.path() / "xdg-open", fs::perms::owner_all);
    const vamor::test::ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));
    ASSERT_TRUE(main.ensure_page("image_search"));
    assistant::image_search_state(main)->keyword->set("村委会标识");
    main.show_kind("image_search");
    check("page_image_search", ".");
}

void ScreensFitTest::unlock_dialog() {
    when_shown(*rt, "解锁数据库", [&](const std::string& window) {
        check("unlock_dialog", window);
        rt->call({"uplevel", "#0", rt->call({"wm", "protocol", window, "WM_DELETE_WINDOW"})});
    });
    EXPECT_FALSE(prompt_db_unlock(rt->root()));
}

void ScreensFitTest::close_prompt() {
    ASSERT_TRUE(install_close_minimize_prompt(*rt));
    when_shown(*rt, "关闭Vamor系统", [&](const std::string& prompt) {
        check("close_prompt", prompt);
        press_when_shown(*rt, "关闭Vamor系统", "取消");
    });
    rt->call({"uplevel", "#0", rt->call({"wm", "protocol", ".", "WM_DELETE_WINDOW"})});
}

TEST_P(ScreensFitTest, EveryPageFitsAndWorks) {
    const bool laptop = GetParam().width == 1366;
    login_pages();
    unlock_dialog();
    if (laptop) wrong_password_shows_its_message();
    MainPage& main = sign_in();
    sidebar_under_a_panel();
    list_pages(main);
    plain_lists(main);
    if (laptop) households_reach_their_last_page(main);
    forms(main);
    household_windows(main);
    household_wizards(main);
    veteran_editor(main);
    house_map(main);
    office_and_group_pages(main);
    organisation_pages(main);
    assistant_cards(main);
    village_affairs(main);
    insurance_check(main);
    admin_pages(main);
    assistant_tools(main);
    close_prompt();

    std::string report;
    for (const auto& p : problems) report += p + "\n";
    EXPECT_TRUE(problems.empty()) << problems.size() << " 处不合适：\n" << report;
    EXPECT_TRUE(unexpected.empty()) << unexpected.front();
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_TRUE(screenshots_written());
}

INSTANTIATE_TEST_SUITE_P(Screens, ScreensFitTest,
                         ::testing::Values(ScreenSize{1280, 720}, ScreenSize{1366, 768}, ScreenSize{1920, 1080}),
                         [](const ::testing::TestParamInfo<ScreenSize>& info) { return "at" + info.param.name(); });

}  // namespace
}  // namespace vamor::client::tk::test
