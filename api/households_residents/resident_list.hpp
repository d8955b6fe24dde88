// The residents list (GET /api/residents): its filters, its total and one page in the register's
// fixed order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "api/paging.hpp"
#include "api/services.hpp"

namespace vamor::api {

struct ResidentListQuery {
    std::string q{}, gender{}, building{}, special{}, relation{}, group_id{};
    std::string life_status = "在世";
    std::string age_min{}, age_max{}, age_mode = "full";
    std::string death_from{}, death_to{};
    bool online = true;
    Paging paging{};
    // With a narrowing filter (search text, gender, list, age, …), up to this many matches are
    // collected and sorted; more are read in list order until the page is full. Both ways give
    // the same answer; tests pin one or the other.
    std::int64_t sort_after_filter_max = 2000;
};

// The list's query parameters (422 for a page or page size that does not read or lies outside
// 1 to 5000). Also read by the spreadsheet export, which takes its filters from the same names.
ResidentListQuery read_resident_list_query(const web::Request& rq);

// {total, items, online} for the caller `user` (a current_user record), and what Paging::tell says.
Json list_residents(const Services& s, const Json& user, const ResidentListQuery& query);

// Every item the list would answer for `query`, on all its pages, in list order, handed to `sink`
// as it is read (the spreadsheet export); gives their number. One connection for the whole walk.
std::int64_t each_listed_resident(const Services& s, const Json& user, const ResidentListQuery& query,
                                  const std::function<void(const Json& item)>& sink);

// Adds the indexes the list reads by, when an older database lacks them (a schema step). Throws
// what the statements throw.
void ensure_resident_list_indexes(db::Connection& conn);

}  // namespace vamor::api
