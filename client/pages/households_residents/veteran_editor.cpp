/*
 * Opens the editor for one veteran and saves it with a PUT. The entry from the list takes the
 * selected row, looks for its record among the rows read last, and asks the server only if it is
 * not there. Both ways end in the same step, which checks for a missing record and for write
 * permission before showing the dialog. Results of saving and failed lookups are also written to a
 * proof file.
 */
#include "client/pages/households_residents/veteran_editor.hpp"

#include <memory>

#include "client/extensions.hpp"
#include "client/http_client.hpp"
#include "client/list_page/list_page.hpp"
#include "client/pages/households_residents/dossier_model.hpp"
#include "client/pages/households_residents/person_card_model.hpp"
#include "client/pages/households_residents/veteran_edit_rules.hpp"
#include "client/shell/main_page.hpp"
#include "client/shell/working_note.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/runtime.hpp"

namespace vamor::client {
namespace {

constexpr const char* kProof = "_vamor_youfu_proof.txt";

void proof(const std::string& message) { append_proof(kProof, "youfu " + message, ProofFolders::bundle); }

void hint(MainPage& page, const std::string& text) {
    tk::show_message(page.rt(), {.title = "提示", .text = text, .icon = "info", .type = "ok", .parent = {}});
}

}  // namespace

// Fills the fields from `record` and keeps a copy of it in the save command, where it supplies
// `resident_id` and any value the form does not hold.
VeteranEditView veteran_edit_dialog(MainPage& page, const Json& record) {
    const std::string name = shown(record, "name");
    VeteranEditView v{dialog_shell(page, "编辑 · " + (name.empty() ? std::string("军人") : name), "680x600"), {}};
    // Thirteen inputs: three to a row.
    FormColumns columns(v.shell.box, 3);
    constexpr int width = FormColumns::kNarrowEntryWidth;
    for (const auto& [key, label] : veteran_text_fields()) {
        entry(columns.next(), label, v.fields, key, width);
        v.fields[key].set(shown(record, key));
        // The two choices are slipped in right after the phone, giving the order name, card
        // number, phone, gender, type, then the fields of the list.
        if (key == "phone") {
            choice(columns.next(), "性别", v.fields, "gender", {"男", "女", "未知"}, gender_preset(record), width);
            choice(columns.next(), "军人类型", v.fields, "service_status", {"退役军人", "现役军人"},
                   veteran_type_preset(record), width);
        }
    }
    const std::optional<std::int64_t> vid = id_of(record);
    // Copied after the loop, so the save command sees every field; an earlier copy would lack
    // those added later.
    auto fields = std::make_shared<FieldMap>(v.fields);
    const DialogShell shell = v.shell;
    // The button is made by the call that takes its command: the command finds it here.
    const auto save = std::make_shared<tk::Widget>();
    *save = primary_btn(v.shell.card, "保存", [&page, record, vid, fields, shell, save] {
        // The widgets are read here, before the worker starts. The worker receives only the
        // finished body and path and touches no Tk object.
        const Json body = veteran_body(record, field_texts(*fields));
        save_from_form(
            page, shell, *save,
            [path = "/api/veterans/" + (vid ? std::to_string(*vid) : std::string("0")), body] {
                try {
                    return api().put(path, body);
                } catch (const std::exception& e) {
                    // The failure is noted and thrown again, so that save_from_form still learns
                    // of it and can report it.
                    proof(std::string("veteran-edit-fail ") + e.what());
                    throw;
                }
            },
            [&page, shell, vid](const Json&) {
                // The form does not close itself on success, so it is closed here, before the list
                // is reloaded with the saved values.
                shell.close();
                load_list(page, "veterans");
                proof("veteran-edit-ok id=" + (vid ? std::to_string(*vid) : std::string()));
            },
            {.closes = false});
    });
    return v;
}

void edit_selected_veteran(MainPage& page) {
    const auto lp = page.list_pages.find("veterans");
    const std::vector<std::string> selection =
        lp == page.list_pages.end() ? std::vector<std::string>{} : lp->second.tree.selection();
    // Row ids beginning with "__" are not taken as veteran records. Passing this test also means
    // the list page was found, so `lp` may be dereferenced below.
    if (selection.empty() || selection.front().rfind("__", 0) == 0) return hint(page, "请先选择一条军人记录");
    // The row id is text; wrapping it in an object lets id_of turn it into a number or reject it.
    const auto vid = id_of(Json{{"id", selection.front()}});
    if (!vid) return hint(page, "无法识别选中记录");
    const auto id_hint = id_card_hint(lp->second.tree.item_values(selection.front()));
    // Shared by the cached and the fetched lookup, so both give the same messages and neither
    // opens the editor for a read-only account.
    const auto open = [&page](const std::optional<Json>& record) {
        if (!record) return hint(page, "未找到该军人详情，请先点「查询」刷新列表后再双击");
        if (!page.can_write) return hint(page, "只读账号无法修改");
        veteran_edit_dialog(page, *record);
    };
    // No hint is given here: among the cached rows only an exact id counts, and a miss goes on to
    // the server.
    if (const auto it = page.last_items.find("veterans"); it != page.last_items.end())
        if (auto record = find_veteran(it->second, *vid, std::nullopt)) return open(record);
    // Not among the rows read last: looked up on a worker, a note on the page meanwhile.
    Params params{{"page", "1"}, {"page_size", "500"}};
    // The card number narrows the search to the person wanted, who might otherwise lie beyond the
    // 500 rows requested. It also serves as the second way to match the answer.
    if (id_hint) params.emplace_back("q", *id_hint);
    auto finished = show_working(page.widget(), "正在读取军人详情…");
    page.run_async([params] { return api().get("/api/veterans", params); },
                   [open, finished, vid = *vid, id_hint](tk::Result<Json> r) {
                       // The note is taken down first, so it disappears on failure as well as on
                       // success.
                       finished();
                       if (!r.ok()) {
                           proof("fetch-veteran-fail " + r.error());
                           return open(std::nullopt);
                       }
                       // An answer without `items` counts as an empty list and ends in the
                       // not-found message.
                       open(find_veteran(r.value().value("items", Json::array()), vid, id_hint));
                   });
}

}  // namespace vamor::client
