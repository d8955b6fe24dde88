// Api: the desktop client's one HTTP client of the data service. It carries the base address, the
// bearer token and the portal unlock token, sends JSON, multipart and download calls with fixed
// time-outs, and turns every failure into one Chinese sentence (the what() of the exception).
//
// Thread-safe: any number of workers may call it at once while the token changes. Each call
// copies base, token and unlock token under the lock and then talks over its own connection, so a
// request sees either the old or the new value of each field, never a mix.
//
// Never called on the Tk thread: a call waits for its answer (up to its time-out) and that thread
// draws every window, which would freeze meanwhile; pages call through ui().run_async. Builds with
// assertions (no NDEBUG: the test build) abort on such a call, naming it, so that every test that
// reaches one fails; a user's build (NDEBUG) never stops for it. A thread is the Tk thread while it
// owns an interpreter (tk::thread_owns_interpreter): workers and a program without a window are not
// concerned. No call on the Tk thread is exempt, none is quick enough: the start-up's too go
// through run_async once the interpreter exists.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"

namespace vamor::client {

// The data service inside the desktop, and the HTTP client's initial base address.
inline constexpr const char* LOCAL_API_URL = "http://127.0.0.1:18765";
inline constexpr const char* DEFAULT_API = LOCAL_API_URL;

// Query parameters in the order given.
using Params = std::vector<std::pair<std::string, std::string>>;
using HeaderMap = std::map<std::string, std::string>;

// Every failure of a call. what() is the Chinese sentence for a message box.
class ClientError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The service answered with HTTP status 400 or more; what() is err_text() of that answer. field()
// is the code of the field a refused input (422) is about first, else empty.
class ApiError : public ClientError {
public:
    ApiError(int status, const std::string& message, std::string field = {})
        : ClientError(message), status_(status), field_(std::move(field)) {}
    int status() const noexcept { return status_; }
    const std::string& field() const noexcept { return field_; }

private:
    int status_;
    std::string field_;
};

// No answer came: the connection was refused or broken, the host has no address, or a time-out ran
// out. raw() is the failure in English (with host and port); what() is its Chinese sentence.
class NetworkError : public ClientError {
public:
    enum class Kind { refused, dns, timeout, broken, other };
    NetworkError(Kind kind, std::string raw);
    Kind kind() const noexcept { return kind_; }
    const std::string& raw() const noexcept { return raw_; }

private:
    Kind kind_;
    std::string raw_;
};

// A success answer whose body is not the JSON the operation needs.
class DecodeError : public ClientError {
public:
    using ClientError::ClientError;
};

// A failure text in Chinese: known English failures (network errors, HTTP reasons) become their
// Chinese sentence; Chinese text and anything unknown stay as they are.
std::string zh_err(std::string_view text);
// The Chinese text of a failed answer, from its status, Content-Type and body (the service's
// `detail`; a 422 list of field errors becomes one sentence).
std::string err_text(int status, std::string_view content_type, std::string_view body);
// Request body text: JSON with ", " and ": " separators and every non-ASCII character as \u escape.
std::string encode_body(const Json& data);
// `s` with every byte but ASCII letters, digits and "-_.~" written as %XX: one query value or one
// path segment.
std::string percent_encode(std::string_view s);
// `path` with `params` as its query, as a request asks it.
std::string with_query(std::string path, const Params& params);

// Default time-outs in seconds; each bounds the connection and every wait for data.
inline constexpr double kJsonTimeout = 30;
inline constexpr double kBytesTimeout = 60;
inline constexpr double kUploadTimeout = 120;

class Api {
public:
    // The operation slots that run-time extensions wrap (the offline cache wraps get, the export
    // age fix wraps get_bytes).
    using GetOp = std::function<Json(const std::string& path, const Params& params, std::optional<double> timeout)>;
    using GetBytesOp = std::function<std::string(const std::string& path, const Params& params, double timeout)>;

    explicit Api(std::string base = DEFAULT_API);
    Api(const Api&) = delete;
    Api& operator=(const Api&) = delete;

    // Scheme, host, port (and optional path prefix) of the service; trailing '/' removed.
    std::string base() const;
    void set_base(std::string base);
    // Bearer token of the signed-in user; empty = signed out.
    std::string token() const;
    void set_token(std::string token);
    // Portal unlock token, sent as X-Portal-Unlock once set.
    std::string portal_unlock() const;
    void set_portal_unlock(std::string value);

