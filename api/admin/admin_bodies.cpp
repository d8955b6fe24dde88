/*
 * Turns the JSON bodies of the backup, restore, clearing, village, password and secret routes into
 * plain structs. Each parser wraps the body in a Fields reader, reads its fields while errors
 * gather there, and calls done() before it returns, so a caller never receives a half-checked
 * struct. Confirmation texts and old passwords are only read here, not compared.
 */
#include "api/admin/admin_bodies.hpp"

#include "api/admin/account_in.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

// Counts code points, not bytes: 80 Chinese characters pass a limit of 80 although they take 240
// bytes in UTF-8.
void check_max_length(web::Fields& f, std::string_view key, const std::string& text, std::size_t max) {
    if (u8_length(text) > max)
        f.add_error(key, "ensure this value has at most " + std::to_string(max) + " characters",
                    "value_error.any_str.max_length");
}

// A required text of at least `min` characters (no length error on top of a missing one).
std::string text_at_least(web::Fields& f, std::string_view key, std::size_t min) {
    const bool sent = f.has(key) && f.raw(key).is_string();
    std::string text = f.text(key);
    if (sent) check_min_length(f, key, text, min);
    return text;
}

}  // namespace

BackupCreateIn parse_backup_create_in(const web::Body& body) {
    web::Fields f(body);
    BackupCreateIn in;
    in.password = text_at_least(f, "password", 6);
    // Absent and null preferences both leave conn_prefs null; an array or a string is reported as
    // a field error along with the others.
    const Json& prefs = f.raw("conn_prefs");
    if (!prefs.is_null() && !prefs.is_object()) f.add_error("conn_prefs", "value is not a valid dict", "type_error.dict");
    else in.conn_prefs = prefs;
    f.done();
    return in;
}

RestoreBackupIn parse_restore_backup_in(const web::Body& body) {
    web::Fields f(body);
    RestoreBackupIn in;
    in.confirm_text = f.text("confirm_text", "");
    in.backup_first = f.boolean("backup_first", true);
    in.password = text_at_least(f, "password", 6);
    f.done();
    return in;
}

ClearDatabaseIn parse_clear_database_in(const web::Body& body) {
    web::Fields f(body);
    ClearDatabaseIn in;
    in.confirm_text = f.text("confirm_text", "");
    in.backup_first = f.boolean("backup_first", true);
    // Unlike in the restore body, a missing password becomes an empty text and no length is asked
    // for, so an empty text can reach the caller.
    in.password = f.text("password", "");
    f.done();
    return in;
}

VillageIn parse_village_in(const web::Body& body) {
    web::Fields f(body);
    VillageIn in;
    const bool sent = f.has("village_name") && f.raw("village_name").is_string();
    in.village_name = f.text("village_name");
    if (sent) {
        check_min_length(f, "village_name", in.village_name, 1);
        check_max_length(f, "village_name", in.village_name, 80);
    }
    in.village_code = f.text("village_code", "");
    in.village_intro = f.text("village_intro", "");
    in.office_lat = f.opt_number("office_lat");
    in.office_lng = f.opt_number("office_lng");
    f.done();
    return in;
}

PasswordIn parse_password_in(const web::Body& body) {
    web::Fields f(body);
    PasswordIn in;
    in.old_password = f.text("old_password");
    in.new_password = text_at_least(f, "new_password", 6);
    f.done();
    return in;
}

JwtIn parse_jwt_in(const web::Body& body) {
    web::Fields f(body);
    JwtIn in;
    in.secret = text_at_least(f, "secret", 16);
    f.done();
    return in;
}

}  // namespace vamor::api
