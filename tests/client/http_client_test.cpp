// The HTTP client of the data service: the Chinese texts of failures, request bodies
// and headers, then real calls — against small local servers for the shapes the service never
// answers with (HTML errors, sleeping routes, dropped connections), and against the real service.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "api/app.hpp"
#include "client/http_client.hpp"
#include "support/api_fixture.hpp"
#include "support/test_storage.hpp"

namespace vamor::client {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ApiOptions;
using test::ApiServer;
using test::As;
using test::TempDir;

// Full sentences shared by the tests below and compared exactly, so a change of wording in the
// client must be repeated here.
constexpr const char* kRefused = "无法连接服务器，请检查网络与服务地址";
constexpr const char* kTimedOut = "连接超时，请检查网络后重试";
constexpr const char* kBroken = "与服务的连接中断，操作可能未完成，请刷新后查看";
// Expected for a bare "Not Found" and for a 404 whose body is HTML or empty; a 404 with its own
// Chinese detail keeps that detail instead.
constexpr const char* kNotFound = "接口不存在或服务端未部署该功能，请联系管理员更新服务器";

// ---- English failures in Chinese (zh_err) ----

TEST(ZhErr, TableRowsInOrder) {
    // Each row pairs a raw failure text with the sentence it must become. Rows such as "502 Bad
    // Gateway" or the sqlite3 one show that the key may stand in the middle of a longer text.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Not Found", kNotFound},
        {"405 Method Not Allowed", "请求方式不正确"},
        {"401 Client Error: Unauthorized for url", "未登录或登录已过期，请重新登录"},
        {"Forbidden", "没有权限执行此操作"},
        {"Internal Server Error", "服务器内部错误，请稍后重试或联系管理员"},
        {"502 Bad Gateway", "网关错误，请检查服务是否正常"},
        {"Service Unavailable", "服务暂时不可用，请稍后重试"},
        {"[Errno 111] Connection refused", kRefused},
        {"Read timed out. (read timeout=30)", kTimedOut},
        {"socket timeout", kTimedOut},
        {"Connection aborted: remote end closed connection without response", kBroken},
        {"('Connection aborted.', ConnectionResetError(104, 'Connection reset by peer'))", kBroken},
        {"[Errno -2] Name or service not known", "无法解析服务器地址"},
        {"Failed to establish a new connection: [Errno 113] No route to host", kRefused},
        {"(sqlite3.OperationalError) no such table: notices", "数据表尚未创建，请确认服务器已升级到最新版"},
        {"(1054, \"Unknown column 'x' in 'field list'\")", "数据库字段不匹配，请确认服务器已升级到最新版"},
        {"name: Field required", "请填写必填项"},
        {"age: value is not a valid integer", "填写格式不正确"},
        // The first key that occurs decides: "not found" is checked before "timed out".
        {"not found after the request timed out", kNotFound},
    };
    // The input is streamed into the failure message, since all rows share this one line and a
    // wrong row could not be told apart otherwise.
    for (const auto& [text, expected] : cases) EXPECT_EQ(zh_err(text), expected) << text;
}

// Covers what falls past the table: blank input, text that is already readable, and unknown
// English, which is shown behind a prefix rather than dropped.
TEST(ZhErr, EmptyChineseAndFallbacks) {
    EXPECT_EQ(zh_err(""), "请求失败");
    // Blanks are trimmed before the emptiness check, so whitespace alone gets the same sentence as
    // "".
    EXPECT_EQ(zh_err("  \n\t "), "请求失败");
    // Chinese text comes back trimmed but without the prefix that unknown English gets.
    EXPECT_EQ(zh_err("  居民不存在  "), "居民不存在");
    EXPECT_EQ(zh_err("Not Found：居民"), "Not Found：居民");  // Chinese text is never translated again
    EXPECT_EQ(zh_err("I'm a teapot"), "操作失败：I'm a teapot");
    EXPECT_EQ(zh_err("HTTP 418"), "操作失败：HTTP 418");
    EXPECT_EQ(zh_err("12345"), "12345");         // no letter
    EXPECT_EQ(zh_err("Ошибка"), "Ошибка");       // not ASCII
    // The two lengths sit on either side of the limit: 119 ASCII letters still get the prefix, 120
    // come back unchanged.
    const std::string short_text(119, 'x');
    const std::string long_text(120, 'x');
    EXPECT_EQ(zh_err(short_text), "操作失败：" + short_text);
    EXPECT_EQ(zh_err(long_text), long_text);
}

// ---- the text of a failed answer (err_text) ----

TEST(ErrText, JsonDetails) {
    const char* json = "application/json";
    EXPECT_EQ(err_text(400, json, R"({"detail":"居民不存在"})"), "居民不存在");
    // A Chinese detail wins over the status: the same 404 with the detail "Not Found" on the next
    // line gives the general not-found sentence. That line also shows that a charset parameter
    // does not stop the body from being read as JSON.
    EXPECT_EQ(err_text(404, json, R"({"detail":"居民不存在"})"), "居民不存在");
    EXPECT_EQ(err_text(404, "application/json; charset=utf-8", R"({"detail":"Not Found"})"), kNotFound);
    EXPECT_EQ(err_text(401, json, R"({"detail":"未登录"})"), "未登录");
    // An empty detail counts as no detail, so the whole body goes behind the prefix, just as for
    // an object without that key.
    EXPECT_EQ(err_text(400, json, R"({"detail":""})"), R"(操作失败：{"detail":""})");
    EXPECT_EQ(err_text(400, json, R"({"other":1})"), R"(操作失败：{"other":1})");
    // A detail that is itself an object is shown as its JSON text, without the outer object around
    // it.
    EXPECT_EQ(err_text(400, json, R"({"detail":{"code":7}})"), R"(操作失败：{"code":7})");
    EXPECT_EQ(err_text(500, json, "[1,2]"), "服务器内部错误，请稍后重试或联系管理员");  // JSON, but no object
    // The content type promises JSON but the body does not parse; it is then handled as plain text
    // instead of raising an error.
    EXPECT_EQ(err_text(400, json, "{broken"), "操作失败：{broken");
}

