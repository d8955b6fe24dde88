// The generic list page against the real data service on loopback over a seeded SQLite file:
// loading each kind, paging, the query its filters send, household gap rows, failed loads, the
// viewer's toolbars, overlapping loads and names that look like Tcl commands; and, over a service
// of its own, a list keeping its place across an edit and a delete, and showing what was just added.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "client/http_client.hpp"
#include "client/list_page/list_page.hpp"
#include "client/pages/households_residents/household_form.hpp"
#include "client/shell/main_page.hpp"
#include "gui/households_residents/register_gui_fixture.hpp"
#include "gui/shell/working_notes.hpp"
#include "gui/village_affairs/test_relay.hpp"
#include "support/api_fixture.hpp"
#include "support/tk_fixture.hpp"

namespace vamor::client::tk::test {
namespace {

namespace fs = std::filesystem;
using vamor::test::As;

// Living residents in the seeded village; page 1 and 2 hold 200 each, page 3 one.
constexpr int kLiving = 401;
constexpr const char* kProbe = "/tmp/vamor_list_page_tcl_probe";
const std::string kTclName = std::string("[exec touch ") + kProbe + "]";
// A search the test service answers slowly (see slow_searches()).
constexpr const char* kSlowSearch = "十二";

// Group 12 "十二组": households A (3 members, no land) and B (2). Group 13: 197 households of two,
// one member named like a Tcl command, one deceased member more. Two residents without a household.
// Three residents are over 60. Houses: marked at 0/0, half marked, unmarked.
void seed(const vamor::test::TestStorage& storage) {
    auto block = storage.block();
    auto& conn = block.conn();
    conn.execute("INSERT INTO village_groups(id, name, sort_order) VALUES(12, '十二组', 1), (13, '十三组', 2)");
    const auto house = [&](vamor::db::Params p) {
        return conn.execute("INSERT INTO houses(building, unit, room_no, address, lat, lng) VALUES(%s,%s,%s,%s,%s,%s)", p)
            .lastrowid;
    };
    const auto h1 = house({"1栋", "1单元", "101", "幸福路1号", 0.0, 0.0});
    house({"1栋", "1单元", "102", "幸福路2号", 28.1, nullptr});
    house({"2栋", "1单元", "201", "幸福路3号", nullptr, nullptr});
    const auto household = [&](const std::string& no, const std::string& head, std::int64_t group, double land) {
        return conn.execute("INSERT INTO households(household_no, head_name, group_id, house_id, land_area) VALUES(%s,%s,%s,%s,%s)",
                          {no, head, group, h1, land})
            .lastrowid;
    };
    int n = 0;
    const auto resident = [&](const Json& household_id, const std::string& name, const std::string& relation,
                              const std::string& birth = "1990-05-01", const std::string& life = "在世") {
        conn.execute("INSERT INTO residents(household_id, name, gender, relation, birth_date, life_status) VALUES(%s,%s,%s,%s,%s,%s)",
                   {household_id, name, (n++ % 2) ? "女" : "男", relation, birth, life});
    };
    const auto a = household("A001", "甲户主", 12, 0.0);
    resident(a, "甲户主", "户主", "1950-03-01");
    resident(a, "甲妻", "妻", "1952-03-01");
    resident(a, "甲子", "子");
    const auto b = household("A002", "乙户主", 12, 2.5);
    resident(b, "乙户主", "户主", "1955-03-01");
    resident(b, "乙女", "女");
    for (int i = 0; i < 197; ++i) {
        const auto h = household("B" + std::to_string(1000 + i), "丙" + std::to_string(i), 13, 1.0);
        resident(h, "丙" + std::to_string(i), "户主");
        resident(h, i == 7 ? kTclName : "丙家" + std::to_string(i), "配偶");
        if (i == 0) resident(h, "丙故", "父", "1930-01-01", "去世");
    }
    resident(nullptr, "无户一", "");
    resident(nullptr, "无户二", "");
}

// How many of the slow search's answers the test service has given.
std::atomic<int> slow_answers{0};

// The test service's answers to one search come late, so that a later load can overtake it.
void slow_searches() {
    api().wrap_get("test_list_page_slow_search", [](Api::GetOp inner) -> Api::GetOp {
        return [inner](const std::string& path, const Params& params, std::optional<double> timeout) {
            bool slow = false;
            for (const auto& [key, value] : params) slow = slow || (key == "q" && value == kSlowSearch);
            if (!slow) return inner(path, params, timeout);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            auto answer = inner(path, params, timeout);
            ++slow_answers;
            return answer;
        };
    });
}

std::map<std::string, std::string> as_map(const Params& params) { return {params.begin(), params.end()}; }

class ListPageTest : public TkTest {
protected:
    static void SetUpTestSuite() {
        server_ = new vamor::test::ApiServer();
        seed(server_->storage());
        slow_searches();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        TkTest::SetUp();
        rt->call({"wm", "geometry", ".", "1500x900+0+0"});
        api().set_base("http://127.0.0.1:" + std::to_string(server_->port()));
    }
    void TearDown() override {
        main.reset();
        api().set_token("");
        TkTest::TearDown();
    }

