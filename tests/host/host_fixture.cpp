/*
 * Serves the fixture pages over loopback HTTP, runs the real browser host as a child process and
 * drives it through its HTTP control channel, with helpers that search its events and find its
 * window on the X screen. A test passes a page address to open, which navigates and polls
 * /capture, then gathers page messages with events_until. The two share a backlog, so events that
 * open drew while waiting reach the next gathering. The waits on the host poll against a
 * steady-clock deadline and end as soon as their condition holds.
 */
#include "host/host_fixture.hpp"

#include <random>
#include <stdexcept>
#include <thread>
#include <utility>

#include "common/text.hpp"
#include "insurance_host/yibao_scripts.hpp"
#include "platform/loopback_port.hpp"
// Last: Xlib's macros (Success, Status, None) clash with names of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vamor::test {

using namespace std::chrono_literals;

FixtureSite::FixtureSite() {
    server_.set_mount_point("/", VAMOR_YIBAO_SITE_DIR);
    server_.Get("/page_reading.js", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(insurance_host::page_reading_js(), "text/javascript; charset=utf-8");
    });
    // The logger runs on the server's own threads while tests call served(), hence the lock.
    // req.path leaves out the query, so /a.html?v=1 and /a.html?v=2 count as the same path.
    server_.set_logger([this](const httplib::Request& req, const httplib::Response&) {
        std::lock_guard lock(served_mutex_);
        ++served_[req.path];
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Thrown before the thread starts: the destructor does not run for a half-built object, and
    // destroying a thread that was not joined would end the program.
    if (port_ <= 0) throw std::runtime_error("fixture site: no port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
}

FixtureSite::~FixtureSite() {
    // The listening thread uses server_ and the served counts, so it must be joined before they
    // are destroyed. Without the stop first, join would wait on a loop that does not end.
    server_.stop();
    thread_.join();
}

// Takes the path with its leading slash, as the server sees it, whereas url() adds the slash
// itself: url("site.js") is counted under "/site.js". A path not asked for yet gives 0 and is not
// added to the map.
int FixtureSite::served(const std::string& path) const {
    std::lock_guard lock(served_mutex_);
    const auto it = served_.find(path);
    return it == served_.end() ? 0 : it->second;
}

std::string FixtureSite::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

namespace {

std::string random_token() {
    std::random_device rd;
    std::string bytes(16, '\0');
    for (auto& b : bytes) b = static_cast<char>(rd());
    return hex_lower(bytes);
}

}  // namespace

// The port is chosen here and handed to the child, so the client side knows it without the child
// reporting back. child_ is declared after dir_ and is therefore destroyed first, while its data
// folders still exist.
HostProcess::HostProcess(std::vector<std::string> extra_args) : port_(platform::free_loopback_port()), token_(random_token()) {
    std::vector<std::string> argv = {VAMOR_BIN, "--yibao-webview-host", "--port", std::to_string(port_)};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    const auto d = dir_.path().string();
    for (const char* sub : {"/data", "/share", "/cache"}) std::filesystem::create_directories(d + sub);
    // The token travels in the environment, not on the command line; get and post send the same
    // value in their header.
    child_ = std::make_unique<ChildProcess>(
        argv, std::vector<std::string>{"VAMOR_YIBAO_HOST_TOKEN=" + token_, "VAMOR_DATA_DIR=" + d + "/data",
                                       "XDG_DATA_HOME=" + d + "/share", "XDG_CACHE_HOME=" + d + "/cache"});
    for (auto until = std::chrono::steady_clock::now() + kHostStartLimit; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(50ms)) {
        // The control channel answers before the browser is up; the tests need the browser.
        const auto [status, body] = get("/health");
        // The is_object check must come first, because value() throws on JSON of another kind. A
        // refused connection arrives here as status 0 and just leads to another round.
        if (status == 200 && body.is_object() && body.value("ready", false)) return;
    }
    throw std::runtime_error("host did not become ready");
}

// Status 0 means that no HTTP answer came at all. A body that is not JSON does not throw; parsing
// gives a discarded value, for which is_object() is false.
std::pair<int, Json> HostProcess::get(const std::string& path) {
    httplib::Client c("127.0.0.1", port_);
    // The polling loops look at their deadline only between calls, so a slow answer can stretch a
    // wait beyond its limit.
    c.set_read_timeout(20, 0);
    const auto r = c.Get(path, {{"X-Vamor-Host-Token", token_}});
    if (!r) return {0, Json()};
    return {r->status, Json::parse(r->body, nullptr, false)};
}

std::pair<int, Json> HostProcess::post(const std::string& path, const Json& body) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(20, 0);
    const auto r = c.Post(path, {{"X-Vamor-Host-Token", token_}}, body.dump(), "application/json; charset=utf-8");
    if (!r) return {0, Json()};
    return {r->status, Json::parse(r->body, nullptr, false)};
}

// The first open of ".../reading.html" asks for ".../reading.html?v=1"; if the second is
// ".../messages.html?n=3", it gets "&v=2" appended. /capture must then report exactly this string.
void HostProcess::open(const std::string& page, bool until_ready) {
    // A new address every time, so that the old document of the same page is never taken for the new one.
    const std::string url = page + (page.find('?') == std::string::npos ? "?" : "&") + "v=" + std::to_string(++opened_);
    if (post("/navigate", {{"url", url}}).first != 200) throw std::runtime_error("navigate failed");
    // The page's own address in /capture tells when the new document is there.
    for (auto until = std::chrono::steady_clock::now() + kHostStepLimit; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(50ms)) {
        const auto [status, body] = get("/capture");
        if (status == 200 && string_at(body, "url") == url) {
            if (!until_ready) return;
            const auto seen = events_until([](const auto& e) { return has_event(e, {{"type", "fixture"}, {"what", "ready"}}); });
            // events_until has emptied the backlog and handed everything over, so putting it all
            // back keeps the order. The "ready" event itself stays among the kept events.
            backlog_.insert(backlog_.end(), seen.begin(), seen.end());
            if (has_event(seen, {{"type", "fixture"}, {"what", "ready"}})) return;
            throw std::runtime_error("page script did not run: " + url);
        }
    }
    throw std::runtime_error("page did not load: " + url);
}

// Running out of time is not an error here: the caller gets whatever was gathered and has to check
// it, as open does. Returned events are used up, including those that came in the same batch after
// the one awaited.
std::vector<Json> HostProcess::events_until(const std::function<bool(const std::vector<Json>&)>& done,
                                            std::chrono::milliseconds limit) {
    std::vector<Json> seen = std::exchange(backlog_, {});
    // The backlog alone may already satisfy the caller, in which case the host is not asked.
    if (done(seen)) return seen;
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
        const auto [status, body] = get("/events");
        if (status == 200)
            for (const auto& e : body["events"]) seen.push_back(e);
        if (done(seen)) break;
        std::this_thread::sleep_for(100ms);
    }
    return seen;
}