TEST(ErrText, FieldErrorListsGoThroughTheFieldMapping) {
    const char* json = "application/json";
    // The sentence is put together from the entry: "title" in loc gives the field's Chinese name,
    // the max_length type gives the kind of error, and the 200 has to come out of it as the limit.
    EXPECT_EQ(err_text(422, json, R"({"detail":[{"loc":["body","title"],"msg":"ensure this value has at most 200 characters",)"
                                  R"("type":"value_error.any_str.max_length"}]})"),
              "标题不能超过 200 个字");
    // An empty list leaves no field to name, so a general sentence stands in and the user does not
    // see "[]".
    EXPECT_EQ(err_text(422, json, R"({"detail":[]})"), "提交的内容不正确");
}

TEST(ErrText, NonJsonAnswers) {
    // The HTML must not reach the user: for a 404 whose body is no JSON the status alone decides
    // the sentence.
    EXPECT_EQ(err_text(404, "text/html", "<html><body>Not here</body></html>"), kNotFound);
    EXPECT_EQ(err_text(500, "text/plain", "Traceback …"), "服务器内部错误，请稍后重试或联系管理员");
    // Server errors need neither a content type nor a body to get their sentence.
    EXPECT_EQ(err_text(503, "", ""), "服务器内部错误，请稍后重试或联系管理员");
    EXPECT_EQ(err_text(400, "text/plain", "bad thing"), "操作失败：bad thing");
    // With an empty body, "HTTP 403" is built from the status and gets the same prefix as the
    // "HTTP 418" case of zh_err.
    EXPECT_EQ(err_text(403, "text/plain", ""), "操作失败：HTTP 403");
    EXPECT_EQ(err_text(409, "text/plain", "冲突"), "冲突");
}

// ---- Bodies and headers ----

TEST(EncodeBody, PythonSeparatorsAndAsciiEscapes) {
    Json j = Json::object();
    j["name"] = "张三";
    j["n"] = 1;
    // Covers each kind of value at once. The emoji U+1F600 does not fit in four hex digits and
    // must be written as the surrogate pair d83d, de00, while é needs the single escape 00e9.
    j["list"] = Json::array({1, 2.5, nullptr, true, Json::object({{"k", "é😀"}})});
    j["empty"] = Json::object();
    // The comparison is on exact text, so it also fixes the blank after each comma and colon, and
    // the keys in the order they were added: name, n, list, empty.
    EXPECT_EQ(encode_body(j),
              R"({"name": "\u5f20\u4e09", "n": 1, "list": [1, 2.5, null, true, {"k": "\u00e9\ud83d\ude00"}], "empty": {}})");
    EXPECT_EQ(encode_body(Json::array()), "[]");
}

TEST(Headers, TokenAndUnlock) {
    // Nothing is sent in this test; the address merely has to be well formed for the headers to be
    // built.
    Api a("http://127.0.0.1:1");
    // The flag asks for the JSON content type. Without it, and with no token or unlock value set,
    // the map is empty.
    EXPECT_TRUE(a.headers(false).empty());
    EXPECT_EQ(a.headers(true), (HeaderMap{{"Content-Type", "application/json"}}));
    a.set_token("tok");
    a.set_portal_unlock("unl");
    EXPECT_EQ(a.headers(false), (HeaderMap{{"Authorization", "Bearer tok"}, {"X-Portal-Unlock", "unl"}}));
    EXPECT_EQ(a.headers(true).size(), 3u);
    // Setting an empty token signs out: the Authorization header disappears altogether instead of
    // being sent as "Bearer " with nothing behind it. The unlock value is independent and stays.
    a.set_token("");
    EXPECT_EQ(a.headers(false), (HeaderMap{{"X-Portal-Unlock", "unl"}}));
}

TEST(Api, BaseAndTheOneInstance) {
    EXPECT_EQ(api().base(), LOCAL_API_URL);
    // Two calls must give the same address, or a token set through one would be missing from the
    // other.
    EXPECT_EQ(&api(), &api());
    Api a;
    EXPECT_EQ(a.base(), "http://127.0.0.1:18765");
    // Blanks around the address and the final slash are removed, so a path such as "/api/me" can
    // follow without a double slash.
    a.set_base(" http://10.0.0.5:18765/ ");
    EXPECT_EQ(a.base(), "http://10.0.0.5:18765");
}

// ---- A local server for the shapes the real service never sends ----

class LocalServer {
public:
    // Public so that a test can register its routes; they have to be in place before start(),
    // which begins to serve them from another thread.
    httplib::Server svr;

    // Returns void because the ASSERT macros leave the function with a plain return. Listening
    // blocks its caller, so it gets its own thread.
    void start() {
        // The system picks a free port, so tests running side by side do not collide. Binding
        // comes before the thread starts, so base() has the real port once start() returns.
        port_ = svr.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { svr.listen_after_bind(); });
        // Waits until the server accepts calls, for about a second at the most: 500 turns of 2 ms.
        for (int i = 0; i < 500 && !svr.is_running(); ++i) std::this_thread::sleep_for(2ms);
        ASSERT_TRUE(svr.is_running());
    }
    // stop() makes the listening call return, which the join then waits for; destroying a thread
    // that is still joinable would end the process. The check covers a start() that gave up before
    // creating the thread.
    ~LocalServer() {
        svr.stop();
        if (thread_.joinable()) thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int port_ = -1;
    std::thread thread_;
};

// Echoes what arrived: method, path, query, the three headers the client sets, and the body.
void echo(const httplib::Request& rq, httplib::Response& res) {
    Json params = Json::object();
    // Parameters arrive as a multimap, so if a key is repeated its last value is the one echoed.
    for (const auto& [k, v] : rq.params) params[k] = v;
    Json out = Json::object();
    out["method"] = rq.method;
    out["path"] = rq.path;
    out["params"] = params;
    // A missing header becomes null rather than "", so a test can tell a header that was not sent
    // from one sent empty. The two below work the same way.
    out["content_type"] = rq.has_header("Content-Type") ? Json(rq.get_header_value("Content-Type")) : Json(nullptr);
    out["authorization"] = rq.has_header("Authorization") ? Json(rq.get_header_value("Authorization")) : Json(nullptr);
    out["unlock"] = rq.has_header("X-Portal-Unlock") ? Json(rq.get_header_value("X-Portal-Unlock")) : Json(nullptr);
    // The body goes back as a string, unparsed, so tests can check the exact bytes sent, including
    // blanks and escapes.
    out["body"] = rq.body;
    res.set_content(out.dump(), "application/json");
}

