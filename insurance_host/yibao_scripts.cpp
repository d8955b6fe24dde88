/*
 * Builds the scripts for the query site's pages out of embedded texts, and holds the column
 * headers of the result pages. Both capture scripts go through wrap, which puts the shared
 * page-reading routines ahead of the script's own part; page_reading_js gives those routines
 * unwrapped. Only the header table and the environment-driven capture script are kept between
 * calls.
 */
#include "insurance_host/yibao_scripts.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "insurance_host/script_texts.hpp"
#include "platform/paths.hpp"

namespace vamor::insurance_host {

const PageHeaders& page_headers() {
    static const PageHeaders pages = {
        {"insure", {"险种名称", "人员类型", "人员参保状态", "参保地", "参保开始时间", "暂停参保时间", "参保单位编号", "参保单位"}},
        {"resident_fee",
         {"医保区划", "乡镇医保区划", "基层医保区划", "人员类别", "特殊身份", "缴费状态", "费款所属期", "对应费款所属期起始",
          "对应费款所属期结束", "个人实缴金额", "财政补助金额", "其他金额", "缴费时间"}},
        {"national_insure",
         {"单位编号", "单位名称", "险种类型", "统筹区", "首次参保年月", "本次参保日期", "暂停参保日期", "人员类型", "参保状态"}},
    };
    return pages;
}

// The reference points into the static table, so it stays valid after the call.
const std::vector<std::string>& headers_of(const std::string& key) {
    for (const auto& [k, headers] : page_headers())
        if (k == key) return headers;
    throw std::out_of_range("unknown result page " + key);
}

namespace {

// Both scripts are one function expression, so that the host can take their value as a whole.
std::string wrap(std::string_view capture_flag, std::string_view prefix, std::string_view body) {
    // The prefix comes first so that its window flags are set before any embedded code runs. The
    // capture flag is a var inside the function and so adds no global to the page.
    std::string out = "(function () {\n";
    out += prefix;
    out += "var VAMOR_CAPTURE_SCRIPT = ";
    out += capture_flag;
    out += ";\n";
    out += script_texts::page_reading();
    out += "\n";
    out += body;
    out += "\n})()";
    return out;
}

}  // namespace

std::string auto_capture_js(bool audit_only) {
    const std::string_view audit =
        "window.__vamorYibaoForceAuditOnly = true;\nwindow.__vamorYibaoAuditOnly = true;\n";
    return wrap("true", audit_only ? audit : std::string_view{}, script_texts::auto_capture());
}

const std::string& auto_capture_js() {
    static const std::string script = [] {
        // Lower-casing lets "TRUE" and "On" count as well. The result is kept in a static, so a
        // later change of the variable has no effect.
        const auto v = ascii_lower(platform::env_text("VAMOR_YIBAO_AUDIT_ONLY"));
        return auto_capture_js(v == "1" || v == "true" || v == "yes" || v == "on");
    }();
    return script;
}

std::string page_capture_js(const std::vector<std::string>& want_headers) {
    std::string body(script_texts::page_capture_tmpl());
    // The template must contain this word: only its first occurrence is replaced, and without one
    // find gives npos and replace throws std::out_of_range. The headers A and B go in as
    // ["A","B"].
    const std::string placeholder = "want_headers_json";
    // The list goes in as a JSON literal, so no header text can end the script's own text.
    body.replace(body.find(placeholder), placeholder.size(), nlohmann::json(want_headers).dump());
    return wrap("false", {}, body);
}

std::string page_reading_js() {
    return "var VAMOR_CAPTURE_SCRIPT = false;\n" + std::string(script_texts::page_reading());
}

}  // namespace vamor::insurance_host
