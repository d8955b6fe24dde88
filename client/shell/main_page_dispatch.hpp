// Page dispatch of the main page: the gates of a page switch, titles and hints, building a page
// on first use and starting its loader.
#pragma once

#include <string>
#include <utility>

namespace vamor::client {

// The page title and hint of a kind ({kind, ""} for an unknown one).
std::pair<std::string, std::string> kind_title_hint(const std::string& kind);

}  // namespace vamor::client
