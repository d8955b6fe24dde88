// "分户向导": the chosen new head and the ticked members leave for a new household.
#include <memory>

#include "client/http_client.hpp"
#include "client/list_page/list_page.hpp"
#include "client/look.hpp"
#include "client/pages/households_residents/dossier_model.hpp"
#include "client/pages/households_residents/household_windows.hpp"
#include "client/pages/households_residents/household_wizards.hpp"
#include "client/pages/households_residents/person_card_model.hpp"
#include "client/pages/households_residents/wizard_inputs.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/runtime.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

// Gives nothing while the combo has not been built, or when its text belongs to no member in
// `choice`. Callers treat both as no head chosen.
std::optional<std::int64_t> chosen_head(const SplitWizard& w) {
    return w.head ? w.choice.id_of(w.head->value()) : std::nullopt;
}

// Fills the dialog from `w->living`. Whatever the box held before is destroyed first, so the form
// is never stacked on older content.
void build_form(MainPage& page, const std::shared_ptr<SplitWizard>& w) {
    const tk::Widget& box = w->shell.box;
    for (const auto& child : box.rt().call({"winfo", "children", box.path()}).elements()) box.rt().call({"destroy", child});
    // A split needs one person to leave and one to stay. With fewer than two living members only
    // the note is shown: no inputs, no confirm button and no preview request.
    if (w->living.size() < 2) {
        note_line(box, "本户在世成员不足 2 人，无法分户", kWarnRed, 13);
        return;
    }
    // The label-to-id mapping must be in place before the combo is used, because chosen_head looks
    // the combo's text up in it.
    w->choice = member_choice(w->living);
    // The wizard owns the combo, so a strong pointer in the combo's callback could keep both alive
    // in a circle. The callback locks the weak one and does nothing once the wizard is gone.
    const std::weak_ptr<SplitWizard> weak = w;
    w->head = labelled_combo(box, "选择新户户主*", w->choice.labels, 420, [&page, weak](const std::string&) {
        if (const auto s = weak.lock()) request_split_preview(page, s);
    });
    w->head->set(default_new_head_label(w->living).value_or(""));
    w->number = labelled_entry(box, "新户号（可改）");
    field_label(box, "带走哪些人（默认勾选：本人+配偶+子女）");
    w->area = tk::create(box, "frame", {"-background", color("panel")});
    w->area.pack({"-fill", "x", "-padx", 10, "-pady", tk::Obj::list({4, 4})});
    w->recalc.emplace(box, "分户后两边按绑定重算与户主关系", true);
    w->recalc->widget().pack({"-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({10, 4})});
    // The confirm button holds the wizard: it lives as long as its window.
    w->confirm = primary_btn(w->shell.card, "确认分户", [&page, w] { confirm_split(page, w); });
    // The preset head gets its preview at once. If there was no default the combo is empty, and
    // the request returns without sending anything.
    request_split_preview(page, w);
}

}  // namespace

std::shared_ptr<SplitWizard> split_household_dialog(MainPage& page, std::int64_t hid, std::optional<Json> members,
                                                    bool refresh) {
    return open_member_wizard<SplitWizard>(page, "分户向导", "580x680", hid, std::move(members), refresh, build_form);
}

void split_household_selected(MainPage& page) {
    if (const auto hid = selected_household(page, "请先选中户籍户")) split_household_dialog(page, *hid);
}

// Asks the server who would leave with the chosen head. Choosing A and then B sends requests 1 and
// 2; answer 1 no longer equals `seq` and is dropped, so A's ticks cannot replace B's.
void request_split_preview(MainPage& page, const std::shared_ptr<SplitWizard>& w) {
    const auto head = chosen_head(*w);
    if (!head) return;
    const std::uint64_t seq = ++w->seq;
    const std::string path = "/api/households/" + std::to_string(w->hid) + "/split-preview";
    const std::weak_ptr<SplitWizard> weak = w;
    // The worker gets plain copies only, the path and the head's id. The wizard is held weakly
    // while the request is out, so a slow answer does not keep it alive.
    page.rt().ui().run_async([path, h = *head] { return api().get(path, {{"new_head_id", std::to_string(h)}}); },
                             [&page, life = page.life(), weak, seq](tk::Result<Json> r) {
                                 const auto s = weak.lock();
                                 if (!life.alive() || !s || seq != s->seq) return;
                                 if (!r.ok()) return show_failure(s->shell.window, zh_err(r.error()), "预览失败");
                                 show_split_preview(page, s, seq, r.value());
                             },
                             w->shell.window.life());
}

// Replaces the tick list with the candidates of one preview. Every condition is tested before the
// first widget is destroyed, so a rejected preview leaves the present list as it was.
void show_split_preview(MainPage& page, const std::shared_ptr<SplitWizard>& w, std::uint64_t seq, const Json& preview) {
    const auto head = chosen_head(*w);
    // Besides the number, the preview must be for the head selected now; otherwise the ticks of
    // one head would stand under another. The area may also have gone with its window.
    if (seq != w->seq || !head || !preview_matches_head(preview, *head) || !w->area.exists()) return;
    tk::Runtime& rt = page.rt();
    for (const auto& child : rt.call({"winfo", "children", w->area.path()}).elements()) rt.call({"destroy", child});
    // The check boxes were just destroyed, so their handles must go too: confirm_split asks each
    // entry of `ticks` whether it is checked.
    w->ticks.clear();
    w->preview = preview;
    for (const Json& c : preview.value("candidates", Json::array())) {
        const auto id = id_of(c);
        // A candidate without a usable id could not be named in the split request, so it gets no
        // tick.
        if (!id) continue;
        tk::CheckBox tick(w->area, split_candidate_text(c), truthy(c.value("default_take", Json())));
        tick.widget().pack({"-anchor", "w", "-pady", 2});
        w->ticks.emplace_back(*id, tick);
    }
    // The suggestion goes only into an empty field. A number already there, typed or suggested
    // earlier, survives a change of head.
    if (w->number && trim(w->number->value()).empty())
        w->number->set(shown(preview, "suggested_household_no"));
    // The warning is placed inside the area, so the next preview removes it together with the
    // ticks.
    if (truthy(preview.value("old_head_leaving", Json())))
        note_line(w->area, "注意：原户主在带走名单中，留下的人将自动指定新户主", kWarnRed);
}

// Checks the choice, asks for confirmation and posts the split. The list of leavers comes from the
// ticks as they stand now, not from the defaults of the preview.
void confirm_split(MainPage& page, const std::shared_ptr<SplitWizard>& w) {
    const auto head = chosen_head(*w);
    if (!head) return show_failure(w->shell.window, "请选择新户主");
    std::vector<std::int64_t> ticked;
    for (const auto& [id, tick] : w->ticks)
        if (tick.checked()) ticked.push_back(id);
    const std::vector<std::int64_t> take = split_take_ids(ticked, *head);
    // Somebody must remain in the old household. With 4 living members a list of 4 is refused,
    // while 3 goes on to the question.
    if (take.size() >= w->living.size()) return show_failure(w->shell.window, "请至少留一人在原户");
    const std::string question = "将带走 " + std::to_string(take.size()) + " 人建立新户，原户保留其余成员。确定？";
    if (tk::show_message(page.rt(), {.title = "确认分户",
                                     .text = question,
                                     .icon = "question",
                                     .type = "yesno",
                                     .parent = w->shell.window.path()}) != "yes")
        return;
    const Json body{{"new_head_resident_id", *head},
                    {"take_resident_ids", take},
                    {"household_no", w->number ? trim(w->number->value()) : std::string()},
                    {"recalc_from_links", w->recalc && w->recalc->checked()}};
    // The form is told not to close itself on success; the success handler passes the shell to
    // wizard_done instead. The command's hold on `w` keeps the wizard available until the answer
    // is handled.
    save_from_form(
        page, w->shell, w->confirm,
        [path = "/api/households/" + std::to_string(w->hid) + "/split", body] { return api().post(path, body); },
        [&page, w](const Json& answer) {
            if (!wizard_done(page, w->shell, split_done_text(answer), w->hid, w->refresh)) return;
            // The offer to open the new household is made only when the answer carries its id.
            if (const auto new_hid = id_of(answer, "new_household_id"))
                if (tk::show_message(page.rt(), {.title = "打开新户",
                                                 .text = "是否打开新户一户一档？",
                                                 .icon = "question",
                                                 .type = "yesno",
                                                 .parent = {}}) == "yes")
                    open_dossier(page, *new_hid);
        },
        {.closes = false, .failed = "分户失败："});
}

}  // namespace vamor::client
