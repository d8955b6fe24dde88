/*
 * Answers a client's HTTP requests on the loopback address and turns them into calls on the
 * browser window. Each request first passes the pre-routing check of its Host header and token;
 * its route then calls HostUi, which may hold the worker thread until the UI thread is done, and
 * answers in JSON. A std::exception thrown by a route becomes a 500 with its text. The owner calls
 * bind(), then start(); stop(), also run by the destructor, ends the listening thread.
 */
#include "insurance_host/control_channel.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include <httplib.h>

#include "common/text.hpp"
#include "insurance_host/yibao_scripts.hpp"

namespace vamor::insurance_host {

using namespace std::chrono_literals;

namespace {

void answer(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    // Invalid UTF-8 is replaced instead of making dump() throw: the error paths answer from a
    // catch block, where a second exception would escape the route.
    res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json; charset=utf-8");
}

Json failure(const std::string& text) { return Json{{"ok", false}, {"error", text}}; }

// The body as an object: no body, undecodable JSON or another kind of value count as {}.
Json body_of(const httplib::Request& req) {
    if (req.body.empty()) return Json::object();
    Json body = Json::parse(req.body, nullptr, false);
    return body.is_object() ? body : Json::object();
}

bool flag(const Json& body, const char* key, bool absent) {
    return body.contains(key) ? truthy(body[key]) : absent;
}

bool same_secret(const std::string& a, const std::string& b) {
    // An empty token matches nothing, so a channel created with one refuses each request. The
    // lengths are compared first because CRYPTO_memcmp reads the same number of bytes from both.
    return !b.empty() && a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The page's own error text when an entry throws, so that it comes back as the route's result.
std::string call_entry(const std::string& entry, const std::string& args, const std::string& missing) {
    // `args` is inserted as JavaScript source, so callers pass it already quoted, as JSON text.
    // `missing` comes back when the page has no such function.
    return "(function () { try { var f = window." + entry + "; if (typeof f !== 'function') return " + Json(missing).dump() +
           "; var r = f(" + args + "); return r === undefined ? null : r; } catch (e) { return String(e && e.message || e); } })()";
}

}  // namespace

// Missing, null and blank values count as 0, true as 1, and fractions are cut toward zero: "12.7"
// gives 12, -3.9 gives -3. An array throws, and so does "12px", where from_chars stops before the
// end.
long long whole_number(const Json& body, const char* key) {
    if (!body.contains(key)) return 0;
    const Json& v = body[key];
    if (v.is_null()) return 0;
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d)) return static_cast<long long>(std::trunc(d));
    }
    if (v.is_string()) {
        const std::string t = trim(v.get<std::string>());
        if (t.empty()) return 0;
        double d = 0;
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
        if (ec == std::errc() && end == t.data() + t.size() && std::isfinite(d)) return static_cast<long long>(std::trunc(d));
    }
    throw std::runtime_error(std::string("invalid number: ") + key);
}

// Builds up to three lines of up to twelve column headers, then the first mapped record as JSON:
// headers a and b with one record give "a | b", a line break and the record. `value` must be an
// object, since value() throws on other kinds.
std::string capture_text(const Json& value, std::size_t max) {
    std::string text;
    const Json tables = value.value("tables", Json::array());
    for (std::size_t i = 0; tables.is_array() && i < tables.size() && i < 3; ++i) {
        std::string line;
        const Json headers = tables[i].value("headers", Json::array());
        for (std::size_t h = 0; headers.is_array() && h < headers.size() && h < 12; ++h)
            line += (h ? " | " : "") + string_or_empty(headers[h]);
        text += (text.empty() && i == 0 ? "" : "\n") + line;
    }
    const Json mapped = value.value("mapped", Json::array());
    if (mapped.is_array() && !mapped.empty()) {
        const std::string row = u8_truncate(mapped[0].dump(-1, ' ', false, Json::error_handler_t::replace), max);
        text += (tables.empty() ? "" : "\n") + row;
    }
    return u8_truncate(text, max);
}

