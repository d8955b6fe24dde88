/*
 * Ties a request to its database connection, its user and its tokens. Database work goes through
 * db(), which opens a connection, runs the due schema steps and, inside a RequestScope, wraps the
 * connection so that a cleanly ended block hands it to the next one. The rights checks build on
 * current_user, which takes the user id from the bearer token, reads the account row and caches it
 * on the request. Login and portal tokens share one signing secret, loaded when first needed, and
 * are told apart by the typ claim.
 */
#include "api/services.hpp"

#include "api/auth/masking.hpp"
#include "api/auth/password.hpp"
#include "api/auth/tokens.hpp"
#include "api/web/body.hpp"
#include "common/text.hpp"
#include "platform/data_files.hpp"

namespace vamor::api {
namespace {

constexpr std::int64_t kHour = 3600;
constexpr const char* kPortalType = "portal_unlock";

// "Bearer <token>" (scheme case-insensitive); empty for anything else.
std::string bearer_token(const Request& rq) {
    const std::string value = rq.header("Authorization");
    const auto space = value.find(' ');
    // For "Bearer abc" the space is at 6, so the scheme is "Bearer" and the token "abc"; a value
    // without a space counts as no token.
    if (space == std::string::npos || ascii_lower(value.substr(0, space)) != "bearer") return {};
    return trim(std::string_view(value).substr(space + 1));
}

// `sub` as an integer: decimal text or a whole number.
std::optional<std::int64_t> subject_id(const Json& claims) {
    const auto it = claims.find("sub");
    if (it == claims.end()) return std::nullopt;
    if (it->is_string()) return web::parse_int_text(it->get_ref<const std::string&>());
    if (it->is_number_integer()) return web::json_to_int(*it);
    return std::nullopt;
}

Json read_user_row(db::Connection& conn, std::int64_t id) {
    // A database error here, such as an unknown column, leads to the shorter query below. Its row
    // lacks the clerk fields, which current_user fills with 0 and empty text. If that query fails
    // too, the error reaches the caller.
    try {
        if (auto row = conn.fetch_one(
                "SELECT id, username, display_name, role, status, COALESCE(is_reimburse_clerk, 0) AS is_reimburse_clerk, "
                "COALESCE(portal_pin_hash, '') AS portal_pin_hash FROM users WHERE id=%s",
                {id}))
            return std::move(*row);
        return nullptr;
    } catch (const db::DbError&) {
        // A database from before the clerk columns.
    }
    auto row = conn.fetch_one("SELECT id, username, display_name, role, status FROM users WHERE id=%s", {id});
    return row ? std::move(*row) : Json(nullptr);
}

}  // namespace

// 0 also stands for an unreadable value, so callers that test for 1 treat missing and malformed
// fields alike as no.
std::int64_t json_int(const Json& v) {
    if (v.is_string()) return web::parse_int_text(v.get_ref<const std::string&>()).value_or(0);
    return web::json_to_int(v).value_or(0);
}

LogUser::LogUser(const Json& user_or_id) {
    // An object without an id, a text or null leaves id as JSON null, so the log row names nobody.
    if (user_or_id.is_object()) {
        if (const auto it = user_or_id.find("id"); it != user_or_id.end()) id = *it;
    } else if (user_or_id.is_number()) {
        id = user_or_id;
    }
}

Services::Services(db::StorageSettings storage, std::string env_secret)
    : storage_(std::move(storage)), env_secret_(trim(env_secret)) {
    // Setting a blank secret throws, so an empty one must not get that far; secret_ then stays
    // empty until one is loaded or set.
    if (!env_secret_.empty()) secret_.set(env_secret_);
    // Worked out once: asking for the data folder on every connection would create it every time.
    if (storage_.backend == db::Backend::sqlite && storage_.sqlite_path.empty())
        storage_.sqlite_path = platform::database_file().string();
}

// ---- connections ----

namespace {
// Head of this thread's chain of open scopes, linked through outer_. Scopes must end in reverse
// order on the thread that opened them, or the chain would point at a dead one.
thread_local Services::RequestScope* t_scope = nullptr;
}

Services::RequestScope::RequestScope(const Services& services) : services_(&services), outer_(t_scope) {
    t_scope = this;
}

Services::RequestScope::~RequestScope() {
    t_scope = outer_;
    if (spare_) spare_->block_ended_cleanly();  // a clean end: the backend may keep it for later blocks
}

Services::RequestScope* Services::RequestScope::of(const Services* services) noexcept {
    for (auto* scope = t_scope; scope; scope = scope->outer_)
        if (scope->services_ == services) return scope;
    return nullptr;
}

// A block's connection within a request scope: forwards everything, and when its block ended
// cleanly leaves the connection to the scope (unless one waits there already) instead of closing it.
class Services::RequestConnection final : public db::Connection {
public:
    RequestConnection(std::unique_ptr<db::Connection> conn, const Services* services)
        : conn_(std::move(conn)), services_(services) {}
    // After a failure clean_ is still false, so the connection is destroyed without the mark and
    // never becomes the spare. Blocks may overlap: while A is open, B finds no spare and connects
    // anew; whichever ends first fills the spare slot, and the other marks its own connection
    // clean instead.
    ~RequestConnection() override {
        if (!clean_) return;
        if (auto* scope = RequestScope::of(services_); scope && !scope->spare_) {
            scope->spare_ = std::move(conn_);
            return;
        }
        conn_->block_ended_cleanly();
    }

