// The offline resident cache against a small stand-in for the service on loopback (it serves the
// residents list from a table the test changes, and can fail the deceased pages): sync passes
// that complete or stop early, answers from the cache with the call's filters once the service
// is gone, the answer without a cache, the second try of a refused call, and the account's file.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <httplib.h>

#include "client/http_client.hpp"
#include "client/offline/offline_search.hpp"
#include "platform/atomic_file.hpp"
#include "platform/data_files.hpp"
#include "support/scoped_env.hpp"
#include "support/test_storage.hpp"

namespace vamor::client::offline {
namespace {

using namespace std::chrono_literals;

// Residents as the list answers them: `living` in three groups (every fifth a woman, every
// seventh born 1950, every hundredth a veteran), three deceased.
Json make_residents(int living) {
    Json all = Json::array();
    for (int i = 1; i <= living + 3; ++i) {
        const bool dead = i > living;
        const std::string group = std::to_string(1 + i % 3) + "组";
        all.push_back(Json{{"id", i},
                           {"name", (i % 50 == 0 ? "张" : "李") + std::to_string(i)},
                           {"id_card", "4305211990010" + std::to_string(10000 + i)},
                           {"phone", "138" + std::to_string(10000000 + i)},
                           {"gender", i % 5 == 0 ? "女" : "男"},
                           {"relation", i % 2 ? "户主" : "配偶"},
                           {"life_status", dead ? "去世" : "在世"},
                           {"household_id", (i + 1) / 2},
                           {"household_no", "H" + std::to_string(100000 + (i + 1) / 2)},
                           {"head_name", "李" + std::to_string((i + 1) / 2 * 2 - 1)},
                           {"group_id", 1 + i % 3},
                           {"group_name", group},
                           {"birth_date", i % 7 == 0 ? "1950-06-01" : "1990-06-01"},
                           {"special_tags", i % 100 == 0 ? "退役军人" : ""},
                           {"member_count", 2}});
    }
    return all;
}

class StandIn {
public:
    explicit StandIn(int living = 2500) : residents(make_residents(living)) {
        svr_.Get("/api/residents", [this](const httplib::Request& rq, httplib::Response& rs) {
            const std::string life = rq.get_param_value("life_status");
            {
                std::lock_guard lock(mutex_);
                asked.push_back(life + rq.get_param_value("page"));
            }
            if ((life == "去世" && fail_deceased) || (life == "在世" && rq.get_param_value("page") == std::to_string(fail_living_page)))
                return void((rs.status = 500, rs.set_content(R"({"detail":"出错"})", "application/json")));
            std::vector<Json> kept;
            {
                std::lock_guard lock(mutex_);
                for (const Json& r : residents)
                    if ((life == "去世") == (r["life_status"] == "去世")) kept.push_back(r);
            }
            const int page = std::stoi(rq.get_param_value("page")), size = std::stoi(rq.get_param_value("page_size"));
            Json items = Json::array();
            for (int i = (page - 1) * size; i < page * size && i < static_cast<int>(kept.size()); ++i) items.push_back(kept[static_cast<std::size_t>(i)]);
            rs.set_content(Json{{"total", kept.size()}, {"items", items}, {"online", true}}.dump(), "application/json");
        });
        svr_.Get("/api/missing", [this](const httplib::Request&, httplib::Response& rs) {
            ++missing_hits;
            rs.status = 404;
            rs.set_content(R"({"detail":"没有这一项"})", "application/json");
        });
        port_ = svr_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { svr_.listen_after_bind(); });
        while (!svr_.is_running()) std::this_thread::sleep_for(2ms);
    }
    ~StandIn() {
        svr_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void drop_first(int n) {
        std::lock_guard lock(mutex_);
        residents.erase(residents.begin(), residents.begin() + n);
    }

    // The pages asked for, as "<life status><page>", since the last call.
    std::vector<std::string> take_asked() {
        std::lock_guard lock(mutex_);
        return std::exchange(asked, {});
    }

    Json residents;
    std::atomic<bool> fail_deceased{false};
    std::atomic<int> fail_living_page{0};
    std::atomic<int> missing_hits{0};

private:
    std::mutex mutex_;
    std::vector<std::string> asked;
    httplib::Server svr_;
    int port_ = 0;
    std::thread thread_;
};

class OfflineSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        install();
        service = std::make_unique<StandIn>();
        api().set_base(service->url());
        api().set_token("token-of-7");
        sign_in(7, "token-of-7");
        mark_online();
    }
    void TearDown() override {
        api().set_token("");
        sign_in(0, "");
    }
    Json residents(const Params& params) { return api().get("/api/residents", params); }