ControlChannel::ControlChannel(HostUi& ui, EventQueue& events, HostLog& log, std::string token, int port)
    : ui_(ui), events_(events), log_(log), token_(std::move(token)), port_(port), server_(std::make_unique<httplib::Server>()) {
    // One request per connection: no connection holds a worker between the client's polls.
    server_->set_keep_alive_max_count(1);
    server_->set_tcp_nodelay(true);
    const std::string host = "127.0.0.1:" + std::to_string(port_);
    server_->set_pre_routing_handler([this, host](const httplib::Request& req, httplib::Response& res) {
        // The Host header must match exactly: a request addressed to localhost with the same port
        // carries another name and gets 403 even with the right token.
        if (req.get_header_value("Host") == host && same_secret(req.get_header_value("X-Vamor-Host-Token"), token_))
            return httplib::Server::HandlerResponse::Unhandled;
        answer(res, 403, failure("forbidden"));
        return httplib::Server::HandlerResponse::Handled;
    });
    server_->set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // httplib also runs this for the 400, 403 and 500 answers written by the handlers, whose
        // bodies must be left alone.
        if (res.status == 404 || res.status == 405) answer(res, 404, failure("not found"));
    });
    add_routes();
}

ControlChannel::~ControlChannel() { stop(); }

// Separate from start(), so that a port already taken shows as false before a thread exists.
bool ControlChannel::bind() { return server_->bind_to_port("127.0.0.1", port_); }

