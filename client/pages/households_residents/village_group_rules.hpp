// What the village-group screens send and show, worked out without Tk: the group form's body, the
// lines and title of a group's households, and the record of a selected row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "client/pages/households_residents/record_bodies.hpp"
#include "common/json.hpp"

namespace vamor::client {

// POST / PUT /api/groups body from the trimmed texts. Throws FormError "请填写小组名称" for an
// empty name and "排序请填写整数" when 排序 is not a whole number; an empty 排序 is 0.
Json group_body(const Texts& t);

// The record of `id` among `items` (a list answer's items), else nullopt.
std::optional<Json> record_with_id(const Json& items, const std::string& id);

// "{name} · 户籍户（{total}）"; without a name "村民小组#{id}" stands for it.
std::string group_households_title(const std::string& name, const std::string& id, std::int64_t total);
// "#{id}  {household_no}  {head_name}  {house_address}".
std::string group_household_line(const Json& household);
// "#{id} {household_no} {head_name} {house_address}", the address when the house gives none.
std::string leader_pick_label(const Json& household);

}  // namespace vamor::client
