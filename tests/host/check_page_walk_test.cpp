// The check page with a real browser host over the fixture query site: the automatic batch with
// a selection change during a capture, 停止, the household walk from a searched roster, the
// clerk's own 查询 for another number than the selected person's, and a page without the ID-card
// field. Every capture goes to the person whose number was queried. Signing out ends the host and
// leaves nothing of the page behind.
#include <signal.h>

#include "gui/insurance/check_gui_fixture.hpp"
#include "host/host_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/test_storage.hpp"

namespace vamor::client::tk::test {
namespace {

using namespace std::chrono_literals;

class CheckWalkTest : public CheckGuiTest {
protected:
    void SetUp() override {
        CheckGuiTest::SetUp();
        seed_people();
        // 李户主 is checked already: 王户主 and 王妻 are the pending rows with ID cards.
        store("430102000000000000", "李户主", {{"insure", Json::array()}});
        answers["确认"] = "yes";
        answers["确认覆盖"] = "yes";
    }
    // The query page of the fixture site, with `query` appended.
    void site(const std::string& query = {}) {
        server.put("/api/yibao/prefs", {{"query_url", fixture.url("query.html" + query)}, {"auto_batch", 1}});
    }
    // Shows the page (its host started from the built program) and opens the site.
    void open_site_page() {
        sign_in();
        show_check_page();
        check()->host_program = VAMOR_BIN;
        check()->host_start_limit = vamor::test::kHostStartLimit;
        const int scripts_before = fixture.served("/site.js");
        press("打开医保网站");
        ASSERT_TRUE(pump_until([&] { return check()->webview && check()->webview->alive(); }));
        // The query page has fetched its script; give it a moment to run.
        ASSERT_TRUE(pump_until([&] { return fixture.served("/site.js") > scripts_before; }));
        idle(1500);
    }
    ::testing::AssertionResult status_ends(const std::string& tail) {
        const auto limit = std::chrono::steady_clock::now() + vamor::test::kHostStartLimit;
        while (std::chrono::steady_clock::now() < limit) {
            const std::string s = status();
            if (s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0)
                return ::testing::AssertionSuccess();
            idle(100);
        }
        return ::testing::AssertionFailure() << "status: " << status();
    }
    // The stored person of `id_card` as the store answers it.
    Json stored(const std::string& id_card) { return server.get("/api/yibao/by-id-card/" + id_card).json; }
    std::size_t stored_rows(const std::string& id_card, const std::string& page_key) {
        const Json p = stored(id_card).value("pages", Json::object()).value(page_key, Json::array());
        return p.size();
    }

