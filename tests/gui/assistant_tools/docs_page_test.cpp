// 文书 on a real main page over the real service, with a recording xdg-open first on PATH: a
// certificate filled from the resident picker, issued, printed with the seal, edited (same number)
// and deleted; edits overwritten only from the form that shows them; composed drafts; the seal
// controls; the template manager with its dialogs, style previews and xlsx import; a viewer's page.
#include <sys/stat.h>

#include <fstream>

#include "common/clock.hpp"
#include "gui/assistant_tools/assistant_gui_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/xlsx_files.hpp"

namespace vamor::client::tk::test {
namespace {

namespace fs = std::filesystem;
using vamor::test::value;

std::string this_year() { return today_local().substr(0, 4); }

class DocsPageTest : public AssistantGuiTest {
protected:
    void SetUp() override {
        AssistantGuiTest::SetUp();
        // The viewer stand-in keeps, per call, its arguments and a copy of the file it was given.
        const fs::path bin = dir.path() / "bin";
        fs::create_directories(bin);
        fs::create_directories(seen());
        {
            std::ofstream script(bin / "xdg-open");
            script << "#!/bin/sh\nd='" << seen().string() << "'\nn=$(ls \"$d\" | grep -c args)\ncp \"$1\" \"$d/$n.file\"\n"
                   << "printf '%s\\n' \"$#\" \"$1\" > \"$d/$n.tmp\"\nmv \"$d/$n.tmp\" \"$d/$n.args\"\n";
        }
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        path_env.emplace("PATH", bin.string() + ":" + std::getenv("PATH"));
        vamor::test::exec(server, "UPDATE app_settings SET v=%s WHERE k='village_name'", {"东山村[$x]"});
        page_alone();
    }
    // The main page alone in the window (a frame left packed before it would take all the room and
    // leave the tables without rows laid out to double-click).
    void page_alone() {
        for (const auto& w : rt->call({"pack", "slaves", "."}).elements())
            if (w.text() != page->widget().path()) rt->call({"pack", "forget", w});
        settle();
    }
    fs::path seen() const { return dir.path() / "seen"; }

    struct Opened {
        std::string argc;
        fs::path path;
        std::string content;
    };
    // The viewer's `n`-th call (from 0), once made.
    Opened opened(int n) {
        const fs::path args = seen() / (std::to_string(n) + ".args");
        EXPECT_TRUE(pump_until([&] { return fs::exists(args); })) << "viewer call " << n;
        std::istringstream in(read_file(args));
        Opened o;
        std::string path;
        std::getline(in, o.argc);
        std::getline(in, path);
        o.path = path;
        o.content = read_file(seen() / (std::to_string(n) + ".file"));
        return o;
    }
    int viewer_calls() {
        int n = 0;
        while (fs::exists(seen() / (std::to_string(n) + ".args"))) ++n;
        return n;
    }

