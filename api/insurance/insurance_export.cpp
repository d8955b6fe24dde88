/*
 * Builds a workbook from the stored insurance results of the persons named in the request. The
 * handler first loads persons and page rows into two maps inside one database scope; the fill
 * callback then writes the sheets from those maps alone. Each person is loaded once but written as
 * often as the request names it, in request order. Whether numbers appear masked is decided once
 * from the current user and applies to every sheet.
 */
#include "api/insurance/insurance_export.hpp"

#include <xlsxwriter.h>

#include <set>

#include "api/insurance/result_store.hpp"
#include "api/insurance/result_summary.hpp"
#include "api/sql_in_list.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

constexpr const char* kOverviewTitle = "人员总览";
// The order must match the cells written in fill: the first twelve headings belong to the text
// cells, the last three to the row counts.
const std::vector<std::string_view> kOverviewHeader{"姓名",     "身份证号", "年龄",     "小组",     "手机",
                                                    "状态",     "收录时间", "参保地",   "参保单位", "费款所属期",
                                                    "个人实缴", "财政补助", "参保行数", "缴费行数", "全国参保行数"};

struct ExportIn {
    std::vector<std::int64_t> person_ids;  // positive, request order, repeats kept
    std::vector<const ResultPage*> pages;
};

[[noreturn]] void list_error(const char* key) {
    throw HttpError(422, Json::array({Json{{"loc", {"body", key}}, {"msg", "value is not a valid list"}, {"type", "type_error.list"}}}));
}

// A field that is neither null nor a list gives 422, while single entries that do not fit are
// dropped. For person_ids [5, 0, -2] only 5 remains. Missing or null pages means all pages,
// whereas an empty list means none and leaves just the overview sheet.
ExportIn parse_export_in(const web::Body& body) {
    ExportIn in;
    const Json* ids = body.find("person_ids");
    if (ids && !ids->is_null() && !ids->is_array()) list_error("person_ids");
    if (ids && ids->is_array())
        for (const auto& v : *ids)
            if (const auto id = web::json_to_int(v); id && *id > 0) in.person_ids.push_back(*id);
    const Json* pages = body.find("pages");
    if (pages && !pages->is_null() && !pages->is_array()) list_error("pages");
    if (!pages || pages->is_null()) {
        // Pointers to the entries are kept beyond this loop and later serve as map keys, so
        // result_pages() must refer to lasting storage.
        for (const auto& page : result_pages()) in.pages.push_back(&page);
    } else {
        for (const auto& key : *pages)
            if (const ResultPage* page = key.is_string() ? result_page(key.get<std::string>()) : nullptr) in.pages.push_back(page);
    }
    return in;
}

// Everything passed here is written as a string, so an 18-digit ID number keeps all its digits,
// which an Excel number would not. 32767 characters is Excel's limit for one cell; longer text is
// cut. Empty text writes no cell.
void text_cell(lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, const std::string& text) {
    if (text.empty()) return;
    const std::string cell = u8_length(text) > 32767 ? u8_truncate(text, 32767) : text;
    worksheet_write_string(ws, row, col, cell.c_str(), nullptr);
}

void header_row(lxw_worksheet* ws, const std::vector<std::string_view>& texts) {
    for (std::size_t c = 0; c < texts.size(); ++c) text_cell(ws, 0, static_cast<lxw_col_t>(c), std::string(texts[c]));
}

std::string cell_text(const Json& row, std::string_view key) {
    const auto it = row.find(std::string(key));
    return it == row.end() ? std::string() : stored_text(*it);
}

}  // namespace

