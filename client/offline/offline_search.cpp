/*
 * Routes the client's get calls between the service and the signed-in account's cache, and keeps
 * that cache filled from a background thread. install() puts routed_get around the client's get:
 * for the residents list it probes the service, then either passes the call on and stores the
 * items, or answers from the cache. The loop thread runs sync_pass at intervals, which copies the
 * list page by page. Both sides share one State under its mutex: the offline window, the time of
 * the last success, and the session, whose cache active_cache() hands out only while the client's
 * token matches.
 */
#include "client/offline/offline_search.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "client/extensions.hpp"
#include "client/http_client.hpp"
#include "client/offline/cache_query.hpp"
#include "client/shell/main_page.hpp"
#include "common/text.hpp"
#include "platform/data_files.hpp"
#include "platform/heap.hpp"

namespace vamor::client::offline {
namespace {

// All in seconds. A list call with a search text gets the short kSearchTimeout, one without gets
// kListTimeout.
constexpr double kSyncInterval = 90, kSyncRetry = 20, kSearchTimeout = 1.5, kListTimeout = 6, kProbeTimeout = 0.4,
                 kOfflineTtl = 60, kSyncProbeTimeout = 1, kSyncPageTimeout = 25, kFirstWait = 1.2;
constexpr double kSaveEvery = 5;

// Wall-clock time rather than a steady clock, because these stamps are stored with the cached rows
// and compared again after a restart.
double now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void proof(const std::string& line) { append_proof(kProofFile, line, ProofFolders::bundle, "offline_search"); }

// A sync pass is running: it saves the cache when it ends, so the loop's timed saves wait for it.
std::atomic<bool>& syncing() {
    static std::atomic<bool> flag{false};
    return flag;
}

// ---- state shared by the callers' workers and the sync thread ----

struct Session {
    std::int64_t account = 0;
    std::string token;
    std::shared_ptr<ResidentCache> cache;  // opened on first use
};

struct State {
    std::recursive_mutex mutex;
    // The end of the offline window on the clock of now(); 0 means that no window is open.
    double offline_until = 0;
    double last_probe_ok_at = 0;
    Session session;
};

State& state() {
    static State s;
    return s;
}

// ---- paths ----

std::string bare_path(const std::string& path) {
    // Without a '?' find gives npos and substr keeps the whole path. "/api/residents/?page=2"
    // becomes "/api/residents", while a lone "/" stays.
    std::string p = path.substr(0, path.find('?'));
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}
bool residents_list(const std::string& path) { return bare_path(path) == "/api/residents"; }
// Households share the shorter timeouts and the offline marking of the residents list, but
// routed_get has no cache to answer them from.
bool searchable_list(const std::string& path) {
    const std::string p = bare_path(path);
    return p == "/api/residents" || p == "/api/households";
}

std::string param(const Params& params, const std::string& key) {
    for (const auto& [k, v] : params)
        if (k == key) return v;
    return {};
}

// ---- reachability ----

struct HostPort {
    std::string host, port;
};
// Splits a base URL into what getaddrinfo needs. A base without a scheme counts as http, so
// "host:8080/x" gives "host" and "8080", and "host" alone gives port 80. No value when the host is
// empty or a bracket is not closed.
std::optional<HostPort> host_port(const std::string& base) {
    const auto scheme_end = base.find("://");
    const std::string scheme = scheme_end == std::string::npos ? "http" : ascii_lower(base.substr(0, scheme_end));
    std::string rest = scheme_end == std::string::npos ? base : base.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find('/'));
    // User information goes first, since its own colon would otherwise be taken for the one before
    // the port.
    if (const auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
    HostPort hp;
    // An IPv6 host holds colons itself, so it is read between its brackets and a port is looked
    // for only after the closing one.
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos) return std::nullopt;
        hp.host = rest.substr(1, close - 1);
        if (close + 1 < rest.size() && rest[close + 1] == ':') hp.port = rest.substr(close + 2);
    } else if (const auto colon = rest.rfind(':'); colon != std::string::npos) {
        hp.host = rest.substr(0, colon);
        hp.port = rest.substr(colon + 1);
    } else {
        hp.host = rest;
    }
    if (hp.host.empty()) return std::nullopt;
    if (hp.port.empty()) hp.port = scheme == "https" ? "443" : "80";
    return hp;
}

