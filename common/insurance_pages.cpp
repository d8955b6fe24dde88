/*
 * Holds the fixed descriptions of the check's result pages, finds one by key, and builds the query
 * address from the environment.
 */
#include "common/insurance_pages.hpp"

#include <cstdlib>

#include "common/text.hpp"

namespace vamor {

// Built on the first call and kept until the program ends, so references and the pointers from
// result_page stay valid and nobody frees them. Order matters to users of the array.
const std::array<ResultPage, 3>& result_pages() {
    static const std::array<ResultPage, 3> pages{{
        {"insure", "人员参保信息", "yibao_insure_row",
         {"险种名称", "人员类型", "人员参保状态", "参保地", "参保开始时间", "暂停参保时间", "参保单位编号", "参保单位"},
         "人员参保状态"},
        {"resident_fee", "居民缴费信息", "yibao_resident_fee_row",
         {"医保区划", "乡镇医保区划", "基层医保区划", "人员类别", "特殊身份", "缴费状态", "费款所属期", "对应费款所属期起始",
          "对应费款所属期结束", "个人实缴金额", "财政补助金额", "其他金额", "缴费时间"},
         ""},
        {"national_insure", "全国参保信息", "yibao_national_insure_row",
         {"单位编号", "单位名称", "险种类型", "统筹区", "首次参保年月", "本次参保日期", "暂停参保日期", "人员类型", "参保状态"},
         "参保状态"},
    }};
    return pages;
}

const ResultPage* result_page(std::string_view key) {
    for (const auto& page : result_pages())
        if (page.key == key) return &page;
    return nullptr;
}

std::string default_query_url() {
    // The variable is read at each call; unset and blank values both give an empty result.
    const char* env = std::getenv("VAMOR_YIBAO_SITE");
    std::string site = env ? trim(env) : std::string();
    if (site.empty()) return {};  // no query site set for this deployment
    while (site.ends_with('/')) site.pop_back();
    return site + "/hsa-gw/#/corp/query/synthesize/personSynthesizeInfo";
}

}  // namespace vamor
