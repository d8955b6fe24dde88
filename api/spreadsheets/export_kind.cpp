#include "api/spreadsheets/export_kind.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include "api/households_residents/households.hpp"
#include "api/households_residents/houses.hpp"
#include "api/households_residents/resident_list.hpp"
#include "api/households_residents/special_list_routes.hpp"
#include "api/spreadsheets/export_columns.hpp"
#include "api/spreadsheets/sheet_writer.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

// Rows asked of a list at a time: pages are read until the list is exhausted, so that an export
// holds every matching row whatever the list's own page limit is. The residents, the one long
// list, are read in one walk instead.
constexpr std::int64_t kListPage = 2000;

// The list's filters under the list's own names. The age bounds are the list's own filter, in the
// chosen mode (full years or calendar years), so that they pick from every resident.
struct ExportQuery {
    ResidentListQuery list;
    std::string age_min, age_max;
};

ExportQuery read_query(const Request& rq) {
    ExportQuery e{read_resident_list_query(rq), {}, {}};
    e.age_min = e.list.age_min;
    e.age_max = e.list.age_max;
    e.list.death_from.clear();
    e.list.death_to.clear();
    return e;
}

using ItemSink = std::function<void(const Json& item)>;

// Feeds every item of a paged list to `sink`, page after page.
void page_through(const std::function<Json(std::int64_t page)>& read_page, std::int64_t page_size, const ItemSink& sink) {
    for (std::int64_t page = 1;; ++page) {
        const Json answer = read_page(page);
        const Json& items = answer["items"];
        for (const auto& item : items) sink(item);
        const auto total = json_int(answer.value("total", Json(0)));
        if (static_cast<std::int64_t>(items.size()) < page_size || page * page_size >= total) break;
    }
}

// An age bound as the export applies it: digits only, else none.
std::optional<std::int64_t> age_bound(const std::string& text) {
    const std::string t = trim(text);
    if (!all_digits(t)) return std::nullopt;
    return t.size() > 9 ? std::int64_t{999999999} : std::stoll(t);
}

bool full_years(const ExportQuery& e) {
    const std::string mode = ascii_lower(trim(e.list.age_mode));
    return mode == "full" || mode == "足月" || mode == "exact";
}

// The kind's items, in list order, fed to `sink`.
void gather(const Services& s, const Json& user, const std::string& kind, const ExportQuery& e, const ItemSink& sink) {
    const ResidentListQuery& f = e.list;
    if (kind == "houses") {
        page_through([&](std::int64_t page) {
            return list_houses(s, {.q = f.q, .building = f.building, .paging = Paging{page, kListPage}});
        }, kListPage, sink);
    } else if (kind == "households") {
        page_through([&](std::int64_t page) {
            HouseholdListQuery q;
            q.q = f.q;
            q.building = f.building;
            q.special = f.special;
            q.paging = Paging{page, kListPage};
            return list_households(s, q);
        }, kListPage, sink);
    } else if (kind == "residents") {
        each_listed_resident(s, user, f, sink);
    } else {
        const auto list = SPECIAL.find(kind);
        page_through([&](std::int64_t page) {
            return list_special_page(s, *list, user, ListQuery{trim(f.q), f.online, Paging{page, kListPage}});
        }, kListPage, sink);
    }
}

std::string operator_name(const Json& user) {
    for (const char* key : {"display_name", "username"})
        if (const std::string v = string_at(user, key); !v.empty()) return v;
    return {};
}

std::string age_note(const ExportQuery& e) {
    std::string note = full_years(e) ? " · 年龄按足月" : " · 年龄按年份";
    const auto lo = age_bound(e.age_min), hi = age_bound(e.age_max);
    if (lo || hi)
        note += " · 年龄" + (lo ? trim(e.age_min) : std::string("*")) + "~" + (hi ? trim(e.age_max) : std::string("*"));
    return note;
}

// Writes the export sheet and the information sheet; gives the number of rows exported.
std::int64_t fill_export(lxw_workbook* wb, const Services& s, const Json& user, const ExportKind& cols,
                         const ExportQuery& e) {
    const std::string kind = cols.kind;
    const std::string who = operator_name(user);
    const std::string stamp = now_local();
    const bool residents = kind == "residents";
    const auto width = static_cast<lxw_col_t>(cols.columns.size());

    lxw_worksheet* ws = add_sheet(wb, kind);
    const std::string banner = "Vamor系统导出 · 操作人：" + who + " · 时间：" + stamp + " · 模块：" + kind +
                               (residents ? age_note(e) : std::string());
    if (width > 1) check_lxw(worksheet_merge_range(ws, 0, 0, 0, width - 1, banner.c_str(), nullptr));
    else write_text(ws, 0, 0, banner);
    for (lxw_col_t c = 0; c < width; ++c) write_text(ws, 1, c, cols.columns[c].header);

    lxw_row_t row = 2;
    std::int64_t count = 0;
    // Items of one list hold their fields in the same order: where each column's field stood in the
    // last item is looked at first (a search by name through every field, per cell, would cost
    // more than writing the cell).
    std::vector<std::size_t> at(width, 0);
    gather(s, user, kind, e, [&](const Json& item) {
        const auto& fields = item.get_ref<const Json::object_t&>();
        for (lxw_col_t c = 0; c < width; ++c) {
            const std::string_view name = cols.columns[c].field;
            if (at[c] >= fields.size() || fields.begin()[static_cast<std::ptrdiff_t>(at[c])].first != name) {
                const auto it = std::find_if(fields.begin(), fields.end(), [name](const auto& f) { return f.first == name; });
                if (it == fields.end()) continue;
                at[c] = static_cast<std::size_t>(it - fields.begin());
            }
            write_value(ws, row, c, fields.begin()[static_cast<std::ptrdiff_t>(at[c])].second);
        }
        ++row;
        ++count;
    });
    write_text(ws, row + 1, 0, "【水印】导出人 " + who + " / " + stamp + " / 仅限Vamor内部使用 请勿外传");

    lxw_worksheet* info = add_sheet(wb, "导出信息");
    lxw_row_t r = 0;
    const auto pair = [&](std::string_view key, std::string_view value) { write_row(info, r++, {key, value}); };
    pair("系统", "Vamor系统");
    pair("模块", kind);
    pair("操作人", who);
    pair("账号", string_at(user, "username"));
    pair("导出时间", stamp);
    write_text(info, r, 0, "记录数");
    check_lxw(worksheet_write_number(info, r++, 1, static_cast<double>(count), nullptr));
    if (residents) {
        pair("年龄算法", full_years(e) ? "足月（满周岁）" : "按年份");
        pair("年龄下限", e.age_min);
        pair("年龄上限", e.age_max);
    }
    pair("说明", "本文件含操作人水印，仅供内部办公");
    return count;
}

}  // namespace

void register_export_kind(App& app, const Services& s) {
    app.get("/api/export/{kind}", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        const ExportKind* cols = export_kind(rq.path_text("kind"));
        if (!cols) throw HttpError(404, "不支持导出该模块");
        const ExportQuery e = read_query(rq);
        std::int64_t rows = 0;
        Reply reply = s.xlsx_response([&](lxw_workbook* wb) { rows = fill_export(wb, s, user, *cols, e); },
                                      std::string(cols->kind) + ".xlsx", {.constant_memory = true});
        s.write_log(user, "export", cols->kind, nullptr, "q=" + e.list.q + " rows=" + std::to_string(rows));
        return reply;
    });
}

}  // namespace vamor::api
