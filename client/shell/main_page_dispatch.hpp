// Page dispatch of the main page: the gates of a page switch, titles and hints, building a page
// on first use and starting its loader; what a failed load of a page says.
#pragma once

#include <string>
#include <utility>

namespace vamor::client {

// The page title and hint of a kind ({kind, ""} for an unknown one).
std::pair<std::string, std::string> kind_title_hint(const std::string& kind);

// What a failed load of `kind`'s page says, naming the page by its title: "居民列表加载失败：<error>"
// for a list kind, "巡查记录加载失败：<error>" for any other page; `error` in Chinese (zh_err).
std::string load_failure_text(const std::string& kind, const std::string& error);

}  // namespace vamor::client
