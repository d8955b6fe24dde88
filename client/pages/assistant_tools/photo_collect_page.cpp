/*
 * Shows uploaded photos in a filtered table and lets the clerk open or save one. One PhotoPage,
 * shared by the registered builder, the loader and the widget callbacks, holds the controls, the
 * last loaded items and a load counter. A load turns the filter bar into PhotoFilters, fetches
 * through photo_items and fills the table with rows that carry the photo ids. Viewing and
 * downloading start from the selected row, take its file name from the loaded items and request
 * the bytes by id. The builder has to run first: a load without a table returns at once.
 */
#include "client/pages/assistant_tools/photo_collect_page.hpp"

#include <memory>
#include <optional>

#include "client/dialogs.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/pages/assistant_tools/assistant_parts.hpp"
#include "client/pages/assistant_tools/photo_collect_rules.hpp"
#include "client/pages/households_residents/attachments_ui.hpp"
#include "client/pages/households_residents/office_page_parts.hpp"
#include "client/pages/households_residents/record_bodies.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/flow_row.hpp"
#include "client/tk/inputs.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/runtime.hpp"
#include "common/text.hpp"
#include "platform/file_viewer.hpp"

namespace vamor::client::assistant {
namespace {

// The controls are optional because the page is registered before its tab is built;
// build_photo_collect_tab fills them in. Callbacks hold the struct by shared_ptr, so a late answer
// still finds it alive.
struct PhotoPage {
    std::optional<tk::FlowRow> bar;
    std::optional<tk::ComboBox> category, meeting, slot;
    std::optional<tk::Entry> month, keyword;
    std::optional<tk::Tree> tree;
    Json items = Json::array();
    std::uint64_t load_seq = 0;
};
using Photos = std::shared_ptr<PhotoPage>;

// The box that holds a bar item (what the bar places).
tk::Widget holder(const tk::Widget& w) { return tk::Widget(w.rt(), w.rt().call({"winfo", "parent", w.path()}).text()); }

// The tree doubles as the sign that the tab is built: the builder sets it after the filter
// controls, so once it is there the others can be dereferenced.
void load_photo_collect(MainPage& page, const Photos& p) {
    if (!p->tree) return;
    const auto filters = photo_filters({.category = p->category->value(),
                                        .meeting_type = p->meeting->value(),
                                        .slot = p->slot->value(),
                                        .month = p->month->value(),
                                        .keyword = p->keyword->value()});
    // A refused month returns before load_seq moves, so the list stays as it is and a load already
    // under way may still fill it.
    if (!filters) return page_message(page, "照片收集", "年月请按 YYYY-MM 填写，例如 2026-10", "warning");
    // With two quick loads numbered 1 and 2, answer 1 arriving last is dropped, because 1 is no
    // longer load_seq.
    const std::uint64_t seq = ++p->load_seq;
    // The job gets its own copy of the filters and touches no widget; the table changes only in
    // the second callback.
    page.run_async(
        [f = *filters] { return photo_items(f, [](const Params& params) { return api().get("/api/photo-collections", params); }); },
        [&page, p, seq](tk::Result<Json> r) {
            if (seq != p->load_seq) return;  // a later load owns the list
            if (!r.ok()) return page.load_failed("photo_collect", r.error(), [p, seq] { return p->load_seq != seq; });
            p->items = r.value();
            std::vector<tk::Row> rows;
            // The photo id becomes the row id, which is how selected() gets from a table row back
            // to its item.
            for (const Json& item : p->items) rows.push_back({.values = photo_row(item), .tags = {}, .id = record_text(item, "id")});
            p->tree->clear();
            p->tree->insert_rows(std::move(rows));
        });
}

// Meetings show the meeting-type and slot boxes; visits and projects hide them.
void on_category(MainPage& page, const Photos& p) {
    const bool meeting = photo_category(p->category->value()) == "meeting";
    // The bar placed the box around each choice, so that box is hidden and not the combo box
    // inside it. Hidden choices keep their values, which photo_filters ignores outside meetings.
    p->bar->show(holder(p->meeting->widget()), meeting);
    p->bar->show(holder(p->slot->widget()), meeting);
    load_photo_collect(page, p);
}

// The selected photo's id and file name (photo_<id>.jpg without one); none after telling the user.
std::optional<std::pair<std::int64_t, std::string>> selected(MainPage& page, const PhotoPage& p) {
    const auto chosen = p.tree->selection();
    if (chosen.empty()) {
        notice(page, "请先选择一张照片");
        return std::nullopt;
    }
    const auto id = id_in_text(chosen.front());
    if (!id) return std::nullopt;
    std::string name;
    // The selection gives only row ids, so the name comes from the loaded items. It stays empty
    // when the item has none, and id 7 then becomes "photo_7.jpg".
    for (const Json& item : p.items)
        if (record_text(item, "id") == chosen.front()) name = record_text(item, "file_name");
    return std::pair{*id, photo_file_name(*id, name)};
}

std::string route(std::int64_t id, const char* what) {
    return "/api/photo-collections/" + std::to_string(id) + "/" + what;
}

// The preview bytes in the viewer, else the download's; the first failure in "预览失败".
void preview(MainPage& page, std::int64_t id, const std::string& name) {
    page.run_async(
        [id, name]() -> std::optional<std::string> {
            const auto file = platform::private_temp_dir() / photo_preview_name(id, name);
            try {
                show_in_viewer(file, api().get_bytes(route(id, "preview")));
                return std::nullopt;
            } catch (const std::exception& first) {
                // Opening the viewer sits in the same try as the request, so a viewer error also
                // leads to the download attempt, which uses the same file path.
                try {
                    show_in_viewer(file, api().get_bytes(route(id, "download")));
                    return std::nullopt;
                } catch (const std::exception&) {
                    return zh_err(first.what());
                }
            }
        },
        [&page](tk::Result<std::optional<std::string>> r) {
            // Failure comes in two forms: the text the job returns, or an exception thrown outside
            // its try blocks, carried by r.error().
            const std::optional<std::string> failure = r.ok() ? r.value() : std::optional<std::string>(zh_err(r.error()));
            if (failure) page_message(page, "预览失败", *failure, "error");
        });
}

void build_photo_collect_tab(MainPage& page, const Photos& p, const tk::Widget& parent) {
    const BarTableButtons v = bar_table_buttons(
        parent,
        {text_column("id", "编号", 60), text_column("kind_label", "类别", 90), text_column("subject", "会议/走访/项目", 160),
         text_column("ym", "年月", 80), text_column("slot", "分栏", 80), text_column("file_name", "文件名", 280),
         text_column("created_at", "时间", 150, true)},
        18);
    const tk::FlowRow& bar = v.bar;
    p->bar = bar;
    p->category = bar_choice(bar, {"会议照片", "走访照片", "项目照片"}, 110, [&page, p](const std::string&) { on_category(page, p); });
    p->category->set("会议照片");
    // Unlike the category, the meeting type and the slot have no callback here: a change waits for
    // the next load.
    p->meeting = bar_choice(bar, {"全部会议", "村委会会议", "党员会议", "群众代表会议"}, 120);
    p->meeting->set("全部会议");
    p->slot = bar_choice(bar, {"全部", "会议照片", "签到册"}, 90);
    p->slot->set("全部");
    p->month = bar_search(bar, 110, "年月 2026-10");
    p->keyword = bar_search(bar, 160, "姓名/项目/关键词");
    page.search_fields["photo_collect"] = p->keyword->widget();
    bar.add(list_button(bar.widget(), "查询", ListButtonStyle::accent, 70, [&page, p] { load_photo_collect(page, p); }));
    bar.add(line_label(bar.widget(), "手机「照片」页上传；双击或点「查看」预览", 12, "muted"));
    for (const tk::Entry* e : {&*p->month, &*p->keyword})
        e->widget().bind("<Return>", [&page, p](const auto&) { load_photo_collect(page, p); });

    p->tree = v.tree;
    const auto open = [&page, p] {
        if (const auto s = selected(page, *p)) preview(page, s->first, s->second);
    };
    v.tree.on_double_click([open](const std::string&) { open(); });
    v.below.add(list_button(v.below.widget(), "查看", ListButtonStyle::accent, 70, open));
    v.below.add(list_button(v.below.widget(), "下载", ListButtonStyle::soft, 70, [&page, p] {
        if (const auto s = selected(page, *p)) download_to_chosen(page, "保存照片", s->second, route(s->first, "download"));
    }));
    v.below.add(list_button(v.below.widget(), "刷新", ListButtonStyle::soft, 70, [&page, p] { load_photo_collect(page, p); }));
}

}  // namespace

void register_photo_collect_page(MainPage& page) {
    auto p = std::make_shared<PhotoPage>();
    page.builders["photo_collect"] = [&page, p](const tk::Widget& parent) { build_photo_collect_tab(page, p, parent); };
    page.loaders["photo_collect"] = [&page, p] { load_photo_collect(page, p); };
}

}  // namespace vamor::client::assistant
