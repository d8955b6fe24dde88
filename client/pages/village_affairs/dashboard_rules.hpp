// What the dashboard shows from the answer of /api/dashboard, and the list behind each card and
// bar (no Tk). A value missing from the answer shows 0.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/shell/stat_navigation.hpp"
#include "common/json.hpp"

namespace vamor::client {

// The list a figure opens through the statistic navigation.
struct StatTarget {
    std::string kind;
    StatFilters filters;
};

struct DashCard {
    std::string title;
    std::string value;
    std::optional<StatTarget> target;
};

// The five totals; the three death cards (本月去世 and 本年去世 with their death ranges up to
// `as_of`); one card per elderly item; the six cards of the month.
std::vector<DashCard> dash_totals(const Json& answer);
std::vector<DashCard> dash_death(const Json& answer);
std::vector<DashCard> dash_elderly(const Json& answer);
std::vector<DashCard> dash_month(const Json& answer);

struct DashBar {
    std::string label;
    double value = 0;
    std::string text;  // the whole-number value, with "  <extra>%" when the item carries the extra key
    std::optional<StatTarget> target;
};

// The bar lists: 专项占比 (with ratios), 年龄结构, 高龄档位对比, and 性别与调解诉求状态.
std::vector<DashBar> dash_special_bars(const Json& answer);
std::vector<DashBar> dash_age_bars(const Json& answer);
std::vector<DashBar> dash_elderly_bars(const Json& answer);
std::vector<DashBar> dash_misc_bars(const Json& answer);

// An elderly item's threshold: its `threshold`, else the digits of its label, else 60.
std::int64_t elderly_threshold(const Json& item);

// The largest value of `values`, or 1 when none is above 0.
double bar_scale(const std::vector<double>& values);
// max(least, whole part of span × value ÷ scale).
int bar_length(double value, double scale, int span, int least);

struct GridHeatRow {
    std::string name;  // the grid's name, or 网格<id>
    int rate = 0;      // whole part of visit_rate
    std::string text;  // "<rate>% / 未办结<disputes_open>"
};
std::vector<GridHeatRow> dash_grid_rows(const Json& answer);

// A count as shown: the whole part of a number, 0 for anything else.
std::string whole_text(const Json& value);

}  // namespace vamor::client
