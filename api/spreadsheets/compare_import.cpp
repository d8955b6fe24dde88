#include "api/spreadsheets/compare_import.hpp"

#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>

#include "api/households_residents/benefit_periods.hpp"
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

// A stored value as the compare reads it: decimals with a fractional part on both backends.
std::string stored_text(std::string_view column, const Json& value) {
    if (decimal_column(column) && value.is_number()) return shortest_decimal(value.get<double>());
    return value_cell_text(value);
}

// A stored row as the compare answers it: texts, ids and counts as numbers, null as "".
Json stored_row(const db::Row& row) {
    Json out = Json::object();
    for (const auto& [column, value] : row.items()) {
        if (value.is_null()) out[column] = "";
        else if (stays_number(column) && value.is_number()) out[column] = value;
        else out[column] = stored_text(column, value);
    }
    return out;
}

// An export lists the living only: a re-imported export removes every deceased resident, which
// the compare counts apart.
bool deceased_resident(const ImportKind& kind, const db::Row& row) {
    return std::string_view(kind.kind) == "residents" && value_cell_text(row_value(row, "life_status")) == "去世";
}

using FieldText = std::function<std::string(const char* field)>;

// The key a row is matched by, or nullopt for a row that takes no part in the compare.
std::optional<std::string> row_key(const ImportKind& kind, const FieldText& text) {
    const std::string k = kind.kind;
    std::string base;
    for (std::size_t i = 0; i < kind.key_fields.size(); ++i) base += (i ? "|" : "") + text(kind.key_fields[i]);
    if (k == "houses" && text("building").empty() && text("unit").empty() && text("room_no").empty())
        return std::nullopt;
    const std::string id_card = text("id_card");
    if (k == "farm_subsidies" && id_card.empty()) return "n:" + text("household_name") + "|" + text("year");
    if (k == "households" && text("household_no").empty()) return std::nullopt;
    const bool by_card = k == "residents" || k == "veterans" || k == "party_members" || k == "disabled_persons" ||
                         k == "dibao_households" || k == "tekun_households" || k == "head_onecards";
    if (by_card && id_card.empty()) {
        const std::string household = text("household_id");
        const bool by_household =
            k == "dibao_households" || k == "tekun_households" || k == "head_onecards" || k == "residents";
        if (by_household && !household.empty()) return "h:" + household;
        if (k == "residents" && !text("name").empty()) return "name:" + text("name") + "|" + household;
        return std::nullopt;
    }
    return base;
}

// What the compare keeps of a stored row: its id and its compare fields' texts in one string
// (one allocation a row: a village's register is tens of thousands of rows).
struct StoredRow {
    std::int64_t id = 0;
    std::string fields;  // packed_fields
    bool deceased = false;  // a resident registered as dead
};

// The compare fields' texts, each as its length, ':' and the text, so that two packed rows are
// equal exactly when every field is.
std::string packed_fields(const ImportKind& kind, const FieldText& text) {
    std::string out;
    for (const char* field : kind.compare_fields) {
        const std::string t = text(field);
        out += std::to_string(t.size());
        out += ':';
        out += t;
    }
    return out;
}

// The texts of packed_fields, in the order of the kind's compare fields.
std::vector<std::string> unpacked_fields(std::string_view packed) {
    std::vector<std::string> out;
    while (!packed.empty()) {
        const auto colon = packed.find(':');
        const std::size_t size = std::stoul(std::string(packed.substr(0, colon)));
        out.emplace_back(packed.substr(colon + 1, size));
        packed.remove_prefix(colon + 1 + size);
    }
    return out;
}

// The stored rows of the kind as SELECT … FROM … WHERE …, with its id column.
struct StoredQuery {
    std::string select, where, id;
    db::Params params;
};

StoredQuery stored_query(const ImportKind& kind, const std::vector<std::int64_t>& years) {
    const std::string k = kind.kind;
    if (k == "farm_subsidies")
        return {"SELECT * FROM farm_subsidies", " WHERE year IN (" + placeholders(years.size()) + ")", "id",
                db::Params(years.begin(), years.end())};
    if (k == "residents")
        return {"SELECT r.*, h.household_no AS household_no, g.name AS group_name FROM residents r "
                "LEFT JOIN households h ON h.id = r.household_id AND h.deleted_at IS NULL "
                "LEFT JOIN village_groups g ON g.id = h.group_id",
                " WHERE r.deleted_at IS NULL", "r.id", {}};
    if (k == "households")
        return {"SELECT h.*, g.name AS group_name FROM households h LEFT JOIN village_groups g ON g.id = h.group_id",
                " WHERE h.deleted_at IS NULL", "h.id", {}};
    return {std::string("SELECT * FROM ") + kind.table, " WHERE 1=1", "id", {}};
}

