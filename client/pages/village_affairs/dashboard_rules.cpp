/*
 * Turns the dashboard's JSON answer into plain cards, bars and grid rows, with no widgets
 * involved. Lookups go through at() and items(), which stand in a null or an empty array for
 * whatever is missing, so an incomplete answer gives zeros or shorter lists. Each figure is paired
 * with the list kind and filters its click should open. The two bar functions at the end are pure
 * arithmetic: a caller first takes the scale of a whole list, then the length of each bar.
 */
#include "client/pages/village_affairs/dashboard_rules.hpp"

#include <algorithm>
#include <cmath>

#include "common/text.hpp"

namespace vamor::client {
namespace {

// Returns a shared null when `obj` is not an object or lacks the key. That null is static, so the
// reference stays valid and lookups can be chained without a test at each level. Other results
// point into `obj` and must not outlive it.
const Json& at(const Json& obj, const char* key) {
    static const Json none;
    if (!obj.is_object()) return none;
    const auto it = obj.find(key);
    return it == obj.end() ? none : *it;
}

const Json& at(const Json& obj, const char* key, const char* inner) { return at(at(obj, key), inner); }

double number(const Json& v) { return v.is_number() ? v.get<double>() : 0; }

// Gives an empty array for a missing or wrongly typed value, so callers can loop over the result
// without checking it.
const Json& items(const Json& answer, const char* key) {
    static const Json empty = Json::array();
    const Json& v = at(answer, key);
    return v.is_array() ? v : empty;
}

StatTarget residents(StatFilters f) { return {"residents", std::move(f)}; }
const StatFilters kLiving{.life_status = "在世"};

// Sets no upper age, which makes the bands cumulative: someone aged 92 is in the list from 80 and
// in the list from 90.
StatFilters living_from(std::int64_t age) { return {.life_status = "在世", .age_min = age}; }

// 去世 with the death range from `from` (a date of the answer) to `as_of`.
StatTarget deaths_since(const Json& answer, const char* from) {
    return residents({.life_status = "去世", .death_from = string_at(answer, from), .death_to = string_at(answer, "as_of")});
}

// Keeps the full number for the bar's length and the whole part for its text: 12.7 is drawn as
// 12.7 but shown as "12". The percentage is left out both when no extra is passed and when the
// answer holds null for it.
DashBar bar(const std::string& label, const Json& value, std::optional<StatTarget> target, const Json* extra = nullptr) {
    DashBar b{label, number(value), whole_text(value), std::move(target)};
    if (extra && !extra->is_null()) b.text += "  " + value_text(*extra) + "%";
    return b;
}

}  // namespace

// Cuts towards zero and does not round, so 12.9 becomes "12". A number sent as a string counts as
// no number and gives "0".
std::string whole_text(const Json& value) {
    return value.is_number() ? std::to_string(static_cast<long long>(std::trunc(value.get<double>()))) : "0";
}

std::vector<DashCard> dash_totals(const Json& a) {
    return {{"在世居民", whole_text(at(a, "totals", "residents")), residents(kLiving)},
            {"累计已故", whole_text(at(a, "totals", "deceased")), residents({.life_status = "去世"})},
            {"户籍户", whole_text(at(a, "totals", "households")), StatTarget{"households", {}}},
            {"房屋", whole_text(at(a, "totals", "houses")), StatTarget{"houses", {}}},
            {"网格", whole_text(at(a, "totals", "grids")), StatTarget{"grids", {}}}};
}

std::vector<DashCard> dash_death(const Json& a) {
    // Falls back to the figure in another block when `death` lacks it. The test is for null, so a
    // real 0 in `death` is kept. The year's figure has no such second source and shows 0 when
    // missing.
    const Json& month = at(a, "death", "month").is_null() ? at(a, "month", "decease") : at(a, "death", "month");
    const Json& total = at(a, "death", "total").is_null() ? at(a, "totals", "deceased") : at(a, "death", "total");
    return {{"本月去世", whole_text(month), deaths_since(a, "month_start")},
            {"本年去世", whole_text(at(a, "death", "year")), deaths_since(a, "year_start")},
            {"累计已故", whole_text(total), residents({.life_status = "去世"})}};
}

std::vector<DashCard> dash_elderly(const Json& a) {
    std::vector<DashCard> cards;
    for (const Json& item : items(a, "elderly_stats"))
        cards.push_back({string_at(item, "label"), whole_text(at(item, "count")), residents(living_from(elderly_threshold(item)))});
    return cards;
}

std::vector<DashCard> dash_month(const Json& a) {
    const auto m = [&](const char* key) { return whole_text(at(a, "month", key)); };
    return {{"新增居民", m("new_residents"), residents(kLiving)},
            {"新增户籍户", m("new_households"), StatTarget{"households", {}}},
            {"迁入", m("move_in"), StatTarget{"change_logs", {}}},
            {"迁出", m("move_out"), StatTarget{"change_logs", {}}},
            {"本月去世", m("decease"), deaths_since(a, "month_start")},
            {"巡查", m("visits"), StatTarget{"visits", {}}}};
}

std::vector<DashBar> dash_special_bars(const Json& a) {
    // Matches the labels of the answer to list kinds; two labels share the veterans list. A label
    // not in this table opens the living residents instead.
    static const std::vector<std::pair<std::string, std::string>> kinds{
        {"军人", "veterans"},           {"退役军人", "veterans"},          {"党员", "party_members"},
        {"低保户", "dibao_households"}, {"特困户", "tekun_households"}, {"残疾人", "disabled_persons"}};
    std::vector<DashBar> bars;
    for (const Json& item : items(a, "specials")) {
        const std::string label = string_at(item, "label");
        StatTarget target = residents(kLiving);
        for (const auto& [name, kind] : kinds)
            if (name == label) target = {kind, {}};
        bars.push_back(bar(label, at(item, "count"), target, &at(item, "ratio")));
    }
    return bars;
}

std::vector<DashBar> dash_age_bars(const Json& a) {
    std::vector<DashBar> bars;
    for (const Json& item : items(a, "age_groups")) {
        const std::string label = string_at(item, "label");
        // Starts from a copy of the living filter and adds the age limits of the known labels. A
        // label that matches none keeps no limits and opens all living residents.
        StatFilters f = kLiving;
        if (label == "0-17") f.age_min = 0, f.age_max = 17;
        if (label == "18-35") f.age_min = 18, f.age_max = 35;
        if (label == "36-59") f.age_min = 36, f.age_max = 59;
        if (label == "60+") f.age_min = 60;
        bars.push_back(bar(label, at(item, "count"), residents(f)));
    }
    return bars;
}

std::vector<DashBar> dash_elderly_bars(const Json& a) {
    std::vector<DashBar> bars;
    for (const Json& item : items(a, "elderly_stats"))
        bars.push_back(bar(string_at(item, "label"), at(item, "count"), residents(living_from(elderly_threshold(item)))));
    return bars;
}

std::vector<DashBar> dash_misc_bars(const Json& a) {
    std::vector<DashBar> bars;
    for (const Json& item : items(a, "gender")) {
        std::string gender = string_at(item, "label");
        if (gender.empty()) gender = "未知";
        bars.push_back(bar(string_at(item, "label"), at(item, "count"),
                           residents({.life_status = "在世", .gender = gender})));
    }
    const Json& disputes = at(a, "disputes");
    if (disputes.is_object())
        for (const auto& [status, count] : disputes.items()) {
            const std::string shown = status.empty() ? "未知" : status;
            bars.push_back(bar("诉求·" + shown, count, StatTarget{"disputes", {.status = shown}}));
        }
    return bars;
}

// Prefers a numeric `threshold` and otherwise joins all digits of the label: "80+" gives 80, and a
// label without digits gives 60. The scan goes byte by byte, which works for UTF-8 because the
// bytes of Chinese characters never fall in the range of the ASCII digits.
std::int64_t elderly_threshold(const Json& item) {
    const Json& t = at(item, "threshold");
    if (t.is_number()) return static_cast<std::int64_t>(t.get<double>());
    std::string digits;
    for (const char c : string_at(item, "label"))
        if (c >= '0' && c <= '9') digits += c;
    // More than nine digits also give 60, which keeps std::stoll within its range.
    if (digits.empty() || digits.size() > 9) return 60;
    return std::stoll(digits);
}

// Starts from 0, so negative values never set the scale. The 1 returned for an empty or all-zero
// list prevents a division by zero later.
double bar_scale(const std::vector<double>& values) {
    double top = 0;
    for (const double v : values) top = std::max(top, v);
    return top > 0 ? top : 1;
}

// With span 220, value 30 and scale 90 the raw length is 73.3 and the result 73; value 0 gives
// `least`. The clamp comes before the cast because converting a double outside the range of int is
// undefined.
int bar_length(double value, double scale, int span, int least) {
    const double raw = span * value / (scale > 0 ? scale : 1);
    return std::max(least, static_cast<int>(std::clamp(raw, 0.0, 1e6)));
}

std::vector<GridHeatRow> dash_grid_rows(const Json& a) {
    std::vector<GridHeatRow> rows;
    for (const Json& g : items(a, "grid_heat")) {
        std::string name = string_at(g, "name");
        if (name.empty()) name = "网格" + value_text(at(g, "id"));
        // Negative rates become 0, and the upper limit keeps the cast within int. A rate of 87.9
        // with 3 open disputes reads "87% / 未办结3".
        const int rate = static_cast<int>(std::trunc(std::clamp(number(at(g, "visit_rate")), 0.0, 1e9)));
        rows.push_back({name, rate, std::to_string(rate) + "% / 未办结" + whole_text(at(g, "disputes_open"))});
    }
    return rows;
}

}  // namespace vamor::client