    MainPage& open_as(As as) {
        api().set_token(server_->token(as));
        main = std::make_unique<MainPage>(rt->root(), server_->user_record(as));
        main->widget().pack({"-fill", "both", "-expand", 1});
        // The workbench comes first, on a timer; let it, so that it does not cover the page under test.
        EXPECT_TRUE(pump_until([&] { return main->pages.count("workbench") > 0; }));
        return *main;
    }
    ListPage& lp(const std::string& kind) { return main->list_pages.at(kind); }
    // Waits until the kind's last load is shown in full (rows, or the failure).
    bool loaded(const std::string& kind) {
        return pump_until([&] { return lp(kind).load_seq > 0 && lp(kind).shown_seq == lp(kind).load_seq; });
    }
    ListPage& show(const std::string& kind) {
        main->show_kind(kind);
        EXPECT_TRUE(loaded(kind)) << kind;
        return lp(kind);
    }
    std::vector<std::string> record_rows(const std::string& kind) {
        std::vector<std::string> out;
        for (auto& item : lp(kind).tree.items())
            if (item.rfind(kGapPrefix, 0) != 0) out.push_back(item);
        return out;
    }
    std::string label(const std::string& kind) { return lp(kind).page_label->cget("-text"); }
    // Texts of every Tk button on the kind's page, sorted.
    std::vector<std::string> buttons(const std::string& kind) {
        std::vector<std::string> out;
        for (const auto& w : descendants(*rt, main->pages.at(kind).path()))
            if (rt->call({"winfo", "class", w}).text() == "Button") out.push_back(rt->call({w, "cget", "-text"}).text());
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::vector<std::string> sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
    std::string button_path(const std::string& kind, const std::string& text) {
        for (const auto& w : descendants(*rt, main->pages.at(kind).path()))
            if (rt->call({"winfo", "class", w}).text() == "Button" && rt->call({w, "cget", "-text"}).text() == text) return w;
        return {};
    }
    void press(const std::string& kind, const std::string& text) {
        const std::string path = button_path(kind, text);
        ASSERT_FALSE(path.empty()) << text;
        rt->call({path, "invoke"});
    }
    // Answers the next message box titled `title`; gives its text once it has been shown.
    std::shared_ptr<std::string> answer_box(const std::string& title) {
        auto text = std::make_shared<std::string>();
        when_shown(*rt, title, [this, text](const std::string& box) {
            *text = rt->call({box + ".msg", "cget", "-text"}).text();
            rt->call({box + ".ok", "invoke"});
        });
        return text;
    }

    static vamor::test::ApiServer* server_;
    std::unique_ptr<MainPage> main;
};

vamor::test::ApiServer* ListPageTest::server_ = nullptr;

TEST(ListRows, GapsBetweenHouseholdsMapMarksAndEmptyCells) {
    const Json residents = Json::parse(R"([{"id":1,"household_id":7},{"id":2,"household_id":7},{"id":3,"household_id":8},
        {"id":4},{"id":5,"household_id":null},{"id":6,"household_id":9}])");
    std::vector<std::string> ids, tags;
    for (const tk::Row& r : list_rows(*find_tab_def("residents"), residents)) {
        ids.push_back(r.id);
        tags.push_back(r.tags.empty() ? "" : r.tags.front());
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "__gap__1", "3", "__gap__2", "4", "5", "__gap__3", "6"}));
    EXPECT_EQ(std::count(tags.begin(), tags.end(), "hh_gap"), 3);

    const Json houses = Json::parse(R"([{"id":1,"lat":0,"lng":0},{"id":2,"lat":28.1},{"id":3,"lat":null,"lng":112.5}])");
    std::vector<std::string> marks;
    for (const tk::Row& r : list_rows(*find_tab_def("houses"), houses)) marks.push_back(r.values.back());
    EXPECT_EQ(marks, (std::vector<std::string>{"已标注", "未标注", "未标注"}));

    for (const auto& [value, shown] : std::vector<std::pair<Json, std::string>>{
             {0, ""}, {0.0, ""}, {false, ""}, {"", ""}, {nullptr, ""}, {"0", "0"}, {12, "12"}, {2.5, "2.5"}, {"甲", "甲"}})
        EXPECT_EQ(cell_text(value), shown) << value.dump();

