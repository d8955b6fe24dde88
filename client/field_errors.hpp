// The field errors of a 422 answer in Chinese: each error names its field by the label the forms
// show and says its rule in Chinese ("标题不能超过 200 个字", "入党日期请按 YYYY-MM-DD 填写",
// "去世日期无效：2026-13-45", "密码至少 6 位"). The one mapping every page reaches through the
// HTTP client's error text.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace vamor::client {

// An input of a form that cannot be sent: what() is the Chinese sentence for the "失败" box,
// field() the code of the input it is about ("land_area"), empty when it names none. The form
// puts the cursor back in that input once the box is answered (show_form_failure, dialogs.hpp).
class FormError : public std::runtime_error {
public:
    explicit FormError(const std::string& message, std::string field = {})
        : std::runtime_error(message), field_(std::move(field)) {}
    const std::string& field() const noexcept { return field_; }

private:
    std::string field_;
};

// The code of the field that the first error of a 422 `detail` list is about: the deepest named
// entry of its location ("land_area" of ["body", "land_area"]); empty when it names none.
std::string first_error_field(const Json& errors);

// True when `s` holds a code point of the CJK Unified Ideographs block U+4E00..U+9FFF.
bool has_cjk(std::string_view s);

// The label of request field `field` of the route `path` (the query string is ignored): the
// route's own word where one field code means different things on different forms ("name" is
// 小组名称 on /api/groups, 姓名 on /api/residents), else the field's common label; empty when the
// field is unknown.
std::string field_label(std::string_view path, std::string_view field);

// One Chinese sentence for a `detail` list of field errors ({loc, msg, type}) answered by `path`:
// one part per error, repeats dropped, joined with "；". A field code or an English rule never
// appears in it; a message in Chinese (an ID-card check) is kept as it is.
std::string field_errors_text(const Json& errors, std::string_view path);

}  // namespace vamor::client
