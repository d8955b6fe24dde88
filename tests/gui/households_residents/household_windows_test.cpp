// The resident card, the household dossier, attachments and the short resident form on a real main
// page, over the real service on a seeded SQLite file: what the windows show, what the forms save,
// and that an uploaded file comes back byte for byte through preview and download.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "client/http_client.hpp"
#include "client/pages/households_residents/attachments_ui.hpp"
#include "client/pages/households_residents/household_form.hpp"
#include "client/pages/households_residents/household_windows.hpp"
#include "client/pages/households_residents/life_events.hpp"
#include "client/pages/households_residents/resident_add_simple.hpp"
#include "client/pages/households_residents/resident_form.hpp"
#include "gui/households_residents/register_gui_fixture.hpp"
#include "gui/screens/screen_shot.hpp"
#include "support/register_helpers.hpp"
#include "support/test_storage.hpp"

namespace vamor::client::tk::test {
namespace {

namespace fs = std::filesystem;
using vamor::test::As;
using vamor::test::exec;
using vamor::test::id18;

constexpr const char* kTclName = "[exec rm -rf /] {x} $y";
constexpr const char* kPng = "\x89PNG\r\n\x1a\n";  // what the service checks a .png for
constexpr const char* kJpg = "\xFF\xD8\xFF";

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Household {
    std::int64_t hid = 0, head = 0, wife = 0, child = 0, dead = 0;
    std::int64_t household_file = 0, head_file = 0, child_file = 0;
};

class HouseholdWindowsTest : public RegisterGuiTest {
protected:
    std::int64_t person(std::int64_t hid, const std::string& name, const std::string& relation, const std::string& gender,
                        const std::string& id_card) {
        const auto r = server.post("/api/residents", Json{{"household_id", hid}, {"name", name}, {"relation", relation},
                                                          {"gender", gender}, {"id_card", id_card}, {"phone", "13812345678"}});
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json["id"].get<std::int64_t>();
    }
    std::int64_t attach(const std::string& type, std::int64_t id, const std::string& name, const std::string& bytes,
                        const std::string& category = "户口页") {
        return attach_file(dir.path() / name, bytes, type, id, category);
    }

    // One household with a spouse linked to the head, a child whose name is Tcl syntax, a member who
    // died, 低保 and 特困 records, a visit, attachments and change rows.
    Household seed() {
        Household h;
        const auto group = vamor::test::make_group(server, "东山一组");
        const auto house = vamor::test::make_house(server, "3", "2", "301", "幸福路8号");
        h.hid = vamor::test::make_household(server, "DS001", "王建国", house, group);
        exec(server, "UPDATE households SET land_area=2.50 WHERE id=%s", {h.hid});
        h.head = person(h.hid, "王建国", "户主", "男", id18("43052119650101101"));
        h.wife = person(h.hid, "李秀英", "配偶", "女", id18("43052119670202102"));
        h.child = person(h.hid, kTclName, "子", "男", id18("43052119950303103"));
        h.dead = person(h.hid, "王老汉", "父亲", "男", id18("43052119400404104"));
        EXPECT_EQ(server.post("/api/residents/" + std::to_string(h.dead) + "/decease", Json{{"death_date", "2024-02-03"}}).status, 200);
        EXPECT_EQ(server.post("/api/residents/" + std::to_string(h.head) + "/family-links",
                              Json{{"related_id", h.wife}, {"relation", "妻"}}).status, 200);
        exec(server, "INSERT INTO dibao_households(household_id, head_name, category, member_count, monthly_amount) "
                     "VALUES(%s,'王建国','A类',3,450)", {h.hid});
        exec(server, "INSERT INTO tekun_households(household_id, head_name, support_type, monthly_amount) "
                     "VALUES(%s,'王建国','分散供养',300)", {h.hid});
        EXPECT_EQ(server.post("/api/visits", Json{{"household_id", h.hid}, {"visit_date", "2026-03-01"},
                                                  {"visit_type", "走访"}, {"reason", "春耕"}, {"result", "已落实"}}).status, 200);
        h.household_file = attach("household", h.hid, "户口本.png", std::string(kPng) + "a");
        h.head_file = attach("resident", h.head, "身份证.jpg", std::string(kJpg) + "b", "证件");
        h.child_file = attach("resident", h.child, "学生证.jpg", std::string(kJpg) + "c");
        return h;
    }