    db::Backend backend() const override { return conn_->backend(); }
    db::Result execute(std::string_view sql, const db::Params& params) override { return conn_->execute(sql, params); }
    db::Result executemany(std::string_view sql, const std::vector<db::Params>& seq) override {
        return conn_->executemany(sql, seq);
    }
    void commit() override { conn_->commit(); }
    void rollback() override { conn_->rollback(); }
    void block_ended_cleanly() noexcept override { clean_ = true; }
    void lock_for_write(std::string_view name) override { conn_->lock_for_write(name); }
    void release_write_locks() noexcept override { conn_->release_write_locks(); }
    std::string database_identity() const override { return conn_->database_identity(); }

private:
    std::unique_ptr<db::Connection> conn_;
    const Services* services_;
    bool clean_ = false;
};

db::Block Services::db() const {
    RequestScope* scope = RequestScope::of(this);
    std::unique_ptr<db::Connection> conn;
    // The steps ran when the spare was opened, so it skips them. The spare is the bare connection,
    // not its wrapper, so wrapping it again below does not nest.
    if (scope && scope->spare_) {
        conn = std::move(scope->spare_);
    } else {
        try {
            conn = db::connect(storage_);
        } catch (const std::exception&) {
            // Lost: the database reached next may be another one (restored, or the server's anew).
            schema_.forget();
            throw;
        }
        schema_.run_due(*conn);
    }
    if (scope) conn = std::make_unique<RequestConnection>(std::move(conn), this);
    return db::Block(std::move(conn));
}

void Services::add_schema_step(const std::string& name, SchemaStep step) const { schema_.add(name, std::move(step)); }

void Services::run_schema_steps() const noexcept {
    try {
        // Opening the block is the whole work, since db() runs the due steps on a new connection.
        auto block = db();
    } catch (const std::exception&) {
        // No database yet: the steps run with the first connection that opens.
    }
}

void Services::forget_schema_steps() const { schema_.forget(); }

// ---- signed-in user and rights ----

Json Services::current_user(const Request& rq) const {
    // The rights checks and a handler may each ask for the user; the cached copy spares the later
    // calls the token check and the query.
    if (rq.cached_user()) return *rq.cached_user();
    const std::string token = bearer_token(rq);
    if (token.empty()) throw HttpError(401, "未登录");
    const auto id = token_user_id(token);
    if (!id) throw HttpError(401, "登录已失效");
    Json row;
    {
        // This block ends before the checks below, so its connection is free for the request's
        // next block.
        auto block = db();
        row = read_user_row(block.conn(), *id);
    }
    // The row decides, not the token: a disabled or deleted account is refused while its token is
    // still valid, and a changed role counts from the next request. is_object comes first because
    // value() throws on null.
    if (!row.is_object() || json_int(row.value("status", Json(nullptr))) != 1) throw HttpError(401, "账号不可用");
    row["is_reimburse_clerk"] = json_int(row.value("is_reimburse_clerk", Json(nullptr)));
    const Json pin = row.value("portal_pin_hash", Json(""));
    row["portal_pin_hash"] = pin.is_string() ? pin : Json("");
    row["has_portal_pin"] = !trim(row["portal_pin_hash"].get_ref<const std::string&>()).empty();
    rq.cache_user(row);
    return row;
}

Json Services::require_write(const Request& rq) const {
    Json user = current_user(rq);
    if (user.value("role", "") == "viewer") throw HttpError(403, "只读账号无写权限");
    return user;
}

Json Services::require_admin(const Request& rq) const {
    Json user = current_user(rq);
    if (user.value("role", "") != "admin") throw HttpError(403, "需要管理员权限");
    return user;
}

bool Services::can_see_plain(const Json& user, bool online) const {
    if (user.is_object() && user.value("role", "") == "viewer") return false;
    return online;
}

Json Services::mask_id_card(const Json& value, bool online) const { return auth::mask_id_card(value, online); }
Json Services::mask_phone(const Json& value, bool online) const { return auth::mask_phone(value, online); }

// ---- operation log ----

void Services::write_log(LogUser user, std::string_view action, std::string_view target_type, const Json& target_id,
                         std::string_view detail) const noexcept {
    try {
        auto block = db();
        block->execute("INSERT INTO op_logs(user_id, action, target_type, target_id, detail) VALUES(%s,%s,%s,%s,%s)",
                       {user.id, std::string(action), std::string(target_type), target_id,
                        u8_truncate(detail, kLogDetailMax)});
    } catch (...) {
        // The log never fails its caller.
    }
}

// ---- passwords ----

std::string Services::hash_password(const std::string& plain) const { return auth::hash_password(plain); }

bool Services::verify_password(const std::string& plain, const std::string& hashed) const {
    return auth::verify_password(plain, hashed);
}

// ---- signing secret and tokens ----

std::string Services::get_secret() const { return *secret_.get(); }

void Services::set_secret(const std::string& value) const {
    secret_.set(value);
}

// signing_key calls this with secret_load_mutex_ held, so nothing here may call signing_key.
void Services::load_secret_from_db() const {
    if (!env_secret_.empty()) return;
    try {
        std::string value;
        {
            auto block = db();
            value = auth::load_or_create_db_secret(block.conn());
        }
        if (!value.empty()) set_secret(value);
    } catch (...) {
        // No database yet (or no table): the secret stays as it was and is fetched again on use.
    }
}

std::string Services::signing_key() const {
    if (auto key = secret_.get(); !key->empty()) return *key;
    std::lock_guard lock(secret_load_mutex_);
    // Threads that waited for the lock find the secret the first one loaded, so they do not fetch
    // it again. After a failed load the result is still empty and the next call tries anew.
    if (auto key = secret_.get(); !key->empty()) return *key;
    load_secret_from_db();
    return *secret_.get();
}

std::string Services::create_token(const Json& user) const {
    Json claims = Json::object();
    // User 7 becomes the text "7", which subject_id turns back into 7. The token runs out 72 *
    // 3600 = 259200 seconds from now.
    claims["sub"] = std::to_string(json_int(user.value("id", Json(nullptr))));
    claims["username"] = user.value("username", Json(""));
    claims["role"] = user.value("role", Json(""));
    claims["exp"] = auth::unix_now() + kTokenExpireHours * kHour;
    return auth::sign_hs256(claims, signing_key());
}

std::optional<std::int64_t> Services::token_user_id(std::string_view token) const {
    // A typ of any value is refused, so a login token must never carry one and any further kind of
    // token must.
    const auto claims = auth::verify_hs256(token, signing_key(), auth::unix_now());
    // A portal unlock token is signed with the same secret but is no login.
    if (!claims || claims->contains("typ")) return std::nullopt;
    return subject_id(*claims);
}

bool Services::user_can_portal_finance(const Json& user) const {
    return user.is_object() && json_int(user.value("is_reimburse_clerk", Json(nullptr))) == 1;
}

std::string Services::create_portal_unlock_token(const Json& user) const {
    Json claims = Json::object();
    claims["sub"] = std::to_string(json_int(user.value("id", Json(nullptr))));
    // Keeps token_user_id from taking this token for a login. It lasts 4 * 3600 = 14400 seconds.
    claims["typ"] = kPortalType;
    claims["exp"] = auth::unix_now() + kPortalUnlockHours * kHour;
    return auth::sign_hs256(claims, signing_key());
}

bool Services::verify_portal_unlock_token(std::string_view token, std::int64_t user_id) const {
    try {
        if (token.empty()) return false;
        const auto claims = auth::verify_hs256(token, signing_key(), auth::unix_now());
        if (!claims || claims->value("typ", Json(nullptr)) != kPortalType) return false;
        // An unreadable sub gives an empty optional, which equals no number. A token made for user
        // 7 and checked for user 8 fails here.
        return subject_id(*claims) == user_id;
    } catch (...) {
        return false;
    }
}

Reply Services::xlsx_response(const web::WorkbookFiller& fill, std::string_view filename,
                              const web::XlsxOptions& options) const {
    return web::xlsx_response(fill, filename, options);
}

}  // namespace vamor::api
