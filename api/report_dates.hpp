// The dates every statistic counts from: today, the first day of its month and of its year, in
// the service's local time.
#pragma once

#include <string>

#include "common/id_card.hpp"

namespace vamor::api {

struct ReportDates {
    id_card::Ymd ymd;
    std::string date;         // YYYY-MM-DD
    std::string month_start;  // YYYY-MM-01
    std::string year_start;   // YYYY-01-01
};

inline ReportDates report_dates(const id_card::Ymd& t) {
    return {t, id_card::iso_text(t), id_card::iso_text({t.year, t.month, 1}), id_card::iso_text({t.year, 1, 1})};
}
inline ReportDates report_dates_now() { return report_dates(id_card::today_ymd()); }

}  // namespace vamor::api
