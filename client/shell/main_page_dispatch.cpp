/*
 * Switches the main page from one kind to another. show_kind passes the gates, records the visit,
 * sets title and hint, lets ensure_page build the page on first use, packs it in place of the page
 * before, moves the keyboard, redraws menu and tabs, and starts the loader last. Built pages stay
 * in the pages map and are only unpacked when left, so a later visit finds the same widgets and
 * runs the loader again. A load that fails is reported through load_failed, which uses
 * current_kind, visits_ and failures_ to drop a message whose moment has passed.
 */
#include "client/shell/main_page_dispatch.hpp"

#include <set>

#include "client/http_client.hpp"
#include "client/look.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/frames.hpp"
#include "client/tk/input_holders.hpp"
#include "client/tk/message_box.hpp"

namespace vamor::client {
namespace {

// Texts for the kinds without a TabDef; kind_title_hint asks find_tab_def first, so an entry here
// for a tab kind would go unused. A page kind left out of both shows its raw key as title and a
// blank hint.
const std::map<std::string, std::pair<std::string, std::string>>& TITLES() {
    static const std::map<std::string, std::pair<std::string, std::string>> titles{
        {"op_logs", {"操作日志", "仅管理员可查；记录登录与增删改导入导出"}},
        {"users", {"账号权限", "管理员 / 录入员 / 只读；只读账号不可写入且敏感字段脱敏"}},
        {"visits", {"巡查记录", "登记巡查；可关联户籍户或居民"}},
        {"buildings", {"楼栋视图", "按楼栋 → 单元 → 室号浏览，双击户籍户打开一户一档"}},
        {"change_logs", {"变更历史", "迁入迁出、关系变更、字段修改留痕"}},
        {"dashboard", {"数据看板", "点数字进入居民/户籍/专项等明细列表"}},
        {"screen", {"统计大屏", "全屏投屏用；人口、专项、趋势、网格热力"}},
        {"duplicates", {"智能查重", "身份证完全相同、同名同生日、同名同手机尾号、同址不同户同名"}},
        {"checkup", {"数据质检", "缺户主、空身份证、人户分离未填住址、专项未关联等"}},
        {"workbench", {"工作台", "数据概况、待办中心与通知；点数字/事项直接进入对应业务"}},
        {"notices", {"通知公告", "村委内部通知公告；手机端可同步查看"}},
        {"reports", {"报表中心", "专项报表一键导出；人口结构季报/年报（按楼栋或网格）"}},
        {"recycle", {"回收站", "软删除的居民/户籍户可恢复；彻底删除仅管理员"}},
        {"grids", {"网格管理", "按楼栋划分网格；显示巡查覆盖率与未办结调解"}},
        {"disputes", {"调解诉求", "矛盾调解 / 诉求反映台账，可关联户籍户与网格"}},
        {"security", {"安全备份", "修改密码、库加密、JWT、加密备份 / 恢复 / 清空数据库"}},
        {"village", {"村名设置", "设置本村名称与村情介绍，显示在登录页、侧栏与工作台"}},
        {"update_log", {"更新记录", "查看本客户端各版本功能更新说明，并可检查在线更新"}},
        {"theme", {"界面风格", "自由选择界面风格，应用后自动重启客户端"}},
        {"autostart", {"开机启动", "登录桌面后自动打开Vamor系统，本机接口随之启动，供其它电脑/手机连接"}},
        {"farm_subsidy", {"种田补贴助手", "种田补贴助手：按组填种植人、拆分耕地、稻作全种（方案对齐Vamor助手网站）"}},
        {"ledger", {"Vamor账本", "Vamor账本：记收入/支出，看资金结余与流水；可按月筛选导出"}},
        {"reimburse", {"村账报账登记", "村账报账：待报账→已开票→已统计→已报账→已支付；支持组合开票"}},
        {"docs", {"文书", "证明开具（居住、情况说明等）与起草存稿，可打印留存；模板可预览并改样式"}},
        {"cert_archive", {"证件归档", "归档身份证、户口本等证件照片；人员卡片可点击查看"}},
        {"photo_collect", {"照片收集", "查看手机上传的会议 / 走访 / 项目照片；可按年月筛选并预览"}},
        {"image_search", {"互联网找图", "互联网找图：输入关键词用百度/必应/搜狗搜图，可应用内打开或以图搜图"}},
        {"head_card", {"一卡通", "一卡通：每位居民均可登记银行账号；可从居民批量同步"}},
        {"yibao_check",
         {"湘医保核对",
          "湘医保半自动核对：独立进程内嵌登录 → 加载名单 → 打开下一位 → 点查询自动收录；也可用外开+快捷回填"}},
        {"assistant_home", {"Vamor助手", "点选下方功能卡片进入对应业务"}},
    };
    return titles;
}

// Kinds whose page only administrators get.
const std::set<std::string>& ADMIN_KINDS() {
    static const std::set<std::string> kinds{"op_logs", "users", "village", "security", "update_log"};
    return kinds;
}

// Every other kind that has a page of its own (besides the TAB_DEFS kinds).
const std::set<std::string>& PAGE_KINDS() {
    // ensure_page refuses a kind found in none of the three sources, even when builders has an
    // entry for it. A kind listed here without a builder gets the placeholder page instead.
    static const std::set<std::string> kinds{
        "workbench", "notices", "visits", "buildings", "disputes", "change_logs", "recycle", "grids",
        "dashboard", "screen", "reports", "duplicates", "checkup", "assistant_home", "farm_subsidy", "ledger",
        "reimburse", "head_card", "docs", "cert_archive", "photo_collect", "image_search", "yibao_check", "theme",
        "autostart"};
    return kinds;
}

// Whether `w` is laid out in its parents up to `top` (a part of a page that the page does not
// show now is not).
bool laid_out(tk::Runtime& rt, const std::string& w, const std::string& top) {
    // Climbs from the widget to `top`; a widget without a geometry manager hides all beneath it,
    // so one is enough to answer false. `top` itself is not tested, and an empty path (above the
    // root window) also ends the climb.
    for (std::string at = w; at != top && !at.empty(); at = rt.call({"winfo", "parent", at}).text())
        if (rt.call({"winfo", "manager", at}).text().empty()) return false;
    return true;
}

}  // namespace

std::pair<std::string, std::string> kind_title_hint(const std::string& kind) {
    if (const TabDef* def = find_tab_def(kind)) return {def->title, def->hint};
    const auto it = TITLES().find(kind);
    if (it != TITLES().end()) return it->second;
    return {kind, ""};
}

std::string load_failure_text(const std::string& kind, const std::string& error) {
    const std::string what = kind_title_hint(kind).first + (find_tab_def(kind) ? "列表" : "");
    return what + "加载失败：" + zh_err(error);
}

void MainPage::load_failed(const std::string& kind, const std::string& error, std::function<bool()> superseded) {
    // A page not in view says it on its page; showing it again loads it again.
    if (kind != current_kind) return;
    // Numbers the failure so that only the newest one of a kind speaks: with failures 1 and 2 both
    // waiting, the first finds the count at 2 and stays silent.
    const std::uint64_t failure = ++failures_[kind];
    const tk::MessageBox box{.title = "错误", .text = load_failure_text(kind, error), .icon = "error", .type = "ok", .parent = {}};
    if (tk::asked_already(rt(), box)) return;  // said already: its box is still up
    tk::when_nothing_waits(
        rt(),
        [this, kind, failure, visit = visits_, box, superseded = std::move(superseded)] {
            // The box may come long after the failure, so the conditions are tested again here.
            // The visit number catches what current_kind cannot: leaving on visit 5 and returning
            // on visit 7 gives the same kind, but that visit has started a load of its own.
            if (kind != current_kind || visit != visits_ || failures_[kind] != failure) return;
            if (superseded && superseded()) return;
            tk::show_message(rt(), box);
        },
        life());
}

tk::Widget MainPage::panel_page(bool transparent, int radius) {
    // A bare frame has no inner widget and gets no entry in page_bodies_; page_body then answers
    // with the page itself.
    if (transparent) return tk::create(body, "frame", {"-background", color("bg")});
    tk::RoundedFrame panel(body, {.fill = "panel", .border = "line", .surface = "bg", .radius = radius, .padding = 14});
    // The outer widget is what gets placed; builders fill the inner one.
    page_bodies_[panel.widget().path()] = panel.body();
    return panel.widget();
}

tk::Widget MainPage::page_body(const tk::Widget& page) const {
    const auto it = page_bodies_.find(page.path());
    return it != page_bodies_.end() ? it->second : page;
}

void MainPage::placeholder(const tk::Widget& parent) const {
    tk::create(parent, "label", {"-text", "该功能尚未开放", "-font", rt().font(font(14)), "-foreground", color("muted"),
                                 "-background", color("panel")})
        .pack({"-expand", 1});
}

bool MainPage::ensure_page(const std::string& kind) {
    if (pages.count(kind)) return true;
    // These two are actions of the tab row, not pages; rebuild_top_tabs sends them to
    // change_password and check_for_updates.
    if (kind == "_password" || kind == "_check_update") return false;
    const bool tab_kind = find_tab_def(kind) != nullptr;
    // For an account that is not an administrator, an admin kind ends the same way as an unknown
    // one: no page is built and show_kind returns false.
    const bool known = tab_kind || PAGE_KINDS().count(kind) || (is_admin && ADMIN_KINDS().count(kind));
    if (!known) return false;
    if (kind == "yibao_check" && !yibao_enabled()) return false;

    const bool transparent = kind == "assistant_home";
    tk::Widget page = panel_page(transparent, tab_kind ? 20 : 18);
    tk::Widget inner = page;
    if (!transparent) inner = page_body(page);
    try {
        if (kind == "assistant_home") {
            build_assistant_home(inner);
        } else if (auto it = builders.find(kind); it != builders.end() && it->second) {
            it->second(inner);
        } else {
            placeholder(inner);  // a page module that is not part of this build yet
        }
    } catch (...) {
        // A failed builder keeps no page: the next visit builds afresh.
        page_bodies_.erase(page.path());
        page.destroy();
        // The caller sees the builder's exception. pages has no entry yet, because the page is
        // stored only after its builder has returned.
        throw;
    }
    pages[kind] = page;
    return true;
}

// Leaves the focus alone when it is already inside the page in view; otherwise prefers the page's
// search field and falls back to the page itself.
void MainPage::keyboard_to_page() {
    const auto page = pages.find(current_kind);
    if (page == pages.end() || !page->second.exists()) return;
    tk::Runtime& rt = this->rt();
    // Below, a dot is added to both paths so that only whole path parts match: with page ".b.p1",
    // a focus in ".b.p10.e" would pass a plain prefix test. The dot after the focus path also lets
    // the page itself count as inside.
    const std::string focus = rt.call({"focus"}).text();
    // Already on the page in view (the clerk typing in one of its filters): it stays there.
    if (!focus.empty() && rt.call({"winfo", "exists", focus}).text() == "1" &&
        rt.call({"winfo", "viewable", focus}).text() == "1" && (focus + ".").starts_with(page->second.path() + "."))
        return;
    tk::Widget target = page->second;
    // laid_out asks for geometry managers, not for "viewable": Tk maps a page that was just packed
    // only later, from its event loop. A search field in a part of the page that is not laid out
    // is passed over.
    if (const auto field = search_fields.find(current_kind);
        field != search_fields.end() && field->second.exists() && laid_out(rt, field->second.path(), page->second.path()))
        target = field->second;
    tk::keyboard_to_when_shown(target);
}

bool MainPage::show_kind(const std::string& requested) {
    if (requested == "todos") return show_kind("workbench");
    const std::string& kind = requested;
    // The gates come before any state changes, so a refusal leaves the page, title and menu in
    // view as they were.
    if (kind == "yibao_check" && !yibao_enabled()) {
        tk::show_message(rt(), {.title = "提示", .text = "Win7 版不含湘医保核对", .icon = "info", .type = "ok", .parent = {}});
        return false;
    }
    if (kind == "ledger" || kind == "reimburse") {
        if (!can_portal_finance) {
            tk::show_message(rt(), {.title = "提示", .text = "仅报账员可进入Vamor账本 / 村账报账登记", .icon = "info", .type = "ok", .parent = {}});
            return false;
        }
        // A gate without its check refuses: these pages are never opened without the second password.
        if (!hooks.ensure_portal_unlocked) {
            not_open_yet();
            return false;
        }
        if (!hooks.ensure_portal_unlocked()) return false;
    }
    // Set before the loader starts: load_failed ignores a failure whose kind is not current_kind,
    // and a load started here must carry the new visit number.
    current_kind = kind;
    ++visits_;
    const auto [title, hint] = kind_title_hint(kind);
    title_lbl.configure({"-text", title});
    hint_lbl.configure({"-text", hint});
    if (!ensure_page(kind)) return false;

    // The pages share one body, so the others are unpacked first; they are not destroyed and keep
    // their widgets.
    for (const auto& [k, page] : pages)
        if (k != kind) rt().call({"pack", "forget", page.path()});
    pages[kind].pack({"-fill", "both", "-expand", 1});
    // A key typed in the page left would do work out of view.
    keyboard_to_page();

    // Told on each switch, so that leaving the page hides the embedded view as surely as opening
    // it shows it. An exception here or from a listener below is dropped, since the menu, tabs and
    // loader still have to follow.
    if (hooks.yibao_set_embed_visible) {
        try {
            hooks.yibao_set_embed_visible(kind == "yibao_check");
        } catch (const std::exception&) {
        }
    }
    for (const auto& told : page_shown) {
        try {
            told(kind);
        } catch (const std::exception&) {
        }
    }

    // A kind without a menu of its own stays under the current one. When that menu is not visible
    // either, highlight and tabs stay unchanged.
    const auto km = kind_to_menu.find(kind);
    const std::string menu = km != kind_to_menu.end() ? km->second : current_menu;
    if (visible_menu(menu)) {
        current_menu = menu;
        menu_last_kind[menu] = kind;
        highlight_primary(menu);
        rebuild_top_tabs(menu, kind);
    }
    set_stats_visible(false);

    static const std::map<std::string, std::string> team_of{{"committee_members", "committee"},
                                                            {"stationed_cadres", "stationed"},
                                                            {"finance_team", "finance"},
                                                            {"grid_workers", "grid"}};
    // Must precede the loader call. A team_type in the TabDef wins over this table; kinds outside
    // the table leave load_team_type as it was.
    if (const auto team = team_of.find(kind); team != team_of.end()) {
        const TabDef* def = find_tab_def(kind);
        load_team_type = def && !def->team_type.empty() ? def->team_type : team->second;
    }
    // Runs on each visit, not just the first, with the page already built and packed. A kind
    // without a loader is simply shown.
    if (auto it = loaders.find(kind); it != loaders.end() && it->second) it->second();
    return true;
}

}  // namespace vamor::client
