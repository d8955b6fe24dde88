/*
 * Sends the client's requests to the service and turns what can go wrong into exceptions with
 * Chinese text. An Api method copies the base and the sign-in values into a snapshot, fills an
 * Outgoing and runs exchange inside signed_call, which ends the session when its token is refused.
 * exchange opens a connection of its own for the call and throws NetworkError without an answer
 * and ApiError from status 400 up. GET calls first pass through a replaceable operation that
 * wrap_get and wrap_get_bytes can put layers around. The members shared between threads are
 * guarded by mutex_, which is not held while a request runs.
 */
#include "client/http_client.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "client/field_errors.hpp"
#include "client/tk/interp.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace fs = std::filesystem;
namespace {

// ---- Texts ----

struct ZhKey {
    // Has to be lower case, because zh_err lowers the text before it searches and a capital here
    // would not match.
    const char* key;  // lower case
    const char* text;
};

// Searched from the top for a key contained anywhere in the text, and the first hit wins. A more
// specific key has to stand above a general one that can occur in the same message.
constexpr ZhKey kZhKeys[] = {
    {"not found", "接口不存在或服务端未部署该功能，请联系管理员更新服务器"},
    {"method not allowed", "请求方式不正确"},
    {"unauthorized", "未登录或登录已过期，请重新登录"},
    {"forbidden", "没有权限执行此操作"},
    {"internal server error", "服务器内部错误，请稍后重试或联系管理员"},
    {"bad gateway", "网关错误，请检查服务是否正常"},
    {"service unavailable", "服务暂时不可用，请稍后重试"},
    {"connection refused", "无法连接服务器，请检查网络与服务地址"},
    {"timed out", "连接超时，请检查网络后重试"},
    {"timeout", "连接超时，请检查网络后重试"},
    {"connection aborted", "与服务的连接中断，操作可能未完成，请刷新后查看"},
    {"name or service not known", "无法解析服务器地址"},
    {"failed to establish a new connection", "无法连接服务器，请检查网络与服务地址"},
    {"no such table", "数据表尚未创建，请确认服务器已升级到最新版"},
    {"unknown column", "数据库字段不匹配，请确认服务器已升级到最新版"},
    {"field required", "请填写必填项"},
    {"value is not a valid", "填写格式不正确"},
};

// These four serve NetworkError, which knows its kind and needs no search. They repeat sentences
// of the table above, so a change of wording belongs in both places.
constexpr const char* kRefusedText = "无法连接服务器，请检查网络与服务地址";
constexpr const char* kTimeoutText = "连接超时，请检查网络后重试";
constexpr const char* kDnsText = "无法解析服务器地址";
constexpr const char* kBrokenText = "与服务的连接中断，操作可能未完成，请刷新后查看";

// The cast matters where char is signed: a byte of 0x80 or more would be negative there and would
// pass for ASCII.
bool all_ascii(std::string_view s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool has_letter(std::string_view s) {
    for (const char c : s)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return false;
}

// The text form of a value: a string as itself, anything else as JSON text.
std::string text_form(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    // Replaces bytes that are not valid UTF-8 instead of throwing, so that building an error text
    // does not raise a second error.
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// ---- Bodies ----

void encode_into(const Json& v, std::string& out) {
    if (v.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [k, item] : v.items()) {
            if (!first) out += ", ";
            first = false;
            // The key goes through Json so that quotes, backslashes and non-ASCII characters in it
            // are escaped like those of a value.
            out += Json(k).dump(-1, ' ', true, Json::error_handler_t::replace);
            out += ": ";
            encode_into(item, out);
        }
        out += '}';
    } else if (v.is_array()) {
        out += '[';
        bool first = true;
        for (const Json& item : v) {
            if (!first) out += ", ";
            first = false;
            encode_into(item, out);
        }
        out += ']';
    } else {
        out += v.dump(-1, ' ', true, Json::error_handler_t::replace);
    }
}

// The calls differ on an empty body: post, put, del and post_file accept it as an empty object,
// while direct_get and post_multipart pass false, so there it fails as invalid JSON. The parser's
// own exception does not leave this function.
Json parse_answer(const std::string& body, bool empty_is_object, int status) {
    if (body.empty() && empty_is_object) return Json::object();
    try {
        return Json::parse(body);
    } catch (const Json::exception&) {
        throw DecodeError(fmt::format("服务器返回的数据不是有效的 JSON（HTTP {}）", status));
    }
}

std::string read_whole_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::error_code ec;
    // Opening a directory as a stream can succeed on Linux and fail only at the read, hence the
    // separate test. The overload with ec does not throw, so a failing test of the path leaves the
    // decision to the stream.
    if (!in || fs::is_directory(file, ec)) throw ClientError("无法读取文件：" + file.string());
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end of the file is normal; bad() singles out a real read error, which would
    // otherwise send a truncated file as if it were whole.
    if (in.bad()) throw ClientError("无法读取文件：" + file.string());
    return data;
}

// A file's part of a multipart request, read and sent a piece at a time: the file is never held
// whole (a backup of several megabytes goes out in 64 KiB pieces).
httplib::MultipartFormDataProvider file_part(const std::string& field, const fs::path& file) {
    // The stream and the buffer are held by shared pointers because the callback outlives this
    // function and must be copyable, which an ifstream is not. Opening here means that an
    // unreadable file is reported before any connection is made.
    auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
    std::error_code ec;
    if (!*in || fs::is_directory(file, ec)) throw ClientError("无法读取文件：" + file.string());
    auto piece = std::make_shared<std::vector<char>>(std::size_t{1} << 16);
    return {field,
            [in, piece](std::size_t, httplib::DataSink& sink) {
                // Continues where the last read stopped, so the offset argument is not needed. A
                // file of 150000 bytes goes out as 65536, 65536 and 18928 bytes; the short read
                // sets eof and ends the part.
                in->read(piece->data(), static_cast<std::streamsize>(piece->size()));
                if (in->bad()) return false;
                // A read can deliver nothing when the file size is an exact multiple of the piece.
                // The write is then skipped and the part is closed below. Returning false stops
                // the upload.
                if (const auto n = in->gcount(); n > 0 && !sink.write(piece->data(), static_cast<std::size_t>(n))) return false;
                if (in->eof()) sink.done();
                return true;
            },
            file.filename().string(), ""};
}

// ---- URLs ----

struct Target {
    std::string origin;  // scheme://authority, as httplib::Client takes it
    std::string prefix;  // path part of base, prepended to every path
    std::string host;
    // Serves the error texts only; the connection itself takes its port from origin.
    int port = 80;
};

// Splits the base into what httplib needs and what the error texts need. With "server:8080/app"
// after the scheme, host is "server", port 8080 and prefix "/app". path is used for nothing but
// the messages, and a base that cannot be used fails as Kind::other before any connection.
Target parse_base(const std::string& base, const std::string& path) {
    const auto sep = base.find("://");
    if (sep == std::string::npos || sep == 0)
        throw NetworkError(NetworkError::Kind::other, "Invalid URL '" + base + path + "': No scheme supplied");
    const std::string scheme = ascii_lower(base.substr(0, sep));
    if (scheme != "http" && scheme != "https")
        throw NetworkError(NetworkError::Kind::other, "No connection adapters were found for '" + base + path + "'");
    const std::string rest = base.substr(sep + 3);
    const auto slash = rest.find('/');
    // Without a slash the position is npos, and substr then takes the whole rest.
    const std::string authority = rest.substr(0, slash);
    Target t;
    t.prefix = slash == std::string::npos ? std::string() : rest.substr(slash);
    t.port = scheme == "https" ? 443 : 80;
    std::string port_text;
    // An IPv6 address is full of colons, so the brackets mark its end and only a colon right after
    // them starts a port. host is kept without the brackets.
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos)
            throw NetworkError(NetworkError::Kind::other, "Invalid URL '" + base + path + "': Invalid IPv6 URL");
        t.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':') port_text = authority.substr(close + 2);
    } else {
        const auto colon = authority.rfind(':');
        t.host = authority.substr(0, colon);
        if (colon != std::string::npos) port_text = authority.substr(colon + 1);
    }
    if (t.host.empty())
        throw NetworkError(NetworkError::Kind::other, "Invalid URL '" + base + path + "': No host supplied");
    if (!port_text.empty()) {
        int p = 0;
        for (const char c : port_text) {
            // Testing p before it grows keeps it from overflowing: "999999" reaches 99999 after
            // five digits and is refused at the sixth. A port of 0 is refused after the loop.
            if (c < '0' || c > '9' || p > 65535) {
                p = -1;
                break;
            }
            p = p * 10 + (c - '0');
        }
        if (p <= 0 || p > 65535)
            throw NetworkError(NetworkError::Kind::other, "Invalid URL '" + base + path + "': invalid port");
        t.port = p;
    }
    t.origin = scheme + "://" + authority;
    return t;
}