    bool has_prefix(const std::string& window, const std::string& prefix) {
        const auto all = texts(window);
        return std::any_of(all.begin(), all.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
    }
    // Waits until a window titled with `prefix` shows a text beginning with `text`.
    std::string wait_for(const std::string& prefix, const std::string& text) {
        std::string window;
        pump_until([&] {
            window = window_titled(prefix);
            return !window.empty() && has_prefix(window, text);
        });
        return window;
    }
    vamor::test::TempDir dir;
};

// A person card opened from a dossier comes in front of it; closed by its 关闭 or by Escape, it
// gives the dossier back the input, so that a click beside the dossier still reaches nothing behind.
TEST_F(HouseholdWindowsTest, APersonCardGivesTheDossierBackTheInput) {
    const auto group = vamor::test::make_group(server, "东山一组");
    const auto house = vamor::test::make_house(server, "3", "2", "301", "幸福路8号");
    const auto hid = vamor::test::make_household(server, "DS001", "王建国", house, group);
    const auto head = person(hid, "王建国", "户主", "男", id18("43052119650101101"));
    open_dossier(*page, hid);
    const std::string dossier = wait_for("一户一档", "家庭成员卡片（");
    ASSERT_FALSE(dossier.empty());
    const auto grab = [&] { return rt->call({"grab", "current"}).text(); };
    EXPECT_TRUE(pump_until([&] { return grab() == dossier; }));
    for (const std::string how : {"关闭", "Escape"}) {
        open_resident_card(*page, head);  // what a member's card in the dossier opens
        const std::string card = wait_for("人员卡片 · 王建国", "【当前】人员信息");
        ASSERT_FALSE(card.empty()) << how;
        EXPECT_TRUE(pump_until([&] { return grab() == card; })) << how;
        if (how == "关闭") {
            invoke_button(card, "关闭");
        } else {
            rt->call({"focus", "-force", rt->call({"focus", "-lastfor", card})});
            rt->call({"event", "generate", rt->call({"focus"}), "<KeyPress>", "-keysym", "Escape"});
        }
        EXPECT_TRUE(pump_until([&] { return gone(card) && grab() == dossier; })) << how << ": the grab is with " << grab();
    }
    rt->call({"destroy", dossier});
}

TEST_F(HouseholdWindowsTest, DossierShowsMembersTheDeceasedAllowancesAndHistory) {
    const Household h = seed();
    open_dossier(*page, h.hid);
    const std::string win = wait_for("一户一档", "巡查记录（1）");
    ASSERT_FALSE(win.empty());
    settle();
    for (const std::string& t : std::vector<std::string>{
             "户号：DS001\u3000\u3000户主：王建国\u3000\u3000人口数：3",
             "标记：无\u3000\u3000实际住址：-",
             "3栋 2单元 301",
             "家庭成员卡片（3）",
             "已故（已移出本户 · 1）",
             "类别：A类\u3000人数：3\u3000月金：450.0",
             "供养：分散供养\u3000月金：300.0",
             "2026-03-01\u3000走访\u3000\u3000春耕 → 已落实",
             "附件（3）",
             "#" + std::to_string(h.household_file) + " [户口页] 户口本.png",
             kTclName,  // the name shows literally, nothing of it runs
             "＋ 新增成员",
             "户主耕地",
             "2.5 亩",  // the head's card shows the household's land area
         })
        EXPECT_TRUE(has_text(win, t)) << t;
    const auto all = texts(win);
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const std::string& s) {
        return s.rfind("户主耕地：2.5 亩\u3000\u3000村民小组：东山一组\u3000\u3000专项：", 0) == 0;
    }));
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const std::string& s) { return s.rfind("变更历史（", 0) == 0 && s != "变更历史（0）"; }));
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const std::string& s) { return s.find("已故") != std::string::npos && s.rfind("人员信息", 0) == 0; }));
    shoot_screen(*rt, "dossier.png");
    EXPECT_TRUE(failures.empty()) << failures.front();
    rt->call({"destroy", win});

    // A read-only user sees the dossier with nothing but "关闭".
    open_page(As::viewer);
    open_dossier(*page, h.hid);
    const std::string viewer = wait_for("一户一档", "巡查记录（1）");
    ASSERT_FALSE(viewer.empty());
    EXPECT_FALSE(has_text(viewer, "＋ 新增成员"));
    EXPECT_FALSE(has_text(viewer, "户主变更"));
    EXPECT_FALSE(has_text(viewer, "编辑"));
    EXPECT_TRUE(has_text(viewer, "关闭"));
    EXPECT_TRUE(screenshots_written());
}