    EXPECT_EQ(paging_text(401, 1), "共 401 条 · 第 1/3 页");
    EXPECT_EQ(last_page(0), 1);
    EXPECT_EQ(last_page(400), 2);
    for (const auto& [choice, sent] : std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"12 · 名", "12"}, {" 12 ·· 名", "12"}, {"12", "12"}, {"未分组", "none"}, {"全部小组", std::nullopt},
             {"十二 · 名", std::nullopt}, {" · 名", std::nullopt}, {"1a · 名", std::nullopt}})
        EXPECT_EQ(group_id_param(choice), sent) << choice;
    EXPECT_EQ(group_choices(Json::parse(R"({"items":[{"id":3,"name":"三组"},{"id":4,"name":null}]})")),
              (std::vector<std::string>{"全部小组", "未分组", "3 · 三组", "4 · "}));
}

TEST_F(ListPageTest, EveryKindLoadsFromTheService) {
    open_as(As::admin);
    for (const std::string& kind : LIST_KINDS()) {
        ListPage& page = show(kind);
        EXPECT_EQ(main->current_kind, kind);
        EXPECT_EQ(main->last_items[kind].size(), record_rows(kind).size()) << kind;
        EXPECT_TRUE(failures.empty()) << kind << ": " << failures.front();
        EXPECT_EQ(page.page_label.has_value(), kind == "residents" || kind == "households" || kind == "groups" || kind == "houses");
    }
    EXPECT_EQ(label("households"), "共 199 条 · 第 1/1 页");
    EXPECT_EQ(label("groups"), "共 2 条 · 第 1/1 页");

    // Houses: the map mark; households: no land shows an empty cell, not "0".
    std::map<std::string, std::string> marks;
    for (const auto& item : lp("houses").tree.items()) marks[item] = lp("houses").tree.item_values(item).at(5);
    EXPECT_EQ(marks, (std::map<std::string, std::string>{{"1", "已标注"}, {"2", "未标注"}, {"3", "未标注"}}));
    const auto& cols = find_tab_def("households")->columns;
    const auto land = std::find(cols.begin(), cols.end(), "land_area") - cols.begin();
    std::map<std::string, std::string> land_by_no;
    for (const auto& item : lp("households").tree.items()) {
        const auto values = lp("households").tree.item_values(item);
        land_by_no[values.at(1)] = values.at(static_cast<std::size_t>(land));
    }
    EXPECT_EQ(land_by_no["A001"], "");
    EXPECT_EQ(land_by_no["A002"], "2.5");

    // Residents: records keep their ids, and a gap row stands wherever the household changes.
    const Json& items = main->last_items["residents"];
    ASSERT_EQ(items.size(), 200u);
    int changes = 0;
    for (std::size_t i = 1; i < items.size(); ++i) changes += items[i].value("household_id", Json()) != items[i - 1].value("household_id", Json());
    const auto all = lp("residents").tree.items();
    EXPECT_EQ(all.size(), 200u + static_cast<std::size_t>(changes));
    EXPECT_EQ(all.front(), items.front()["id"].dump());
    EXPECT_EQ(all.at(3), "__gap__1");  // after household A's three members
    EXPECT_EQ(rt->call({lp("residents").tree.view().path(), "item", "__gap__1", "-tags"}).text(), "hh_gap");
    // Row actions read the selection without the gap rows.
    lp("residents").tree.view().call({"selection", "set", Obj::list({all.at(3), all.front()})});
    EXPECT_EQ(selected_record_ids(*main, "residents"), std::vector<std::string>{all.front()});
    show("residents");
    save_screenshot(*rt, "residents_list.png");
}

TEST_F(ListPageTest, PagingStaysWithinTheTotal) {
    open_as(As::staff);
    ListPage& page = show("residents");
    EXPECT_EQ(label("residents"), "共 401 条 · 第 1/3 页");
    const auto step = [&](const std::string& button) {
        const auto before = page.load_seq;
        press("residents", button);
        EXPECT_EQ(page.load_seq, before + 1) << "every press reloads";
        EXPECT_TRUE(loaded("residents"));
    };
    step("上一页");
    EXPECT_EQ(page.page_no, 1);
    step("下一页");
    step("下一页");
    EXPECT_EQ(label("residents"), "共 401 条 · 第 3/3 页");
    EXPECT_EQ(record_rows("residents").size(), 1u);
    step("下一页");
    EXPECT_EQ(page.page_no, 3);

    // The shell reloads the same page; 查询 goes back to page 1.
    main->show_kind("households");
    main->show_kind("residents");
    EXPECT_TRUE(loaded("residents"));
    EXPECT_EQ(page.page_no, 3);
    step("查询");
    EXPECT_EQ(label("residents"), "共 401 条 · 第 1/3 页");

    // After a failed load there is no total to stop at: 下一页 goes on to page 2.
    auto box = answer_box("错误");
    api().set_token("expired");
    load_list(*main, "residents");
    ASSERT_TRUE(loaded("residents"));
    ASSERT_TRUE(pump_until([&] { return !box->empty(); }));
    EXPECT_EQ(label("residents").rfind("居民列表加载失败：", 0), 0u) << label("residents");
    EXPECT_EQ(page.total, 0);
    api().set_token(server_->token(As::staff));
    step("下一页");
    EXPECT_EQ(label("residents"), "共 401 条 · 第 2/3 页");
}

