// The check page on a real main page over the real service (through the relay of the village
// tests): a village of residents with ID-card numbers, results stored through the store's route,
// and the page's roster, status line and buttons as a clerk meets them.
#pragma once

#include <string>
#include <vector>

#include "client/pages/insurance/check_page.hpp"
#include "gui/village_affairs/village_gui_fixture.hpp"

namespace vamor::client::tk::test {

class CheckGuiTest : public VillageGuiTest {
protected:
    // Two households in two groups: 王家 (王户主 with data on the fixture site, 王妻 with fee rows
    // only, 王孙 without an ID card) and 李家 (李户主, nobody on the site; 李父 deceased).
    void seed_people() {
        exec(server, "INSERT INTO village_groups(id, name, sort_order) VALUES(1,'一组',1), (2,'二组',2)");
        wang = household("W01", "王户主");
        li = household("L01", "李户主");
        exec(server, "UPDATE households SET group_id=1 WHERE id=%s", {wang});
        exec(server, "UPDATE households SET group_id=2 WHERE id=%s", {li});
        wang_head = resident(wang, "王户主", "户主", "430102199001011234", 1);
        wang_wife = resident(wang, "王妻", "配偶", "430102199202022345", 2);
        wang_child = resident(wang, "王孙", "孙子", "", 3);
        li_head = resident(li, "李户主", "户主", "430102000000000000", 1);
        li_father = resident(li, "李父", "父亲", "430102194001011111", 2, "去世");
    }
    std::int64_t resident(std::int64_t hh, const std::string& name, const std::string& relation, const std::string& id_card,
                          int sort, const std::string& life = "在世") {
        return exec(server,
                    "INSERT INTO residents(household_id, name, relation, id_card, life_status, birth_date)"
                    " VALUES(%s,%s,%s,%s,%s,%s)",
                    {hh, name, relation, id_card.empty() ? Json() : Json(id_card), life, "19" + std::to_string(50 + sort) + "-01-01"});
    }
    // Stores a capture for `id_card` as the page would for resident `rid` (0: none, as an older
    // store kept it).
    void store(const std::string& id_card, const std::string& name, const Json& pages, std::int64_t rid = 0) {
        const auto r = server.post("/api/yibao/capture",
                                   {{"resident_id", rid ? std::to_string(rid) : std::string()}, {"name", name},
                                    {"id_card", id_card}, {"pages", pages}},
                                   vamor::test::As::staff);
        ASSERT_EQ(r.status, 200) << r.body;
    }
    static Json insured_pages(const std::string& place = "长沙市") {
        return {{"insure", Json::array({{{"险种名称", "城乡居民基本医疗保险"}, {"人员参保状态", "正常参保"}, {"人员类型", "城乡居民"},
                                         {"参保地", place}, {"参保单位", place + "某村委会"}}})},
                {"resident_fee", Json::array({{{"费款所属期", "2026"}, {"个人实缴金额", "380.00"}, {"财政补助金额", "670.00"}}})},
                {"national_insure", Json::array()}};
    }

    std::shared_ptr<CheckState> check() { return check_state(*page); }
    // Shows the page and waits for the roster load that showing it starts.
    void show_check_page() {
        page->show_kind("yibao_check");
        ASSERT_TRUE(pump_until([&] { return check() && check()->loads_shown >= 1; }));
    }
    // Runs 加载名单 and waits until its answer is shown.
    void reload() {
        const auto before = check()->loads_shown;
        invoke_button(page->pages.at("yibao_check").path(), "加载名单");
        ASSERT_TRUE(pump_until([&] { return check()->loads_shown > before; }));
    }
    std::string status() { return check()->summary.cget("-text"); }
    // The roster rows as "name|status" in table order.
    std::vector<std::string> roster_names() {
        std::vector<std::string> out;
        const std::string view = check()->tree->view().path();
        for (const auto& item : rt->call({view, "children", ""}).elements()) {
            const auto values = rt->call({view, "item", item.text(), "-values"}).elements();
            out.push_back(values.at(0).text() + "|" + values.at(10).text());
        }
        return out;
    }
    // The values of the roster row of resident `rid`.
    std::vector<std::string> row_values(std::int64_t rid) {
        std::vector<std::string> out;
        for (const auto& v : rt->call({check()->tree->view().path(), "item", std::to_string(rid), "-values"}).elements())
            out.push_back(v.text());
        return out;
    }
    void select(std::int64_t rid) {
        const std::string view = check()->tree->view().path();
        rt->call({view, "selection", "set", tk::Obj::list({std::to_string(rid)})});
    }
    void press(const std::string& button) { invoke_button(page->pages.at("yibao_check").path(), button); }

    std::int64_t wang = 0, li = 0, wang_head = 0, wang_wife = 0, wang_child = 0, li_head = 0, li_father = 0;
};

}  // namespace vamor::client::tk::test