void register_insurance_export(App& app, const Services& s) {
    app.post("/api/yibao/export", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        const bool plain = s.can_see_plain(user, true);
        const ExportIn in = parse_export_in(rq.body());
        std::map<std::int64_t, db::Row> persons;
        std::map<const ResultPage*, std::map<std::int64_t, std::vector<Json>>> rows;
        {
            auto block = s.db();
            // Drops repeats but keeps the first-seen order: [7, 3, 7] is queried as [7, 3], while
            // in.person_ids still yields three lines in the sheet.
            const std::vector<std::int64_t> unique = [&] {
                std::set<std::int64_t> seen;
                std::vector<std::int64_t> out;
                for (auto id : in.person_ids)
                    if (seen.insert(id).second) out.push_back(id);
                return out;
            }();
            // Bounds the length of the IN list: 1200 ids run as 500, 500 and 200.
            for (std::size_t at = 0; at < unique.size(); at += 500) {
                const std::size_t n = std::min<std::size_t>(500, unique.size() - at);
                const db::Params params(unique.begin() + static_cast<std::ptrdiff_t>(at),
                                        unique.begin() + static_cast<std::ptrdiff_t>(at + n));
                for (auto& r : block->fetch_all(std::string("SELECT ") + kPersonColumns + " FROM yibao_person WHERE id IN (" +
                                                    placeholders(n) + ")",
                                                params)) {
                    const std::int64_t id = json_int(r["id"]);
                    persons[id] = std::move(r);
                }
            }
            // Page rows are fetched only for ids that have a person row.
            std::vector<std::int64_t> found;
            for (const auto& [id, r] : persons) found.push_back(id);
            for (const ResultPage* page : in.pages) rows[page] = page_rows(block.conn(), *page, found);
        }
        const auto today = id_card::today_ymd();
        // Gives an empty list for a page that was not requested as well as for a person without
        // rows. With pages ["insure"] the overview therefore leaves the fee columns blank and
        // shows 0 for the fee and national counts.
        const auto of = [&rows](const char* key, std::int64_t id) -> const std::vector<Json>& {
            static const std::vector<Json> none;
            // rows is keyed by address, so this lookup must return the same pointer that
            // parse_export_in stored.
            const ResultPage* page = result_page(key);
            const auto p = rows.find(page);
            if (p == rows.end()) return none;
            const auto r = p->second.find(id);
            return r == p->second.end() ? none : r->second;
        };
        const auto fill = [&](lxw_workbook* wb) {
            lxw_worksheet* overview = workbook_add_worksheet(wb, kOverviewTitle);
            header_row(overview, kOverviewHeader);
            lxw_row_t line = 1;
            for (const auto id : in.person_ids) {
                const auto p = persons.find(id);
                if (p == persons.end()) continue;
                const db::Row& person = p->second;
                const std::string number = stored_text(person["id_card"]);
                // Worked out from the full number, before masking.
                const auto age = export_age(number, today);
                const auto& insure = of("insure", id);
                const auto& fee = of("resident_fee", id);
                const auto& national = of("national_insure", id);
                const auto chosen = preferred_row(insure, "人员参保状态");
                const auto latest = latest_fee_row(fee);
                const std::vector<std::string> cells{
                    stored_text(person["name"]),
                    stored_text(s.mask_id_card(number, plain)),
                    age ? std::to_string(*age) : std::string(),
                    stored_text(person["group_name"]),
                    stored_text(s.mask_phone(person["phone"], plain)),
                    stored_text(person["status"]),
                    stored_text(person["captured_at"]),
                    chosen ? cell_text(*chosen, "参保地") : std::string(),
                    chosen ? cell_text(*chosen, "参保单位") : std::string(),
                    latest ? cell_text(*latest, "费款所属期") : std::string(),
                    latest ? cell_text(*latest, "个人实缴金额") : std::string(),
                    latest ? cell_text(*latest, "财政补助金额") : std::string(),
                };
                for (std::size_t c = 0; c < cells.size(); ++c) text_cell(overview, line, static_cast<lxw_col_t>(c), cells[c]);
                // Written as numbers, right after the twelve text cells, in columns 12 to 14
                // counted from 0.
                const std::size_t counts[] = {insure.size(), fee.size(), national.size()};
                for (std::size_t c = 0; c < 3; ++c)
                    worksheet_write_number(overview, line, static_cast<lxw_col_t>(cells.size() + c), static_cast<double>(counts[c]), nullptr);
                ++line;
            }
            // With no person found the workbook holds only the overview sheet and its headings.
            if (persons.empty()) return;
            for (const ResultPage* page : in.pages) {
                // Excel allows at most 31 characters in a sheet name.
                lxw_worksheet* ws = workbook_add_worksheet(wb, u8_truncate(page->label, 31).c_str());
                std::vector<std::string_view> header{"姓名", "身份证号", "年龄", "小组"};
                header.insert(header.end(), page->columns.begin(), page->columns.end());
                header_row(ws, header);
                lxw_row_t r = 1;
                for (const auto id : in.person_ids) {
                    const auto p = persons.find(id);
                    if (p == persons.end()) continue;
                    const std::string number = stored_text(p->second["id_card"]);
                    const auto age = export_age(number, today);
                    // One line per stored row, with the person's four columns repeated: three fee
                    // rows give three lines, and a person without rows does not appear on this
                    // sheet.
                    for (const auto& row : of(std::string(page->key).c_str(), id)) {
                        text_cell(ws, r, 0, stored_text(p->second["name"]));
                        text_cell(ws, r, 1, stored_text(s.mask_id_card(number, plain)));
                        text_cell(ws, r, 2, age ? std::to_string(*age) : std::string());
                        text_cell(ws, r, 3, stored_text(p->second["group_name"]));
                        for (std::size_t c = 0; c < page->columns.size(); ++c)
                            text_cell(ws, r, static_cast<lxw_col_t>(4 + c), cell_text(row, page->columns[c]));
                        ++r;
                    }
                }
            }
        };
        // In constant_memory mode libxlsxwriter flushes a row once a later one is started, so fill
        // must write each sheet from top to bottom and cannot return to an earlier row.
        return s.xlsx_response(fill, "yibao_export.xlsx", {.constant_memory = true});
    });
}

}  // namespace vamor::api
