/*
 * Runs the data service inside the test process and sends it real HTTP requests. The ApiServer
 * constructor assembles the app over the storage, adds the extra routes, lets ServingApp bind and
 * serve it from a thread, and only then writes the staff and viewer accounts straight into the
 * database and makes the tokens. The request helpers go through send, which opens a new client for
 * the call and has reply_of flatten the result, so a failed connection shows as status 0 rather
 * than an exception.
 */
#include "support/api_fixture.hpp"

#include <chrono>
#include <mutex>
#include <stdexcept>

#include "api/auth/password.hpp"

namespace vamor::test {

std::string HttpReply::header(const char* name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

// A detail that is a list or an object gives empty text too, so an empty string does not prove
// that the field is missing.
std::string HttpReply::detail() const {
    if (!json.is_object()) return {};
    const auto it = json.find("detail");
    return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The lock is held while hashing, so two threads never hash the same password twice. The reference
// stays good because entries of a std::map do not move and none is erased.
const std::string& cached_hash(const std::string& password) {
    static std::mutex mutex;
    static std::map<std::string, std::string> hashes;
    std::lock_guard lock(mutex);
    auto it = hashes.find(password);
    if (it == hashes.end()) it = hashes.emplace(password, auth::hash_password(password)).first;
    return it->second;
}

ServingApp::ServingApp(std::unique_ptr<api::App> app) : app_(std::move(app)) {
    port_ = app_->bind_any("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread_ = std::thread([this] {
        app_->listen();
        ended_ = true;
    });
    // stop() is ignored until the accept loop runs; wait for it so the destructor cannot hang.
    while (!app_->is_running() && !ended_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The destructor does not run when the constructor throws, and destroying a thread that was
    // not joined ends the program, so the join has to come first.
    if (ended_) {
        thread_.join();
        throw std::runtime_error("the service did not start serving");
    }
}

ServingApp::~ServingApp() {
    // stop makes listen return; the thread uses this object, so it must be joined before the
    // members go.
    app_->stop();
    thread_.join();
}

ApiServer::ApiServer(ApiOptions options) {
    storage_.export_environment();
    auto app = api::assemble_app({.storage = storage_.settings(), .server = options.server});
    if (options.extra_routes) options.extra_routes(*app);
    serving_ = std::make_unique<ServingApp>(std::move(app));

    {
        auto block = storage_.block();
        // The admin account is not inserted here, only looked up; it has to exist once the app is
        // assembled.
        ids_[As::admin] = api::json_int(block->fetch_value("SELECT id FROM users WHERE username=%s", {"admin"}));
    }
    ids_[As::staff] = add_user("staff", "staff", kStaffPassword);
    ids_[As::viewer] = add_user("viewer", "viewer", kViewerPassword);
    for (const As as : {As::admin, As::staff, As::viewer}) {
        const Json row = {{"id", ids_[as]},
                          {"username", as == As::admin ? "admin" : as == As::staff ? "staff" : "viewer"},
                          {"role", as == As::admin ? "admin" : as == As::staff ? "staff" : "viewer"}};
        tokens_[as] = services().create_token(row);
    }
}

// at throws std::out_of_range for anon, which has neither an id nor a token.
std::int64_t ApiServer::user_id(As as) const { return ids_.at(as); }

const std::string& ApiServer::token(As as) const { return tokens_.at(as); }

std::int64_t ApiServer::add_user(const std::string& username, const std::string& role, const std::string& password,
                                 int status) {
    auto block = storage_.block();
    return block
        ->execute("INSERT INTO users(username, password_hash, display_name, role, status) VALUES(%s,%s,%s,%s,%s)",
                  {username, cached_hash(password), username + "用户", role, status})
        .lastrowid;
}

Json ApiServer::user_record(As as) {
    const auto reply = get("/api/me", as);
    if (reply.status != 200) throw std::runtime_error("cannot read the user record");
    return reply.json["user"];
}

std::unique_ptr<httplib::Client> ApiServer::client(As as) const {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port());
    c->set_connection_timeout(std::chrono::seconds(5));
    // Generous both ways: the oversized-upload cases send and parse tens of megabytes under the
    // sanitizers, which on a loaded machine can stall the sending side for seconds and take minutes.
    c->set_read_timeout(std::chrono::seconds(300));
    c->set_write_timeout(std::chrono::seconds(300));
    if (as != As::anon) c->set_bearer_token_auth(token(as).c_str());
    return c;
}

HttpReply ApiServer::send(const std::string& method, const std::string& path, const std::optional<std::string>& body,
                          As as, const httplib::Headers& headers) const {
    auto c = client(as);
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers = headers;
    if (body) {
        req.body = *body;
        // A Content-Type among the caller's headers is kept, so a test can send a body under
        // another type.
        if (!req.has_header("Content-Type")) req.set_header("Content-Type", "application/json");
    }
    return reply_of(c->send(req));
}

HttpReply reply_of(const httplib::Result& res) {
    HttpReply out;
    if (!res) return out;
    out.status = res->status;
    out.body = res->body;
    out.headers = res->headers;
    out.json = Json::parse(res->body, nullptr, false);
    // Parsing does not throw here: a body that is no JSON, an empty one included, becomes null.
    if (out.json.is_discarded()) out.json = nullptr;
    return out;
}

HttpReply ApiServer::get(const std::string& path, As as) const { return send("GET", path, std::nullopt, as); }
HttpReply ApiServer::post(const std::string& path, const Json& body, As as) const {
    return send("POST", path, body.dump(), as);
}
HttpReply ApiServer::put(const std::string& path, const Json& body, As as) const {
    return send("PUT", path, body.dump(), as);
}
HttpReply ApiServer::del(const std::string& path, As as) const { return send("DELETE", path, std::nullopt, as); }

}  // namespace vamor::test
