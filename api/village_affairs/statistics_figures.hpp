// Figures the dashboard and the analytics screen both show: the age bands of the living
// residents under a given age rule, the genders, the five special lists and the dispute states.
#pragma once

#include <optional>
#include <string_view>

#include "api/report_dates.hpp"
#include "api/storage/db.hpp"

namespace vamor::api {

// The two age rules the figures are counted under.
enum class AgeRule {
    person_age,      // id_card::person_age (the dashboard)
    not_below_zero,  // id_card::age_not_below_zero (the analytics screen)
};

struct LivingFigures {
    std::int64_t living = 0;
    Json bands;    // [{label, count}] for 0-17, 18-35, 36-59, 60+, 未知
    Json elderly;  // [{label, threshold, count}] for 60, 70, 80, 90, 100 years and over, cumulative
    Json genders;  // [{label, count}] per stored gender in its order; null and "" each labelled 未知
};

// The living residents by age band under `rule` and by gender. SQLite counts ranges of the birth
// key index; otherwise, or when that fails, every living resident is read once and aged in C++.
LivingFigures living_figures(db::Connection& conn, const id_card::Ymd& today, AgeRule rule);

// The five special lists in their order: {label, count} rows of every row of each table.
struct SpecialCount {
    const char* label;
    std::int64_t count;
};
std::vector<SpecialCount> special_counts(db::Connection& conn);

// The number of disputes per stored status, ordered by status; null and "" kept apart (rows of
// {status, n}).
std::vector<db::Row> dispute_states(db::Connection& conn);

// The deceased who are not deleted.
std::int64_t deceased_count(db::Connection& conn);

}  // namespace vamor::api
