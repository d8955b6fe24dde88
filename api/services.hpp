// The shared services every feature module receives: database blocks, the signed-in user and the
// rights checks, masking, the operation log, passwords, tokens, xlsx answers and the shared state.
// All members are safe to call from concurrent handlers.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "api/auth/signing_secret.hpp"
#include "api/schema/schema_steps.hpp"
#include "api/shared_state.hpp"
#include "api/storage/db.hpp"
#include "api/web/http_error.hpp"
#include "api/web/reply.hpp"
#include "api/web/request.hpp"
#include "api/web/xlsx.hpp"

namespace vamor::api {

using web::Body;
using web::Fields;
using web::HttpError;
using web::Reply;
using web::Request;

inline constexpr const char* kAppName = "Vamor系统";
inline constexpr const char* kAppVersion = "0.1.0";
inline constexpr int kTokenExpireHours = 72;
inline constexpr int kPortalUnlockHours = 4;
inline constexpr std::size_t kLogDetailMax = 500;

// Who an operation-log row names: a user record (its "id"), a user id, or nobody.
struct LogUser {
    LogUser(const Json& user_or_id);  // NOLINT: implicit on purpose
    LogUser(std::int64_t id) : id(id) {}  // NOLINT
    LogUser(std::nullopt_t) {}            // NOLINT
    Json id;
};

class Services {
public:
    // `env_secret`: VAMOR_JWT_SECRET (trimmed); when not empty it is the signing secret and the
    // database is never asked for one.
    Services(db::StorageSettings storage, std::string env_secret);

    // A connection for one block of work (commit at normal end, rollback on exception), on which
    // the schema steps due on its database have run. Within a RequestScope the blocks of the
    // request take turns on one connection.
    db::Block db() const;
    bool is_sqlite() const { return storage_.backend == db::Backend::sqlite; }
    const db::StorageSettings& storage() const { return storage_; }

    // Schema steps (schema_steps.hpp): added by the modules as they are registered, run once per
    // database by db(), and again once a connection could not be opened. run_schema_steps runs
    // the due ones at once, on a connection of its own (failures stay due); forget_schema_steps
    // makes every step due again (after a restore).
    void add_schema_step(const std::string& name, SchemaStep step) const;
    void run_schema_steps() const noexcept;
    void forget_schema_steps() const;

    // While one lives on a thread, the blocks this Services opens there share one connection: a
    // block that ended cleanly leaves it for the next block instead of the pool, and the scope's
    // end gives it back. The app opens one around every route, so that a request (its signed-in
    // user, its work, its op-log row) takes one connection, not one per block.
    class RequestScope {
    public:
        explicit RequestScope(const Services& services);
        ~RequestScope();
        RequestScope(const RequestScope&) = delete;
        RequestScope& operator=(const RequestScope&) = delete;

    private:
        friend class Services;
        // The scope of `services` open on this thread; null when there is none.
        static RequestScope* of(const Services* services) noexcept;
        const Services* services_;
        RequestScope* outer_;                    // a scope of another Services on this thread
        std::unique_ptr<db::Connection> spare_;  // the request's connection between its blocks
    };

    // The signed-in user of the request, read from the database on every request: id, username,
    // display_name, role, status, is_reimburse_clerk (0/1), portal_pin_hash, has_portal_pin.
    // 401 "未登录" without a bearer token, "登录已失效" for a bad one, "账号不可用" for a missing or
    // disabled account.
    Json current_user(const Request& rq) const;
    // current_user, then 403 "只读账号无写权限" for a viewer.
    Json require_write(const Request& rq) const;
    // current_user, then 403 "需要管理员权限" unless admin.
    Json require_admin(const Request& rq) const;

    // False for a viewer; the caller's `online` flag otherwise.
    bool can_see_plain(const Json& user, bool online) const;
    Json mask_id_card(const Json& value, bool online) const;
    Json mask_phone(const Json& value, bool online) const;

    // Appends an op_logs row on a connection of its own, detail cut to 500 characters. Never
    // throws; call it after the caller's own block has ended (SQLite would wait for its lock).
    void write_log(LogUser user, std::string_view action, std::string_view target_type = {},
                   const Json& target_id = nullptr, std::string_view detail = {}) const noexcept;

    std::string hash_password(const std::string& plain) const;
    bool verify_password(const std::string& plain, const std::string& hashed) const;

    // The signing secret (empty while none could be had). set_secret replaces it at once: tokens
    // signed before stop verifying. Throws std::invalid_argument for a blank value.
    std::string get_secret() const;
    void set_secret(const std::string& value) const;
    // Assembly step: the secret of app_settings (created when missing) unless VAMOR_JWT_SECRET is
    // set. Failures leave the secret as it was.
    void load_secret_from_db() const;

    // Login token (sub, username, role, exp = now + 72 h) of a user row. Throws when no secret.
    std::string create_token(const Json& user) const;
    // The user id of a valid login token; nullopt for anything else (portal tokens included).
    std::optional<std::int64_t> token_user_id(std::string_view token) const;

    // True exactly when the record's is_reimburse_clerk is 1.
    bool user_can_portal_finance(const Json& user) const;
    std::string create_portal_unlock_token(const Json& user) const;
    bool verify_portal_unlock_token(std::string_view token, std::int64_t user_id) const;

    Reply xlsx_response(const web::WorkbookFiller& fill, std::string_view filename,
                        const web::XlsxOptions& options = {}) const;

    const SharedState& shared() const { return shared_; }

private:
    class RequestConnection;
    std::string signing_key() const;  // the secret, fetched from the database if still empty

    db::StorageSettings storage_;
    mutable SchemaSteps schema_;
    std::string env_secret_;
    mutable auth::SigningSecret secret_;  // internally synchronised; rotation goes through const services
    mutable std::mutex secret_load_mutex_;
    SharedState shared_;
};

// Integer value of a database or JSON field: integers, integral text, booleans; otherwise 0.
std::int64_t json_int(const Json& v);

}  // namespace vamor::api
