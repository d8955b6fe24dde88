// "合户向导": a household found by number or head name moves whole into the kept one, with the head
// of the merged household and every incoming member's relation to that head chosen on screen.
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

// Shown until a search fills the list. It is no label in `found`, so request_merge_preview finds
// no household for it and returns.
constexpr const char* kPickFirst = "先搜索再选择并入户";

// Drops the state before the widgets: `head` and `bindings` refer to combo boxes inside `area`,
// and confirm_merge would otherwise read boxes that are about to be destroyed. The state is
// cleared even when the area itself is already gone. `picked` and `seq` are left to the callers.
void clear_preview(MergeWizard& w) {
    w.preview = nullptr;
    w.head.reset();
    w.bindings.clear();
    w.heads = {};
    if (!w.area.exists()) return;
    for (const auto& child : w.area.rt().call({"winfo", "children", w.area.path()}).elements())
        w.area.rt().call({"destroy", child});
}

bool ask(MainPage& page, const MergeWizard& w, const std::string& title, const std::string& text) {
    return tk::show_message(page.rt(), {.title = title, .text = text, .icon = "question", .type = "yesno",
                                        .parent = w.shell.window.path()}) == "yes";
}

}  // namespace

std::shared_ptr<MergeWizard> merge_household_dialog(MainPage& page, std::int64_t keep_hid, bool refresh) {
    auto w = std::make_shared<MergeWizard>();
    w->keep_hid = keep_hid;
    w->refresh = refresh;
    w->shell = dialog_shell(page, "合户向导", "640x760");
    const tk::Widget& box = w->shell.box;
    note_line(box, "保留户 #" + std::to_string(keep_hid) + "\u3000搜索并入户后，手动为每人选择与户主关系，再确认合户");
    // The search and choice callbacks hold only this weak pointer and do nothing once the wizard
    // is gone. The confirm button alone owns it, so its lifetime has a single place to look at.
    const std::weak_ptr<MergeWizard> weak = w;
    const auto search = [&page, weak] {
        if (const auto s = weak.lock()) search_merge_candidates(page, s);
    };
    const tk::Widget row = tk::create(box, "frame", {"-background", color("panel")});
    row.pack({"-anchor", "w", "-fill", "x", "-padx", 10, "-pady", tk::Obj::list({8, 0})});
    const tk::Widget holder = tk::min_box(row, 320, 34);
    holder.pack({"-side", "left"});
    w->search.emplace(holder, "户号 / 户主姓名", 1);
    tk::fill_box(holder, w->search->widget(), w->search->text_need());
    w->search->widget().bind("<Return>", [search](const auto&) { search(); });
    list_button(row, "搜索", ListButtonStyle::accent, 70, search).pack({"-side", "left", "-padx", tk::Obj::list({8, 0})});
    // Each choice in the box starts a new preview, which also discards the relations picked for
    // the household chosen before.
    w->pick = labelled_combo(box, "", {kPickFirst}, 580, [&page, weak](const std::string&) {
        if (const auto s = weak.lock()) request_merge_preview(page, s);
    });
    w->area = tk::create(box, "frame", {"-background", color("panel")});
    w->area.pack({"-fill", "x", "-pady", tk::Obj::list({8, 0})});
    // The confirm button holds the wizard: it lives as long as its window.
    w->confirm = primary_btn(w->shell.card, "确认合户", [&page, w] { confirm_merge(page, w); });
    return w;
}

void merge_household_selected(MainPage& page) {
    // Without a selected household nothing opens; the text passed is the hint for that case.
    if (const auto hid = selected_household(page, "请先选中要保留的户籍户")) merge_household_dialog(page, *hid);
}

