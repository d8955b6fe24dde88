// The number rules of the farm-subsidy register: areas read from numbers or text ("1,234.5"),
// their display text, the order of village groups, and the rules a planting's crops must keep.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace vamor::api::farm {

// The number of a value: null and empty text are 0; from text ",", "，" and blanks are dropped
// and the rest read as a decimal number; anything that does not read is 0. Non-finite results
// ("nan", "inf") are given as they are, for the caller to refuse.
double dec(const Json& value);
double dec_text(std::string_view text);
// Whether text reads as a decimal number under dec's rules (blank text does not).
bool reads_as_number(std::string_view text);

// Display text: below 1e-12 in magnitude "0", else fixed-point with 8 decimals, trailing zeros
// and point removed ("2", "1.5", "0.33333333").
std::string fmt_num(double value);

// Village groups go by the number their leading digits make (none: 0), then by the name as text.
bool group_less(const std::string& a, const std::string& b);

// A planting's fields after the rules: name trimmed, the five numbers, remark trimmed and cut.
struct Planting {
    std::string planter_name;
    double area = 0, early = 0, middle = 0, late = 0, ratoon = 0;
    std::string remark;
};

// Checks a planting in the order the clerk sees the messages; throws HttpError 400 with the
// first that fails (a non-finite number first of all).
Planting normalize_planting(Planting p, bool allow_empty_name);

// The planting with crop `crop` over its whole area and the crops it excludes cleared (remark
// empty); nullopt for an unknown crop key or ratoon rice over early and late rice.
std::optional<Planting> build_full_crop(const Planting& current, const std::string& crop);

// "早稻", "中稻", "晚稻", "再生稻" for the four crop keys; empty for any other.
std::string crop_label(const std::string& crop);

// Refuses a non-finite area with a 400.
void require_finite(double value);

}  // namespace vamor::api::farm