// A TCP connection to the service's address within `timeout` seconds, closed at once.
bool tcp_reachable(const std::string& base, double timeout) {
    const auto hp = host_port(base);
    if (!hp) return false;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(hp->host.c_str(), hp->port.c_str(), &hints, &found) != 0 || !found) return false;
    bool ok = false;
    for (addrinfo* a = found; a && !ok; a = a->ai_next) {
        // Non-blocking, so that connect returns at once and the poll below bounds the wait, for
        // each address tried.
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            ok = true;
        } else if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            // Poll takes milliseconds: 0.4 s becomes 400. It also wakes for a refused connection,
            // so the socket's pending error decides whether the connection was made.
            if (::poll(&p, 1, static_cast<int>(timeout * 1000)) == 1) {
                int error = 0;
                socklen_t len = sizeof error;
                ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
            }
        }
        ::close(fd);
    }
    freeaddrinfo(found);
    return ok;
}

// Tells whether the service can be reached now. It records a success but neither opens nor closes
// the offline window: that is left to the callers.
bool probe(double timeout) {
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        // A success less than 3 seconds old is reused, so a burst of calls does not open a
        // connection each. Inside an offline window the service is really tried, which is how a
        // recovery is noticed early.
        if (s.offline_until <= now() && now() - s.last_probe_ok_at < 3) return true;
    }
    const bool ok = tcp_reachable(api().base(), timeout);
    if (ok) {
        std::lock_guard lock(s.mutex);
        s.last_probe_ok_at = now();
    }
    return ok;
}

// The exception's type decides first; only an error of neither type is judged by its text. An
// ApiError is never a network failure, even if its message holds one of the words.
bool network_failure(const std::exception& e) {
    if (dynamic_cast<const NetworkError*>(&e)) return true;
    if (dynamic_cast<const ApiError*>(&e)) return false;
    const std::string text = ascii_lower(e.what());
    for (const char* word : {"timed out", "timeout", "connection refused", "failed to establish", "name or service not known",
                             "max retries", "network is unreachable", "temporarily unavailable", "无法连接", "连接超时",
                             "10060", "10061", "11001", "10051", "10065"})
        if (text.find(word) != std::string::npos) return true;
    return false;
}

// ---- the sync loop ----

class SyncLoop {
public:
    void ensure_running() {
        std::lock_guard lock(mutex_);
        // A started thread stays joinable until the destructor joins it, so repeated calls start
        // no second one.
        if (thread_.joinable()) return;
        thread_ = std::thread([this] { run(); });
    }
    ~SyncLoop() {
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex that the sleeper holds while it checks the flag, so the wake-up
            // cannot fall between its check and its wait.
            stop_ = true;
        }
        wake_.notify_all();
        // Joined before the last save, so that what a running pass still writes is saved too.
        if (thread_.joinable()) thread_.join();
        save_now();
    }
    // Sleeps `seconds` (saving the cache every few seconds) or until kicked; false when the loop
    // is to stop.
    bool sleep(double seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        std::unique_lock lock(mutex_);
        while (!stop_ && !kicked_ && std::chrono::steady_clock::now() < until) {
            const auto next = std::min(until, std::chrono::steady_clock::now() + std::chrono::duration<double>(kSaveEvery));
            wake_.wait_until(lock, next, [this] { return stop_ || kicked_; });
            // Released during the save, so that kick() and stopping() do not wait for the disk.
            lock.unlock();
            if (!syncing()) save_now();
            lock.lock();
        }
        // Cleared only here: a kick that arrives while a pass runs stays set, and the next sleep
        // returns at once instead of losing it.
        kicked_ = false;
        return !stop_;
    }
    // Ends the current sleep: the next pass runs now (an account just signed in).
    void kick() {
        {
            std::lock_guard lock(mutex_);
            kicked_ = true;
        }
        wake_.notify_all();
    }
    bool stopping() {
        std::lock_guard lock(mutex_);
        return stop_;
    }

