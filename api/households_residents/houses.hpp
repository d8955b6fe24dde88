// Houses (the physical dwellings with their place on the map) and their routes.
#pragma once

#include <string>

#include "api/app.hpp"
#include "api/paging.hpp"

namespace vamor::api {

struct HouseListQuery {
    std::string q;         // contains-match on building, unit, room_no, address
    std::string building;  // contains-match on building
    Paging paging{};
};
// {total, items}: houses newest first, each with its current head_name and doorplate (which are
// stored on the way), and what Paging::tell says. Also run in-process by the spreadsheet export.
Json list_houses(const Services& s, const HouseListQuery& query);

// GET /api/houses, GET /api/houses/map, POST /api/houses/apply-doorplates, POST /api/houses,
// PUT /api/houses/{hid}, PUT /api/houses/{hid}/location, DELETE /api/houses/{hid}.
// 404 "房屋不存在" for a missing house; 400 "纬度无效" / "经度无效" / "经纬度需同时填写或同时清空";
// 400 for a house written with every field blank.
void register_houses(App& app, const Services& s);

}  // namespace vamor::api
