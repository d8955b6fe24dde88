// "一户一档": the household dossier window, loaded in two steps (the lite dossier, then the
// history lists), and the list page's entry to it.
#include <memory>

#include "client/dialogs.hpp"
#include "client/http_client.hpp"
#include "client/list_page/list_page.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/look.hpp"
#include "client/pages/households_residents/attachments_ui.hpp"
#include "client/pages/households_residents/dossier_model.hpp"
#include "client/pages/households_residents/history_trio.hpp"
#include "client/pages/households_residents/household_windows.hpp"
#include "client/pages/households_residents/household_wizards.hpp"
#include "client/pages/households_residents/life_events.hpp"
#include "client/pages/households_residents/person_card.hpp"
#include "client/pages/households_residents/person_card_model.hpp"
#include "client/pages/households_residents/village_group_pages.hpp"
#include "client/pages/households_residents/visits_page.hpp"
#include "client/pages/households_residents/window_parts.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/flow_row.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/runtime.hpp"

namespace vamor::client {
namespace {

// State of one dossier window. The callbacks of both loads share it through a shared_ptr, while
// the buttons copy what they need and never hold it. `loading` and `history_host` may name widgets
// that are already destroyed, so they are tested with exists() before use.
struct DossierWindow {
    DialogShell shell;
    std::optional<std::int64_t> focus_rid;
    tk::Widget loading;
    tk::Widget history_host;  // where the history lists are painted once they arrive
    std::uint64_t generation = 0;
};

// Rebuilds the whole body from one dossier answer and then adds the action row. With
// `pending_extras`, or when the answer itself is marked lite, the history area is painted as
// loading, and the callback of the second load in open_dossier paints over it.
void fill_dossier(MainPage& page, const std::shared_ptr<DossierWindow>& w, const Json& d, bool pending_extras) {
    const tk::Widget& body = w->shell.box;
    tk::Runtime& rt = page.rt();
    // Empties the body first, which also removes the loading line. Destroying a direct child takes
    // its descendants with it.
    for (const auto& child : rt.call({"winfo", "children", body.path()}).elements()) rt.call({"destroy", child});
    const Json household = d.value("household", Json::object());
    // Without a usable household id the cards and texts are still shown, but the buttons that
    // change the household are left out, as they are for a user who cannot write.
    const auto hid = id_of(household);
    const Json members = d.value("members", Json::array());
    const Json deceased = d.value("deceased_members", Json::array());

    section(body, "户籍户");
    for (const auto& l : household_lines(household, members.size())) text_line(body, l);
    section(body, "房屋");
    for (const auto& l : house_lines(d.value("house", Json()), household)) text_line(body, l);

    section(body, "家庭成员卡片（" + std::to_string(members.size()) + "）");
    // Member records carry no land area: the head's card shows the household's.
    Json living = focus_first(members, w->focus_rid);
    // The land area goes into this copy only. `members`, which the 户主变更 and 分户 buttons hand on
    // below, stays as the service sent it.
    for (Json& m : living)
        if (is_head(m)) m["land_area"] = household.value("land_area", Json());
    render_person_card_grid(page, body, living, {.hid = hid, .win = w->shell.window, .focus_rid = w->focus_rid});
    if (page.can_write && hid) {
        list_button(body, "＋ 新增成员", ListButtonStyle::accent, 120, [&page, h = *hid] { add_member_to_household(page, h); })
            .pack({"-side", "top", "-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({8, 4})});
    }
    if (deceased.is_array() && !deceased.empty()) {
        section(body, "已故（已移出本户 · " + std::to_string(deceased.size()) + "）");
        // The cards of the deceased get no focus; `focus_rid` reorders and marks only the living
        // grid above.
        render_person_card_grid(page, body, deceased, {.hid = hid, .win = w->shell.window, .focus_rid = std::nullopt, .deceased = true});
    }
    // The line builders decide whether a section exists: no lines means no heading either. The
    // same holds for 特困信息 below.
    if (const auto lines = dibao_lines(d.value("dibao", Json())); !lines.empty()) {
        section(body, "低保信息");
        for (const auto& l : lines) text_line(body, l);
    }
    if (const auto lines = tekun_lines(d.value("tekun", Json())); !lines.empty()) {
        section(body, "特困信息");
        for (const auto& l : lines) text_line(body, l);
    }

    // A frame of its own lets the second load repaint the history lists without touching the cards
    // above. It must be created before that load is started.
    w->history_host = tk::create(body, "frame", {"-background", color("panel")});
    w->history_host.pack({"-side", "top", "-fill", "x", "-padx", 6, "-pady", tk::Obj::list({12, 4})});
    HistoryTrio trio;
    if (pending_extras || truthy(d.value("lite", Json()))) {
        trio.loading = true;
    } else {
        trio.visits = d.value("visits", Json::array());
        trio.attachments = d.value("attachments", Json::array());
        trio.changes = d.value("changes", Json::array());
    }
    paint_history_trio(page, w->history_host, trio);

    // The action row.
    const tk::FlowRow bar = action_bar(w->shell);
    // Captures `bar` by reference, which holds only because `add` is called within this function
    // and is not stored.
    const auto add = [&](const std::string& text, ListButtonStyle style, std::function<void()> fn) {
        bar.add(list_button(bar.widget(), text, style, 80, std::move(fn)));
    };
    // The commands run long after this function has returned, so they copy the id, the members and
    // the household. The dialogs therefore start from the data this window shows, not from a fresh
    // load.
    if (page.can_write && hid) {
        const std::int64_t h = *hid;
        add("登记巡查", ListButtonStyle::soft, [&page, h] { add_visit_dialog(page, h); });
        add("户主变更", ListButtonStyle::soft, [&page, h, members] { change_head_dialog(page, h, members, true); });
        add("分户", ListButtonStyle::soft, [&page, h, members] { split_household_dialog(page, h, members, true); });
        add("合户", ListButtonStyle::soft, [&page, h] { merge_household_dialog(page, h, true); });
        add("空挂/分离", ListButtonStyle::soft, [&page, h, household] { edit_household_flags_dialog(page, h, household, true); });
        add("户主耕地", ListButtonStyle::soft, [&page, h, household] { edit_household_land_dialog(page, h, household, true); });
        add("设小组", ListButtonStyle::soft, [&page, h, household] { set_household_group_dialog(page, h, household, true); });
        add("上传附件", ListButtonStyle::accent, [&page, h = *hid] { upload_attachment_dialog(page, "household", h, h); });
        add("新增成员", ListButtonStyle::accent, [&page, h = *hid] { add_member_to_household(page, h); });
    }
    bar.add(list_button(bar.widget(), "关闭", ListButtonStyle::dark, 90, [shell = w->shell] { shell.close(); }),
            tk::FlowRow::Side::right);
}

// A household has one dossier on screen. The dossier never changes in place: a change made from
// it opens the household's dossier again, which takes the place of the one shown (where it stood,
// and the input grab with it) and closes that one, so that no copy showing what was before stays
// underneath.
void take_the_place_of_the_shown(MainPage& page, std::int64_t hid, const tk::Widget& window) {
    // operator[] creates an empty entry on a household's first dossier, hence the test for an
    // empty path. `shown` is a reference into the map, so the assignment at the end records the
    // new window there.
    tk::Widget& shown = page.dossiers[hid];
    if (!shown.path().empty() && shown.exists()) {
        tk::Runtime& rt = page.rt();
        // Only a mapped window has a geometry worth copying; one that was never mapped reports
        // 1x1+0+0. A dossier shown at 900x700+120+80 gives its successor that same size and
        // position. This has to be read before the old window is closed.
        if (rt.call({"winfo", "ismapped", shown.path()}).text() == "1")
            rt.call({"wm", "geometry", window.path(), rt.call({"wm", "geometry", shown.path()})});
        DialogShell{shown, {}, {}}.close();  // the new window takes the grab once it is mapped
    }
    shown = window;
}

}  // namespace

// Shows the window with a loading line at once, replacing the household's earlier dossier before
// any data has arrived. The lite dossier then fills the body, and only after that are the history
// lists requested, because fill_dossier makes the frame they are painted into. Requests run on a
// worker, while the callbacks touch widgets.
void open_dossier(MainPage& page, std::int64_t hid, std::optional<std::int64_t> focus_rid) {
    auto w = std::make_shared<DossierWindow>();
    w->shell = dialog_shell(page, "一户一档", card_window_size(page));
    take_the_place_of_the_shown(page, hid, w->shell.window);
    w->focus_rid = focus_rid;
    w->loading = text_line(w->shell.box, "加载中…", "muted", 13);
    const std::uint64_t generation = ++w->generation;
    const std::string path = "/api/households/" + std::to_string(hid);
    page.rt().ui().run_async(
        [path] { return api().get(path + "/dossier", {{"online", "true"}, {"lite", "true"}}); },
        [&page, life = page.life(), w, path, generation](tk::Result<Json> r) {
            // `page` is captured by reference, so its life is tested before anything uses it. An
            // answer that belongs to an earlier generation is dropped.
            if (!life.alive() || generation != w->generation) return;
            if (!r.ok()) {
                const std::string message = zh_err(r.error());
                // After a failed first load the window stays open with the error in place of the
                // loading text, and the history lists are not requested.
                if (w->loading.exists()) w->loading.configure({"-text", message});
                return show_failure(w->shell.window, message, "错误");
            }
            fill_dossier(page, w, r.value(), true);
            page.rt().ui().run_async(
                [path] { return api().get(path + "/dossier-extras"); },
                [&page, life, w, generation](tk::Result<Json> extras) {
                    // The user may have closed the dossier, or it was filled again, meanwhile.
                    if (!life.alive() || generation != w->generation || !w->history_host.exists()) return;
                    // A failed second load is not reported: the empty object yields three empty
                    // lists, which replace the loading state, and the rest of the dossier stays
                    // usable.
                    const Json e = extras.ok() ? extras.value() : Json::object();
                    HistoryTrio trio;
                    trio.visits = e.value("visits", Json::array());
                    trio.attachments = e.value("attachments", Json::array());
                    trio.changes = e.value("changes", Json::array());
                    paint_history_trio(page, w->history_host, trio);
                },
                w->shell.window.life());
        },
        w->shell.window.life());
}

void open_selected_dossier(MainPage& page) {
    const auto ids = selected_record_ids(page, "households");
    // The comma expression discards the message box's answer, so that a void function can return
    // in one statement.
    if (ids.empty())
        return tk::show_message(page.rt(), {.title = "提示", .text = "请先选中一条户籍户，或双击打开", .icon = "info", .type = "ok", .parent = {}}), void();
    // The id is wrapped in a small record so that id_of can read it as it reads any other. If it
    // gives no id, nothing opens.
    const auto hid = id_of(Json{{"id", ids.front()}});
    if (hid) open_dossier(page, *hid);
}

}  // namespace vamor::client