// Hands every stored row of the kind to `on`, in id order, a thousand at a time: a whole
// table as rows at once would cost many times the memory of what the compare keeps of it.
void each_stored_row(db::Connection& conn, const ImportKind& kind, const std::vector<std::int64_t>& years,
                     const std::function<void(const db::Row&)>& on) {
    constexpr std::int64_t kChunk = 1000;
    if (std::string_view(kind.kind) == "farm_subsidies" && years.empty()) return;
    const StoredQuery q = stored_query(kind, years);
    const std::string sql = q.select + q.where + " AND " + q.id + " > %s ORDER BY " + q.id + " LIMIT %s";
    for (std::int64_t after = std::numeric_limits<std::int64_t>::min();;) {
        db::Params params = q.params;
        params.emplace_back(after);
        params.emplace_back(kChunk);
        const auto rows = conn.fetch_all(sql, params);
        for (const auto& row : rows) on(row);
        if (static_cast<std::int64_t>(rows.size()) < kChunk) break;
        after = json_int(rows.back()["id"]);
    }
}

// The stored rows of `ids` as the compare answers them, by id.
std::unordered_map<std::int64_t, Json> stored_rows_by_id(db::Connection& conn, const ImportKind& kind,
                                                         const std::vector<std::int64_t>& years,
                                                         const std::vector<std::int64_t>& ids) {
    std::unordered_map<std::int64_t, Json> out;
    if (ids.empty()) return out;
    StoredQuery q = stored_query(kind, years);
    q.params.insert(q.params.end(), ids.begin(), ids.end());
    for (const auto& row : conn.fetch_all(q.select + q.where + " AND " + q.id + " IN (" + placeholders(ids.size()) + ")",
                                          q.params))
        out.emplace(json_int(row["id"]), stored_row(row));
    return out;
}

// Key -> row, in the order keys first appear; a later row of a key replaces the earlier one.
template <class Row>
struct KeyedRows {
    struct Entry {
        Row row;
        int seen = 0;
    };
    std::unordered_map<std::string, Entry> rows;
    std::vector<const std::string*> order;  // keys of `rows`, which stay where they are

    void add(std::string key, Row row) {
        auto [it, fresh] = rows.try_emplace(std::move(key));
        if (fresh) order.push_back(&it->first);
        it->second.row = std::move(row);
        ++it->second.seen;
    }
};

// The rows the replace deletes besides those compared: the residents or households in the recycle bin.
std::int64_t binned_rows(db::Connection& conn, const ImportKind& kind) {
    const std::string_view k = kind.kind;
    if (k != "residents" && k != "households") return 0;
    return json_int(conn.fetch_value(std::string("SELECT COUNT(*) FROM ") + kind.table + " WHERE deleted_at IS NOT NULL"));
}

