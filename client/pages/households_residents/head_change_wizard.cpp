// "户主变更向导", and what the three household wizards share: the living members and the selected
// household of the list.
#include <memory>

#include "client/http_client.hpp"
#include "client/list_page/list_page.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/look.hpp"
#include "client/pages/households_residents/dossier_model.hpp"
#include "client/pages/households_residents/household_windows.hpp"
#include "client/pages/households_residents/household_wizards.hpp"
#include "client/pages/households_residents/person_card_model.hpp"
#include "client/pages/households_residents/wizard_inputs.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/runtime.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

// Destroys the Tk children only; C++ handles to them stay behind and must be dropped or replaced
// by the caller. A widget that is gone is left alone, so late callbacks may call this.
void clear_children(const tk::Widget& w) {
    if (!w.exists()) return;
    for (const auto& child : w.rt().call({"winfo", "children", w.path()}).elements()) w.rt().call({"destroy", child});
}

// A blank entry, or one not built yet, counts as 家属, so the preview and the confirmation send the
// same fallback.
std::string old_relation_of(const ChangeHeadWizard& w) {
    const std::string text = w.old_relation ? trim(w.old_relation->value()) : std::string();
    return text.empty() ? "家属" : text;
}

// The combo holds label text; the choice built from the same living members turns it back into a
// resident id. Gives nothing while the form has no combo.
std::optional<std::int64_t> chosen_head(const ChangeHeadWizard& w) {
    return w.head ? w.choice.id_of(w.head->value()) : std::nullopt;
}

