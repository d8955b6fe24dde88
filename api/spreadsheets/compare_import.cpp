#include "api/spreadsheets/compare_import.hpp"

#include <map>
#include <optional>

#include "api/households_residents/benefit_values.hpp"
#include "api/sql_in_list.hpp"
#include "api/spreadsheets/import_rows.hpp"
#include "api/spreadsheets/import_sheet.hpp"
#include "api/spreadsheets/sheet_writer.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

constexpr std::size_t kSamples = 20;

// Stored columns that keep their number in the compared row (they are ids and counts).
bool stays_number(std::string_view column) {
    for (const char* c : {"id", "resident_id", "household_id", "house_id", "party_branch_id", "group_id", "year",
                          "member_count"})
        if (column == c) return true;
    return false;
}

// Decimal columns: their values read as numbers on both backends ("3.0", never "3").
bool decimal_column(std::string_view column) {
    for (const char* c : {"land_area", "monthly_amount", "subsidy_amount", "plant_area", "early_rice", "middle_rice",
                          "late_rice", "ratoon_rice", "nursing_amount", "living_amount", "lat", "lng", "amount"})
        if (column == c) return true;
    return false;
}

// A stored row as the compare sees it: texts, ids and counts as numbers, null as "".
Json stored_row(const db::Row& row) {
    Json out = Json::object();
    for (const auto& [column, value] : row.items()) {
        if (value.is_null()) out[column] = "";
        else if (stays_number(column) && value.is_number()) out[column] = value;
        else if (decimal_column(column) && value.is_number()) out[column] = shortest_decimal(value.get<double>());
        else out[column] = value_cell_text(value);
    }
    return out;
}

// The key a row is matched by, or nullopt for a row that takes no part in the compare.
std::optional<std::string> row_key(const ImportKind& kind, const Json& row) {
    const std::string k = kind.kind;
    std::string base;
    for (std::size_t i = 0; i < kind.key_fields.size(); ++i) base += (i ? "|" : "") + row_text(row, kind.key_fields[i]);
    if (k == "houses" && row_text(row, "building").empty() && row_text(row, "unit").empty() &&
        row_text(row, "room_no").empty())
        return std::nullopt;
    const std::string id_card = row_text(row, "id_card");
    if (k == "farm_subsidies" && id_card.empty()) return "n:" + row_text(row, "household_name") + "|" + row_text(row, "year");
    if (k == "households" && row_text(row, "household_no").empty()) return std::nullopt;
    const bool by_card = k == "residents" || k == "veterans" || k == "party_members" || k == "disabled_persons" ||
                         k == "dibao_households" || k == "tekun_households" || k == "head_onecards";
    if (by_card && id_card.empty()) {
        const std::string household = row_text(row, "household_id");
        const bool by_household =
            k == "dibao_households" || k == "tekun_households" || k == "head_onecards" || k == "residents";
        if (by_household && !household.empty()) return "h:" + household;
        if (k == "residents" && !row_text(row, "name").empty()) return "name:" + row_text(row, "name") + "|" + household;
        return std::nullopt;
    }
    return base;
}

std::vector<Json> load_existing(db::Connection& conn, const ImportKind& kind, const std::vector<std::int64_t>& years) {
    std::vector<db::Row> rows;
    const std::string k = kind.kind;
    if (k == "farm_subsidies") {
        if (!years.empty())
            rows = conn.fetch_all("SELECT * FROM farm_subsidies WHERE year IN (" + placeholders(years.size()) + ")",
                                  db::Params(years.begin(), years.end()));
    } else if (k == "residents") {
        rows = conn.fetch_all(
            "SELECT r.*, h.household_no AS household_no, g.name AS group_name FROM residents r "
            "LEFT JOIN households h ON h.id = r.household_id AND h.deleted_at IS NULL "
            "LEFT JOIN village_groups g ON g.id = h.group_id WHERE r.deleted_at IS NULL");
    } else if (k == "households") {
        rows = conn.fetch_all("SELECT h.*, g.name AS group_name FROM households h "
                              "LEFT JOIN village_groups g ON g.id = h.group_id WHERE h.deleted_at IS NULL");
    } else {
        rows = conn.fetch_all(std::string("SELECT * FROM ") + kind.table);
    }
    for (auto& r : rows) r = stored_row(r);
    return rows;
}

// Key -> row, in the order keys first appear; a later row of a key replaces the earlier one.
struct KeyedRows {
    std::vector<std::string> order;
    std::unordered_map<std::string, Json> rows;
    std::unordered_map<std::string, int> seen;

    void add(std::string key, Json row) {
        if (++seen[key] == 1) order.push_back(key);
        rows[std::move(key)] = std::move(row);
    }
};

// What the user confirms before the replace: every list it empties is named.
std::string replace_warning(const ImportKind& kind, const std::vector<std::int64_t>& years) {
    const std::string label = kind.label;
    const std::string_view k = kind.kind;
    std::string scope = "「" + label + "」全部原数据";
    if (k == "farm_subsidies") scope = "「" + label + "」（年度 " + years_text(years, ",") + "）原数据";
    if (k == "residents") scope += "，并清空「军人」「党员信息」「残疾人」名单";
    if (k == "households") scope += "，并清空「低保户」「特困户」「一卡通」名单、解除居民与户籍户的关联";
    return "确认后将删除系统内" + scope + "，再写入文件中的新数据；并同步居民待遇履历。";
}