private:
    void run() {
        if (!sleep(kFirstWait)) return;
        for (;;) {
            // A pass may throw, for instance from pruning. An exception that left the thread's
            // function would end the process, so it becomes a proof line and the loop goes on.
            try {
                sync_pass();
            } catch (const std::exception& e) {
                proof(std::string("sync-loop-fail ") + e.what());
            }
            if (!sleep(intranet_fine() ? kSyncInterval : kSyncRetry)) return;
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool kicked_ = false;
    std::thread thread_;
};

SyncLoop& loop() {
    state();  // made first, so that it outlives the loop, which saves through it at exit
    static SyncLoop l;
    return l;
}

// ---- answers ----

Json blocked_answer(std::int64_t cache_total) {
    return Json{{"total", 0},          {"items", Json::array()},         {"online", false},
                {"offline_cache", true}, {"offline_blocked", true},        {"message", kBlockedMessage},
                {"cache_total", cache_total}};
}

// A cache that is missing or fails to count is treated as an empty one, so the routing never
// answers from it.
std::int64_t rows_of(const std::shared_ptr<ResidentCache>& cache) {
    if (!cache) return 0;
    try {
        return cache->row_count();
    } catch (const std::exception&) {
        return 0;
    }
}

// A failed write costs only a proof line: the caller still gets the service's answer.
void write_answer(const std::shared_ptr<ResidentCache>& cache, const Json& items, double at) {
    if (!cache) return;
    try {
        cache->upsert(items, at);
    } catch (const std::exception& e) {
        proof(std::string("cache-upsert-fail ") + e.what());
    }
}

// The order matters: a probe may first end the offline window, then the cache answers if the
// service still does not count as fine, then a residents call needs a successful probe before the
// request goes out. Other paths go straight to the request.
Json routed_get(const Api::GetOp& inner, const std::string& path, const Params& params, std::optional<double> timeout) {
    const bool residents = residents_list(path);
    const bool searchable = searchable_list(path);
    const std::shared_ptr<ResidentCache> cache = residents ? active_cache() : nullptr;
    const bool has_cache = rows_of(cache) > 0;
    // Dereferences the cache, so it may be called only when has_cache is true.
    const auto from_cache = [&] { return cache->answer(read_cache_query(params)); };

    // Without this probe a service that came back would stay unused until the window of
    // kOfflineTtl seconds ran out.
    if (has_cache && probe(kProbeTimeout)) mark_online();
    if (has_cache && !intranet_fine()) {
        loop().ensure_running();
        return from_cache();
    }
    // Reached after a failed probe too, when the last success is under 180 seconds old and no
    // window is open: the service gets a second try before it is marked offline.
    if (residents && !probe(kProbeTimeout)) {
        mark_offline("probe");
        loop().ensure_running();
        return has_cache ? from_cache() : blocked_answer(rows_of(cache));
    }
    loop().ensure_running();
    // The caller's own timeout wins. A search text of blanks only counts as no search and gets
    // kListTimeout.
    const double chosen = timeout ? *timeout
                          : searchable ? (trim(param(params, "q")).empty() ? kListTimeout : kSearchTimeout)
                                       : kJsonTimeout;
    try {
        Json answer = inner(path, params, chosen);
        mark_online();
        if (residents && answer.is_object())
            if (const auto items = answer.find("items"); items != answer.end() && items->is_array()) {
                // Only while the account that made the call is still the one signed in.
                if (cache && active_cache() == cache) write_answer(cache, *items, now());
                // Completed only after the write, so the cache stores the items as the service
                // sent them, as sync_pass does. Otherwise the two could store different payloads
                // for one row and keep rewriting it.
                complete_service_items(*items);
            }
        return answer;
    } catch (const std::exception& e) {
        if (network_failure(e)) {
            if (searchable) mark_offline(u8_truncate(e.what(), 120));
            // The service went away since its last answer: the same answers as after a failed probe.
            if (residents) return has_cache ? from_cache() : blocked_answer(rows_of(cache));
            throw;
        }
        // Any other failure is tried once more with the caller's timeout, which may be none. If
        // that fails too, the first error is the one reported.
        const std::exception_ptr first = std::current_exception();
        try {
            return inner(path, params, timeout);
        } catch (const std::exception&) {
            std::rethrow_exception(first);
        }
    }
}

}  // namespace

