// The duplicate and checkup pages over the real service: nothing runs until asked, tables and
// summaries of a run (empty and 空挂户-only cases too), a failed run keeps the page, and a
// double-click leads to the household's dossier or the residents list.
#include <algorithm>

#include "gui/village_affairs/village_gui_fixture.hpp"

namespace vamor::client::tk::test {
namespace {

class QualityPagesTest : public VillageGuiTest {
protected:
    std::string summary(const std::string& kind) {
        // The summary is the label beside the run button.
        for (const auto& w : descendants(*rt, page->pages.at(kind).path()))
            if (rt->call({"winfo", "class", w}).text() == "Label" && rt->call({w, "cget", "-wraplength"}).text() == "640")
                return text_of(w);
        return {};
    }
    // The summary says the run is on its way as soon as the button is pressed.
    void run(const std::string& kind, const std::string& button, const std::string& wanted_summary_prefix) {
        invoke_button(page->pages.at(kind).path(), button);
        EXPECT_EQ(summary(kind), kind == "checkup" ? "体检中…" : "扫描中…");
        ASSERT_TRUE(pump_until([&] { return summary(kind).rfind(wanted_summary_prefix, 0) == 0; })) << summary(kind);
    }
};

TEST_F(QualityPagesTest, EmptyRegisterAndVacantHouseholdsOnly) {
    household("V01", "空户", 1);
    sign_in();
    page->show_kind("duplicates");
    EXPECT_EQ(summary("duplicates"), "点击「开始扫描」查找疑似同一人");
    EXPECT_EQ(relay->count("/api/quality/duplicates"), 0);  // showing the page runs nothing
    run("duplicates", "开始扫描", "共 ");
    EXPECT_EQ(summary("duplicates"), "共 0 组\u3000未发现疑似重复");
    EXPECT_TRUE(rows_of(page_view("duplicates")).empty());

    page->show_kind("checkup");
    EXPECT_EQ(summary("checkup"), "点击「开始体检」检查数据完整性");
    run("checkup", "开始体检", "健康分");
    EXPECT_EQ(summary("checkup"), "健康分 100\u3000问题 0 项\u3000数据较完整");
    ASSERT_TRUE(pump_until([&] { return rows_of(page_view("checkup")).size() == 1; }));
    EXPECT_EQ(rows_of(page_view("checkup"))[0].substr(0, 2), "4|");
    EXPECT_NE(rows_of(page_view("checkup"))[0].find("空挂户提示"), std::string::npos);
}

TEST_F(QualityPagesTest, RunsListWhatTheyFoundAndLeadToTheRecord) {
    const auto hh = household("D01", "张三");
    const std::string id = vamor::test::id18("43052119800101123");
    for (int i = 0; i < 10; ++i)
        exec(server, "INSERT INTO residents(household_id, name, relation, birth_date) VALUES(%s,%s,'户主','1980-01-01')",
             {i == 0 ? Json() : Json(hh), "张三"});
    exec(server, "INSERT INTO residents(household_id, name, id_card) VALUES(%s,'李四',%s), (%s,'李肆',%s)", {hh, id, hh, id});
    exec(server, "UPDATE households SET is_separated=1 WHERE id=%s", {hh});  // a household issue for the checkup
    sign_in();
    page->show_kind("duplicates");
    run("duplicates", "开始扫描", "共 2 组");
    EXPECT_EQ(summary("duplicates"), "共 2 组\u3000身份证完全相同 1\u3000同名同生日 1");
    ASSERT_TRUE(pump_until([&] { return rows_of(page_view("duplicates")).size() == 2; }));
    const auto rows = rows_of(page_view("duplicates"));
    EXPECT_EQ(rows[0].rfind("1|身份证完全相同|", 0), 0u);
    // Ten people: six names and eight ids.
    EXPECT_NE(rows[1].find("|张三、张三、张三、张三、张三、张三|"), std::string::npos);
    EXPECT_EQ(std::count(rows[1].begin(), rows[1].end(), ','), 7);

    // The first member of the name group has no household: the residents list, whatever the others have.
    double_click(page_view("duplicates"), "1");
    EXPECT_EQ(page->current_kind, "residents");
    page->show_kind("duplicates");
    EXPECT_EQ(rows_of(page_view("duplicates")).size(), 2u);  // the last run stays
    double_click(page_view("duplicates"), "0");
    EXPECT_EQ(page->current_kind, "households");
    ASSERT_TRUE(pump_until([&] { return !window_titled("一户一档").empty(); }));
    rt->call({"destroy", window_titled("一户一档")});

    page->show_kind("checkup");
    run("checkup", "开始体检", "健康分");
    ASSERT_TRUE(pump_until([&] { return !rows_of(page_view("checkup")).empty(); }));
    const auto issues = rows_of(page_view("checkup"));
    EXPECT_NE(summary("checkup").find("问题 "), std::string::npos);
    // 关联 names the record in words ("户籍户 7", "居民 3"), never "household:7".
    const auto refs = [&issues](const std::string& kind) {
        return std::count_if(issues.begin(), issues.end(),
                             [&kind](const std::string& r) { return r.substr(r.rfind('|') + 1).starts_with(kind + " "); });
    };
    EXPECT_TRUE(std::any_of(issues.begin(), issues.end(),
                            [&](const std::string& r) { return r.ends_with("|户籍户 " + std::to_string(hh)); }))
        << ::testing::PrintToString(issues);
    EXPECT_GT(refs("居民"), 0) << ::testing::PrintToString(issues);
    EXPECT_EQ(refs("户籍户") + refs("居民"), static_cast<std::ptrdiff_t>(issues.size())) << ::testing::PrintToString(issues);
    EXPECT_NE(summary("checkup"), "健康分 100\u3000问题 0 项\u3000数据较完整");

    // A failed run says so and leaves the table as it was.
    relay->fail("/api/quality/checkup", 500, "体检失败");
    const std::string before = summary("checkup");
    invoke_button(page->pages.at("checkup").path(), "开始体检");
    EXPECT_EQ(summary("checkup"), "体检中…");
    EXPECT_TRUE(box_shown("错误|体检失败"));
    EXPECT_EQ(summary("checkup"), before);
    EXPECT_EQ(rows_of(page_view("checkup")), issues);
    EXPECT_TRUE(failures.empty());
}

}  // namespace
}  // namespace vamor::client::tk::test
