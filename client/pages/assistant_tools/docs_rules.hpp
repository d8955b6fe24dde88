// The rules of the documents page without widgets: what a picked resident fills in, the bodies of
// the issue and compose saves, the typed date, the document and template table rows, the seal
// line, the print style read from a record or from the style dialog, and the print and style
// preview pages (HTML written whole, every text escaped).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "client/http_client.hpp"
#include "client/pages/households_residents/record_bodies.hpp"
#include "common/json.hpp"

namespace vamor::client::assistant {

// ---- Resident picker ----------------------------------------------------------------------------

// A picked resident record as document field keys and Chinese labels to trimmed text (name,
// 姓名, 当事人 …; the address is the house's own (house_own_address), else its building-unit-room,
// else actual_address or address, never the lists' label in house_address).
std::map<std::string, std::string> resident_field_map(const Json& resident);
// The value of a template field (its key, else its label) in the map; "" when neither holds one.
std::string resident_value_for(const std::map<std::string, std::string>& map, const Json& field);
// The picker's row: "#<id> <name> <id_card> <group> <household_no> <house_address>", trimmed.
std::string picker_row(const Json& resident);

// ---- Saves --------------------------------------------------------------------------------------

// The typed document date: today for an empty one, a real "YYYY-MM-DD" as typed; else FormError
// with the date rule's sentence for 文书日期.
std::string doc_date_or_today(const std::string& typed);

struct SaveTarget {
    bool draft = false;          // 存草稿, else issued
    bool use_seal = true;        // the 打印盖章 box
    std::int64_t resident_id = 0;  // 0: no link
    std::int64_t edit_id = 0;      // 0: a new document
};
// POST /api/portal/docs/issue: the template key ("reside" when empty), the typed values by field key,
// the date, status, seal, resident link and the edited id; never a number.
Json issue_body(const std::string& template_key, const Texts& fields, const std::string& date, const SaveTarget& to);
// POST or PUT /api/portal/docs of a composed text (kind draft, template blank), values trimmed.
Json compose_body(const std::string& title, const std::string& party, const std::string& id_card, const std::string& body,
                  const std::string& date, const SaveTarget& to);

// ---- 已开文书 -------------------------------------------------------------------------------------

// 编号, 日期, 类型 (证明/起草), 标题, 当事人, 文号, 状态 (已开具/草稿), 户籍 (已关联 or "").
std::vector<std::string> doc_row(const Json& item);
// The list's query: q trimmed, status (已开具 issued, 草稿 draft) and kind (证明 cert, 起草 draft).
Params doc_list_params(const std::string& q, const std::string& status_label, const std::string& kind_label);
// "印章：已上传 · 启用", "印章：已上传 · 已关闭" or "印章：未上传".
std::string seal_state_text(const Json& seal);
// The seal is there and switched on (the 打印盖章 box is then ticked).
bool seal_on(const Json& seal);

// ---- Print style and pages ----------------------------------------------------------------------

struct DocStyle {
    int font_size = 16;
    int title_size = 26;
    double line_height = 1.9;
    int margin_mm = 18;
};
// The style record's values; a value missing or 0 takes its default, and all four take the
// defaults when any is no number.
DocStyle style_of(const Json& style);
// The style dialog's texts (font, title, line height, margin): an empty one its default, whole
// sizes cut toward zero; a text that is no finite number throws FormError "「<label>」请填写数字".
DocStyle style_from_texts(const std::string& font_size, const std::string& title_size, const std::string& line_height,
                          const std::string& margin_mm);
Json style_body(const DocStyle& style);
// A line height with at least one decimal place ("2.0", "1.95").
std::string line_height_text(double value);

// The print page of a document record: village, number line, title, body with line breaks, village
// and date, the seal image when the record's seal is enabled and present; prints itself on load.
std::string doc_print_html(const Json& doc);
// The style preview of a template record in `style`: the style line, title and unfilled body.
std::string style_preview_html(const Json& tpl, const DocStyle& style);
// "vamor_doc_<id>.html" / "vamor_tpl_preview_<key>.html" (a key of other than ASCII letters,
// digits and "_", or an empty one, as "x").
std::string print_file_name(std::int64_t id);
std::string preview_file_name(const std::string& key);

// ---- 模板管理 -------------------------------------------------------------------------------------

// 代号, 名称, 文号前缀, 来源 (内置/自制), 字段数.
std::vector<std::string> template_row(const Json& tpl);
// The combo's text of a template: its title, else its key.
std::string template_choice(const Json& tpl);
// The labels of the template's fields joined by "，" (a field without label by its key).
std::string field_labels_text(const Json& tpl);
// The template dialog's body: title and prefix trimmed (prefix "ZM" when empty), labels and body trimmed.
Json template_body(const std::string& title, const std::string& prefix, const std::string& labels, const std::string& body);

}  // namespace vamor::client::assistant