// Uploaded bytes need not be valid UTF-8, which a JSON string requires, so the upload route
// reports them as hex. Each byte gives two digits, high half first: 0x89 becomes "89".
std::string to_hex(const std::string& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        out += kHex[(static_cast<unsigned char>(c) >> 4) & 0xF];
        out += kHex[static_cast<unsigned char>(c) & 0xF];
    }
    return out;
}

// Finds a port where nothing listens: the system assigns a free one, the number is read back, and
// the socket is closed without ever listening, so a connection there is refused.
int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the system to choose; getsockname below then fills in the number chosen.
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    // The socket address holds the port in network byte order, while the URL built from it needs
    // the host's number.
    return ntohs(addr.sin_port);
}

// Every test gets a new server on its own port and a new client, so tokens, wrappers and counts do
// not leak from one test to the next.
class LocalHttp : public ::testing::Test {
protected:
    LocalServer server;
    // Counts the POST calls that reach /api/empty. It is atomic because the handler runs on a
    // server thread while the test reads it.
    std::atomic<int> hits{0};

    // The order matters: routes first, then start(), and the client's address last, because the
    // port is unknown until the server is bound.
    void SetUp() override {
        auto& s = server.svr;
        s.Get("/api/echo", echo);
        s.Post("/api/echo", echo);
        s.Put("/api/echo", echo);
        s.Delete("/api/echo", echo);
        // The same handler under a longer path, for a base address that has a path of its own.
        s.Get("/prefix/api/echo", echo);
        s.Get("/api/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
        s.Post("/api/empty", [this](const httplib::Request&, httplib::Response& res) {
            ++hits;
            res.status = 200;
        });
        s.Put("/api/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        s.Delete("/api/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
        s.Get("/api/html", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html>hello</html>", "text/html");
        });
        s.Get("/api/bytes", [](const httplib::Request& rq, httplib::Response& res) {
            // The explicit length is needed because the first byte is zero: built from the bare
            // literal, the string would be empty.
            std::string data("\x00\x01\xff\x89PNG\r\n\x1a\n", 10);
            // The tail records whether the request had a Content-Type, since this answer is raw
            // bytes and cannot carry the header as JSON does.
            data += rq.has_header("Content-Type") ? "ct" : "no-ct";
            res.set_content(data, "application/octet-stream");
        });
        s.Get("/api/html404", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("<html><h1>404 Not Found</h1></html>", "text/html");
        });
        s.Get("/api/html500", [](const httplib::Request&, httplib::Response& res) {
            // The status is 502 and the body says "Bad Gateway". zh_err alone would make the
            // gateway sentence of that, but the test expects the general server-error one, chosen
            // by status.
            res.status = 502;
            res.set_content("<html>Bad Gateway</html>", "text/html");
        });
        s.Get("/api/missing_resident", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content(R"({"detail":"居民不存在"})", "application/json");
        });
        s.Get("/api/sleep", [](const httplib::Request&, httplib::Response& res) {
            // Must stay well above the 0.3 s limit that the time-out test uses, and above the 1400
            // ms it measures against.
            std::this_thread::sleep_for(1500ms);
            res.set_content("{}", "application/json");
        });
        s.Post("/api/upload", [](const httplib::Request& rq, httplib::Response& res) {
            Json parts = Json::array();
            // The parts are walked in order of their names, not in the order sent, so a test with
            // several parts has to look them up by name.
            for (const auto& [name, f] : rq.files)
                parts.push_back({{"name", name},
                                 {"filename", f.filename},
                                 {"content_type", f.content_type},
                                 {"size", f.content.size()},
                                 {"content_hex", to_hex(f.content)}});
            res.set_content(Json{{"parts", parts}}.dump(), "application/json");
        });
        // Succeeds without a body, which post_file takes as {} and post_multipart rejects.
        s.Post("/api/upload_empty", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
        server.start();
        client.set_base(server.base());
    }

    // Declared after the server, so it is destroyed before the server is stopped.
    Api client;
};

TEST_F(LocalHttp, GetSendsJsonHeadersTokenUnlockAndQuery) {
    client.set_token("tok-1");
    client.set_portal_unlock("unlock-1");
    // The value holds Chinese, a blank, & and =. If it were not percent-encoded, the server would
    // cut it at the & and see a further parameter x.
    const Json r = client.get("/api/echo", {{"q", "张 三&x=1"}, {"page", "2"}, {"empty", ""}});
    EXPECT_EQ(r["method"], "GET");
    EXPECT_EQ(r["content_type"], "application/json");
    EXPECT_EQ(r["authorization"], "Bearer tok-1");
    EXPECT_EQ(r["unlock"], "unlock-1");
    EXPECT_EQ(r["params"]["q"], "张 三&x=1");
    EXPECT_EQ(r["params"]["page"], "2");
    // A parameter with an empty value is still sent, not left out.
    EXPECT_EQ(r["params"]["empty"], "");
}

TEST_F(LocalHttp, SignedOutSendsNoAuthorization) {
    const Json r = client.get("/api/echo");
    EXPECT_TRUE(r["authorization"].is_null());
    EXPECT_TRUE(r["unlock"].is_null());
}

