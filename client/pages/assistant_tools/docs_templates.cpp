// 模板管理: the certificate templates, the dialogs that make, edit and delete custom ones or build
// one from an xlsx sheet, and the style dialog with its preview page.
#include <filesystem>

#include "client/dialogs.hpp"
#include "client/file_dialogs.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/look.hpp"
#include "client/pages/assistant_tools/assistant_parts.hpp"
#include "client/pages/assistant_tools/docs_page.hpp"
#include "client/pages/assistant_tools/docs_rules.hpp"
#include "client/pages/households_residents/window_parts.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/runtime.hpp"
#include "common/text.hpp"

namespace vamor::client::assistant {
namespace {

// The starting texts of a new template belong together: each placeholder in the body repeats one
// of these labels. The first three are also labels in resident_field_map, so a picked resident can
// fill them; 用途 has to be typed.
constexpr const char* kNewLabels = "姓名，身份证号，住址，用途";
constexpr const char* kNewBody = "兹证明 {{姓名}}（身份证号：{{身份证号}}）相关情况如下。\n\n住址：{{住址}}\n用途：{{用途}}\n\n特此证明。";

// The selected template; none (after "提示" "请先选中模板" unless `quiet`) without a selection or
// when the last load no longer holds it.
std::optional<Json> selected_template(MainPage& page, const DocsPage& d, bool quiet = false) {
    // Returns a copy because template_of points into the last load, which a reload may replace
    // while a dialog is still open. The notice covers only the missing selection: a key that is
    // gone from the last load gives none without a message.
    const auto chosen = d.tpl_tree ? d.tpl_tree->selection() : std::vector<std::string>{};
    if (chosen.empty()) {
        if (!quiet) notice(page, "请先选中模板");
        return std::nullopt;
    }
    if (const Json* tpl = template_of(d, chosen.front())) return *tpl;
    return std::nullopt;
}

bool builtin(const Json& tpl) { return tpl.value("builtin", false) == true; }

// The flag refills the manager's table along with the combo, so after a change here 开具证明 and 模板管理
// show the same templates.
void reload_with_tree(MainPage& page, const Docs& d) { reload_templates(page, d, true); }

// An entry with a placeholder packed into a dialog's box.
tk::Entry box_entry(const tk::Widget& box, const std::string& placeholder, const std::string& value) {
    // The entry sits inside a min box, and it is the box that gets packed, so the entry keeps at
    // least that space in the dialog.
    const tk::Widget holder = tk::min_box(box, 420, 36);
    const tk::Entry e(holder, placeholder, 1);
    tk::fill_box(holder, e.widget(), e.text_need());
    holder.pack({"-fill", "x", "-padx", 10, "-pady", tk::Obj::list({6, 4})});
    e.set(value);
    return e;
}

// text_area hands its outer box back through `holder` without placing it; the text stays invisible
// until that box is packed here.
tk::Widget box_text(const tk::Widget& box, const std::string& caption, int height, const std::string& value) {
    field_label(box, caption);
    tk::Widget holder;
    const tk::Widget text = text_area(box, 560, height, holder);
    holder.pack({"-fill", "x", "-padx", 10, "-pady", tk::Obj::list({4, 0})});
    set_text_area(text, value);
    return text;
}

// The HTML is built while the lambda is created, on the calling thread, so the worker holds just
// two strings and touches neither the template nor a widget. An exception from open_page_file
// arrives in the result and is shown there.
void preview(MainPage& page, const Json& tpl, const DocStyle& style) {
    const std::string name = preview_file_name(record_text(tpl, "key"));
    page.run_async([name, html = style_preview_html(tpl, style)] { open_page_file(name, html); },
                   [&page](tk::Result<void> r) {
                       if (!r.ok()) failure(page, zh_err(r.error()));
                   });
}

// One form for both jobs: without `edit` it starts from the sample texts, with it from the record.
// `edit` is only read while the form is built; the callbacks keep the id and not the record, so
// the caller's copy may go afterwards.
void template_form(MainPage& page, const Docs& d, const std::optional<Json>& edit) {
    const DialogShell shell = dialog_shell(page, edit ? "编辑文书模板" : "自制文书模板", "640x560");
    const tk::Entry title = box_entry(shell.box, "模板名称", edit ? record_text(*edit, "title") : "");
    std::string prefix = edit ? record_text(*edit, "prefix") : std::string();
    const tk::Entry pre = box_entry(shell.box, "文号前缀（如 ZM）", prefix.empty() ? "ZM" : prefix);
    const tk::Widget labels = box_text(shell.box, "字段名（逗号或换行分隔）", 90, edit ? field_labels_text(*edit) : kNewLabels);
    const tk::Widget body = box_text(shell.box, "正文模板（用 {{字段名}} 占位）", 180, edit ? record_text(*edit, "body") : kNewBody);
    // The id alone chooses the request: with one the save is a PUT to that template, without one a
    // POST that makes a new one.
    const auto id = edit ? id_of(*edit) : std::nullopt;
    // The click handler needs the button that primary_btn returns only after the handler has been
    // made. The shared holder bridges this: it is captured empty and filled by the assignment,
    // before a click can come.
    auto button = std::make_shared<tk::Widget>();
    *button = primary_btn(shell.card, "保存模板", [&page, d, shell, title, pre, labels, body, id, button] {
        // The widgets are read here, at the click; the request function below gets only the
        // finished Json and the id.
        const Json sent = template_body(title.value(), pre.value(), text_area_value(labels), text_area_value(body));
        save_from_form(
            page, shell, *button,
            [sent, id] {
                return id ? api().put("/api/portal/docs/templates/" + std::to_string(*id), sent)
                          : api().post("/api/portal/docs/templates", sent);
            },
            [&page, d, adding = !id](const Json& answer) {
                // The new row does not exist until the reload fills the table, so the selection is
                // asked for by key first. An edit needs no such step, as the table keeps its
                // selected template.
                if (adding) d->tpl_tree->select_when_shown(record_text(answer, "key"));
                reload_with_tree(page, d);
                done_box(page, "模板已保存");
            });
    });
}

// Takes built-in templates too: the style is saved by template key, not by the id that
// template_form and delete_selected use. The fields start from style_of, so a missing or zero
// value shows as its default.
void style_dialog(MainPage& page, const Docs& d, const Json& tpl) {
    const DialogShell shell = dialog_shell(page, "修改样式 · " + record_text(tpl, "title"), "460x520");
    const DocStyle now = style_of(tpl.value("style", Json::object()));
    auto fields = std::make_shared<FieldMap>();
    entry(shell.box, "正文字号(10-36)", *fields, "font_size");
    entry(shell.box, "标题字号(14-40)", *fields, "title_size");
    entry(shell.box, "行距(1.2-3.0)", *fields, "line_height");
    entry(shell.box, "页边距毫米(10-40)", *fields, "margin_mm");
    // The entry calls above must have filled the map first, because at() throws for an absent
    // name. The names here, there and in `typed` have to agree.
    fields->at("font_size").set(std::to_string(now.font_size));
    fields->at("title_size").set(std::to_string(now.title_size));
    fields->at("line_height").set(line_height_text(now.line_height));
    fields->at("margin_mm").set(std::to_string(now.margin_mm));
    // The typed style; none after "失败" over the dialog.
    const auto typed = [&page, shell, fields]() -> std::optional<DocStyle> {
        try {
            return style_from_texts(field_text(*fields, "font_size"), field_text(*fields, "title_size"),
                                    field_text(*fields, "line_height"), field_text(*fields, "margin_mm"));
        } catch (const FormError& e) {
            failure(page, e.what(), shell.window);
            return std::nullopt;
        }
    };
    const tk::FlowRow bar = action_bar(shell);
    // Shows the typed style without saving it, unlike 预览样式 on the page, which uses the stored one.
    bar.add(list_button(bar.widget(), "预览", ListButtonStyle::soft, 90, [&page, tpl, typed] {
        if (const auto style = typed()) preview(page, tpl, *style);
    }));
    auto button = std::make_shared<tk::Widget>();
    const tk::Widget save = list_button(bar.widget(), "保存样式", ListButtonStyle::accent, 110, [&page, d, shell, tpl, typed, button] {
        const auto style = typed();
        if (!style) return;
        save_from_form(
            page, shell, *button,
            [key = record_text(tpl, "key"), body = style_body(*style)] {
                return api().put("/api/portal/docs/templates/style/" + percent_encode(key), body);
            },
            [&page, d](const Json&) {
                reload_with_tree(page, d);
                done_box(page, "样式已保存，可点「预览样式」查看效果");
            });
    });
    *button = button_in(save);
    bar.add(save, tk::FlowRow::Side::right);
}

// The file is chosen before the dialog opens, so cancelling the choice leaves nothing to close.
void import_excel(MainPage& page, const Docs& d) {
    const auto chosen = choose_open(main_window(page), "选择 Excel（第1行字段名）", {{"Excel", ".xlsx"}, {"全部", "*"}});
    if (!chosen) return;
    const std::filesystem::path file = *chosen;
    const DialogShell shell = dialog_shell(page, "从表格创建模板", "460x220");
    const tk::Entry title = box_entry(shell.box, "模板名称（可空=用文件名）", "");
    const tk::Entry prefix = box_entry(shell.box, "文号前缀", "ZM");
    // Only the file name is shown; the upload below uses the full path.
    line_label(shell.box, "文件：" + file.filename().string(), 12, "ink2")
        .pack({"-fill", "x", "-padx", 10, "-pady", tk::Obj::list({6, 0})});
    auto button = std::make_shared<tk::Widget>();
    *button = primary_btn(shell.card, "创建", [&page, d, shell, title, prefix, file, button] {
        // This request does not pass through template_body, so the "ZM" default for an empty
        // prefix is repeated here. An empty title is sent as it is, in line with the placeholder's
        // note that the file name then serves.
        const std::string p = trim(prefix.value());
        const Params form{{"title", trim(title.value())}, {"prefix", p.empty() ? "ZM" : p}};
        save_from_form(
            page, shell, *button, [form, file] { return api().post_multipart("/api/portal/docs/templates/from-excel", form, file); },
            [&page, d](const Json& a) {
                // As after a new template, the key is marked for selection before the reload
                // brings its row. The field count comes from the answer, and is 0 when that holds
                // no array.
                d->tpl_tree->select_when_shown(record_text(a, "key"));
                const Json fields = a.value("fields", Json::array());
                done_box(page, "已创建模板「" + record_text(a, "title") + "」\n字段 " +
                                   std::to_string(fields.is_array() ? fields.size() : 0) + " 个\n可在「模板管理」里改正文");
                reload_with_tree(page, d);
            });
    });
}

void edit_selected(MainPage& page, const Docs& d) {
    const auto tpl = selected_template(page, *d);
    if (!tpl) return;
    if (builtin(*tpl)) return notice(page, "内置模板不可编辑；可新建自制模板，或用 Excel 导入");
    template_form(page, d, tpl);
}

// Asks quietly, so without a selection the click does nothing. Built-in templates are turned away
// before the question appears.
void delete_selected(MainPage& page, const Docs& d) {
    const auto tpl = selected_template(page, *d, true);
    if (!tpl) return;
    if (builtin(*tpl)) return notice(page, "内置模板不可删除");
    if (!tk::ask_to_destroy(page.rt(), {.title = "确认", .text = "删除自制模板「" + record_text(*tpl, "title") + "」？",
                                        .icon = "question", .parent = {}}))
        return;
    // The id comes from the copy taken before the question, so the request goes to the template
    // named there even if the list is reloaded in the meantime.
    const auto id = id_of(*tpl);
    if (!id) return;
    send_from_page(page, {}, [id = *id] { return api().del("/api/portal/docs/templates/" + std::to_string(id)); },
                   [&page, d](const Json&) { reload_with_tree(page, d); });
}

}  // namespace

// Does nothing until the panel has made its table, so a load may finish earlier. Each row's id is
// the template key, which selection and double click hand back for template_of; the cells of
// template_row must match the column order in build_templates_panel.
void fill_template_tree(const Docs& d) {
    if (!d->tpl_tree) return;
    std::vector<tk::Row> rows;
    for (const Json& t : d->templates) rows.push_back({.values = template_row(t), .tags = {}, .id = record_text(t, "key")});
    // The table keeps its place and the selected template (Tree::show).
    d->tpl_tree->show(std::move(rows), "/api/portal/docs/templates");
}

// The second bar exists only for a user who may write, so parts.bars[1] must stay behind the same
// test.
void build_templates_panel(MainPage& page, const Docs& d, const tk::Widget& parent) {
    BarsAndTable parts = bars_and_table(parent, page.can_write ? 2 : 1,
                                        {text_column("key", "代号", 80), text_column("title", "名称", 200),
                                         text_column("prefix", "文号前缀", 80), text_column("source", "来源", 80),
                                         text_column("fields_n", "字段数", 70)},
                                        6);
    // Set before the buttons are made, because the save callbacks use the table without testing
    // for it.
    d->tpl_tree = parts.tree;
    // One row at a time can be selected, which is why selected_template looks at the first key
    // alone.
    parts.tree.view().configure({"-selectmode", "browse"});
    const tk::Widget hint =
        line_label(parts.bars[0].widget(), "内置模板不可删；可自制模板，或上传 Excel（第1行=字段名，可选第2行「正文」+模板内容）", 12, "muted");
    parts.bars[0].add(hint);
    if (page.can_write) {
        const tk::FlowRow& bar = parts.bars[1];
        // The helper holds a reference to the bar and is used only within this block. The button
        // callbacks outlive it: they keep the page state alive through their own copy of `d`,
        // while `page` is held by reference and must outlast them.
        const auto add = [&bar](const std::string& text, ListButtonStyle style, std::function<void()> fn) {
            bar.add(list_button(bar.widget(), text, style, 80, std::move(fn)));
        };
        add("删除", ListButtonStyle::danger, [&page, d] { delete_selected(page, d); });
        add("编辑", ListButtonStyle::soft, [&page, d] { edit_selected(page, d); });
        add("修改样式", ListButtonStyle::soft, [&page, d] {
            if (const auto tpl = selected_template(page, *d)) style_dialog(page, d, *tpl);
        });
        add("预览样式", ListButtonStyle::soft, [&page, d] {
            if (const auto tpl = selected_template(page, *d)) preview(page, *tpl, style_of(tpl->value("style", Json::object())));
        });
        add("新建模板", ListButtonStyle::accent, [&page, d] { template_form(page, d, std::nullopt); });
        add("Excel建模板", ListButtonStyle::accent, [&page, d] { import_excel(page, d); });
    }
    // Opens the edit form directly by row key, without going through the selection. A key missing
    // from the last load is ignored, and passing *tpl copies the record into the form's optional
    // argument.
    parts.tree.on_double_click([&page, d](const std::string& key) {
        if (const Json* tpl = template_of(*d, key)) {
            if (builtin(*tpl)) return notice(page, "内置模板不可编辑；可新建自制模板，或用 Excel 导入");
            template_form(page, d, *tpl);
        }
    });
}

}  // namespace vamor::client::assistant