// Asks the system resolver for any address family and drops the addresses, since just the outcome
// counts. The lookup blocks, and throw_network makes it only after a connection has failed.
bool host_resolves(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
    if (result) ::freeaddrinfo(result);
    return rc == 0;
}

// Drops needless zeros, so 5.0 reads "5" and 2.5 stays "2.5".
std::string seconds_text(double s) { return fmt::format("{:g}", s); }

// httplib reports a bare error code: this turns it into one of the failures zh_err translates
// (refused, unknown host, time-out, broken connection), with the raw English text kept for the log.
[[noreturn]] void throw_network(httplib::Error err, const Target& t, double elapsed, double timeout) {
    using Kind = NetworkError::Kind;
    const std::string where = fmt::format("host='{}', port={}", t.host, t.port);
    // httplib reports a read that timed out and one that was cut off by the same code, so the time
    // spent decides. The 0.05 s allow for a clock that stops just short: with a limit of 5 s, a
    // failure after 4.96 s is a time-out and one after 4.9 s a broken connection.
    const bool ran_out = elapsed + 0.05 >= timeout;
    switch (err) {
    case httplib::Error::Connection:
        // A name that cannot be resolved also arrives as Connection, so a second lookup tells it
        // from a server that refuses.
        if (!host_resolves(t.host))
            throw NetworkError(Kind::dns, fmt::format("Failed to resolve '{}' ([Errno -2] Name or service not known)",
                                                      t.host));
        throw NetworkError(Kind::refused, fmt::format("Failed to establish a new connection ({}): "
                                                      "[Errno 111] Connection refused",
                                                      where));
    case httplib::Error::ConnectionTimeout:
        throw NetworkError(Kind::timeout, fmt::format("Connection to {} timed out. (connect timeout={})", where,
                                                      seconds_text(timeout)));
    case httplib::Error::Read:
        if (ran_out)
            throw NetworkError(Kind::timeout,
                               fmt::format("Read timed out. ({}, read timeout={})", where, seconds_text(timeout)));
        throw NetworkError(Kind::broken, "Connection aborted: remote end closed connection without response");
    case httplib::Error::Write:
    // An upload's file part stops sending when the connection breaks under it, which httplib
    // reports as cancelled (nothing here cancels a request otherwise).
    case httplib::Error::Canceled:
        if (ran_out)
            throw NetworkError(Kind::timeout,
                               fmt::format("Write timed out. ({}, write timeout={})", where, seconds_text(timeout)));
        throw NetworkError(Kind::broken, "Connection aborted while sending the request");
    default:
        throw NetworkError(Kind::other, "HTTP client error: " + httplib::to_string(err));
    }
}