TEST_F(LocalHttp, PostWithoutBodySendsAnEmptyObject) {
    // Null, an empty object, an empty array and an empty string all count as no data, and each is
    // sent as "{}" so that the service still receives a JSON object.
    for (const Json& data : {Json(nullptr), Json::object(), Json::array(), Json("")}) {
        const Json r = client.post("/api/echo", data);
        EXPECT_EQ(r["body"], "{}");
        EXPECT_EQ(r["content_type"], "application/json");  // no charset
    }
    const Json r = client.post("/api/echo", Json{{"name", "张三"}, {"n", 1}});
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(r["body"], R"({"name": "\u5f20\u4e09", "n": 1})");
    // The escapes are only a way of writing: parsing the body gives the Chinese name back.
    EXPECT_EQ(Json::parse(r["body"].get<std::string>())["name"], "张三");
}

TEST_F(LocalHttp, PutAndDelete) {
    client.set_token("t");
    Json r = client.put("/api/echo", Json{{"a", 1}});
    EXPECT_EQ(r["method"], "PUT");
    EXPECT_EQ(r["body"], R"({"a": 1})");
    EXPECT_EQ(r["content_type"], "application/json");
    r = client.del("/api/echo");
    EXPECT_EQ(r["method"], "DELETE");
    EXPECT_EQ(r["authorization"], "Bearer t");
    // Unlike POST and PUT, a DELETE carries no body, not even "{}".
    EXPECT_EQ(r["body"], "");
}

TEST_F(LocalHttp, EmptyAndNonJsonAnswers) {
    // For writes an empty answer, be it 200 or 204, is a success without data and becomes {}. A
    // GET is made for its data, so there the same empty answer is a DecodeError.
    EXPECT_EQ(client.post("/api/empty"), Json::object());
    EXPECT_EQ(client.put("/api/empty"), Json::object());
    EXPECT_EQ(client.del("/api/empty"), Json::object());
    EXPECT_THROW(client.get("/api/empty"), DecodeError);
    EXPECT_THROW(client.get("/api/html"), DecodeError);
    try {
        // No FAIL is needed after this call, because the line above has already checked that it
        // throws. This second call is made just to look at the message.
        client.get("/api/html");
    } catch (const DecodeError& e) {
        EXPECT_EQ(zh_err(e.what()), e.what());  // already Chinese
    }
}

TEST_F(LocalHttp, BasePathPrefixIsKept) {
    // Only the final slash is dropped: "/prefix/" and "/api/echo" join to "/prefix/api/echo".
    client.set_base(server.base() + "/prefix/");
    EXPECT_EQ(client.get("/api/echo")["path"], "/prefix/api/echo");
}

TEST_F(LocalHttp, ErrorAnswersBecomeTheirChineseTexts) {
    // Turns a call into a pair that can be compared. A call that succeeds gives {0, ""}, which
    // matches no expected pair, and errors other than ApiError leave the lambda and fail the test.
    auto status_and_text = [&](const std::string& path) -> std::pair<int, std::string> {
        try {
            client.get(path);
        } catch (const ApiError& e) {
            return {e.status(), e.what()};
        }
        return {0, ""};
    };
    EXPECT_EQ(status_and_text("/api/html404"), (std::pair<int, std::string>{404, kNotFound}));
    EXPECT_EQ(status_and_text("/api/missing_resident"), (std::pair<int, std::string>{404, "居民不存在"}));
    EXPECT_EQ(status_and_text("/api/html500"),
              (std::pair<int, std::string>{502, "服务器内部错误，请稍后重试或联系管理员"}));
    EXPECT_EQ(status_and_text("/api/no/such/route").first, 404);  // httplib's own empty 404
    EXPECT_EQ(status_and_text("/api/no/such/route").second, kNotFound);
}

TEST_F(LocalHttp, GetBytesReturnsTheRawBodyWithoutContentType) {
    client.set_token("t");
    const std::string bytes = client.get_bytes("/api/bytes");
    // The ending "no-ct" shows that a byte download sends no JSON content type, and the explicit
    // length keeps the comparison going past the zero byte.
    EXPECT_EQ(bytes, std::string("\x00\x01\xff\x89PNG\r\n\x1a\n", 10) + "no-ct");
}

TEST_F(LocalHttp, TimedOutCall) {
    const auto t0 = std::chrono::steady_clock::now();
    try {
        client.get("/api/sleep", {}, 0.3);
        FAIL() << "expected a time-out";
    } catch (const NetworkError& e) {
        EXPECT_EQ(e.kind(), NetworkError::Kind::timeout);
        EXPECT_STREQ(e.what(), kTimedOut);
        // The error carries two texts: what() is the Chinese sentence for the user, raw() the
        // English one. Feeding raw() through zh_err must lead to the same sentence, so both ways
        // of showing it agree.
        EXPECT_NE(e.raw().find("timed out"), std::string::npos) << e.raw();
        EXPECT_EQ(zh_err(e.raw()), kTimedOut);
    }
    // The route answers after 1500 ms, so staying below 1400 ms shows that the client gave up by
    // itself instead of waiting for the answer.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1400ms);
    EXPECT_THROW(client.get_bytes("/api/sleep", {}, 0.3), NetworkError);
}

