// 已开文书: the register with search and filters, print, edit and delete of one document, and the
// seal controls of the page's top bar.
#include <filesystem>

#include "client/file_dialogs.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/look.hpp"
#include "client/pages/assistant_tools/assistant_parts.hpp"
#include "client/pages/assistant_tools/docs_page.hpp"
#include "client/pages/assistant_tools/docs_rules.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/runtime.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_viewer.hpp"

namespace vamor::client::assistant {
namespace {

constexpr const char* kPickOne = "请先选中一条文书";

// Reads the id from the first selected row, whose tree id load_docs set to the record's id text.
// Gives nothing when the table is not built, no row is selected or that text holds no id; quiet
// suppresses the notice in those cases.
std::optional<std::int64_t> selected_id(MainPage& page, const DocsPage& d, bool quiet = false) {
    const auto chosen = d.docs->tree ? d.docs->tree->selection() : std::vector<std::string>{};
    const auto id = chosen.empty() ? std::nullopt : id_in_text(chosen.front());
    if (!id && !quiet) notice(page, kPickOne);
    return id;
}

// The resident link of a document: its id, named by the linked resident, else by the party.
void restore_resident_from_doc(const Docs& d, const Json& doc) {
    // A missing or non-whole id counts as 0, and the next line turns a negative one into 0, so 0
    // is the one value that means no link.
    d->resident_id = doc.contains("resident_id") ? whole_value(doc["resident_id"]).value_or(0) : 0;
    if (d->resident_id < 0) d->resident_id = 0;
    const Json resident = doc.value("resident", Json());
    std::string name = resident.is_object() ? trim(record_text(resident, "name")) : std::string();
    if (name.empty()) name = record_text(doc, "party_name");
    d->resident_label = name;
    update_resident_label(d);
}

// The issue form filled from a certificate once its template is at hand; a template that is gone
// leaves the first template's empty form (a save then makes a new document).
void edit_fill_cert(MainPage& page, const Docs& d, const Json& doc) {
    // The key is copied because reload_templates replaces tpl_key with the first template's key
    // when the wanted one is not in the list. Testing the copy lets fill see that the
    // certificate's own template is gone and stop, instead of putting its values into another
    // form.
    const std::string key = d->tpl_key;
    const auto fill = [&page, d, doc, key] {
        const Json* tpl = template_of(*d, key);
        if (!tpl) return;
        ++d->tpl_seq;  // a template load still out would empty the form again
        d->tpl_key = key;
        d->tpl_combo->set(template_choice(*tpl));
        build_issue_fields(page, d, *tpl, &doc);
        // Set again after the form is built, because the link can be changed from the page while
        // the templates are still loading.
        restore_resident_from_doc(d, doc);
    };
    // On the second path fill is the last step of the load, after reload_templates has built the
    // empty form, so the filled form is the one that stays.
    if (template_of(*d, key)) fill();
    else reload_templates(page, d, false, fill);
}

// Asks the server for the record instead of using the table row, then fills the form its kind
// belongs to: cert goes to the issue form, any other kind to the compose form. It switches with
// show_mode, not enter_mode, because enter_mode would start a template load that rebuilds the
// issue form empty.
void edit_selected(MainPage& page, const Docs& d) {
    const auto id = selected_id(page, *d);
    if (!id) return;
    send_from_page(page, {}, [id = *id] { return api().get("/api/portal/docs/" + std::to_string(id)); },
                   [&page, d](const Json& doc) {
                       restore_resident_from_doc(d, doc);
                       if (record_text(doc, "kind") == "cert") {
                           show_mode(d, "issue");
                           d->tpl_key = record_text(doc, "template_key").empty() ? "reside" : record_text(doc, "template_key");
                           return edit_fill_cert(page, d, doc);
                       }
                       show_mode(d, "compose");
                       d->title->set(record_text(doc, "title"));
                       d->party->set(record_text(doc, "party_name"));
                       d->id_card->set(record_text(doc, "id_card"));
                       const std::string date = record_text(doc, "doc_date");
                       d->date->set(date.empty() ? today_local() : date);
                       set_text_area(d->body_text, record_text(doc, "body_text"));
                       // From here on save_target hands this id to a compose save, which then
                       // updates the document; a record without an id gives 0 and is saved as a
                       // new one.
                       d->edit_id = id_of(doc).value_or(0);
                       d->edit_form = "compose";
                   });
}

// With nothing selected it ends without a notice. The table is reloaded from the callback, so the
// row stays until the server has answered.
void delete_selected(MainPage& page, const Docs& d) {
    const auto id = selected_id(page, *d, true);
    if (!id || !tk::ask_to_destroy(page.rt(), {.title = "确认", .text = "确定删除此文书？",
                                               .icon = "question", .parent = {}}))
        return;
    send_from_page(page, {}, [id = *id] { return api().del("/api/portal/docs/" + std::to_string(id)); },
                   [&page, d](const Json&) { load_docs(page, d); });
}

void print_selected(MainPage& page, const Docs& d) {
    if (const auto id = selected_id(page, *d)) print_doc(page, *id);
}

}  // namespace

// Writes the page into the private temporary directory, readable and writable by the owner alone
// (0600), and hands it to the system viewer. Both failures become a ClientError that names the
// path; in the second case the file is already written and can be opened by hand.
void open_page_file(const std::string& name, const std::string& html) {
    const std::filesystem::path file = platform::private_temp_dir() / name;
    try {
        platform::write_file_whole(file, html, 0600);
    } catch (const std::exception&) {
        throw ClientError("无法写入文件：" + file.string());
    }
    if (!platform::open_in_viewer(file)) throw ClientError("无法打开浏览器，文件在：\n" + file.string());
}

void print_doc(MainPage& page, std::int64_t id) {
    page.run_async(
        [id] {
            // The stored document, never what a form holds; the page (and its seal) never passes through Tcl.
            open_page_file(print_file_name(id), doc_print_html(api().get("/api/portal/docs/" + std::to_string(id))));
        },
        [&page](tk::Result<void> r) {
            if (!r.ok()) page_message(page, "打印失败", zh_err(r.error()), "error");
        });
}

// Returns at once until build_list_panel has created the search field; status and kind are created
// right after it and are read here without a check of their own.
void load_docs(MainPage& page, const Docs& d) {
    if (!d->search) return;
    load_table(page, d->docs, "docs", "/api/portal/docs", doc_list_params(d->search->value(), d->status->value(), d->kind->value()),
               [](const Json& item) { return tk::Row{.values = doc_row(item), .tags = {}, .id = record_text(item, "id")}; },
               {});
}

// Each call takes a new number and its answer counts only while that number is the latest: if
// calls 4 and 5 are out, the answer to 4 is dropped whichever comes first. A seal that is on ticks
// the box, one that is off leaves the box as it stands.
void refresh_seal(MainPage& page, const Docs& d) {
    const std::uint64_t seq = ++d->seal_seq;
    page.run_async([] { return api().get("/api/portal/docs/seal"); }, [d, seq](tk::Result<Json> r) {
        if (seq != d->seal_seq || !r.ok() || !d->seal_lbl.exists()) return;  // a failed look changes nothing
        d->seal_lbl.configure({"-text", seal_state_text(r.value())});
        if (seal_on(r.value())) d->use_seal->set(true);
    });
}

void upload_seal(MainPage& page, const Docs& d, const tk::Widget& button) {
    if (!page.can_write) return;
    const auto file = choose_open(main_window(page), "选择公章图片", {{"图片", ".png .jpg .jpeg .webp"}, {"全部", "*"}});
    if (!file) return;
    send_from_page(page, button,
                   [file = *file] { return api().post_multipart("/api/portal/docs/seal", {{"enabled", "1"}}, file); },
                   [&page, d](const Json&) {
                       done_box(page, "印章已上传");
                       refresh_seal(page, d);
                   });
}

void build_list_panel(MainPage& page, const Docs& d, const tk::Widget& parent) {
    BarsAndTable parts = bars_and_table(parent, 1,
                                        {text_column("id", "编号", 55), text_column("doc_date", "日期", 100),
                                         text_column("kind", "类型", 60), text_column("title", "标题", 180),
                                         text_column("party_name", "当事人", 90), text_column("doc_no", "文号", 110, true),
                                         text_column("status", "状态", 70), text_column("hukou", "户籍", 70)},
                                        6);
    const tk::FlowRow& bar = parts.bars[0];
    d->docs->tree = parts.tree;
    // Browse mode holds the selection to one row, which is why selected_id can take the first
    // entry.
    parts.tree.view().configure({"-selectmode", "browse"});
    d->search = bar_search(bar, 180, "标题/姓名/文号");
    page.search_fields["docs"] = d->search->widget();  // while the register is the part shown
    d->status = bar_choice(bar, {"全部状态", "已开具", "草稿"}, 100);
    d->kind = bar_choice(bar, {"全部类型", "证明", "起草"}, 100);
    bar.add(list_button(bar.widget(), "查询", ListButtonStyle::accent, 70, [&page, d] { load_docs(page, d); }));
    d->search->widget().bind("<Return>", [&page, d](const auto&) { load_docs(page, d); });
    if (page.can_write) {
        // Right items stand from the right edge leftwards: 删除 编辑 打印 on screen.
        bar.add(list_button(bar.widget(), "打印", ListButtonStyle::accent, 70, [&page, d] { print_selected(page, d); }),
                tk::FlowRow::Side::right);
        bar.add(list_button(bar.widget(), "编辑", ListButtonStyle::soft, 70, [&page, d] { edit_selected(page, d); }),
                tk::FlowRow::Side::right);
        bar.add(list_button(bar.widget(), "删除", ListButtonStyle::danger, 70, [&page, d] { delete_selected(page, d); }),
                tk::FlowRow::Side::right);
    }
    // Stands outside the can_write test, so a user without write access can still print by double
    // click.
    parts.tree.on_double_click([&page, d](const std::string&) { print_selected(page, d); });
}

}  // namespace vamor::client::assistant
