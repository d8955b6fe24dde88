// The browser host process against the fixture query site: its control channel, its event
// queue and the page capture script's statuses and bundles in each scenario of the site.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

#include "host/host_fixture.hpp"
#include "insurance_host/yibao_scripts.hpp"

namespace vamor::test {
namespace {

using namespace std::chrono_literals;

// The first id has rows on the fixture site; the second makes it open its not-found dialog.
const std::string kInsured = "430102199001011234";
const std::string kUnknown = "430102199909099999";

// One site and one host process serve the whole suite, so the page on show and the event queue
// carry over from test to test. A test that looks at events or tables therefore calls open first.
class YibaoHost : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        site_ = std::make_unique<FixtureSite>();
        host_ = std::make_unique<HostProcess>();
    }
    static void TearDownTestSuite() {
        host_.reset();
        site_.reset();
    }
    // A fresh document of the fixture site; the queue holds only what it posted since.
    void open(const std::string& page) {
        // The predicate never holds, so only the 300 ms limit ends this call. The events it
        // gathers are dropped, which keeps a late bundle or status of the previous document out of
        // the next case.
        host_->events_until([](const std::vector<Json>&) { return false; }, std::chrono::milliseconds(300));
        host_->open(site_->url(page), page.starts_with("query.html"));
    }
    // Waits for the bundle and the closing status together: the script posts done after the
    // bundle, so stopping at the bundle would cut the list of phases short. A run that ends in the
    // phase error does not meet this.
    std::vector<Json> until_bundle(std::chrono::milliseconds limit = kHostStepLimit) {
        return host_->events_until([](const auto& seen) { return !of_type(seen, "yibao_capture_bundle").empty() &&
                                                                has_event(of_type(seen, "yibao_auto_status"), {{"phase", "done"}}); },
                                   limit);
    }
    // Matches any event, the site's own fixture events included. The events also come back when
    // the limit runs out, so a caller must still look for the pattern in the result.
    std::vector<Json> until_status(const Json& pattern, std::chrono::milliseconds limit = kHostStepLimit) {
        return host_->events_until([&](const auto& seen) { return has_event(seen, pattern); }, limit);
    }
    // Gives only the answer's body. The id may carry a prefix: FAST: asks for a check without
    // rows, DISMISS: confirms a dialog left open. The answer tells how the request was taken; what
    // was found comes later as events.
    static Json query(const std::string& id) { return host_->post("/query_and_capture", {{"id_card", id}}).second; }

    static std::unique_ptr<FixtureSite> site_;
    static std::unique_ptr<HostProcess> host_;
};
std::unique_ptr<FixtureSite> YibaoHost::site_;
std::unique_ptr<HostProcess> YibaoHost::host_;

// The expected lists below are not alphabetical, so comparisons pass only while Json keeps
// insertion order, and they pin the order of the fields as well as their names.
std::vector<std::string> keys_of(const Json& row) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : row.items()) keys.push_back(k);
    return keys;
}

