// The grid and dispute pages' rows, query and the bodies of their dialogs (`/api/grids`,
// `/api/disputes`). No Tk.
#pragma once

#include <string>
#include <vector>

#include "client/http_client.hpp"
#include "client/pages/households_residents/record_bodies.hpp"
#include "common/json.hpp"

namespace vamor::client {

// 网格, 楼栋, 户籍户, 巡查覆盖%, 本月巡查, 未办结, 网格员 (leaders marked "*").
std::vector<std::string> grid_row(const Json& grid);
// 编号, 户号, 户主, 楼栋, 单元, 门牌, 地址.
std::vector<std::string> grid_household_row(const Json& household);
// 编号, 发生日, 类别, 状态, 标题, 关联户主, 网格, 经办人, 处理结果.
std::vector<std::string> dispute_row(const Json& dispute);

// The status choice of the open disputes (待处理 and 处理中).
inline constexpr const char* kOpenDisputes = "未办结";

// GET /api/disputes query: the filters unless they show 全部… (未办结 as `open`); `mine` for every
// account but an admin.
Params dispute_params(const std::string& q, const std::string& status, const std::string& category, bool admin);

// POST /api/grids. Throws FormError "请填写网格名称".
Json grid_body(const Texts& texts);
// POST /api/grids/{gid}/staff. Throws FormError when 用户ID is no whole number.
Json grid_staff_body(const Texts& texts);
// POST /api/disputes. Throws FormError "请填写标题", for an id that is no whole number or a date
// that is no date.
Json dispute_add_body(const Texts& texts);
// PUT /api/disputes/{id}: the dialog's fields over the row, an empty status keeping the row's, an
// empty close date of a 已办结 dispute `today`. Throws FormError for a close date that is no date.
Json dispute_update_body(const Json& row, const Texts& texts, const std::string& today);

}  // namespace vamor::client
