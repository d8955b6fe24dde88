/*
 * Shows the list of notices with a search and lets accounts that can write publish, edit and
 * delete them. The builder and loader of the page share one state object, and nothing is loaded
 * until the builder has set the search field. The reading window and the edit form are built from
 * the JSON record they are given, so other pages can open them without this list. Deleting and
 * saving end in a reload of the list, which takes its rows from the server's answer.
 */
#include "client/pages/village_affairs/notice_page.hpp"

#include <memory>

#include "client/http_client.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/look.hpp"
#include "client/pages/households_residents/office_page_parts.hpp"
#include "client/pages/village_affairs/notice_rules.hpp"
#include "client/pages/village_affairs/workbench_rules.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/inputs.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/runtime.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

// Held by shared pointer in the builder, the loader and the commands. An empty `search` means that
// the page has not been built.
struct NoticePage {
    std::shared_ptr<TablePage> table = std::make_shared<TablePage>();
    std::optional<tk::Entry> search;
};

// A text box at least `width` × `height` pixels holding `content`; read-only unless `editable`.
tk::Widget text_box(const tk::Widget& parent, int width, int height, const std::string& content, bool editable) {
    const tk::Widget box = tk::min_box(parent, width, height);
    // A Tk text measures its size in characters and lines; asking for 1 by 1 leaves the size to
    // the surrounding box, which is given in pixels. Wrapping at characters suits Chinese text,
    // which has no spaces to break at.
    tk::Widget text = tk::create(box, "text", {"-width", 1, "-height", 1, "-wrap", "char", "-font",
                                               parent.rt().font(font(13)), "-foreground", color("ink"), "-background",
                                               "#FFFFFF", "-relief", "solid", "-borderwidth", 1, "-highlightthickness", 0,
                                               "-padx", 6, "-pady", 4, "-undo", 1});
    // The text has to go in before the widget is disabled, because a disabled Tk text ignores
    // insertions.
    text.call({"insert", "1.0", content});
    if (!editable) text.configure({"-state", "disabled"});
    tk::fill_box(box, text);
    box.pack({"-fill", "both", "-expand", 1, "-padx", 10, "-pady", tk::Obj::list({4, 0})});
    return text;
}

// Tk keeps a newline of its own at the end of a text widget; end-1c leaves it out, so saving does
// not add a line each time.
std::string text_of(const tk::Widget& text) { return text.call({"get", "1.0", "end-1c"}).text(); }

void load_notices(MainPage& page, const std::shared_ptr<NoticePage>& s) {
    // Without the search field there is no table to fill either, as the builder sets both.
    if (!s->search) return;
    // Drafts are asked for only when the account can write. The request is for up to 100 notices
    // and there is no paging.
    load_table(page, s->table, "notices", "/api/notices",
               {{"q", trim(s->search->value())},
                {"include_draft", page.can_write ? "true" : "false"},
                {"page_size", "100"}},
               [](const Json& n) { return tk::Row{.values = notice_row(n), .tags = {}, .id = value_text(n.value("id", Json()))}; },
               [&page](const Json& items) { page.last_items["notices"] = items; });
}

// The notice of the selected row; "提示" / "请先选择通知" without a selection.
std::optional<Json> selected(MainPage& page, const NoticePage& s, bool quiet) {
    // The tree is empty until the page is built, which counts here as no selection.
    const auto chosen = s.table->tree ? s.table->tree->selection() : std::vector<std::string>{};
    if (chosen.empty()) {
        if (!quiet) page_message(page, "提示", "请先选择通知");
        return std::nullopt;
    }
    auto notice = find_notice(s.table->items, chosen.front());
    // The selection may name a row whose record is not among the loaded items; `quiet` silences
    // this message as well as the one above.
    if (!notice && !quiet) page_message(page, "提示", "请刷新后重试");
    return notice;
}

void delete_selected(MainPage& page, const std::shared_ptr<NoticePage>& s) {
    const auto notice = selected(page, *s, false);
    if (!notice) return;
    // Nothing is sent unless the user agrees.
    if (!tk::ask_to_destroy(page.rt(), {.title = "确认", .text = "删除该通知？", .icon = "question", .parent = {}})) return;
    // The id is copied out of the record, so the request depends on neither the selection nor the
    // table, and is percent-encoded because it becomes part of a path.
    page.run_async([id = value_text(notice->value("id", Json()))] { return api().del("/api/notices/" + percent_encode(id)); },
                   [&page, s](tk::Result<Json> r) {
                       // A failure leaves the list as it is and shows the reason; the reload
                       // follows success alone.
                       if (!r.ok()) return page_message(page, "失败", zh_err(r.error()), "error");
                       load_notices(page, s);
                   });
}

}  // namespace