// ---- One request ----

enum class Send { get, post, put, del, multipart };

// how decides which members count: body and content_type go with post and put, items and streamed
// with multipart, while get and del use the path and headers alone.
struct Outgoing {
    Send how = Send::get;
    std::string path;  // with query
    HeaderMap headers;
    std::string body;
    std::string content_type;
    httplib::MultipartFormDataItems items;
    httplib::MultipartFormDataProviderItems streamed;  // parts read as they are sent
    double timeout = kJsonTimeout;
};

// Holds copies of what the callers need, so nothing of httplib's result has to outlive exchange. A
// status of 400 or more does not get this far, because exchange throws for it.
struct Answer {
    int status = 0;
    std::string content_type;
    std::string body;
};

void set_timeouts(httplib::Client& cli, double timeout) {
    // A limit of zero or less becomes one millisecond, so the call fails quickly instead of
    // handing httplib a zero or negative time.
    const double t = timeout > 0 ? timeout : 0.001;
    const auto sec = static_cast<time_t>(std::floor(t));
    // The fraction is passed on in microseconds: 2.5 gives 2 s and 500000. Connecting, reading and
    // writing each get the full limit, so a whole call can last longer than timeout.
    const auto usec = static_cast<time_t>(std::llround((t - static_cast<double>(sec)) * 1e6));
    cli.set_connection_timeout(sec, usec);
    cli.set_read_timeout(sec, usec);
    cli.set_write_timeout(sec, usec);
}

