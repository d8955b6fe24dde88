// The page scripts as the build embeds them from insurance_host/scripts/*.js, unchanged.
#pragma once

#include <string_view>

namespace vamor::insurance_host::script_texts {

std::string_view page_reading();       // page_reading.js: the page-reading routines
std::string_view auto_capture();       // auto_capture.js: the capture script's own part
std::string_view page_capture_tmpl();  // page_capture_tmpl.js: the table-reading script's own part

}  // namespace vamor::insurance_host::script_texts
