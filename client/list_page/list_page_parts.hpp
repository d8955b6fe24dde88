// The pieces the list page is assembled from; the special-list pickers reuse its buttons.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "client/shell/page_catalogue.hpp"
#include "client/tk/frames.hpp"
#include "client/tk/inputs.hpp"
#include "client/tk/widget.hpp"

namespace vamor::client {

class MainPage;

enum class ListButtonStyle { soft, accent, dark, danger };

// A 36-pixel-high button `width` pixels wide in one of the list page's styles; the box is returned
// for the caller to place.
tk::Widget list_button(const tk::Widget& parent, const std::string& text, ListButtonStyle style, int width,
                       std::function<void()> on_click);

struct ListToolbar {
    tk::Entry search;
    std::optional<tk::Widget> page_label;
};
// Fills `bar` with the kind's search box, paging and actions; buttons that write only for writers.
ListToolbar build_list_toolbar(MainPage& page, const tk::Widget& bar, const TabDef& def);

// True when `kind` has a filter row.
bool has_filter_row(const std::string& kind);
// Fills `row` with the kind's filters and stores them in page.filter_vars[kind] (hidden values kept).
void build_filter_row(MainPage& page, const tk::Widget& row, const TabDef& def);

}  // namespace vamor::client
