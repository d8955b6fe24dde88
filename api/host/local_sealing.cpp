/*
 * Passes calls on to db_crypto: the state comes back as a JSON object, and the three changes hand
 * over their arguments unaltered. Nothing is caught here, so a refusal thrown below reaches the
 * caller.
 */
#include "api/host/local_sealing.hpp"

#include "api/storage/sealed_db.hpp"

namespace vamor::api::local_sealing {

Json status() {
    // One snapshot fills all the keys, sparing a separate query for each.
    const db_crypto::Status s = db_crypto::status();
    return Json{{"enabled", s.enabled},           {"unlocked", s.unlocked},     {"has_enc_file", s.has_enc_file},
                {"has_plain_file", s.has_plain_file}, {"remembered", s.remembered}, {"plain_path", s.plain_path},
                {"enc_path", s.enc_path}};
}

void enable(std::string_view password, bool remember) { db_crypto::enable_encryption(password, remember); }

void change(std::string_view old_password, std::string_view new_password, bool remember) {
    db_crypto::change_encryption_password(old_password, new_password, remember);
}

void disable(std::string_view password) { db_crypto::disable_encryption(password); }

}  // namespace vamor::api::local_sealing