// Needs both a closed offline window and a success in the last 180 seconds, so it is false at
// start-up until something has reached the service.
bool intranet_fine() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.offline_until <= now() && now() - s.last_probe_ok_at < 180;
}

void mark_online() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.offline_until = 0;
    s.last_probe_ok_at = now();
}

void mark_offline(const std::string& reason) {
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        // Each call restarts the window from now, so repeated failures extend it.
        s.offline_until = now() + kOfflineTtl;
    }
    proof("mark-offline " + reason);
}

void sign_in(std::int64_t account_id, const std::string& token) {
    // Saved before the session is replaced, since afterwards save_now() no longer finds the old
    // cache. A caller still holding its pointer keeps that cache open until it is done.
    save_now();
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        s.session = Session{.account = account_id, .token = token, .cache = nullptr};
    }
    // A pass that found no account waits for its retry: the account's cache fills now instead.
    if (account_id > 0) loop().kick();
}

std::shared_ptr<ResidentCache> active_cache() {
    const std::string token = api().token();
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (token.empty() || s.session.account <= 0 || s.session.token != token) return nullptr;
    if (!s.session.cache) {
        try {
            // Opened while the mutex is held, so two callers cannot open the same file twice.
            // After a failure the pointer stays null and the next call tries again.
            s.session.cache = std::make_shared<ResidentCache>(platform::offline_search_cache_file(s.session.account));
        } catch (const std::exception& e) {
            proof(std::string("cache-open-fail ") + e.what());
            return nullptr;
        }
    }
    return s.session.cache;
}

void save_now() {
    std::shared_ptr<ResidentCache> cache;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        // Only the pointer is copied under the lock; the save runs outside it, so requests do not
        // wait for the disk.
        cache = s.session.cache;
    }
    if (!cache) return;
    try {
        cache->save_if_changed();
    } catch (const std::exception& e) {
        proof(std::string("cache-save-fail ") + e.what());
    }
}