TEST_F(HouseholdWindowsTest, ResidentCardShowsRelativesMembersAndItsOwnHistory) {
    const Household h = seed();
    open_resident_card(*page, h.head);
    const std::string win = wait_for("人员卡片 · 王建国", "附件 / 证件（2）");
    ASSERT_FALSE(win.empty());
    settle();
    for (const std::string& t : std::vector<std::string>{
             "本人卡片", "【当前】人员信息", "户主耕地", "2.5 亩", "身份与待遇", "低保：A类\u3000450.0元/月",
             "妻子\u3000李秀英", "本户其他成员（2 / 共 3 人）", "已故成员（1）", "户号：DS001",
             "巡查记录（1）", "[户口页] 户口本.png", "[证件] 身份证.jpg", "打开一户一档", "编辑本人", "关闭"})
        EXPECT_TRUE(has_text(win, t)) << t;
    EXPECT_TRUE(has_prefix(win, "全家人信息（"));
    // Another member's attachment is not the resident's.
    EXPECT_FALSE(has_text(win, "[户口页] 学生证.jpg"));
    shoot_screen(*rt, "resident_card.png");

    // A member row opens that member's card in place of this one.
    invoke_button(win, "查看");
    const std::string next = wait_for("人员卡片 · ", "【当前】人员信息");
    EXPECT_FALSE(rt->call({"winfo", "exists", win}).text() == "1");
    ASSERT_FALSE(next.empty());
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_TRUE(screenshots_written());
}

TEST_F(HouseholdWindowsTest, AResidentWithoutHouseholdAndAMissingOne) {
    const auto r = server.post("/api/residents", Json{{"name", "无户人"}, {"gender", "女"}});
    ASSERT_EQ(r.status, 200) << r.body;
    open_resident_card(*page, r.json["id"].get<std::int64_t>());
    const std::string win = wait_for("人员卡片 · 无户人", "暂未归属户籍户。");
    ASSERT_FALSE(win.empty());
    EXPECT_FALSE(has_text(win, "打开一户一档"));
    EXPECT_TRUE(has_text(win, "登记待遇"));
    rt->call({"destroy", win});

    open_resident_card(*page, 999999);
    EXPECT_TRUE(box_shown("错误|人员卡片加载失败：居民不存在"));
}