void search_merge_candidates(MainPage& page, const std::shared_ptr<MergeWizard>& w) {
    // The text is read here, before the worker starts, because the worker must not touch widgets.
    const std::string q = w->search ? trim(w->search->value()) : std::string();
    const std::weak_ptr<MergeWizard> weak = w;
    page.rt().ui().run_async(
        [q] { return api().get("/api/households", {{"q", q}, {"page", "1"}, {"page_size", "40"}}); },
        [&page, life = page.life(), weak](tk::Result<Json> r) {
            const auto s = weak.lock();
            // The answer may arrive after the page or the wizard has gone; both are tested before
            // any widget is used.
            if (!life.alive() || !s) return;
            // A failed search returns before `found` is replaced, so the earlier list, choice and
            // preview stay usable.
            if (!r.ok()) return show_failure(s->shell.window, zh_err(r.error()), "搜索失败");
            s->found = merge_search_choice(r.value().value("items", Json::array()), s->keep_hid);
            if (s->found.labels.empty()) {
                ++s->seq;  // a preview still on its way belongs to the old list
                // Without a picked household confirm_merge refuses, so the household of the
                // previous search cannot be merged while the box says there is no match.
                s->picked.reset();
                s->pick->set_values({"无匹配户籍"});
                s->pick->set("无匹配户籍");
                clear_preview(*s);
                return;
            }
            s->pick->set_values(s->found.labels);
            tk::widen_box(s->pick->widget(), s->pick->text_need());
            s->pick->set(s->found.labels.front());
            // The first match is previewed at once, so the preview always follows the label just
            // put in the box without waiting for a click.
            request_merge_preview(page, s);
        },
        w->shell.window.life());
}

// Starts the preview of the household named in the box. The old preview is cleared before the
// request goes out, so until the answer comes confirm_merge finds a null preview and refuses to
// merge.
void request_merge_preview(MainPage& page, const std::shared_ptr<MergeWizard>& w) {
    const auto from = w->found.id_of(w->pick ? w->pick->value() : std::string());
    if (!from) return;
    w->picked = from;
    clear_preview(*w);
    // Each request takes the next number and its answer is used only while that number is current.
    // If the user picks A (seq 4) and then B (seq 5), a late answer for A carries 4 and is
    // dropped.
    const std::uint64_t seq = ++w->seq;
    const std::string path = "/api/households/" + std::to_string(w->keep_hid) + "/merge-preview";
    const std::weak_ptr<MergeWizard> weak = w;
    page.rt().ui().run_async([path, f = *from] { return api().get(path, {{"from_hid", std::to_string(f)}}); },
                             [&page, life = page.life(), weak, seq](tk::Result<Json> r) {
                                 const auto s = weak.lock();
                                 // Tested before the failure branch, so an outdated request that
                                 // failed shows no message either.
                                 if (!life.alive() || !s || seq != s->seq) return;
                                 if (!r.ok()) return show_failure(s->shell.window, zh_err(r.error()), "预览失败");
                                 show_merge_preview(page, s, seq, r.value());
                             },
                             w->shell.window.life());
}

