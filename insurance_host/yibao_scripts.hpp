// The scripts the browser host runs in the query site's pages: the page capture script, the
// table-reading script, and the column headers of the three result pages.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vamor::insurance_host {

using PageHeaders = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The result pages in their fixed order (insure, resident_fee, national_insure), each with its
// column headers in order: the row keys of a capture bundle.
const PageHeaders& page_headers();
// The headers of one page key; throws std::out_of_range for an unknown key.
const std::vector<std::string>& headers_of(const std::string& key);

// The page capture script as one expression whose value is "ok". With `audit_only` its first
// statements put every document it runs in into audit-only mode.
std::string auto_capture_js(bool audit_only);
// auto_capture_js with the VAMOR_YIBAO_AUDIT_ONLY switch of this process, read once.
const std::string& auto_capture_js();

// The table-reading script for the wanted headers: one expression whose value is
// {"tables", "mapped", "url"} of the main document.
std::string page_capture_js(const std::vector<std::string>& want_headers);

// The page-reading routines alone, as a script a page can load (they define global functions).
std::string page_reading_js();

}  // namespace vamor::insurance_host
