// The entry points of the two windows every resident and household leads to, the resident card
// and the household dossier, and of the resident forms opened from them. All run on the Tk
// thread; the data arrives from worker threads.
#pragma once

#include <cstdint>
#include <optional>

#include "client/tk/widget.hpp"

namespace vamor::client {

class MainPage;

// "人员卡片": a new card window of resident `rid`, loaded in the background.
void open_resident_card(MainPage& page, std::int64_t rid);
// The card of the first selected row of the residents list; "提示" without one or on a gap row.
void open_selected_resident_card(MainPage& page);

// "一户一档": a new dossier window of household `hid`; `focus_rid`'s card comes first. It replaces
// the household's dossier shown, if any, where that stood (a change made from a dossier opens it
// again).
void open_dossier(MainPage& page, std::int64_t hid, std::optional<std::int64_t> focus_rid = std::nullopt);
// The dossier of the first selected row of the households list; "提示" without one.
void open_selected_dossier(MainPage& page);

// Loads resident `rid` and opens the full form on it (writers only). After a save the window
// `refresh_card_win` is replaced by the resident's new card, else `refresh_hid` (or
// `household_id`)'s dossier opens.
void edit_resident_dialog(MainPage& page, std::int64_t rid, std::optional<std::int64_t> household_id = std::nullopt,
                          std::optional<std::int64_t> refresh_hid = std::nullopt, tk::Widget refresh_card_win = {});

// The short form: a member of household `hid`, or (without one) a resident of the household a
// clerk names by its head and village group.
void open_simple_add_form(MainPage& page, std::optional<std::int64_t> hid = std::nullopt);
void add_member_to_household(MainPage& page, std::int64_t hid);

// "提示" / "该功能尚未开放" over `parent`: a button whose dialog is not part of this build.
void not_open_yet(const tk::Widget& parent);

}  // namespace vamor::client
