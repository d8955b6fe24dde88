// The notice page on a real main page over the real service: publish, edit (a draft stays a
// draft), view and delete; refusals keep the form open with what was typed; a viewer only reads.
#include "client/pages/village_affairs/notice_page.hpp"
#include "gui/village_affairs/village_gui_fixture.hpp"

namespace vamor::client::tk::test {
namespace {

using vamor::test::As;
using vamor::test::exec;
using vamor::test::value;

class NoticePageTest : public VillageGuiTest {
protected:
    void show_notices() {
        const auto before = relay->count("/api/notices");
        page->show_kind("notices");
        ASSERT_TRUE(pump_until([&] { return relay->count("/api/notices") > before && !rows_of(page_view("notices")).empty(); }));
    }
    void reload_and_wait(std::size_t rows) {
        ASSERT_TRUE(pump_until([&] { return rows_of(page_view("notices")).size() == rows; }));
    }
    void select(std::int64_t id) { rt->call({page_view("notices"), "selection", "set", std::to_string(id)}); }
    void type_into(const std::string& window, const std::string& title, const std::string& content) {
        const std::string entry = of_class(window, "TEntry").at(0);
        rt->call({entry, "delete", 0, "end"});
        rt->call({entry, "insert", 0, title});
        const std::string text = of_class(window, "Text").at(0);
        rt->call({text, "delete", "1.0", "end"});
        rt->call({text, "insert", "1.0", content});
    }
    Json stored(std::int64_t id) {
        return vamor::test::rows(server, "SELECT title, content, is_pinned, status FROM notices WHERE id=%s", {id}).at(0);
    }
};

TEST_F(NoticePageTest, PublishEditViewAndDelete) {
    const auto draft = exec(server, "INSERT INTO notices(title, content, status, user_id) VALUES('征兵草稿','待定',0,1)");
    sign_in();
    show_notices();
    // Writers see drafts, marked as such.
    EXPECT_EQ(rows_of(page_view("notices")).at(0).substr(0, std::to_string(draft).size() + 2), std::to_string(draft) + "||");
    EXPECT_NE(rows_of(page_view("notices")).at(0).find("【草稿】征兵草稿"), std::string::npos);

    // Publish: a title with Tcl metacharacters and a content of two lines.
    invoke_button(page->pages.at("notices").path(), "发布通知");
    std::string form = window_titled("发布通知");
    ASSERT_FALSE(form.empty());
    const std::string title = "停电 [exec rm] {$a} \"x\"";
    type_into(form, title, "第一行\n第二行 $b");
    rt->call({of_class(form, "TCheckbutton").at(0), "invoke"});
    invoke_button(form, "保存");
    ASSERT_TRUE(pump_until([&] { return gone(form); }));
    reload_and_wait(2);
    const auto id = vamor::api::json_int(value(server, "SELECT MAX(id) FROM notices"));
    EXPECT_EQ(stored(id), (Json{{"title", title}, {"content", "第一行\n第二行 $b"}, {"is_pinned", 1}, {"status", 1}}));
    EXPECT_EQ(rows_of(page_view("notices")).at(0).rfind(std::to_string(id) + "|是|" + title + "|", 0), 0u);

    // Editing the draft keeps it a draft.
    select(draft);
    invoke_button(page->pages.at("notices").path(), "编辑");
    form = window_titled("编辑通知");
    ASSERT_FALSE(form.empty());
    EXPECT_EQ(rt->call({of_class(form, "TEntry").at(0), "get"}).text(), "征兵草稿");
    type_into(form, "征兵通知", "本月报名");
    invoke_button(form, "保存");
    ASSERT_TRUE(pump_until([&] { return gone(form); }));
    EXPECT_EQ(stored(draft), (Json{{"title", "征兵通知"}, {"content", "本月报名"}, {"is_pinned", 0}, {"status", 0}}));

    // Viewing shows the content as typed.
    // The list reloaded after the edit (its new title shown) keeps the row chosen below.
    ASSERT_TRUE(pump_until([&] {
        const auto rows = rows_of(page_view("notices"));
        return rows.size() == 2 && (rows[0].find("征兵通知") != std::string::npos || rows[1].find("征兵通知") != std::string::npos);
    }));
    double_click(page_view("notices"), std::to_string(id));
    std::string viewer;
    ASSERT_TRUE(pump_until([&] { return !(viewer = window_titled(title)).empty(); }));
    EXPECT_EQ(rt->call({of_class(viewer, "Text").at(0), "get", "1.0", "end-1c"}).text(), "第一行\n第二行 $b");
    invoke_button(viewer, "关闭");

    // Deleting asks first.
    select(id);
    invoke_button(page->pages.at("notices").path(), "删除");
    EXPECT_TRUE(box_shown("确认|删除该通知？"));
    reload_and_wait(1);
    EXPECT_EQ(value(server, "SELECT COUNT(*) FROM notices"), 1);
    EXPECT_TRUE(failures.empty());
}

TEST_F(NoticePageTest, RefusalsKeepTheFormAndItsText) {
    const auto id = exec(server, "INSERT INTO notices(title, content, status, user_id) VALUES('旧通知','旧',1,1)");
    sign_in();
    show_notices();
    // Without a selection nothing is asked.
    invoke_button(page->pages.at("notices").path(), "编辑");
    EXPECT_TRUE(box_shown("提示|请先选择通知"));
    invoke_button(page->pages.at("notices").path(), "删除");
    EXPECT_TRUE(pump_until([&] { return std::count(boxes.begin(), boxes.end(), "提示|请先选择通知") == 2; }));
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "确认|删除该通知？"), 0);

