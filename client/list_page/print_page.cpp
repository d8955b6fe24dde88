/*
 * Turns a kind's loaded records into a standalone HTML table and hands the file to the system's
 * viewer. print_kind checks the kind, takes the records from the page's last_items, lets
 * print_page_html build the document as one string, writes it and only then opens it. Title,
 * headings and cell texts are escaped on their way into the markup.
 */
#include "client/list_page/print_page.hpp"

#include <algorithm>

#include "client/list_page/list_page_rows.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/message_box.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_viewer.hpp"

namespace vamor::client {
namespace {

constexpr const char* kStyle =
    "body{font-family:\"Microsoft YaHei\",sans-serif;padding:24px;}"
    "h1{font-size:20px;color:#14332E;}"
    "table{border-collapse:collapse;width:100%;font-size:12px;}"
    "th,td{border:1px solid #D5E0DC;padding:6px 8px;text-align:left;}"
    "th{background:#D5EDE8;}"
    "tr.gap td{border-left:none;border-right:none;height:10px;background:#E2ECE9;}"
    "@media print{button{display:none;}}";

// The kind becomes part of a file name, so slashes, dots, digits and an empty name are turned down
// here: "a_b" passes, "a/b" does not.
bool plain_kind(const std::string& kind) {
    return !kind.empty() && std::all_of(kind.begin(), kind.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

}  // namespace

// Going byte by byte leaves UTF-8 intact, because these five ASCII characters never occur inside a
// multibyte sequence. The reserve covers the plain length only; "a<b" grows from 3 to 6 bytes.
void append_html_escaped(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
}

std::string html_escape(std::string_view text) {
    std::string out;
    append_html_escaped(out, text);
    return out;
}

std::string print_page_html(const std::string& kind, const Json& items) {
    const TabDef* found = find_tab_def(kind);
    TabDef def;
    if (found) def = *found;
    else def.kind = def.title = kind;
    const std::string title = html_escape(def.title);
    // Counted from the items, not the rows, so the gap rows do not add to the number shown.
    const std::size_t count = items.is_array() ? items.size() : 0;

    std::string html = "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>" + title +
                       "</title>\n<style>" + kStyle + "</style></head>\n<body>\n<h1>Vamor系统 · " + title +
                       "名单</h1>\n<p>共 " + std::to_string(count) + " 条</p>\n<button onclick=\"window.print()\">打印</button>\n"
                       "<table>\n<thead><tr>";
    for (const std::string& key : def.columns) html += "<th>" + html_escape(print_heading(key)) + "</th>";
    html += "</tr></thead>\n<tbody>\n";
    for (const tk::Row& row : list_rows(def, items)) {
        const bool gap = std::find(row.tags.begin(), row.tags.end(), "hh_gap") != row.tags.end();
        html += gap ? "<tr class=\"gap\">" : "<tr>";
        // A gap row keeps one empty cell per value, which gives the "tr.gap td" style something to
        // colour.
        for (const std::string& value : row.values) html += "<td>" + (gap ? std::string() : html_escape(value)) + "</td>";
        html += "</tr>\n";
    }
    html += "</tbody>\n</table>\n</body></html>\n";
    return html;
}

std::filesystem::path print_kind(MainPage& page, const std::string& kind) {
    const auto fail = [&page](const std::string& text) {
        tk::show_message(page.rt(), {.title = "打印失败", .text = text, .icon = "error", .type = "ok", .parent = {}});
        return std::filesystem::path();
    };
    if (!plain_kind(kind)) return fail("不支持打印该模块");
    const auto it = page.last_items.find(kind);
    // A kind with no loaded records prints as an empty table, not as a failure.
    const Json items = it == page.last_items.end() ? Json::array() : it->second;
    // Declared outside the try so that the failure message can name it; it is still empty when
    // finding the folder is what threw.
    std::filesystem::path file;
    try {
        file = platform::private_temp_dir() / ("vamor_print_" + kind + ".html");
        platform::write_file_atomic(file, print_page_html(kind, items), 0600);
    } catch (const std::exception&) {
        return fail("无法写入打印页：" + file.string());
    }
    // The file stays on disk here, so the user can open it by hand from the path shown.
    if (!platform::open_in_viewer(file)) return fail("无法打开浏览器，打印页在：\n" + file.string());
    return file;
}

}  // namespace vamor::client
