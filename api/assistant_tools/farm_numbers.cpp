/*
 * Reads areas leniently from text or JSON, prints them, orders village groups, and holds the rules
 * on which rice crops may share a planting. Reading passes through one strict decimal parser after
 * separators are dropped; dec_text turns a failure into 0, while reads_as_number reports it.
 * Non-finite values get through the parser, so callers must refuse them, as normalize_planting
 * does.
 */
#include "api/assistant_tools/farm_numbers.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "api/web/http_error.hpp"
#include "common/text.hpp"

namespace vamor::api::farm {
namespace {

// Slack for rounding in sums: 0.1 + 0.2 is slightly more than 0.3 in binary, yet must fit an area
// of 0.3.
constexpr double kTolerance = 0.001;

// Separators are dropped wherever they stand, so grouping is not checked: "1,2,3" becomes 123.
std::string without_separators(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ',' || text[i] == ' ') continue;
        if (text.substr(i, 3) == "，") {
            i += 2;
            continue;
        }
        out += text[i];
    }
    return out;
}

// A decimal number as Python's Decimal reads it: sign, digits with one point, an exponent; or the
// words nan and inf(inity). Hexadecimal and other strtod extras are not numbers here.
std::optional<double> read_decimal(const std::string& s) {
    if (s.empty()) return std::nullopt;
    std::size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    const std::string word = ascii_lower(s.substr(i));
    if (word == "nan" || word == "inf" || word == "infinity") return std::strtod(s.c_str(), nullptr);
    bool digits = false, point = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // "-" and "." end here, while "5." and ".5" have a digit and pass.
    if (!digits) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        // An exponent needs at least one digit, so "1e" and "1e+" are refused.
        if (j == s.size()) return std::nullopt;
        for (; j < s.size(); ++j)
            if (s[j] < '0' || s[j] > '9') return std::nullopt;
        i = s.size();
    }
    // Leftover characters refuse the whole text: "12亩" is not read as 12, and "0x10" stops at the
    // x.
    if (i != s.size()) return std::nullopt;
    return std::strtod(s.c_str(), nullptr);
}

}  // namespace

double dec_text(std::string_view text) { return read_decimal(without_separators(trim(text))).value_or(0.0); }

// Tells a real "0" from text that dec_text turns into 0.
bool reads_as_number(std::string_view text) { return read_decimal(without_separators(trim(text))).has_value(); }

double dec(const Json& value) {
    if (value.is_null()) return 0;
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return dec_text(value.get_ref<const std::string&>());
    return 0;
}

std::string fmt_num(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    if (std::fabs(value) < 1e-12) return "0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.8f", value);
    std::string s = buf;
    // Zeros are removed only behind a point: "100.00000000" loses them down to the point, then the
    // point, and stays "100".
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    // A tiny negative value such as -1e-10 prints as "-0.00000000" and is stripped to "-0".
    if (s == "-0") s = "0";
    return s;
}

bool group_less(const std::string& a, const std::string& b) {
    // The leading digits compared as numbers of any length: without leading zeros, longer is larger.
    auto number = [](const std::string& s) {
        std::size_t end = 0;
        while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
        std::size_t start = 0;
        while (start < end && s[start] == '0') ++start;
        return s.substr(start, end - start);
    };
    const std::string na = number(a), nb = number(b);
    // "2组" comes before "10组" because one digit is shorter than two; plain text order would
    // reverse them.
    if (na.size() != nb.size()) return na.size() < nb.size();
    if (na != nb) return na < nb;
    // Equal numbers fall back to the full name, so "02组" and "2组" still have a fixed order.
    return a < b;
}

void require_finite(double value) {
    if (!std::isfinite(value)) throw web::HttpError(400, "面积须为有效数字");
}

Planting normalize_planting(Planting p, bool allow_empty_name) {
    p.planter_name = trim(p.planter_name);
    p.remark = u8_truncate(trim(p.remark), 255);
    // Must come before the other checks: NaN makes every comparison below false and would pass
    // them all.
    for (const double v : {p.area, p.early, p.middle, p.late, p.ratoon}) require_finite(v);
    using web::HttpError;
    if (p.area < 0 || p.early < 0 || p.middle < 0 || p.late < 0 || p.ratoon < 0) throw HttpError(400, "面积不能为负数");
    if (p.planter_name.empty() && !allow_empty_name) throw HttpError(400, "请填写种植人");
    if (p.area <= 0) throw HttpError(400, "分解面积须大于 0");
    // These three checks leave early with late rice allowed, and ratoon rice beside any single
    // other crop.
    if (p.early > 0 && p.middle > 0) throw HttpError(400, "种了早稻就不能再计中稻");
    if (p.middle > 0 && p.late > 0) throw HttpError(400, "种了中稻就不能再计晚稻");
    if (p.early > 0 && p.late > 0 && p.ratoon > 0) throw HttpError(400, "早稻+晚稻时不能再计再生稻");
    // Each crop is held against the area on its own, not their sum: early 5 and late 5 fit an area
    // of 5.
    const std::pair<double, const char*> crops[] = {{p.early, "早稻"}, {p.middle, "中稻"}, {p.late, "晚稻"}, {p.ratoon, "再生稻"}};
    for (const auto& [v, label] : crops)
        if (v > p.area + kTolerance) throw HttpError(400, std::string(label) + "面积不能超过该种植人分解面积");
    return p;
}

// Uses the area as it stands, without the checks of normalize_planting.
std::optional<Planting> build_full_crop(const Planting& current, const std::string& crop) {
    Planting p = current;
    p.remark.clear();
    if (crop == "early_rice") {
        p.early = p.area;
        p.middle = 0;
        // Ratoon rice goes only when early and late now meet: with area 5, late 5 and ratoon 5,
        // choosing early gives early 5, late 5, ratoon 0. Without late rice it stays.
        if (p.late > 0) p.ratoon = 0;
    } else if (crop == "middle_rice") {
        p.middle = p.area;
        p.early = 0;
        p.late = 0;
    } else if (crop == "late_rice") {
        p.late = p.area;
        p.middle = 0;
        if (p.early > 0) p.ratoon = 0;
    } else if (crop == "ratoon_rice") {
        // Refused rather than resolved, since either early or late rice would have to be given up.
        if (p.early > 0 && p.late > 0) return std::nullopt;
        p.ratoon = p.area;
    } else {
        return std::nullopt;
    }
    return p;
}

// The keys must stay the same four that build_full_crop accepts.
std::string crop_label(const std::string& crop) {
    if (crop == "early_rice") return "早稻";
    if (crop == "middle_rice") return "中稻";
    if (crop == "late_rice") return "晚稻";
    if (crop == "ratoon_rice") return "再生稻";
    return {};
}

}  // namespace vamor::api::farm