    // A title of blanks sends nothing.
    invoke_button(page->pages.at("notices").path(), "发布通知");
    std::string form = window_titled("发布通知");
    type_into(form, "   ", "正文");
    const auto posts = relay->count("/api/notices");
    invoke_button(form, "保存");
    EXPECT_TRUE(box_shown("失败|请填写标题"));
    EXPECT_EQ(relay->count("/api/notices"), posts);
    EXPECT_FALSE(gone(form));
    rt->call({"destroy", form});

    // A notice deleted meanwhile: the service's refusal over the form, which keeps what was typed.
    select(id);
    invoke_button(page->pages.at("notices").path(), "编辑");
    form = window_titled("编辑通知");
    exec(server, "DELETE FROM notices WHERE id=%s", {id});
    type_into(form, "改后的标题", "改后的正文");
    invoke_button(form, "保存");
    EXPECT_TRUE(box_shown("失败|通知不存在"));
    EXPECT_FALSE(gone(form));
    EXPECT_EQ(rt->call({of_class(form, "TEntry").at(0), "get"}).text(), "改后的标题");
    EXPECT_EQ(rt->call({of_class(form, "TButton").back(), "cget", "-state"}).text(), "normal");
    rt->call({"destroy", form});
}

TEST_F(NoticePageTest, AViewerReadsPublishedNoticesOnly) {
    exec(server, "INSERT INTO notices(title, content, status, user_id) VALUES('草稿','',0,1), ('公告','',1,1)");
    sign_in(As::viewer);
    show_notices();
    ASSERT_EQ(rows_of(page_view("notices")).size(), 1u);
    EXPECT_NE(rows_of(page_view("notices"))[0].find("公告"), std::string::npos);
    const auto shown = texts(page->pages.at("notices").path());
    for (const char* b : {"发布通知", "编辑", "删除"}) EXPECT_EQ(std::count(shown.begin(), shown.end(), b), 0) << b;
    // A write the service refuses (a form opened anyway) reads as its refusal.
    const auto v = notice_form(*page);
    type_into(v.shell.window.path(), "越权", "");
    rt->call({v.save.path(), "invoke"});
    EXPECT_TRUE(box_shown("失败|只读账号无写权限"));
    v.shell.close();
}

}  // namespace
}  // namespace vamor::client::tk::test
