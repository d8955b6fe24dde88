/*
 * Builds and fills the awards table and handles adding and deleting awards. The panel builder
 * creates the search boxes and the table inside the shared PartyPage, and the loader reads them
 * back for its query, so building comes first. A saved or deleted award leads to a reload of both
 * the awards table and the page's summary line.
 */
#include "client/pages/village_affairs/party_awards.hpp"

#include "client/dialogs.hpp"
#include "client/http_client.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/pages/households_residents/record_bodies.hpp"
#include "client/pages/village_affairs/org_page_parts.hpp"
#include "client/pages/village_affairs/party_rules.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/flow_row.hpp"
#include "client/tk/runtime.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

using State = std::shared_ptr<PartyPage>;

// Reads the first four characters of the local date as the year: "2026-03-01" gives 2026.
int current_year() { return std::stoi(today_local().substr(0, 4)); }

// Asks before deleting and names the award by its person, or by its id when the name is empty. The
// id is copied into the request because the selection may have changed by the time the worker
// runs.
void delete_award(MainPage& page, const State& s) {
    const auto award = selected_party_record(page, *s->awards, "请先选择记录");
    if (!award) return;
    const std::string id = record_text(*award, "id");
    std::string name = record_text(*award, "name");
    if (name.empty()) name = id;
    if (!tk::ask_to_destroy(page.rt(), {.title = "确认", .text = "删除「" + name + "」的优秀评选记录？",
                                        .icon = "question", .parent = {}}))
        return;
    send_from_page(page, [id] { return api().del("/api/party-awards/" + id); }, [&page, s](const Json&) {
        load_party_awards(page, s);
        load_party_summary(page, s);
    });
}

// The fixed-minimum box goes on the bar, with the entry filling it, so the bar lays out the box
// rather than the bare entry.
tk::Entry bar_entry(const tk::FlowRow& bar, int width, const std::string& placeholder) {
    const tk::Widget box = tk::min_box(bar.widget(), width, 36);
    const tk::Entry e(box, placeholder, 1);
    tk::fill_box(box, e.widget(), e.text_need());
    bar.add(box);
    return e;
}

}  // namespace

void build_party_award_panel(MainPage& page, const State& s, const tk::Widget& panel) {
    const tk::FlowRow bar(panel);
    bar.widget().pack({"-fill", "x", "-pady", tk::Obj::list({0, 8})});
    s->award_search = bar_entry(bar, 160, "姓名/称号");
    s->award_year = bar_entry(bar, 80, "年度");
    bar.add(list_button(bar.widget(), "查询", ListButtonStyle::accent, 64, [&page, s] { load_party_awards(page, s); }));
    // Accounts that may not write still get the search and the table, but no buttons that change
    // awards.
    if (page.can_write) {
        bar.add(list_button(bar.widget(), "新增评选", ListButtonStyle::dark, 90,
                            [&page, s] { party_award_form(page, s, nullptr); }),
                tk::FlowRow::Side::right);
        bar.add(list_button(bar.widget(), "删除", ListButtonStyle::danger, 64, [&page, s] { delete_award(page, s); }),
                tk::FlowRow::Side::right);
    }
    s->awards->tree.emplace(panel,
                            std::vector<tk::Column>{{"id", "编号", 90, "w", 48, false},
                                                    {"award_year", "年度", 90, "w", 48, false},
                                                    {"name", "姓名", 90, "w", 60, true},
                                                    {"party_branch", "支部", 90, "w", 60, true},
                                                    {"award_title", "称号", 90, "w", 60, true},
                                                    {"award_level", "层级", 90, "w", 48, false},
                                                    {"award_date", "表彰日", 90, "w", 90, false, true},
                                                    {"remark", "备注", 140, "w", 60, true}},
                            16);
    // Browse mode allows one selected row at most, which suits the lookup by the first selected
    // id.
    s->awards->tree->view().configure({"-selectmode", "browse"});
    s->awards->tree->widget().pack({"-fill", "both", "-expand", 1});
}

void load_party_awards(MainPage& page, const State& s) {
    if (!s->built()) return;
    Params params{{"q", trim(s->award_search->value())}, {"page", "1"}, {"page_size", "200"}};
    // A year box that yields no value leaves the `year` parameter out, so the request is not
    // narrowed by year.
    if (const auto year = award_year_param(s->award_year->value())) params.emplace_back("year", *year);
    // The row's last part is the award's id; selected_party_record later matches it against the
    // loaded items to find the whole record.
    load_table(
        page, s->awards, "party_members", "/api/party-awards", params,
        [](const Json& a) { return tk::Row{party_award_row(a), {}, record_text(a, "id")}; });
}

// The labels' keys are also the keys read from `prefill`, so a roster member's name, identity
// number and branch land in their boxes without any mapping.
void party_award_form(MainPage& page, const State& s, const Json& prefill) {
    const DialogShell shell = dialog_shell(page, "优秀党员评选", "680x480");
    FieldMap fields;
    FormColumns columns(shell.box);
    static const std::pair<const char*, const char*> labels[] = {
        {"name", "姓名"},         {"id_card", "身份证"},     {"party_branch", "党支部"},
        {"award_year", "评选年度"}, {"award_title", "荣誉称号"}, {"award_level", "表彰层级(村/镇/县)"},
        {"award_date", "表彰日期"}, {"remark", "备注"}};
    for (const auto& [key, label] : labels) {
        entry(columns.next(), label, fields, key, FormColumns::kEntryWidth);
        if (const std::string v = record_text(prefill, key); !v.empty()) fields.at(key).set(v);
    }
    // Defaults come after the prefill and touch just the boxes still empty; a year brought by
    // `prefill` is kept.
    if (field_text(fields, "award_year").empty()) fields.at("award_year").set(std::to_string(current_year()));
    if (field_text(fields, "award_title").empty()) fields.at("award_title").set("优秀党员");
    // The click handler needs the button that primary_btn has yet to return. It captures this
    // shared holder, which the assignment fills before a click can arrive.
    auto button = std::make_shared<tk::Widget>();
    *button = primary_btn(shell.card, "保存", [&page, s, shell, fields, prefill, button] {
        // The fields are read at the click, not when the form opens. A refused body ends the save
        // here, before any request is made.
        const auto body = dialog_body(shell, [&] { return party_award_body(prefill, field_texts(fields), current_year()); });
        if (!body) return;
        save_from_form(page, shell, *button, [body = *body] { return api().post("/api/party-awards", body); },
                       [&page, s](const Json& created) {
                           // The new award's id is handed to the table before the reload starts,
                           // so that the row can be selected once the answer brings it in.
                           s->awards->tree->select_when_shown(record_text(created, "id"));
                           load_party_awards(page, s);
                           load_party_summary(page, s);
                       });
    });
}

void add_party_award_from_member(MainPage& page, const State& s) {
    // The result is a copy, so the key added to it for the form does not alter the loaded roster.
    // That key repeats the member's own id as `party_member_id` and travels with the prefill into
    // party_award_body.
    auto member = selected_party_record(page, *s->members, "请先在名册中选择人员");
    if (!member) return;
    (*member)["party_member_id"] = (*member)["id"];
    party_award_form(page, s, *member);
}

}  // namespace vamor::client
