/*
 * Runs a keyword search or a reverse image search in an embedded browser, with the system browser
 * as the way out when embedding fails. One shared state per main page joins the toolbar, the
 * status line, the host frame and the browser, and the tab has to be built before a search does
 * anything. A search passes from load_image_search to navigate, which queues the address, loads it
 * in the running browser or starts one through make_browser. Browser callbacks hold the state
 * weakly and do nothing once it is gone.
 */
#include "client/pages/assistant_tools/image_search_page.hpp"

#include <map>
#include <mutex>

#include "client/list_page/list_page_toolbar.hpp"
#include "client/look.hpp"
#include "client/pages/assistant_tools/assistant_parts.hpp"
#include "client/pages/assistant_tools/image_search_rules.hpp"
#include "client/pages/households_residents/office_page_parts.hpp"
#include "client/shell/main_page.hpp"
#include "client/themes.hpp"
#include "client/tk/flow_row.hpp"
#include "client/tk/runtime.hpp"
#include "platform/file_viewer.hpp"

namespace vamor::client::assistant {
namespace {

using State = std::shared_ptr<ImageSearchState>;

// Guards the map only, not the states it points to.
std::mutex registry_mutex;
// Weak pointers leave ownership with the closures that registration stores in the page, so the
// entry of a state that has gone yields null instead of keeping its browser alive.
std::map<const MainPage*, std::weak_ptr<ImageSearchState>>& registry() {
    static std::map<const MainPage*, std::weak_ptr<ImageSearchState>> pages;
    return pages;
}

constexpr const char* kTitle = "互联网找图";

void set_status(const ImageSearchState& s, const std::string& text) {
    if (s.status.exists()) s.status.configure({"-text", text});
}

// The sites are read at each search: a changed setting counts at once.
SearchSites sites() { return search_sites(load_settings()); }

// The system's browser after the embedding failed for `reason`.
void fall_back(MainPage& page, const State& s, const std::string& url, const std::string& reason) {
    if (platform::open_in_browser(url)) return set_status(*s, "内嵌失败，已用浏览器打开（" + reason + "）");
    page_message(page, kTitle, reason + "\n无法打开系统浏览器", "error");
}

void navigate(MainPage& page, const State& s, const std::string& url, const std::string& status = {});

// A new browser over the host frame, showing `url`.
void make_browser(MainPage& page, const State& s, const std::string& url, const std::string& status) {
    // Without the runtime no WebView is created, so the next search comes through here and checks
    // again.
    if (!have_runtime(s->host_program)) return fall_back(page, s, url, "本机未就绪 WebKitGTK");
    s->webview = std::make_unique<WebView>(s->host, s->host_program, s->host_start_limit);
    // The page_shown hook only reports later changes, so a browser made while another page is in
    // front has to be told the current kind now.
    s->webview->set_page_shown(page.current_kind == "image_search");
    // The state owns the browser, so the callback takes the state weakly: a strong pointer kept
    // inside the browser would hold both alive.
    s->webview->open(url, [&page, w = std::weak_ptr(s), url, status](std::optional<std::string> failure) {
        const auto s = w.lock();
        if (!s) return;
        if (failure) {
            s->webview.reset();
            s->queued.reset();
            return fall_back(page, s, url, *failure);
        }
        set_status(*s, status.empty() ? "应用内已打开搜图页" : status);
        // The queue is emptied before navigate runs, so an address is not replayed and navigate is
        // free to queue again.
        if (auto next = std::exchange(s->queued, std::nullopt)) navigate(page, s, next->first, next->second);
    });
}

// Takes one of four paths: without a host frame the system browser opens, a browser still starting
// gets the address queued, a ready one loads it, and otherwise a new one is made. A failed load
// drops the browser and tries the same address in a fresh one, whose own failure ends in
// fall_back.
void navigate(MainPage& page, const State& s, const std::string& url, const std::string& status) {
    if (!s->host.exists()) {
        if (!platform::open_in_browser(url)) page_message(page, kTitle, "无法打开系统浏览器", "error");
        return;
    }
    set_status(*s, status.empty() ? "正在加载…" : status);
    if (s->webview && !s->webview->ready()) {
        // There is one slot: if A starts the browser and B and C follow during the start, A opens
        // first, then C, and B is overwritten.
        s->queued = {url, status};  // still starting
        return;
    }
    if (s->webview) {
        s->webview->load_url(url, [&page, w = std::weak_ptr(s), url, status](std::optional<std::string> failure) {
            const auto s = w.lock();
            if (!s) return;
            if (!failure) return set_status(*s, status.empty() ? "已刷新搜索结果" : status);
            s->webview.reset();
            make_browser(page, s, url, status);
        });
        return;
    }
    make_browser(page, s, url, status);
}

// Returns silently while the tab is not built; a blank keyword gives a message and leaves the
// shown page as it is.
void load_image_search(MainPage& page, const State& s, bool external) {
    if (!s->keyword) return;
    const auto url = build_image_search_url(s->keyword->value(), s->engine->value(), sites());
    if (!url) return page_message(page, kTitle, "请输入搜索关键词");
    if (!external) return navigate(page, s, *url);
    if (platform::open_in_browser(*url)) return set_status(*s, "已在系统浏览器打开");
    page_message(page, "打开失败", "无法打开系统浏览器：" + *url, "error");
}

void build_image_search_tab(MainPage& page, const State& s, const tk::Widget& parent) {
    tk::Runtime& rt = parent.rt();
    rt.call({"grid", "columnconfigure", parent.path(), 0, "-weight", 1});
    const tk::FlowRow bar(parent);
    bar.widget().grid({"-row", 0, "-column", 0, "-sticky", "ew", "-padx", 16, "-pady", tk::Obj::list({0, 10})});
    s->keyword = bar_search(bar, 300, "输入关键词，例如：村委会标识 / 水稻病虫害");
    page.search_fields["image_search"] = s->keyword->widget();
    s->engine = bar_choice(bar, ENGINES(), 110, {}, true);
    // This first engine begins with neither 必应 nor 搜狗, so the preselected choice searches Baidu.
    s->engine->set(ENGINES().front());
    bar.add(list_button(bar.widget(), "搜索", ListButtonStyle::accent, 70, [&page, s] { load_image_search(page, s, false); }));
    bar.add(list_button(bar.widget(), "浏览器打开", ListButtonStyle::soft, 96, [&page, s] { load_image_search(page, s, true); }));
    bar.add(list_button(bar.widget(), "以图搜图", ListButtonStyle::soft, 86, [&page, s] {
        // The keyword plays no part here; only the engine text picks the address.
        navigate(page, s, reverse_image_url(s->engine->value(), sites()), "已打开以图搜图（可上传图片）");
    }));
    s->status = line_label(bar.widget(), "联网搜索公开图片，结果来自所选网站", 12, "muted");
    bar.add(s->status);
    s->keyword->widget().bind("<Return>", [&page, s](const auto&) { load_image_search(page, s, false); });

    s->host = tk::create(parent, "frame",
                         {"-background", "#FFFFFF", "-highlightthickness", 1, "-highlightbackground", "#D8DEE6",
                          "-highlightcolor", "#D8DEE6", "-borderwidth", 0, "-width", 640, "-height", 300});
    s->host.grid({"-row", 1, "-column", 0, "-sticky", "nsew", "-padx", 16});
    // Row 1 takes the spare height, so the host frame can grow beyond the 300 pixels it asks for.
    rt.call({"grid", "rowconfigure", parent.path(), 1, "-weight", 1});
    line_label(parent, "提示：需能访问外网。若内嵌空白，请点「浏览器打开」。以图搜图可上传本地图片在网上找相似图。", 11, "muted")
        .grid({"-row", 2, "-column", 0, "-sticky", "w", "-padx", 16, "-pady", tk::Obj::list({8, 12})});
}

}  // namespace

// The builder, loader and shown hook capture the same state and keep it alive for as long as the
// page holds them.
void register_image_search_page(MainPage& page) {
    auto s = std::make_shared<ImageSearchState>();
    {
        const std::lock_guard lock(registry_mutex);
        registry()[&page] = s;
    }
    page.builders["image_search"] = [&page, s](const tk::Widget& parent) { build_image_search_tab(page, s, parent); };
    page.loaders["image_search"] = [&page, s] { load_image_search(page, s, false); };
    page.page_shown.push_back([s](const std::string& kind) {
        if (s->webview) s->webview->set_page_shown(kind == "image_search");
    });
}

std::shared_ptr<ImageSearchState> image_search_state(const MainPage& page) {
    const std::lock_guard lock(registry_mutex);
    const auto it = registry().find(&page);
    if (it == registry().end()) return nullptr;
    auto s = it->second.lock();
    // A registered page whose tab is not built has no keyword entry yet and counts as missing.
    return s && s->keyword ? s : nullptr;
}

}  // namespace vamor::client::assistant
