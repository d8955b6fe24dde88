#include "client/pages/village_affairs/org_page_parts.hpp"

#include "client/look.hpp"
#include "client/pages/households_residents/record_bodies.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/runtime.hpp"

namespace vamor::client {

void send_from_dialog(MainPage& page, const DialogShell& shell, const tk::Widget& button,
                      std::function<Json()> request, std::function<void(const Json&)> done) {
    if (button.exists()) button.configure({"-state", "disabled"});
    page.run_async(std::move(request), [shell, button, done = std::move(done)](tk::Result<Json> r) {
        if (!shell.window.exists()) return;
        if (button.exists()) button.configure({"-state", "normal"});
        if (!r.ok()) return show_failure(shell.window, zh_err(r.error()));
        done(r.value());
    });
}

void send_from_page(MainPage& page, std::function<Json()> request, std::function<void(const Json&)> done) {
    page.run_async(std::move(request), [&page, done = std::move(done)](tk::Result<Json> r) {
        if (!r.ok()) return show_failure(page.widget(), zh_err(r.error()));
        done(r.value());
    });
}

void org_notice(MainPage& page, const std::string& text, const tk::Widget& window) {
    tk::show_message(page.rt(), {.title = "提示", .text = text, .icon = "info", .type = "ok",
                                 .parent = window.path().empty() || !window.exists() ? std::string() : window.path()});
}

bool org_ask(MainPage& page, const std::string& title, const std::string& text) {
    return tk::show_message(page.rt(), {.title = title, .text = text, .icon = "question", .type = "yesno", .parent = {}}) ==
           "yes";
}

void load_latest(MainPage& page, const std::shared_ptr<LatestTable>& table, const std::string& path,
                 const Params& params, std::function<std::vector<std::string>(const Json&)> row,
                 std::function<void(const Json&)> loaded, const std::string& error_title) {
    if (!table->tree) return;
    const std::uint64_t seq = ++table->load_seq;
    page.run_async([path, params] { return api().get(path, params); },
                   [&page, table, seq, error_title, row = std::move(row), loaded = std::move(loaded)](tk::Result<Json> r) {
                       // A later load is out: its answer is the one to show.
                       if (seq != table->load_seq) return;
                       if (!r.ok())
                           return tk::show_message(page.rt(), {.title = error_title, .text = zh_err(r.error()),
                                                               .icon = "error", .type = "ok", .parent = {}}),
                                  void();
                       const Json& answer = r.value();
                       table->items = answer.is_array() ? answer : answer.value("items", Json::array());
                       if (!table->items.is_array()) table->items = Json::array();
                       std::vector<tk::Row> rows;
                       for (const Json& item : table->items)
                           rows.push_back(tk::Row{row(item), {}, record_text(item, "id")});
                       table->tree->clear();
                       table->tree->insert_rows(std::move(rows));
                       if (loaded) loaded(table->items);
                   });
}

std::optional<Json> selected_item(const LatestTable& table) {
    if (!table.tree) return std::nullopt;
    const auto selected = table.tree->selection();
    if (selected.empty()) return std::nullopt;
    for (const Json& item : table.items)
        if (record_text(item, "id") == selected.front()) return item;
    return std::nullopt;
}

tk::Widget muted_label(const tk::Widget& parent, const std::string& text, int size) {
    return tk::create(parent, "label",
                      {"-text", text, "-font", parent.rt().font(font(size)), "-foreground", color("muted"),
                       "-background", parent.cget("-background"), "-anchor", "w", "-justify", "left"});
}

}  // namespace vamor::client
