#include "client/shell/main_page.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "client/http_client.hpp"
#include "client/list_page/list_page.hpp"
#include "client/look.hpp"
#include "client/shell/action_names.hpp"
#include "client/shell/page_modules.hpp"
#include "client/shell/working_note.hpp"
#include "client/tk/message_box.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

// The sidebar's least width; it grows for a brand or menus that need more.
constexpr int kSideWidth = 176;

}  // namespace

tk::Widget main_window(const MainPage& page) {
    return tk::Widget(page.rt(), page.rt().call({"winfo", "toplevel", page.widget().path()}).text());
}

OrgBrand org_brand(const Json& org) {
    OrgBrand b;
    b.title = vamor::trim(string_at(org, "display_title"));
    if (b.title.empty()) b.title = vamor::trim(string_at(org, "village_name"));
    if (b.title.empty()) b.title = "Vamor系统";
    b.subtitle = vamor::trim(string_at(org, "subtitle"));
    if (b.subtitle.empty()) b.subtitle = "数字乡村 · 智治";
    b.window_title = b.title == "Vamor系统" ? b.title : b.title + " · Vamor系统";
    return b;
}

const std::vector<std::pair<std::string, std::string>>& MainPage::STAT_COUNTERS() {
    static const std::vector<std::pair<std::string, std::string>> counters{
        {"houses", "房屋"},         {"households", "户籍户"},         {"residents", "居民"},
        {"veterans", "军人"},       {"party_members", "党建"},        {"dibao_households", "低保户"},
        {"tekun_households", "特困户"}, {"disabled_persons", "残疾人"}};
    return counters;
}

const std::vector<std::pair<std::string, std::string>>& MainPage::YIBAO_FILTER_COLS() {
    static const std::vector<std::pair<std::string, std::string>> cols{
        {"name", "姓名"},           {"id_card", "身份证号"},        {"group_name", "小组"},
        {"insure_status", "参保状态"}, {"person_type", "人员类型"},    {"insure_place", "参保地"},
        {"fee_periods", "费款所属期"}, {"personal_pay", "个人实缴"},   {"fiscal_sub", "财政补助"},
        {"national_status", "全国参保"}, {"status", "收录状态"},        {"note", "摘要"}};
    return cols;
}

MainPage::MainPage(const tk::Widget& master, Json user_record) : user(std::move(user_record)) {
    role = vamor::trim(string_at(user, "role"));
    if (role.empty()) role = "staff";
    can_write = role != "viewer";
    is_admin = role == "admin";
    can_portal_finance = user.contains("is_reimburse_clerk") && truthy(user["is_reimburse_clerk"]);
    has_portal_pin = user.contains("has_portal_pin") && truthy(user["has_portal_pin"]);
    if (user.contains("_org") && user["_org"].is_object()) org = user["_org"];

    // What this user may open is fixed here, from the role and the clerk right of the sign-in.
    const bool yibao = yibao_enabled();
    const auto dropped = [&](const std::string& kind) {
        // The recycle bin lists and restores for writers only: a read-only account would meet an error box.
        return ((kind == "ledger" || kind == "reimburse") && !can_portal_finance) || (kind == "yibao_check" && !yibao) ||
               (kind == "recycle" && !can_write);
    };
    for (const NavMenu& m : NAV_MENUS()) {
        if (m.admin_only && !is_admin) continue;
        NavMenu copy = m;
        std::erase_if(copy.items, [&](const MenuItem& i) { return dropped(i.kind); });
        std::erase_if(copy.feature_cards, [&](const FeatureCard& c) { return dropped(c.kind); });
        menus.push_back(std::move(copy));
    }
    for (const auto& [kind, menu] : KIND_TO_MENU())
        if (!dropped(kind)) kind_to_menu[kind] = menu;

    for (const tk::Obj& w : master.rt().call({"winfo", "children", "."}).elements()) windows_before_.insert(w.text());
    frame_ = tk::create(master, "frame", {"-background", color("bg"), "-highlightthickness", 0});
    frame_.call({"configure", "-borderwidth", 0});
    rt().call({"grid", "columnconfigure", frame_.path(), 1, "-weight", 1});
    rt().call({"grid", "rowconfigure", frame_.path(), 0, "-weight", 1});
    // 176 px wide, or as wide as its brand and menus need; it fills its column whatever it asks for.
    tk::Widget side = tk::create(frame_, "frame", {"-background", color("sidebar"), "-width", kSideWidth});
    side.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
    rt().call({"grid", "columnconfigure", frame_.path(), 0, "-minsize", kSideWidth});
    tk::Widget content = tk::create(frame_, "frame", {"-background", color("bg")});
    content.grid({"-row", 0, "-column", 1, "-sticky", "nsew"});
    build_sidebar(side);
    build_content(content);
    // The keyboard given back to the main window (a form or a box over it went, the clerk came back
    // from another program) on a page no longer in view, or on the window itself, goes to the page in view.
    frame_.bind_beside(main_window(*this).path(), "<FocusIn>", [this](const auto&) {
        rt().ui().defer([this] {
            const std::string focus = rt().call({"focus"}).text();
            if (focus.empty() || rt().call({"winfo", "exists", focus}).text() != "1") return;
            const std::string window = main_window(*this).path();
            if (rt().call({"winfo", "toplevel", focus}).text() != window) return;
            if (focus == window || rt().call({"winfo", "viewable", focus}).text() != "1") keyboard_to_page();
        }, life_.token());
    });
    for (const std::string_view name : action::declared_actions()) actions.emplace(name, nullptr);
    for (const PageModule& module : page_modules()) module.install(*this);
    extensions().apply(*this);

    auto& ui = rt().ui();
    const auto token = life_.token();
    ui.after(1, [this] { show_kind("workbench"); }, token);
    if (user.contains("_must_change_password") && truthy(user["_must_change_password"]))
        ui.after(600, [this] { weak_password_warning(); }, token);
    ui.after(3500, [this] { if (hooks.run_check_async) hooks.run_check_async(); }, token);
    ui.after(20000, [this] { if (hooks.check_for_updates) hooks.check_for_updates(true); }, token);
    if (is_admin) ui.after(90000, [this] { quiet_auto_backup(); }, token);
}