TEST_F(ListPageTest, FiltersMakeTheQuery) {
    open_as(As::admin);
    for (const char* kind : {"residents", "households", "houses", "veterans", "only_children"}) show(kind);
    const auto combo = [&](const std::string& kind, const std::string& key) { return main->filter_vars.at(kind).combos.at(key); };
    using Q = std::map<std::string, std::string>;
    const Q base{{"q", ""}, {"page", "1"}, {"page_size", "200"}, {"online", "true"}};
    const auto with = [&](Q extra) {
        Q out = base;
        for (auto& [k, v] : extra) out[k] = v;
        return out;
    };
    EXPECT_EQ(as_map(filter_params(*main, "residents")), with({{"building", ""}, {"life_status", "在世"}}));
    EXPECT_EQ(as_map(filter_params(*main, "households")), with({{"building", ""}}));
    EXPECT_EQ(as_map(filter_params(*main, "houses")), with({{"building", ""}}));
    EXPECT_EQ(as_map(filter_params(*main, "veterans")), base);
    EXPECT_EQ(as_map(filter_params(*main, "only_children")), base);

    lp("residents").search.set("  甲 ");
    main->filter_vars.at("residents").building->set(" 1栋 ");
    combo("residents", "gender").set("女");
    combo("residents", "special").set("军人");
    combo("residents", "relation").set(" 配偶 ");
    combo("residents", "life_status").set("");
    combo("residents", "group").set("12 · 十二组");
    hold_filters(*main, "residents", {{"age_min", "0"}, {"age_max", " "}, {"death_from", "2024-01-01"}});
    EXPECT_EQ(as_map(filter_params(*main, "residents")),
              with({{"q", "甲"}, {"building", "1栋"}, {"gender", "女"}, {"special", "veteran"}, {"relation", "配偶"},
                    {"life_status", "在世"}, {"group_id", "12"}, {"age_min", "0"}, {"death_from", "2024-01-01"}}));

    struct Case {
        std::string kind, key, text;
        Q sent;  // beyond the base and the building entry
    };
    for (const Case& c : std::vector<Case>{
             {"households", "special", "特困户", {{"special", "tekun"}}},
             {"households", "special", "全部专项", {}},
             {"households", "flag", "人户分离", {{"flag", "separated"}}},
             {"households", "flag", "全部标记", {}},
             {"households", "group", "未分组", {{"group_id", "none"}}},
             {"households", "group", "全部小组", {}},
             {"households", "group", "一组 · 一组", {}},
             {"veterans", "service_status", "优抚对象", {{"service_status", "优抚对象"}}},
             {"veterans", "service_status", "全部类型", {}},
         }) {
        combo(c.kind, c.key).set(c.text);
        Q expected = with(c.sent);
        if (c.kind == "households") expected["building"] = "";
        EXPECT_EQ(as_map(filter_params(*main, c.kind)), expected) << c.kind << " " << c.text;
        combo(c.kind, c.key).set("");
    }

    // The service applies what is sent. A held age bound is named on the count line while it
    // holds; 查询 ends it.
    lp("residents").search.set("");
    main->filter_vars.at("residents").building->set("");
    for (const char* key : {"gender", "special", "relation"}) combo("residents", key).set("");
    combo("residents", "group").set("全部小组");
    hold_filters(*main, "residents", {{"age_min", "60"}});
    load_list(*main, "residents");
    ASSERT_TRUE(loaded("residents"));
    EXPECT_EQ(label("residents"), "共 3 条 · 第 1/1 页 · 按年龄 60岁及以上");
    combo("residents", "group").set("12 · 十二组");
    press("residents", "查询");
    ASSERT_TRUE(loaded("residents"));
    EXPECT_EQ(label("residents"), "共 5 条 · 第 1/1 页");
    main->show_kind("residents");  // in view, where the clerk types
    ASSERT_TRUE(loaded("residents"));
    combo("residents", "group").set("未分组");
    combo("residents", "life_status").set("全部");
    // Enter in 搜索关键字 runs 查询 too.
    const auto before_enter = lp("residents").load_seq;
    const std::string search = lp("residents").search.widget().path();
    rt->call({"focus", "-force", search});
    ASSERT_TRUE(pump_until([&] { return rt->call({"focus"}).text() == search; }));
    rt->call({"event", "generate", search, "<KeyPress>", "-keysym", "Return"});
    ASSERT_TRUE(pump_until([&] { return lp("residents").load_seq > before_enter; })) << "Enter started no query";
    ASSERT_TRUE(loaded("residents"));
    EXPECT_EQ(label("residents"), "共 2 条 · 第 1/1 页");
    combo("residents", "group").set("全部小组");
    combo("residents", "life_status").set("去世");
    press("residents", "查询");
    ASSERT_TRUE(loaded("residents"));
    EXPECT_EQ(label("residents"), "共 1 条 · 第 1/1 页");
    EXPECT_TRUE(failures.empty()) << failures.front();
}

