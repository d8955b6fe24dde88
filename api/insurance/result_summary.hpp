// The readings of stored result rows that lists and exports show: the latest fee period written in
// free form, the row a person's insurance status is taken from, and the age of an ID-card number.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/storage/db.hpp"
#include "common/id_card.hpp"

namespace vamor::api {

// The latest of the periods a text names ("2023年1月至2024年12月" → "202412"; "2024" stays "2024"):
// six digits YYYYMM, or the token itself when it has fewer digits; "" when the text names none.
std::string latest_period(std::string_view text);

// The period of a fee row: its 费款所属期 (or fee_periods) reduced to the latest one, else the
// latest of 对应费款所属期起始 and 对应费款所属期结束.
std::string fee_row_period(const Json& row);

// The fee row with the latest period (the earlier row on a tie), its 费款所属期 replaced by that
// period; nullopt when no row has one.
std::optional<Json> latest_fee_row(const std::vector<Json>& rows);

// The first row whose `status_column`, blanks removed, holds "正常" and not "暂停"; else the first
// row; nullopt for no rows.
std::optional<Json> preferred_row(const std::vector<Json>& rows, std::string_view status_column);

// The person summary of list items: insure_status, person_type, insure_place, insure_unit,
// fee_periods, personal_pay, fiscal_sub, national_status, national_unit and the three row counts.
// Rows in row order.
Json person_summary(const std::vector<Json>& insure, const std::vector<Json>& fee, const std::vector<Json>& national);

// Full years of the person born on the date an ID-card number carries (15 digits: 19YYMMDD; else
// characters 7-14 of at least 14), at `today`; nullopt for no real date or an age outside 0..120.
std::optional<int> export_age(std::string_view id_card, const id_card::Ymd& today);

}  // namespace vamor::api
