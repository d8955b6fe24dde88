/*
 * Converts between the organisation record and the texts of the settings form, without widgets or
 * requests. The shared helper `decimal` decides what counts as a number, both when a zero is
 * hidden for display and when typed coordinates are checked for a save.
 */
#include "client/pages/admin/settings_rules.hpp"

#include <cmath>
#include <cstdlib>
#include <optional>

#include "common/text.hpp"

namespace vamor::client::admin {
namespace {

// A finite decimal number written as the whole text (sign, digits, point, exponent); none else.
std::optional<double> decimal(const std::string& text) {
    // strtod alone would also take "inf", "nan" and hexadecimal such as "0x1F"; the character
    // filter stops these.
    if (text.empty() || text.find_first_not_of("+-.0123456789eE") != std::string::npos) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // "1e" passes the filter, but strtod stops after the 1, so the end test rejects it; "1e999"
    // overflows to infinity and fails the finite test.
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

bool present(const Json& v) { return !village_field_text(v).empty(); }

}  // namespace

std::string village_field_text(const Json& value) {
    if (value.is_number()) {
        const double v = value.get<double>();
        return v == 0 ? std::string() : shortest_decimal(v);
    }
    const std::string t = trim(string_or_empty(value));
    // A zero written as text, such as "0.00", is blank too; text that is no number is returned
    // trimmed.
    if (const auto v = decimal(t); v && *v == 0) return {};
    return t;
}

std::string village_preview(const Json& org) {
    std::string title = trim(string_at(org, "display_title"));
    std::string out = "预览：" + (title.empty() ? std::string("Vamor系统") : title);
    if (const std::string code = trim(string_at(org, "village_code")); !code.empty()) out += "（编码 " + code + "）";
    const Json lat = org.value("office_lat", Json()), lng = org.value("office_lng", Json());
    // One coordinate alone adds nothing to the preview.
    if (present(lat) && present(lng)) out += " · 村委会 " + village_field_text(lat) + ", " + village_field_text(lng);
    return out;
}

VillageSave village_save(const std::string& name, const std::string& code, const std::string& intro,
                         const std::string& lat, const std::string& lng) {
    VillageSave s;
    const std::string village = trim(name);
    if (village.empty()) {
        s.refusal = "请填写村名";
        return s;
    }
    s.body = Json{{"village_name", village}, {"village_code", trim(code)}, {"village_intro", trim(intro)}};
    const std::string a = trim(lat), b = trim(lng);
    if (a.empty() && b.empty()) {
        s.body["office_lat"] = nullptr;
        s.body["office_lng"] = nullptr;
        return s;
    }
    // A single blank lands here: "30.5" with an empty longitude is refused, because `decimal`
    // gives nothing for an empty text.
    const auto x = decimal(a), y = decimal(b);
    if (!x || !y) {
        s.refusal = "村委会经纬度格式不正确";
        // Drops the body begun above, so a refusal does not come with a partial record.
        s.body = Json();
        return s;
    }
    s.body["office_lat"] = *x;
    s.body["office_lng"] = *y;
    return s;
}

}  // namespace vamor::client::admin