TEST_F(ListPageTest, GroupChoicesFollowTheGroups) {
    open_as(As::admin);
    show("residents");
    show("households");
    const auto group = [&](const std::string& kind) { return main->filter_vars.at(kind).combos.at("group"); };
    const auto choices = [&](const std::string& kind) {
        std::vector<std::string> out;
        for (const auto& o : rt->call({group(kind).widget().path(), "cget", "-values"}).elements()) out.push_back(o.text());
        return out;
    };
    const std::vector<std::string> seeded{"全部小组", "未分组", "12 · 十二组", "13 · 十三组"};
    ASSERT_TRUE(pump_until([&] { return choices("residents") == seeded && choices("households") == seeded; }));

    const auto added = server_->post("/api/groups", {{"name", "新设组"}, {"sort_order", 9}});
    ASSERT_EQ(added.status, 200) << added.body;
    group("residents").set("12 · 十二组");
    group("households").set("99 · 已删除的组");
    refresh_group_filter_options(*main);
    ASSERT_TRUE(pump_until([&] { return choices("households").size() == 5; }));
    EXPECT_EQ(choices("residents").back(), std::to_string(added.json["id"].get<int>()) + " · 新设组");
    EXPECT_EQ(group("residents").value(), "12 · 十二组");
    EXPECT_EQ(group("households").value(), "全部小组");
    server_->del("/api/groups/" + added.json["id"].dump());
}

TEST_F(ListPageTest, FailedLoadsEmptyTheTableAndSayWhy) {
    open_as(As::admin);
    show("houses");
    show("only_children");
    ASSERT_FALSE(record_rows("houses").empty());
    api().set_token("expired");
    // Each says by its title that its list failed, the special lists as every other.
    for (const auto& [kind, starts] : std::vector<std::pair<std::string, std::string>>{
             {"only_children", "独生子女列表加载失败："}, {"disabled_persons", "残疾人信息列表加载失败："},
             {"houses", "房屋列表加载失败："}}) {
        auto text = answer_box("错误");
        main->show_kind(kind);
        ASSERT_TRUE(pump_until([&] { return !text->empty(); })) << kind;
        EXPECT_EQ(text->rfind(starts, 0), 0u) << *text;
        EXPECT_TRUE(lp(kind).tree.items().empty());
        EXPECT_TRUE(main->last_items[kind].empty());
        EXPECT_EQ(lp(kind).total, 0);
    }
    EXPECT_EQ(label("houses").rfind("房屋列表加载失败：", 0), 0u) << label("houses");

    // A kind whose page was never built: nothing happens.
    load_list(*main, "party_members");
    load_list(*main, "groups");
    EXPECT_FALSE(main->list_pages.count("groups"));
}