TEST_F(HouseholdWindowsTest, UploadPreviewAndDownloadRoundTrip) {
    const Household h = seed();
    const fs::path file = dir.path() / "低保证.png";
    const std::string bytes = std::string(kPng) + std::string("\0binary", 7);
    std::ofstream(file, std::ios::binary) << bytes;
    const UploadView view = upload_attachment_form(*page, "household", h.hid, file, std::nullopt);
    view.fields.at("category").set("低保证");
    rt->call({view.upload.path(), "invoke"});
    ASSERT_TRUE(box_shown("完成|附件已上传"));
    const Json listed = server.get("/api/attachments?entity_type=household&entity_id=" + std::to_string(h.hid)).json["items"];
    ASSERT_FALSE(listed.empty());
    const std::int64_t aid = listed[0]["id"].get<std::int64_t>();
    EXPECT_EQ(listed[0]["category"], "低保证");

    // An image is previewed from the private folder; a text file falls back to its download.
    std::vector<fs::path> opened;
    const Viewer viewer = [&](const fs::path& f) { return opened.push_back(f), true; };
    preview_attachment(*page, aid, "低保证.png", viewer);
    ASSERT_TRUE(pump_until([&] { return opened.size() == 1; }));
    EXPECT_EQ(opened[0].filename(), "vamor_preview_" + std::to_string(aid) + ".png");
    EXPECT_EQ(read_file(opened[0]), bytes);
    struct stat st {};
    ASSERT_EQ(stat(opened[0].parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const auto note = attach("household", h.hid, "说明.txt", "plain text");
    preview_attachment(*page, note, "说明.txt", viewer);
    ASSERT_TRUE(pump_until([&] { return opened.size() == 2; }));
    EXPECT_EQ(opened[1].filename(), "vamor_file_" + std::to_string(note) + ".txt");
    EXPECT_EQ(read_file(opened[1]), "plain text");

    // A preview that fails both ways says so with the first message.
    preview_attachment(*page, 987654, "x.png", viewer);
    EXPECT_TRUE(box_shown("预览失败|附件不存在"));

    const fs::path target = dir.path() / "saved.png";
    bool done = false;
    save_attachment_to(*page, aid, target, [&] { done = true; });
    ASSERT_TRUE(pump_until([&] { return done; }));
    EXPECT_EQ(read_file(target), bytes);
    EXPECT_TRUE(box_shown("完成|已保存\n" + target.string()));
    EXPECT_EQ(opened.size(), 2u);  // nothing else was handed to a viewer
}

// Without a window manager nothing raises a window shown again: the save dialog of 下载 belongs to
// the dossier and comes up above it each time, also once the dossier was raised above the last one.
TEST_F(HouseholdWindowsTest, TheDownloadDialogComesUpAboveTheDossier) {
    const Household h = seed();
    open_dossier(*page, h.hid);
    const std::string win = wait_for("一户一档", "附件（3）");
    ASSERT_FALSE(win.empty());
    std::vector<std::string> dialogs;
    std::function<void(int)> cancel_when_up = [&](int tries) {
        for (const auto& w : descendants(*rt, "."))
            if (w.ends_with(".__tk_filedialog") && rt->call({"winfo", "ismapped", w}).text() == "1") {
                dialogs.push_back(w);
                EXPECT_EQ(rt->call({"wm", "stackorder", w, "isabove", win}).text(), "1");
                return void(rt->call({w + ".contents.f2.cancel", "invoke"}));
            }
        if (tries > 0) rt->ui().after(20, [&, tries] { cancel_when_up(tries - 1); });
    };
    for (int time = 0; time < 2; ++time) {
        rt->call({"raise", win});
        settle();
        rt->ui().after(20, [&] { cancel_when_up(1500); });
        invoke_button(win, "下载");
        settle();
    }
    EXPECT_EQ(dialogs, std::vector<std::string>(2, win + ".__tk_filedialog"));
}

// A change made from the dossier opens it again: the new dossier takes the place of the old one
// (where the clerk moved it, and the grab), and the old one, showing what was before, closes.
TEST_F(HouseholdWindowsTest, AChangeMadeFromTheDossierReplacesIt) {
    const Household h = seed();
    open_dossier(*page, h.hid);
    std::string dossier = wait_for("一户一档", "附件（3）");
    ASSERT_FALSE(dossier.empty());
    const auto stands_moved = [&] { return rt->call({"wm", "geometry", dossier}).text().ends_with("+37+41"); };
    // Moved once it has grown as far as its content or the screen lets it (a dialog that grows is
    // centred again).
    const auto px = [&](const char* what) { return std::stoi(rt->call({"winfo", what, dossier}).text()); };
    ASSERT_TRUE(pump_until([&] {
        rt->call({"update", "idletasks"});
        return px("reqwidth") <= px("width") && (px("reqheight") <= px("height") || px("height") >= px("screenheight") - 72);
    }));
    rt->call({"wm", "geometry", dossier, "+37+41"});
    settle();
    ASSERT_TRUE(stands_moved());
    const fs::path file = dir.path() / "低保证.png";
    std::ofstream(file, std::ios::binary) << std::string(kPng) + "d";

    const struct {
        const char* change;
        std::function<void()> make;  // from the dossier, as its button would
        std::string shows;           // the new dossier, afterwards
    } changes[] = {
        {"上传附件",
         [&] {
             const UploadView v = upload_attachment_form(*page, "household", h.hid, file, h.hid);
             rt->call({v.upload.path(), "invoke"});
         },
         "附件（4）"},
        {"户主耕地",
         [&] {
             const EventForm f = edit_household_land_dialog(*page, h.hid, Json{{"land_area", 2.5}}, true);
             f.fields.at("land_area").set("3.75");
             rt->call({f.confirm.path(), "invoke"});
         },
         "户主耕地：3.75 亩"},
    };
    for (const auto& c : changes) {
        c.make();
        ASSERT_TRUE(pump_until([&] {
            const auto all = windows_titled("一户一档");
            return all.size() == 1 && all.front() != dossier && has_prefix(all.front(), c.shows);
        })) << c.change;
        dossier = window_titled("一户一档");
        EXPECT_TRUE(pump_until([&] { return rt->call({"grab", "current"}).text() == dossier; })) << c.change;
        EXPECT_TRUE(pump_until(stands_moved)) << c.change << " " << rt->call({"wm", "geometry", dossier}).text();
    }
}

TEST_F(HouseholdWindowsTest, ShortFormAddsMembersByHeadAndGroup) {
    const Household h = seed();
    SimpleAddView form = simple_add_form(*page, std::nullopt);
    EXPECT_EQ(rt->call({"wm", "title", form.shell.window.path()}).text(), "新增居民");
    // The groups arrive from a worker; the first is offered.
    ASSERT_TRUE(pump_until([&] { return form.group->value() == "东山一组"; }));
    rt->call({form.save.path(), "invoke"});
    EXPECT_TRUE(box_shown("提示|请填写户主姓名"));

    form.head->set("王建国");
    form.name->set("王小妹");
    form.id_card->set(id18("43052120100505202"));
    rt->call({"event", "generate", form.id_card->widget().path(), "<FocusOut>"});
    settle();
    EXPECT_EQ(form.derived.cget("-text"), "性别 / 出生：女  /  2010-05-05");
    form.relation->set("女");
    rt->call({form.save.path(), "invoke"});
    ASSERT_TRUE(box_shown("完成|「王小妹」已保存，可继续录入下一位。"));
    const Json saved = server.get("/api/residents?q=" + std::string("王小妹")).json["items"];
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]["household_id"], h.hid);
    EXPECT_EQ(saved[0]["gender"], "女");
    // Ready for the next person of the same household.
    EXPECT_EQ(form.name->value(), "");
    EXPECT_EQ(form.head->value(), "王建国");

    form.head->set("查无此人");
    form.name->set("某人");
    form.id_card->set(id18("43052120100505303"));
    rt->call({form.save.path(), "invoke"});
    EXPECT_TRUE(box_shown("失败|未找到户主「查无此人」（组别：东山一组） 的户籍户，请核对后重试或先到「户籍户」建户。"));
    form.shell.close();

    // Member mode: the household is known; a duplicate number is refused before anything is written.
    SimpleAddView member = simple_add_form(*page, h.hid);
    EXPECT_TRUE(wait_text(member.shell.window.path(), "东山一组"));
    EXPECT_TRUE(wait_text(member.shell.window.path(), "王建国"));
    member.name->set("重号");
    member.id_card->set(id18("43052119650101101"));
    rt->call({member.save.path(), "invoke"});
    EXPECT_TRUE(box_shown("失败|身份证号已存在：#" + std::to_string(h.head) + " 王建国"));
    member.name->set("王小弟");
    member.id_card->set(id18("43052120120606101"));
    rt->call({member.save.path(), "invoke"});
    ASSERT_TRUE(box_shown("完成|成员已新增"));
    EXPECT_FALSE(wait_for("人员卡片 · 王小弟", "【当前】人员信息").empty());
    EXPECT_TRUE(failures.empty()) << failures.front();
}