MainPage::~MainPage() {
    life_.end();
    // The page's widgets go with it: their commands refer to this object. A main page left on the
    // window would also keep the room its successor is packed into. So do the windows it opened
    // beside the main window (a filter window, the map), which are not below its frame.
    try {
        close_windows();
        frame_.destroy();
    } catch (const std::exception&) {
    }
}

namespace {

// The top-level windows made below `w` (a window made under a page's frame, such as the analytics
// screen, is one of its own although its path lies inside the main window's).
void toplevels_below(const tk::Runtime& rt, const std::string& w, std::vector<std::string>& out) {
    for (const tk::Obj& child : rt.call({"winfo", "children", w}).elements()) {
        const std::string c = child.text();
        if (rt.call({"winfo", "toplevel", c}).text() == c) out.push_back(c);
        toplevels_below(rt, c, out);
    }
}

}  // namespace

void MainPage::close_windows() {
    std::vector<std::string> windows;
    for (const tk::Obj& child : rt().call({"winfo", "children", "."}).elements()) {
        const std::string w = child.text();
        if (!windows_before_.count(w) && rt().call({"winfo", "toplevel", w}).text() == w) windows.push_back(w);
    }
    toplevels_below(rt(), frame_.path(), windows);
    for (const std::string& w : windows)
        if (rt().call({"winfo", "exists", w}).text() == "1") rt().call({"destroy", w});
}

void MainPage::end_work() {
    life_ = tk::Lifetime();  // the tokens handed out so far die
    end_working_notes(frame_);
    close_windows();
}

void MainPage::end_session() {
    session_ended_ = true;
    ending_work_ = 0;
    held_refusal_.reset();
    // Calls still under way with this session's token are refused from now on, and nobody is told.
    client::api().set_token("");
    client::api().set_portal_unlock("");
    end_work();
    // What the session asked to say and was not shown yet goes with it.
    tk::drop_waiting_boxes(rt());
}

void MainPage::sign_out_after(const std::string& title, const std::string& text, const std::string& icon) {
    end_session();
    // The box may wait its turn behind one shown already: the login page comes after its answer.
    tk::show_message(rt(), {.title = title, .text = text, .icon = icon, .type = "ok", .parent = {}});
    tk::when_nothing_waits(rt(), [this] { if (hooks.sign_out) hooks.sign_out(); }, life());
}

void MainPage::sign_in_refused(const std::string& message) {
    if (session_ended_) return;
    const std::string text = message.find("请重新登录") == std::string::npos ? message + "，请重新登录" : message;
    if (ending_work_ > 0) {
        if (!held_refusal_) held_refusal_ = text;
        return;
    }
    sign_out_after("提示", text, "warning");
}

