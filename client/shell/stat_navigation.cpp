#include "client/shell/stat_navigation.hpp"

#include <map>
#include <set>

#include "client/shell/main_page.hpp"

namespace vamor::client {
namespace {

// Sets the combo box `key` of the record to `value` when the page has that filter.
void set_combo(ListFilters& record, const char* key, const std::string& value) {
    if (value.empty()) return;
    if (const auto it = record.combos.find(key); it != record.combos.end() && it->second.widget().exists())
        it->second.set(value);
}

// A list page shows exactly the statistic's filters: every other one goes back to its default, and
// an earlier drill-down's range (60+ before 0-17) or death dates go with it.
void apply_list_filters(MainPage& page, const std::string& kind, const StatFilters& f) {
    reset_filters(page, kind);
    ListFilters& record = page.filter_vars[kind];
    set_combo(record, "flag", f.flag);
    set_combo(record, "life_status", f.life_status);
    if (!f.gender.empty())
        set_combo(record, "gender", f.gender == "男" || f.gender == "女" || f.gender == "未知" ? f.gender : "全部性别");
    set_combo(record, "special", f.special);
    if (kind == "veterans" &&
        (f.service_status == "退役军人" || f.service_status == "优抚对象" || f.service_status == "现役军人"))
        set_combo(record, "service_status", f.service_status);
    std::map<std::string, std::string> held;
    if (f.age_min) held["age_min"] = std::to_string(*f.age_min);
    if (f.age_max) held["age_max"] = std::to_string(*f.age_max);
    held["death_from"] = f.death_from;
    held["death_to"] = f.death_to;
    hold_filters(page, kind, held);
}

void filter_step(MainPage& page, const std::string& kind, const StatFilters& f) {
    if (kind == "party_members") {
        // The party page loads its own roster in the party step.
        page.rt().ui().after(
            350,
            [&page, branch = f.party_branch_id, status = f.party_status] {
                if (page.hooks.party_step) page.hooks.party_step(branch, status);
            },
            page.life());
        return;
    }
    const bool list_kind = find_tab_def(kind) != nullptr;
    if (list_kind) apply_list_filters(page, kind, f);
    else if (const auto slot = page.hooks.stat_filters.find(kind); slot != page.hooks.stat_filters.end() && slot->second)
        slot->second(f);
    if (!list_kind && !stat_goto_reloads(kind)) return;
    if (const auto it = page.loaders.find(kind); it != page.loaders.end() && it->second) it->second();
}

}  // namespace

bool stat_goto_reloads(const std::string& kind) {
    static const std::set<std::string> kinds{"visits", "disputes", "grids",  "change_logs", "notices",
                                             "farm_subsidy", "ledger", "reimburse", "docs", "head_card"};
    return kinds.count(kind) > 0;
}

void MainPage::stat_goto(const std::string& kind, const StatFilters& filters) {
    // A page the shell refused (clerk right, second password) gets no filters and no load.
    if (!show_kind(kind)) return;
    rt().ui().after(250, [this, kind, filters] { filter_step(*this, kind, filters); }, life_.token());
}

void MainPage::update_wb_intro(const Json* org_record) {
    if (hooks.update_wb_intro) hooks.update_wb_intro(org_record ? *org_record : org);
}

}  // namespace vamor::client