// The groups could not be read (the service unreachable): 新增居民 says so beside 组别, and 保存
// says the same instead of asking for a group nobody can choose.
TEST_F(HouseholdWindowsTest, ShortFormSaysWhenTheGroupsCouldNotBeLoaded) {
    seed();
    const std::string base = api().base();
    api().set_base("http://127.0.0.1:9");  // nothing listens there
    SimpleAddView form = simple_add_form(*page, std::nullopt);
    const std::string said = "组别加载失败：无法连接服务器，请检查网络与服务地址。无法选择组别，请关闭后重新打开「新增居民」。";
    // The groups are read on a worker once the form is open.
    EXPECT_TRUE(pump_until([&] { return has_text(form.shell.window.path(), said); }));
    api().set_base(base);
    shoot_screen(*rt, "resident_add_groups_failed.png");
    form.head->set("王建国");
    form.name->set("王小妹");
    form.id_card->set(id18("43052120100505202"));
    rt->call({form.save.path(), "invoke"});
    EXPECT_TRUE(box_shown("提示|" + said));
    for (const auto& b : boxes) EXPECT_NE(b, "提示|请选择组别");
    form.shell.close();
    EXPECT_TRUE(screenshots_written());
}

// The forms as a clerk opens them: the window gets the focus (its field holding the cursor with
// it), and the form shows its top; a field the focus moves to later comes into view with its caption.
TEST_F(HouseholdWindowsTest, FormsOpenAtTheirTopAndTheFocusBringsItsCaption) {
    const Household h = seed();
    const auto pause = [&](int ms) {
        bool done = false;
        rt->ui().after(ms, [&] { done = true; });
        pump_until([&] { return done; });
    };
    // The label of `window` whose text begins with `text`.
    const auto label = [&](const std::string& window, const std::string& text) {
        for (const auto& w : descendants(*rt, window))
            if (rt->call({"winfo", "class", w}).text() == "Label" && rt->call({w, "cget", "-text"}).text().rfind(text, 0) == 0)
                return w;
        ADD_FAILURE() << "no label " << text;
        return std::string();
    };
    const auto px = [&](const char* what, const std::string& w) { return std::stoi(rt->call({"winfo", what, w}).text()); };
    // Wholly inside the visible part of the form's scrolling box.
    const auto in_view = [&](const DialogShell& shell, const std::string& w) {
        const std::string canvas = rt->call({"winfo", "parent", shell.box.path()}).text();
        return !w.empty() && rt->call({"winfo", "viewable", w}).text() == "1" && px("rooty", w) >= px("rooty", canvas) &&
               px("rooty", w) + px("height", w) <= px("rooty", canvas) + px("height", canvas);
    };
    const auto top = [&](const DialogShell& shell) {
        const std::string canvas = rt->call({"winfo", "parent", shell.box.path()}).text();
        return rt->call({canvas, "yview"}).elements().at(0).text();
    };
    // The window takes the focus the way a window manager gives it once the window is shown.
    const auto opened = [&](const DialogShell& shell) {
        pause(50);
        const std::string field = rt->call({"focus", "-lastfor", shell.window.path()}).text();
        rt->call({"focus", "-force", field});
        pause(500);
        return field;
    };

    struct Form {
        std::string name;
        std::function<DialogShell()> open;
        std::vector<std::string> captions;  // the tip and the first fields' captions, all on the first screen
    };
    SimpleAddView resident, member;
    const std::vector<Form> forms{
        {"新增居民", [&] { return (resident = simple_add_form(*page, std::nullopt)).shell; },
         {"请填写户主姓名与组别", "组别 *", "户主姓名 *", "姓名 *"}},
        {"新增成员", [&] { return (member = simple_add_form(*page, h.hid)).shell; },
         {"已从一户一档带出", "组别", "户主姓名", "姓名 *"}},
        {"新增居民（完整）", [&] { return resident_form(*page).shell; }, {"姓名*"}},
        {"新增户籍户", [&] { return household_form(*page).shell; }, {"所属村民小组"}},
    };
    for (const Form& f : forms) {
        const DialogShell shell = f.open();
        const std::string field = opened(shell);
        EXPECT_EQ(top(shell), "0.0") << f.name;
        for (const auto& caption : f.captions) EXPECT_TRUE(in_view(shell, label(shell.window.path(), caption))) << f.name << " " << caption;
        if (!field.empty() && field != shell.window.path()) {
            EXPECT_TRUE(in_view(shell, field)) << f.name;
        }
        shell.close();
    }

    // A low window: Tab to the last field brings it and its caption into view, back to the first likewise.
    SimpleAddView v = simple_add_form(*page, std::nullopt);
    pause(200);  // grown to its form, then made low by the clerk
    rt->call({"wm", "geometry", v.shell.window.path(), rt->call({"winfo", "width", v.shell.window.path()}).text() + "x380"});
    opened(v.shell);
    EXPECT_EQ(top(v.shell), "0.0");
    const std::string last = v.ethnicity->widget().path();
    EXPECT_FALSE(in_view(v.shell, last));
    rt->call({"focus", "-force", last});
    pause(100);
    EXPECT_TRUE(in_view(v.shell, last));
    EXPECT_TRUE(in_view(v.shell, label(v.shell.window.path(), "民族")));
    rt->call({"focus", "-force", v.group->widget().path()});
    pause(100);
    EXPECT_TRUE(in_view(v.shell, v.group->widget().path()));
    EXPECT_TRUE(in_view(v.shell, label(v.shell.window.path(), "组别 *")));
    v.shell.close();
}

