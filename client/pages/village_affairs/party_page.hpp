// 党建 (`party_members`): the branches on the left, on the right one of the three rosters by
// status or the excellent-member awards, chosen by a segmented control; branch and member dialogs,
// status conversion, adding residents to the shown roster.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "client/pages/households_residents/office_page_parts.hpp"
#include "client/tk/buttons.hpp"
#include "client/tk/inputs.hpp"
#include "client/tk/widget.hpp"

namespace vamor::client {

class MainPage;

// The page's state, kept as long as the main page.
struct PartyPage {
    std::optional<tk::SegmentedButton> seg;
    tk::Widget summary, add_button, roster_panel, award_panel, roster_title;
    std::optional<tk::Entry> branch_search, member_search, award_search, award_year;
    std::shared_ptr<TablePage> branches = std::make_shared<TablePage>();
    std::shared_ptr<TablePage> members = std::make_shared<TablePage>();
    std::shared_ptr<TablePage> awards = std::make_shared<TablePage>();
    std::string roster_status = "正式党员";
    std::optional<std::int64_t> branch_id;
    std::string branch_name;
    std::uint64_t summary_seq = 0;
    bool built() const { return seg.has_value(); }
};

// Registers the page's builder and loader and fills the `party_step` slot.
void register_party_page(MainPage& page);

// Operations the awards panel shares with the page.
void load_party_summary(MainPage& page, const std::shared_ptr<PartyPage>& s);
void load_party_awards(MainPage& page, const std::shared_ptr<PartyPage>& s);
// The roster member selected, or none after telling the user `missing`.
std::optional<Json> selected_party_record(MainPage& page, const TablePage& table, const std::string& missing);
// The inner button of a list_button box (to relabel or disable it).
tk::Widget button_in(const tk::Widget& box);

}  // namespace vamor::client
