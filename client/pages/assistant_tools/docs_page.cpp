/*
 * Builds the document page from four panels, the issue form, the compose form, the register and
 * the template manager, which share one grid cell and are shown one at a time. A single DocsPage
 * holds the widgets, loaded templates, resident link and document under edit. The mode selector
 * goes through enter_mode, which shows a panel and starts the load it needs. A save reads the form
 * first, sends it in the background and on success ends in finish_save, which drops the edit and
 * opens the register. The builder must have run before the loader's answer arrives, since that
 * answer writes to its widgets.
 */
#include "client/pages/assistant_tools/docs_page.hpp"

#include <algorithm>

#include "client/dialogs.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/look.hpp"
#include "client/pages/assistant_tools/assistant_parts.hpp"
#include "client/pages/assistant_tools/docs_rules.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/flow_row.hpp"
#include "client/tk/frames.hpp"
#include "client/tk/runtime.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"

namespace vamor::client::assistant {
namespace {

// The label is what the selector shows and the mode is the key of d->panels, so a new entry in
// kModes also needs its panel filled in build_docs_tab.
struct Mode {
    const char* label;
    const char* mode;
};
constexpr Mode kModes[] = {{"开具证明", "issue"}, {"起草存稿", "compose"}, {"已开文书", "list"}, {"模板管理", "templates"}};

// Turns a selector label into its mode key, 已开文书 into list for instance; an unknown label gives
// issue.
std::string mode_of(const std::string& label) {
    for (const Mode& m : kModes)
        if (label == m.label) return m.mode;
    return "issue";
}

std::string label_of(const std::string& mode) {
    for (const Mode& m : kModes)
        if (mode == m.mode) return m.label;
    return kModes[0].label;
}

void enable_all(const std::vector<tk::Widget>& buttons, bool on) {
    for (const tk::Widget& b : buttons) enable(b, on);
}

// A row of buttons under a panel's content; the button widgets (not their boxes) are returned.
std::vector<tk::Widget> save_buttons(const tk::Widget& panel, int row, std::function<void(bool print, bool draft)> save) {
    const tk::FlowRow bar(panel);
    bar.widget().grid({"-row", row, "-column", 0, "-sticky", "ew", "-padx", 16, "-pady", tk::Obj::list({10, 16})});
    const tk::Widget issue = list_button(bar.widget(), "开具并打印", ListButtonStyle::accent, 110, [save] { save(true, false); });
    const tk::Widget draft = list_button(bar.widget(), "存草稿", ListButtonStyle::soft, 90, [save] { save(false, true); });
    bar.add(issue);
    bar.add(draft);
    return {button_in(issue), button_in(draft)};
}

// ---- Resident link and picker -------------------------------------------------------------------

void clear_resident(const Docs& d) {
    d->resident_id = 0;
    d->resident_label.clear();
    update_resident_label(d);
}

// Links the resident and copies the record into the form named by mode. The compose form takes
// name and id card as they are, even empty; the issue form goes through the template's fields and
// overwrites an input only when the resident has a value for it, so typed text survives a gap in
// the record.
void apply_resident(const Docs& d, const Json& record, const std::string& mode) {
    d->resident_id = id_of(record).value_or(0);
    d->resident_label = trim(record_text(record, "name"));
    update_resident_label(d);
    const auto map = resident_field_map(record);
    if (mode == "compose") {
        d->party->set(map.at("name"));
        d->id_card->set(map.at("id_card"));
        return;
    }
    const Json* tpl = template_of(*d, d->tpl_key);
    if (!tpl) return;
    for (const Json& field : tpl->value("fields", Json::array())) {
        const auto input = d->issue_inputs.find(record_text(field, "key"));
        if (input == d->issue_inputs.end()) continue;
        if (const std::string value = resident_value_for(map, field); !value.empty()) input->second.set(value);
    }
}

// Opens a dialog that searches residents and hands the chosen record to apply_resident. The found
// records and the search number live in shared pointers because the callbacks run after this
// function has returned.
void pick_resident(MainPage& page, const Docs& d, const std::string& mode) {
    const DialogShell shell = dialog_shell(page, "从户籍选择当事人", "580x520");
    line_label(shell.box, "搜索户籍居民后选中，将自动回填文书字段并关联户籍编号", 12, "ink2")
        .pack({"-fill", "x", "-pady", tk::Obj::list({0, 8})});
    const tk::FlowRow bar(shell.box);
    bar.widget().pack({"-fill", "x", "-pady", tk::Obj::list({0, 8})});
    const tk::Entry search = bar_search(bar, 260, "姓名 / 身份证 / 手机");
    const tk::Tree list(shell.box, {text_column("resident", "户籍居民", 500)}, 8);
    list.view().configure({"-selectmode", "browse"});
    list.widget().pack({"-fill", "both", "-expand", 1});
    auto found = std::make_shared<Json>(Json::array());
    auto seq = std::make_shared<std::uint64_t>(0);
    auto run_search = [&page, shell, search, list, found, seq] {
        // With searches 1 and 2 out, the answer to 1 finds *seq at 2 and is dropped, so the rows
        // in the list and the records in found come from the same answer.
        const std::uint64_t mine = ++*seq;
        page.rt().ui().run_async(
            [q = trim(search.value())] {
                return api().get("/api/residents", {{"q", q}, {"page", "1"}, {"page_size", "80"}, {"online", "true"}});
            },
            [shell, list, found, seq, mine](tk::Result<Json> r) {
                if (mine != *seq) return;  // a later search owns the list
                if (!r.ok()) return show_failure(shell.window, zh_err(r.error()), "错误");
                *found = r.value().value("items", Json::array());
                std::vector<tk::Row> rows;
                for (const Json& p : *found) rows.push_back({.values = {picker_row(p)}, .tags = {}, .id = record_text(p, "id")});
                list.clear();
                list.insert_rows(std::move(rows));
            },
            shell.window.life());
    };
    bar.add(list_button(bar.widget(), "查询户籍", ListButtonStyle::accent, 90, run_search));
    search.widget().bind("<Return>", [run_search](const auto&) { run_search(); });
    // The handler needs the button that primary_btn has yet to return, so it captures a shared
    // slot that the assignment fills.
    auto button = std::make_shared<tk::Widget>();
    *button = primary_btn(shell.card, "选中并回填", [&page, d, mode, shell, list, found, button] {
        const auto chosen = list.selection();
        if (chosen.empty()) return notice(page, "请先选择居民", shell.window);
        const auto row = std::find_if(found->begin(), found->end(), [&](const Json& p) { return record_text(p, "id") == chosen.front(); });
        if (row == found->end()) return notice(page, "未找到所选居民", shell.window);
        // Stops a second pick while the record is fetched. It is not enabled again, as the answer
        // closes the dialog whether the fetch worked or not.
        enable(*button, false);
        page.rt().ui().run_async(
            [row = *row, id = chosen.front()] {
                try {
                    // The fetched record is used only if the answer has an object under item;
                    // anything else, an exception included, falls back to the list row.
                    const Json answer = api().get("/api/residents/" + id, {{"online", "true"}});
                    if (answer.is_object() && answer.value("item", Json()).is_object()) return answer["item"];
                } catch (const std::exception&) {
                }
                return row;  // the list row serves when the record cannot be had
            },
            [d, mode, shell](tk::Result<Json> r) {
                shell.close();
                if (r.ok()) apply_resident(d, r.value(), mode);
            },
            shell.window.life());
    });
    run_search();
}

// ---- 开具证明 -------------------------------------------------------------------------------------

void issue_save(MainPage& page, const Docs& d, bool print_after, bool draft);

// Common end of both save paths. The edit and the resident link are dropped, so the next save
// neither writes to the same document nor carries the same resident. Printing uses the id in the
// answer and is skipped without one; the switch to the register reloads its table.
void finish_save(MainPage& page, const Docs& d, const Json& answer, bool print_after, const std::string& message) {
    d->edit_id = 0;
    d->edit_form.clear();
    clear_resident(d);
    done_box(page, message);
    if (const auto id = id_of(answer); print_after && id) print_doc(page, *id);
    enter_mode(page, d, "list");
}

// An id under edit counts only for the form it was loaded into: with certificate 12 open in the
// issue form, a save from the compose form gets edit_id 0 and makes a new document.
SaveTarget save_target(const DocsPage& d, bool draft, const std::string& form) {
    return {.draft = draft,
            .use_seal = d.use_seal->checked(),
            .resident_id = d.resident_id,
            .edit_id = d.edit_form == form ? d.edit_id : 0};
}

// Sends `request` with both save buttons of the form off; a failure shows "失败", the form as typed.
void send_save(MainPage& page, const Docs& d, const std::vector<tk::Widget>& buttons, std::function<Json()> request,
               bool print_after, std::string message) {
    enable_all(buttons, false);
    page.run_async(std::move(request), [&page, d, buttons, print_after, message](tk::Result<Json> r) {
        // Done before the result is looked at, so that the buttons come back after a failure too.
        enable_all(buttons, true);
        if (!r.ok()) return failure(page, zh_err(r.error()));
        finish_save(page, d, r.value(), print_after, message);
    });
}

// Gathers the inputs by field key, trimmed, and leaves out doc_date, which issue_body takes as a
// separate argument. A date that doc_date_or_today rejects ends the save with its message before
// any request. New and edited certificates are posted to the same endpoint; the save target's
// edit_id tells them apart.
void issue_save(MainPage& page, const Docs& d, bool print_after, bool draft) {
    if (!page.can_write) return;
    Texts fields;
    std::string typed_date;
    for (const auto& [key, input] : d->issue_inputs) {
        if (key == "doc_date") typed_date = input.text();
        else fields[key] = trim(input.text());
    }
    std::string date;
    try {
        date = doc_date_or_today(typed_date);
    } catch (const FormError& e) {
        return failure(page, e.what());
    }
    const Json body = issue_body(d->tpl_key, fields, date, save_target(*d, draft, "issue"));
    send_save(page, d, d->issue_buttons, [body] { return api().post("/api/portal/docs/issue", body); }, print_after,
              draft ? "草稿已保存" : "证明已开具");
}

void build_issue_panel(MainPage& page, const Docs& d, const tk::Widget& panel) {
    tk::Runtime& rt = panel.rt();
    rt.call({"grid", "columnconfigure", panel.path(), 0, "-weight", 1});
    const tk::FlowRow bar(panel);
    bar.widget().grid({"-row", 0, "-column", 0, "-sticky", "ew", "-padx", 16, "-pady", tk::Obj::list({0, 10})});
    bar.add(line_label(bar.widget(), "模板", 13, "ink"));
    // The one entry stands in until reload_templates sets the real choices. Picking a template
    // rebuilds the fields with no prefill, which empties the form and ends an edit of a
    // certificate.
    d->tpl_combo = bar_choice(bar, {"居住证明"}, 220, [&page, d](const std::string& title) {
        for (const Json& t : d->templates)
            if (record_text(t, "title") == title) {
                d->tpl_key = record_text(t, "key").empty() ? "reside" : record_text(t, "key");
                build_issue_fields(page, d, t);
                return;
            }
    });
    d->tpl_combo->set("居住证明");
    bar.add(list_button(bar.widget(), "从户籍选择", ListButtonStyle::soft, 100, [&page, d] { pick_resident(page, d, "issue"); }));
    bar.add(list_button(bar.widget(), "清除关联", ListButtonStyle::soft, 90, [d] { clear_resident(d); }));
    d->link_lbl = line_label(bar.widget(), "未关联户籍", 12, "muted");
    bar.add(d->link_lbl);

    const tk::ScrollFrame scroll(panel, "panel");
    scroll.widget().grid({"-row", 1, "-column", 0, "-sticky", "nsew", "-padx", 16});
    rt.call({"grid", "rowconfigure", panel.path(), 1, "-weight", 1});
    // build_issue_fields destroys all children of this frame on a rebuild, so nothing permanent
    // may be placed in it.
    d->form_area = scroll.body();
    rt.call({"grid", "columnconfigure", d->form_area.path(), 1, "-weight", 1});
    if (page.can_write)
        d->issue_buttons = save_buttons(panel, 2, [&page, d](bool print, bool draft) { issue_save(page, d, print, draft); });
}

// ---- 起草存稿 -------------------------------------------------------------------------------------

void compose_save(MainPage& page, const Docs& d, bool print_after, bool draft) {
    if (!page.can_write) return;
    std::string date;
    try {
        date = doc_date_or_today(d->date->value());
    } catch (const FormError& e) {
        return failure(page, e.what());
    }
    // Taken once, so that the body and the choice between PUT and POST below rest on the same edit
    // id.
    const SaveTarget to = save_target(*d, draft, "compose");
    const Json body = compose_body(d->title->value(), d->party->value(), d->id_card->value(), text_area_value(d->body_text), date, to);
    send_save(
        page, d, d->compose_buttons,
        [body, id = to.edit_id] {
            return id > 0 ? api().put("/api/portal/docs/" + std::to_string(id), body) : api().post("/api/portal/docs", body);
        },
        print_after, draft ? "草稿已保存" : "文书已开具");
}

void build_compose_panel(MainPage& page, const Docs& d, const tk::Widget& panel) {
    tk::Runtime& rt = panel.rt();
    rt.call({"grid", "columnconfigure", panel.path(), 0, "-weight", 1});
    const tk::Widget title_box = tk::min_box(panel, 420, 36);
    d->title.emplace(title_box, "标题", 1);
    tk::fill_box(title_box, d->title->widget(), d->title->text_need());
    title_box.grid({"-row", 0, "-column", 0, "-sticky", "ew", "-padx", 16, "-pady", tk::Obj::list({0, 10})});
    const tk::FlowRow row(panel);
    row.widget().grid({"-row", 1, "-column", 0, "-sticky", "ew", "-padx", 16, "-pady", tk::Obj::list({0, 10})});
    d->party = bar_search(row, 160, "当事人（可选）");
    d->id_card = bar_search(row, 200, "身份证号（可选）");
    d->date = bar_search(row, 130, "日期 YYYY-MM-DD");
    d->date->set(today_local());
    row.add(list_button(row.widget(), "从户籍选择", ListButtonStyle::soft, 100, [&page, d] { pick_resident(page, d, "compose"); }));
    // text_area gives back the text widget to read and write, and through holder the sized box
    // around it, which is the one to place in the grid.
    tk::Widget holder;
    d->body_text = text_area(panel, 560, 160, holder);  // grows into the height left
    holder.grid({"-row", 2, "-column", 0, "-sticky", "nsew", "-padx", 16});
    rt.call({"grid", "rowconfigure", panel.path(), 2, "-weight", 1});
    if (page.can_write)
        d->compose_buttons = save_buttons(panel, 3, [&page, d](bool print, bool draft) { compose_save(page, d, print, draft); });
}

// ---- The page -----------------------------------------------------------------------------------

void build_docs_tab(MainPage& page, const Docs& d, const tk::Widget& parent) {
    tk::Runtime& rt = parent.rt();
    rt.call({"grid", "columnconfigure", parent.path(), 0, "-weight", 1});
    const tk::FlowRow top(parent);
    top.widget().grid({"-row", 0, "-column", 0, "-sticky", "ew", "-padx", 16, "-pady", tk::Obj::list({0, 12})});
    std::vector<std::string> labels;
    for (const Mode& m : kModes) labels.emplace_back(m.label);
    d->modes.emplace(top.widget(), labels, [&page, d](const std::string& label) { enter_mode(page, d, mode_of(label)); });
    top.add(d->modes->widget());
    // Right items stand from the right edge leftwards.
    if (page.can_write) {
        // Same shared slot as in pick_resident: the handler passes upload_seal the inner button,
        // known only once list_button has returned.
        auto button = std::make_shared<tk::Widget>();
        const tk::Widget upload =
            list_button(top.widget(), "上传印章", ListButtonStyle::soft, 90, [&page, d, button] { upload_seal(page, d, *button); });
        *button = button_in(upload);
        top.add(upload, tk::FlowRow::Side::right);
    }
    d->seal_lbl = line_label(top.widget(), "印章：未上传", 12, "muted");
    top.add(d->seal_lbl, tk::FlowRow::Side::right);
    d->use_seal.emplace(top.widget(), "打印盖章", true);
    top.add(d->use_seal->widget(), tk::FlowRow::Side::right);

    const tk::Widget body = tk::create(parent, "frame", {"-background", parent.cget("-background"), "-highlightthickness", 0});
    body.grid({"-row", 1, "-column", 0, "-sticky", "nsew"});
    rt.call({"grid", "rowconfigure", parent.path(), 1, "-weight", 1});
    rt.call({"grid", "columnconfigure", body.path(), 0, "-weight", 1});
    rt.call({"grid", "rowconfigure", body.path(), 0, "-weight", 1});
    // All panels are made at once; show_mode later only hides and shows them, so the compose form
    // keeps its text across a switch.
    for (const Mode& m : kModes)
        d->panels[m.mode] = tk::create(body, "frame", {"-background", parent.cget("-background"), "-highlightthickness", 0});
    build_issue_panel(page, d, d->panels.at("issue"));
    build_compose_panel(page, d, d->panels.at("compose"));
    build_list_panel(page, d, d->panels.at("list"));
    build_templates_panel(page, d, d->panels.at("templates"));
    // Needs the selector and all panels in place. It loads no templates; that is left to the
    // loader set in register_docs_page.
    show_mode(d, "issue");
    rt.ui().after(200, [&page, d] { refresh_seal(page, d); }, page.life());
}

}  // namespace

// ---- Shared with the list and the template manager ----------------------------------------------

std::string IssueInput::text() const {
    return multi ? text_area_value(widget) : widget.call({"get"}).text();
}

void IssueInput::set(const std::string& text) const {
    if (multi) return set_text_area(widget, text);
    widget.call({"delete", 0, "end"});
    widget.call({"insert", 0, text});
}

// The text widget asks for a single character and line, so its size comes from the surrounding box
// and not from the font. Wrapping by character breaks long runs without spaces, as in Chinese
// text, at the edge.
tk::Widget text_area(const tk::Widget& parent, int width, int height, tk::Widget& holder) {
    holder = tk::min_box(parent, width, height);
    const tk::Widget text = tk::create(holder, "text",
                                       {"-width", 1, "-height", 1, "-wrap", "char", "-font", parent.rt().font(font(13)),
                                        "-foreground", color("ink"), "-background", "#FFFFFF", "-relief", "solid",
                                        "-borderwidth", 1, "-highlightthickness", 0, "-padx", 6, "-pady", 4, "-undo", 1});
    tk::fill_box(holder, text);
    return text;
}

// Tk keeps a newline of its own at the end of a text widget; end-1c leaves it out, so a widget
// showing ab yields ab and not ab plus a newline.
std::string text_area_value(const tk::Widget& text) { return text.call({"get", "1.0", "end-1c"}).text(); }

void set_text_area(const tk::Widget& text, const std::string& value) {
    text.call({"delete", "1.0", "end"});
    text.call({"insert", "1.0", value});
}

// The pointer leads into d.templates and is good only until reload_templates assigns a new list,
// so use it at once and keep the key, not the pointer. Null means the key is not in the list; of
// duplicates the first wins.
const Json* template_of(const DocsPage& d, const std::string& key) {
    for (const Json& t : d.templates)
        if (record_text(t, "key") == key) return &t;
    return nullptr;
}

// Sets text and colour in both cases, which also replaces a load failure that reload_templates
// wrote into this label. With id 12 it shows #12 and the name; 0 shows no link, whatever the name
// is. Does nothing before the label is built.
void update_resident_label(const Docs& d) {
    if (!d->link_lbl.exists()) return;
    if (d->resident_id > 0)
        d->link_lbl.configure({"-text", "已关联：#" + std::to_string(d->resident_id) + " " + trim(d->resident_label),
                               "-foreground", color("ink")});
    else
        d->link_lbl.configure({"-text", "未关联户籍", "-foreground", color("muted")});
}

// Rebuilds the issue form for a template: heading, date row, then a row for each template field.
// With prefill the values come from that record and its id becomes the document under edit;
// without it the template's fields start empty and an edit of a certificate ends, while one held
// by the compose form stays.
void build_issue_fields(MainPage& page, const Docs& d, const Json& tpl, const Json* prefill) {
    tk::Runtime& rt = page.rt();
    for (const auto& child : rt.call({"winfo", "children", d->form_area.path()}).elements()) rt.call({"destroy", child});
    // The stored inputs refer to the widgets just destroyed, so they must go before anything reads
    // the form.
    d->issue_inputs.clear();
    if (prefill) {
        d->edit_id = id_of(*prefill).value_or(0);
        d->edit_form = "issue";
    } else if (d->edit_form == "issue") {
        d->edit_id = 0;  // the edited certificate is no longer on the form
        d->edit_form.clear();
    }
    const tk::Widget& area = d->form_area;
    const std::string bg = area.cget("-background");
    tk::create(area, "label", {"-text", template_choice(tpl), "-font", rt.font(font(16, "bold")), "-foreground", color("ink"),
                               "-background", bg, "-anchor", "w"})
        .grid({"-row", 0, "-column", 0, "-columnspan", 2, "-sticky", "w", "-pady", tk::Obj::list({4, 12})});
    rt.call({"grid", "columnconfigure", area.path(), 0, "-minsize", 110});
    int row = 1;
    const auto add_row = [&](const std::string& key, const std::string& label, bool multi, const std::string& value) {
        const tk::Widget caption = tk::create(area, "label", {"-text", label, "-font", rt.font(font(12)), "-foreground",
                                                               color("ink2"), "-background", bg, "-anchor", "w"});
        caption.grid({"-row", row, "-column", 0, "-sticky", "nw", "-padx", tk::Obj::list({0, 12}), "-pady", 6});
        IssueInput input{.widget = {}, .multi = multi};
        tk::Widget holder;
        if (multi) {
            input.widget = text_area(area, 520, 110, holder);
        } else {
            holder = tk::min_box(area, 420, 34);
            input.widget = tk::create(holder, "ttk::entry", {"-width", 1, "-font", rt.font(font(13))});
            tk::fill_box(holder, input.widget);
        }
        holder.grid({"-row", row, "-column", 1, "-sticky", "w", "-pady", 6});
        input.set(value);
        // The key ties the widget to its field: issue_save sends the text under it and
        // apply_resident finds the input by it.
        d->issue_inputs[key] = input;
        ++row;
    };
    std::string date = prefill ? record_text(*prefill, "doc_date") : std::string();
    if (date.empty()) date = today_local();
    add_row("doc_date", "文书日期", false, date);
    // Values come from the record's fields object; a record without one is searched itself, so a
    // template field can match a top-level entry such as party_name. Without prefill the empty
    // object leaves the lookups below empty.
    const Json values = prefill ? (prefill->value("fields", Json()).is_object() ? (*prefill)["fields"] : *prefill) : Json::object();
    for (const Json& field : tpl.value("fields", Json::array())) {
        const std::string key = record_text(field, "key"), label = record_text(field, "label");
        std::string caption = label.empty() ? key : label;
        if (field.value("required", false) == true) caption += " *";
        std::string value = record_text(values, key);
        // A value not found under the key is looked for under the label, so a record that stores
        // values by caption still fills the form.
        if (value.empty()) value = record_text(values, label);
        add_row(key, caption, record_text(field, "type") == "textarea", value);
    }
    update_resident_label(d);
}

// Loads the templates in the background, refills the selector, and keeps the chosen template if it
// is still there or else takes the first. then is called last, and only when the load succeeded
// and no later load or edit has raised tpl_seq; otherwise it is dropped.
void reload_templates(MainPage& page, const Docs& d, bool fill_tree, std::function<void()> then) {
    const std::uint64_t seq = ++d->tpl_seq;
    page.run_async([] { return api().get("/api/portal/docs/templates"); },
                   [&page, d, seq, fill_tree, then = std::move(then)](tk::Result<Json> r) {
                       if (seq != d->tpl_seq) return;  // a later load, or an edit, owns the form
                       if (!r.ok()) {
                           const std::string text = "模板加载失败：" + zh_err(r.error());
                           if (!d->link_lbl.exists()) return page_message(page, "文书", text, "error");
                           return d->link_lbl.configure({"-text", text, "-foreground", color("danger")});
                       }
                       d->templates = r.value().value("items", Json::array());
                       std::vector<std::string> choices;
                       for (const Json& t : d->templates) choices.push_back(template_choice(t));
                       if (choices.empty()) choices.emplace_back("居住证明");
                       d->tpl_combo->set_values(choices);
                       const Json* current = template_of(*d, d->tpl_key);
                       if (!current && !d->templates.empty()) {
                           current = &d->templates[0];
                           d->tpl_key = record_text(*current, "key").empty() ? "reside" : record_text(*current, "key");
                       }
                       if (current) {
                           d->tpl_combo->set(template_choice(*current));
                           // Outside issue mode the form is left as it is, so opening the template
                           // manager does not empty it.
                           if (d->mode == "issue") build_issue_fields(page, d, *current);
                       }
                       if (fill_tree) fill_template_tree(d);
                       if (then) then();
                   });
}

// Swaps panels without any request. grid remove takes a panel off the screen but keeps the widget
// and its content. mode must be a key of panels, as at throws otherwise.
void show_mode(const Docs& d, const std::string& mode) {
    d->mode = mode;
    d->modes->set(label_of(mode));
    for (const auto& [m, panel] : d->panels)
        if (m != mode) panel.rt().call({"grid", "remove", panel.path()});
    d->panels.at(mode).grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
}

// Shows the mode and loads what it displays. Entering issue rebuilds its form empty through
// reload_templates once the answer is in; compose loads nothing and keeps what was typed. The seal
// state is asked for on each switch.
void enter_mode(MainPage& page, const Docs& d, const std::string& mode) {
    show_mode(d, mode);
    if (mode == "issue") reload_templates(page, d);
    else if (mode == "list") load_docs(page, d);
    else if (mode == "templates") reload_templates(page, d, true);
    refresh_seal(page, d);
}

void register_docs_page(MainPage& page) {
    auto d = std::make_shared<DocsPage>();
    page.builders["docs"] = [&page, d](const tk::Widget& parent) { build_docs_tab(page, d, parent); };
    page.loaders["docs"] = [&page, d] {
        reload_templates(page, d);
        // The register is loaded here only when it is the part shown; switching to it later loads
        // it through enter_mode.
        if (d->mode == "list") load_docs(page, d);
    };
}

}  // namespace vamor::client::assistant