std::vector<Json> of_type(const std::vector<Json>& events, const std::string& type) {
    std::vector<Json> out;
    for (const auto& e : events)
        if (string_at(e, "type") == type) out.push_back(e);
    return out;
}

bool has_event(const std::vector<Json>& events, const Json& pattern) {
    for (const auto& e : events) {
        // Non-objects never match, and an event may carry more members than the pattern. contains
        // has to be tested before e[k], since looking up a missing key in a const object is
        // undefined.
        bool all = e.is_object();
        for (const auto& [k, v] : pattern.items())
            if (all && (!e.contains(k) || e[k] != v)) all = false;
        if (all) return true;
    }
    return false;
}

// Looks only at direct children of the root window, whose attributes are relative to the root and
// so are screen coordinates. The whole title must match, and the first match ends the search. An
// unreachable display also gives none.
std::optional<std::array<int, 4>> host_window_rect() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return std::nullopt;
    // A window listed may be gone when it is asked about (a page or a host ending meanwhile): its
    // error is no answer, not the end of the test program (Xlib's own handler exits).
    const XErrorHandler before = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::optional<std::array<int, 4>> out;
    const Atom name_atom = XInternAtom(d, "_NET_WM_NAME", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, root, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !out; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, children[i], name_atom, 0, 256, False, utf8, &type, &format, &items, &after, &data) == Success &&
                data) {
                XWindowAttributes a;
                if (std::string(reinterpret_cast<char*>(data), items) == "湘医保（Vamor系统内嵌）" && XGetWindowAttributes(d, children[i], &a))
                    out = std::array<int, 4>{a.x, a.y, a.width, a.height};
                XFree(data);
            }
        }
        if (children) XFree(children);
    }
    // The error handler is shared by the whole process, so errors still on their way must arrive
    // before the previous one is put back.
    XSync(d, False);
    XSetErrorHandler(before);
    XCloseDisplay(d);
    return out;
}

}  // namespace vamor::test