TEST_F(LocalHttp, PostFileSendsOnePartNamedFileByteForByte) {
    TempDir dir;
    std::string payload(256 * 1024, '\0');
    // A fixed seed gives the same bytes in every run, so a failure can be repeated.
    std::mt19937 gen(7);
    for (auto& c : payload) c = static_cast<char>(gen() & 0xFF);
    const fs::path xlsx = dir.path() / "导入模板.xlsx";
    // The upper-case extension must be recognised as a zip all the same.
    const fs::path zip = dir.path() / "photos.ZIP";
    // The stream is a temporary: it is flushed and closed at the end of the statement, so the file
    // is complete before the upload reads it. The explicit length is needed because random bytes
    // include zeros.
    std::ofstream(xlsx, std::ios::binary).write(payload.data(), static_cast<std::streamsize>(payload.size()));
    std::ofstream(zip, std::ios::binary) << "PK";

    client.set_token("t");
    Json r = client.post_file("/api/upload", xlsx);
    ASSERT_EQ(r["parts"].size(), 1u);
    // A reference into r, so it must not be used once r is assigned again for the next upload.
    const Json& part = r["parts"][0];
    EXPECT_EQ(part["name"], "file");
    EXPECT_EQ(part["filename"], "导入模板.xlsx");
    EXPECT_EQ(part["content_type"], "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    EXPECT_EQ(part["content_hex"], to_hex(payload));

    r = client.post_file("/api/upload", zip);
    EXPECT_EQ(r["parts"][0]["content_type"], "application/zip");
    // A content type given by the caller replaces the one derived from the extension, here
    // image/jpeg for a zip.
    r = client.post_file("/api/upload", zip, 120, std::string("image/jpeg"));
    EXPECT_EQ(r["parts"][0]["content_type"], "image/jpeg");
    EXPECT_EQ(client.post_file("/api/upload_empty", zip), Json::object());
}

// The file part is read and sent in pieces: a file of several pieces and an odd length arrives
// byte for byte.
TEST_F(LocalHttp, PostMultipartTextPartsThenTheFile) {
    TempDir dir;
    const fs::path photo = dir.path() / "p.jpg";
    // Eight fixed bytes, one of them zero, and then 204807 more: 204815 in all, an odd number.
    std::string jpeg = std::string("\xff\xd8\xff\x00jpeg", 8) + std::string(200 * 1024 + 7, '\0');
    std::mt19937 gen(11);
    // Starts at 8 to keep the fixed head as it is.
    for (std::size_t i = 8; i < jpeg.size(); ++i) jpeg[i] = static_cast<char>(gen() & 0xFF);
    std::ofstream(photo, std::ios::binary).write(jpeg.data(), static_cast<std::streamsize>(jpeg.size()));
    const Json r = client.post_multipart("/api/upload", {{"resident_id", "12"}, {"note", "门牌照"}}, photo, "image");
    // Looks parts up by name. A repeated name would overwrite its entry, so a size of 3 means
    // three different names arrived.
    std::map<std::string, Json> parts;
    for (const Json& p : r["parts"]) parts[p["name"].get<std::string>()] = p;
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts["image"]["content_hex"], to_hex(jpeg));
    EXPECT_EQ(parts["image"]["filename"], "p.jpg");
    // No content type is sent for the file here, whereas post_file derives one from the extension.
    EXPECT_EQ(parts["image"]["content_type"], "");
    EXPECT_EQ(parts["note"]["content_hex"], to_hex("门牌照"));
    // A text part has no filename, which is how a receiver tells it from a file.
    EXPECT_EQ(parts["note"]["filename"], "");
    // Here an empty answer is an error, while post_file accepts the same one as {}.
    EXPECT_THROW(client.post_multipart("/api/upload_empty", {}, photo), DecodeError);
}

TEST_F(LocalHttp, AMissingFileFailsBeforeAnythingIsSent) {
    // The route used below counts its calls, so an unchanged number at the end shows that no
    // request reached the server.
    const int before = hits.load();
    try {
        client.post_file("/api/empty", "/nonexistent/dir/file.xlsx");
        FAIL() << "expected an error";
    } catch (const NetworkError&) {
        FAIL() << "must fail before connecting";
    } catch (const ClientError& e) {
        EXPECT_NE(std::string(e.what()).find("无法读取文件"), std::string::npos);
    }
    EXPECT_THROW(client.post_multipart("/api/empty", {}, "/nonexistent/x.jpg"), ClientError);
    EXPECT_EQ(hits.load(), before);
}

TEST_F(LocalHttp, ExtensionSlotsWrapOncePerFlag) {
    std::atomic<int> seen{0};
    // The wrapper receives the current operation and returns the one to use from now on. The flag
    // names the extension, so that installing it twice has no second effect.
    const bool first = client.wrap_get("_vamor_test_v1", [&](Api::GetOp inner) -> Api::GetOp {
        // inner is captured by copy because the parameter is gone once the wrapper has returned,
        // while the new operation lives on in the client. seen is held by reference and has to
        // outlive the calls.
        return [&seen, inner](const std::string& path, const Params& params, std::optional<double> timeout) {
            ++seen;
            Json r = inner(path, params, timeout);
            r["wrapped"] = true;
            return r;
        };
    });
    EXPECT_TRUE(first);
    EXPECT_TRUE(client.has_flag("_vamor_test_v1"));
    // A flag already taken gives false and the new wrapper is not installed, so the call below
    // passes through the first one exactly once.
    EXPECT_FALSE(client.wrap_get("_vamor_test_v1", [](Api::GetOp inner) { return inner; }));
    const Json r = client.get("/api/echo");
    EXPECT_EQ(r["wrapped"], true);
    EXPECT_EQ(seen.load(), 1);
    // direct_get goes past the wrappers, so the mark that the wrapper adds is missing.
    EXPECT_FALSE(client.direct_get("/api/echo", {}, std::nullopt).contains("wrapped"));

    EXPECT_TRUE(client.wrap_get_bytes("_vamor_bytes_v1", [](Api::GetBytesOp inner) -> Api::GetBytesOp {
        return [inner](const std::string& p, const Params& q, double t) { return "[" + inner(p, q, t) + "]"; };
    }));
    const std::string b = client.get_bytes("/api/bytes");
    EXPECT_EQ(b.front(), '[');
    EXPECT_EQ(b.back(), ']');
}