TEST_F(YibaoHost, RefusesRequestsWithoutTheTokenOrWithAnotherHost) {
    // The last two cases send the right token and are refused for the Host header alone, even
    // localhost with the right port.
    const struct {
        const char* what;
        httplib::Headers headers;
    } cases[] = {
        {"no token", {}},
        {"wrong token", {{"X-Vamor-Host-Token", "0000"}}},
        {"foreign host", {{"X-Vamor-Host-Token", host_->token()}, {"Host", "evil.example:80"}}},
        {"localhost name", {{"X-Vamor-Host-Token", host_->token()}, {"Host", "localhost:" + std::to_string(host_->port())}}},
    };
    for (const auto& c : cases) {
        httplib::Client client("127.0.0.1", host_->port());
        // The path /nothing is no route, yet it must give 403 and not 404: token and host are
        // checked before the path.
        for (const auto* path : {"/health", "/events", "/nothing"}) {
            const auto r = client.Get(path, c.headers);
            ASSERT_TRUE(r) << c.what;
            EXPECT_EQ(r->status, 403) << c.what << " " << path;
        }
        const auto q = client.Post("/navigate", c.headers, R"({"url":"http://127.0.0.1:1/"})", "application/json");
        ASSERT_TRUE(q);
        EXPECT_EQ(q->status, 403) << c.what;
    }
    const auto [status, health] = host_->get("/health");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(health, Json({{"ok", true}, {"ready", true}, {"core", true}}));
}

TEST_F(YibaoHost, AnswersBadRequestsWithTheirErrors) {
    // Missing and refused values give 400, a value that is no number gives 500 with the name of
    // the field, and an unknown path gives 404. A url or id of blanks alone counts as missing.
    const struct {
        const char* path;
        Json body;
        int status;
        Json answer;
    } cases[] = {
        {"/navigate", Json::object(), 400, {{"ok", false}, {"error", "missing url"}}},
        {"/navigate", {{"url", "   "}}, 400, {{"ok", false}, {"error", "missing url"}}},
        {"/navigate", {{"url", "file:///etc/passwd"}}, 400, {{"ok", false}, {"error", "只能打开 http 或 https 网址"}}},
        {"/navigate", {{"url", "javascript:alert(1)"}}, 400, {{"ok", false}, {"error", "只能打开 http 或 https 网址"}}},
        {"/query_and_capture", {{"id_card", "   "}}, 400, {{"ok", false}, {"error", "missing id_card"}}},
        {"/bounds", {{"x", "left"}}, 500, {{"ok", false}, {"error", "invalid number: x"}}},
        {"/elsewhere", Json::object(), 404, {{"ok", false}, {"error", "not found"}}},
    };
    for (const auto& c : cases) {
        const auto [status, body] = host_->post(c.path, c.body);
        EXPECT_EQ(status, c.status) << c.path << " " << c.body;
        EXPECT_EQ(body, c.answer) << c.path << " " << c.body;
    }
    EXPECT_EQ(host_->get("/elsewhere").first, 404);
    EXPECT_EQ(host_->get("/capture?max=many").first, 500);
    std::ifstream log(host_->data_dir() / "data" / "yibao_host.log");
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("POST /bounds err: invalid number: x\r\n"), std::string::npos) << text.str();
    // rfind with position 0 can match only at the start, so the log must begin with this line.
    EXPECT_EQ(text.str().rfind("start host port=" + std::to_string(host_->port()) + " owner=0\r\n", 0), 0u) << text.str();
}

TEST_F(YibaoHost, EventQueueKeepsTheNewest200AndHandsOut50AtATime) {
    open("messages.html?n=120&text=1");
    std::vector<std::size_t> sizes;
    std::vector<Json> all;
    // Three reads empty the queue of 121 events, 120 numbered ones and the text: 50, 50 and 21.
    // The fourth shows that an empty queue gives an empty array.
    for (int i = 0; i < 4; ++i) {
        const auto events = host_->get("/events").second["events"];
        sizes.push_back(events.size());
        for (const auto& e : events) all.push_back(e);
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 50, 21, 0}));
    EXPECT_EQ(all.front(), Json({{"type", "n"}, {"i", 0}}));
    EXPECT_EQ(all.back(), Json({{"type", "text"}, {"text", "abc"}}));

    open("messages.html?n=230");
    std::vector<Json> kept;
    // Five reads could fetch 250 events, more than the queue holds, so the loop drains it. Of 230
    // posted the oldest 30 are dropped, which leaves 30 to 229.
    for (int i = 0; i < 5; ++i) {
        const Json events = host_->get("/events").second["events"];
        kept.insert(kept.end(), events.begin(), events.end());
    }
    ASSERT_EQ(kept.size(), 200u);
    EXPECT_EQ(kept.front()["i"], 30);
    EXPECT_EQ(kept.back()["i"], 229);
}