// err_text of an answer of `path`: its field errors are named by the labels of that route's form.
std::string answer_text(int status, std::string_view content_type, std::string_view body, std::string_view path) {
    // Tests the beginning only, so a type followed by "; charset=utf-8" is accepted too.
    if (ascii_lower(content_type).rfind("application/json", 0) == 0) {
        Json j;
        bool ok = true;
        try {
            j = Json::parse(body);
        } catch (const Json::exception&) {
            ok = false;
        }
        if (ok && j.is_object()) {
            const auto it = j.find("detail");
            // A list under "detail" holds field errors and needs the path for its labels; any
            // other detail that is not empty is translated as a plain text. This order matters, as
            // an empty list must reach field_errors_text and get its general sentence.
            if (it != j.end() && it->is_array()) return field_errors_text(*it, path);
            if (it != j.end() && truthy(*it)) return zh_err(text_form(*it));
            if (!body.empty()) return zh_err(body);
            return zh_err(fmt::format("HTTP {}", status));
        }
    }
    // Reached when the body is not a JSON object, such as an HTML error page. For 404 and 5xx the
    // page is ignored and a fixed phrase picks the sentence from zh_err's table; for other
    // statuses the body itself is tried.
    if (status == 404) return zh_err("Not Found");
    if (status >= 500) return zh_err("Internal Server Error");
    return zh_err(body.empty() ? fmt::format("HTTP {}", status) : std::string(body));
}

// The field a 422 answer refuses first, from its list of field errors; empty without one.
std::string refused_field(std::string_view content_type, std::string_view body) {
    if (ascii_lower(content_type).rfind("application/json", 0) != 0) return {};
    try {
        // Parses the body a second time, apart from answer_text, which keeps only the sentence. A
        // body that does not parse gives an empty field, so the ApiError with the status is still
        // thrown.
        const Json j = Json::parse(body);
        return j.is_object() ? first_error_field(j.value("detail", Json())) : std::string();
    } catch (const Json::exception&) {
        return {};
    }
}

// Carries out one request from start to end. It takes out by value because the caller hands over
// bodies that can be large.
Answer exchange(const std::string& base, Outgoing out) {
    const Target t = parse_base(base, out.path);
    // A new client for each call means that worker threads share no connection and no time limits.
    httplib::Client cli(t.origin);
    set_timeouts(cli, out.timeout);
    cli.set_keep_alive(false);
    cli.set_tcp_nodelay(true);

    httplib::Headers headers;
    for (auto& [k, v] : out.headers) headers.emplace(k, v);
    // The prefix is added for sending only; the error texts below get out.path, the route as the
    // caller wrote it.
    const std::string path = t.prefix + out.path;

    const auto started = std::chrono::steady_clock::now();
    httplib::Result res = [&] {
        switch (out.how) {
        case Send::get: return cli.Get(path, headers);
        case Send::del: return cli.Delete(path, headers);
        case Send::post: return cli.Post(path, headers, out.body, out.content_type);
        case Send::put: return cli.Put(path, headers, out.body, out.content_type);
        case Send::multipart:
            return out.streamed.empty() ? cli.Post(path, headers, out.items) : cli.Post(path, headers, out.items, out.streamed);
        }
        return httplib::Result{nullptr, httplib::Error::Unknown};
    }();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // An empty result means that no HTTP answer arrived. An answer with an error status is a valid
    // result and is handled further down.
    if (!res) throw_network(res.error(), t, elapsed, out.timeout);

    Answer a;
    a.status = res->status;
    a.content_type = res->get_header_value("Content-Type");
    a.body = std::move(res->body);
    // The refused field is looked up for 422 alone, the status whose detail lists field errors;
    // other errors carry an empty field.
    if (a.status >= 400)
        throw ApiError(a.status, answer_text(a.status, a.content_type, a.body, out.path),
                       a.status == 422 ? refused_field(a.content_type, a.body) : std::string());
    return a;
}