// What the user confirms before the replace, as the replace does it: it deletes `deleted` rows (of
// them `binned` in the recycle bin) and writes the file's rows under new numbers, so the lists it
// empties are named, and so are the records of other kinds that point at the deleted rows and then
// point at nothing.
std::string replace_warning(const ImportKind& kind, const std::vector<std::int64_t>& years, std::int64_t deleted,
                            std::int64_t binned) {
    const std::string label = kind.label;
    const std::string_view k = kind.kind;
    std::string out = k == "farm_subsidies"
                          ? "「" + label + "」年度 " + years_text(years, ",") + " 的全部 " + std::to_string(deleted) + " 条"
                          : "全部 " + std::to_string(deleted) + " 条" + label;
    if (binned > 0) out += "（含回收站中 " + std::to_string(binned) + " 条）";
    out += "将删除后按文件重写";
    std::vector<std::string> after;
    if (k == "houses") after = {"户籍户与房屋的关联、房屋附件的归属将失效", "地图标注将清除"};
    if (k == "households")
        after = {"「低保户」「特困户」「一卡通」名单将清空", "全部居民将不再属于任何户籍户",
                 "巡查记录、调解诉求、种田补贴、待遇履历和附件与户籍户的关联将失效"};
    if (k == "residents")
        after = {"「军人」「党员信息」「残疾人」名单将清空",
                 "亲属关联、待遇履历、证件与附件、巡查记录、调解诉求、村干部、一卡通、文书、优秀党员表彰和医保核对结果与居民的"
                 "关联将失效"};
    if (k == "party_members") after = {"优秀党员表彰与党员的关联将失效"};
    if (list_benefit_type(k)) after.push_back("待遇履历按文件同步，文件中没有的人结束享受");
    for (const auto& line : after) out += "，" + line;
    return out + "。";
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
    const ImportRows file_rows = import_rows(book, kind);
    const bool farm = std::string_view(kind.kind) == "farm_subsidies";
    const std::vector<std::int64_t> years = farm ? required_years(file_rows) : std::vector<std::int64_t>{};

    KeyedRows<StoredRow> in_db;
    KeyedRows<std::size_t> in_file;  // index into file_rows
    std::int64_t stored_count = 0;
    auto block = s.db();
    each_stored_row(block.conn(), kind, years, [&](const db::Row& row) {
        ++stored_count;
        const FieldText text = [&row](const char* field) { return stored_text(field, row_value(row, field)); };
        if (auto key = row_key(kind, text))
            in_db.add(std::move(*key), {json_int(row["id"]), packed_fields(kind, text), deceased_resident(kind, row)});
    });
    for (std::size_t i = 0; i < file_rows.size(); ++i)
        if (auto key = row_key(kind, [&](const char* field) { return file_rows.text(i, field); }))
            in_file.add(std::move(*key), i);

    std::int64_t added = 0, removed = 0, removed_deceased = 0, changed = 0, unchanged = 0, duplicates = 0;
    // Samples: the file row, or the id of the stored row (read whole below).
    std::vector<std::pair<std::string, std::size_t>> added_samples;
    std::vector<std::pair<std::string, std::int64_t>> removed_samples;
    struct Change {
        std::string key;
        std::int64_t id;
        std::size_t file_row;
        Json diff;
    };
    std::vector<Change> changed_samples;
    for (const std::string* key : in_file.order) {
        const auto& entry = in_file.rows.at(*key);
        if (entry.seen > 1) ++duplicates;
        const auto it = in_db.rows.find(*key);
        if (it == in_db.rows.end()) {
            ++added;
            if (added_samples.size() < kSamples) added_samples.emplace_back(*key, entry.row);
            continue;
        }
        const FieldText new_text = [&](const char* field) { return file_rows.text(entry.row, field); };
        const StoredRow& stored = it->second.row;
        if (packed_fields(kind, new_text) == stored.fields) {
            ++unchanged;
            continue;
        }
        ++changed;
        if (changed_samples.size() >= kSamples) continue;
        Json diff = Json::object();
        const auto old_texts = unpacked_fields(stored.fields);
        for (std::size_t f = 0; f < kind.compare_fields.size(); ++f) {
            const char* field = kind.compare_fields[f];
            if (const std::string now = new_text(field); old_texts[f] != now)
                diff[field] = {{"old", old_texts[f]}, {"new", now}};
        }
        changed_samples.push_back({*key, stored.id, entry.row, std::move(diff)});
    }
    for (const std::string* key : in_db.order) {
        if (in_file.rows.count(*key)) continue;
        ++removed;
        if (in_db.rows.at(*key).row.deceased) ++removed_deceased;
        if (removed_samples.size() < kSamples) removed_samples.emplace_back(*key, in_db.rows.at(*key).row.id);
    }

    std::vector<std::int64_t> sample_ids;
    for (const auto& [key, id] : removed_samples) sample_ids.push_back(id);
    for (const auto& c : changed_samples) sample_ids.push_back(c.id);
    auto whole = stored_rows_by_id(block.conn(), kind, years, sample_ids);
    Json added_json = Json::array(), removed_json = Json::array(), changed_json = Json::array();
    for (const auto& [key, file_row] : added_samples) added_json.push_back({{"key", key}, {"row", file_rows.record(file_row)}});
    for (const auto& [key, id] : removed_samples) removed_json.push_back({{"key", key}, {"row", whole[id]}});
    for (auto& c : changed_samples)
        changed_json.push_back({{"key", c.key}, {"old", whole[c.id]}, {"new", file_rows.record(c.file_row)}, {"diff", std::move(c.diff)}});

    Json out = Json::object();
    out["kind"] = kind.kind;
    out["label"] = kind.label;
    out["file_rows"] = file_rows.size();
    out["db_rows"] = stored_count;
    out["years"] = years;
    out["added"] = added;
    out["removed"] = removed;
    out["removed_deceased"] = removed_deceased;
    out["changed"] = changed;
    out["unchanged"] = unchanged;
    out["duplicate_keys"] = duplicates;
    out["samples"] = {{"added", std::move(added_json)}, {"removed", std::move(removed_json)}, {"changed", std::move(changed_json)}};
    const std::int64_t binned = binned_rows(block.conn(), kind);
    out["warning"] = replace_warning(kind, years, stored_count + binned, binned);
    return out;
}

}  // namespace

void register_compare_import(App& app, const Services& s) {
    app.get("/api/import/kinds", [&s](Request& rq) { return kinds_route(s, rq); });
    app.get("/api/import/compare-template/{kind}", [&s](Request& rq) { return template_route(s, rq); });
    app.post("/api/import/compare/{kind}", [&s](Request& rq) { return compare_route(s, rq); });
}

}  // namespace vamor::api