TEST_F(YibaoHost, CaptureReadsTheShownTableMappedToTheInsureHeaders) {
    open("query.html?mode=stale");
    // The page draws its table from its script, which may run a moment after the address changed.
    int status = 0;
    Json body;
    for (auto until = std::chrono::steady_clock::now() + kHostStepLimit; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(50ms)) {
        // status and body outlive the loop, so after a timeout the assertions below judge the last
        // answer.
        std::tie(status, body) = host_->get("/capture?max=10");
        if (status == 200 && body["mapped"].size() == 3u) break;
    }
    ASSERT_EQ(status, 200);
    EXPECT_EQ(body["ok"], true);
    EXPECT_EQ(keys_of(body), (std::vector<std::string>{"ok", "tables", "mapped", "url", "text"}));
    ASSERT_EQ(body["mapped"].size(), 3u);  // every row with a value, whatever its status; the blank row left out
    const Json first = body["mapped"][0];
    EXPECT_EQ(keys_of(first), insurance_host::headers_of("insure"));
    EXPECT_EQ(first["参保单位编号"], "D430100001");
    EXPECT_EQ(first["参保单位"], "长沙市某村委会");
    // max below 1000 counts as 1000: the whole text fits.
    const std::string text = body["text"];
    EXPECT_EQ(text.rfind("序号 | 险种名称 | 人员参保状态", 0), 0u) << text;
    EXPECT_NE(text.find("\n{\"险种名称\":\"城乡居民基本医疗保险\""), std::string::npos) << text;
}

