// The fields of a custom certificate template: keys made from labels, fields from a list of labels,
// the default body, a template body's field list, and the number prefix.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace vamor::api {

// Every run of characters that are not letters, digits or "_" (of any script: a Chinese label is
// its own key) becomes one "_"; "_" at both ends go; empty gives "f<index>", a leading digit gets
// "f_" in front; at most 40 characters.
std::string label_to_key(std::string_view label, std::size_t index);

// One required field per non-blank label (index from 1, blank ones counted), keys made unique
// with _2, _3, …; "textarea" when the label holds 正文, 说明, 事由, 内容 or 情况, else "text".
Json fields_from_labels(const std::vector<std::string>& labels);

// "兹证明：", an empty line, "<label>：{{<label>}}" per field, an empty line, "特此证明。".
std::string default_body(const Json& fields);

// The field list of a template body: `fields` when it has entries, else the labels of
// `field_labels` split at , ， ; ； and line breaks and tabs. Only objects with a label (or name)
// stay; a given key is kept, others are made from the label; types other than text and textarea
// become text; `required` defaults to true.
Json normalize_fields(const Json& fields, std::string_view field_labels);

// The prefix trimmed, without every character other than ASCII letters and digits, at most 8;
// "ZM" when nothing remains.
std::string normalize_prefix(std::string_view prefix);

}  // namespace vamor::api
