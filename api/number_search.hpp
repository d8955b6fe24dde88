// Searching ID-card and phone columns without turning the search into an oracle: callers who see
// the numbers plain get a contains-match; callers who see them masked match only whole numbers,
// so that repeated searches cannot spell a masked number out digit by digit.
#pragma once

#include <string>
#include <string_view>

#include "api/storage/db.hpp"

namespace vamor::api {

enum class NumberKind { id_card, phone };

// The SQL condition for `text` (trimmed by the caller) on `column`; appends its values to `params`.
// Plain: `column LIKE '%text%'`. Masked: an ID-card column equals the text or its normalised form,
// a phone column equals the text.
std::string number_match(std::string_view column, NumberKind kind, const std::string& text, bool plain,
                         db::Params& params);

}  // namespace vamor::api
