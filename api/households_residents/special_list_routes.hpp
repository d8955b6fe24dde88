// The routes of the five register special lists: list, create, update and delete per kind.
#pragma once

#include <string_view>

#include "api/app.hpp"
#include "api/households_residents/special_list_query.hpp"

namespace vamor::api {

// One page of list `kind` for the caller `user`, as its list route answers it: {total, items,
// online}, numbers masked unless the caller may see them; veterans with their display status
// ("优抚对象" for entitled veterans), filtered by `service_status` ("退役军人", "现役军人",
// "优抚对象"; anything else: all). Also run in-process by the spreadsheet export.
Json list_special_page(const Services& s, const SpecialKind& kind, const Json& user, const ListQuery& query,
                       std::string_view service_status = {});

// GET/POST /api/<kind>, PUT/DELETE /api/<kind>/{rid} for veterans, party_members,
// dibao_households, tekun_households and disabled_persons, in that order.
void register_special_list_routes(App& app, const Services& s);

}  // namespace vamor::api