// Headers of a call with a body: Content-Type travels as httplib's own argument, not twice.
HeaderMap without_content_type(HeaderMap h) {
    h.erase("Content-Type");
    return h;
}

// The guard of the header's rule: a call on the Tk thread stops a build with assertions.
void refuse_on_tk_thread([[maybe_unused]] const char* method, [[maybe_unused]] const std::string& path) {
#ifndef NDEBUG
    // Compiled in only without NDEBUG; otherwise the function is empty, which is why its
    // parameters are marked as possibly unused. It aborts instead of throwing, so that no handler
    // for failed requests can swallow the mistake.
    if (!tk::thread_owns_interpreter()) return;
    std::fprintf(stderr, "[vamor] %s %s called on the Tk thread: the window would freeze until it answers\n", method,
                 path.c_str());
    std::abort();
#endif
}

bool ends_with_zip(const std::string& name) {
    const std::string lower = ascii_lower(name);
    // The length test comes first because size() - 4 would wrap round for a shorter name. "A.ZIP"
    // matches, "zip" does not.
    return lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".zip") == 0;
}

}  // namespace

// ---- Errors and texts ----

NetworkError::NetworkError(Kind kind, std::string raw)
    : ClientError([&]() -> std::string {
          // Runs while the base class is being built, before the members. So zh_err still sees raw
          // whole, and the move into raw_ comes afterwards.
          switch (kind) {
          case Kind::refused: return kRefusedText;
          case Kind::dns: return kDnsText;
          case Kind::timeout: return kTimeoutText;
          case Kind::broken: return kBrokenText;
          default: return zh_err(raw);
          }
      }()),
      kind_(kind),
      raw_(std::move(raw)) {}

// Decides in steps: an empty text gets a general sentence, a text with Chinese is kept, then the
// table is searched. What is left is shown behind 操作失败 if it is short ASCII with a letter in it,
// and unchanged otherwise.
std::string zh_err(std::string_view text) {
    const std::string t = trim(text);
    if (t.empty()) return "请求失败";
    if (has_cjk(t)) return t;
    const std::string lower = ascii_lower(t);
    for (const ZhKey& k : kZhKeys)
        if (lower.find(k.key) != std::string::npos) return k.text;
    // The limit keeps a long body, such as a page of markup, from being dressed up as a message,
    // and a text of digits or signs alone gets no prefix either.
    if (all_ascii(t) && has_letter(t) && t.size() < 120) return "操作失败：" + t;
    return t;
}

std::string err_text(int status, std::string_view content_type, std::string_view body) {
    // With an empty path no route piece can match, so field errors get the common labels.
    return answer_text(status, content_type, body, {});
}

std::string encode_body(const Json& data) {
    std::string out;
    encode_into(data, out);
    return out;
}

std::string with_query(std::string path, const Params& params) {
    if (params.empty()) return path;
    // A path that already has a query is extended: "/api/x?a=1" with b=2 becomes "/api/x?a=1&b=2".
    path += path.find('?') == std::string::npos ? '?' : '&';
    bool first = true;
    for (const auto& [k, v] : params) {
        if (!first) path += '&';
        first = false;
        path += percent_encode(k) + "=" + percent_encode(v);
    }
    return path;
}

