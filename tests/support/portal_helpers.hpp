// Clerks of the money books for the portal suites: the clerk flag and a second password set
// directly, and requests that carry an unlock token made by the service itself.
#pragma once

#include <string>

#include "support/register_helpers.hpp"

namespace vamor::test {

inline constexpr const char* kPin = "2468";

// Gives the account of `as` the clerk flag (or takes it away) and the second password kPin.
inline void make_clerk(const ApiServer& api, As as, bool clerk = true) {
    exec(api, "UPDATE users SET is_reimburse_clerk=%s, portal_pin_hash=%s WHERE id=%s",
         {clerk ? 1 : 0, cached_hash(kPin), api.user_id(as)});
}

// A client of the money books: signed in as `as`, sending `unlock` in X-Portal-Unlock (a fresh
// token of that account unless given).
class Portal {
public:
    Portal(ApiServer& api, As as) : api_(api), as_(as), unlock_(api.services().create_portal_unlock_token(api.user_record(as))) {}
    Portal(ApiServer& api, As as, std::string unlock) : api_(api), as_(as), unlock_(std::move(unlock)) {}

    HttpReply get(const std::string& path) const { return send("GET", path, std::nullopt); }
    HttpReply post(const std::string& path, const Json& body = Json::object()) const { return send("POST", path, body.dump()); }
    HttpReply put(const std::string& path, const Json& body) const { return send("PUT", path, body.dump()); }
    HttpReply del(const std::string& path) const { return send("DELETE", path, std::nullopt); }
    HttpReply send(const std::string& method, const std::string& path, const std::optional<std::string>& body) const {
        httplib::Headers headers;
        if (!unlock_.empty()) headers.emplace("X-Portal-Unlock", unlock_);
        return api_.send(method, path, body, as_, headers);
    }
    const std::string& unlock() const { return unlock_; }

private:
    ApiServer& api_;
    As as_;
    std::string unlock_;
};

}  // namespace vamor::test
