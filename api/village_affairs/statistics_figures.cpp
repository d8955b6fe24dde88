#include "api/village_affairs/statistics_figures.hpp"

#include <array>

#include "api/households_residents/living_members.hpp"
#include "api/services.hpp"

namespace vamor::api {

AgeFigures living_age_figures(db::Connection& conn, const id_card::Ymd& today, const AgeRule& age) {
    static constexpr const char* kBands[] = {"0-17", "18-35", "36-59", "60+", "未知"};
    static constexpr int kThresholds[] = {60, 70, 80, 90, 100};
    std::array<std::int64_t, 5> bands{}, elderly{};
    for (const auto& row :
         conn.fetch_all(std::string("SELECT birth_date, id_card FROM residents WHERE ") + kLivingResident)) {
        const auto years = age(value_text(row["birth_date"]), string_or_empty(row["id_card"]), today);
        if (!years) {
            ++bands[4];
            continue;
        }
        ++bands[*years < 18 ? 0 : *years < 36 ? 1 : *years < 60 ? 2 : 3];
        for (std::size_t i = 0; i < elderly.size(); ++i)
            if (*years >= kThresholds[i]) ++elderly[i];
    }
    AgeFigures out{Json::array(), Json::array()};
    for (std::size_t i = 0; i < bands.size(); ++i) out.bands.push_back(Json{{"label", kBands[i]}, {"count", bands[i]}});
    for (std::size_t i = 0; i < elderly.size(); ++i)
        out.elderly.push_back(Json{{"label", std::to_string(kThresholds[i]) + "岁及以上"},
                                   {"threshold", kThresholds[i]},
                                   {"count", elderly[i]}});
    return out;
}

Json living_genders(db::Connection& conn) {
    Json out = Json::array();
    for (const auto& row : conn.fetch_all(std::string("SELECT gender, COUNT(*) AS n FROM residents WHERE ") +
                                          kLivingResident + " GROUP BY gender ORDER BY gender")) {
        const std::string gender = value_text(row["gender"]);
        out.push_back(Json{{"label", gender.empty() ? "未知" : gender}, {"count", json_int(row["n"])}});
    }
    return out;
}

std::vector<SpecialCount> special_counts(db::Connection& conn) {
    static constexpr std::pair<const char*, const char*> kLists[] = {{"veterans", "军人"},
                                                                     {"party_members", "党员"},
                                                                     {"dibao_households", "低保户"},
                                                                     {"tekun_households", "特困户"},
                                                                     {"disabled_persons", "残疾人"}};
    std::vector<SpecialCount> out;
    for (const auto& [table, label] : kLists)
        out.push_back({label, json_int(conn.fetch_value(std::string("SELECT COUNT(*) FROM ") + table))});
    return out;
}

std::vector<db::Row> dispute_states(db::Connection& conn) {
    return conn.fetch_all("SELECT status, COUNT(*) AS n FROM disputes GROUP BY status ORDER BY status");
}

LifeCounts life_counts(db::Connection& conn) {
    const auto row = conn.fetch_one(
        "SELECT SUM(CASE WHEN life_status IS NULL OR life_status='在世' THEN 1 ELSE 0 END) AS living,"
        " SUM(CASE WHEN life_status='去世' THEN 1 ELSE 0 END) AS deceased FROM residents WHERE deleted_at IS NULL");
    return {json_int((*row)["living"]), json_int((*row)["deceased"])};
}

}  // namespace vamor::api