void ControlChannel::start() {
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

// A second call finds no thread to join. The join also waits for requests still inside a handler,
// so one blocked on the UI thread delays it until that wait is settled or times out.
void ControlChannel::stop() noexcept {
    try {
        server_->stop();
        if (thread_.joinable()) thread_.join();
    } catch (...) {
    }
}

void ControlChannel::add_routes() {
    auto& s = *server_;
    // GET routes: a failure answers 500 and is not logged.
    const auto get = [&s](const char* path, std::function<Json(const httplib::Request&)> work) {
        s.Get(path, [work = std::move(work)](const httplib::Request& req, httplib::Response& res) {
            try {
                answer(res, 200, work(req));
            } catch (const std::exception& e) {
                answer(res, 500, failure(e.what()));
            }
        });
    };
    // POST routes: a failure is logged and answers 500; a route may answer 400 itself.
    const auto post = [this, &s](const char* path, std::function<void(const Json&, httplib::Response&)> work) {
        // `path` is kept as a bare pointer for the log, so routes must be given string literals.
        s.Post(path, [this, path, work = std::move(work)](const httplib::Request& req, httplib::Response& res) {
            try {
                work(body_of(req), res);
            } catch (const std::exception& e) {
                log_.write(std::string("POST ") + path + " err: " + e.what());
                answer(res, 500, failure(e.what()));
            }
        });
    };
    const Json ok = {{"ok", true}};

    get("/health", [this](const httplib::Request&) {
        // Reads flags without posting to the UI thread, so it answers even while that thread is
        // busy.
        return Json{{"ok", true}, {"ready", ui_.ready()}, {"core", ui_.core_ready()}};
    });
    get("/events", [this](const httplib::Request&) { return Json{{"events", events_.take()}}; });
    get("/capture", [this](const httplib::Request& req) {
        long long max = 30000;
        if (req.has_param("max")) {
            const std::string t = trim(req.get_param_value("max"));
            const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), max);
            if (t.empty() || ec != std::errc() || end != t.data() + t.size()) throw std::runtime_error("max 不是整数");
        }
        // Numbers out of range are adjusted, not refused: 5 becomes 1000 and 90000 becomes 60000.
        max = std::clamp(max, 1000LL, 60000LL);
        const auto value = ui_.evaluate(page_capture_js(headers_of("insure")), 12s);
        Json out = {{"ok", true}};
        if (value && value->is_object()) {
            for (const auto& [k, v] : value->items()) out[k] = v;
            if (!value->contains("text")) {
                try {
                    out["text"] = capture_text(*value, static_cast<std::size_t>(max));
                } catch (...) {
                    out["text"] = "";
                }
            }
        } else {
            // A page result that is no object is sent as text, with tab and url left blank.
            out["text"] = !value ? std::string() : value->is_string() ? value->get<std::string>() : value->dump();
            out["tab"] = "";
            out["url"] = "";
        }
        return out;
    });
    post("/navigate", [this, ok](const Json& body, httplib::Response& res) {
        const std::string url = trim(string_at(body, "url"));
        if (url.empty()) return answer(res, 400, failure("missing url"));
        // Only web addresses: a file: or javascript: address would let the caller read or run
        // things in the browser's own context.
        const std::string lower = ascii_lower(url);
        if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0)
            return answer(res, 400, failure("只能打开 http 或 https 网址"));
        ui_.navigate(url);
        answer(res, 200, ok);
    });
    post("/bounds", [this, ok](const Json& body, httplib::Response& res) {
        Placement p;
        p.x = static_cast<int>(whole_number(body, "x"));
        p.y = static_cast<int>(whole_number(body, "y"));
        const auto size = [&body](const char* key, int absent) {
            const long long v = whole_number(body, key);
            // A size of 0 or none takes the default, others are kept within 120 to 100000: 50
            // gives 120 and 250000 gives 100000. The upper bound is applied before narrowing to
            // int.
            return static_cast<int>(std::max(120LL, v == 0 ? absent : std::min(v, 100000LL)));
        };
        p.w = size("w", 400);
        p.h = size("h", 300);
        const bool activate = flag(body, "activate", false);
        // Hiding ignores the rectangle sent along, though its numbers must still parse; the last
        // placement stays the one to restore.
        if (flag(body, "visible", true))
            ui_.place(p, activate);
        else
            ui_.set_visible(false, false);
        answer(res, 200, ok);
    });
    post("/visible", [this, ok](const Json& body, httplib::Response& res) {
        ui_.set_visible(flag(body, "visible", true), flag(body, "activate", false));
        answer(res, 200, ok);
    });
    post("/inject_auto", [this, ok](const Json&, httplib::Response& res) {
        ui_.inject_auto(true);
        answer(res, 200, ok);
    });
    post("/trigger_auto", [this](const Json&, httplib::Response& res) {
        // Puts the script into the current page without switching capture on for later documents.
        ui_.inject_auto(false);
        // Gives no when the page lacks the function and the error's text when it throws. The route
        // reports ok as true in these cases too, so the client has to look at `result`.
        const std::string sweep = "(function () { try { var f = window.__vamorYibaoRunAutoSweep; if (typeof f !== 'function') "
                                  "return 'no'; f('manual'); return 'ok'; } catch (e) { return String(e && e.message || e); } })()";
        const auto result = ui_.evaluate(sweep, 5s);
        answer(res, 200, Json{{"ok", true}, {"result", result ? *result : Json("")}});
    });
    post("/query_and_capture", [this](const Json& body, httplib::Response& res) {
        const std::string id = trim(string_at(body, "id_card"));
        if (id.empty()) return answer(res, 400, failure("missing id_card"));
        ui_.inject_auto(false);
        // dump() turns the id into a quoted JavaScript string, so a quote inside it is escaped and
        // cannot end the literal.
        const auto result = ui_.evaluate(call_entry("__vamorYibaoQueryAndCapture", Json(id).dump(), "no_fn"), 8s);
        answer(res, 200, Json{{"ok", true}, {"result", result ? *result : Json()}});
    });
    post("/quit", [this, ok](const Json&, httplib::Response& res) {
        // The wait can fail because the loop is already ending, which is what was asked for, so
        // the answer is ok either way.
        try {
            ui_.quit();
        } catch (...) {
        }
        answer(res, 200, ok);
    });
}

}  // namespace vamor::insurance_host
