/*
 * Serves the buildings tree from one joined query, sorted in memory and folded into nested JSON in
 * a single pass. Index maps kept beside the growing tree remember where a building, unit or house
 * sits in its array, so a later row lands in the existing node instead of opening a second one.
 * Nodes are appended when first met, so the order of the sorted rows becomes the order of the
 * answer.
 */
#include "api/households_residents/buildings_tree.hpp"

#include <algorithm>
#include <unordered_map>

#include "common/json.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

// Position of `key` in `index`, appending a new entry made by `make` on its first occurrence.
template <typename Make>
Json& entry(Json& list, std::unordered_map<std::string, std::size_t>& index, const std::string& key, Make make) {
    // A known key keeps its position; a new one gets the list's current length, the very place
    // push_back fills next (the third distinct key gets 2). This holds only while the list grows
    // at its end and nothing is removed. The returned reference may dangle once the same list
    // grows again.
    const auto [it, fresh] = index.try_emplace(key, list.size());
    if (fresh) list.push_back(make());
    return list[it->second];
}

}  // namespace

void register_buildings_tree(App& app, const Services& s) {
    app.get("/api/buildings/tree", [&s](Request& rq) -> Reply {
        s.current_user(rq);
        std::vector<db::Row> rows;
        {
            auto block = s.db();
            // Households in the recycle bin are left out: the tree shows who lives in a house now.
            rows = block->fetch_all(
                "SELECT ho.id AS house_id, ho.building, ho.unit, ho.room_no, ho.address, h.id AS household_id, "
                "h.household_no, h.head_name FROM houses ho "
                "LEFT JOIN households h ON h.house_id=ho.id AND h.deleted_at IS NULL "
                "ORDER BY ho.building, ho.unit, ho.room_no, h.id");
        }
        // Numbers inside the names count as numbers: "2组栋" comes before "10组栋", "2单元" before "10单元".
        const auto key = [](const db::Row& row, const char* column) { return value_text(row.at(column)); };
        // Each column is compared both ways, and a tie moves on to the next one. Full ties keep
        // the query's order, so the households of one house stay by id.
        std::stable_sort(rows.begin(), rows.end(), [&key](const db::Row& a, const db::Row& b) {
            for (const char* column : {"building", "unit", "room_no"}) {
                const std::string x = key(a, column), y = key(b, column);
                if (natural_less(x, y)) return true;
                if (natural_less(y, x)) return false;
            }
            return false;
        });
        Json buildings = Json::array();
        std::unordered_map<std::string, std::size_t> building_index;
        std::unordered_map<std::string, std::unordered_map<std::string, std::size_t>> unit_index;
        std::unordered_map<std::string, std::unordered_map<std::string, std::size_t>> room_index;
        for (auto& row : rows) {
            std::string building = value_text(row["building"]);
            std::string unit = value_text(row["unit"]);
            // The placeholder is set after the sort, so a nameless building keeps the place of an
            // empty name.
            if (building.empty()) building = "未分楼栋";
            if (unit.empty()) unit = "未分单元";
            Json& b = entry(buildings, building_index, building,
                            [&] { return Json{{"building", building}, {"units", Json::array()}}; });
            Json& u = entry(b["units"], unit_index[building], unit,
                            [&] { return Json{{"unit", unit}, {"rooms", Json::array()}}; });
            const std::string house_key = value_text(row["house_id"]);
            // Unit names repeat across buildings, so rooms are indexed per building and unit. The
            // key is the house id, not the room number: two houses numbered 101 stay apart, and a
            // house with three households gives one room.
            Json& room = entry(u["rooms"], room_index[building + '\n' + unit], house_key, [&] {
                return Json{{"house_id", row["house_id"]},
                            {"room_no", value_text(row["room_no"])},
                            {"address", value_text(row["address"])},
                            {"households", Json::array()}};
            });
            // The LEFT JOIN gives a house without households one row with a null id; its room
            // stays, with an empty list.
            if (!row["household_id"].is_null())
                room["households"].push_back(Json{{"id", row["household_id"]},
                                                  {"household_no", value_text(row["household_no"])},
                                                  {"head_name", value_text(row["head_name"])}});
        }
        return Json{{"items", std::move(buildings)}};
    });
}

}  // namespace vamor::api
