/*
 * Shows the certificate archive as a searchable table whose selected file can be previewed or
 * downloaded. Registration creates one shared state object and stores a builder and a loader that
 * both hold it. The builder makes the widgets and puts them in that state; the loader reads the
 * filters from it, fetches on a worker and refills the table in a callback. The last answer's
 * items stay in the state, so a selected row can be traced back to its file name.
 */
#include "client/pages/assistant_tools/cert_archive_page.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include "client/dialogs.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/pages/assistant_tools/assistant_parts.hpp"
#include "client/pages/households_residents/attachments_ui.hpp"
#include "client/pages/households_residents/office_page_parts.hpp"
#include "client/pages/households_residents/record_bodies.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/flow_row.hpp"
#include "client/tk/inputs.hpp"
#include "client/tk/runtime.hpp"
#include "common/text.hpp"

namespace vamor::client::assistant {
namespace {

constexpr const char* kAllCategories = "全部类别";

// The choices shown until an answer brings a non-empty list of its own; the entry for all
// categories comes first in both.
const std::vector<std::string>& CERT_CATEGORIES() {
    static const std::vector<std::string> c{kAllCategories, "身份证", "户口本", "残疾证", "低保证",
                                            "特困证",       "一卡通", "其他证件", "其他"};
    return c;
}

// Shared by the tab's callbacks and by running requests through shared_ptr, so it lives until the
// last of them is gone. The widgets are empty until the tab is built.
struct ArchivePage {
    std::optional<tk::Tree> tree;
    std::optional<tk::Entry> search;
    std::optional<tk::ComboBox> category;
    Json items = Json::array();
    // Number of the newest load, raised at each start; an answer that carries an older number is
    // dropped.
    std::uint64_t load_seq = 0;
};
using Archive = std::shared_ptr<ArchivePage>;

std::vector<std::string> cert_row(const Json& item) {
    const std::string type = record_text(item, "entity_type");
    // Stays empty for any other entity type. A resident with id 12 shows as "居民#12".
    std::string entity;
    if (type == "resident") entity = "居民#" + record_text(item, "entity_id");
    else if (type == "household") entity = "户籍户#" + record_text(item, "entity_id");
    return {record_text(item, "id"),        record_text(item, "person_name"), record_text(item, "category"),
            record_text(item, "file_name"), entity,                          record_text(item, "created_at")};
}

void load_cert_archive(MainPage& page, const Archive& a) {
    // The loader can be called before the tab is built. The builder sets the tree after the search
    // box and the category, so a tree that is present means those two can be read.
    if (!a->tree) return;
    // If a second search starts while load 1 is running, load_seq becomes 2 and the answer to load
    // 1 is ignored, even if it arrives last.
    const std::uint64_t seq = ++a->load_seq;
    // The widgets are read here and the worker gets a copy of the values. The query asks for page
    // 1 with 100 entries.
    const Params params{{"q", trim(a->search->value())}, {"category", a->category->value()}, {"page", "1"}, {"page_size", "100"}};
    page.run_async([params] { return api().get("/api/cert-archive", params); }, [&page, a, seq](tk::Result<Json> r) {
        if (seq != a->load_seq) return;  // a later load owns the list
        if (!r.ok()) return page.load_failed("cert_archive", r.error(), [a, seq] { return a->load_seq != seq; });
        const Json& answer = r.value();
        if (const Json cats = answer.value("categories", Json::array()); cats.is_array() && !cats.empty()) {
            std::vector<std::string> values{kAllCategories};
            for (const Json& c : cats)
                if (const std::string name = value_text(c); !name.empty() && name != kAllCategories) values.push_back(name);
            // The choice is read before the values are replaced and put back afterwards, so
            // refreshing the list does not change the user's filter.
            const std::string chosen = a->category->value();
            a->category->set_values(values);
            a->category->set(chosen);
        }
        // Replaced together with the rows below, so selected() searches the same answer that the
        // table shows.
        a->items = answer.value("items", Json::array());
        std::vector<tk::Row> rows;
        // The record id doubles as the row id, which is what lets a selection be matched to its
        // item later.
        for (const Json& item : a->items) rows.push_back({.values = cert_row(item), .tags = {}, .id = record_text(item, "id")});
        a->tree->clear();
        a->tree->insert_rows(std::move(rows));
    });
}

// The selected certificate: its id and file name; none after telling the user.
std::optional<std::pair<std::int64_t, std::string>> selected(MainPage& page, const ArchivePage& a) {
    const auto chosen = a.tree->selection();
    if (chosen.empty()) {
        notice(page, "请先选择一条证件");
        return std::nullopt;
    }
    // A row id that yields no number ends the action without a box.
    const auto id = id_in_text(chosen.front());
    if (!id) return std::nullopt;
    for (const Json& item : a.items)
        if (record_text(item, "id") == chosen.front()) return std::pair{*id, record_text(item, "file_name")};
    // The id alone still identifies the certificate, so an item not found gives an empty file name
    // and not a failure.
    return std::pair{*id, std::string()};
}

void build_cert_archive_tab(MainPage& page, const Archive& a, const tk::Widget& parent) {
    const BarTableButtons v = bar_table_buttons(
        parent,
        {text_column("id", "编号", 60), text_column("person_name", "姓名/户主", 120), text_column("category", "证件类别", 100),
         text_column("file_name", "文件名", 280), text_column("entity", "归属", 120),
         text_column("created_at", "上传时间", 150, true)},
        18);
    a->search = bar_search(v.bar, 220, "搜索姓名/文件名/类别");
    // Makes the search box known to the main page under the same key as the builder and the
    // loader.
    page.search_fields["cert_archive"] = a->search->widget();
    a->category = bar_choice(v.bar, CERT_CATEGORIES(), 120);
    a->category->set(kAllCategories);
    v.bar.add(list_button(v.bar.widget(), "查询", ListButtonStyle::accent, 70, [&page, a] { load_cert_archive(page, a); }));
    v.bar.add(line_label(v.bar.widget(), "提示：双击或点「查看」预览；也可从人员卡片点身份证照片查看", 12, "muted"));
    a->search->widget().bind("<Return>", [&page, a](const auto&) { load_cert_archive(page, a); });

    a->tree = v.tree;
    // One action serves both the double click and the button. It goes by the table's selection, so
    // the row passed to the double-click handler is not used.
    const auto preview = [&page, a] {
        if (const auto s = selected(page, *a)) preview_attachment(page, s->first, s->second);
    };
    v.tree.on_double_click([preview](const std::string&) { preview(); });
    v.below.add(list_button(v.below.widget(), "查看", ListButtonStyle::accent, 70, preview));
    v.below.add(list_button(v.below.widget(), "下载", ListButtonStyle::soft, 70, [&page, a] {
        if (const auto s = selected(page, *a)) download_attachment(page, s->first, s->second);
    }));
}

}  // namespace

void register_cert_archive_page(MainPage& page) {
    auto a = std::make_shared<ArchivePage>();
    // Both callbacks share the one state object, which is how the loader finds the widgets the
    // builder made. They are stored in the page they refer to.
    page.builders["cert_archive"] = [&page, a](const tk::Widget& parent) { build_cert_archive_tab(page, a, parent); };
    page.loaders["cert_archive"] = [&page, a] { load_cert_archive(page, a); };
}

}  // namespace vamor::client::assistant
