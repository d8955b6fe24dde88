/*
 * Registers patches in the extension table of the main page class and logs what happens. install()
 * only stores them; each patch binds its list action later, when the table applies it to a main
 * page. A marker flag, set last, tells a repeated call that the work is done.
 */
#include "client/pages/households_residents/household_merge_patch.hpp"

#include <ctime>
#include <fstream>
#include <string>

#include "client/extensions.hpp"
#include "client/pages/households_residents/household_wizards.hpp"
#include "client/pages/households_residents/life_events.hpp"
#include "client/shell/action_names.hpp"
#include "client/shell/main_page.hpp"
#include "common/clock.hpp"

namespace vamor::client::household_merge_patch {
namespace {

constexpr const char* kFlag = "_vamor_household_merge_v4";
constexpr const char* kProof = "_vamor_household_merge.txt";
constexpr const char* kDiag = "_vamor_hh_diag.txt";

// "<%H:%M:%S> <tag> <message>" in the diagnostics file the three patches share.
void diag(const std::string& tag, const std::string& message) {
    const std::string line = format_local(std::time(nullptr), "%H:%M:%S") + " " + tag + " " + message + "\n";
    for (const auto& folder : proof_folders(ProofFolders::bundle)) {
        // Appends the line to the file in each bundle folder; a folder that cannot be written is
        // passed over silently.
        std::ofstream out(folder / kDiag, std::ios::app | std::ios::binary);
        if (out) out << line;
    }
}

void flags_fix(MainPage& page) {
    const auto it = page.actions.find(action::edit_household_flags_selected);
    // Keeps a handler that is already there. An entry holding an empty function counts as missing
    // and is filled.
    if (it != page.actions.end() && it->second) return diag("flags_fix", "already has edit_household_flags_selected");
    page.install_action(action::edit_household_flags_selected,
                        [&page](const std::string&) { edit_household_flags_selected(page); });
    diag("flags_fix", "installed edit_household_flags_selected");
}

// Unlike flags_fix, binds the action whether or not it already has a handler.
void merge_click_fix(MainPage& page) {
    page.install_action(action::merge_household_selected, [&page](const std::string&) { merge_household_selected(page); });
    diag("merge_click", "rebound merge_household_selected");
}

// Binds the same action again through merge_click_fix, so its log line appears a second time
// before this one.
void merge_dialog_fix(MainPage& page) {
    merge_click_fix(page);
    diag("merge_dlg", "dialog overridden with relation bind step");
}

}  // namespace

bool install() {
    try {
        auto& table = MainPage::extensions();
        if (table.has(kFlag)) {
            append_proof(kProof, "install skip: already installed", ProofFolders::bundle);
            return false;
        }
        // A failing patch is logged and skipped; the others still install.
        const struct {
            const char* flag;
            void (*patch)(MainPage&);
        } patches[] = {{"_vamor_flags_selected_fix_v1", flags_fix},
                       {"_vamor_merge_click_fix_v1", merge_click_fix},
                       {"_vamor_merge_dialog_fix_v3", merge_dialog_fix}};
        // The lambdas outlive the local array, so they copy the function pointer and the flag.
        for (const auto& p : patches)
            table.install(p.flag, [patch = p.patch, flag = std::string(p.flag)](MainPage& page) {
                try {
                    patch(page);
                } catch (const std::exception& e) {
                    diag("merge_patch", flag + " failed: " + e.what());
                }
            });
        // The patch is empty because only the flag matters. Since it comes last, an exception
        // above leaves it unset and a later call tries again.
        const bool now = table.install(kFlag, [](MainPage&) {});
        append_proof(kProof, now ? "install once ok" : "install skip: already installed", ProofFolders::bundle);
        return now;
    } catch (const std::exception& e) {
        append_proof(kProof, std::string("install fail: ") + e.what(), ProofFolders::bundle);
        return false;
    }
}

}  // namespace vamor::client::household_merge_patch
