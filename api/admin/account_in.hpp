// The bodies of account creation and account change, read and checked field by field (422 with
// every field error at once). Texts are already trimmed where the stored value is trimmed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api/web/body.hpp"

namespace vamor::api {

// Records the field error of a text shorter than `min` code points ("ensure this value has at
// least N characters").
void check_min_length(web::Fields& f, std::string_view key, const std::string& text, std::size_t min);

struct UserIn {
    std::string username_sent;  // as sent: the op log names the account this way
    std::string username;       // trimmed: stored
    std::string password;       // as sent, at least 6 characters
    std::string display_name;   // trimmed
    std::string role = "staff";
    bool is_reimburse_clerk = false;
    std::optional<std::string> portal_pin;            // trimmed; nullopt when blank
    std::optional<std::int64_t> committee_member_id;  // nullopt when blank
};

// Every field optional; nullopt means "leave unchanged".
struct UserUpdateIn {
    std::optional<std::string> display_name;  // as sent
    std::optional<std::string> role;
    std::optional<int> status;              // 0 or 1
    std::optional<std::string> password;    // trimmed, at least 6 characters; nullopt when blank
    std::optional<bool> is_reimburse_clerk;
    std::optional<std::string> portal_pin;  // trimmed; nullopt when blank
    bool binding_sent = false;              // committee_member_id was in the body (null included)
    std::optional<std::int64_t> committee_member_id;
};

// Throws HttpError 422 for a missing user name or password, a password shorter than 6
// characters, a role other than admin/staff/viewer, a non-integer cadre id, over-long names.
// 400 "用户名不能为空" for a user name of blanks only.
UserIn parse_user_in(const web::Body& body);
UserUpdateIn parse_user_update_in(const web::Body& body);

}  // namespace vamor::api
