// The main window's shell after sign-in: the sidebar of menus (filtered by role), the tab row,
// the page header, the statistics strip and the body that shows one page at a time. Page modules
// register their builders and loaders in its tables; operations of other features (password
// dialog, update checks, second-password gate) are slots that those features fill. The members are
// defined in main_page.cpp, main_page_layout.cpp (the fixed parts), main_page_dispatch.cpp (page
// switches) and assistant_card_page.cpp (the assistant's card page).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/extensions.hpp"
#include "client/list_page/list_page.hpp"
#include "client/shell/assistant_card_page.hpp"
#include "client/shell/main_page_dispatch.hpp"
#include "client/shell/page_catalogue.hpp"
#include "client/shell/restored_connection.hpp"
#include "client/shell/stat_navigation.hpp"
#include "client/tk/flow_row.hpp"
#include "client/tk/lifetime.hpp"
#include "client/tk/runtime.hpp"
#include "client/tk/widget.hpp"

namespace vamor::client {

class Api;

// Window and sidebar titles from an organisation record.
struct OrgBrand {
    std::string title;     // display_title, else village_name, else "Vamor系统"
    std::string subtitle;  // subtitle, else "数字乡村 · 智治"
    std::string window_title;
};
OrgBrand org_brand(const Json& org);

class MainPage {
public:
    using Builder = std::function<void(const tk::Widget& parent)>;
    using Loader = std::function<void()>;

    // Slots for operations that other features provide; empty slots do nothing.
    struct Hooks {
        // The password remembered for the automatic backup (read on a worker thread); none: no backup.
        std::function<std::optional<std::string>()> remembered_backup_password;
        // The address other PCs and phones reach this PC's data service on; empty when unknown.
        std::function<std::string()> shared_service_address;
        std::function<void()> change_password_dialog;
        std::function<void()> run_check_async;           // the update prompt check, 3.5 s after sign-in
        std::function<void(bool quiet)> check_for_updates;
        std::function<bool()> ensure_portal_unlocked;    // the second-password gate; empty = the pages stay shut
        std::function<Json()> conn_prefs_for_backup;     // the preferences carried by the automatic backup
        // Writes the preferences record of a restored backup to this PC; true when written.
        std::function<bool(const Json& prefs)> apply_restored_conn_prefs;
        // What writing the preferences record of a restored backup back to this PC would change
        // (RestoredConnection). Read on a worker thread.
        std::function<RestoredConnection(const Json& prefs)> restored_connection;
        // Remembers the new own password as the sign-in password when this PC remembers it.
        std::function<void(const std::string& password)> update_remembered_login;
        // Drops the bearer token and the unlock value and shows the login page (later, on the Tk
        // thread: this page is gone by then). Empty outside the desktop window.
        std::function<void()> sign_out;
        // Starts the client anew with --vamor-relaunch and closes this window (a theme change).
        // Empty outside the desktop window: the theme page then asks for a manual restart.
        std::function<void()> restart_app;
        // Ends the client through its normal exit path (exit code 0; the service's exit steps
        // run). Empty outside the desktop window.
        std::function<void()> exit_app;
        // The sealing of this PC's database file; each throws std::exception with the Chinese
        // refusal. Empty slots: the sealing functions are not available here.
        struct Sealing {
            std::function<Json()> status;  // {enabled, remembered, …}
            std::function<void(const std::string& password, bool remember)> enable;
            std::function<void(const std::string& old_password, const std::string& new_password, bool remember)> change;
            std::function<void(const std::string& password)> disable;
        } sealing;
        std::function<void(bool visible)> yibao_set_embed_visible;
        // The stored medical-insurance result of a resident (its id when known, its ID-card number
        // as shown to this user, its name) in its detail window.
        std::function<void(std::optional<std::int64_t> resident_id, const std::string& id_card, const std::string& name)>
            yibao_show_detail;