void show_merge_preview(MainPage& page, const std::shared_ptr<MergeWizard>& w, std::uint64_t seq, const Json& preview) {
    // The number shows that the answer is the latest one; preview_matches_from also ties its
    // content to the picked household, so that the screen and the later merge speak of the same
    // one.
    if (seq != w->seq || !w->picked || !preview_matches_from(preview, *w->picked) || !w->area.exists()) return;
    // Must come before `preview` is stored, because clear_preview sets it to null. It also keeps a
    // second call with the same number from stacking a second set of rows.
    clear_preview(*w);
    w->preview = preview;
    const tk::Widget& area = w->area;
    note_line(area, merge_side_line("保留", preview.value("keep_household", Json::object())), "ink", 12, "bold");
    note_line(area, merge_side_line("并入", preview.value("from_household", Json::object())), "ink", 12, "bold");
    for (const Json& n : preview.value("special_notes", Json::array()))
        if (n.is_string()) note_line(area, "· " + n.get<std::string>(), kWarnRed);
    // Kept in the wizard because confirm_merge turns the label chosen in the box back into a head
    // through this same list.
    w->heads = merge_head_choice(preview);
    w->head = labelled_combo(area, "① 合户后户主", w->heads.labels, 540);
    section_title(area, "② 并入人员关系绑定（相对合户后户主）");
    note_line(area, "为每位并入在世成员指定与户主关系；将写入档案并建立亲属绑定");
    const Json incoming = living_members(preview.value("from_members", Json::array()));
    for (const Json& m : incoming) {
        const auto id = id_of(m);
        // A member without an id cannot be named in the request, so no row is made.
        if (!id) continue;
        const tk::Widget row = tk::create(area, "frame", {"-background", color("panel")});
        row.pack({"-fill", "x", "-padx", 10, "-pady", 2});
        const tk::Widget label_box = tk::min_box(row, 260, 30);
        label_box.pack({"-side", "left"});
        const tk::Widget label =
            tk::create(label_box, "label",
                       {"-text", "#" + std::to_string(*id) + " " + shown(m, "name") + "（原：" +
                                     (shown(m, "relation").empty() ? "-" : shown(m, "relation")) + "）",
                        "-font", page.rt().font(font(12)), "-foreground", color("ink"), "-background", color("panel"),
                        "-anchor", "w"});
        tk::fill_box(label_box, label);
        const tk::Widget combo_box = tk::min_box(row, 160, 30);
        combo_box.pack({"-side", "left", "-padx", tk::Obj::list({8, 0})});
        tk::ComboBox combo(combo_box, binding_values(m), true, 1);
        tk::fill_box(combo_box, combo.widget(), combo.text_need());
        // Pairs the resident's id with the box, so confirm_merge can collect the choices without
        // relying on the order of the rows.
        w->bindings.emplace_back(*id, combo);
    }
    if (incoming.empty()) note_line(area, "并入户无在世成员可绑定", kWarnRed);
}

// Checks that a matching preview is on screen, collects the head and relations, asks, then sends.
// A refused question leaves the form and its choices as they were.
void confirm_merge(MainPage& page, const std::shared_ptr<MergeWizard>& w) {
    // Covers a wizard without a search, a preview still loading and one that failed: in the last
    // two `picked` is set but `preview` is null.
    if (!w->picked || w->preview.is_null() || !preview_matches_from(w->preview, *w->picked))
        return show_failure(w->shell.window, "请先搜索并选择并入户");
    const HeadPick head = w->heads.pick_of(w->head ? w->head->value() : std::string());
    std::vector<std::pair<std::int64_t, std::string>> typed;
    for (const auto& [id, combo] : w->bindings) typed.emplace_back(id, combo.value());
    const Json overrides = relation_overrides(typed);
    // Merging without relations is allowed, but only after this extra question; the question about
    // the merge itself still follows.
    if (overrides.empty() && !ask(page, *w, "未绑定关系", "尚未为并入人员指定与户主关系，仍要继续合户吗？")) return;
    if (!tk::ask_to_destroy(page.rt(), {.title = "确认合户",
                                        .text = merge_question(w->preview, w->keep_hid),
                                        .icon = "question",
                                        .parent = w->shell.window.path()}))
        return;
    // Counted now for the closing text, since `overrides` is local and the answer arrives after
    // this function has returned.
    const std::size_t bound = overrides.size();
    save_from_form(
        page, w->shell, w->confirm,
        [path = "/api/households/" + std::to_string(w->keep_hid) + "/merge",
         body = merge_body(*w->picked, head, overrides)] { return api().post(path, body); },
        [&page, w, bound](const Json& answer) {
            // Ends through wizard_done, which gets the shell together with the kept household and
            // the refresh wish; `closes = false` leaves the window to it.
            wizard_done(page, w->shell, merge_done_text(answer, bound), w->keep_hid, w->refresh);
        },
        {.closes = false, .failed = "合户失败："});
}

}  // namespace vamor::client
