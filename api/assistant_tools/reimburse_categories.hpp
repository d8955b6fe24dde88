// The cost categories (费用项) of the reimbursement register, shared by every clerk; entries name
// their category by its name.
#pragma once

#include <string>

#include "api/app.hpp"

namespace vamor::api {

struct Category {
    std::string name;
    bool require_project = false;
};

// The category of `name` (trimmed, at most 64 characters), created on the spot for `user_id` when
// no category has that name. 400 "请选择或填写费用项" for a blank name.
Category resolve_category(db::Connection& conn, const std::string& name, const Json& user_id);

// GET|POST /api/portal/reimburse/categories, PUT|DELETE /api/portal/reimburse/categories/{cid}.
void register_reimburse_categories(App& app, const Services& s);

}  // namespace vamor::api
