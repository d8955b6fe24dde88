/*
 * Turns resident, document and template records, along with typed texts, into what the documents
 * page fills in, sends, lists and prints; no widget is touched and no request is made here. On the
 * way out, a picked resident becomes a map that supplies template fields, and issue_body or
 * compose_body packs the typed texts into a save whose date the caller passes in ready checked. On
 * the way back, records become table rows or a whole HTML page. Print styles are read leniently
 * from records by style_of and strictly from the dialog by style_from_texts, which throws
 * FormError; both give the DocStyle that the pages are built from.
 */
#include "client/pages/assistant_tools/docs_rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "client/dialogs.hpp"
#include "client/list_page/print_page.hpp"
#include "client/pages/assistant_tools/assistant_rules.hpp"
#include "client/pages/households_residents/house_map_rules.hpp"
#include "common/clock.hpp"
#include "common/date_rule.hpp"
#include "common/text.hpp"

namespace vamor::client::assistant {
namespace {

std::string trimmed(const Json& record, const char* key) { return trim(record_text(record, key)); }

// The body with "<br>" for each line feed, escaped first.
std::string html_lines(const std::string& text) {
    // Escaping has to come before the breaks are put in, or the "<br>" tags would themselves be
    // escaped and show as text. Carriage returns are dropped, so "a\r\nb" gives one break and not
    // two.
    std::string out;
    for (const char c : html_escape(text)) {
        if (c == '\n') out += "<br>\n";
        else if (c != '\r') out += c;
    }
    return out;
}

// A style value as a number: nullopt when it is missing (null), NaN when it is no number.
std::optional<double> style_number(const Json& style, const char* key) {
    // Missing and unreadable stay apart because style_of treats them differently: nullopt gives
    // one value its default, NaN resets all four. A style that is no object counts as missing for
    // each key. The contains test must come before the lookup, as reading an absent key of a const
    // Json is undefined.
    if (!style.is_object() || !style.contains(key) || style[key].is_null()) return std::nullopt;
    const Json& v = style[key];
    if (v.is_number()) return v.get<double>();
    // A number kept as text counts too, so "18" reads as 18. Text that decimal_text refuses falls
    // through to NaN, as do booleans, arrays and objects.
    if (v.is_string())
        if (const auto d = decimal_text(v.get<std::string>())) return *d;
    return std::nan("");
}

constexpr const char* kFonts = "\"Songti SC\",\"SimSun\",\"Noto Serif SC\",serif";

// Opens the page and leaves the body element open, so the caller must write the closing tags. The
// title is escaped here but `style` goes in raw: pass only fixed CSS and formatted numbers, not
// record text. In print the toolbar is hidden and the body padding drops to 0, which leaves
// margin_mm as the only page margin.
std::string page_head(const std::string& title, int margin_mm, const std::string& style) {
    return "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
           "</title>\n<style>\n@page{size:A4;margin:" + std::to_string(margin_mm) +
           "mm;}\nbody{font-family:" + kFonts + ";color:#1a2e24;margin:0;padding:24px;}\n"
           ".toolbar{text-align:center;margin:12px;}\n@media print{.toolbar{display:none;}body{padding:0;}}\n" +
           style + "</style></head>\n<body>\n";
}

}  // namespace

// ---- Resident picker ----------------------------------------------------------------------------

std::map<std::string, std::string> resident_field_map(const Json& r) {
    // Each value is stored under its field key and again under its Chinese labels, so a template
    // may name a field either way. Empty values are stored as well; resident_value_for skips them.
    // The labels must stay distinct between the put calls, since a later one overwrites an earlier
    // one.
    std::map<std::string, std::string> map;
    const auto put = [&map](const std::string& key, const std::string& value, std::initializer_list<const char*> labels) {
        map[key] = value;
        for (const char* l : labels) map[l] = value;
    };
    // The house's own address, never the lists' label (doorplate and member count) in house_address.
    std::string address = trimmed(r, "house_own_address");
    // The first source with text wins: each further one is tried only while the address is still
    // empty, so the order here is the order of preference.
    if (address.empty()) address = house_doorplate(r);
    for (const char* key : {"actual_address", "address"})
        if (address.empty()) address = trimmed(r, key);
    std::string birth = trimmed(r, "birth_date");
    // Keeps the date part of a longer timestamp: "1980-05-06T00:00:00" becomes "1980-05-06".
    if (birth.size() > 10) birth = birth.substr(0, 10);
    put("name", trimmed(r, "name"), {"姓名", "当事人", "当事人姓名"});
    put("id_card", trimmed(r, "id_card"), {"身份证号", "当事人身份证号", "身份证"});
    put("phone", trimmed(r, "phone"), {"手机", "电话", "手机号"});
    put("gender", trimmed(r, "gender"), {"性别"});
    put("birth_date", birth, {"出生日期", "生日"});
    put("age", trimmed(r, "age"), {"年龄"});
    put("relation", trimmed(r, "relation"), {"与户主关系", "关系"});
    put("ethnicity", trimmed(r, "ethnicity"), {"民族"});
    put("education", trimmed(r, "education"), {"学历", "文化程度"});
    put("address", address, {"住址", "地址", "居住地址", "房屋地址"});
    put("household_no", trimmed(r, "household_no"), {"户号"});
    put("head_name", trimmed(r, "head_name"), {"户主"});
    put("group_name", trimmed(r, "group_name"), {"组别", "村民小组", "生产组"});
    // Has no label, so a template reaches it by the key "household_id" alone.
    put("household_id", trimmed(r, "household_id"), {});
    return map;
}

// An empty value under the key does not end the search; the label gets its turn. For a field with
// key "f1" and label "住址", "f1" is not in the resident map, so the label supplies the address.
std::string resident_value_for(const std::map<std::string, std::string>& map, const Json& field) {
    for (const char* which : {"key", "label"}) {
        const auto it = map.find(record_text(field, which));
        if (it != map.end() && !it->second.empty()) return it->second;
    }
    return {};
}

// Only the ends are trimmed: an empty field in the middle leaves two spaces side by side, while
// empty ones at the end leave nothing.
std::string picker_row(const Json& r) {
    std::string row = "#" + record_text(r, "id");
    for (const char* key : {"name", "id_card", "group_name", "household_no", "house_address"}) row += " " + record_text(r, key);
    return trim(row);
}

// ---- Saves --------------------------------------------------------------------------------------

std::string doc_date_or_today(const std::string& typed) {
    // Blanks alone count as empty and give today's local date. The check lives here and not in
    // issue_body or compose_body, which send the date as they get it, so call this before building
    // a save.
    const std::string date = trim(typed);
    if (date.empty()) return today_local();
    if (const auto problem = date_problem("文书日期", date)) throw FormError(*problem);
    return date;
}

namespace {

// The part both saves share. Without a resident the link is sent as an explicit null, so the key
// is present in either case. The edited id is left to the caller: issue_body writes it into the
// body, compose_body does not.
void put_target(Json& body, const SaveTarget& to) {
    body["status"] = to.draft ? "draft" : "issued";
    body["use_seal"] = to.use_seal;
    body["resident_id"] = to.resident_id > 0 ? Json(to.resident_id) : Json(nullptr);
}

}  // namespace

// Only the values are trimmed; the field keys go out as given. A template key of blanks becomes
// "reside", and "id" is added only for an edit, so its absence marks a new document.
Json issue_body(const std::string& template_key, const Texts& fields, const std::string& date, const SaveTarget& to) {
    Json values = Json::object();
    for (const auto& [key, text] : fields) values[key] = trim(text);
    Json body{{"template_key", trim(template_key).empty() ? std::string("reside") : trim(template_key)},
              {"fields", std::move(values)},
              {"doc_date", date}};
    put_target(body, to);
    if (to.edit_id > 0) body["id"] = to.edit_id;
    return body;
}

// The "draft" in kind marks a composed text and is independent of the status. An issued
// composition carries kind "draft" with status "issued", which doc_row shows as 起草 and 已开具.
Json compose_body(const std::string& title, const std::string& party, const std::string& id_card, const std::string& body_text,
                  const std::string& date, const SaveTarget& to) {
    Json body{{"kind", "draft"},          {"template_key", "blank"},         {"title", trim(title)},
              {"party_name", trim(party)}, {"id_card", trim(id_card)},        {"body_text", trim(body_text)},
              {"doc_date", date}};
    put_target(body, to);
    return body;
}

// ---- 已开文书 -------------------------------------------------------------------------------------

std::vector<std::string> doc_row(const Json& item) {
    // A resident id that is absent, 0 or no whole number leaves the last column blank. The cells
    // must keep the order of the table's columns.
    const auto linked = item.is_object() && item.contains("resident_id") ? whole_value(item["resident_id"]) : std::nullopt;
    return {record_text(item, "id"),
            record_text(item, "doc_date"),
            record_text(item, "kind") == "cert" ? "证明" : "起草",
            record_text(item, "title"),
            record_text(item, "party_name"),
            record_text(item, "doc_no"),
            record_text(item, "status") == "issued" ? "已开具" : "草稿",
            linked && *linked != 0 ? "已关联" : ""};
}

// A label other than the two known ones sends an empty filter, so a choice such as "all" needs no
// case of its own.
Params doc_list_params(const std::string& q, const std::string& status_label, const std::string& kind_label) {
    return {{"q", trim(q)},
            {"status", status_label == "已开具" ? "issued" : status_label == "草稿" ? "draft" : ""},
            {"kind", kind_label == "证明" ? "cert" : kind_label == "起草" ? "draft" : ""}};
}

// Both flags are needed: a seal switched on without an uploaded image does not count. The object
// test comes first because value() throws on anything else.
bool seal_on(const Json& seal) { return seal.is_object() && seal.value("has_seal", false) == true && seal.value("enabled", false) == true; }

std::string seal_state_text(const Json& seal) {
    if (!seal.is_object() || seal.value("has_seal", false) != true) return "印章：未上传";
    return std::string("印章：已上传") + (seal.value("enabled", false) == true ? " · 启用" : " · 已关闭");
}

// ---- Print style and pages ----------------------------------------------------------------------

DocStyle style_of(const Json& style) {
    // One unreadable value resets the whole style: font_size "abc" with title_size 30 gives 16,
    // 26, 1.9 and 18. A missing value costs only itself: font_size 20 alone gives 20, 26, 1.9 and
    // 18.
    const DocStyle defaults;
    const auto read = [&style](const char* key) { return style_number(style, key); };
    const auto fs = read("font_size"), ts = read("title_size"), lh = read("line_height"), mm = read("margin_mm");
    for (const auto& v : {fs, ts, lh, mm})
        if (v && !std::isfinite(*v)) return defaults;
    // The size limit is tested before the cast, because converting a double outside the range of
    // int is undefined. Numbers of a million or more become 0 and so take the default, as does
    // 0.6, which is cut to 0; 18.9 gives 18.
    const auto whole = [](const std::optional<double>& v, int fallback) {
        const int n = v && std::fabs(*v) < 1e6 ? static_cast<int>(*v) : 0;
        return n == 0 ? fallback : n;
    };
    DocStyle s;
    s.font_size = whole(fs, defaults.font_size);
    s.title_size = whole(ts, defaults.title_size);
    s.margin_mm = whole(mm, defaults.margin_mm);
    s.line_height = lh && *lh != 0 ? *lh : defaults.line_height;
    return s;
}

DocStyle style_from_texts(const std::string& font_size, const std::string& title_size, const std::string& line_height,
                          const std::string& margin_mm) {
    const DocStyle defaults;
    // Empty text gives the default, and the limit of 1e9 keeps the casts below within the range of
    // int. A font size of "18.9" becomes 18. A typed 0 is kept as 0; style_of and
    // style_preview_html turn it into the default later.
    const auto number = [](const std::string& text, const char* label, double fallback) {
        const std::string t = trim(text);
        if (t.empty()) return fallback;
        const auto v = decimal_text(t);
        if (!v || std::fabs(*v) > 1e9) throw FormError(std::string("「") + label + "」请填写数字");
        return *v;
    };
    DocStyle s;
    s.font_size = static_cast<int>(number(font_size, "正文字号(10-36)", defaults.font_size));
    s.title_size = static_cast<int>(number(title_size, "标题字号(14-40)", defaults.title_size));
    s.line_height = number(line_height, "行距(1.2-3.0)", defaults.line_height);
    s.margin_mm = static_cast<int>(number(margin_mm, "页边距毫米(10-40)", defaults.margin_mm));
    return s;
}

// Uses the same four keys that style_of reads, so a saved style comes back unchanged; rename them
// in both places.
Json style_body(const DocStyle& s) {
    return Json{{"font_size", s.font_size}, {"title_size", s.title_size}, {"line_height", s.line_height}, {"margin_mm", s.margin_mm}};
}

// Adds ".0" only to plain whole numbers: "2" becomes "2.0" and "1.95" stays. The letters e and n
// in the search keep exponents, "inf" and "nan" from getting a suffix.
std::string line_height_text(double value) {
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
}

std::string doc_print_html(const Json& doc) {
    const DocStyle s = style_of(doc.value("style", Json::object()));
    std::string village = record_text(doc, "village_name");
    if (village.empty()) village = "村（社区）";
    std::string title = record_text(doc, "title");
    if (title.empty()) title = "文书";
    const std::string no = record_text(doc, "doc_no");
    // The seal's data address is megabytes long: read in place and copied once, into the page.
    static const Json no_seal = Json::object();
    // Both branches are const Json lvalues, so the reference binds to the record or to the static
    // object without a copy. A temporary in either branch would make the conditional copy the
    // seal.
    const auto seal_at = doc.find("seal");
    const Json& seal = seal_at != doc.end() && seal_at->is_object() ? *seal_at : no_seal;
    const auto url_at = seal.find("data_url");
    // A view into `doc`, valid while the record is unchanged; it is used up before this function
    // returns.
    const std::string_view data_url =
        url_at != seal.end() && url_at->is_string() ? std::string_view(url_at->get_ref<const std::string&>()) : std::string_view();
    const bool stamp = seal.value("enabled", false) == true && seal.value("has_seal", false) == true && !data_url.empty();
    const std::string fs = std::to_string(s.font_size);
    // The seal is placed absolutely against .foot, which is why .foot is position:relative. Its
    // min-height of 140px matches the height of the seal, so the image stays within the foot and
    // lies over the village and date. Change the two sizes together.
    std::string html = page_head(
        title, s.margin_mm,
        ".org{text-align:center;font-size:18px;font-weight:bold;margin-bottom:8px;}\n"
        ".no{text-align:center;color:#617068;margin-bottom:18px;}\n"
        "h1{text-align:center;font-size:" + std::to_string(s.title_size) + "px;letter-spacing:0.12em;margin:0 0 28px;}\n"
        ".body{font-size:" + fs + "px;line-height:" + line_height_text(s.line_height) +
        ";text-align:justify;min-height:360px;}\n"
        ".foot{text-align:right;margin-top:48px;line-height:1.8;font-size:" + fs +
        "px;min-height:140px;position:relative;}\n"
        ".seal{position:absolute;right:10px;bottom:0;width:140px;height:140px;object-fit:contain;opacity:0.92;}\n");
    html += "<div class=\"toolbar\"><button onclick=\"window.print()\">打印</button></div>\n";
    html += "<div class=\"org\">" + html_escape(village) + "</div>\n";
    if (!no.empty()) html += "<div class=\"no\">文号：" + html_escape(no) + "</div>\n";
    html += "<h1>" + html_escape(title) + "</h1>\n";
    html += "<div class=\"body\">" + html_lines(record_text(doc, "body_text")) + "</div>\n";
    // The foot's own div stays open here so that the seal image can go inside it; the closing tag
    // comes with the script below.
    html += "<div class=\"foot\"><div>" + html_escape(village) + "</div><div>" + html_escape(record_text(doc, "doc_date")) +
            "</div>";
    // The image is appended straight into the reserved page, which avoids building it in a
    // temporary string. The address is escaped as well, since a quote in it would end the src
    // attribute.
    if (stamp) {
        html.reserve(html.size() + data_url.size() + 256);  // the image and the page's end
        html += "<img class=\"seal\" src=\"";
        append_html_escaped(html, data_url);
        html += "\" alt=\"公章\">";
    }
    // The load event fires after the images are in, so the seal is ready when the print dialog
    // opens 200 ms later.
    html += "</div>\n<script>window.addEventListener('load',function(){setTimeout(function(){window.print();},200);});"
            "</script>\n</body></html>\n";
    return html;
}

// Shows the body as stored, with its {{…}} placeholders unfilled. Unlike the print page it has no
// load script, so printing starts only from the button.
std::string style_preview_html(const Json& tpl, const DocStyle& typed) {
    DocStyle s = typed;  // a value of 0 shows as its default
    const DocStyle defaults;
    if (s.font_size == 0) s.font_size = defaults.font_size;
    if (s.title_size == 0) s.title_size = defaults.title_size;
    if (s.margin_mm == 0) s.margin_mm = defaults.margin_mm;
    if (s.line_height == 0) s.line_height = defaults.line_height;
    std::string title = record_text(tpl, "title");
    if (title.empty()) title = "文书预览";
    const std::string lh = line_height_text(s.line_height);
    std::string html = page_head(
        "预览 · " + title, s.margin_mm,
        ".styleline{text-align:center;color:#617068;margin-bottom:18px;}\n"
        "h1{text-align:center;font-size:" + std::to_string(s.title_size) + "px;letter-spacing:0.12em;margin:0 0 28px;}\n"
        ".body{font-size:" + std::to_string(s.font_size) + "px;line-height:" + lh + ";text-align:justify;min-height:360px;}\n");
    html += "<div class=\"toolbar\"><button onclick=\"window.print()\">打印预览</button></div>\n";
    html += "<div class=\"styleline\">样式预览（字号 " + std::to_string(s.font_size) + " / 标题 " +
            std::to_string(s.title_size) + " / 行距 " + lh + " / 边距 " + std::to_string(s.margin_mm) + "mm）</div>\n";
    html += "<h1>" + html_escape(title) + "</h1>\n";
    html += "<div class=\"body\">" + html_lines(record_text(tpl, "body")) + "</div>\n</body></html>\n";
    return html;
}

std::string print_file_name(std::int64_t id) { return "vamor_doc_" + std::to_string(id) + ".html"; }

std::string preview_file_name(const std::string& key) {
    // The key becomes part of a file name, so separators, dots and non-ASCII text must not get in:
    // "a/b" gives "x", and keys refused this way share that one name. The cast is needed because
    // isalnum is undefined for negative chars, which UTF-8 bytes can be.
    const bool plain = !key.empty() && key.size() <= 64 &&
                       std::all_of(key.begin(), key.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
    return "vamor_tpl_preview_" + (plain ? key : std::string("x")) + ".html";
}

// ---- 模板管理 -------------------------------------------------------------------------------------

std::vector<std::string> template_row(const Json& tpl) {
    // Fields that are no array count as 0, since size() on another kind of value would not be a
    // number of fields.
    const Json fields = tpl.value("fields", Json::array());
    return {record_text(tpl, "key"), record_text(tpl, "title"), record_text(tpl, "prefix"),
            tpl.value("builtin", false) == true ? "内置" : "自制", std::to_string(fields.is_array() ? fields.size() : 0)};
}

std::string template_choice(const Json& tpl) {
    const std::string title = record_text(tpl, "title");
    return title.empty() ? record_text(tpl, "key") : title;
}

// Fills the label box when a template is edited, so its separator must be one that the box's
// caption allows (comma or line feed).
std::string field_labels_text(const Json& tpl) {
    std::string out;
    for (const Json& f : tpl.value("fields", Json::array())) {
        std::string label = record_text(f, "label");
        if (label.empty()) label = record_text(f, "key");
        out += (out.empty() ? "" : "，") + label;
    }
    return out;
}

// The labels go out as one string, not split here. An empty title, label list or body is sent as
// it is; only the prefix has a default.
Json template_body(const std::string& title, const std::string& prefix, const std::string& labels, const std::string& body) {
    const std::string p = trim(prefix);
    return Json{{"title", trim(title)}, {"prefix", p.empty() ? std::string("ZM") : p}, {"field_labels", trim(labels)}, {"body", trim(body)}};
}

}  // namespace vamor::client::assistant