TEST_F(HouseholdWindowsTest, EditingFromTheCardReopensTheCard) {
    const Household h = seed();
    open_resident_card(*page, h.wife);
    const std::string card = wait_for("人员卡片 · 李秀英", "附件 / 证件（1）");
    ASSERT_FALSE(card.empty());
    invoke_button(card, "编辑");
    const std::string form = wait_for("编辑居民", "保存");
    ASSERT_FALSE(form.empty());
    // The form holds the stored record; the phone is changed and saved.
    std::string phone_entry;
    for (const auto& w : descendants(*rt, form))
        if (rt->call({"winfo", "class", w}).text() == "TEntry" && rt->call({w, "get"}).text() == "13812345678") phone_entry = w;
    ASSERT_FALSE(phone_entry.empty());
    rt->call({phone_entry, "delete", 0, "end"});
    rt->call({phone_entry, "insert", 0, "13900001111"});
    invoke_button(form, "保存");
    ASSERT_TRUE(box_shown("完成|已保存"));
    EXPECT_EQ(server.get("/api/residents/" + std::to_string(h.wife) + "?online=true").json["item"]["phone"], "13900001111");
    EXPECT_FALSE(wait_for("人员卡片 · 李秀英", "13900001111").empty());
    EXPECT_FALSE(rt->call({"winfo", "exists", card}).text() == "1");
}

}  // namespace
}  // namespace vamor::client::tk::test
