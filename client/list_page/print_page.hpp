// The list page's 打印 button: the records on screen as an HTML page in this process's private
// temporary folder, opened in the default browser, which prints it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace vamor::client {

class MainPage;

// `text` with &, <, >, " and ' as character references.
std::string html_escape(std::string_view text);
// The same appended to `out` (a long text, such as an image's data address, is copied once).
void append_html_escaped(std::string& out, std::string_view text);

// The print page of `items` (records of `kind`) with the kind's columns and title: a heading, the
// record count, a print button and the table (residents with a gap row between households).
// Every text is escaped.
std::string print_page_html(const std::string& kind, const Json& items);

// Writes the page of the kind's last loaded records to vamor_print_<kind>.html in the private
// temporary folder (replacing the last print of the kind) and opens it with the default browser.
// Gives the file written; a failure shows "打印失败" and gives an empty path.
std::filesystem::path print_kind(MainPage& page, const std::string& kind);

}  // namespace vamor::client