// Works byte by byte on UTF-8 and keeps only letters, digits and - _ . ~ as they are. 村 becomes
// %E6%9D%91 and a blank %20, not a plus sign.
std::string percent_encode(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Three characters per byte is the worst case, so the string does not have to grow in the
    // loop.
    out.reserve(s.size() * 3);
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

// ---- Api ----

Api::Api(std::string base) {
    set_base(std::move(base));
    // The innermost operation, around which wrappers are laid later. It captures this, so it is
    // valid only while this very object lives at its address.
    get_op_ = [this](const std::string& path, const Params& params, std::optional<double> timeout) {
        return direct_get(path, params, timeout);
    };
    get_bytes_op_ = [this](const std::string& path, const Params& params, double timeout) {
        return direct_get_bytes(path, params, timeout);
    };
}

// Returns a copy made under the lock; a reference could change under the reader when another
// thread sets a new value.
std::string Api::base() const {
    std::lock_guard lock(mutex_);
    return base_;
}

// Trailing slashes go because every path is appended directly: a base ending in "/app//" is stored
// ending in "/app", and a path such as "/api/x" then follows without a double slash.
void Api::set_base(std::string base) {
    std::string b = trim(base);
    while (!b.empty() && b.back() == '/') b.pop_back();
    std::lock_guard lock(mutex_);
    base_ = std::move(b);
}

std::string Api::token() const {
    std::lock_guard lock(mutex_);
    return token_;
}

void Api::set_token(std::string token) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
}

std::string Api::portal_unlock() const {
    std::lock_guard lock(mutex_);
    return portal_unlock_;
}

void Api::set_portal_unlock(std::string value) {
    std::lock_guard lock(mutex_);
    portal_unlock_ = std::move(value);
}

// Takes all three values under one lock, so a request cannot mix the token from before a change
// with the unlock value from after it. The copy also lets signed_call see later which token was
// sent.
Api::Snapshot Api::snapshot() const {
    std::lock_guard lock(mutex_);
    return {base_, token_, portal_unlock_};
}

// The handler is called from signed_call on the thread of the failed request and while mutex_ is
// held. It should return quickly and not call back into methods that take that mutex.
void Api::on_sign_in_refused(SignInRefused handler) {
    std::lock_guard lock(mutex_);
    sign_in_refused_ = std::move(handler);
}

// Runs send once and lets its exceptions through; it adds only the end of the session on a 401. If
// two requests with the same token are refused, the first clears token_ and the second finds it
// different, so the handler runs once. After a new sign-in, a late 401 for the old token changes
// nothing.
template <class Send>
auto Api::signed_call(const Snapshot& s, Send send) const {
    try {
        return send();
    } catch (const ApiError& e) {
        if (e.status() == 401 && !s.token.empty()) {
            std::lock_guard lock(mutex_);
            // Only the session whose token was refused ends, and only once.
            if (token_ == s.token) {
                token_.clear();
                portal_unlock_.clear();
                if (sign_in_refused_) sign_in_refused_(e.what());
            }
        }
        // The caller still gets the error, whether or not the session was ended.
        throw;
    }
}

namespace {
// Leaves out headers whose value is empty, so a call before sign-in carries no Authorization at
// all. json_mode is false for raw downloads and for multipart, where httplib sets the type with
// its boundary.
HeaderMap headers_of(const std::string& token, const std::string& unlock, bool json_mode) {
    HeaderMap h;
    if (json_mode) h.emplace("Content-Type", "application/json");
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    if (!unlock.empty()) h.emplace("X-Portal-Unlock", unlock);
    return h;
}
}  // namespace

HeaderMap Api::headers(bool json_mode) const {
    const Snapshot s = snapshot();
    return headers_of(s.token, s.portal_unlock, json_mode);
}

// Copies the operation under the lock and runs it after release. A slow request thus blocks no
// other thread, a wrapper may read base or token, and a wrapper installed meanwhile affects the
// next call, not this one.
Json Api::get(const std::string& path, const Params& params, std::optional<double> timeout) const {
    refuse_on_tk_thread("GET", path);
    GetOp op;
    {
        std::lock_guard lock(mutex_);
        op = get_op_;
    }
    return op(path, params, timeout);
}