// Fills the wizard's box once the living members are known. The choice comes before the combo that
// shows its labels, and the preview request comes last because it reads the head and old relation
// and fills the area made here. With nobody living there is only the warning, and no confirm
// button.
void build_form(MainPage& page, const std::shared_ptr<ChangeHeadWizard>& w) {
    const tk::Widget& box = w->shell.box;
    clear_children(box);
    if (w->living.empty()) {
        note_line(box, "本户无在世成员，无法变更户主", kWarnRed, 13);
        return;
    }
    w->choice = member_choice(w->living);
    // The combo and the refresh button hold the wizard weakly and do nothing once it has gone; the
    // one strong hold among these callbacks is the confirm button's.
    const std::weak_ptr<ChangeHeadWizard> weak = w;
    w->head = labelled_combo(box, "选择新户主*", w->choice.labels, 420, [&page, weak](const std::string&) {
        if (const auto s = weak.lock()) request_change_head_preview(page, s);
    });
    w->head->set(default_new_head_label(w->living).value_or(""));
    w->old_relation = labelled_entry(box, "无绑定时原户主改为什么关系", "家属");
    w->remark = labelled_entry(box, "备注");
    w->recalc.emplace(box, "按亲属绑定重算全户「与户主关系」", true);
    w->recalc->widget().pack({"-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({10, 4})});
    w->area = tk::create(box, "frame", {"-background", color("panel")});
    w->area.pack({"-fill", "x", "-padx", 0, "-pady", tk::Obj::list({6, 0})});
    list_button(box, "刷新预览", ListButtonStyle::soft, 100, [&page, weak] {
        if (const auto s = weak.lock()) request_change_head_preview(page, s);
    }).pack({"-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({8, 6})});
    // The confirm button holds the wizard: it lives as long as its window.
    w->confirm = primary_btn(w->shell.card, "确认变更", [&page, w] { confirm_change_head(page, w); });
    request_change_head_preview(page, w);
}

}  // namespace

// Runs `then` at once, before returning, when the members were handed in; otherwise fetches the
// dossier on a worker and runs it when the reply arrives. After a failed fetch `then` is not
// called and the error shows over the dialog. The reply is ignored once the page is gone.
void with_living_members(MainPage& page, const DialogShell& shell, std::int64_t hid, std::optional<Json> members,
                         std::function<void(Json living)> then) {
    if (members) return then(living_members(*members));
    note_line(shell.box, "加载成员…", "muted", 12);
    page.rt().ui().run_async(
        [hid] {
            return api().get("/api/households/" + std::to_string(hid) + "/dossier", {{"online", "true"}, {"lite", "true"}});
        },
        [life = page.life(), shell, then = std::move(then)](tk::Result<Json> r) {
            if (!life.alive()) return;
            if (!r.ok()) return show_failure(shell.window, zh_err(r.error()), "错误");
            then(living_members(r.value().value("members", Json::array())));
        },
        shell.window.life());
}

// Ends a wizard after its write: closes the window, reports, reloads the households list, and
// reopens the dossier only if the window was still there and a refresh was asked for. Someone who
// closed the window during the write gets the message and the fresh list, but no dossier. Returns
// whether the window was open.
bool wizard_done(MainPage& page, const DialogShell& shell, const std::string& text, std::int64_t hid, bool refresh) {
    // Must be read before close(), after which the window no longer tells whether the user had
    // left it open.
    const bool open = shell.window.exists();
    shell.close();
    tk::show_message(page.rt(), {.title = "完成", .text = text, .icon = "info", .type = "ok", .parent = {}});
    load_list(page, "households");
    if (open && refresh) open_dossier(page, hid);
    return open;
}

// Takes the first selected row when several are selected. Without a households list page it
// returns nothing silently; with an empty selection it shows the hint first.
std::optional<std::int64_t> selected_household(MainPage& page, const char* hint) {
    if (!page.list_pages.count("households")) return std::nullopt;
    const auto ids = selected_record_ids(page, "households");
    if (ids.empty()) {
        tk::show_message(page.rt(), {.title = "提示", .text = hint, .icon = "info", .type = "ok", .parent = {}});
        return std::nullopt;
    }
    // The list's id is wrapped as a record so that id_of applies the same conversion as for server
    // records.
    return id_of(Json{{"id", ids.front()}});
}

std::shared_ptr<ChangeHeadWizard> change_head_dialog(MainPage& page, std::int64_t hid, std::optional<Json> members,
                                                     bool refresh) {
    return open_member_wizard<ChangeHeadWizard>(page, "户主变更向导", "560x620", hid, std::move(members), refresh, build_form);
}

void change_head_selected(MainPage& page) {
    if (const auto hid = selected_household(page, "请先选中户籍户")) change_head_dialog(page, *hid);
}

// Asks the server for the plan of the current choice, and show_change_head_preview paints it. Each
// request takes a new number: if head A is request 1 and head B request 2, a late reply to 1 is
// dropped because 1 no longer equals the wizard's 2.
void request_change_head_preview(MainPage& page, const std::shared_ptr<ChangeHeadWizard>& w) {
    const auto head = chosen_head(*w);
    if (!head) return;
    // The area is emptied first: what shows, and what a confirmation sends, is the plan of this choice.
    clear_children(w->area);
    w->entries.clear();
    w->plan = nullptr;
    const std::uint64_t seq = ++w->seq;
    // Widget values are read here on the Tk thread; the worker gets only copies of the path and
    // parameters.
    const Params params{{"new_head_id", std::to_string(*head)}, {"old_head_relation", old_relation_of(*w)}};
    const std::string path = "/api/households/" + std::to_string(w->hid) + "/change-head-preview";
    const std::weak_ptr<ChangeHeadWizard> weak = w;
    page.rt().ui().run_async([path, params] { return api().get(path, params); },
                             [&page, life = page.life(), weak, seq](tk::Result<Json> r) {
                                 const auto s = weak.lock();
                                 if (!life.alive() || !s || seq != s->seq) return;
                                 if (!r.ok()) return show_failure(s->shell.window, zh_err(r.error()), "预览失败");
                                 show_change_head_preview(page, s, seq, r.value());
                             },
                             w->shell.window.life());
}

// Paints a plan as one row per member, each with an editable relation. The plan must belong to the
// latest request and to the head chosen right now, since the combo may have changed after the
// request went out; otherwise nothing is touched.
void show_change_head_preview(MainPage& page, const std::shared_ptr<ChangeHeadWizard>& w, std::uint64_t seq,
                              const Json& plan) {
    const auto head = chosen_head(*w);
    if (seq != w->seq || !head || !preview_matches_head(plan, *head) || !w->area.exists()) return;
    clear_children(w->area);
    w->entries.clear();
    w->plan = plan;
    const tk::Widget& area = w->area;
    note_line(area, plan_heading(plan), "ink", 12, "bold");
    for (const Json& item : plan.value("items", Json::array())) {
        const auto id = id_of(item);
        // An item without an id has no key to send an override under, so it gets no row.
        if (!id) continue;
        const bool tint = truthy(item.value("needs_confirm", Json()));
        const std::string bg = color(tint ? "accent_soft" : "panel");
        const tk::Widget row = tk::create(area, "frame", {"-background", bg});
        row.pack({"-fill", "x", "-padx", 10, "-pady", 2});
        // Packed before the label, so the entry gets its space on the right first and a long label
        // wraps in what remains.
        const tk::Widget holder = tk::min_box(row, 100, 30);
        holder.configure({"-background", bg});
        holder.pack({"-side", "right", "-padx", 6, "-pady", 3});
        tk::Entry entry(holder, {}, 1);
        tk::fill_box(holder, entry.widget(), entry.text_need());
        entry.set(shown(item, "suggested_relation"));
        tk::Widget label = tk::create(row, "label",
                                      {"-text", plan_row_label(item), "-font", page.rt().font(font(12)), "-foreground",
                                       color("ink"), "-background", bg, "-anchor", "w", "-justify", "left"});
        label.pack({"-side", "left", "-fill", "x", "-expand", 1, "-padx", 8, "-pady", 4});
        tk::wrap_to_width(label);
        // confirm_change_head reads the entries back by resident id, including any relation the
        // user retyped.
        w->entries.emplace(*id, entry);
    }
}

// Sends the change with the head, the old head's relation, the remark, the recalculation flag and
// the relations from the preview rows. The body is built from the widgets before the worker
// starts, so later typing does not alter it.
void confirm_change_head(MainPage& page, const std::shared_ptr<ChangeHeadWizard>& w) {
    const auto head = chosen_head(*w);
    if (!head) return show_failure(w->shell.window, "请选择新户主");
    std::vector<std::pair<std::int64_t, std::string>> typed;
    // The plan is null from a new request until its reply is painted; confirming in between sends
    // no typed relations.
    if (!w->plan.is_null())
        for (const auto& [id, entry] : w->entries) typed.emplace_back(id, entry.value());
    const Json body{{"new_head_resident_id", *head},
                    {"old_head_relation", old_relation_of(*w)},
                    {"detail", w->remark ? trim(w->remark->value()) : std::string()},
                    {"recalc_from_links", w->recalc && w->recalc->checked()},
                    {"relation_overrides", relation_overrides(typed)}};
    // closes = false leaves the closing to wizard_done, which has to see whether the window is
    // still open to decide about the dossier.
    save_from_form(
        page, w->shell, w->confirm,
        [path = "/api/households/" + std::to_string(w->hid) + "/change-head-recalc", body] {
            return api().post(path, body);
        },
        [&page, w](const Json& answer) {
            wizard_done(page, w->shell, change_head_done_text(answer), w->hid, w->refresh);
        },
        {.closes = false, .failed = "户主变更失败："});
}

}  // namespace vamor::client
