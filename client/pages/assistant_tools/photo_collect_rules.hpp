// The rules of the photo page without Tk: the filters as the service takes them, the keyword
// search over what it answers, the rows as shown and the names of preview files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/http_client.hpp"

namespace vamor::client::assistant {

// What the filter bar says, as typed or chosen.
struct PhotoBar {
    std::string category;      // "会议照片", "走访照片", "项目照片" (a text beginning with 走访 / 项目)
    std::string meeting_type;  // "全部会议" or a meeting type
    std::string slot;          // "全部", "会议照片", "签到册"
    std::string month;         // the 年月 entry
    std::string keyword;
};

// The filters of one load.
struct PhotoFilters {
    std::string category;  // meeting | visit | project
    std::string ym;        // "YYYY-MM" or empty
    std::string keyword;   // trimmed
    std::string meeting_type, slot;  // meetings only; empty sends nothing
};

// meeting, visit (a label beginning with 走访) or project (beginning with 项目).
std::string photo_category(const std::string& label);

// The filters of the bar; none when the month does not begin with a real "YYYY-MM" (longer text
// such as 2026-10-05 is cut to its month).
std::optional<PhotoFilters> photo_filters(const PhotoBar& bar);

// The photos to show, newest first: asks `fetch` (GET /api/photo-collections with the params it is
// given) with the filters; a meeting keyword keeps the matches among that answer, a visit or
// project keyword is first asked as the exact subject and, when that finds nothing, searched
// among the category's photos of the month.
Json photo_items(const PhotoFilters& filters, const std::function<Json(const Params&)>& fetch);

// 编号, 类别, 会议/走访/项目, 年月, 分栏, 文件名, 时间 of one photo.
std::vector<std::string> photo_row(const Json& item);

// The photo's file name, or "photo_<id>.jpg" when it has none.
std::string photo_file_name(std::int64_t id, const std::string& file_name);
// "vamor_pc_photo_<id><ext>": the name's extension when it is an image type a viewer shows, else ".jpg".
std::string photo_preview_name(std::int64_t id, const std::string& file_name);

}  // namespace vamor::client::assistant
