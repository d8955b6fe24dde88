// The rules of the village settings page without Tk: what its fields and preview line show of the
// organisation record, and the body of a save checked from the typed texts.
#pragma once

#include <string>

#include "common/json.hpp"

namespace vamor::client::admin {

// What a field shows of a record value: "" for null, an empty text and zero; numbers in their
// shortest decimal form.
std::string village_field_text(const Json& value);

// "预览：<display_title or Vamor系统>", then "（编码 <code>）" when a code is set and
// " · 村委会 <lat>, <lng>" when both coordinates are present.
std::string village_preview(const Json& org);

// The body of PUT /api/org from the typed texts, or the refusal shown before any call: "请填写村名"
// for a blank name, "村委会经纬度格式不正确" when one coordinate is filled and the two are not both
// finite decimal numbers. Both coordinates blank: both null (the office position is cleared).
struct VillageSave {
    Json body;
    std::string refusal;  // empty: send body
};
VillageSave village_save(const std::string& name, const std::string& code, const std::string& intro,
                         const std::string& lat, const std::string& lng);

}  // namespace vamor::client::admin