namespace {

struct PageRequest {
    // Not owned, and read on another thread by ask_for: it must point to text that stays, such as
    // the literals used here.
    const char* life;
    int page;
};

// The page a pass reads after `done` answered `answer`: the next page of the same life status
// until the status's total is reached or a page comes empty, then the deceased from page 1.
std::optional<PageRequest> page_after(const PageRequest& done, const Json& answer) {
    const Json& total = answer.value("total", Json(0));
    // A missing total counts as 0, which ends the status after one page. With a total of 2500,
    // page 2 leads to page 3 as 2000 < 2500, and page 3 ends it as 3000 is not.
    const std::int64_t known = total.is_number() ? total.get<std::int64_t>() : 0;
    if (!answer["items"].empty() && static_cast<std::int64_t>(done.page) * kSyncPageSize < known)
        return PageRequest{done.life, done.page + 1};
    if (std::string(done.life) == "在世") return PageRequest{"去世", 1};
    return std::nullopt;
}

// Reads one page on its own thread; none when the request fails or the answer is not a list.
std::future<std::optional<Json>> ask_for(const Api& reader, const PageRequest& r) {
    // The request is copied but the reader is only referenced, so the reader must outlive the
    // returned future.
    return std::async(std::launch::async, [&reader, r]() -> std::optional<Json> {
        try {
            Json answer = reader.direct_get("/api/residents",
                                            {{"q", ""}, {"page", std::to_string(r.page)}, {"page_size", std::to_string(kSyncPageSize)},
                                             {"online", "true"}, {"life_status", r.life}},
                                            kSyncPageTimeout);
            if (!answer.is_object() || !answer.contains("items") || !answer["items"].is_array()) return std::nullopt;
            return answer;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    });
}

}  // namespace

SyncResult sync_pass(bool wait) {
    static std::mutex running;
    std::unique_lock one(running, std::defer_lock);
    if (wait) one.lock();
    else if (!one.try_lock()) return {};
    // The pointer also identifies the account: a different one later in the pass means that the
    // sign-in changed.
    const std::shared_ptr<ResidentCache> cache = active_cache();
    if (!cache) {
        proof("sync-skip no-account");
        return {};
    }
    const std::string base = api().base();
    if (!tcp_reachable(base, kSyncProbeTimeout)) {
        mark_offline("sync unreachable");
        proof("sync-skip unreachable");
        return {};
    }
    mark_online();
    // The pass reads as the signed-in account, whatever the shared client's token becomes meanwhile.
    Api reader(base);
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        reader.set_token(s.session.token);
    }
    // One stamp for the whole pass. Rows it meets get this stamp, and rows written by calls
    // meanwhile get a later one, so pruning what is older removes just the rows that nobody saw.
    const double start = now();
    SyncResult result{.ran = true, .complete = !loop().stopping(), .upserted = 0, .pruned = 0};
    struct Syncing {
        Syncing() { syncing() = true; }
        // Reset by the destructor, so the loop's timed saves resume even when the pass throws.
        ~Syncing() { syncing() = false; }
    } marked;
    // Each page is asked for while the one before is written.
    std::optional<PageRequest> current = PageRequest{"在世", 1};
    // Declared after the reader and so destroyed before it: the future waits for its thread, which
    // still uses the reader.
    std::future<std::optional<Json>> pending;
    if (result.complete) pending = ask_for(reader, *current);
    while (result.complete && current) {
        const std::optional<Json> answer = pending.get();
        // A page that arrives after the account changed is dropped, so it cannot end up under the
        // wrong sign-in.
        if (!answer || active_cache() != cache) {
            result.complete = false;
            break;
        }
        std::optional<PageRequest> next = page_after(*current, *answer);
        // When the loop is to stop, the page in hand is still written, but no further one is asked
        // for and nothing is pruned.
        if (next && loop().stopping()) {
            result.complete = false;
            next.reset();
        }
        if (next) pending = ask_for(reader, *next);
        const Json& items = (*answer)["items"];
        try {
            if (!items.empty()) result.upserted += cache->upsert(items, start);
        } catch (const std::exception& e) {
            proof(std::string("cache-upsert-fail ") + e.what());
            result.complete = false;
        }
        current = next;
    }
    if (pending.valid()) pending.wait();  // a page still on its way is not written
    if (result.complete) result.pruned = cache->prune_before(start);
    save_now();
    // A pass frees the pages it read: give that memory back at once
    // instead of keeping it for the next pass.
    platform::release_free_heap();
    proof("sync-done upserted=" + std::to_string(result.upserted) + " pruned=" + std::to_string(result.pruned) +
          " cache=" + std::to_string(rows_of(cache)) + " complete=" + (result.complete ? "true" : "false"));
    return result;
}

bool install() {
    const bool wrapped = api().wrap_get(kHookFlag, [](Api::GetOp inner) -> Api::GetOp {
        return [inner](const std::string& path, const Params& params, std::optional<double> timeout) {
            return routed_get(inner, path, params, timeout);
        };
    });
    MainPage::extensions().install(kHookFlag, [](MainPage& page) {
        const Json& id = page.user.value("id", Json());
        // A user without an integer id signs in as account 0, for which active_cache() gives null.
        sign_in(id.is_number_integer() ? id.get<std::int64_t>() : 0, api().token());
    });
    loop().ensure_running();
    proof(std::string("install api=") + (wrapped ? "1" : "0") + " cache=" + std::to_string(rows_of(active_cache())) +
          " flag=" + kHookFlag);
    return true;
}

}  // namespace vamor::client::offline
