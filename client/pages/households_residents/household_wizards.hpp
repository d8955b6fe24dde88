// The three wizards that restructure a household: "户主变更向导" (another living member becomes the
// head and every relation to the new head is confirmed), "分户向导" (chosen living members leave
// for a new household) and "合户向导" (a whole second household moves into this one). Each asks the
// service for a preview in the background, paints it and sends the confirmation on a worker
// (save_from_form); the service does every recalculation. A preview answer for anything but
// the current choice is dropped, so a confirmation never sends another candidate's plan.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/dialogs.hpp"
#include "client/pages/households_residents/household_wizard_model.hpp"
#include "client/tk/inputs.hpp"
#include "common/json.hpp"

namespace vamor::client {

class MainPage;

struct ChangeHeadWizard {
    DialogShell shell;
    std::int64_t hid = 0;
    bool refresh = false;
    Json living = Json::array();
    LabelChoice choice;
    std::optional<tk::ComboBox> head;         // set once the members are known
    std::optional<tk::Entry> old_relation, remark;
    std::optional<tk::CheckBox> recalc;
    tk::Widget area;                          // the painted plan
    std::map<std::int64_t, tk::Entry> entries;  // relation entry per plan item
    Json plan;                                // the preview in force (null: none)
    std::uint64_t seq = 0;                    // the preview asked for last
    tk::Widget confirm;                       // 确认变更, once the members are known
};

struct SplitWizard {
    DialogShell shell;
    std::int64_t hid = 0;
    bool refresh = false;
    Json living = Json::array();
    LabelChoice choice;
    std::optional<tk::ComboBox> head;
    std::optional<tk::Entry> number;
    std::optional<tk::CheckBox> recalc;
    tk::Widget area;                                                 // the candidate ticks
    std::vector<std::pair<std::int64_t, tk::CheckBox>> ticks;
    Json preview;
    std::uint64_t seq = 0;
    tk::Widget confirm;  // 确认分户, once the members are known
};

struct MergeWizard {
    DialogShell shell;
    std::int64_t keep_hid = 0;
    bool refresh = false;
    std::optional<tk::Entry> search;
    std::optional<tk::ComboBox> pick;
    LabelChoice found;
    tk::Widget area;
    std::optional<std::int64_t> picked;
    Json preview;  // the preview in force (null: none)
    HeadChoice heads;
    std::optional<tk::ComboBox> head;
    std::vector<std::pair<std::int64_t, tk::ComboBox>> bindings;
    std::uint64_t seq = 0;
    tk::Widget confirm;  // 确认合户
};

// Opens the wizard over household `hid`. `members` (dossier member records) are used at once when
// given, else read from the lite dossier in the background. With `refresh` the household's
// dossier opens again after success.
std::shared_ptr<ChangeHeadWizard> change_head_dialog(MainPage& page, std::int64_t hid,
                                                     std::optional<Json> members = std::nullopt, bool refresh = false);
std::shared_ptr<SplitWizard> split_household_dialog(MainPage& page, std::int64_t hid,
                                                    std::optional<Json> members = std::nullopt, bool refresh = false);
std::shared_ptr<MergeWizard> merge_household_dialog(MainPage& page, std::int64_t keep_hid, bool refresh = false);

// The wizards for the selected row of the households list; "提示" without one.
void change_head_selected(MainPage& page);
void split_household_selected(MainPage& page);
void merge_household_selected(MainPage& page);

// Paints a change-head preview or a split preview, or makes a merge preview the one in force, when
// `seq` is the request asked for last and the answer is for the current choice; else nothing.
void show_change_head_preview(MainPage& page, const std::shared_ptr<ChangeHeadWizard>& w, std::uint64_t seq,
                              const Json& plan);
void show_split_preview(MainPage& page, const std::shared_ptr<SplitWizard>& w, std::uint64_t seq, const Json& preview);
void show_merge_preview(MainPage& page, const std::shared_ptr<MergeWizard>& w, std::uint64_t seq, const Json& preview);

// Asks for a new preview of the current choice (nothing without a valid one).
void request_change_head_preview(MainPage& page, const std::shared_ptr<ChangeHeadWizard>& w);
void request_split_preview(MainPage& page, const std::shared_ptr<SplitWizard>& w);
// Searches households for the merge wizard; a match is picked and its preview asked for.
void search_merge_candidates(MainPage& page, const std::shared_ptr<MergeWizard>& w);
void request_merge_preview(MainPage& page, const std::shared_ptr<MergeWizard>& w);

// Shared by the wizards: the living members (at once from `members`, else from the lite dossier in
// the background, "加载成员…" meanwhile; a failure shows "错误" and keeps the loading text), and the
// selected household of the list ("提示" `hint` without one; nullopt also without the list).
void with_living_members(MainPage& page, const DialogShell& shell, std::int64_t hid, std::optional<Json> members,
                         std::function<void(Json living)> then);
std::optional<std::int64_t> selected_household(MainPage& page, const char* hint);

// A change-head or split wizard titled `title`: `build` fills it once the living members are known.
// The load holds the wizard until it arrives, then its confirm button does, as long as its window lives.
template <class Wizard>
std::shared_ptr<Wizard> open_member_wizard(MainPage& page, const std::string& title, std::string_view size,
                                           std::int64_t hid, std::optional<Json> members, bool refresh,
                                           void (*build)(MainPage&, const std::shared_ptr<Wizard>&)) {
    auto w = std::make_shared<Wizard>();
    w->hid = hid;
    w->refresh = refresh;
    w->shell = dialog_shell(page, title, size);
    with_living_members(page, w->shell, hid, std::move(members), [&page, w, build](Json living) {
        w->living = std::move(living);
        build(page, w);
    });
    return w;
}

// A confirmation the service accepted: the wizard closes, "完成" tells `text`, the households list
// reloads and, with `refresh`, the dossier of `hid` opens again. True when the wizard was still open
// when the answer came: only then may what follows for it run.
bool wizard_done(MainPage& page, const DialogShell& shell, const std::string& text, std::int64_t hid, bool refresh);

// The confirm buttons: check, ask, then send on a worker (the button reads 保存中…, the window
// refuses Escape and ×; a refusal shows "分户失败：…" and the like over the wizard, which stays). On
// success the wizard closes, "完成" reports and the households list reloads; the dossier and the
// new household open only when the wizard was still open when the answer came.
void confirm_change_head(MainPage& page, const std::shared_ptr<ChangeHeadWizard>& w);
void confirm_split(MainPage& page, const std::shared_ptr<SplitWizard>& w);
void confirm_merge(MainPage& page, const std::shared_ptr<MergeWizard>& w);

}  // namespace vamor::client