TEST_F(YibaoHost, NormalQueryCapturesTheThreeResultPages) {
    // Rows expected on each page, and the tabs count of the closing status. In both cases tabs
    // equals the number of pages with rows: 2, 2 and 1 give 3, while 2, 0 and 2 give 2.
    const struct {
        const char* page;
        std::size_t insure, fee, national;
        int tabs;
    } cases[] = {
        {"query.html", 2, 2, 1, 3},
        // Without menus every page reads the table on show: the fee headers find no column there.
        {"query.html?mode=nomenu", 2, 0, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        open(c.page);
        EXPECT_EQ(query(kInsured)["result"], "ok");
        // Sent while the first query is still running: it is turned away, and the single bundle
        // below shows that it started no second capture.
        EXPECT_EQ(query(kInsured)["result"], "busy");
        const auto events = until_bundle();
        const auto bundles = of_type(events, "yibao_capture_bundle");
        ASSERT_EQ(bundles.size(), 1u);
        const Json& b = bundles[0];
        EXPECT_EQ(keys_of(b), (std::vector<std::string>{"type", "reason", "id_card", "pages", "url", "ts"}));
        EXPECT_EQ(b["id_card"], kInsured);
        EXPECT_EQ(b["reason"], "query_auto");
        EXPECT_EQ(keys_of(b["pages"]), (std::vector<std::string>{"insure", "resident_fee", "national_insure"}));
        for (const auto& [key, headers] : insurance_host::page_headers())
            for (const auto& row : b["pages"][key]) EXPECT_EQ(keys_of(row), headers) << key;
        // Normal and paused insurance count; ended insurance does not; every fee row counts.
        ASSERT_EQ(b["pages"]["insure"].size(), c.insure);
        EXPECT_EQ(b["pages"]["insure"][0]["人员参保状态"], "正常参保");
        EXPECT_EQ(b["pages"]["insure"][1]["人员参保状态"], "暂停参保");
        EXPECT_EQ(b["pages"]["insure"][1]["暂停参保时间"], "2023-06-30");
        EXPECT_EQ(b["pages"]["insure"][1]["参保单位编号"], "D430100002");
        ASSERT_EQ(b["pages"]["resident_fee"].size(), c.fee);
        // The nomenu case has no fee rows, and reading element 0 of an empty constant array is
        // undefined.
        if (c.fee) {
            EXPECT_EQ(b["pages"]["resident_fee"][0]["个人实缴金额"], "380.00");
        }
        ASSERT_EQ(b["pages"]["national_insure"].size(), c.national);
        EXPECT_EQ(b["pages"]["national_insure"][0]["参保状态"], "正常参保");

        std::vector<std::string> phases;
        for (const auto& st : of_type(events, "yibao_auto_status")) phases.push_back(st["phase"]);
        EXPECT_EQ(phases, (std::vector<std::string>{"fill", "waiting", "waiting", "insure", "resident_fee", "national_insure", "done"}));
        EXPECT_TRUE(has_event(events, {{"phase", "fill"}, {"step", "fill"}, {"fast_check", false}, {"expect_id", kInsured}}));
        EXPECT_TRUE(has_event(events, {{"phase", "waiting"}, {"fast_check", false}}));
        EXPECT_TRUE(has_event(events, {{"phase", "waiting"}, {"reason", "query_auto"}}));
        EXPECT_TRUE(has_event(events, {{"phase", "done"}, {"tabs", c.tabs}}));
    }
}

TEST_F(YibaoHost, NotFoundDuringANormalQueryIsConfirmedByTheScript) {
    open("query.html");
    EXPECT_EQ(query(kUnknown)["result"], "ok");
    const auto events = host_->events_until([](const auto& seen) {
        // The script reports "done" after it hands in the bundle: wait for both.
        return has_event(seen, {{"type", "fixture"}, {"what", "dialog_confirmed"}}) && !of_type(seen, "yibao_capture_bundle").empty() &&
               has_event(of_type(seen, "yibao_auto_status"), {{"phase", "done"}});
    }, kHostStepLimit);
    const auto bundles = of_type(events, "yibao_capture_bundle");
    ASSERT_EQ(bundles.size(), 1u);
    EXPECT_EQ(keys_of(bundles[0]), (std::vector<std::string>{"type", "reason", "not_found", "defer_confirm", "expect_id", "flow",
                                                            "id_card", "pages", "url", "ts"}));
    // A missing person gives three empty pages with not_found set. defer_confirm is false because
    // the script closes the dialog itself, as the awaited dialog_confirmed event shows.
    EXPECT_TRUE(has_event(bundles, {{"reason", "query_auto"}, {"not_found", true}, {"defer_confirm", false}, {"expect_id", kUnknown},
                                    {"flow", "v16_step_once"}, {"id_card", kUnknown},
                                    {"pages", {{"insure", Json::array()}, {"resident_fee", Json::array()}, {"national_insure", Json::array()}}}}));
    EXPECT_TRUE(has_event(events, {{"phase", "done"}, {"tabs", 0}, {"not_found", true}, {"defer_confirm", false}}));
}

TEST_F(YibaoHost, FastChecksEndInTheirOutcomes) {
    // The fields that the failed outcomes share. not_found stays false, so a failed query is not
    // taken for a missing person; update adds the reason and, where there is one, the id.
    const auto failed = [](Json more) {
        Json b = {{"not_found", false}, {"keep_existing", false}, {"query_failed", true}};
        b.update(more);
        return b;
    };
    // status and bundle list only the fields a case is about. In the first case the id is sent
    // with spaces and expect_id comes back without them. The stale and unanswered cases are
    // accepted with ok and fail later, while a page without an input answers no_input at once and
    // still posts an error and a bundle.
    const struct {
        const char* what;
        std::string page, request, result;
        Json status, bundle;
    } cases[] = {
        {"data", "query.html", "FAST:43 0102 199001011234", "ok",
         {{"phase", "done"}, {"step", "has_data"}, {"tabs", 0}, {"fast_check", true}, {"flow", "v16_step_once"}},
         {{"reason", "fast_check_has_data"}, {"not_found", false}, {"keep_existing", true}, {"expect_id", kInsured}}},
        {"nobody, dialog left open", "query.html", "FAST:" + kUnknown, "ok",
         {{"phase", "done"}, {"not_found", true}, {"defer_confirm", true}},
         {{"reason", "fast_check_not_found"}, {"not_found", true}, {"defer_confirm", true}, {"expect_id", kUnknown}}},
        {"stale page", "query.html?mode=stale", "FAST:" + kUnknown, "ok",
         {{"phase", "error"}, {"step", "stale_page"}, {"message", "页面未刷新，疑似未真正查询"}},
         failed({{"reason", "fast_check_query_failed"}, {"expect_id", kUnknown}})},
        {"no answer", "query.html", "FAST:430102000000000000", "ok",
         {{"phase", "error"}, {"step", "timeout_no_data"}, {"message", "等待结果超时且无新数据"}},
         failed({{"reason", "fast_check_query_failed"}, {"expect_id", "430102000000000000"}})},
        {"no button", "query.html?mode=nobutton", "FAST:" + kInsured, "ok",
         {{"phase", "error"}, {"step", "no_query_btn"}, {"message", "找不到或未能点击查询按钮"}},
         failed({{"reason", "fast_check_no_query_btn"}, {"expect_id", kInsured}})},
        {"no input", "query.html?mode=noinput", "FAST:" + kInsured, "no_input",
         {{"phase", "error"}, {"message", "找不到身份证号码输入框"}},
         failed({{"reason", "fast_check_query_failed"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        open(c.page);
        EXPECT_EQ(query(c.request)["result"], c.result);
        const auto events = host_->events_until([&](const auto& seen) {
            return has_event(seen, c.status) && !of_type(seen, "yibao_capture_bundle").empty();
        }, kHostStepLimit);
        EXPECT_TRUE(has_event(events, c.status));
        const auto bundles = of_type(events, "yibao_capture_bundle");
        ASSERT_EQ(bundles.size(), 1u);
        EXPECT_TRUE(has_event(bundles, c.bundle)) << bundles[0];
        // A fast check delivers no rows in any of these outcomes, even when it found data; there
        // keep_existing is true instead.
        EXPECT_EQ(bundles[0]["pages"], Json({{"insure", Json::array()}, {"resident_fee", Json::array()}, {"national_insure", Json::array()}}));
        // has_event looks only at the fields it is given, so a field that must be absent needs a
        // check of its own: the no input case has no expect_id.
        EXPECT_EQ(bundles[0].contains("expect_id"), c.bundle.contains("expect_id"));
    }
}

TEST_F(YibaoHost, AfterAFastCheckTheDocumentStaysInAuditMode) {
    open("query.html");
    EXPECT_EQ(query("FAST:" + kUnknown)["result"], "ok");
    until_bundle();
    // The dialog stays until the caller confirms it.
    EXPECT_EQ(query("DISMISS:")["result"], "ok");
    EXPECT_TRUE(has_event(until_status({{"type", "fixture"}, {"what", "dialog_confirmed"}}), {{"what", "dialog_confirmed"}}));

    // The trigger is answered with ok although the document will not capture; the refusal shows
    // only in the status blocked_full_capture.
    EXPECT_EQ(host_->post("/trigger_auto", Json::object()).second, Json({{"ok", true}, {"result", "ok"}}));
    auto events = until_status({{"phase", "blocked_full_capture"}});
    EXPECT_TRUE(has_event(events, {{"phase", "blocked_full_capture"}, {"reason", "manual"}, {"flow", "v14_lite_no_capture"}}));
    // Absence can be tested only after some time: two seconds leave a capture room to post its
    // bundle, and the predicate below then takes what has arrived without waiting further.
    std::this_thread::sleep_for(2s);
    events = host_->events_until([](const auto&) { return true; });
    EXPECT_TRUE(of_type(events, "yibao_capture_bundle").empty());

    // A new document captures again.
    open("query.html");
    // With the prefix the value is not blank, so it does not get the 400 of a blank id_card but a
    // result of its own, no_id, along with an error status.
    EXPECT_EQ(query("FAST:")["result"], "no_id");
    EXPECT_TRUE(has_event(until_status({{"message", "无身份证"}}), {{"phase", "error"}, {"message", "无身份证"}}));
}

TEST(YibaoHostStart, BadCommandLinesEndWithCode2AndNoLog) {
    // The first four are wrong in their arguments: no port, a port that is no number, a bad owner
    // value and an unknown option. The last has good arguments and an empty token.
    const struct {
        std::vector<std::string> args;
        const char* token;
    } cases[] = {
        {{"--yibao-webview-host"}, "abc"},
        {{"--yibao-webview-host", "--port", "eighty"}, "abc"},
        {{"--yibao-webview-host", "--port", "8080", "--owner-hwnd", "x1"}, "abc"},
        {{"--yibao-webview-host", "--port", "8080", "--kiosk"}, "abc"},
        {{"--yibao-webview-host", "--port", "8080"}, ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::vector<std::string> argv = {VAMOR_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ChildProcess child(argv, {std::string("VAMOR_YIBAO_HOST_TOKEN=") + c.token, "VAMOR_DATA_DIR=" + dir.path().string()});
        const int status = child.wait();
        // wait gives the raw status, and WEXITSTATUS means something only after a normal exit, so
        // a child killed by a signal fails here too.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << argv.back();
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "yibao_host.log")) << argv.back();
    }
}

}  // namespace
}  // namespace vamor::test
