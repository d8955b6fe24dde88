// What the household dossier and the history columns say, from the service's answers alone: the
// household, house and allowance lines, the visit, attachment and change lines, and the attachment
// filter of a resident card. Pure functions, no widgets.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/dialogs.hpp"  // id_of
#include "common/json.hpp"

namespace vamor::client {

// The four lines of the section "户籍户" (fields joined by two ideographic spaces); `members`
// counts the members received, for an answer without `member_count`.
std::vector<std::string> household_lines(const Json& household, std::size_t members);
// The lines of the section "房屋".
std::vector<std::string> house_lines(const Json& house, const Json& household);
// The lines of "低保信息" / "特困信息" (empty without a record).
std::vector<std::string> dibao_lines(const Json& dibao);
std::vector<std::string> tekun_lines(const Json& tekun);
// The members in the grid's order: the focus member first, the others as received.
Json focus_first(const Json& members, std::optional<std::int64_t> focus_rid);

// The lines of the three history columns.
std::string visit_line(const Json& visit);
// "time　action　field old→new", the action (the service's shown_action) and field in Chinese; with
// the detail unless resident_focus.
std::string change_line(const Json& change, bool resident_focus);
// "[category] file_name" cut to 36 characters with "…" (the resident card's attachment buttons).
std::string attachment_button_text(const Json& attachment);
// "#id [category] file_name" (the dossier's attachment labels).
std::string attachment_label(const Json& attachment);
// The household's attachments and those of the focus resident alone.
Json attachments_of_focus(const Json& attachments, std::int64_t focus_rid);

}  // namespace vamor::client
