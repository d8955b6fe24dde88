// The notice page's rows, the body a save sends and the lookup of a selected notice (no Tk).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace vamor::client {

// A notice's table values: 编号, 置顶 ("是" or empty), 标题 (【草稿】 before a draft's title),
// 发布人, 时间.
std::vector<std::string> notice_row(const Json& notice);
// True for a draft (status 0).
bool notice_is_draft(const Json& notice);

// The body of a save: the trimmed title and content, the pinned flag and the status, which is the
// edited notice's own (a draft stays a draft, a published notice stays published) and 1 for a new one.
Json notice_body(const std::string& title, const std::string& content, bool pinned, const Json* edited);

// The notice with `id` among `items`, or nothing.
std::optional<Json> find_notice(const Json& items, const std::string& id);

}  // namespace vamor::client
