/*
 * Holds the token-signing secret in memory and reads or creates its stored copy. The database
 * functions leave the in-memory value alone; the caller has to pass their result to set.
 */
#include "api/auth/signing_secret.hpp"

#include <openssl/rand.h>

#include <stdexcept>

#include "common/text.hpp"

namespace vamor::auth {
namespace {

std::string random_hex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1)
        throw std::runtime_error("no random bytes");
    return hex_lower(raw);
}

}  // namespace

std::shared_ptr<const std::string> SigningSecret::get() const {
    // The lock covers only the pointer copy. The caller's shared_ptr keeps the old string alive
    // after a set.
    std::lock_guard lock(mutex_);
    return value_;
}

void SigningSecret::set(const std::string& value) {
    if (trim(value).empty()) throw std::invalid_argument("blank signing secret");
    auto next = std::make_shared<const std::string>(value);
    std::lock_guard lock(mutex_);
    value_ = std::move(next);
}

std::string read_db_secret(db::Connection& conn) {
    const Json v = conn.fetch_value("SELECT v FROM app_settings WHERE k=%s", {"jwt_secret"});
    return v.is_string() ? trim(v.get_ref<const std::string&>()) : std::string();
}

std::string load_or_create_db_secret(db::Connection& conn) {
    if (auto existing = read_db_secret(conn); !existing.empty()) return existing;
    const std::string fresh = random_hex(32);
    conn.execute("INSERT IGNORE INTO app_settings(k, v) VALUES('jwt_secret', %s)", {fresh});
    // INSERT IGNORE leaves an existing row as it is, so a blank one is filled here.
    conn.execute("UPDATE app_settings SET v=%s WHERE k='jwt_secret' AND (v IS NULL OR TRIM(v)='')", {fresh});
    // Read back instead of returning fresh, since another process may have stored its value first.
    return read_db_secret(conn);
}

}  // namespace vamor::auth
