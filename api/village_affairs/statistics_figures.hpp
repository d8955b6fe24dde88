// Figures the dashboard and the analytics screen both show: the age bands of the living
// residents under a given age rule, the genders, the five special lists and the dispute states.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "api/report_dates.hpp"
#include "api/storage/db.hpp"

namespace vamor::api {

// An age rule: (stored birth date, ID-card number, today) -> full years, or none.
using AgeRule = std::function<std::optional<int>(std::string_view, std::string_view, const id_card::Ymd&)>;

struct AgeFigures {
    Json bands;    // [{label, count}] for 0-17, 18-35, 36-59, 60+, 未知
    Json elderly;  // [{label, threshold, count}] for 60, 70, 80, 90, 100 years and over, cumulative
};

// Reads the birth date and number of every living resident once and bands them by `age`.
AgeFigures living_age_figures(db::Connection& conn, const id_card::Ymd& today, const AgeRule& age);

// [{label, count}] per stored gender of the living residents; null and "" are each labelled 未知.
Json living_genders(db::Connection& conn);

// The five special lists in their order: {label, count} rows of every row of each table.
struct SpecialCount {
    const char* label;
    std::int64_t count;
};
std::vector<SpecialCount> special_counts(db::Connection& conn);

// The number of disputes per stored status, ordered by status; null and "" kept apart (rows of
// {status, n}).
std::vector<db::Row> dispute_states(db::Connection& conn);

// The living residents and the deceased (not deleted), in one pass.
struct LifeCounts {
    std::int64_t living = 0, deceased = 0;
};
LifeCounts life_counts(db::Connection& conn);

}  // namespace vamor::api