// Follows the same steps as get, with an operation and wrappers of its own.
std::string Api::get_bytes(const std::string& path, const Params& params, double timeout) const {
    refuse_on_tk_thread("GET", path);
    GetBytesOp op;
    {
        std::lock_guard lock(mutex_);
        op = get_bytes_op_;
    }
    return op(path, params, timeout);
}

// The real GET beneath the wrappers. The thread test is repeated here for a path that does not
// come through get.
Json Api::direct_get(const std::string& path, const Params& params, std::optional<double> timeout) const {
    refuse_on_tk_thread("GET", path);
    const Snapshot s = snapshot();
    Outgoing out;
    out.how = Send::get;
    out.path = with_query(path, params);
    out.headers = headers_of(s.token, s.portal_unlock, true);
    out.timeout = timeout.value_or(kJsonTimeout);
    // Moving out is sound because signed_call invokes the lambda a single time; a retry added
    // there would send an emptied request.
    const Answer a = signed_call(s, [&] { return exchange(s.base, std::move(out)); });
    return parse_answer(a.body, false, a.status);
}

// Returns the body as it came, without parsing, so an empty file is a valid result here.
std::string Api::direct_get_bytes(const std::string& path, const Params& params, double timeout) const {
    refuse_on_tk_thread("GET", path);
    const Snapshot s = snapshot();
    Outgoing out;
    out.how = Send::get;
    out.path = with_query(path, params);
    out.headers = headers_of(s.token, s.portal_unlock, false);
    out.timeout = timeout;
    return signed_call(s, [&] { return exchange(s.base, std::move(out)); }).body;
}

namespace {
// A POST or PUT of a JSON body: encode_body(data), or "{}" when data is null or empty.
Outgoing json_body_call(Send how, const std::string& path, const Json& data, const std::string& token,
                        const std::string& unlock, double timeout) {
    Outgoing out;
    out.how = how;
    out.path = path;
    out.headers = without_content_type(headers_of(token, unlock, true));
    // The service gets a JSON object even when there is nothing to send, so the body matches the
    // announced content type.
    out.body = truthy(data) ? encode_body(data) : std::string("{}");
    out.content_type = "application/json";
    out.timeout = timeout;
    return out;
}
}  // namespace

Json Api::post(const std::string& path, const Json& data, double timeout) const {
    refuse_on_tk_thread("POST", path);
    const Snapshot s = snapshot();
    const Answer a = signed_call(s, [&] {
        return exchange(s.base, json_body_call(Send::post, path, data, s.token, s.portal_unlock, timeout));
    });
    return parse_answer(a.body, true, a.status);
}

Json Api::put(const std::string& path, const Json& data, double timeout) const {
    refuse_on_tk_thread("PUT", path);
    const Snapshot s = snapshot();
    const Answer a = signed_call(s, [&] {
        return exchange(s.base, json_body_call(Send::put, path, data, s.token, s.portal_unlock, timeout));
    });
    return parse_answer(a.body, true, a.status);
}

// For a JSON request that is answered with a file: sent like post, but the answer is handed on
// unparsed.
std::string Api::post_bytes(const std::string& path, const Json& data, double timeout) const {
    refuse_on_tk_thread("POST", path);
    const Snapshot s = snapshot();
    return signed_call(s, [&] {
        return exchange(s.base, json_body_call(Send::post, path, data, s.token, s.portal_unlock, timeout));
    }).body;
}

// Sends no body; an empty answer counts as success and gives an empty object.
Json Api::del(const std::string& path, double timeout) const {
    refuse_on_tk_thread("DELETE", path);
    const Snapshot s = snapshot();
    Outgoing out;
    out.how = Send::del;
    out.path = path;
    out.headers = headers_of(s.token, s.portal_unlock, true);
    out.timeout = timeout;
    const Answer a = signed_call(s, [&] { return exchange(s.base, std::move(out)); });
    return parse_answer(a.body, true, a.status);
}