TEST_F(LocalHttp, ConcurrentCallsWhileTokenAndUnlockChange) {
    // Each value is long and made of one letter, so one read halfway through a change would mix
    // letters or have the wrong length and match neither candidate.
    const std::string tok_a(2000, 'a'), tok_b(2000, 'b');
    const std::string unl_a(1500, 'x'), unl_b(1500, 'y');
    std::atomic<bool> done{false};
    std::atomic<int> calls{0}, torn{0}, failed{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t)
        workers.emplace_back([&] {
            while (!done.load()) {
                try {
                    const Json r = client.get("/api/echo");
                    const Json& auth = r["authorization"];
                    const Json& unl = r["unlock"];
                    // Token and unlock value are judged separately: they are set by two calls, so
                    // a request may rightly carry the new token with the old unlock value.
                    const bool auth_ok = auth.is_null() || auth == "Bearer " + tok_a || auth == "Bearer " + tok_b;
                    const bool unl_ok = unl.is_null() || unl == unl_a || unl == unl_b;
                    if (!auth_ok || !unl_ok) ++torn;
                } catch (const std::exception&) {
                    // Exceptions are counted inside the thread, because one that escapes a
                    // thread's function ends the whole process.
                    ++failed;
                }
                ++calls;
            }
        });
    for (int i = 0; i < 3000; ++i) {
        // Goes through signed out, first token, second token for i = 0, 1, 2, then again. The
        // unlock value alternates every turn, so the pairs change too.
        client.set_token(i % 3 == 0 ? "" : i % 3 == 1 ? tok_a : tok_b);
        client.set_portal_unlock(i % 2 ? unl_a : unl_b);
        // Sets the address again at i = 0, 500 and so on up to 2500. It is the same server each
        // time, so no running call may fail because of it.
        if (i % 500 == 0) client.set_base(server.base() + "/");
    }
    while (calls.load() < 200) std::this_thread::sleep_for(5ms);
    // At least 200 calls have finished by now, so the zeros expected below are not due to workers
    // that hardly ran.
    done = true;
    for (auto& w : workers) w.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(failed.load(), 0);
}

// A raw TCP listener that accepts and closes at once: the answer never comes.
class DroppingListener {
public:
    // The socket listens before the thread starts, so a client can connect as soon as the
    // constructor returns, even if accept has not been reached yet.
    DroppingListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port is 0 and the system chooses one.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::listen(fd_, 8);
        thread_ = std::thread([this] {
            while (true) {
                const int c = ::accept(fd_, nullptr, nullptr);
                // Ends on a failed accept or once the destructor has set the flag; the connection
                // that woke it then still has to be closed.
                if (c < 0 || stop_) {
                    if (c >= 0) ::close(c);
                    return;
                }
                ::close(c);
            }
        });
    }
    ~DroppingListener() {
        // Set before the wake-up connection is made, or the thread could take that one for an
        // ordinary client and wait in accept again.
        stop_ = true;
        // Wake accept() with one last connection.
        const int c = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port_));
        ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::close(c);
        // Joined before the listening socket is closed, so the thread does not use a descriptor
        // that is already closed.
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(Network, RefusedConnection) {
    Api a("http://127.0.0.1:" + std::to_string(closed_port()));
    try {
        a.get("/api/health");
        FAIL() << "expected a refused connection";
    } catch (const NetworkError& e) {
        EXPECT_EQ(e.kind(), NetworkError::Kind::refused);
        EXPECT_STREQ(e.what(), kRefused);
        // The raw English text must lead to the same sentence, so it makes no difference which of
        // the two a caller shows.
        EXPECT_EQ(zh_err(e.raw()), kRefused);
    }
    EXPECT_THROW(a.post("/api/login", Json{{"username", "x"}}), NetworkError);
    EXPECT_THROW(a.get_bytes("/api/export/residents"), NetworkError);
}

// A connection closed without an answer: the action may or may not have been done (a restore whose
// answer never came), which the clerk reads in Chinese, for a read and for a write alike.
TEST(Network, ConnectionDroppedWithoutAnswer) {
    DroppingListener listener;
    Api a("http://127.0.0.1:" + std::to_string(listener.port()));
    TempDir dir;
    const fs::path backup = dir.path() / "backup.zip";
    std::ofstream(backup, std::ios::binary) << std::string(4096, 'z');
    // Three kinds of request, since each can notice the loss at a different point: the upload may
    // still be sending its file when the connection closes.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"get", [&] { a.get("/api/health", {}, 5); }},
        {"post", [&] { a.post("/api/backups/b.zip/restore", Json{{"password", "x"}}, 5); }},
        {"upload", [&] { a.post_multipart("/api/backups/upload", {{"password", "x"}}, backup, "file", 5); }},
    };
    for (const auto& [name, call] : calls) {
        // Adds the name of the call to any failure in this turn, as all three share the same
        // checks.
        SCOPED_TRACE(name);
        try {
            call();
            // Records the failure without leaving the test, so the remaining calls are still
            // tried; FAIL would return at once.
            ADD_FAILURE() << "expected a failure";
        } catch (const NetworkError& e) {
            EXPECT_EQ(e.kind(), NetworkError::Kind::broken);
            EXPECT_STREQ(e.what(), kBroken);
            EXPECT_EQ(zh_err(e.raw()), kBroken) << e.raw();
        }
    }
}

TEST(Network, UnresolvableHost) {
    // .invalid never resolves (RFC 6761); skip where the resolver is too slow to say so.
    const auto t0 = std::chrono::steady_clock::now();
    addrinfo* res = nullptr;
    // Asks the system's resolver first, to learn whether it refuses the name, and quickly enough
    // for the client call below.
    const int rc = ::getaddrinfo("vamor-test-host.invalid", nullptr, nullptr, &res);
    if (res) ::freeaddrinfo(res);
    // rc == 0 means the resolver gave an address for a name that cannot exist, in which case the
    // client would see another kind of failure.
    if (rc == 0 || std::chrono::steady_clock::now() - t0 > 2s) GTEST_SKIP() << "resolver answers .invalid slowly";
    Api a("http://vamor-test-host.invalid:18765");
    try {
        // The limit of 3 s lies above the 2 s allowed to the lookup just made, so the expected
        // failure is the name and not a time-out.
        a.get("/api/health", {}, 3);
        FAIL() << "expected a failure";
    } catch (const NetworkError& e) {
        EXPECT_EQ(e.kind(), NetworkError::Kind::dns);
        EXPECT_STREQ(e.what(), "无法解析服务器地址");
    }
}

TEST(Network, BadBaseAddresses) {
    // In turn: no scheme, a scheme other than HTTP, no host, and a port that is no number.
    for (const char* base : {"127.0.0.1:18765", "ftp://127.0.0.1", "http://", "http://host:notaport"}) {
        SCOPED_TRACE(base);
        // Built outside the try block: a bad address must not make the constructor throw, the
        // error comes with the first call.
        Api a(base);
        try {
            a.get("/api/health");
            FAIL() << "expected a failure";
        } catch (const NetworkError& e) {
            EXPECT_EQ(e.kind(), NetworkError::Kind::other);
            EXPECT_FALSE(std::string(e.what()).empty());
        }
    }
}