        // Slots of the statistic navigation (stat_navigation.hpp), each filled by the module of its
        // page; stat_goto calls them only after the shell has shown the page.
        // By kind, for the pages outside the list pages that a statistic opens: sets the page's
        // filters to exactly the statistic's, every other back to its default (the disputes and
        // one-card pages: their status filter to `status`, 全部… when it is empty). The navigation
        // runs the kind's loader after it.
        std::map<std::string, std::function<void(const StatFilters& filters)>> stat_filters;
        // The party step, 350 ms after a drill-down into `party_members`: empties the roster's
        // search, selects branch `branch_id` when given, then shows and loads the roster of
        // `party_status` when it is 正式党员, 预备党员 or 入党积极分子, else reloads the selected
        // branch's roster when a branch was given or a search emptied. It does its own loading:
        // the navigation runs no loader for this kind.
        std::function<void(std::optional<std::int64_t> branch_id, const std::string& party_status)> party_step;
        // 绑定党支部 from a person card: resident `rid`, the card's person record and the resident's
        // special records (`specials` of the resident's answer); the card window `card_win` (may be
        // empty) is replaced by a fresh resident card after the binding.
        std::function<void(std::int64_t rid, const Json& person, const Json& specials, const tk::Widget& card_win)>
            bind_party_branch;
        // Rewrites the workbench's village introduction from an organisation record (the workbench
        // module fills it when it builds its page); callers use MainPage::update_wb_intro.
        std::function<void(const Json& org)> update_wb_intro;
        // This PC's connection preferences as (mode, remote address) and its LAN addresses, for the
        // update check's LAN sources (read on a worker thread; each throws when it cannot tell).
        std::function<std::pair<std::string, std::string>()> conn_mode;
        std::function<std::vector<std::string>()> lan_ips;
    };

    // Builds the shell in `master` for the signed-in `user` (with `_org` and
    // `_must_change_password`) and starts the timers: the workbench after 1 ms, the weak-password
    // question after 600 ms, the update checks after 3.5 s and 20 s, and for administrators the
    // quiet automatic backup after 90 s.
    MainPage(const tk::Widget& master, Json user);
    ~MainPage();
    MainPage(const MainPage&) = delete;
    MainPage& operator=(const MainPage&) = delete;

    const tk::Widget& widget() const { return frame_; }
    tk::Runtime& rt() const { return frame_.rt(); }
    Api& api() const;

    // Switches to a page kind through its gates; builds the page on first use and runs its loader.
    // True when the page is shown; false when a gate refused it (role, clerk right, second
    // password, Windows 7) or the kind has no page. The main window's keyboard moves to the page
    // shown (keyboard_to_page).
    bool show_kind(const std::string& kind);
    // The keyboard of the main window goes to the page in view: its search field (search_fields)
    // where it has one, else the page itself. When another window of the program holds the
    // keyboard it keeps it; when another program has it, only the main window's remembered focus
    // moves. Also when the keyboard comes back to the main window on a page no longer in view or
    // on the window itself (a window that held the input went).
    void keyboard_to_page();
    // From a figure to its filtered list (stat_navigation.cpp): shows `kind`, and 250 ms later puts
    // `filters` into its page and reloads it. Returns at once. Nothing more when the page was not
    // shown (a refused second password loads nothing).
    void stat_goto(const std::string& kind, const StatFilters& filters = {});
    // The workbench's name for the same navigation.
    void wb_open_kind(const std::string& kind, const StatFilters& filters = {}) { stat_goto(kind, filters); }
    // Rewrites the workbench's village introduction from `org_record` (this page's `org` when null);
    // the village settings page calls it after a save. Nothing while the workbench is not built.
    void update_wb_intro(const Json* org_record = nullptr);
    // Opens a visible menu on the kind last shown in it (the assistant menu on its card page).
    void select_menu(const std::string& menu_id);
    // Builds the kind's page when it has none; false when the kind has no page.
    bool ensure_page(const std::string& kind);
    // A new page frame in the body: plain when `transparent`, else a rounded panel.
    tk::Widget panel_page(bool transparent = false, int radius = 18);
    void apply_org_brand(const Json* org = nullptr);
    // A load of `kind`'s page failed with `error`; every page's load reports its failure here, after
    // its page shows it where it can (a list's status line and its empty table). The error box
    // "错误" (load_failure_text) comes only while the page is in view and nothing waits for the
    // clerk's answer (a box, a form): it waits until nothing does, and is dropped when by then the
    // page was left (showing it again loads it again), a later failure of the page took its place,
    // or `superseded()` holds (a later load of the page has started). A failure that repeats while
    // its box is up brings no second box (tk::show_message).
    void load_failed(const std::string& kind, const std::string& error, std::function<bool()> superseded = {});
    // Refreshes the statistic counters from /api/stats (failures leave them as they are).
    void refresh_stats();
    void set_stats_visible(bool visible);

