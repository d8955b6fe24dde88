/*
 * Builds one SQL condition per call and appends one value per placeholder, so the conditions must
 * stand in the statement in the order they were built.
 */
#include "api/number_search.hpp"

#include "api/paging.hpp"
#include "common/id_card.hpp"

namespace vamor::api {

std::string number_match(std::string_view column, NumberKind kind, const std::string& text, bool plain,
                         db::Params& params) {
    const std::string col(column);
    if (plain) {
        params.push_back(like_pattern(text));
        return col + " LIKE %s";
    }
    if (kind == NumberKind::phone) {
        params.push_back(text);
        return col + " = %s";
    }
    params.push_back(text);
    // Both forms are bound, so a row stored in either one matches; equal values in the IN list do
    // no harm.
    params.push_back(id_card::normalize_id_card(text));
    return col + " IN (%s,%s)";
}

}  // namespace vamor::api