// Opens a notice for reading. The workbench gets a slightly taller window and text box, and the
// shell is returned so that the caller can go on using the window.
DialogShell show_notice(MainPage& page, const Json& notice, NoticeViewer where) {
    const bool wb = where == NoticeViewer::workbench;
    std::string title = string_at(notice, "title");
    if (title.empty()) title = "通知";
    DialogShell shell = dialog_shell(page, title, wb ? "520x420" : "520x400");
    tk::Widget meta = tk::create(shell.box, "label", {"-text", notice_meta_line(notice), "-font", page.rt().font(font(11)),
                                                      "-foreground", color("muted"), "-background", color("panel"),
                                                      "-anchor", "w", "-justify", "left"});
    meta.pack({"-fill", "x", "-padx", 10, "-pady", tk::Obj::list({4, 0})});
    tk::wrap_to_width(meta);
    std::string content = string_at(notice, "content");
    // The placeholder is for the workbench; on the notice page an empty notice shows an empty box.
    if (content.empty() && wb) content = "（无正文）";
    text_box(shell.box, 460, wb ? 280 : 260, content, false);
    primary_btn(shell.card, "关闭", [shell] { shell.close(); });
    return shell;
}

// One form for both cases: with `edited` the fields start from that notice and saving updates it,
// without it they start empty and saving creates one. The returned view hands the caller the
// widgets of the form.
NoticeFormView notice_form(MainPage& page, const std::optional<Json>& edited) {
    NoticeFormView v;
    v.shell = dialog_shell(page, edited ? "编辑通知" : "发布通知", "520x420");
    FieldMap fields;
    entry(v.shell.box, "标题*", fields, "title", 440);
    v.title = fields.at("title").widget;
    field_label(v.shell.box, "内容");
    v.content = text_box(v.shell.box, 440, 180, edited ? string_at(*edited, "content") : "", true);
    const tk::CheckBox pinned(v.shell.box, "置顶", edited && truthy(edited->value("is_pinned", Json())));
    pinned.widget().pack({"-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({8, 0})});
    v.pinned = pinned.widget();
    if (edited) fields.at("title").set(string_at(*edited, "title"));

    // The save command runs long after this function has returned, when the caller's notice may be
    // gone, so the form keeps its own copy and its closures share it.
    auto edited_copy = std::make_shared<const std::optional<Json>>(edited);
    // Shared because the command refers to the button that primary_btn has yet to return.
    auto save = std::make_shared<tk::Widget>();
    *save = primary_btn(v.shell.card, "保存", [&page, shell = v.shell, fields, content = v.content, pinned, edited_copy, save] {
        const std::string title = trim(fields.at("title").text());
        // Spaces alone count as no title. The form stays open, and no request is made.
        if (title.empty()) return show_failure(shell.window, "请填写标题");
        // The last argument is the notice being edited, or null for a new one; it points into the
        // shared copy, which the closure keeps alive.
        const Json body = notice_body(title, text_of(content), pinned.checked(), *edited_copy ? &**edited_copy : nullptr);
        const std::string path =
            *edited_copy ? "/api/notices/" + percent_encode(value_text((*edited_copy)->value("id", Json()))) : "/api/notices";
        // The request and the completion step need only this flag, so neither has to hold the
        // notice. It picks PUT on the notice's own path or POST on the collection.
        const bool update = edited_copy->has_value();
        save_from_form(
            page, shell, *save, [body, path, update] { return update ? api().put(path, body) : api().post(path, body); },
            // An edit's answer names no new record.
            [&page, update](const Json& answer) { load_list_with_new(page, "notices", update ? Json() : answer); });
    });
    // Read after the assignment above; until then the shared widget is empty.
    v.save = *save;
    return v;
}

void register_notice_page(MainPage& page) {
    auto s = std::make_shared<NoticePage>();
    page.builders["notices"] = [&page, s](const tk::Widget& parent) {
        const BarAndTable parts = bar_and_table(parent,
                                                {text_column("id", "编号", 60, true), text_column("pinned", "置顶", 50),
                                                 text_column("title", "标题", 360), text_column("author_name", "发布人", 100),
                                                 text_column("created_at", "时间", 150, true)},
                                                18);
        s->table->tree = parts.tree;
        // insert_or_assign makes a second build replace the handle of the earlier tree, where
        // insert would keep the old one.
        page.record_tables.insert_or_assign("notices", parts.tree);
        s->search = bar_search(parts.bar, 220, "搜索标题/内容");
        page.search_fields["notices"] = s->search->widget();
        parts.bar.add(list_button(parts.bar.widget(), "查询", ListButtonStyle::accent, 70, [&page, s] { load_notices(page, s); }));
        if (page.can_write) {
            // This helper refers to the local `parts` and must not outlive the builder. The
            // commands passed to it do, which is why they hold the state by shared pointer.
            const auto right = [&](const char* text, ListButtonStyle style, int width, std::function<void()> fn) {
                parts.bar.add(list_button(parts.bar.widget(), text, style, width, std::move(fn)), tk::FlowRow::Side::right);
            };
            right("发布通知", ListButtonStyle::dark, 100, [&page] { notice_form(page); });
            right("编辑", ListButtonStyle::soft, 70, [&page, s] {
                if (const auto notice = selected(page, *s, false)) notice_form(page, notice);
            });
            right("删除", ListButtonStyle::danger, 70, [&page, s] { delete_selected(page, s); });
        }
        // The notice comes from the selection, not from the id passed in. The quiet lookup makes a
        // double click with nothing selected do nothing, without a message.
        parts.tree.on_double_click([&page, s](const std::string&) {
            if (const auto notice = selected(page, *s, true)) show_notice(page, *notice, NoticeViewer::notice_page);
        });
    };
    page.loaders["notices"] = [&page, s] { load_notices(page, s); };
}

}  // namespace vamor::client