const ImportKind& kind_or_400(const std::string& name) {
    const ImportKind* kind = import_kind(name);
    if (!kind) throw HttpError(400, "不支持的导入类型");
    return *kind;
}

Reply kinds_route(const Services& s, Request& rq) {
    s.current_user(rq);
    Json items = Json::array();
    for (const auto& k : IMPORT_KINDS)
        items.push_back({{"kind", k.kind}, {"label", k.label}, {"replace", true},
                         {"scope_year", std::string_view(k.kind) == "farm_subsidies"}});
    return Json{{"items", std::move(items)}};
}

Reply template_route(const Services& s, Request& rq) {
    s.current_user(rq);
    const std::string name = rq.path_text("kind");
    const ImportKind& kind = kind_or_400(name);
    return s.xlsx_response(
        [&kind](lxw_workbook* wb) {
            add_template_sheet(wb, "对比导入", kind.template_columns, kind.example);
            write_lines(add_sheet(wb, "填写说明"),
                        {"对比导入填写说明", "", "1. 请在「对比导入」工作表填数据（本说明页不要填）。",
                         "2. 第 1 行是中文表头；第 2 行是英文字段名请勿改、勿删。",
                         "3. 第 3 行若有「示例」字样，导入前请整行删除（系统也会自动跳过示例行）。",
                         "4. 居民请尽量填写：村民小组、户号、姓名、身份证号、与户主关系。",
                         "5. 村民小组没有会自动新建；户号能匹配则挂到该户籍户，没有则按户号新建。",
                         "6. 「村民小组 / 组别 / 生产组 / 小组」写法均可识别。",
                         "7. 在世状态填：在世 或 去世；空挂户/人户分离填：是 或 否。",
                         "8. 确认导入后会清空系统中该类原数据再写入，请先备份。"});
        },
        "compare_template_" + name + ".xlsx");
}

Reply compare_route(const Services& s, Request& rq) {
    s.require_write(rq);
    const std::string_view upload = upload_bytes(rq);
    const ImportKind& kind = kind_or_400(rq.path_text("kind"));
    const xlsx::Workbook book = open_workbook(upload);
    const std::vector<Json> file_rows = read_import_rows(book, kind);
    const bool farm = std::string_view(kind.kind) == "farm_subsidies";
    const std::vector<std::int64_t> years = farm ? required_years(file_rows) : std::vector<std::int64_t>{};

    std::vector<Json> stored;
    {
        auto block = s.db();
        stored = load_existing(block.conn(), kind, years);
    }
    const std::size_t stored_count = stored.size();
    KeyedRows in_db, in_file;
    for (auto& row : stored)
        if (auto key = row_key(kind, row)) in_db.add(std::move(*key), std::move(row));
    for (const auto& row : file_rows)
        if (auto key = row_key(kind, row)) in_file.add(std::move(*key), row);

    std::int64_t added = 0, removed = 0, changed = 0, unchanged = 0, duplicates = 0;
    Json added_samples = Json::array(), removed_samples = Json::array(), changed_samples = Json::array();
    for (const auto& key : in_file.order) {
        if (in_file.seen[key] > 1) ++duplicates;
        const Json& row = in_file.rows[key];
        const auto it = in_db.rows.find(key);
        if (it == in_db.rows.end()) {
            ++added;
            if (added_samples.size() < kSamples) added_samples.push_back({{"key", key}, {"row", row}});
            continue;
        }
        Json diff = Json::object();
        for (const char* field : kind.compare_fields) {
            const std::string old_text = row_text(it->second, field), new_text = row_text(row, field);
            if (old_text != new_text) diff[field] = {{"old", old_text}, {"new", new_text}};
        }
        if (diff.empty()) {
            ++unchanged;
            continue;
        }
        ++changed;
        if (changed_samples.size() < kSamples)
            changed_samples.push_back({{"key", key}, {"old", it->second}, {"new", row}, {"diff", std::move(diff)}});
    }
    for (const auto& key : in_db.order) {
        if (in_file.rows.count(key)) continue;
        ++removed;
        if (removed_samples.size() < kSamples) removed_samples.push_back({{"key", key}, {"row", in_db.rows[key]}});
    }
    Json out = Json::object();
    out["kind"] = kind.kind;
    out["label"] = kind.label;
    out["file_rows"] = file_rows.size();
    out["db_rows"] = stored_count;
    out["years"] = years;
    out["added"] = added;
    out["removed"] = removed;
    out["changed"] = changed;
    out["unchanged"] = unchanged;
    out["duplicate_keys"] = duplicates;
    out["samples"] = {{"added", std::move(added_samples)},
                      {"removed", std::move(removed_samples)},
                      {"changed", std::move(changed_samples)}};
    out["warning"] = replace_warning(kind, years);
    return out;
}

}  // namespace

void register_compare_import(App& app, const Services& s) {
    app.get("/api/import/kinds", [&s](Request& rq) { return kinds_route(s, rq); });
    app.get("/api/import/compare-template/{kind}", [&s](Request& rq) { return template_route(s, rq); });
    app.post("/api/import/compare/{kind}", [&s](Request& rq) { return compare_route(s, rq); });
}

}  // namespace vamor::api
