#include "api/admin/account_in.hpp"

#include "api/auth/password.hpp"
#include "api/form_fields.hpp"
#include "api/web/http_error.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

// Width of users.username and users.display_name: longer text is refused on both backends alike
// instead of failing (MySQL) or being stored (SQLite).
constexpr std::size_t kNameMax = 64;
constexpr std::size_t kPasswordMin = 6;


void check_max_length(web::Fields& f, std::string_view key, const std::string& text) {
    if (u8_length(text) > kNameMax)
        f.add_error(key, "ensure this value has at most " + std::to_string(kNameMax) + " characters",
                    "value_error.any_str.max_length");
}

// A role other than the three; nullopt (with a field error) for anything else.
std::optional<std::string> checked_role(web::Fields& f, const std::optional<std::string>& role) {
    if (!role) return std::nullopt;
    if (*role == "admin" || *role == "staff" || *role == "viewer") return role;
    f.add_error("role", "unexpected value; permitted: 'admin', 'staff', 'viewer'", "value_error.const");
    return std::nullopt;
}

// Null or blank text: nullopt; other text trimmed.
std::optional<std::string> trimmed_or_null(web::Fields& f, std::string_view key) {
    if (is_blank(f.raw(key))) return std::nullopt;
    auto text = f.opt_text(key);
    if (text) *text = trim(*text);
    return text;
}

// A password or second password the hash cannot take whole: 400 with the reason, before the
// body's other checks and before anything is stored.
void refuse_unhashable(const web::Fields& f) {
    for (const char* key : {"password", "portal_pin"}) {
        const Json& v = f.raw(key);
        if (!v.is_string()) continue;
        if (const auto problem = auth::password_problem(v.get_ref<const std::string&>()))
            throw web::HttpError(400, std::string(key == std::string_view("password") ? "" : "二次") + *problem);
    }
}

}  // namespace

void check_min_length(web::Fields& f, std::string_view key, const std::string& text, std::size_t min) {
    if (u8_length(text) < min)
        f.add_error(key, "ensure this value has at least " + std::to_string(min) + " characters",
                    "value_error.any_str.min_length");
}

UserIn parse_user_in(const web::Body& body) {
    web::Fields f(body);
    refuse_unhashable(f);
    UserIn in;
    in.username_sent = text_within(f, "username", kNameMax, {});
    if (!f.has("username")) f.text("username");  // records "field required"
    in.password = f.text("password");
    if (!f.raw("password").is_null()) check_min_length(f, "password", in.password, kPasswordMin);
    in.display_name = trim(text_within(f, "display_name", kNameMax));
    in.role = checked_role(f, f.text("role", "staff")).value_or("staff");
    in.is_reimburse_clerk = f.boolean("is_reimburse_clerk", false);
    in.portal_pin = trimmed_or_null(f, "portal_pin");
    in.committee_member_id = integer_or_null(f, "committee_member_id");
    f.done();
    in.username = trim(in.username_sent);
    if (in.username.empty()) throw web::HttpError(400, "用户名不能为空");
    return in;
}

UserUpdateIn parse_user_update_in(const web::Body& body) {
    web::Fields f(body);
    refuse_unhashable(f);
    UserUpdateIn in;
    in.display_name = f.opt_text("display_name");
    if (in.display_name) check_max_length(f, "display_name", *in.display_name);
    in.role = checked_role(f, f.opt_text("role"));
    if (const auto status = f.opt_integer("status")) in.status = *status != 0 ? 1 : 0;
    in.password = trimmed_or_null(f, "password");
    if (in.password) check_min_length(f, "password", *in.password, kPasswordMin);
    in.is_reimburse_clerk = f.opt_boolean("is_reimburse_clerk");
    in.portal_pin = trimmed_or_null(f, "portal_pin");
    in.binding_sent = f.has("committee_member_id");
    in.committee_member_id = integer_or_null(f, "committee_member_id");
    f.done();
    return in;
}

}  // namespace vamor::api