TEST_F(ListPageTest, ToolbarsFollowTheRole) {
    open_as(As::admin);
    show("households");
    show("residents");
    EXPECT_EQ(buttons("households"), sorted({"查询", "上一页", "下一页", "导出", "打印", "对比导入", "一户一档", "设小组", "户主变更",
                                             "分户", "合户", "空挂/分离", "户主耕地", "删除", "新增户籍户"}));
    EXPECT_EQ(buttons("residents"), sorted({"查询", "上一页", "下一页", "导出", "打印", "对比导入", "批量去世", "批量迁入迁出",
                                            "人员卡片", "删除", "新增居民", "去世登记"}));
    // Laid from the right edge: the first of the group rightmost, the add button leftmost; a bar
    // narrower than the toolbar wraps it, every button whole.
    settle();
    const std::string bar = rt->call({"winfo", "parent", rt->call({"winfo", "parent", button_path("households", "查询")})}).text();
    const auto px = [&](const char* what, const std::string& w) { return std::stoi(rt->call({"winfo", what, w}).text()); };
    const std::vector<std::string> actions{"新增户籍户", "删除", "户主耕地", "空挂/分离", "合户", "分户", "户主变更", "设小组",
                                           "一户一档"};
    std::vector<std::tuple<int, int, std::string>> right;  // row, x, text
    for (const auto& box : rt->call({"winfo", "children", bar}).elements()) {
        const auto button = rt->call({"winfo", "children", box}).elements();
        if (button.empty()) continue;
        const std::string text = rt->call({button.front().text(), "cget", "-text"}).text();
        if (std::find(actions.begin(), actions.end(), text) != actions.end())
            right.emplace_back(px("y", box.text()), px("x", box.text()), text);
    }
    std::sort(right.begin(), right.end());
    std::vector<std::string> reading;
    for (const auto& [y, x, text] : right) reading.push_back(text);
    EXPECT_EQ(reading, actions);
    const auto& [last_y, last_x, rightmost] = right.back();
    EXPECT_EQ(last_x + px("width", rt->call({"winfo", "parent", button_path("households", rightmost)}).text()), px("width", bar));
    EXPECT_GT(px("height", bar), px("height", button_path("households", "查询")) * 2) << "the toolbar did not wrap";
    for (const std::string text : {"查询", "对比导入", "新增户籍户", "一户一档"})
        EXPECT_GE(px("width", button_path("households", text)), px("reqwidth", button_path("households", text))) << text;
    EXPECT_GE(px("width", rt->call({"winfo", "parent", button_path("households", "新增户籍户")}).text()), 120);

    // Empty action slots say so; filled ones get the kind.
    std::string asked;
    main->actions["open_selected_dossier"] = [&](const std::string& kind) { asked = kind; };
    press("households", "一户一档");
    EXPECT_EQ(asked, "households");
    auto text = answer_box("提示");
    main->actions["export_kind"] = {};
    press("households", "导出");
    ASSERT_TRUE(pump_until([&] { return !text->empty(); }));
    EXPECT_EQ(*text, "该功能尚未开放");
    EXPECT_THROW(main->run_action("open_selected_dosier", "households"), std::logic_error) << "a misspelt slot";

    main.reset();
    open_as(As::viewer);
    show("households");
    show("residents");
    EXPECT_EQ(buttons("households"), sorted({"查询", "上一页", "下一页", "导出", "打印", "一户一档"}));
    EXPECT_EQ(buttons("residents"), sorted({"查询", "上一页", "下一页", "导出", "打印", "人员卡片"}));
    show("only_children");
    EXPECT_EQ(buttons("only_children"), sorted({"查询", "导出", "打印"}));
}

TEST_F(ListPageTest, OnlyTheNewestLoadReachesTheTable) {
    open_as(As::admin);
    ListPage& page = show("residents");

    // A slow search overtaken by a plain load: its late answer is dropped.
    const int slow_before = slow_answers;
    const auto dropped_before = page.answers_dropped;
    load_list(*main, "residents", std::string(kSlowSearch), 1);
    load_list(*main, "residents", std::string(), 1);
    ASSERT_TRUE(loaded("residents"));
    // Once the late answer is out of the service, it reaches the page and is dropped there.
    ASSERT_TRUE(pump_until([&] { return slow_answers > slow_before && page.answers_dropped > dropped_before; }));
    EXPECT_EQ(label("residents"), "共 401 条 · 第 1/3 页");
    EXPECT_EQ(main->last_items["residents"].size(), 200u);
    EXPECT_EQ(record_rows("residents").size(), 200u);

    // An answer still going in when a newer load starts: its remaining rows are dropped at once.
    load_list(*main, "residents", std::string(), 1);
    ASSERT_TRUE(pump_until([&] { return page.tree.filling(); }));
    load_list(*main, "residents", std::string("甲子"), 1);
    EXPECT_FALSE(page.tree.filling());
    EXPECT_TRUE(page.tree.items().empty());
    ASSERT_TRUE(loaded("residents"));
    EXPECT_EQ(record_rows("residents").size(), 1u);
    EXPECT_EQ(label("residents"), "共 1 条 · 第 1/1 页");
}

TEST_F(ListPageTest, NamesThatLookLikeTclStayText) {
    std::error_code ec;
    fs::remove(kProbe, ec);
    open_as(As::admin);
    show("residents");
    lp("residents").search.set(kTclName);
    press("residents", "查询");
    ASSERT_TRUE(loaded("residents"));
    const auto rows = record_rows("residents");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(lp("residents").tree.item_values(rows.front()).at(1), kTclName);
    EXPECT_EQ(lp("residents").search.value(), kTclName);
    settle();
    EXPECT_FALSE(fs::exists(kProbe));
}

// Over a service of each test's own: the edits and deletes would change what the cases above count.
using ListPagePlaceTest = RegisterGuiTest;

