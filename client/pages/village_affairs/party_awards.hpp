// 优秀评选 on the party page: the awards panel, the award form (also from a roster member) and
// award deletion (`/api/party-awards`).
#pragma once

#include <memory>

#include "client/pages/village_affairs/party_page.hpp"
#include "common/json.hpp"

namespace vamor::client {

// Builds the awards panel's bar and table in `panel`.
void build_party_award_panel(MainPage& page, const std::shared_ptr<PartyPage>& s, const tk::Widget& panel);
// "优秀党员评选", prefilled from `prefill` (a roster member, or null).
void party_award_form(MainPage& page, const std::shared_ptr<PartyPage>& s, const Json& prefill);
// 登记优秀: the award form for the selected roster member.
void add_party_award_from_member(MainPage& page, const std::shared_ptr<PartyPage>& s);

}  // namespace vamor::client