// ---- The real data service ----

struct Uploaded {
    // Guards the fields below, which the route writes on a server thread and the test reads on its
    // own.
    std::mutex mutex;
    std::string filename, content_type, content, note, authorization;
};

class RealService : public ::testing::Test {
protected:
    // The order of these three members matters: options() runs while service is being built and
    // reads uploaded, and the client's address needs the port of the finished service.
    std::shared_ptr<Uploaded> uploaded = std::make_shared<Uploaded>();
    ApiServer service{options()};
    Api client{"http://127.0.0.1:" + std::to_string(service.port())};

    ApiOptions options() {
        ApiOptions o;
        // The route holds its own share of the record, so the record lives as long as either the
        // route or the fixture needs it.
        auto up = uploaded;
        o.extra_routes = [up](api::App& app) {
            const api::Services& s = app.services();
            app.get("/api/test/admin_only", [&s](web::Request& rq) -> web::Reply {
                s.require_admin(rq);
                return Json{{"ok", true}};
            });
            app.get("/api/test/headers", [](web::Request& rq) -> web::Reply {
                return Json{{"authorization", rq.header("Authorization")}, {"unlock", rq.header("X-Portal-Unlock")}};
            });
            app.post("/api/test/upload", [&s, up](web::Request& rq) -> web::Reply {
                // Checked before anything is stored, so a refused account leaves the record
                // untouched.
                s.require_write(rq);
                const auto& raw = rq.raw();
                std::lock_guard lock(up->mutex);
                // A part that is missing leaves the earlier value in place, so the record holds
                // the latest value of each part rather than one single request.
                if (raw.has_file("file")) {
                    const auto f = raw.get_file_value("file");
                    up->filename = f.filename;
                    up->content_type = f.content_type;
                    up->content = f.content;
                }
                if (raw.has_file("note")) up->note = raw.get_file_value("note").content;
                up->authorization = rq.header("Authorization");
                return Json{{"size", up->content.size()}};
            });
        };
        return o;
    }
};

TEST_F(RealService, HealthAndSignedInCalls) {
    const Json health = client.get("/api/health");
    EXPECT_EQ(health["ok"], true);
    client.set_token(service.token(As::admin));
    const Json me = client.get("/api/me");
    EXPECT_EQ(me["user"]["role"], "admin");
    EXPECT_EQ(me["user"]["id"], service.user_id(As::admin));
}

TEST_F(RealService, AuthorizationAndUnlockHeadersArrive) {
    client.set_token("some-token");
    client.set_portal_unlock("some-unlock");
    const Json h = client.get("/api/test/headers");
    EXPECT_EQ(h["authorization"], "Bearer some-token");
    EXPECT_EQ(h["unlock"], "some-unlock");
}

TEST_F(RealService, UnauthorizedShowsTheServiceMessage) {
    try {
        client.get("/api/me");
        FAIL() << "expected 401";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.status(), 401);
        EXPECT_STREQ(e.what(), "未登录");
    }
    client.set_token("not-a-token");
    try {
        client.get("/api/me");
        FAIL() << "expected 401";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.status(), 401);
        // Only a fragment is checked here: a bad token is refused with other words than a missing
        // one, whose text is compared in full above.
        EXPECT_TRUE(std::string(e.what()).find("登录") != std::string::npos) << e.what();
    }
}

// The first refusal of a signed-in session is told once, with the service's words, and drops the
// token and the unlock value: the calls under way with it and the later ones say nothing more.
// A new sign-in is a new session, told again.
TEST_F(RealService, ARefusedSessionIsToldOnceAndSignedOut) {
    // The callback may run on any of the calling threads below, so the list needs a lock.
    std::mutex m;
    std::vector<std::string> told;
    client.on_sign_in_refused([&](const std::string& message) {
        std::lock_guard lock(m);
        told.push_back(message);
    });
    // Returns a copy made under the lock, so that comparing it needs no lock.
    const auto told_now = [&] {
        std::lock_guard lock(m);
        return told;
    };
    const struct {
        const char* what;
        As as;
        std::function<void()> end;  // ends the session of `as` on the service's side
        std::string message;
    } cases[] = {
        {"account disabled", As::staff,
         [&] {
             const auto r = service.put("/api/users/" + std::to_string(service.user_id(As::staff)), Json{{"status", 0}});
             // An ASSERT in a lambda leaves just the lambda. The test would go on, but is already
             // marked as failed.
             ASSERT_EQ(r.status, 200) << r.body;
         },
         "账号不可用"},
        {"new signing secret", As::viewer,
         [&] {
             // A new secret makes tokens signed with the earlier one invalid, so this ends a
             // session without touching the account.
             const auto r = service.post("/api/security/jwt/rotate", Json::object());
             ASSERT_EQ(r.status, 200) << r.body;
         },
         "登录已失效"},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(m);
            told.clear();
        }
        // A new token begins a new session, so the second case must be told again although the
        // first one has already been.
        client.set_token(service.token(c.as));
        client.set_portal_unlock("unlock-of-this-account");
        // Shows that the session works first; otherwise the refusals below could have another
        // cause than end().
        ASSERT_NO_THROW(client.get("/api/me")) << c.what;
        c.end();
        std::atomic<int> refused{0};
        std::vector<std::thread> calls;
        for (int t = 0; t < 4; ++t)
            calls.emplace_back([&] {
                try {
                    client.get("/api/me");
                } catch (const ApiError& e) {
                    if (e.status() == 401) ++refused;
                }
            });
        for (auto& t : calls) t.join();
        // Each of the four calls still gets its own 401. Just the telling is limited to one,
        // however the threads fall.
        EXPECT_EQ(refused.load(), 4) << c.what;
        EXPECT_EQ(told_now(), std::vector<std::string>{c.message}) << c.what;
        EXPECT_EQ(client.token(), "") << c.what;
        EXPECT_EQ(client.portal_unlock(), "") << c.what;
        // Signed out: refused as not signed in, which ends no session.
        EXPECT_THROW(client.get("/api/me"), ApiError);
        // Still one entry: a 401 without a token is thrown to the caller but does not reach the
        // callback.
        EXPECT_EQ(told_now().size(), 1u) << c.what;
    }
}