TEST_F(ListPagePlaceTest, AnEditOnTheThirdScreenKeepsThePlaceAndADeletedRowHandsTheSelectionOn) {
    for (int h = 0; h < 60; ++h) {
        const auto household = vamor::test::make_household(server, "H" + std::to_string(100 + h), "户主" + std::to_string(h));
        for (int m = 0; m < 3; ++m)
            vamor::test::make_member(server, household, "居民" + std::to_string(100 + h) + "-" + std::to_string(m), m ? "子" : "户主");
    }
    page->show_kind("residents");
    ListPage& lp = page->list_pages.at("residents");
    const auto loaded = [&] { return pump_until([&] { return lp.load_seq > 0 && lp.shown_seq == lp.load_seq; }); };
    ASSERT_TRUE(loaded());
    const std::string view = lp.tree.view().path();
    settle();
    rt->call({view, "yview", "scroll", 2, "pages"});
    settle();
    const long at = first_row_in_view(*rt, view);
    ASSERT_GE(at, 10);
    // The last member of a household in view: a gap row follows it, then the next household.
    const auto items = lp.tree.items();
    auto last = static_cast<std::size_t>(at) + 1;
    while (items.at(last + 1).rfind(kGapPrefix, 0) != 0) ++last;
    const std::string edited = items.at(last), heir = items.at(last + 2);
    rt->call({view, "selection", "set", edited});

    // What a record form does on 保存: the record changes, the list reloads.
    vamor::test::exec(server, "UPDATE residents SET name = '改名居民' WHERE id = %s", {std::stoll(edited)});
    load_list(*page, "residents");
    ASSERT_TRUE(loaded());
    EXPECT_EQ(lp.tree.item_values(edited).at(1), "改名居民");
    EXPECT_EQ(first_row_in_view(*rt, view), at);
    EXPECT_EQ(lp.tree.selection(), std::vector<std::string>{edited});

    // 删除: the next record row, past the gap, takes the selection.
    const std::string residents = page->pages.at("residents").path();
    invoke_button(residents, "删除");
    ASSERT_TRUE(box_shown("完成|已移入回收站"));
    ASSERT_TRUE(loaded());
    EXPECT_EQ(lp.tree.items().size(), items.size() - 1);
    EXPECT_EQ(first_row_in_view(*rt, view), at);
    EXPECT_EQ(lp.tree.selection(), std::vector<std::string>{heir});

    // Another search starts at the top with nothing selected.
    lp.search.set("居民1");
    invoke_button(residents, "查询");
    ASSERT_TRUE(loaded());
    EXPECT_EQ(first_row_in_view(*rt, view), 0);
    EXPECT_TRUE(lp.tree.selection().empty());
}

TEST_F(ListPagePlaceTest, AHouseAddedThroughItsFormIsSelectedAndInViewWhenTheListShowsIt) {
    for (int i = 0; i < 90; ++i)
        vamor::test::make_house(server, std::to_string(1 + i / 10), "1", std::to_string(101 + i), "东路" + std::to_string(i) + "号");
    page->show_kind("houses");
    ListPage& lp = page->list_pages.at("houses");
    const auto loaded = [&] { return pump_until([&] { return lp.load_seq > 0 && lp.shown_seq == lp.load_seq; }); };
    ASSERT_TRUE(loaded());
    const std::string view = lp.tree.view().path(), houses = page->pages.at("houses").path();
    // The clerk on the third screen with a row selected.
    const auto third_screen = [&] {
        settle();
        rt->call({view, "yview", "scroll", 2, "pages"});
        settle();
        const long at = first_row_in_view(*rt, view);
        rt->call({view, "selection", "set", lp.tree.items().at(at + 3)});
        return at;
    };
    // 新增房屋 with `address`, saved; the new house's row id.
    const auto add = [&](const std::string& address) {
        invoke_button(houses, "新增房屋");
        const std::string form = window_titled("新增房屋");
        EXPECT_FALSE(form.empty());
        const auto entries = of_class(form, "TEntry");
        rt->call({entries.at(0), "insert", 0, "9"});
        rt->call({entries.at(3), "insert", 0, address});
        invoke_button(form, "保存");
        EXPECT_TRUE(pump_until([&] { return gone(form); }));
        EXPECT_TRUE(loaded());
        settle();
        return vamor::test::value(server, "SELECT id FROM houses WHERE address = %s", {address}).dump();
    };

    // The newest house comes first: the list goes up to it and selects it.
    long at = third_screen();
    ASSERT_GE(at, 10);
    const std::string added = add("西街1号");
    EXPECT_EQ(lp.tree.items().front(), added);
    EXPECT_EQ(lp.tree.selection(), std::vector<std::string>{added});
    EXPECT_FALSE(rt->call({view, "bbox", added}).text().empty());

    // A house the search leaves out: the list keeps its place and the clerk's row.
    lp.search.set("东路");
    invoke_button(houses, "查询");
    ASSERT_TRUE(loaded());
    at = third_screen();
    const auto chosen = lp.tree.selection();
    const std::string outside = add("西街2号");
    ASSERT_TRUE(box_shown("提示|已新增，当前筛选不含该记录"));
    EXPECT_FALSE(rt->call({view, "exists", outside}).text() == "1");
    EXPECT_EQ(first_row_in_view(*rt, view), at);
    EXPECT_EQ(lp.tree.selection(), chosen);
}

