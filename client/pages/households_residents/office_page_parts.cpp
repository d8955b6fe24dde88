/*
 * Lays out a bar over a table, puts search and choice boxes into the bar, and fills the table from
 * the service. bar_and_table makes both widgets; its bar then goes to bar_search and bar_choice,
 * while load_table finds its tree in a TablePage. That TablePage is the state the loads share: its
 * counter tells the newest load from older ones, and its items hold the records behind the rows on
 * show.
 */
#include "client/pages/households_residents/office_page_parts.hpp"

#include "client/list_page/list_page_toolbar.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/runtime.hpp"

namespace vamor::client {

BarAndTable bar_and_table(const tk::Widget& parent, const std::vector<tk::Column>& columns, int rows) {
    const tk::FlowRow bar(parent);
    grid_list_bar(bar.widget(), 0);
    const tk::Tree tree(parent, columns, rows);
    grid_list_table(tree.widget(), 1);
    return {bar, tree};
}

tk::Entry bar_search(const tk::FlowRow& bar, int width, const std::string& placeholder) {
    // The box is the entry's parent and holds the minimum size, so it is made first and is what
    // the bar receives; the caller gets the entry inside it.
    const tk::Widget box = tk::min_box(bar.widget(), width, 36);
    const tk::Entry search(box, placeholder, 1);
    tk::fill_box(box, search.widget(), search.text_need());
    bar.add(box);
    return search;
}

tk::ComboBox bar_choice(const tk::FlowRow& bar, const std::vector<std::string>& values, int width,
                        std::function<void(const std::string&)> on_select, bool editable) {
    const tk::Widget box = tk::min_box(bar.widget(), width, 36);
    const tk::ComboBox combo(box, values, editable, 1, std::move(on_select));
    tk::fill_box(box, combo.widget(), combo.text_need());
    bar.add(box);
    return combo;
}

tk::Column text_column(const std::string& key, const std::string& heading, int width, bool fits_values) {
    // One number serves as width and as minimum, so the column may stretch but not shrink below
    // it.
    return {.key = key, .heading = heading, .width = width, .anchor = "w", .min_width = width, .stretch = true,
            .fits_values = fits_values};
}

void load_table(MainPage& page, const std::shared_ptr<TablePage>& table, const std::string& kind, const std::string& path,
                const Params& params, std::function<tk::Row(const Json&)> row, std::function<void(const Json&)> loaded) {
    if (!table->tree) return;
    // Two quick loads take 1 and 2; if the answer to 1 comes last, 1 no longer equals load_seq and
    // it is dropped.
    const std::uint64_t seq = ++table->load_seq;
    page.run_async([path, params] { return api().get(path, params); },
                   [&page, table, seq, query = with_query(path, params), kind, row = std::move(row),
                    loaded = std::move(loaded)](tk::Result<Json> r) {
                       if (seq != table->load_seq) return;
                       // The predicate lets load_failed ask later whether a newer load has
                       // started, which makes this failure outdated.
                       if (!r.ok()) return page.load_failed(kind, r.error(), [table, seq] { return table->load_seq != seq; });
                       // An answer without "items" gives an empty table. The items are stored
                       // before the rows are built, so `loaded` sees the same records as the
                       // table.
                       table->items = r.value().value("items", Json::array());
                       std::vector<tk::Row> rows;
                       for (const Json& item : table->items) rows.push_back(row(item));
                       table->tree->show(std::move(rows), query);
                       if (loaded) loaded(table->items);
                   });
}

void page_message(MainPage& page, const std::string& title, const std::string& text, const std::string& icon) {
    tk::show_message(page.rt(), {.title = title, .text = text, .icon = icon, .type = "ok", .parent = {}});
}

}  // namespace vamor::client