Json Api::post_file(const std::string& path, const fs::path& file, double timeout,
                    const std::optional<std::string>& mime) const {
    refuse_on_tk_thread("POST", path);
    const std::string name = file.filename().string();
    // Reads the file before anything is sent, so an unreadable one fails without a request. The
    // whole content is held in memory, unlike in post_multipart.
    std::string bytes = read_whole_file(file);
    // A type given by the caller wins; otherwise a name ending in .zip is sent as a zip archive
    // and any other name as an Excel workbook.
    const std::string type = mime ? *mime
                             : ends_with_zip(name)
                                 ? std::string("application/zip")
                                 : std::string("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    const Snapshot s = snapshot();
    Outgoing out;
    out.how = Send::multipart;
    out.path = path;
    out.headers = headers_of(s.token, s.portal_unlock, false);
    out.items.push_back({"file", std::move(bytes), name, type});
    out.timeout = timeout;
    const Answer a = signed_call(s, [&] { return exchange(s.base, std::move(out)); });
    return parse_answer(a.body, true, a.status);
}

Json Api::post_multipart(const std::string& path, const Params& data, const fs::path& file,
                         const std::string& file_field, double timeout) const {
    refuse_on_tk_thread("POST", path);
    const Snapshot s = snapshot();
    Outgoing out;
    out.how = Send::multipart;
    out.path = path;
    out.headers = headers_of(s.token, s.portal_unlock, false);
    // An empty file name and type make an entry a plain form value, not a file.
    for (const auto& [k, v] : data) out.items.push_back({k, v, "", ""});
    // The file goes out after the form values and in pieces, so its size does not decide how much
    // memory is used.
    out.streamed.push_back(file_part(file_field, file));
    out.timeout = timeout;
    const Answer a = signed_call(s, [&] { return exchange(s.base, std::move(out)); });
    return parse_answer(a.body, false, a.status);
}

// The wrapper runs outside mutex_ (it may read base or token); wrap_mutex_ keeps two installs
// from wrapping the same op and losing one of them.
bool Api::wrap_get(const std::string& flag, const std::function<GetOp(GetOp inner)>& wrapper) {
    // Takes wrap_mutex_ first and mutex_ inside it; keep this order, as the reverse elsewhere
    // could deadlock. The wrapper installed last becomes the outermost layer.
    std::lock_guard install(wrap_mutex_);
    GetOp inner;
    {
        std::lock_guard lock(mutex_);
        // A known flag ends the call before the wrapper is invoked, so installing twice does no
        // harm. flags_ is shared with wrap_get_bytes, so a feature that wraps both needs two
        // different flags.
        if (flags_.count(flag)) return false;
        inner = get_op_;
    }
    // If the wrapper throws, neither the flag nor the operation has been changed and the install
    // can be tried again.
    GetOp wrapped = wrapper(std::move(inner));
    std::lock_guard lock(mutex_);
    flags_.insert(flag);
    get_op_ = std::move(wrapped);
    return true;
}

// The counterpart of wrap_get for raw downloads, with the same locks in the same order.
bool Api::wrap_get_bytes(const std::string& flag, const std::function<GetBytesOp(GetBytesOp inner)>& wrapper) {
    std::lock_guard install(wrap_mutex_);
    GetBytesOp inner;
    {
        std::lock_guard lock(mutex_);
        if (flags_.count(flag)) return false;
        inner = get_bytes_op_;
    }
    GetBytesOp wrapped = wrapper(std::move(inner));
    std::lock_guard lock(mutex_);
    flags_.insert(flag);
    get_bytes_op_ = std::move(wrapped);
    return true;
}

bool Api::has_flag(const std::string& flag) const {
    std::lock_guard lock(mutex_);
    return flags_.count(flag) > 0;
}

// Built at the first call; C++ guarantees that threads arriving together wait for one construction
// and get the same object.
Api& api() {
    // Never destroyed: detached workers may still be calling it while the process exits.
    static Api* const instance = new Api();
    return *instance;
}

}  // namespace vamor::client
