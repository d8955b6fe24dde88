// 互联网找图 (`image_search`): a keyword searched on the image sites of the settings, shown in the
// page's embedded browser or in the system's browser, and the sites' reverse image search.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "client/pages/assistant_tools/webview_embed.hpp"
#include "client/tk/inputs.hpp"
#include "client/tk/widget.hpp"

namespace vamor::client {
class MainPage;
}

namespace vamor::client::assistant {

// The page of one main page. Tk thread only.
struct ImageSearchState {
    std::optional<tk::Entry> keyword;
    std::optional<tk::ComboBox> engine;
    tk::Widget status, host;
    // Made on the first search shown in the page and kept; replaced when a navigation fails.
    std::unique_ptr<WebView> webview;
    // The browser host's program (this program when empty) and how long its start may take.
    std::filesystem::path host_program;
    std::chrono::milliseconds host_start_limit{20000};
    // A search asked for while the browser was starting: shown once it is ready.
    std::optional<std::pair<std::string, std::string>> queued;  // address, status
};

// Fills the builder and loader of `image_search` and tells the browser which page is shown.
void register_image_search_page(MainPage& page);
// The page of `page`; null before it is built.
std::shared_ptr<ImageSearchState> image_search_state(const MainPage& page);

}  // namespace vamor::client::assistant