    // Told when the service refuses the signed-in session (status 401 to a call that carried the
    // token in use: it expired, a new signing secret was set, the account was disabled), with the
    // service's words. The token and the unlock value are dropped first, so that it is told once
    // per session: the calls still under way with that token, and the later ones, are refused
    // without telling it again. Called on the thread of the refused call, before that call
    // throws, under the client's lock (it must only hand the news on, never call this client).
    using SignInRefused = std::function<void(const std::string& message)>;
    void on_sign_in_refused(SignInRefused handler);

    // Content-Type "application/json" when json_mode; Authorization "Bearer <token>" and
    // X-Portal-Unlock when those are set.
    HeaderMap headers(bool json_mode = true) const;

    // Every path begins with "/api/" and is appended to base unchanged. A status >= 400 throws
    // ApiError; no answer throws NetworkError; a body that is not the JSON needed throws DecodeError.

    // GET through the get slot; the answer's JSON (an empty or non-JSON body is a failure).
    // Time-out 30 s unless given.
    Json get(const std::string& path, const Params& params = {}, std::optional<double> timeout = std::nullopt) const;
    // POST of encode_body(data), or "{}" when data is null or empty; an empty answer gives {}.
    Json post(const std::string& path, const Json& data = nullptr, double timeout = kJsonTimeout) const;
    Json put(const std::string& path, const Json& data = nullptr, double timeout = kJsonTimeout) const;
    Json del(const std::string& path, double timeout = kJsonTimeout) const;
    // POST of a JSON body like post(); the raw answer body (a workbook the service builds from the
    // body's choices).
    std::string post_bytes(const std::string& path, const Json& data, double timeout = kBytesTimeout) const;
    // GET through the get_bytes slot, without Content-Type; the raw body (xlsx, images, …).
    std::string get_bytes(const std::string& path, const Params& params = {}, double timeout = kBytesTimeout) const;
    // Multipart with one part "file": the file's base name and bytes, content type `mime`, else
    // "application/zip" for a name ending in ".zip" (any case), else the xlsx type. An empty
    // answer gives {}. Throws ClientError before sending when the file cannot be read.
    Json post_file(const std::string& path, const std::filesystem::path& file, double timeout = kUploadTimeout,
                   const std::optional<std::string>& mime = std::nullopt) const;
    // Multipart: one text part per entry of `data`, then the file as part `file_field` (base name,
    // bytes, no content type), read and sent a piece at a time. An empty answer is a failure.
    // Throws ClientError before sending when the file cannot be opened.
    Json post_multipart(const std::string& path, const Params& data, const std::filesystem::path& file,
                        const std::string& file_field = "file", double timeout = kUploadTimeout) const;

    // The unwrapped operations, for the wrappers to call.
    Json direct_get(const std::string& path, const Params& params, std::optional<double> timeout) const;
    std::string direct_get_bytes(const std::string& path, const Params& params, double timeout) const;

    // Installs `wrapper(current op)` as the new op, once per `flag` (a version-tagged hook flag such
    // as "_vamor_offline_search_v6"). False when the flag was already installed.
    bool wrap_get(const std::string& flag, const std::function<GetOp(GetOp inner)>& wrapper);
    bool wrap_get_bytes(const std::string& flag, const std::function<GetBytesOp(GetBytesOp inner)>& wrapper);
    bool has_flag(const std::string& flag) const;

private:
    struct Snapshot {
        std::string base, token, portal_unlock;
    };
    Snapshot snapshot() const;
    // `send()`, the exchange of a call made with `s`; a 401 to it ends the sign-in (on_sign_in_refused).
    template <class Send>
    auto signed_call(const Snapshot& s, Send send) const;

    mutable std::mutex mutex_;  // guards every field below
    std::mutex wrap_mutex_;     // serialises wrap_get / wrap_get_bytes
    std::string base_;
    // Mutable: any call, const as it is, drops a token that the service refused.
    mutable std::string token_;
    mutable std::string portal_unlock_;
    GetOp get_op_;
    GetBytesOp get_bytes_op_;
    SignInRefused sign_in_refused_;
    std::set<std::string> flags_;
};

// The client's one instance (base DEFAULT_API), made on first use and kept to the end of the process.
Api& api();

}  // namespace vamor::client