    // Runs `work` on a worker thread and `then` on the Tk thread while this page lives.
    template <class Work, class Then>
    void run_async(Work work, Then then) {
        rt().ui().run_async(std::move(work), std::move(then), life_.token());
    }
    tk::LifeToken life() const { return life_.token(); }
    // The program ends the session itself (a restore, a clearing of the database, a new signing
    // secret): the work this page still has under way ends quietly. Its late answers, timers and
    // working notes are dropped and the windows it opened close, so that nothing says anything
    // after the report of what ended the session; the page stays until the login page replaces it.
    // Work started afterwards runs as usual.
    void end_work();
    // The session ends now (a restore, a clearing, a new signing secret, or the service refusing
    // the sign-in): nothing more is sent with its token or unlock value, its work under way ends
    // quietly (end_work) and session_ended() holds from now on.
    void end_session();
    bool session_ended() const { return session_ended_; }
    // How every ended session goes back to the login page: end_session() (which drops the boxes
    // the session had queued), then one box `title` with `text`, and once it is answered and
    // nothing else waits, the sign_out hook.
    void sign_out_after(const std::string& title, const std::string& text, const std::string& icon = "info");
    // The service refused this session's sign-in (401) with `message`: "提示" says so (adding
    // "，请重新登录") and the session goes back to the login page, once. While work of this PC
    // that ends the session runs (ending_work_started), the refusal waits for that work's end.
    void sign_in_refused(const std::string& message);
    // Work started here that ends the session when it succeeds (a restore, a clearing, a new
    // signing secret) is under way: the service may refuse this session's other requests before
    // that work's answer comes (they meet the restored data or the new secret first); that refusal
    // is held, so that the work's own questions and report come instead of 登录已失效. On success
    // the work ends the session itself (end_session, sign_out_after), dropping a refusal held.
    void ending_work_started();
    // The work failed: true when a refusal held meanwhile has now ended the session (nothing more
    // is to be said then), false when the session goes on.
    bool ending_work_failed();

    // Fields shared with the page modules.
    Json user;
    std::string role;
    bool can_write = false;
    bool is_admin = false;
    bool can_portal_finance = false;
    bool has_portal_pin = false;
    bool portal_unlocked = false;
    std::set<std::string> updates_offered;  // releases offered to the clerk in this session (admin::offer_update)
    Json org = Json::object();
    std::vector<NavMenu> menus;                  // visible menus in NAV_MENUS order
    std::map<std::string, std::string> kind_to_menu;
    std::string current_kind = "workbench";
    std::string current_menu = "office";
    std::map<std::string, std::string> menu_last_kind;
    std::map<std::string, tk::Widget> pages;
    std::map<std::string, tk::Widget> nav_btns;
    std::map<std::string, tk::Widget> top_tab_btns;
    std::map<std::string, tk::Widget> stat_labels;
    tk::Widget top_tabs, side_brand, side_sub, title_lbl, hint_lbl, stats_frame, body;
    std::map<std::string, ListFilters> filter_vars;  // kind -> its filter widgets and hidden values
    std::map<std::string, Json> last_items;         // kind -> records of its last successful load
    std::map<std::string, ListPage> list_pages;     // kind -> its built list page
    // kind -> the search field of its page, where the keyboard goes when the page is shown.
    std::map<std::string, tk::Widget> search_fields;
    // kind -> the table of a page of its own that lists the kind's records, where load_list_with_new
    // selects a record just added (pages whose add forms live apart from the page's state).
    std::map<std::string, tk::Tree> record_tables;
    // household id -> the window of its dossier, which a dossier of the household opened again replaces.
    std::map<std::int64_t, tk::Widget> dossiers;
    std::string load_team_type;