    std::string docs() { return page->pages.at("docs").path(); }
    // `w` is laid out on the page: neither it nor a frame around it was taken out of its layout (the
    // panels of the modes not shown are).
    bool mapped(const std::string& w) {
        for (std::string p = w; p != docs(); p = rt->call({"winfo", "parent", p}).text())
            if (rt->call({"winfo", "manager", p}).text().empty()) return false;
        return true;
    }
    // Widgets of `cls` in the mode shown.
    std::vector<std::string> shown(const std::string& cls) {
        settle();
        std::vector<std::string> out;
        for (const auto& w : of_class(docs(), cls))
            if (mapped(w)) out.push_back(w);
        return out;
    }
    std::string shown_button(const std::string& text) {
        settle();
        for (const auto& w : shown("Button"))
            if (rt->call({w, "cget", "-text"}).text() == text) return w;
        ADD_FAILURE() << "no button " << text << " shown";
        return {};
    }
    void press_shown(const std::string& text) {
        if (const auto b = shown_button(text); !b.empty()) rt->call({b, "invoke"});
    }
    // Clicks the mode switch's segment `label`.
    void switch_to(const std::string& label) {
        for (const auto& w : of_class(docs(), "TRadiobutton"))
            if (rt->call({w, "cget", "-text"}).text() == label) return void(rt->call({w, "invoke"}));
        ADD_FAILURE() << "no segment " << label;
    }
    std::string segment() {
        for (const auto& w : of_class(docs(), "TRadiobutton"))
            if (rt->call({"set", rt->call({w, "cget", "-variable"})}).text() == rt->call({w, "cget", "-value"}).text())
                return rt->call({w, "cget", "-text"}).text();
        return {};
    }
    // The issue form's input captioned `caption` ("" when the form has none).
    std::string issue_input(const std::string& caption) {
        for (const auto& w : shown("Label"))
            if (rt->call({w, "cget", "-text"}).text() == caption && rt->call({"winfo", "manager", w}).text() == "grid") {
                const std::string area = rt->call({"winfo", "parent", w}).text();
                const auto info = rt->call({"grid", "info", w}).elements();
                std::string row;
                for (std::size_t i = 0; i + 1 < info.size(); i += 2)
                    if (info[i].text() == "-row") row = info[i + 1].text();
                const auto holder = rt->call({"grid", "slaves", area, "-row", row, "-column", 1}).elements();
                if (holder.empty()) return {};
                const auto inner = rt->call({"winfo", "children", holder.at(0).text()}).elements();
                return inner.empty() ? std::string() : inner.at(0).text();
            }
        return {};
    }
    std::string captions() {
        std::string out;
        for (const auto& w : shown("Label")) {
            const std::string t = rt->call({w, "cget", "-text"}).text();
            if (!issue_input(t).empty()) out += (out.empty() ? "" : "|") + t;
        }
        return out;
    }
    std::string text_of(const std::string& w) {
        if (w.empty()) return {};
        return rt->call({"winfo", "class", w}).text() == "Text" ? rt->call({w, "get", "1.0", "end-1c"}).text()
                                                                : rt->call({w, "get"}).text();
    }
    void put(const std::string& w, const std::string& text) {
        if (rt->call({"winfo", "class", w}).text() == "Text") {
            rt->call({w, "delete", "1.0", "end"});
            rt->call({w, "insert", "1.0", text});
        } else {
            set_entry(w, text);
        }
    }
    void fill(const std::string& caption, const std::string& text) {
        const std::string w = issue_input(caption);
        ASSERT_FALSE(w.empty()) << caption;
        put(w, text);
    }
    bool form_of(const std::string& first_caption) {
        return pump_until([&] { return !issue_input(first_caption).empty(); });
    }
    std::string list_view() { return of_class(docs(), "Treeview").at(0); }
    std::string template_view() { return of_class(docs(), "Treeview").at(1); }
    // A label of the mode shown reads `text`.
    ::testing::AssertionResult label_becomes(const std::string& text) {
        if (pump_until([&] {
                for (const auto& w : shown("Label"))
                    if (rt->call({w, "cget", "-text"}).text() == text) return true;
                return false;
            }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no label " << text;
    }
    // Selects row `key` of the template table once a refill has put it back.
    void select_template(const std::string& key) {
        ASSERT_TRUE(pump_until([&] { return rt->call({template_view(), "exists", key}).text() == "1"; })) << key;
        rt->call({template_view(), "selection", "set", key});
    }
    // A double click on row `item` of `view` once the row is laid out.
    void double_click_row(const std::string& view, const std::string& item) {
        ASSERT_TRUE(pump_until([&] {
            return rt->call({view, "exists", item}).text() == "1" && !rt->call({view, "bbox", item}).text().empty();
        })) << item;
        double_click(view, item);
    }
    std::int64_t doc_count() { return value(server, "SELECT COUNT(*) FROM village_docs").get<std::int64_t>(); }
    Json doc(std::int64_t id) {
        return off_tk_thread([id] { return api().get("/api/portal/docs/" + std::to_string(id)); });
    }
    // Picks resident `rid` in the picker opened by the shown 从户籍选择.
    void pick(std::int64_t rid) {
        press_shown("从户籍选择");
        const std::string w = dialog("从户籍选择当事人");
        ASSERT_FALSE(w.empty());
        // The cursor starts in the search field.
        EXPECT_TRUE(pump_until([&] { return rt->call({"focus"}).text() == of_class(w, "TEntry").at(0); }))
            << "the cursor is in " << rt->call({"focus"}).text();
        const std::string view = of_class(w, "Treeview").at(0);
        ASSERT_TRUE(pump_until([&] { return rt->call({view, "exists", std::to_string(rid)}).text() == "1"; }));
        rt->call({view, "selection", "set", std::to_string(rid)});
        invoke_button(w, "选中并回填");
        ASSERT_TRUE(pump_until([&] { return gone(w); }));
    }
    fs::path write(const std::string& name, const std::string& bytes) {
        const fs::path p = dir.path() / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    std::string png(std::size_t size = 300) { return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(size - 8, 'p'); }
    void upload_seal() {
        off_tk_thread([file = write("seal.png", png())] {
            return api().post_multipart("/api/portal/docs/seal", {{"enabled", "1"}}, file);
        });
    }
    // Puts the household of resident `rid` into a new house.
    void live_in_house(std::int64_t rid, const std::string& building, const std::string& unit, const std::string& room,
                       const std::string& address) {
        const auto house = vamor::test::make_house(server, building, unit, room, address);
        vamor::test::exec(server, "UPDATE households SET house_id=%s WHERE id=(SELECT household_id FROM residents WHERE id=%s)",
                          {house, rid});
    }
    std::int64_t resident(const std::string& name) {
        return value(server, "SELECT id FROM residents WHERE name=%s", {name}).get<std::int64_t>();
    }

    vamor::test::TempDir dir;
    std::optional<vamor::test::ScopedEnv> path_env;
};

TEST_F(DocsPageTest, CertificateFromThePickerIsIssuedPrintedEditedUnderItsNumberAndDeleted) {
    seed_village(2);
    upload_seal();
    const auto head = resident(head_name(0));
    page->show_kind("docs");
    ASSERT_TRUE(form_of("姓名 *"));
    EXPECT_EQ(segment(), "开具证明");
    EXPECT_EQ(captions(), "文书日期|姓名 *|身份证号 *|住址 *|用途 *");
    EXPECT_EQ(text_of(issue_input("文书日期")), today_local());
    const std::string combo = combos_of("docs").at(0);
    EXPECT_EQ(rt->call({combo, "cget", "-values"}).text(), "居住证明 情况说明 {无业 / 务工情况说明} 亲属关系证明 自定义证明");
    EXPECT_TRUE(label_becomes("印章：已上传 · 启用"));

    // 住址 is the house's own address, not the lists' label of doorplate and member count.
    live_in_house(head, "3栋", "2单元", "301", "东山村[$x]1组18号");
    pick(head);
    const Json item =
        off_tk_thread([head] { return api().get("/api/residents/" + std::to_string(head), {{"online", "true"}}); })["item"];
    EXPECT_EQ(text_of(issue_input("姓名 *")), head_name(0));
    EXPECT_EQ(text_of(issue_input("身份证号 *")), item["id_card"].get<std::string>());
    EXPECT_EQ(text_of(issue_input("住址 *")), "东山村[$x]1组18号");
    EXPECT_TRUE(label_becomes("已关联：#" + std::to_string(head) + " " + head_name(0)));
    fill("用途 *", "落户 [exec exit] $x {&\"<b>");

    // A typed date that is no YYYY-MM-DD is refused before anything is sent.
    fill("文书日期", "2026/03/01");
    press_shown("开具并打印");
    ASSERT_TRUE(box_shown("失败|文书日期请按 YYYY-MM-DD 填写"));
    EXPECT_EQ(doc_count(), 0);

    fill("文书日期", "2026-03-01");
    const std::string issue = shown_button("开具并打印");
    rt->call({issue, "invoke"});
    EXPECT_EQ(rt->call({issue, "cget", "-state"}).text(), "disabled");  // a second click sends nothing
    ASSERT_TRUE(box_shown("完成|证明已开具"));
    ASSERT_EQ(doc_count(), 1);
    const auto id = value(server, "SELECT id FROM village_docs").get<std::int64_t>();
    const std::string number = "JZ-" + this_year() + "-0001";
    EXPECT_EQ(value(server, "SELECT doc_no FROM village_docs").get<std::string>(), number);
    EXPECT_EQ(value(server, "SELECT resident_id FROM village_docs").get<std::int64_t>(), head);

    // Printed from the private folder, one argument, with the number, the seal and the texts as typed.
    const Opened print = opened(0);
    EXPECT_EQ(print.argc, "1");
    EXPECT_EQ(print.path.filename(), "vamor_doc_" + std::to_string(id) + ".html");
    struct stat st {};
    ASSERT_EQ(::stat(print.path.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const std::string& part : {"文号：" + number, std::string("<img class=\"seal\" src=\"data:image/png;base64,"),
                                   std::string("落户 [exec exit] $x {&amp;&quot;&lt;b&gt;"), std::string("东山村[$x]"),
                                   std::string("2026-03-01")})
        EXPECT_NE(print.content.find(part), std::string::npos) << part;

    // The list is shown with the new document on top.
    EXPECT_EQ(segment(), "已开文书");
    ASSERT_TRUE(pump_until([&] { return !rows_of(list_view()).empty(); }));
    EXPECT_EQ(rows_of(list_view()).at(0),
              std::to_string(id) + "|2026-03-01|证明|居住证明|" + head_name(0) + "|" + number + "|已开具|已关联");

    // 编辑: the certificate back in its form; saved as issued again it keeps its number.
    rt->call({list_view(), "selection", "set", std::to_string(id)});
    press_shown("编辑");
    ASSERT_TRUE(pump_until([&] { return !issue_input("用途 *").empty() && text_of(issue_input("用途 *")) != ""; }));
    EXPECT_EQ(segment(), "开具证明");
    EXPECT_EQ(text_of(issue_input("用途 *")), "落户 [exec exit] $x {&\"<b>");
    EXPECT_EQ(text_of(issue_input("文书日期")), "2026-03-01");
    EXPECT_TRUE(label_becomes("已关联：#" + std::to_string(head) + " " + head_name(0)));
    fill("用途 *", "办理低保");
    boxes.clear();
    press_shown("开具并打印");
    ASSERT_TRUE(box_shown("完成|证明已开具"));
    ASSERT_EQ(doc_count(), 1);
    EXPECT_EQ(doc(id)["doc_no"], number);
    EXPECT_NE(doc(id)["body_text"].get<std::string>().find("用途：办理低保"), std::string::npos);
    EXPECT_NE(opened(1).content.find("文号：" + number), std::string::npos);

    // An edit is overwritten only from the form that shows it: a composed text saved meanwhile, or
    // a save after the issue form was rebuilt, makes a new document.
    rt->call({list_view(), "selection", "set", std::to_string(id)});
    press_shown("编辑");
    ASSERT_TRUE(pump_until([&] { return text_of(issue_input("用途 *")) == "办理低保"; }));
    switch_to("起草存稿");
    put(shown("TEntry").at(0), "另一份说明");
    put(shown("Text").at(0), "与证明无关的正文");
    press_shown("存草稿");
    ASSERT_TRUE(box_shown("完成|草稿已保存"));
    EXPECT_EQ(doc_count(), 2);
    EXPECT_EQ(doc(id)["title"], "居住证明");
    rt->call({list_view(), "selection", "set", std::to_string(id)});
    press_shown("编辑");
    ASSERT_TRUE(pump_until([&] { return text_of(issue_input("用途 *")) == "办理低保"; }));
    switch_to("开具证明");
    ASSERT_TRUE(pump_until([&] { return !issue_input("用途 *").empty() && text_of(issue_input("用途 *")).empty(); }));
    for (const auto& [caption, text] : {std::pair{"姓名 *", "赵六"}, std::pair{"身份证号 *", "x"}, std::pair{"住址 *", "y"},
                                        std::pair{"用途 *", "z"}})
        fill(caption, text);
    boxes.clear();
    press_shown("存草稿");
    ASSERT_TRUE(box_shown("完成|草稿已保存"));
    EXPECT_EQ(doc_count(), 3);
    EXPECT_EQ(doc(id)["party_name"], head_name(0));

    // 删除 after the question.
    ASSERT_TRUE(pump_until([&] { return rows_of(list_view()).size() == 3; }));
    rt->call({list_view(), "selection", "set", std::to_string(id)});
    EXPECT_TRUE(return_says_no("确认|确定删除此文书？", [&] { press_shown("删除"); }));  // Return keeps it
    EXPECT_EQ(doc_count(), 3);
    press_shown("删除");
    ASSERT_TRUE(box_shown("确认|确定删除此文书？"));
    ASSERT_TRUE(pump_until([&] { return rows_of(list_view()).size() == 2; }));
    EXPECT_EQ(doc_count(), 2);
    EXPECT_EQ(value(server, "SELECT COUNT(*) FROM village_docs WHERE id=%s", {id}), 0);
}

TEST_F(DocsPageTest, ComposedDraftsAreFilteredPrintedAndIssuedInPlace) {
    seed_village(1);
    const auto spouse = resident("李0");
    page->show_kind("docs");
    ASSERT_TRUE(form_of("姓名 *"));
    switch_to("起草存稿");
    const auto entries = shown("TEntry");  // 标题, 当事人, 身份证号, 日期
    const std::string title = entries.at(0), party = entries.at(1), card = entries.at(2), date = entries.at(3);
    const std::string body = shown("Text").at(0);
    EXPECT_EQ(text_of(date), today_local());
    put(body, "正文");
    press_shown("存草稿");
    ASSERT_TRUE(box_shown("失败|请填写标题"));
    EXPECT_EQ(doc_count(), 0);

    // The picker replaces party and ID-card number and leaves title and body alone.
    put(party, "旧名");
    pick(spouse);
    EXPECT_EQ(text_of(party), "李0");
    EXPECT_EQ(text_of(card), value(server, "SELECT id_card FROM residents WHERE id=%s", {spouse}).get<std::string>());
    EXPECT_EQ(text_of(body), "正文");
    put(title, "通知 [exec exit]");
    put(body, "第一行\n<b>&\n第三行");
    put(date, "2026-02-30");
    press_shown("存草稿");
    ASSERT_TRUE(box_shown("失败|文书日期无效：2026-02-30"));
    EXPECT_EQ(doc_count(), 0);
    put(date, "2026-03-02");
    press_shown("存草稿");
    ASSERT_TRUE(box_shown("完成|草稿已保存"));
    const auto draft = value(server, "SELECT id FROM village_docs").get<std::int64_t>();
    ASSERT_TRUE(pump_until([&] { return !rows_of(list_view()).empty(); }));
    EXPECT_EQ(rows_of(list_view()).at(0), std::to_string(draft) + "|2026-03-02|起草|通知 [exec exit]|李0||草稿|已关联");
    EXPECT_EQ(text_of(title), "通知 [exec exit]");  // the compose entries keep their text

    // A double click prints the stored draft: no number line, three lines as typed.
    double_click_row(list_view(), std::to_string(draft));
    const Opened print = opened(0);
    EXPECT_EQ(print.content.find("文号："), std::string::npos);
    EXPECT_NE(print.content.find("第一行<br>\n&lt;b&gt;&amp;<br>\n第三行"), std::string::npos);

    // Filters: status, kind and search.
    off_tk_thread([] {
        return api().post("/api/portal/docs/issue", Json{{"template_key", "situation"},
                                                        {"fields", {{"name", "张三"}, {"id_card", "x"}, {"content", "情况"}}}});
    });
    const std::string query_entry = shown("TEntry").at(0);
    const auto combos = combos_of("docs");  // 模板, 状态, 类型
    const auto query = [&](const std::string& status, const std::string& kind, const std::string& q) {
        rt->call({combos.at(1), "set", status});
        rt->call({combos.at(2), "set", kind});
        set_entry(query_entry, q);
        press_shown("查询");
    };
    const auto titles_are = [&](const std::vector<std::string>& want) {
        return pump_until([&] {
            std::vector<std::string> got;
            for (const auto& r : rows_of(list_view())) got.push_back(r.substr(0, r.find('|')));
            std::vector<std::string> ids;
            for (const auto& t : want)
                ids.push_back(value(server, "SELECT id FROM village_docs WHERE title=%s", {t}).dump());
            return got == ids;
        });
    };
    query("全部状态", "全部类型", "");
    EXPECT_TRUE(titles_are({"情况说明", "通知 [exec exit]"}));
    query("草稿", "全部类型", "");
    EXPECT_TRUE(titles_are({"通知 [exec exit]"}));
    query("全部状态", "证明", "");
    EXPECT_TRUE(titles_are({"情况说明"}));
    query("全部状态", "全部类型", "李0");
    EXPECT_TRUE(titles_are({"通知 [exec exit]"}));

    // 编辑 opens the draft in the compose form; issued from there it is the same document, numbered.
    rt->call({list_view(), "selection", "set", std::to_string(draft)});
    put(title, "");
    press_shown("编辑");
    ASSERT_TRUE(pump_until([&] { return segment() == "起草存稿" && text_of(title) == "通知 [exec exit]"; }));
    EXPECT_EQ(text_of(date), "2026-03-02");
    EXPECT_EQ(text_of(body), "第一行\n<b>&\n第三行");
    put(body, "改过的正文");
    press_shown("开具并打印");
    ASSERT_TRUE(box_shown("完成|文书已开具"));
    EXPECT_EQ(doc_count(), 2);
    EXPECT_EQ(doc(draft)["status"], "issued");
    EXPECT_EQ(doc(draft)["doc_no"], "QS-" + this_year() + "-0001");
    EXPECT_NE(opened(1).content.find("改过的正文"), std::string::npos);
}

TEST_F(DocsPageTest, SealStateUploadsAndEachDocumentsOwnSwitch) {
    page->show_kind("docs");
    ASSERT_TRUE(form_of("姓名 *"));
    EXPECT_TRUE(label_becomes("印章：未上传"));
    // Too big: the service's message, nothing changed.
    answer_file(write("big.png", png(5 * 1024 * 1024 + 1)).string());
    press_shown("上传印章");
    ASSERT_TRUE(box_shown("失败|印章图片不能超过 5MB"));
    answer_file(write("公章.PNG", png()).string());
    press_shown("上传印章");
    ASSERT_TRUE(box_shown("完成|印章已上传"));
    EXPECT_TRUE(label_becomes("印章：已上传 · 启用"));

    // A certificate saved with 打印盖章 cleared prints without the seal, also once the box is ticked again.
    for (const auto& [caption, text] : {std::pair{"姓名 *", "王五"}, std::pair{"身份证号 *", "430521196001011234"},
                                        std::pair{"住址 *", "东山村"}, std::pair{"用途 *", "开户"}})
        fill(caption, text);
    toggle(docs(), "打印盖章");
    press_shown("开具并打印");
    ASSERT_TRUE(box_shown("完成|证明已开具"));
    EXPECT_EQ(opened(0).content.find("class=\"seal\""), std::string::npos);
    toggle(docs(), "打印盖章");
    const auto id = value(server, "SELECT id FROM village_docs").get<std::int64_t>();
    ASSERT_TRUE(pump_until([&] { return !rows_of(list_view()).empty(); }));
    rt->call({list_view(), "selection", "set", std::to_string(id)});
    press_shown("打印");
    EXPECT_EQ(opened(1).content.find("class=\"seal\""), std::string::npos);

    // Switched off for the village: the label says so and nothing prints the seal.
    ASSERT_EQ(server.put("/api/portal/docs/seal/settings?enabled=false", Json::object()).status, 200);
    switch_to("起草存稿");
    EXPECT_TRUE(label_becomes("印章：已上传 · 已关闭"));
}

TEST_F(DocsPageTest, TemplatesAreMadeEditedStyledPreviewedImportedAndDeleted) {
    page->show_kind("docs");
    ASSERT_TRUE(form_of("姓名 *"));
    // 自定义证明: optional fields without the mark, 正文 as a text box.
    const std::string combo = combos_of("docs").at(0);
    rt->call({combo, "set", "自定义证明"});
    rt->call({"event", "generate", combo, "<<ComboboxSelected>>"});
    ASSERT_TRUE(form_of("证明标题 *"));
    EXPECT_EQ(captions(), "文书日期|证明标题 *|当事人姓名|身份证号|正文 *");
    EXPECT_EQ(rt->call({"winfo", "class", issue_input("正文 *")}).text(), "Text");

    switch_to("模板管理");
    ASSERT_TRUE(pump_until([&] { return rows_of(template_view()).size() == 5; }));
    EXPECT_EQ(rows_of(template_view()),
              (std::vector<std::string>{"reside|居住证明|JZ|内置|4", "situation|情况说明|QK|内置|3",
                                        "unemployed|无业 / 务工情况说明|WY|内置|3", "kinship|亲属关系证明|QS|内置|5",
                                        "custom|自定义证明|ZM|内置|4"}));
    press_shown("编辑");
    ASSERT_TRUE(box_shown("提示|请先选中模板"));
    select_template("reside");
    press_shown("编辑");
    ASSERT_TRUE(box_shown("提示|内置模板不可编辑；可新建自制模板，或用 Excel 导入"));
    press_shown("删除");
    ASSERT_TRUE(box_shown("提示|内置模板不可删除"));

    // 新建模板 with the dialog's own defaults.
    press_shown("新建模板");
    std::string w = dialog("自制文书模板");
    ASSERT_FALSE(w.empty());
    set_entry(inputs(w).at(0), "低保证明[$x]");
    set_entry(inputs(w).at(1), "db");
    press(w, "保存模板");
    ASSERT_TRUE(box_shown("完成|模板已保存"));
    const auto tid = value(server, "SELECT id FROM village_doc_templates").get<std::int64_t>();
    const std::string key = "c" + std::to_string(tid);
    ASSERT_TRUE(pump_until([&] { return rows_of(template_view()).size() == 6; }));
    EXPECT_EQ(rows_of(template_view()).at(5), key + "|低保证明[$x]|db|自制|4");

    // 编辑 shows the labels joined by "，"; a changed label gives its field a new key.
    select_template(key);
    press_shown("编辑");
    w = dialog("编辑文书模板");
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(input_text(w, 0), "低保证明[$x]");
    const std::string labels = of_class(w, "Text").at(0);
    EXPECT_EQ(text_of(labels), "姓名，身份证号，住址，用途");
    put(labels, "姓名，身份证号，现住址，用途");
    boxes.clear();
    press(w, "保存模板");
    ASSERT_TRUE(box_shown("完成|模板已保存"));
    const Json fields = Json::parse(value(server, "SELECT fields_json FROM village_doc_templates").get<std::string>());
    EXPECT_EQ(fields.at(2)["key"], "现住址");

    // 修改样式: a value that is no number is refused before sending; 预览 shows what is typed; saving clamps.
    select_template("reside");
    press_shown("修改样式");
    w = dialog("修改样式 · 居住证明");
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(input_text(w, 0), "16");
    EXPECT_EQ(input_text(w, 2), "1.9");
    type_into(w, {"50", "30", "abc", "25"});
    press(w, "保存样式");
    ASSERT_TRUE(box_shown("失败|「行距(1.2-3.0)」请填写数字"));
    const auto templates = [] { return off_tk_thread([] { return api().get("/api/portal/docs/templates"); }); };
    EXPECT_TRUE(templates()["items"][0]["style"] == Json::parse(R"({"font_size":16,"line_height":1.9,"margin_mm":18,"title_size":26})"));
    type_into(w, {"50", "30", "2", "25"});
    invoke_button(w, "预览");
    const Opened preview = opened(0);
    EXPECT_EQ(preview.path.filename(), "vamor_tpl_preview_reside.html");
    EXPECT_NE(preview.content.find("样式预览（字号 50 / 标题 30 / 行距 2.0 / 边距 25mm）"), std::string::npos);
    press(w, "保存样式");
    ASSERT_TRUE(box_shown("完成|样式已保存，可点「预览样式」查看效果"));
    EXPECT_EQ(templates()["items"][0]["style"]["font_size"], 36);
    ASSERT_TRUE(pump_until([&] { return rows_of(template_view()).size() == 6; }));
    select_template("reside");
    press_shown("预览样式");
    EXPECT_NE(opened(1).content.find("样式预览（字号 36 / 标题 30 / 行距 2.0 / 边距 25mm）"), std::string::npos);

    // Excel建模板: labels from row 1 (empty cells skipped), the body from a 正文 row; the title from the file name.
    const fs::path xlsx = write("低保证明.xlsx", vamor::test::one_sheet({"姓名", nullptr, "住址"},
                                                                       {{"正文", "兹证明 {{姓名}}", nullptr, "住址 {{住址}}"}}));
    answer_file(xlsx.string());
    press_shown("Excel建模板");
    w = dialog("从表格创建模板");
    ASSERT_FALSE(w.empty());
    press(w, "创建");
    ASSERT_TRUE(box_shown("完成|已创建模板「低保证明」\n字段 2 个\n可在「模板管理」里改正文"));
    ASSERT_TRUE(pump_until([&] { return rows_of(template_view()).size() == 7; }));
    answer_file(write("空.xlsx", vamor::test::one_sheet({nullptr}, {{"x"}})).string());
    press_shown("Excel建模板");
    w = dialog("从表格创建模板");
    press(w, "创建");
    ASSERT_TRUE(box_shown("失败|第一行请填写字段名（如：姓名、身份证号、住址）"));
    EXPECT_FALSE(gone(w));
    rt->call({"destroy", w});

    // 删除 after the question; the issue form's combo follows.
    select_template(key);
    EXPECT_TRUE(return_says_no("确认|删除自制模板「低保证明[$x]」？", [&] { press_shown("删除"); }));  // Return keeps it
    press_shown("删除");
    ASSERT_TRUE(box_shown("确认|删除自制模板「低保证明[$x]」？"));
    ASSERT_TRUE(pump_until([&] { return rows_of(template_view()).size() == 6; }));
    EXPECT_EQ(value(server, "SELECT COUNT(*) FROM village_doc_templates WHERE id=%s", {tid}), 0);
}

TEST_F(DocsPageTest, AViewerReadsPicksAndPrintsButSavesNothing) {
    seed_village(1);
    off_tk_thread([] {
        api().post("/api/portal/docs/issue",
                   Json{{"template_key", "reside"}, {"fields", {{"name", "王"}, {"id_card", "x"}, {"address", "y"}, {"purpose", "z"}}}});
        api().post("/api/portal/docs/templates", Json{{"title", "自制"}, {"field_labels", "姓名"}});
    });
    sign_in(As::viewer);
    page_alone();
    page->show_kind("docs");
    ASSERT_TRUE(form_of("姓名 *"));
    for (const char* absent : {"开具并打印", "存草稿", "上传印章"}) EXPECT_FALSE(has_button("docs", absent)) << absent;
    // A house without an address text gives its building, unit and room number.
    live_in_house(resident(head_name(0)), "5栋", "1单元", "502", "");
    pick(resident(head_name(0)));
    EXPECT_EQ(text_of(issue_input("姓名 *")), head_name(0));
    EXPECT_EQ(text_of(issue_input("住址 *")), "5栋-1单元-502");

    switch_to("已开文书");
    ASSERT_TRUE(pump_until([&] { return rows_of(list_view()).size() == 1; }));
    for (const char* absent : {"删除", "编辑", "打印"}) EXPECT_FALSE(has_button("docs", absent)) << absent;
    double_click_row(list_view(), rows_of(list_view()).at(0).substr(0, rows_of(list_view()).at(0).find('|')));
    EXPECT_NE(opened(0).content.find("居住证明"), std::string::npos);

    switch_to("模板管理");
    ASSERT_TRUE(pump_until([&] { return rows_of(template_view()).size() == 6; }));
    for (const char* absent : {"新建模板", "修改样式", "Excel建模板"}) EXPECT_FALSE(has_button("docs", absent)) << absent;
    const std::string custom = rt->call({template_view(), "children", ""}).elements().at(5).text();
    double_click_row(template_view(), custom);
    const std::string w = dialog("编辑文书模板");
    ASSERT_FALSE(w.empty());
    press(w, "保存模板");
    ASSERT_TRUE(box_shown("失败|只读账号无写权限"));
}

}  // namespace
}  // namespace vamor::client::tk::test