    vamor::test::TempDir dir;
    vamor::test::ScopedEnv data{"VAMOR_DATA_DIR", dir.path().string()};
    std::unique_ptr<StandIn> service;
};

TEST_F(OfflineSearchTest, OnlyACompletePassPrunes) {
    // (The background loop may run a pass of its own in between: the counts hold either way.)
    const SyncResult first = sync_pass(true);
    EXPECT_TRUE(first.ran && first.complete);
    EXPECT_EQ(active_cache()->row_count(), 2503);

    // Ten residents leave the register; a pass that fails on the deceased keeps them.
    service->fail_deceased = true;
    service->drop_first(10);
    const SyncResult partial = sync_pass(true);
    EXPECT_TRUE(partial.ran);
    EXPECT_FALSE(partial.complete);
    EXPECT_EQ(partial.pruned, 0u);
    EXPECT_EQ(active_cache()->row_count(), 2503);

    service->fail_deceased = false;
    EXPECT_TRUE(sync_pass(true).complete);
    EXPECT_EQ(active_cache()->row_count(), 2493);

    // The account's own file, protected: no name or number in the clear, only the owner's; a copy
    // opened with another user's key shows none of its rows.
    save_now();
    const auto file = platform::offline_search_cache_file(7);
    std::string raw;
    for (const char* tail : {"", "-wal"}) {
        std::error_code ec;
        if (std::filesystem::exists(file.string() + tail, ec)) raw += platform::read_file(file.string() + tail);
        struct stat st {};
        if (stat((file.string() + tail).c_str(), &st) == 0) {
            EXPECT_EQ(st.st_mode & 0777, 0600u) << tail;
        }
    }
    EXPECT_EQ(raw.find("4305211990010"), std::string::npos);
    EXPECT_EQ(raw.find("李10"), std::string::npos);
    EXPECT_EQ(ResidentCache(file).row_count(), 2493);
    const auto copy = dir.path() / "copy.db";
    std::filesystem::copy_file(file, copy);
    vamor::test::ScopedEnv other_user{"VAMOR_CONFIG_DIR", (dir.path() / "other").string()};
    EXPECT_EQ(ResidentCache(copy).row_count(), 0);
}

TEST_F(OfflineSearchTest, APassReadsEveryPageAndOneThatStopsEarlyAsksForNoMore) {
    // (A pass of the background loop may come in between: what is asked for holds either way.)
    constexpr int kLiving = kSyncPageSize + kSyncPageSize / 2;  // two pages of the living
    service = std::make_unique<StandIn>(kLiving);
    api().set_base(service->url());
    ASSERT_TRUE(sync_pass(true).complete);
    EXPECT_EQ(active_cache()->row_count(), kLiving + 3);
    auto asked = service->take_asked();
    std::sort(asked.begin(), asked.end());
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"去世1", "在世1", "在世2"}));

    // The second page fails: the pass asks for nothing after it and deletes nothing.
    service->drop_first(10);
    service->fail_living_page = 2;
    const SyncResult partial = sync_pass(true);
    EXPECT_FALSE(partial.complete);
    EXPECT_EQ(partial.pruned, 0u);
    EXPECT_EQ(active_cache()->row_count(), kLiving + 3);
    for (const std::string& page : service->take_asked()) EXPECT_TRUE(page == "在世1" || page == "在世2") << page;

    service->fail_living_page = 0;
    ASSERT_TRUE(sync_pass(true).complete);
    EXPECT_EQ(active_cache()->row_count(), kLiving - 7);
    service.reset();
    const Json last = residents({{"page", "2"}, {"page_size", std::to_string(kSyncPageSize)}});
    EXPECT_EQ(last["total"], kLiving - 10);
    EXPECT_EQ(last["items"].size(), static_cast<std::size_t>(kLiving - 10 - kSyncPageSize));
}