    // Page modules register `_build_<kind>_tab` and `load_<kind>` here, keyed by page kind.
    std::map<std::string, Builder> builders;
    std::map<std::string, Loader> loaders;
    // Told the kind of every page shown (before its loader runs): pages that lay another window
    // over themselves hide it when another page is shown.
    std::vector<std::function<void(const std::string& kind)>> page_shown;
    Hooks hooks;

    // Row and toolbar operations of the list pages: one slot per name of action_names.hpp, filled
    // by the page modules that provide them. The argument is the list kind.
    using Action = std::function<void(const std::string& kind)>;
    std::map<std::string, Action, std::less<>> actions;
    // Runs the named action; an empty slot says "该功能尚未开放". Throws std::logic_error for a name
    // that action_names.hpp does not declare.
    void run_action(std::string_view name, const std::string& kind);
    // Fills the named slot. Throws std::logic_error for a name that action_names.hpp does not declare.
    void install_action(std::string_view name, Action action);
    // The change-password dialog and the update check through their hooks; an empty hook says
    // "该功能尚未开放" (the quiet update check says nothing).
    void change_password();
    void check_for_updates(bool quiet);

    // Run-time extensions of the main page (a feature that wraps a builder, loader, action or
    // hook installs once, under its version-tagged flag); every main page applies them at the end
    // of its construction, after the page modules have installed themselves.
    static ClassExtensions<MainPage>& extensions();

    // The statistic counters: key (also the page kind opened) and label, in display order.
    static const std::vector<std::pair<std::string, std::string>>& STAT_COUNTERS();
    // The filter columns of the medical-insurance filter window.
    static const std::vector<std::pair<std::string, std::string>>& YIBAO_FILTER_COLS();

private:
    void build_sidebar(const tk::Widget& parent);
    void build_content(const tk::Widget& parent);
    void build_assistant_home(const tk::Widget& parent);
    void rebuild_top_tabs(const std::string& menu_id, const std::string& active_kind);
    void highlight_primary(const std::string& menu_id);
    void copy_phone_address();
    void weak_password_warning();
    void quiet_auto_backup();
    const NavMenu* visible_menu(const std::string& id) const;
    void placeholder(const tk::Widget& parent) const;
    void not_open_yet() const;
    // Closes the windows this page opened beside the main window.
    void close_windows();

public:
    // The frame a builder fills inside a page made by panel_page (the page itself when transparent).
    tk::Widget page_body(const tk::Widget& page) const;

private:
    std::map<std::string, tk::Widget> page_bodies_;
    std::optional<tk::FlowRow> tab_row_;

    tk::Lifetime life_;
    std::set<std::string> windows_before_;  // the top-level windows there were before this page
    std::uint64_t visits_ = 0;                          // pages shown so far (show_kind)
    std::map<std::string, std::uint64_t> failures_;     // kind -> the number of its latest load failure
    int ending_work_ = 0;                               // work under way that ends the session
    std::optional<std::string> held_refusal_;           // a refusal of the sign-in waiting for that work
    tk::Widget frame_;
    bool stats_shown_ = false;
    bool session_ended_ = false;
};

// The window `page` stands in (the parent of file dialogs and message boxes over the page).
tk::Widget main_window(const MainPage& page);

}  // namespace vamor::client
