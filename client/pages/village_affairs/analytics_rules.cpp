/*
 * Turns the answer of the screen service into what the analytics window draws. A fixed table names
 * each card's key and the list it opens, and the panels are built from four arrays of the answer
 * through list_at and item. Missing or mistyped totals and arrays give zeros and empty panels
 * instead of an error.
 */
#include "client/pages/village_affairs/analytics_rules.hpp"

#include <cmath>

#include "client/pages/village_affairs/grid_dispute_rules.hpp"

namespace vamor::client {
namespace {

const Json& list_at(const Json& answer, const char* key) {
    // Static, because the function returns a reference that must outlive the call.
    static const Json empty = Json::array();
    if (!answer.is_object()) return empty;
    const auto it = answer.find(key);
    return it != answer.end() && it->is_array() ? *it : empty;
}

PanelItem item(std::string label, const Json& value) {
    // The bar's length drops the fraction, so 37.8 is drawn as 37; a value that is not a number
    // gives a bar of 0.
    const double v = value.is_number() ? std::trunc(value.get<double>()) : 0;
    return {std::move(label), v, whole_text(value)};
}

}  // namespace

const std::vector<ScreenCard>& SCREEN_CARDS() {
    static const std::vector<ScreenCard> cards{
        {"在世居民", "living", {"residents", {.life_status = "在世"}}},
        {"户籍户", "households", {"households", {}}},
        {"房屋", "houses", {"houses", {}}},
        {"本月巡查", "visits_month", {"visits", {}}},
        {"未办结诉求", "disputes_open", {"disputes", {.status = kOpenDisputes}}},
        {"已故档案", "deceased", {"residents", {.life_status = "去世"}}},
    };
    return cards;
}

std::string screen_card_value(const Json& answer, const ScreenCard& card) {
    // The checks come first because operator[] on a constant Json requires the key to exist.
    if (!answer.is_object() || !answer.contains("totals") || !answer["totals"].is_object()) return "0";
    return whole_text(answer["totals"].value(card.key, Json()));
}

std::vector<ScreenPanel> screen_panels(const Json& a) {
    ScreenPanel age{"年龄结构", "#2FA88A", {}}, specials{"专项档案", "#3DB8A0", {}};
    ScreenPanel trends{"近六月巡查", "#4AC4B0", {}}, grids{"网格巡查覆盖率 %", "#2FA88A", {}};
    for (const Json& i : list_at(a, "age_groups")) age.items.push_back(item(string_at(i, "label"), i.value("count", Json())));
    for (const Json& i : list_at(a, "specials"))
        specials.items.push_back(item(string_at(i, "label"), i.value("count", Json())));
    for (const Json& i : list_at(a, "trends")) trends.items.push_back(item(string_at(i, "month"), i.value("visits", Json())));
    for (const Json& g : list_at(a, "grid_heat")) {
        std::string name = string_at(g, "name");
        // A grid without a name is labelled by its id, so id 7 shows as "网格7".
        if (name.empty()) name = "网格" + value_text(g.value("id", Json()));
        grids.items.push_back(item(name, g.value("visit_rate", Json())));
    }
    return {age, specials, trends, grids};
}

}  // namespace vamor::client
