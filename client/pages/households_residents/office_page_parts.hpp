// Parts the office pages share: a page of a top bar over a table that takes the rest, the table's
// loads and the message boxes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/http_client.hpp"

#include "client/tk/flow_row.hpp"
#include "client/tk/inputs.hpp"
#include "client/tk/tree.hpp"
#include "client/tk/widget.hpp"

namespace vamor::client {

class MainPage;

// A wrapping bar at the top of `parent` (grid row 0) and `columns` below it taking the rest.
struct BarAndTable {
    tk::FlowRow bar;
    tk::Tree tree;
};
BarAndTable bar_and_table(const tk::Widget& parent, const std::vector<tk::Column>& columns, int rows);
// A search entry of at least `width` pixels with `placeholder`, added to the bar's left.
tk::Entry bar_search(const tk::FlowRow& bar, int width, const std::string& placeholder);
// A drop-down of `values` added to the bar's left (read-only unless `editable`); `on_select` runs
// on a pick.
tk::ComboBox bar_choice(const tk::FlowRow& bar, const std::vector<std::string>& values, int width,
                        std::function<void(const std::string&)> on_select = {}, bool editable = false);
// A column of a text `width` pixels wide that keeps that width on a narrow page.
tk::Column text_column(const std::string& key, const std::string& heading, int width, bool fits_values = false);
// A table that one page fills from the service, and its loads.
struct TablePage {
    std::optional<tk::Tree> tree;
    Json items = Json::array();  // of the load shown last
    std::uint64_t load_seq = 0;  // the load started last; older answers are dropped
};
// Asks `path` on a worker thread for the page of `kind` and, on the Tk thread, shows the rows
// `row(item)` of each item as the answer to that query (Tree::show: a reload keeps the table's
// place and selection) and runs `loaded(items)`; a failure says so by the page's title
// (MainPage::load_failed) and leaves the table as it was. Nothing happens before the table is built.
void load_table(MainPage& page, const std::shared_ptr<TablePage>& table, const std::string& kind, const std::string& path,
                const Params& params, std::function<tk::Row(const Json& item)> row,
                std::function<void(const Json& items)> loaded = {});

// A box titled `title` ("错误", "失败", "完成", "提示", …) over the main window.
void page_message(MainPage& page, const std::string& title, const std::string& text, const std::string& icon = "info");

}  // namespace vamor::client
