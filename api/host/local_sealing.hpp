// The sealing of this PC's database file as the desktop's security page works it: the state and
// the three changes, whatever the connection mode (the file is this PC's, not the service's).
#pragma once

#include <string_view>

#include "api/storage/db.hpp"

namespace vamor::api::local_sealing {

// {enabled, unlocked, has_enc_file, has_plain_file, remembered, plain_path, enc_path}.
Json status();
// Each throws std::exception with the Chinese refusal to show.
void enable(std::string_view password, bool remember);
void change(std::string_view old_password, std::string_view new_password, bool remember);
void disable(std::string_view password);

}  // namespace vamor::api::local_sealing
