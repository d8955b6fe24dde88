#include "api/households_residents/doorplates.hpp"

#include "api/services.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {


// The first household of each house with a head name and no soft deletion. SQL's TRIM only
// removes blanks, so heads of other white space (U+3000) are weeded out afterwards.
constexpr const char* kFirstHouseholds =
    "SELECT f.house_id, ho.room_no, h.head_name, vg.name AS group_name FROM "
    "(SELECT house_id, MIN(id) AS first_id FROM households WHERE house_id IS NOT NULL AND head_name IS NOT NULL "
    "AND TRIM(head_name)<>''{} GROUP BY house_id) f "
    "JOIN houses ho ON ho.id=f.house_id JOIN households h ON h.id=f.first_id "
    "LEFT JOIN village_groups vg ON vg.id=h.group_id ORDER BY f.house_id";
constexpr const char* kLiveCondition = " AND (deleted_at IS NULL OR deleted_at='')";

std::string first_households_sql(bool live_only) {
    std::string sql = kFirstHouseholds;
    sql.replace(sql.find("{}"), 2, live_only ? kLiveCondition : "");
    return sql;
}

// The rare house whose first head name is only white space: its next household with a real one.
std::optional<db::Row> next_named_household(db::Connection& conn, const Json& house_id, bool live_only) {
    const auto rows = conn.fetch_all(std::string("SELECT h.head_name, vg.name AS group_name FROM households h "
                                                 "LEFT JOIN village_groups vg ON vg.id=h.group_id "
                                                 "WHERE h.house_id=%s AND h.head_name IS NOT NULL") +
                                         (live_only ? " AND (h.deleted_at IS NULL OR h.deleted_at='')" : "") +
                                         " ORDER BY h.id",
                                     {house_id});
    for (const auto& row : rows)
        if (!trim(string_or_empty(row["head_name"])).empty()) return row;
    return std::nullopt;
}

std::vector<db::Row> first_households(db::Connection& conn, bool live_only) {
    auto rows = conn.fetch_all(first_households_sql(live_only));
    for (auto& row : rows) {
        if (!trim(string_or_empty(row["head_name"])).empty()) continue;
        if (auto next = next_named_household(conn, row["house_id"], live_only)) {
            row["head_name"] = (*next)["head_name"];
            row["group_name"] = (*next)["group_name"];
        }
    }
    return rows;
}

int apply_with(db::Connection& conn, std::map<std::int64_t, HouseDoorplate>& plates) {
    std::vector<db::Params> changes;
    for (auto& [id, plate] : plates) {
        if (trim(plate.room_no) == plate.doorplate) continue;
        changes.push_back({plate.doorplate, id});
        plate.room_no = plate.doorplate;
    }
    if (!changes.empty()) conn.executemany("UPDATE houses SET room_no=%s WHERE id=%s", changes);
    return static_cast<int>(changes.size());
}

}  // namespace

std::string fmt_house_doorplate(std::string_view group_name, std::string_view head_name, int index) {
    const std::string head = trim(head_name);
    if (head.empty()) return {};
    std::string plate = trim(group_name) + head + "屋";
    if (index > 0) plate += std::to_string(index + 1);
    return plate;
}

std::string fmt_house_address_label(std::string_view group_name, std::string_view head_name, const Json& member_count) {
    std::string label = fmt_house_doorplate(group_name, head_name);
    if (label.empty()) return label;
    if (const std::int64_t n = json_int(member_count); n > 0) label += "（" + std::to_string(n) + "人）";
    return label;
}

std::map<std::int64_t, HouseDoorplate> house_doorplate_map(db::Connection& conn) {
    std::vector<db::Row> rows;
    try {
        rows = first_households(conn, true);
    } catch (const std::exception&) {
        try {
            rows = first_households(conn, false);  // a table without the soft-deletion column
        } catch (const std::exception&) {
            return {};
        }
    }
    std::map<std::int64_t, HouseDoorplate> plates;
    std::map<std::pair<std::string, std::string>, int> seen;  // (group, head) → houses so far
    for (const auto& row : rows) {  // ascending house id
        const std::string head = trim(string_or_empty(row["head_name"]));
        if (head.empty()) continue;
        const std::string group = trim(string_or_empty(row["group_name"]));
        const int index = seen[{group, head}]++;
        plates[json_int(row["house_id"])] = {head, fmt_house_doorplate(group, head, index), string_or_empty(row["room_no"])};
    }
    return plates;
}

int apply_house_doorplates(db::Connection& conn) {
    auto plates = house_doorplate_map(conn);
    return apply_with(conn, plates);
}

void apply_house_doorplates_quietly(db::Connection& conn) {
    try {
        apply_house_doorplates(conn);
    } catch (const std::exception&) {
        // The doorplates follow at the next write or list read.
    }
}

void attach_house_doorplates(db::Connection& conn, std::vector<db::Row>& rows, bool persist) {
    if (rows.empty()) return;
    auto plates = house_doorplate_map(conn);
    if (persist) {
        try {
            apply_with(conn, plates);
        } catch (const std::exception&) {
            // Shown all the same; stored at the next successful read or write.
        }
    }
    for (auto& row : rows) {
        const auto it = plates.find(json_int(row["id"]));
        if (it != plates.end()) {
            row["head_name"] = it->second.head_name;
            row["doorplate"] = it->second.doorplate;
            row["room_no"] = it->second.doorplate;
        } else {
            if (!row.contains("head_name") || row["head_name"].is_null()) row["head_name"] = "";
            row["doorplate"] = trim(string_or_empty(row["room_no"]));
        }
    }
}

}  // namespace vamor::api
