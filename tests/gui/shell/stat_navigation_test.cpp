// The statistic navigation on a real main page over the real service: a drill-down opens its list
// with exactly its filters, a range without a control holds until the clerk's next step, what the
// slots of other pages receive, and that a page the shell refused gets nothing.
#include <functional>
#include <optional>

#include "client/list_page/list_page.hpp"
#include "client/list_page/list_page_filters.hpp"
#include "gui/households_residents/register_gui_fixture.hpp"
#include "support/register_helpers.hpp"

namespace vamor::client::tk::test {
namespace {

using vamor::test::exec;
using vamor::test::years_ago;

class StatNavigationTest : public RegisterGuiTest {
protected:
    // Runs a drill-down and waits until its filtered load is on screen (the show's load and the
    // filter step's load: two loads more than before).
    void drill(const std::string& kind, const StatFilters& f) {
        const auto it = page->list_pages.find(kind);
        const std::uint64_t before = it == page->list_pages.end() ? 0 : it->second.load_seq;
        page->stat_goto(kind, f);
        ASSERT_TRUE(pump_until([&] {
            const auto lp = page->list_pages.find(kind);
            return lp != page->list_pages.end() && lp->second.load_seq == before + 2 && lp->second.shown_seq == lp->second.load_seq;
        })) << kind;
    }
    // The query of the kind's next load as "key=value" for the filter keys.
    std::map<std::string, std::string> query(const std::string& kind) {
        std::map<std::string, std::string> out;
        for (const auto& [k, v] : filter_params(*page, kind))
            if (k != "q" && k != "page" && k != "page_size" && k != "online" && k != "building") out[k] = v;
        return out;
    }
    tk::ComboBox& combo_box(const std::string& kind, const std::string& key) {
        return page->filter_vars.at(kind).combos.at(key);
    }
    std::string combo(const std::string& kind, const std::string& key) { return combo_box(kind, key).value(); }
    std::string count_line() {
        return page->list_pages.at("residents").page_label->cget("-text");
    }
    // Runs `step` (a clerk's click) and waits until the residents' load it started is on screen.
    bool loads(const std::function<void()>& step) {
        const std::uint64_t before = page->list_pages.at("residents").load_seq;
        step();
        return pump_until([&] {
            const ListPage& lp = page->list_pages.at("residents");
            return lp.load_seq > before && lp.shown_seq == lp.load_seq;
        });
    }
    std::function<void()> press(const std::string& text) {
        return [this, text] { invoke_button(page->pages.at("residents").path(), text); };
    }
    // Two living of each gender, 10 to 81 years old; two deceased women, one this month.
    void seed_residents() {
        const auto hh = exec(server, "INSERT INTO households(household_no, head_name) VALUES('A1', '甲')");
        const auto resident = [&](const char* name, const char* gender, const std::string& birth, const char* life,
                                  const std::string& death) {
            exec(server,
                 "INSERT INTO residents(household_id, name, gender, birth_date, life_status, death_date) VALUES(%s,%s,%s,%s,%s,%s)",
                 {hh, name, gender, birth, life, death.empty() ? Json() : Json(death)});
        };
        resident("少年", "男", years_ago(10), "在世", "");
        resident("少女", "女", years_ago(12), "在世", "");
        resident("老翁", "男", years_ago(75), "在世", "");
        resident("老妪", "女", years_ago(81), "在世", "");
        resident("故人", "女", years_ago(90), "去世", years_ago(0, -3));
        resident("旧故", "女", years_ago(90), "去世", years_ago(3));
    }
    // Waits past the filter step's moment (nothing to wait for when it must not happen).
    void wait_past_filter_step() {
        bool done = false;
        rt->ui().after(400, [&] { done = true; });
        pump_until([&] { return done; });
    }
};

TEST_F(StatNavigationTest, ResidentDrillDownsShowExactlyTheirFilters) {
    seed_residents();
    using Q = std::map<std::string, std::string>;
    const struct {
        const char* what;
        StatFilters filters;
        std::optional<std::string> user_gender;  // what the clerk picks before the drill-down
        Q query;
        std::int64_t total;
    } steps[] = {
        {"60+", {.life_status = "在世", .age_min = 60}, std::nullopt, {{"life_status", "在世"}, {"age_min", "60"}}, 2},
        {"0-17 after 60+", {.life_status = "在世", .age_min = 0, .age_max = 17}, std::nullopt,
         {{"life_status", "在世"}, {"age_min", "0"}, {"age_max", "17"}}, 2},
        {"男", {.life_status = "在世", .gender = "男"}, std::nullopt, {{"life_status", "在世"}, {"gender", "男"}}, 2},
        {"0-17 after 男", {.life_status = "在世", .age_min = 0, .age_max = 17}, std::nullopt,
         {{"life_status", "在世"}, {"age_min", "0"}, {"age_max", "17"}}, 2},
        {"a gender the clerk chose goes too", {.life_status = "在世", .age_min = 70}, "女",
         {{"life_status", "在世"}, {"age_min", "70"}}, 2},
        {"a life status alone removes the ages", {.life_status = "在世"}, std::nullopt, {{"life_status", "在世"}}, 4},
        {"any other gender means all", {.life_status = "在世", .gender = "其他"}, std::nullopt, {{"life_status", "在世"}}, 4},
        {"deaths of a range", {.life_status = "去世", .gender = "女", .death_from = years_ago(0, -10), .death_to = years_ago(0)},
         std::nullopt,
         {{"life_status", "去世"}, {"gender", "女"}, {"death_from", years_ago(0, -10)}, {"death_to", years_ago(0)}}, 1},
        {"every deceased", {.life_status = "去世"}, std::nullopt, {{"life_status", "去世"}}, 2},
    };
    for (const auto& s : steps) {
        if (s.user_gender) page->filter_vars.at("residents").combos.at("gender").set(*s.user_gender);
        drill("residents", s.filters);
        EXPECT_EQ(query("residents"), s.query) << s.what;
        EXPECT_EQ(page->list_pages.at("residents").total, s.total) << s.what;
        EXPECT_EQ(page->current_kind, "residents");
    }
    EXPECT_EQ(combo("residents", "gender"), "全部性别");
}

// A drill-down's search text, building, choices and page go back to their defaults.
TEST_F(StatNavigationTest, ADrillDownStartsFromTheDefaultsOfTheList) {
    seed_residents();
    drill("residents", {.life_status = "去世"});
    ListPage& lp = page->list_pages.at("residents");
    lp.search.set("故人");
    page->filter_vars.at("residents").building->set("9栋");
    for (const auto& [key, value] : std::map<std::string, std::string>{{"special", "军人"}, {"relation", "配偶"}, {"group", "未分组"}})
        combo_box("residents", key).set(value);
    lp.page_no = 3;
    drill("residents", {.gender = "女"});
    EXPECT_EQ(query("residents"), (std::map<std::string, std::string>{{"life_status", "在世"}, {"gender", "女"}}));
    EXPECT_EQ(lp.search.value(), "");
    EXPECT_EQ(page->filter_vars.at("residents").building->value(), "");
    EXPECT_EQ(lp.page_no, 1);
    EXPECT_EQ(lp.total, 2);
    EXPECT_EQ(count_line(), "共 2 条 · 第 1/1 页");
}

// The age and death-date ranges have no control on the page: the count line names them while they
// hold, and the clerk's next 查询, change of a filter or visit from the menu ends them.
TEST_F(StatNavigationTest, ARangeWithoutControlHoldsUntilTheClerksNextStep) {
    seed_residents();
    const std::string from = years_ago(0, -10), to = years_ago(0);
    const StatFilters this_month{.life_status = "去世", .death_from = from, .death_to = to};
    const std::string held_line = "共 1 条 · 第 1/1 页 · 按去世日期 " + from + " 至 " + to;
    const struct {
        const char* step;
        std::string search;                   // typed first
        std::optional<std::string> gender;  // picked first
        std::function<void()> run;
        std::int64_t total;
    } cases[] = {
        // 旧故 died three years ago: found once the death dates are gone.
        {"查询", "旧故", std::nullopt, press("查询"), 1},
        {"a filter changed, then the next page", "", "女", press("下一页"), 2},
        {"the menu", "", std::nullopt, [&] { page->show_kind("residents"); }, 2},
    };
    for (const auto& c : cases) {
        drill("residents", this_month);
        EXPECT_EQ(count_line(), held_line) << c.step;
        // Paging through the drill-down's own list keeps them.
        ASSERT_TRUE(loads(press("上一页"))) << c.step;
        EXPECT_EQ(count_line(), held_line) << c.step;
        page->list_pages.at("residents").search.set(c.search);
        if (c.gender) combo_box("residents", "gender").set(*c.gender);
        ASSERT_TRUE(loads(c.run)) << c.step;
        const auto q = query("residents");
        EXPECT_EQ(q.count("death_from") + q.count("death_to"), 0u) << c.step;
        EXPECT_EQ(page->list_pages.at("residents").total, c.total) << c.step;
        EXPECT_EQ(count_line(), "共 " + std::to_string(c.total) + " 条 · 第 1/1 页") << c.step;
    }
    // An age range is named the same way.
    drill("residents", {.life_status = "在世", .age_min = 60});
    EXPECT_EQ(count_line(), "共 2 条 · 第 1/1 页 · 按年龄 60岁及以上");
    drill("residents", {.life_status = "在世", .age_min = 0, .age_max = 17});
    EXPECT_EQ(count_line(), "共 2 条 · 第 1/1 页 · 按年龄 0-17岁");
}

TEST_F(StatNavigationTest, HouseholdAndVeteranFiltersSetTheirChoices) {
    drill("households", {.flag = "空挂户", .special = "低保户"});
    EXPECT_EQ(combo("households", "flag"), "空挂户");
    EXPECT_EQ(combo("households", "special"), "低保户");
    EXPECT_EQ(query("households"), (std::map<std::string, std::string>{{"flag", "vacant"}, {"special", "dibao"}}));
    drill("households", {.flag = "人户分离"});
    EXPECT_EQ(combo("households", "special"), "全部专项");
    EXPECT_EQ(query("households"), (std::map<std::string, std::string>{{"flag", "separated"}}));

    drill("veterans", {.service_status = "优抚对象"});
    EXPECT_EQ(combo("veterans", "service_status"), "优抚对象");
    // Any other type means every type; filters the page has no widget for are skipped.
    drill("veterans", {.flag = "空挂户", .service_status = "军嫂"});
    EXPECT_EQ(combo("veterans", "service_status"), "全部类型");
    EXPECT_TRUE(failures.empty());
}

TEST_F(StatNavigationTest, OtherPagesGetTheirFiltersThroughTheirSlots) {
    std::vector<std::string> calls;
    for (const char* kind : {"disputes", "party_members", "dashboard", "head_card"})
        page->loaders[kind] = [&calls, kind] { calls.push_back(std::string("load ") + kind); };
    page->hooks.stat_filters["disputes"] = [&](const StatFilters& f) { calls.push_back("dispute " + f.status); };
    page->hooks.stat_filters["head_card"] = [&](const StatFilters& f) { calls.push_back("card " + f.status); };
    page->hooks.party_step = [&](std::optional<std::int64_t> branch, const std::string& status) {
        calls.push_back("party " + (branch ? std::to_string(*branch) : "-") + " " + status);
    };
    const auto expect_calls = [&](const std::string& kind, const StatFilters& f, const std::vector<std::string>& want) {
        calls.clear();
        page->stat_goto(kind, f);
        EXPECT_TRUE(pump_until([&] { return calls.size() >= want.size(); })) << kind;
        wait_past_filter_step();
        EXPECT_EQ(calls, want) << kind;
    };
    expect_calls("disputes", {.status = "已办结"}, {"load disputes", "dispute 已办结", "load disputes"});
    // A drill-down without a status puts the page's status back to its default too.
    expect_calls("disputes", {}, {"load disputes", "dispute ", "load disputes"});
    expect_calls("party_members", {.party_status = "预备党员", .party_branch_id = 7},
                 {"load party_members", "party 7 预备党员"});
    expect_calls("party_members", {.party_status = "正式党员"}, {"load party_members", "party - 正式党员"});
    expect_calls("head_card", {.status = "已开户"}, {"load head_card", "card 已开户", "load head_card"});
    // A kind that is neither reloaded nor a list kind is only shown.
    expect_calls("dashboard", {.life_status = "在世"}, {"load dashboard"});
    // Without its page module a slot is empty: the page is shown and the filter skipped.
    page->hooks.stat_filters.erase("disputes");
    expect_calls("disputes", {.status = "待处理"}, {"load disputes", "load disputes"});
    EXPECT_EQ(page->current_kind, "disputes");
}

TEST_F(StatNavigationTest, APageTheShellRefusedGetsNoFiltersAndNoLoad) {
    int loads = 0;
    page->loaders["ledger"] = [&] { ++loads; };
    page->stat_goto("ledger", {.age_min = 1, .status = "x"});
    EXPECT_TRUE(box_shown("提示|仅报账员可进入Vamor账本 / 村账报账登记"));
    wait_past_filter_step();
    EXPECT_EQ(loads, 0);
    EXPECT_EQ(page->filter_vars.count("ledger"), 0u);
    EXPECT_NE(page->current_kind, "ledger");
}

}  // namespace
}  // namespace vamor::client::tk::test
