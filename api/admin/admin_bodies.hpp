// The bodies of the backup, restore, clearing, organisation, own-password and signing-secret
// routes, read and checked field by field (422 with every field error at once).
#pragma once

#include <optional>
#include <string>

#include "api/web/body.hpp"

namespace vamor::api {

struct BackupCreateIn {
    std::string password;  // at least 6 characters
    Json conn_prefs;       // an object, or null when absent
};
BackupCreateIn parse_backup_create_in(const web::Body& body);

struct RestoreBackupIn {
    std::string confirm_text;
    bool backup_first = true;
    std::string password;  // at least 6 characters
};
RestoreBackupIn parse_restore_backup_in(const web::Body& body);

struct ClearDatabaseIn {
    std::string confirm_text;
    bool backup_first = true;
    std::string password;
};
ClearDatabaseIn parse_clear_database_in(const web::Body& body);

struct VillageIn {
    std::string village_name;  // 1 to 80 characters, as sent
    std::string village_code;
    std::string village_intro;
    std::optional<double> office_lat;
    std::optional<double> office_lng;
};
VillageIn parse_village_in(const web::Body& body);

struct PasswordIn {
    std::string old_password;
    std::string new_password;  // at least 6 characters
};
PasswordIn parse_password_in(const web::Body& body);

struct JwtIn {
    std::string secret;  // at least 16 characters, as sent
};
JwtIn parse_jwt_in(const web::Body& body);

}  // namespace vamor::api
