// 一卡通: a bank account for each villager (account number, bank, status), linked to the household
// and the resident; listed under the live village group, counted, exported and filled from the
// register of residents.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET /api/head-cards/filters, /summary, /export, GET|POST /api/head-cards,
// POST /api/head-cards/sync-from-residents and /sync-from-households, GET|PUT|DELETE
// /api/head-cards/{cid}; and the schema step of the resident link. ID-card and phone numbers are
// masked unless the caller may see them plain.
void register_one_card_accounts(App& app, const Services& s);

}  // namespace vamor::api