// The cache alone: answers follow every write (a resident who moves or dies, rows pruned), read
// the search text in one column at a time with ASCII letters in either case, and come back the
// same from the saved file.
TEST(ResidentCacheTest, AnswersFollowTheWritesAndComeBackFromTheFile) {
    vamor::test::TempDir dir;
    vamor::test::ScopedEnv data{"VAMOR_DATA_DIR", dir.path().string()};
    const auto file = dir.path() / "cache.db";
    const auto person = [](int id, const std::string& name, int household, const std::string& group, const std::string& relation) {
        return Json{{"id", id},           {"name", name},          {"id_card", "43052119800101" + std::to_string(1000 + id)},
                    {"phone", ""},        {"relation", relation},  {"household_id", household},
                    {"household_no", "H" + std::to_string(household)}, {"head_name", "户主" + std::to_string(household)},
                    {"group_name", group}, {"life_status", "在世"}, {"room_no", "Room-" + std::to_string(id)},
                    {"building", household == 3 ? "B栋" : ""}, {"gender", id == 4 ? "女" : "男"}};
    };
    ResidentCache cache(file);
    cache.upsert(Json::array({person(1, "户主1", 1, "2组", "户主"), person(2, "王二", 1, "2组", "子"),
                              person(3, "户主3", 3, "1组", "户主"), person(4, "Lee", 3, "1组", "妻")}),
                 100);
    const auto ids = [&](const Params& params) {
        std::vector<int> out;
        const Json a = cache.answer(read_cache_query(params));
        for (const Json& item : a["items"]) out.push_back(item["id"].get<int>());
        return out;
    };
    const auto label = [&](int id) {
        const Json a = cache.answer(read_cache_query({{"life_status", "全部"}}));
        for (const Json& item : a["items"])
            if (item["id"] == id) return item["address"].get<std::string>();
        return std::string();
    };
    EXPECT_EQ(ids({}), (std::vector<int>{3, 4, 1, 2}));
    EXPECT_EQ(label(1), "2组户主1屋（2人）");
    struct Case {
        std::string q;
        std::vector<int> found;
    };
    for (const Case& c : std::vector<Case>{{"lee", {4}},          // either case
                                           {"ROOM-2", {2}},
                                           {"王二4305", {}},       // never across two columns
                                           {"户主1", {1, 2}},      // the name, or the head's name
                                           {"1004", {4}}})
        EXPECT_EQ(ids({{"q", c.q}}), c.found) << c.q;
    EXPECT_EQ(ids({{"building", "b栋"}}), (std::vector<int>{3, 4}));
    EXPECT_EQ(ids({{"relation", "妻"}, {"gender", "女"}}), std::vector<int>{4});

    // 王二 moves to 1组 and dies: the list, the counts and the filters follow.
    Json moved = person(2, "王二", 1, "1组", "子");
    moved["life_status"] = "去世";
    moved["death_date"] = "2024-05-01";
    cache.upsert(Json::array({moved}), 200);
    EXPECT_EQ(ids({}), (std::vector<int>{3, 4, 1}));
    EXPECT_EQ(ids({{"life_status", "去世"}, {"death_from", "2024-01-01"}, {"death_to", "2024-12-31"}}), (std::vector<int>{2}));
    EXPECT_EQ(ids({{"life_status", "去世"}, {"death_from", "2025-01-01"}}), std::vector<int>{});
    EXPECT_EQ(ids({{"life_status", "全部"}}), (std::vector<int>{2, 3, 4, 1}));  // H1 before H3 in 1组
    EXPECT_EQ(label(1), "2组户主1屋（1人）");

    // Rows written before 200 go; the file holds what the cache answers.
    EXPECT_EQ(cache.prune_before(150), 3u);
    EXPECT_EQ(cache.row_count(), 1);
    EXPECT_EQ(ids({}), std::vector<int>{});
    cache.upsert(Json::array({person(5, "李五", 5, "", "户主")}), 300);
    cache.save_if_changed();
    ResidentCache reopened(file);
    for (const Params& params : std::vector<Params>{{{"life_status", "全部"}}, {{"q", "王"}, {"life_status", "去世"}}, {}})
        EXPECT_EQ(reopened.answer(read_cache_query(params)), cache.answer(read_cache_query(params))) << Json(params).dump();
    EXPECT_EQ(reopened.row_count(), 2);

    // A pass that brings the rows again as they are writes nothing, yet counts them as seen: the
    // file stays as it was (a row written again would be sealed anew) and a prune after it keeps
    // them.
    const std::string saved = platform::read_file(file);
    const Json same = Json::array({moved, person(5, "李五", 5, "", "户主")});
    EXPECT_EQ(reopened.upsert(same, 400), 2u);
    reopened.save_if_changed();
    EXPECT_EQ(platform::read_file(file), saved);
    EXPECT_EQ(reopened.prune_before(350), 0u);
    Json renamed = moved;
    renamed["name"] = "王贰";
    EXPECT_EQ(reopened.upsert(Json::array({renamed}), 500), 1u);
    EXPECT_EQ(reopened.prune_before(450), 1u);  // 李五, last seen at 400
    reopened.save_if_changed();
    EXPECT_NE(platform::read_file(file), saved);
    const Json found = ResidentCache(file).answer(read_cache_query({{"q", "王贰"}, {"life_status", "全部"}}));
    ASSERT_EQ(found["items"].size(), 1u);
    EXPECT_EQ(found["items"][0]["id"], 2);
}