    // The host's log and browser data stay in the test's own folders.
    vamor::test::TempDir dir_;
    vamor::test::ScopedEnv data_{"VAMOR_DATA_DIR", (dir_.path() / "data").string()};
    vamor::test::ScopedEnv share_{"XDG_DATA_HOME", (dir_.path() / "share").string()};
    vamor::test::ScopedEnv cache_{"XDG_CACHE_HOME", (dir_.path() / "cache").string()};
    vamor::test::FixtureSite fixture;
};

TEST_F(CheckWalkTest, BatchOfThreeOverTwoPendingRowsStoresForTheQueriedPersons) {
    site();
    open_site_page();
    check()->batch->set("3");
    press("开始自动查询");
    EXPECT_EQ(check()->pending_rid, std::to_string(wang_head));
    // The clerk selects another row while the first capture is under way.
    select(li_head);
    ASSERT_TRUE(status_ends("待查已空，本批实际完成 2 人"));
    EXPECT_EQ(stored("430102199001011234")["person"].value("status", ""), "已收录");
    EXPECT_EQ(stored_rows("430102199001011234", "insure"), 2u);  // 正常 and 暂停; 终止 is left out
    EXPECT_EQ(stored_rows("430102199001011234", "national_insure"), 1u);
    EXPECT_EQ(stored_rows("430102199202022345", "resident_fee"), 1u);
    // 李户主 kept its result; 王孙 has no ID card and was never queried.
    EXPECT_EQ(stored_rows("430102000000000000", "insure"), 0u);
    EXPECT_EQ(row_values(wang_head).at(10), "已收录");
    EXPECT_EQ(row_values(wang_head).at(3), "正常参保");
    EXPECT_EQ(row_values(wang_wife).at(10), "已收录");
    EXPECT_EQ(row_values(li_head).at(10), "查无");
    EXPECT_EQ(row_values(wang_child).at(10), "待查");
    EXPECT_EQ(check()->batch_done, 2);
    EXPECT_TRUE(boxes.empty()) << boxes.front();
}

TEST_F(CheckWalkTest, StopHouseholdWalkAndTheClerksOwnQueries) {
    site();
    open_site_page();
    // 停止 during the first query of a batch of 5: that result is stored, nobody follows.
    check()->batch->set("5");
    press("开始自动查询");
    press("停止");
    ASSERT_TRUE(status_ends("（已停止） · 本批 1/5"));
    idle(2500);
    EXPECT_EQ(row_values(wang_wife).at(10), "待查");
    EXPECT_TRUE(stored("430102199202022345")["person"].is_null());

    // The household walk from a roster searched down to 王妻: the head joins the roster and is
    // queried first; 王孙 has no ID card.
    exec(server, "DELETE FROM yibao_person");
    check()->search->set("王妻");
    reload();
    ASSERT_EQ(roster_names(), (std::vector<std::string>{"王妻|待查"}));
    select(wang_wife);
    press("查询此户并覆盖");
    ASSERT_TRUE(box_shown("确认覆盖|将从「王户主」起，对本户共 3 人重新查询医保并覆盖已有收录：\n\n王户主、王妻、王孙\n\n是否继续？"));
    ASSERT_TRUE(status_ends("（本户覆盖完成） · 本批 2/2"));
    EXPECT_EQ(row_values(wang_head).at(10), "已收录");
    EXPECT_EQ(stored("430102199001011234")["person"].value("name", ""), "王户主");
    EXPECT_EQ(stored_rows("430102199001011234", "insure"), 2u);
    EXPECT_EQ(stored_rows("430102199202022345", "insure"), 0u);
    EXPECT_EQ(stored_rows("430102199202022345", "resident_fee"), 1u);

    // The clerk queries 王户主's number by hand while 王妻 is selected: nothing is stored for her.
    exec(server, "DELETE FROM yibao_person");
    select(wang_wife);
    site("?hand=430102199001011234&after=1500");
    const auto before = check()->bundles_handled;
    press("打开医保网站");
    ASSERT_TRUE(pump_until([&] { return check()->bundles_handled > before; }));
    EXPECT_TRUE(box_shown("提示|查询的身份证号与选中人员不符，未收录"));
    EXPECT_TRUE(stored("430102199202022345")["person"].is_null());
    EXPECT_TRUE(stored("430102199001011234")["person"].is_null());
    // With 王户主 selected the same hand query is stored for him.
    select(wang_head);
    press("打开医保网站");
    ASSERT_TRUE(pump_until([&] { return check()->bundles_handled > before + 1; }));
    ASSERT_TRUE(pump_until([&] { return row_values(wang_head).at(10) == "已收录"; }));
    EXPECT_EQ(stored_rows("430102199001011234", "insure"), 2u);
}

TEST_F(CheckWalkTest, APageWithoutTheIdCardFieldEndsTheWalkAndStoresNothing) {
    site("?mode=noinput");
    open_site_page();
    check()->batch->set("3");
    const auto before = check()->bundles_handled;
    press("开始自动查询");
    ASSERT_TRUE(status_ends("「王户主」查询未开始：找不到身份证号码输入框"));
    EXPECT_EQ(check()->batch_remaining, 0);
    // The clerk chooses another row while the script's own error and failed capture are on their
    // way: they are 王户主's refused query's, and the line still says so.
    select(li_head);
    ASSERT_TRUE(pump_until([&] { return check()->bundles_handled > before; }));
    idle(1500);
    EXPECT_TRUE(status_ends("「王户主」查询未开始：找不到身份证号码输入框")) << status();
    EXPECT_EQ(status().find("李户主"), std::string::npos) << status();
    // The failed capture stores nothing and does not start the next person.
    EXPECT_TRUE(stored("430102199001011234")["person"].is_null());
    EXPECT_EQ(row_values(wang_head).at(10), "待查");
    EXPECT_EQ(row_values(li_head).at(10), "查无");
    EXPECT_EQ(check()->current_rid, std::to_string(wang_head));
    EXPECT_TRUE(boxes.empty()) << boxes.front();
}

TEST_F(CheckWalkTest, SigningOutEndsTheHostAndLeavesNothingOfThePageBehind) {
    // The clerk's own query comes 2.5 s after the site has loaded: after the sign-out.
    site("?hand=430102199001011234&after=2500");
    page.reset();
    const auto before = window_wide_bindings(*rt);
    open_site_page();
    const pid_t host = check()->webview->pid();
    // A roster load whose answer comes after the sign-out.
    relay->delay("/api/residents", 1500);
    const int asked = relay->count("/api/residents");
    press("加载名单");
    ASSERT_TRUE(pump_until([&] { return relay->count("/api/residents") > asked; }));
    relay->delay("/api/residents", 0);

    // Signed out, as the window does it: the main page goes, and its browser host with it.
    page.reset();
    EXPECT_EQ(window_wide_bindings(*rt), before);
    EXPECT_TRUE(pump_until([&] { return kill(host, 0) != 0; }));

    // The next sign-in: its page switches run without an error box while the old page's answer
    // and the clerk's query come and go.
    sign_in();
    for (const char* kind : {"households", "residents", "disputes"}) {
        page->show_kind(kind);
        settle();
    }
    idle(3000);
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    EXPECT_TRUE(stored("430102199001011234")["person"].is_null());
}

}  // namespace
}  // namespace vamor::client::tk::test
