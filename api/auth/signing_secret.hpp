// The token-signing secret: one process-wide value, read by every request and replaced whole by
// rotation, so a request sees either the old or the new value.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "api/storage/db.hpp"

namespace vamor::auth {

class SigningSecret {
public:
    std::shared_ptr<const std::string> get() const;
    // Throws std::invalid_argument for a blank value (tokens signed with no key are forgeable).
    void set(const std::string& value);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const std::string> value_ = std::make_shared<const std::string>();
};

// app_settings.jwt_secret trimmed; empty when absent or blank. Throws db::DbError.
std::string read_db_secret(db::Connection& conn);

// app_settings.jwt_secret, first stored as 32 random bytes in hex when absent or blank. The write
// only fills an absent or blank value, so PCs starting together on one MySQL database end up with
// the one value that won. Throws db::DbError.
std::string load_or_create_db_secret(db::Connection& conn);

}  // namespace vamor::auth
