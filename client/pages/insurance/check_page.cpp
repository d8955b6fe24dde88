#include "client/pages/insurance/check_page.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>

#include "client/http_client.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/look.hpp"
#include "client/pages/households_residents/office_page_parts.hpp"
#include "client/pages/insurance/yibao_check.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/flow_row.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/runtime.hpp"
#include "common/text.hpp"
#include "platform/file_viewer.hpp"

namespace vamor::client {
namespace {

namespace yc = yibao_check;

constexpr int kResidentPage = 500;
constexpr int kMaxResidentPages = 200;

// The check page of each main page, for check_state(); entries die with their page.
std::mutex registry_mutex;
std::map<const MainPage*, std::weak_ptr<CheckState>>& registry() {
    static std::map<const MainPage*, std::weak_ptr<CheckState>> pages;
    return pages;
}

tk::Widget label(const tk::Widget& parent, const std::string& text, int size, const std::string& fg, bool bold = false) {
    return tk::create(parent, "label", {"-text", text, "-font", parent.rt().font(font(size, bold ? "bold" : "normal")),
                                        "-foreground", fg, "-background", parent.cget("-background"), "-anchor", "w",
                                        "-justify", "left"});
}

struct RosterLoad {
    std::shared_ptr<yc::Roster> roster = std::make_shared<yc::Roster>();
};

// The roster of the residents route merged with the stored results (worker). After each page
// that more follow, `progress(loaded, total)` tells how many residents have come.
RosterLoad read_roster(const std::string& q, const std::string& life,
                       const std::function<void(std::int64_t, std::int64_t)>& progress) {
    try {
        yc::ensure_schema(api());
    } catch (const std::exception&) {
    }
    const yc::StoredPersons stored(yc::list_persons(api()));
    RosterLoad out;
    std::optional<std::int64_t> total;
    std::int64_t loaded = 0;
    for (int n = 1; n <= kMaxResidentPages; ++n) {
        Params params{{"q", q}, {"page", std::to_string(n)}, {"page_size", std::to_string(kResidentPage)}, {"online", "true"}};
        if (life == "在世" || life == "去世" || life == "全部") params.emplace_back("life_status", life);
        const Json answer = api().get("/api/residents", params);
        const Json batch = answer.is_object() ? answer.value("items", Json::array()) : Json::array();
        if (answer.is_object() && answer.contains("total") && answer["total"].is_number())
            total = answer["total"].get<std::int64_t>();
        else if (!total)
            total = static_cast<std::int64_t>(batch.size());
        if (!batch.is_array() || batch.empty()) break;
        loaded += static_cast<std::int64_t>(batch.size());
        for (const auto& resident : batch) {
            if (!resident.is_object() || trim(value_text(resident.value("id", Json()))).empty()) continue;
            yc::RosterRow row = yc::roster_row(resident);
            const Json* person = stored.find(row.id, row.id_card);
            yc::apply_stored(row, person ? *person : Json());
            out.roster->put(std::move(row));
        }
        if (static_cast<std::int64_t>(n) * kResidentPage >= total.value_or(0)) break;
        progress(loaded, *total);
    }
    return out;
}

// The smallest width of the site's half, and the sash between the halves.
constexpr int kSiteMinWidth = 420, kSashWidth = 6;

// No query address: neither stored in the check's preferences nor given by the data service's
// setting, which is where an office sets it.
constexpr const char* kNoSiteText =
    "尚未设置医保查询网址，无法打开医保网站。\n请管理员在运行数据服务的电脑上设置医保查询网站的地址"
    "（设置项 VAMOR_YIBAO_SITE），重新启动Vamor系统后再点「打开医保网站」。";

// The roster's columns in the order they show: who the person is, then whether and what was
// stored, then the stored result's fields (scrolled to sideways).
const std::vector<std::string>& shown_columns() {
    static const std::vector<std::string> keys{"name",          "id_card",      "group_name",  "status",
                                               "note",          "insure_status", "person_type", "insure_place",
                                               "fee_periods",   "personal_pay", "fiscal_sub",  "national_status"};
    return keys;
}
constexpr std::size_t kFirstLook = 5;  // 姓名 … 摘要: in view beside the site at every size

std::vector<tk::Column> tree_columns() {
    std::vector<tk::Column> columns;
    for (const auto& c : yc::roster_columns()) {
        const bool id_card = std::string_view(c.key) == "id_card";
        columns.push_back({.key = c.key, .heading = c.heading, .width = c.width, .anchor = "w", .min_width = c.width,
                           .stretch = c.stretch, .fits_values = id_card, .sample = id_card ? "43052119600101123X" : ""});
    }
    return columns;
}

// The roster's half: its first columns and scroll bar whole, at least a third of the pane, and
// never less than the site's smallest half leaves.
int roster_pane_width(const tk::VirtualTable& tree, int pane_width) {
    tk::Runtime& rt = tree.view().rt();
    int need = 0;
    for (const auto& part : rt.call({"winfo", "children", tree.widget().path()}).elements())
        if (rt.call({"winfo", "class", part}).text() == "TScrollbar" && rt.call({part, "cget", "-orient"}).text() == "vertical")
            need += std::stoi(rt.call({"winfo", "reqwidth", part}).text());
    for (std::size_t i = 0; i < kFirstLook; ++i)
        need += std::stoi(tree.view().call({"column", shown_columns()[i], "-width"}).text());
    return std::clamp(need + 4, pane_width / 3, pane_width - kSiteMinWidth - kSashWidth);
}

// The roster as the rows of its table (the rows in view are read from it as they are drawn).
class RosterRows final : public tk::RowSource {
public:
    explicit RosterRows(std::shared_ptr<const yc::Roster> roster) : roster_(std::move(roster)) {}
    std::size_t size() const override { return roster_->size(); }
    std::string id(std::size_t index) const override { return roster_->at(index).id; }
    tk::Row row(std::size_t index) const override {
        const yc::RosterRow& r = roster_->at(index);
        return {.values = yc::roster_values(r), .tags = {}, .id = r.id};
    }
    std::optional<std::size_t> find(const std::string& id) const override { return roster_->index_of(id); }

private:
    std::shared_ptr<const yc::Roster> roster_;
};

// The right-hand half: the frame the host's window is laid over, with its hint.
void build_anchor(const tk::Widget& pane, CheckState& s) {
    s.anchor = tk::create(pane, "frame", {"-background", color("bg"), "-highlightthickness", 1,
                                          "-highlightbackground", color("line")});
    s.hint = tk::create(s.anchor, "label",
                        {"-text",
                         "湘医保将显示在此处\n先「打开医保网站」登录，再点「开始自动查询」\n系统会自动填身份证、点查询并收录三页整表",
                         "-font", pane.rt().font(font(12)), "-foreground", color("muted"), "-background", color("bg"),
                         "-justify", "center"});
    s.hint.place({"-relx", 0.5, "-rely", 0.5, "-anchor", "center"});
}

void build_page(MainPage& page, const CheckPtr& s, const tk::Widget& parent) {
    parent.call({"configure", "-background", color("panel")});
    const tk::Widget guide = label(parent,
                                   "打开医保并登录 → 加载名单 →「开始自动查询」。点「筛选与导出」进入表格页按列筛选并导出。"
                                   "「查询此户并覆盖」从本户第一人起整户重查。一次建议≤10人。",
                                   12, color("ink2"));
    guide.pack({"-fill", "x", "-pady", tk::Obj::list({0, 6})});
    tk::wrap_to_width(guide);

    const tk::FlowRow bar(parent);
    bar.widget().pack({"-fill", "x", "-pady", tk::Obj::list({0, 6})});
    bar.add(list_button(bar.widget(), "打开医保网站", ListButtonStyle::accent, 120, [&page, s] { open_site(page, s); }));
    s->search = bar_search(bar, 200, "姓名/身份证（加载用）");
    page.search_fields["yibao_check"] = s->search->widget();
    s->life = bar_choice(bar, {"在世", "全部", "去世"}, 90);
    bar.add(list_button(bar.widget(), "加载名单", ListButtonStyle::dark, 90, [&page, s] { load_roster(page, s); }));
    // The status line wraps in the room the bar leaves it: a long one never runs past the edge.
    s->summary = label(bar.widget(), "医保核对", 12, color("ink2"));
    bar.add_note(s->summary);
    s->search->widget().bind("<Return>", [&page, s](const std::vector<std::string>&) { load_roster(page, s); });

    const tk::FlowRow actions(parent);
    actions.widget().pack({"-fill", "x", "-pady", tk::Obj::list({0, 6})});
    actions.add(label(actions.widget(), "一次自动查", 12, color("ink")));
    s->batch = bar_choice(actions, yc::batch_choices(1), 70, [&page, s](const std::string&) { persist_prefs(page, *s); }, true);
    actions.add(label(actions.widget(), "人", 12, color("ink")));
    actions.add(label(actions.widget(), "（建议≤10人，以免封号）", 12, "#B45309"));
    const auto button = [&](const char* text, ListButtonStyle style, int width, std::function<void()> fn) {
        actions.add(list_button(actions.widget(), text, style, width, std::move(fn)));
    };
    button("开始自动查询", ListButtonStyle::accent, 110, [&page, s] { start_auto_batch(page, s); });
    button("停止", ListButtonStyle::soft, 60, [s] { stop_auto_batch(*s); });
    button("查询此户并覆盖", ListButtonStyle::dark, 120, [&page, s] { query_household_overwrite(page, s); });
    button("筛选与导出", ListButtonStyle::soft, 100, [&page, s] { open_filter_window(page, s); });
    button("查看收录明细", ListButtonStyle::soft, 110, [&page, s] { view_detail(page, s); });

    label(parent, "收录页：参保信息 · 居民缴费信息 · 全国参保信息（仅正常参保行入库）", 11, color("muted"))
        .pack({"-fill", "x", "-pady", tk::Obj::list({0, 6})});

    const tk::Widget pane = tk::create(parent, "panedwindow", {"-orient", "horizontal", "-sashwidth", kSashWidth, "-sashrelief", "raised",
                                                               "-background", color("line"), "-borderwidth", 0});
    pane.pack({"-fill", "both", "-expand", 1});
    const tk::Widget left = tk::create(pane, "frame", {"-background", color("panel")});
    s->tree.emplace(left, tree_columns(), 16);
    s->tree->view().configure({"-displaycolumns", tk::Obj::list(shown_columns())});
    s->tree->show(std::make_shared<RosterRows>(s->roster));
    s->tree->widget().pack({"-fill", "both", "-expand", 1});
    s->tree->on_double_click([&page, s](const std::string&) { view_detail(page, s); });
    build_anchor(pane, *s);
    pane.call({"add", left.path(), "-minsize", 320, "-stretch", "always"});
    pane.call({"add", s->anchor.path(), "-minsize", kSiteMinWidth, "-stretch", "always"});
    // The roster's first columns in view, the site the rest, once the pane has its width; the
    // clerk may drag the sash from there.
    pane.bind("<Configure>", [pane, tree = *s->tree, placed = std::make_shared<bool>(false)](const std::vector<std::string>&) {
        const int w = std::stoi(pane.rt().call({"winfo", "width", pane.path()}).text());
        if (*placed || w < 760) return;
        *placed = true;
        // After the pane has laid its halves out for this width, which would undo an earlier place.
        pane.rt().ui().defer([pane, tree, w] { pane.call({"sash", "place", 0, roster_pane_width(tree, w), 1}); }, pane.life());
    });

    // The stored batch size (a value outside the list joins it).
    page.run_async([] { return yc::load_prefs(api()).auto_batch; }, [s](tk::Result<std::int64_t> r) {
        if (!r.ok() || !s->batch) return;
        s->batch->set_values(yc::batch_choices(r.value()));
        s->batch->set(std::to_string(r.value()));
    });
}

}  // namespace

void check_message(MainPage& page, const std::string& title, const std::string& text, const std::string& icon) {
    tk::show_message(page.rt(), {.title = title, .text = text, .icon = icon, .type = "ok", .parent = {}});
}

std::string status_line(const CheckState& s) { return s.summary.exists() ? s.summary.cget("-text") : std::string(); }

void set_status_line(CheckState& s, const std::string& text) {
    if (s.summary.exists()) s.summary.configure({"-text", text});
}

void load_roster(MainPage& page, const CheckPtr& s) {
    if (!s->search || !s->life) return;
    const std::string q = trim(s->search->value());
    std::string life = trim(s->life->value());
    if (life.empty()) life = "在世";
    const std::uint64_t seq = ++s->load_seq;
    // A roster of thousands takes seconds: the line says so at once and how far it has come as
    // its pages arrive; the window answers meanwhile.
    const std::string before = yc::status_base(status_line(*s));
    set_status_line(*s, yc::roster_loading_text());
    const auto progress = [post = page.rt().ui().poster(), token = page.life(), state = std::weak_ptr<CheckState>(s),
                           seq](std::int64_t loaded, std::int64_t total) {
        post([token, state, seq, loaded, total] {
            const CheckPtr live = state.lock();
            if (token.alive() && live && seq == live->load_seq) set_status_line(*live, yc::roster_loading_text(loaded, total));
        });
    };
    const auto read = [q, life, progress] { return read_roster(q, life, progress); };
    page.run_async(read, [&page, s, seq, before](tk::Result<RosterLoad> r) {
        if (seq != s->load_seq) return;  // a later load is under way: its answer counts
        if (!r.ok()) {
            set_status_line(*s, before);
            return page.load_failed("yibao_check", r.error(), [s, seq] { return s->load_seq != seq; });
        }
        RosterLoad& load = r.value();
        // The roster shown before goes to a worker to be freed.
        std::shared_ptr<const void> before = std::exchange(s->roster, std::move(load.roster));
        std::shared_ptr<const void> before_rows;
        if (s->tree) before_rows = s->tree->show(std::make_shared<RosterRows>(s->roster));
        free_on_worker(page, {std::move(before), std::move(before_rows)});
        persist_prefs(page, *s);
        set_status_line(*s, yc::roster_summary(*s->roster));
        ++s->loads_shown;
    });
}

void free_on_worker(MainPage& page, std::vector<std::shared_ptr<const void>> values) {
    page.run_async(
        [values = std::move(values)]() mutable {
            values.clear();
            return true;
        },
        [](tk::Result<bool>) {});
}

void put_roster_row(CheckState& s, yc::RosterRow row) {
    s.roster->put(std::move(row));
    if (s.tree) s.tree->refresh();
}

void select_roster_row(CheckState& s, const std::string& rid) {
    if (s.tree && s.tree->contains(rid)) s.tree->select({rid});
}

std::optional<std::string> selected_rid(const CheckState& s) {
    if (!s.tree) return std::nullopt;
    const auto chosen = s.tree->selection();
    if (chosen.empty()) return std::nullopt;
    return chosen.front();
}

void persist_prefs(MainPage& page, CheckState& s) {
    if (!page.can_write || !s.batch) return;
    const std::int64_t batch = yc::batch_size_of(s.batch->value());
    // The stored address stays as it is: read afresh, written back with the batch size.
    page.run_async(
        [batch] {
            std::string url = yc::load_prefs(api()).query_url;
            if (url == trim(yc::DEFAULT_QUERY_URL())) url.clear();  // none stored: keep none
            yc::save_prefs(api(), url, batch);
            return true;
        },
        [](tk::Result<bool>) {});
}

bool ensure_webview(MainPage& page, const CheckPtr& s) {
    if (s->webview) {
        if (s->webview->alive()) {
            s->webview->set_visible(true);
            s->webview->sync_bounds();
            return true;
        }
        s->webview.reset();
    }
    if (!s->anchor.exists()) return false;
    s->hint.configure({"-text", "正在启动医保内嵌窗口…"});
    try {
        page.rt().call({"update", "idletasks"});
        unsigned long owner = 0;
        try {
            owner = insurance::YibaoEmbedClient::native_handle(page.rt().root());
        } catch (const std::exception&) {
        }
        auto host = std::make_unique<insurance::YibaoEmbedClient>(s->host_program, s->host_start_limit);
        host->start(s->anchor, owner);
        host->set_web_message_handler([&page, w = std::weak_ptr<CheckState>(s)](const Json& m) {
            if (auto s = w.lock()) on_web_message(page, s, m);
        });
        s->webview = std::move(host);
        s->hint.configure({"-text", "医保窗口已附着在右侧（独立进程）\n可在窗口内登录并查询"});
        return true;
    } catch (const std::exception& e) {
        s->hint.configure({"-text", "湘医保将显示在此处\n先「打开医保网站」登录，再点「开始自动查询」"});
        check_message(page, "内嵌失败", std::string("无法启动内嵌医保窗口：\n") + e.what() + "\n\n请再试一次，或改用系统浏览器。");
        return false;
    }
}

namespace {

// The embedded site: the host's page goes to `url` 600 ms later; false when no host could start.
bool load_in_webview(MainPage& page, const CheckPtr& s, const std::string& url) {
    if (url.empty() || !ensure_webview(page, s)) return false;
    page.rt().ui().after(600, [&page, w = std::weak_ptr<CheckState>(s), url] {
        const auto s = w.lock();
        if (!s || !s->webview) return;
        try {
            s->webview->load_url(url);
        } catch (const std::exception& e) {
            return check_message(page, "内嵌打开失败", std::string(e.what()) + "\n可改用系统浏览器。");
        }
        try {
            s->webview->set_web_message_handler([&page, w](const Json& m) {
                if (auto s = w.lock()) on_web_message(page, s, m);
            });
            // From now on every document of the site gets the capture script when it has loaded.
            s->webview->enable_auto_capture(true);
            s->webview->set_visible(page.current_kind == "yibao_check");
            s->webview->sync_bounds();
        } catch (const std::exception&) {
        }
    }, page.life());
    return true;
}

// The system's default browser (xdg-open with the address as its one argument).
bool open_browser_url(MainPage& page, const std::string& url) {
    if (platform::open_in_browser(url)) return true;
    check_message(page, "打开失败", "无法启动系统浏览器：" + url, "error");
    return false;
}

}  // namespace

void open_site(MainPage& page, const CheckPtr& s, std::function<void(bool)> then) {
    // The address is the store's, shared by every PC: read afresh each time.
    page.run_async([] { return yc::load_prefs(api()).query_url; },
                   [&page, s, then = std::move(then)](tk::Result<std::string> r) {
                       std::string url = r.ok() ? trim(r.value()) : std::string();
                       if (url.empty()) url = trim(yc::DEFAULT_QUERY_URL());
                       // One box for what failed: each step below says its own failure.
                       bool ok = false;
                       if (url.empty()) {
                           check_message(page, "提示", kNoSiteText);
                       } else if (!yc::web_address(url)) {
                           check_message(page, "提示", "医保网址只能是 http:// 或 https:// 开头，未打开：\n" + url);
                       } else {
                           ok = load_in_webview(page, s, url) || open_browser_url(page, url);
                       }
                       if (then) then(ok);
                   });
}

namespace {

// The person a status line speaks of: the pending query's, else the selected, else the last queried.
std::string status_who(const CheckState& s) {
    std::optional<std::string> rid = s.pending_rid;
    if (!rid) rid = selected_rid(s);
    if (!rid && !s.current_rid.empty()) rid = s.current_rid;
    const yc::RosterRow* row = rid ? s.roster->find(*rid) : nullptr;
    return row ? "「" + row->name + "」" : std::string();
}

}  // namespace

void on_web_message(MainPage& page, const CheckPtr& s, const Json& message) {
    if (!message.is_object()) return;
    const std::string type = string_at(message, "type");
    if (type == "yibao_auto_status") {
        const std::string phase = string_at(message, "phase");
        if (phase == "error") s->last_error = trim(string_at(message, "message"));
        // The site's capture is done: its bundle came just before, and what became of it (stored,
        // or not recorded and why) is what the line says, not what the site read.
        if (phase == "done") return;
        page.rt().ui().defer([s, message] {
            // A refused query's own messages: the line says already that it did not start.
            if (s->refused_rid && !s->pending_rid) return;
            set_status_line(*s, yc::status_base(status_line(*s)) + "｜" + status_who(*s) +
                                    yc::phase_text(message));
        }, page.life());
    } else if (type == "yibao_capture_bundle") {
        page.rt().ui().defer([&page, s, message] { save_bundle(page, s, message); }, page.life());
    }
}

void register_check_page(MainPage& page) {
    if (!yibao_enabled()) return;
    auto s = std::make_shared<CheckState>();
    {
        std::lock_guard lock(registry_mutex);
        registry()[&page] = s;
    }
    page.builders["yibao_check"] = [&page, s](const tk::Widget& parent) { build_page(page, s, parent); };
    page.loaders["yibao_check"] = [&page, s] { load_roster(page, s); };
    page.hooks.yibao_set_embed_visible = [s](bool visible) {
        if (!s->webview) return;
        try {
            s->webview->set_visible(visible);
            if (visible) s->webview->sync_bounds();
        } catch (const std::exception&) {
        }
    };
    page.hooks.yibao_show_detail = [&page](std::optional<std::int64_t> resident_id, const std::string& id_card,
                                           const std::string& name) {
        show_resident_detail(page, resident_id ? std::to_string(*resident_id) : std::string(), id_card, name);
    };
}

std::shared_ptr<CheckState> check_state(const MainPage& page) {
    std::lock_guard lock(registry_mutex);
    const auto it = registry().find(&page);
    if (it == registry().end()) return nullptr;
    auto s = it->second.lock();
    return s && s->tree ? s : nullptr;
}

}  // namespace vamor::client