TEST_F(OfflineSearchTest, TheListAnswersFromTheCacheWithItsFiltersOnceTheServiceIsGone) {
    // A list answer is written into the cache at once.
    EXPECT_EQ(residents({{"q", ""}, {"page", "1"}, {"page_size", "20"}})["items"].size(), 20u);
    EXPECT_GE(active_cache()->row_count(), 20);
    ASSERT_TRUE(sync_pass(true).complete);
    service.reset();

    struct Case {
        Params params;
        std::int64_t total;
        std::vector<std::string> unapplied;
    };
    for (const Case& c : std::vector<Case>{
             {{}, 2500, {}},
             {{{"q", "张"}}, 50, {}},                               // 张50, 张100, …
             {{{"q", "张"}, {"life_status", "全部"}}, 50, {}},
             {{{"life_status", "去世"}}, 3, {}},
             {{{"group_id", "2"}}, 834, {}},                        // i % 3 == 1
             {{{"group_id", "none"}}, 0, {}},
             {{{"gender", "女"}, {"group_id", "1"}}, 166, {}},      // multiples of 15
             {{{"age_min", "60"}}, 357, {}},                         // born 1950
             {{{"age_max", "60"}, {"age_mode", "year"}}, 2143, {}},
             {{{"special", "veteran"}}, 25, {}},
             {{{"q", "100%"}}, 0, {}},
             {{{"flag", "separated"}}, 2500, {"flag"}},
             {{{"locate", "7"}}, 2500, {}},  // no filter: the page asked for
         }) {
        const Json a = residents(c.params);
        EXPECT_TRUE(a.value("offline_cache", false));
        EXPECT_EQ(a["total"], c.total) << Json(c.params).dump();
        EXPECT_EQ(a["cache_total"], 2503);
        EXPECT_EQ(a["offline_unapplied"], Json(c.unapplied)) << Json(c.params).dump();
    }

    // Pages in list order: groups by their number, households, the head first.
    const Json page = residents({{"page", "2"}, {"page_size", "1000"}});
    ASSERT_EQ(page["items"].size(), 1000u);
    const Json& first = page["items"][0];
    EXPECT_EQ(first["group_name"], "2组");
    EXPECT_EQ(first["_offline_cache"], true);
    EXPECT_EQ(first["house_address"], "2组" + first["head_name"].get<std::string>() + "屋（" +
                                          std::to_string(first["member_count"].get<int>()) + "人）");
    for (std::size_t i = 1; i < page["items"].size(); ++i) {
        const Json &a = page["items"][i - 1], &b = page["items"][i];
        EXPECT_LE(a["group_name"].get<std::string>(), b["group_name"].get<std::string>());
        if (a["household_id"] == b["household_id"]) {
            EXPECT_NE(b["relation"], "户主");
        }
    }

    // A households search fails and opens the offline window; an account without a cache gets the
    // blocked answer, not an error.
    EXPECT_THROW(api().get("/api/households", {{"q", "李"}}), NetworkError);
    EXPECT_FALSE(intranet_fine());
    api().set_token("token-of-8");
    sign_in(8, "token-of-8");
    const Json blocked = residents({});
    EXPECT_EQ(blocked["total"], 0);
    EXPECT_EQ(blocked["offline_blocked"], true);
    EXPECT_EQ(blocked["message"], kBlockedMessage);
    // The signed-in account's cache answers only the calls that carry its token.
    EXPECT_NE(active_cache(), nullptr);
    api().set_token("someone-else");
    EXPECT_EQ(active_cache(), nullptr);
}

// The service stops right after it answered, so the probe still trusts that answer: the whole list
// and a search of an account without a cache get the blocked answer, never an error.
TEST_F(OfflineSearchTest, TheBlockedAnswerAlsoFollowsAServiceThatJustWentAway) {
    service.reset();
    for (const Params& params : {Params{}, Params{{"q", "李"}}}) {
        mark_online();
        const Json a = residents(params);
        EXPECT_EQ(a["total"], 0) << a;
        EXPECT_EQ(a["items"], Json::array());
        EXPECT_EQ(a["offline_blocked"], true);
        EXPECT_FALSE(intranet_fine());
    }
}

TEST_F(OfflineSearchTest, ARefusedCallIsSentOnceMoreBeforeItsErrorIsRaised) {
    try {
        api().get("/api/missing");
        ADD_FAILURE() << "no error";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.status(), 404);
        EXPECT_STREQ(e.what(), "没有这一项");
    }
    EXPECT_EQ(service->missing_hits, 2);
}

}  // namespace
}  // namespace vamor::client::offline
