// The image search page's addresses without Tk: the engines, the search sites as configured
// (client_settings.json, `image_search_sites`), the search and reverse-search addresses.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace vamor::client::assistant {

// "智能搜图" (the default), "百度图片", "必应图片".
const std::vector<std::string>& ENGINES();

// Scheme and host (with an optional port) of each site, without a trailing "/".
struct SearchSites {
    std::string baidu = "https://image.baidu.com";        // image search
    std::string baidu_graph = "https://graph.baidu.com";  // reverse image search
    std::string bing = "https://cn.bing.com";
    std::string sogou = "https://pic.sogou.com";
};
// The sites of `client_settings`' object `image_search_sites` (keys baidu, baidu_graph, bing,
// sogou). A key that is missing, or not an http(s) scheme and host with an optional port, keeps
// the public site.
SearchSites search_sites(const Json& client_settings);

// UTF-8 percent-encoding; letters, digits and "_.-~/" stay as they are.
std::string percent_encode(const std::string& text);

// The search address of the trimmed keyword for the engine text (only its beginning counts:
// 必应 → Bing, 搜狗 → Sogou, anything else or empty → Baidu); none for an empty keyword.
std::optional<std::string> build_image_search_url(const std::string& keyword, const std::string& engine,
                                                  const SearchSites& sites);
std::string bing_reverse_image_url(const SearchSites& sites);
std::string baidu_reverse_image_url(const SearchSites& sites);
// Bing's visual search for an engine text beginning with 必应, else Baidu's reverse image search.
std::string reverse_image_url(const std::string& engine, const SearchSites& sites);

}  // namespace vamor::client::assistant
