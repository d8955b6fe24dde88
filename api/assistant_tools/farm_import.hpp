// Plots into the farm register from a workbook or a CSV file (UTF-8 or GBK, comma or tab
// separated), and the clearing of the register.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/app.hpp"

namespace vamor::api {

// POST /api/farm/import (multipart part "file"), POST /api/farm/clear.
void register_farm_import(App& app, const Services& s);

namespace farm {

// The text of a CSV file: UTF-8 (a leading byte-order mark dropped), else GBK; nullopt when
// neither reads.
std::optional<std::string> decode_text(std::string_view bytes);
// Records of CSV text; the delimiter is a tab when the first line holds more tabs than commas.
std::vector<std::vector<std::string>> csv_rows(std::string_view text);

}  // namespace farm
}  // namespace vamor::api