// 新增户籍户 on a list of three pages: the list turns to the page that holds the new household by
// its group and number (not the last page), selects it and scrolls it into view; under a search
// that leaves it out, the page stays and a box says so.
TEST_F(ListPagePlaceTest, ANewHouseholdIsShownSelectedOnThePageThatHoldsIt) {
    const auto group = vamor::test::make_group(server, "一组", 1);
    vamor::test::exec(server, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 450) "
                              "INSERT INTO households(household_no, head_name, group_id) "
                              "SELECT 'H' || substr('000' || i, -4), '户主' || i, " + std::to_string(group) + " FROM n");
    page->show_kind("households");
    ListPage& lp = page->list_pages.at("households");
    const auto loaded = [&] { return pump_until([&] { return lp.load_seq > 0 && lp.shown_seq == lp.load_seq; }); };
    ASSERT_TRUE(loaded());
    const auto label = [&] { return lp.page_label->cget("-text"); };
    EXPECT_EQ(label(), "共 450 条 · 第 1/3 页");
    const std::string view = lp.tree.view().path();
    // 新增户籍户 of 一组 with `number`, saved; the new household's row id.
    const auto add = [&](const std::string& number) {
        HouseholdFormView form = household_form(*page);
        const std::string choice = std::to_string(group) + " · 一组";
        EXPECT_TRUE(pump_until([&] { return form.fields.at("group").widget.cget("-values").find(choice) != std::string::npos; }));
        form.fields.at("household_no").set(number);
        form.fields.at("head_name").set("新户主");
        form.fields.at("group").set(choice);
        rt->call({form.save.path(), "invoke"});
        EXPECT_TRUE(pump_until([&] { return !form.shell.window.exists(); }));
        EXPECT_TRUE(loaded());
        settle();
        return vamor::test::value(server, "SELECT id FROM households WHERE household_no = %s", {number}).dump();
    };

    // After H0300: the 301st household, row 101 of page 2.
    const std::string added = add("H0300A");
    EXPECT_EQ(label(), "共 451 条 · 第 2/3 页");
    EXPECT_EQ(lp.page_no, 2);
    EXPECT_EQ(lp.tree.items().at(100), added);
    EXPECT_EQ(lp.tree.selection(), std::vector<std::string>{added});
    EXPECT_FALSE(rt->call({view, "bbox", added}).text().empty());
    // The page reached so is the page: 下一页 goes on from it.
    invoke_button(page->pages.at("households").path(), "下一页");
    ASSERT_TRUE(loaded());
    EXPECT_EQ(label(), "共 451 条 · 第 3/3 页");

    lp.search.set("H01");
    invoke_button(page->pages.at("households").path(), "查询");
    ASSERT_TRUE(loaded());
    const auto shown = lp.tree.items();
    const std::string outside = add("X1");
    ASSERT_TRUE(box_shown("提示|已新增，当前筛选不含该记录"));
    EXPECT_EQ(label(), "共 100 条 · 第 1/1 页");
    EXPECT_EQ(lp.tree.items(), shown);
    EXPECT_FALSE(rt->call({view, "exists", outside}).text() == "1");
}

// A household saved over a slow service whose list then fails to load (the reload timed out):
// "已保存" says on the title line that the save succeeded, from the moment the form closes until
// after the reload's failure is told.
TEST_F(ListPagePlaceTest, ASaveIsSaidSavedWhateverTheReloadAfterItDoes) {
    page->show_kind("households");
    ListPage& lp = page->list_pages.at("households");
    ASSERT_TRUE(pump_until([&] { return lp.load_seq > 0 && lp.shown_seq == lp.load_seq; }));
    TestRelay relay(server.port());
    api().set_base(relay.url());
    const std::string path = "/api/households";
    relay.hold(path, 1);  // the save goes through; the reload after it waits
    HouseholdFormView form = household_form(*page);
    form.fields.at("household_no").set("H-1");
    form.fields.at("head_name").set("新户主");
    rt->call({form.save.path(), "invoke"});
    ASSERT_TRUE(pump_until([&] { return !form.shell.window.exists(); }));
    ASSERT_TRUE(pump_until([&] { return relay.count(path) == 2; }));
    EXPECT_EQ(working_notes(*rt, page->widget().path()), std::vector<std::string>{"已保存"});
    relay.fail(path, 504, "连接超时");
    relay.release(path);
    ASSERT_TRUE(pump_until([&] { return lp.shown_seq == lp.load_seq; }));
    settle();
    EXPECT_EQ(lp.total, 0);
    EXPECT_EQ(working_notes(*rt, page->widget().path()), std::vector<std::string>{"已保存"});
    EXPECT_EQ(vamor::test::value(server, "SELECT COUNT(*) FROM households WHERE household_no = 'H-1'").get<int>(), 1);
    api().set_base("http://127.0.0.1:" + std::to_string(server.port()));
}

}  // namespace
}  // namespace vamor::client::tk::test
