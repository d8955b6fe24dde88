// The list page's toolbar: search and paging on the left, the kind's actions on the right. Its
// buttons are reused by the filter row and the special-list pickers; its place in the panel by
// every page of bars over a table.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/shell/page_catalogue.hpp"
#include "client/tk/flow_row.hpp"
#include "client/tk/inputs.hpp"
#include "client/tk/widget.hpp"

namespace vamor::client {

class MainPage;

enum class ListButtonStyle { soft, accent, dark, danger };

// A button in one of the list page's styles, at least `height` pixels high and `width` pixels wide
// (more when its text needs it); the box is returned for the caller to place.
tk::Widget list_button(const tk::Widget& parent, const std::string& text, ListButtonStyle style, int width,
                       std::function<void()> on_click, int height = 36);
// Greys the list_button in `box` for good, whatever its style: the soft fill, muted text, no click,
// the look of a button that an account may not use.
void disable_list_button(const tk::Widget& box);

struct ListToolbar {
    tk::Entry search;
    std::optional<tk::Widget> page_label;
};
// Fills `bar` with the kind's search box, paging and actions; buttons that write only for writers.
ListToolbar build_list_toolbar(MainPage& page, const tk::FlowRow& bar, const TabDef& def);
// The action slots the toolbars of every kind name.
std::vector<std::string> toolbar_action_names();

// Where every page of bars over a table puts them in its panel (grid column 0): a bar (toolbar,
// filter row, hint line) in grid row `row`, close over the next; the table in row `row`, taking
// the height left, with the panel's own padding for its margin at the foot.
void grid_list_bar(const tk::Widget& bar, int row);
void grid_list_table(const tk::Widget& table, int row);

}  // namespace vamor::client
