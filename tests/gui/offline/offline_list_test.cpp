// The residents list page with the offline cache over the real service: filled by a sync pass as
// the signed-in account sees it, it answers the page (with its filters, or saying which it could
// not apply) once the service is stopped, and an account without a cache gets the blocked
// message. A viewer's cache holds masked numbers only.

#include "client/http_client.hpp"
#include "client/list_page/list_page.hpp"
#include "client/offline/offline_search.hpp"
#include "client/shell/main_page.hpp"
#include "platform/data_files.hpp"
#include "support/api_fixture.hpp"
#include "support/register_helpers.hpp"
#include "support/scoped_env.hpp"
#include "support/test_storage.hpp"
#include "support/tk_fixture.hpp"

namespace vamor::client::tk::test {
namespace {

using vamor::test::As;
using vamor::test::exec;

class OfflineListTest : public TkTest {
protected:
    static void SetUpTestSuite() { offline::install(); }
    void SetUp() override {
        TkTest::SetUp();
        rt->call({"wm", "geometry", ".", "1366x728+0+0"});
        server = std::make_unique<vamor::test::ApiServer>();
        api().set_base("http://127.0.0.1:" + std::to_string(server->port()));
        offline::mark_online();
        // Two groups; group 一组 holds households of two, 二组 one of three; one more is deceased.
        const auto g1 = vamor::test::make_group(*server, "一组", 1);
        g2 = vamor::test::make_group(*server, "二组", 2);
        for (int h = 0; h < 4; ++h) {
            const auto hh = vamor::test::make_household(*server, "H" + std::to_string(h), "户主" + std::to_string(h),
                                                        nullptr, h < 3 ? g1 : g2);
            for (int m = 0; m < (h < 3 ? 2 : 3); ++m)
                exec(*server,
                     "INSERT INTO residents(household_id, name, relation, id_card, phone, birth_date) VALUES(%s,%s,%s,%s,%s,%s)",
                     {hh, m ? "成员" + std::to_string(h) + std::to_string(m) : "户主" + std::to_string(h), m ? "子" : "户主",
                      "43052119" + std::to_string(50 + h * 10 + m) + "0101123" + std::to_string(m), "1381234567" + std::to_string(m),
                      std::to_string(1950 + h * 10 + m) + "-01-01"});
        }
        vamor::test::make_resident(*server, nullptr, "已故者", "去世");
    }
    void TearDown() override {
        page.reset();
        api().set_token("");
        offline::sign_in(0, "");
        server.reset();
        TkTest::TearDown();
    }
    MainPage& open_as(As as) { return open_with(server->token(as), server->user_record(as)); }
    MainPage& open_with(const std::string& token, const Json& user) {
        page.reset();
        api().set_token(token);
        page = std::make_unique<MainPage>(rt->root(), user);
        page->widget().pack({"-fill", "both", "-expand", 1});
        EXPECT_TRUE(pump_until([&] { return page->pages.count("workbench") > 0; }));
        return *page;
    }
    bool loaded() {
        return pump_until([&] {
            const ListPage& lp = page->list_pages.at("residents");
            return lp.load_seq > 0 && lp.shown_seq == lp.load_seq;
        });
    }
    std::string status() { return page->list_pages.at("residents").page_label->cget("-text"); }

    std::int64_t g2 = 0;
    vamor::test::TempDir dir;
    vamor::test::ScopedEnv data{"VAMOR_DATA_DIR", dir.path().string()};
    std::unique_ptr<vamor::test::ApiServer> server;
    std::unique_ptr<MainPage> page;
    std::vector<std::string> boxes;  // titles of the message boxes answered
};

TEST_F(OfflineListTest, TheResidentsListAnswersFromTheCacheOnceTheServiceStops) {
    open_as(As::staff);
    page->show_kind("residents");
    ASSERT_TRUE(loaded());
    EXPECT_EQ(status(), "共 9 条 · 第 1/1 页");
    ASSERT_TRUE(offline::sync_pass(true).complete);
    const std::string admin_token = server->token(As::admin);
    const Json admin = server->user_record(As::admin);
    server.reset();

    struct Case {
        std::string group, age_min, life, status;
        std::size_t rows;
    };
    const auto& combos = page->filter_vars.at("residents").combos;
    for (const Case& c : {Case{"全部小组", "", "在世", "共 9 条 · 第 1/1 页 · 离线缓存", 9},
                          Case{std::to_string(g2) + " · 二组", "", "在世", "共 3 条 · 第 1/1 页 · 离线缓存", 3},
                          Case{"全部小组", "60", "在世", "共 4 条 · 第 1/1 页 · 按年龄 60岁及以上 · 离线缓存", 4},
                          Case{"未分组", "", "去世", "共 1 条 · 第 1/1 页 · 离线缓存", 1}}) {
        combos.at("group").set(c.group);
        combos.at("life_status").set(c.life);
        hold_filters(*page, "residents", {{"age_min", c.age_min}});
        load_list(*page, "residents", std::nullopt, 1);
        ASSERT_TRUE(loaded());
        EXPECT_EQ(status(), c.status) << c.group << " " << c.age_min;
        EXPECT_EQ(page->last_items["residents"].size(), c.rows);
    }
    save_screenshot(*rt, "residents_offline_cache.png");

    // An account that never filled a cache gets the blocked message, not an error. The new main
    // page's workbench cannot reach the stopped service either: its error box is answered at once.
    answer_message_boxes(*rt, boxes);
    open_with(admin_token, admin);
    pump_until([&] { return !boxes.empty(); });  // the workbench's own failure
    boxes.clear();
    offline::mark_online();  // as if the service had answered a moment ago
    page->show_kind("residents");
    ASSERT_TRUE(loaded());
    EXPECT_EQ(status(), "共 0 条 · 第 1/1 页 · " + std::string(offline::kBlockedMessage));
    EXPECT_TRUE(page->last_items["residents"].empty());
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(failures.empty()) << failures.front();
}

TEST_F(OfflineListTest, AViewersCacheHoldsMaskedNumbersOnly) {
    open_as(As::viewer);
    page->show_kind("residents");
    ASSERT_TRUE(loaded());
    ASSERT_TRUE(offline::sync_pass(true).complete);
    const auto viewer_id = server->user_id(As::viewer);
    offline::save_now();
    const Json all = offline::ResidentCache(platform::offline_search_cache_file(viewer_id))
                         .answer(offline::read_cache_query({{"life_status", "全部"}, {"page_size", "100"}}));
    ASSERT_EQ(all["total"], 10);
    for (const Json& item : all["items"]) {
        if (item["id_card"].is_null() || item["id_card"] == "") continue;
        EXPECT_NE(item["id_card"].get<std::string>().find('*'), std::string::npos) << item["id_card"];
        EXPECT_NE(item["phone"].get<std::string>().find("****"), std::string::npos) << item["phone"];
        EXPECT_EQ(item.dump().find("1381234567"), std::string::npos);
    }
}

}  // namespace
}  // namespace vamor::client::tk::test
