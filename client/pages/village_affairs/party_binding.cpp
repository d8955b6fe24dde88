/*
 * Opens the dialog that ties a resident to a party branch and saves it. The dialog appears at once
 * with a placeholder branch and a disabled save button, while a worker fetches the branches. That
 * answer fills a list shared with the save handler, which turns the chosen label back into a
 * branch id. After a successful save the old person card is closed and a new one opened.
 */
#include "client/pages/village_affairs/party_binding.hpp"

#include <memory>

#include "client/http_client.hpp"
#include "client/list_page/list_page.hpp"
#include "client/pages/households_residents/household_windows.hpp"
#include "client/pages/households_residents/record_bodies.hpp"
#include "client/pages/households_residents/resident_form.hpp"
#include "client/pages/households_residents/wizard_inputs.hpp"
#include "client/pages/village_affairs/org_page_parts.hpp"
#include "client/pages/village_affairs/party_rules.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/runtime.hpp"
#include "common/text.hpp"

namespace vamor::client {

std::optional<BindingView> bind_party_branch_dialog(MainPage& page, std::int64_t rid, const Json& person,
                                                    const Json& specials, const tk::Widget& card_win) {
    if (!page.can_write) return std::nullopt;
    // Without a party record this stays null, and the date and duty boxes below start empty.
    const Json party = specials.is_object() ? specials.value("party_member", Json()) : Json();
    // The name is taken from the person, then from the party record, then made from the id:
    // resident 12 becomes "居民#12".
    std::string name = record_text(person, "name");
    if (name.empty()) name = record_text(party, "name");
    if (name.empty()) name = "居民#" + std::to_string(rid);

    BindingView v;
    v.shell = dialog_shell(page, "绑定党支部", "460x420");
    const tk::Widget& box = v.shell.box;
    note_line(box, "为「" + name + "」选择所属党支部");
    choice(box, "党支部*", v.fields, "party_branch", {kNoBranch}, kNoBranch);
    choice(box, "党员状态*", v.fields, "party_status", party_roster_statuses(), binding_status_preset(party));
    entry(box, "入党日期(YYYY-MM-DD)", v.fields, "join_date");
    // Keeps the date part alone: "2024-05-01T00:00:00" becomes "2024-05-01", and an empty text
    // stays empty.
    v.fields.at("join_date").set(record_text(party, "join_date").substr(0, 10));
    entry(box, "党内职务", v.fields, "duty");
    v.fields.at("duty").set(record_text(party, "duty"));

    // The choices as they were when the dialog opened.
    auto choices = std::make_shared<std::vector<BranchChoice>>(std::vector<BranchChoice>{{kNoBranch, nullptr}});
    // Filled by the assignment that follows; the handler reaches its own button through this
    // holder.
    auto save = std::make_shared<tk::Widget>();
    *save = primary_btn(v.shell.card, "保存绑定", [&page, shell = v.shell, fields = v.fields, choices, save, rid, card_win] {
        BindingChoice chosen{.branch_label = field_text(fields, "party_branch"),
                             .branch_id = nullptr,
                             .status = field_text(fields, "party_status"),
                             .join_date = field_text(fields, "join_date"),
                             .duty = field_text(fields, "duty")};
        // The combo box gives a label, while the service needs an id. If two branches share a
        // name, the first in the list is taken.
        for (const BranchChoice& c : *choices)
            if (c.name == chosen.branch_label) {
                chosen.branch_id = c.id;
                break;
            }
        // The placeholder carries a null id, so it is refused here, and so is a label that matches
        // no branch.
        if (chosen.branch_id.is_null()) return org_notice(page, "请选择党支部", shell.window);
        const std::string path = "/api/residents/" + std::to_string(rid);
        // The worker reads the resident again just before writing, so the body is built from the
        // record as stored at that moment rather than from the card's copy. An error in either
        // call is an error of the save.
        save_from_form(
            page, shell, *save,
            [path, chosen] { return api().put(path, party_binding_body(api().get(path, {{"online", "true"}}), chosen)); },
            [&page, chosen, rid, card_win](const Json&) {
                tk::show_message(page.rt(), {.title = "完成", .text = "已绑定党支部：" + chosen.branch_label,
                                             .icon = "info", .type = "ok", .parent = {}});
                // The card may have been closed meanwhile. A failure to destroy it is swallowed so
                // that the fresh card still opens.
                try {
                    if (!card_win.path().empty() && card_win.exists()) card_win.destroy();
                } catch (const std::exception&) {
                }
                open_resident_card(page, rid);
                // The residents table is reloaded just when it is the page in view.
                if (page.current_kind == "residents") load_list(page, "residents");
            });
    });
    v.save = *save;
    v.save.configure({"-state", "disabled"});
    page.run_async([] { return fetch_party_branch_choices(); },
                   [fields = v.fields, save = v.save, choices, party](tk::Result<std::vector<BranchChoice>> r) {
                       // The dialog can be closed before the branches arrive; its widgets must
                       // then be left alone.
                       if (!save.exists()) return;
                       // On failure the placeholder stays the sole choice. The button is enabled
                       // all the same, and a click then ends in the request to choose a branch.
                       if (r.ok()) *choices = std::move(r.value());
                       std::vector<std::string> labels;
                       for (const BranchChoice& c : *choices) labels.push_back(c.name);
                       const tk::Widget& combo = fields.at("party_branch").widget;
                       combo.configure({"-values", tk::Obj::list(labels)});
                       fields.at("party_branch").set(binding_branch_preset(*choices, party));
                       save.configure({"-state", "normal"});
                   });
    return v;
}

void register_party_binding(MainPage& page) {
    page.hooks.bind_party_branch = [&page](std::int64_t rid, const Json& person, const Json& specials,
                                           const tk::Widget& card_win) {
        // The returned view is dropped: the handlers hold copies of the widgets they need.
        bind_party_branch_dialog(page, rid, person, specials, card_win);
    };
}

}  // namespace vamor::client