TEST_F(RealService, ForbiddenShowsTheServiceMessage) {
    client.set_token(service.token(As::viewer));
    try {
        client.get("/api/test/admin_only");
        FAIL() << "expected 403";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.status(), 403);
        EXPECT_STREQ(e.what(), "需要管理员权限");
    }
    // The same client goes on with another account, which shows that a 403 does not block it.
    client.set_token(service.token(As::admin));
    EXPECT_EQ(client.get("/api/test/admin_only")["ok"], true);
}

TEST_F(RealService, MissingRouteShowsTheNotFoundText) {
    client.set_token(service.token(As::admin));
    for (const char* path : {"/api/no_such_feature", "/api/residents_xyz/1"}) {
        try {
            client.get(path);
            FAIL() << "expected 404";
        } catch (const ApiError& e) {
            EXPECT_EQ(e.status(), 404);
            EXPECT_STREQ(e.what(), kNotFound);
        }
    }
}

TEST_F(RealService, InvalidBodyBecomesOneChineseSentence) {
    try {
        // Called without data it sends "{}", so both fields are missing and both refusals come
        // back, joined by "；" in one text.
        client.post("/api/login");
        FAIL() << "expected 422";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.status(), 422);
        EXPECT_STREQ(e.what(), "请填写账号；请填写密码");
        EXPECT_EQ(e.field(), "username");  // the first field refused
    }
}

TEST_F(RealService, WrongPasswordShowsTheServiceMessage) {
    try {
        client.post("/api/login", Json{{"username", "admin"}, {"password", "wrong-password"}});
        FAIL() << "expected 400";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.status(), 400);
        // The service's own words are Chinese, so translating them a second time must change
        // nothing.
        EXPECT_EQ(zh_err(e.what()), e.what());
        EXPECT_STREQ(e.what(), "账号或密码错误");
    }
}

TEST_F(RealService, MultipartUploadArrivesByteForByte) {
    TempDir dir;
    std::string payload(300 * 1024, '\0');
    std::mt19937 gen(11);
    for (auto& c : payload) c = static_cast<char>(gen() & 0xFF);
    const fs::path file = dir.path() / "户籍导入.xlsx";
    std::ofstream(file, std::ios::binary).write(payload.data(), static_cast<std::streamsize>(payload.size()));

    client.set_token(service.token(As::staff));
    const Json r = client.post_file("/api/test/upload", file);
    EXPECT_EQ(r["size"], payload.size());
    {
        // Held just for this block. The route takes the same mutex, so keeping it during the next
        // upload would leave the route waiting for the test and the test for the route.
        std::lock_guard lock(uploaded->mutex);
        EXPECT_EQ(uploaded->content, payload);
        EXPECT_EQ(uploaded->filename, "户籍导入.xlsx");
        EXPECT_EQ(uploaded->content_type, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
        EXPECT_EQ(uploaded->authorization, "Bearer " + service.token(As::staff));
    }

    client.post_multipart("/api/test/upload", {{"note", "走访照片"}}, file);
    // The second upload is over, so this lock may be held to the end of the test.
    std::lock_guard lock(uploaded->mutex);
    EXPECT_EQ(uploaded->content, payload);
    EXPECT_EQ(uploaded->note, "走访照片");
}

TEST_F(RealService, ViewerUploadIsRefused) {
    TempDir dir;
    const fs::path file = dir.path() / "a.zip";
    // The file has to exist, or the client would fail on reading it and the service would not be
    // asked at all.
    std::ofstream(file, std::ios::binary) << "PK\x03\x04";
    client.set_token(service.token(As::viewer));
    try {
        client.post_file("/api/test/upload", file);
        FAIL() << "expected 403";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.status(), 403);
        EXPECT_STREQ(e.what(), "只读账号无写权限");
    }
}

TEST_F(RealService, ConcurrentCallsWhileTheTokenChanges) {
    // Both tokens are fetched before the threads start, so the loop below does nothing but switch
    // between them.
    const std::string admin = service.token(As::admin);
    const std::string viewer = service.token(As::viewer);
    const Json admin_id = service.user_id(As::admin);
    const Json viewer_id = service.user_id(As::viewer);
    std::atomic<bool> done{false};
    std::atomic<int> ok{0}, unauthorized{0}, wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 6; ++t)
        workers.emplace_back([&] {
            while (!done.load()) {
                try {
                    const Json me = client.get("/api/me");
                    const Json& id = me["user"]["id"];
                    const Json& role = me["user"]["role"];
                    // Id and role have to belong to the same account; an answer mixing the two
                    // would count as wrong.
                    if ((id == admin_id && role == "admin") || (id == viewer_id && role == "viewer"))
                        ++ok;
                    else
                        ++wrong;
                } catch (const ApiError& e) {
                    // Expected for calls made while the token is empty, which is one turn in three
                    // of the loop below.
                    if (e.status() == 401)
                        ++unauthorized;
                    else
                        ++wrong;
                } catch (const std::exception&) {
                    ++wrong;
                }
            }
        });
    // Runs until 150 calls have had an accepted answer, not for a fixed number of turns, so a slow
    // machine still gets enough overlap between calls and changes.
    for (int i = 0; ok.load() + unauthorized.load() < 150; ++i) {
        client.set_token(i % 3 == 0 ? admin : i % 3 == 1 ? viewer : "");
        std::this_thread::sleep_for(1ms);
    }
    done = true;
    for (auto& w : workers) w.join();
    EXPECT_EQ(wrong.load(), 0);
    // Without this the test would also pass if every single call had been refused with 401.
    EXPECT_GT(ok.load(), 0);
}

}  // namespace
}  // namespace vamor::client
