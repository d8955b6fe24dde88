// The three result pages of the medical-insurance check, shared by the result store and the
// desktop's check page: key, label, row table and columns, in the fixed order used for storage,
// details, tabs and exports. The Chinese column headings are at once the capture's row keys, the
// row tables' SQL columns and the export headings.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace vamor {

struct ResultPage {
    std::string_view key;
    std::string_view label;
    std::string_view table;
    std::vector<std::string_view> columns;
    std::string_view status_column;  // rows without a status are dropped; empty: no such rule
};

// insure, resident_fee, national_insure.
const std::array<ResultPage, 3>& result_pages();
// The page of `key`; null for an unknown key.
const ResultPage* result_page(std::string_view key);

// The checked-person statuses.
inline constexpr std::string_view kStatusPending = "待查";
inline constexpr std::string_view kStatusStored = "已收录";
inline constexpr std::string_view kStatusNone = "查无";

// The query page of the check: the query site of this deployment (VAMOR_YIBAO_SITE) followed by
// the page's path; empty while no site is set.
std::string default_query_url();

}  // namespace vamor