void MainPage::ending_work_started() { ++ending_work_; }

bool MainPage::ending_work_failed() {
    if (session_ended_) return true;
    if (ending_work_ > 0) --ending_work_;
    if (ending_work_ > 0 || !held_refusal_) return false;
    const std::string text = *std::exchange(held_refusal_, std::nullopt);
    sign_out_after("提示", text, "warning");
    return true;
}

ClassExtensions<MainPage>& MainPage::extensions() {
    static ClassExtensions<MainPage> table;
    return table;
}

Api& MainPage::api() const { return client::api(); }

void MainPage::apply_org_brand(const Json* given) {
    if (given && given->is_object())
        org = *given;
    else if (!org.is_object())
        org = Json::object();
    const OrgBrand b = org_brand(org);
    // A new name never narrows the sidebar: the width it has now becomes its least, so a shorter
    // name moves neither the menus nor the pages beside them.
    const auto cell = rt().call({"grid", "bbox", frame_.path(), 0, 0}).elements();
    if (cell.size() == 4)
        rt().call({"grid", "columnconfigure", frame_.path(), 0, "-minsize", std::max(kSideWidth, std::stoi(cell[2].text()))});
    if (side_brand.exists()) side_brand.configure({"-text", b.title});
    if (side_sub.exists()) side_sub.configure({"-text", b.subtitle});
    try {
        rt().call({"wm", "title", rt().call({"winfo", "toplevel", frame_.path()}), b.window_title});
    } catch (const std::exception&) {
    }
}

void MainPage::install_action(std::string_view name, Action action) {
    const auto it = actions.find(name);
    if (it == actions.end()) throw std::logic_error("undeclared list action: " + std::string(name));
    it->second = std::move(action);
}

void MainPage::run_action(std::string_view name, const std::string& kind) {
    const auto it = actions.find(name);
    if (it == actions.end()) throw std::logic_error("undeclared list action: " + std::string(name));
    if (it->second) return it->second(kind);
    not_open_yet();
}

void MainPage::not_open_yet() const {
    tk::show_message(rt(), {.title = "提示", .text = "该功能尚未开放", .icon = "info", .type = "ok", .parent = {}});
}

void MainPage::change_password() {
    if (hooks.change_password_dialog) return hooks.change_password_dialog();
    not_open_yet();
}

void MainPage::check_for_updates(bool quiet) {
    if (hooks.check_for_updates) return hooks.check_for_updates(quiet);
    if (!quiet) not_open_yet();
}

void MainPage::weak_password_warning() {
    // The password itself is never shown: only that it is still the initial one.
    const std::string answer = tk::show_message(
        rt(), {.title = "安全提示",
               .text = "当前账号仍在使用默认的弱初始密码，存在安全风险。\n是否现在修改密码？",
               .icon = "warning",
               .type = "yesno",
               .parent = {}});
    if (answer == "yes") change_password();
}

void MainPage::quiet_auto_backup() {
    Json extra = nullptr;
    try {
        if (hooks.conn_prefs_for_backup) extra = hooks.conn_prefs_for_backup();
    } catch (const std::exception&) {
        extra = nullptr;
    }
    // Silent either way: the service decides whether a backup is due.
    run_async(
        [extra, remembered = hooks.remembered_backup_password] {
            const auto password = remembered ? remembered() : std::nullopt;
            if (!password || password->empty()) return false;
            Json body{{"password", *password}};
            if (extra.is_object() && !extra.empty()) body["conn_prefs"] = extra;
            client::api().post("/api/backups/auto", body, 120);
            return true;
        },
        [](tk::Result<bool>) {});
}

void MainPage::refresh_stats() {
    run_async([] { return client::api().get("/api/stats"); },
              [this](tk::Result<Json> r) {
                  if (!r.ok()) return;
                  const Json& stats = r.value();
                  for (const auto& [key, label] : STAT_COUNTERS()) {
                      std::string value = "0";
                      if (stats.is_object() && stats.contains(key) && !stats[key].is_null())
                          value = stats[key].is_string() ? stats[key].get<std::string>() : stats[key].dump();
                      stat_labels[key].configure({"-text", value});
                  }
              });
}

void MainPage::set_stats_visible(bool visible) {
    if (visible == stats_shown_) return;
    stats_shown_ = visible;
    if (visible)
        stats_frame.grid();
    else
        rt().call({"grid", "remove", stats_frame.path()});
}

}  // namespace vamor::client
