/*
 * Turns what is stored about a household into short Chinese labels, and one kind of label back
 * into marks. The special tags come from the database, looked up for a whole batch of ids at once,
 * and the single-household lookup goes through the same batch. The mark texts are built from two
 * integers without a query, and their parser accepts both wordings.
 */
#include "api/households_residents/household_tags.hpp"

#include "api/services.hpp"
#include "api/sql_in_list.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

std::string joined(std::initializer_list<std::pair<bool, const char*>> parts) {
    std::string out;
    for (const auto& [on, text] : parts) {
        if (!on) continue;
        if (!out.empty()) out += "、";
        out += text;
    }
    return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::map<std::int64_t, std::string> household_tags_map(db::Connection& conn, const std::vector<Json>& ids) {
    const db::Params params = distinct_positive_ids(ids);
    std::map<std::int64_t, std::string> tags;
    // With no usable id the list would be "IN ()", which MySQL rejects as a syntax error.
    if (params.empty()) return tags;
    const std::string marks = placeholders(params.size());
    // The order of this pair fixes the order in the text: a household on both lists reads
    // "低保户、特困户".
    for (const auto& [table, tag] : {std::pair{"dibao_households", "低保户"}, std::pair{"tekun_households", "特困户"}}) {
        try {
            const auto rows = conn.fetch_all(std::string("SELECT DISTINCT household_id FROM ") + table +
                                                 " WHERE household_id IN (" + marks + ")",
                                             params);
            for (const auto& row : rows) {
                // The entry is created only for a returned row, so ids on neither list stay absent
                // from the map.
                std::string& text = tags[json_int(row["household_id"])];
                if (!text.empty()) text += "、";
                text += tag;
            }
        } catch (const std::exception&) {
            // The tag is left out.
        }
    }
    return tags;
}

std::string household_tags(db::Connection& conn, std::int64_t household_id) {
    const auto tags = household_tags_map(conn, {Json(household_id)});
    const auto it = tags.find(household_id);
    return it == tags.end() ? std::string() : it->second;
}

std::string household_flag_tags(const Json& is_vacant, const Json& is_separated) {
    return joined({{json_int(is_vacant) != 0, "空挂"}, {json_int(is_separated) != 0, "人户分离"}});
}

std::string hukou_status_from_flags(const Json& is_vacant, const Json& is_separated) {
    return joined({{json_int(is_separated) != 0, "人在户不在"}, {json_int(is_vacant) != 0, "户在人不在"}});
}

HouseholdMarks flags_from_hukou_status(std::string_view text) {
    const std::string t = trim(text);
    if (t.empty() || t == "正常" || t == "无" || t == "—" || t == "-") return {};
    // Substrings are matched, so "人在户不在、户在人不在" sets both marks, while unrecognised text leaves
    // both 0.
    return {.is_vacant = contains(t, "户在人不在") || contains(t, "空挂") ? 1 : 0,
            .is_separated = contains(t, "人在户不在") || contains(t, "人户分离") ? 1 : 0};
}

}  // namespace vamor::api
