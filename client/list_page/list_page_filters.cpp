/*
 * Builds the filter row of a kind's page, turns what its widgets show into query parameters, and
 * resets or overrides them. build_filter_row stores the widgets in page.filter_vars[kind], and
 * filter_params reads them back when a load needs its query. Values without a widget are kept
 * beside them with a snapshot of the visible filters, and count only while that snapshot matches.
 * hold_filters takes the snapshot, so the visible filters must be set before it is called. The
 * group choices start with two fixed entries and are completed later by an asynchronous request.
 */
#include "client/list_page/list_page_filters.hpp"

#include <algorithm>

#include "client/http_client.hpp"
#include "client/list_page/list_page.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/shell/action_names.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/fit.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

// One drop-down of a filter row. `key` is its name in ListFilters::combos and `width` is what
// tk::min_box gets. The default stands first in `choices`: reset_filters takes choices.front(), so
// the list must not be empty.
struct ComboFilter {
    std::string key;
    std::vector<std::string> choices;
    int width;
};

// filter_params compares with the same leading text to leave the relation out of the query, so the
// two must change together.
std::vector<std::string> relation_choices() {
    std::vector<std::string> out{"全部关系"};
    const auto& terms = HEAD_RELATION_OPTIONS();
    out.insert(out.end(), terms.begin(), terms.end());
    return out;
}

// The combo filters of each kind, left to right (a building entry, when the kind has one, comes first).
const std::map<std::string, std::vector<ComboFilter>>& COMBO_FILTERS() {
    // A new key also needs its own lookup in filter_params, or its choice never reaches the query.
    static const std::map<std::string, std::vector<ComboFilter>> filters{
        {"residents",
         {{"gender", {"全部性别", "男", "女", "未知"}, 100},
          {"special", {"全部专项", "军人", "党建", "残疾人"}, 110},
          {"relation", relation_choices(), 120},
          {"life_status", {"在世", "去世", "全部"}, 90},
          {"group", {"全部小组", "未分组"}, 150}}},
        {"households",
         {{"special", {"全部专项", "低保户", "特困户"}, 110},
          {"flag", {"全部标记", "空挂户", "人户分离", "正常户"}, 110},
          {"group", {"全部小组", "未分组"}, 140}}},
        {"veterans", {{"service_status", {"全部类型", "退役军人", "优抚对象", "现役军人"}, 120}}},
    };
    return filters;
}

// Houses have this entry and no combo, which is why has_filter_row has to test both sources.
bool has_building(const std::string& kind) { return kind == "residents" || kind == "households" || kind == "houses"; }

// From the shown text to the code sent as `special`, for residents and households alike. A text
// without an entry, such as "全部专项", sends nothing. "退役军人" is not offered by those pages but can be
// typed, and gives the same code as "军人".
const std::map<std::string, std::string>& SPECIAL_CODES() {
    static const std::map<std::string, std::string> codes{{"军人", "veteran"}, {"退役军人", "veteran"}, {"党建", "party"},
                                                          {"残疾人", "disabled"}, {"低保户", "dibao"}, {"特困户", "tekun"}};
    return codes;
}

// "全部标记" has no entry on purpose of the lookup: a text not found here means no flag parameter.
const std::map<std::string, std::string>& FLAG_CODES() {
    static const std::map<std::string, std::string> codes{{"空挂户", "vacant"}, {"人户分离", "separated"}, {"正常户", "normal"}};
    return codes;
}

// The held values that filter_params sends; one stored under another key would stay in `hidden`
// without reaching the query.
const char* const kHiddenKeys[] = {"age_min", "age_max", "death_from", "death_to"};

// What the page's own filters show: the search text, the building and each choice.
std::vector<std::string> filter_view(const MainPage& page, const std::string& kind) {
    // The order is fixed (search, building, then the combos by map key), so two views of one page
    // can be compared as whole vectors. Texts are taken untrimmed: even an added space counts as a
    // change.
    std::vector<std::string> view;
    if (const auto lp = page.list_pages.find(kind); lp != page.list_pages.end()) view.push_back(lp->second.search.value());
    if (const auto fv = page.filter_vars.find(kind); fv != page.filter_vars.end()) {
        if (fv->second.building) view.push_back(fv->second.building->value());
        for (const auto& [key, combo] : fv->second.combos) view.push_back(combo.value());
    }
    return view;
}

}  // namespace

bool has_filter_row(const std::string& kind) { return has_building(kind) || COMBO_FILTERS().count(kind); }

void build_filter_row(MainPage& page, const tk::FlowRow& flow, const TabDef& def) {
    const std::string kind = def.kind;
    // The entry is created on the first build. On a rebuild the old widget handles go first, so
    // that filter_params cannot read a widget of the earlier row.
    ListFilters& filters = page.filter_vars[kind];
    filters.combos.clear();
    filters.building.reset();
    const tk::Widget& row = flow.widget();
    if (has_building(kind)) {
        tk::Widget box = tk::min_box(row, 100, 32);
        filters.building.emplace(box, "楼栋", 1);
        tk::fill_box(box, filters.building->widget(), filters.building->text_need());
        flow.add(box);
    }
    if (const auto it = COMBO_FILTERS().find(kind); it != COMBO_FILTERS().end()) {
        for (const ComboFilter& f : it->second) {
            tk::Widget box = tk::min_box(row, f.width, 32);
            // Editable without a change callback: a typed text counts, at the next load.
            tk::ComboBox combo(box, f.choices, true, 1);
            tk::fill_box(box, combo.widget(), combo.text_need());
            flow.add(box);
            filters.combos.insert_or_assign(f.key, combo);
        }
    }
    // The click handler keeps a reference to `page`, which must outlive the button. The slot it
    // names also has to stand in filter_row_action_names.
    if (kind == "residents" && page.can_write)
        flow.add(list_button(row, "去世登记", ListButtonStyle::danger, 90,
                             [&page] { page.run_action(action::decease_selected_resident, "residents"); }));
}

std::vector<std::string> filter_row_action_names() { return {std::string(action::decease_selected_resident)}; }

// Begins with the four parameters common to all loads, then adds what the widgets hold. After
// reset_filters a residents page adds just an empty building and life_status=在世; choosing "军人" and
// "未分组" then adds special=veteran and group_id=none.
Params filter_params(const MainPage& page, const std::string& kind) {
    const auto lp = page.list_pages.find(kind);
    const bool built = lp != page.list_pages.end();
    Params p{{"q", built ? trim(lp->second.search.value()) : std::string()},
             {"page", std::to_string(built ? lp->second.page_no : 1)},
             {"page_size", std::to_string(kListPageSize)},
             {"online", "true"}};
    const auto fv = page.filter_vars.find(kind);
    if (fv == page.filter_vars.end()) return p;
    const ListFilters& f = fv->second;
    // nullopt means the page has no such filter, which is not the same as an empty text:
    // life_status sends a default for the second and nothing for the first.
    const auto combo = [&f](const char* key) -> std::optional<std::string> {
        const auto it = f.combos.find(key);
        if (it == f.combos.end()) return std::nullopt;
        return it->second.value();
    };
    const auto coded = [&p](const char* key, const std::map<std::string, std::string>& codes, const std::string& text) {
        if (const auto it = codes.find(text); it != codes.end()) p.emplace_back(key, it->second);
    };

    if (f.building) p.emplace_back("building", trim(f.building->value()));
    if (const auto v = combo("relation"); v && !trim(*v).empty() && trim(*v) != "全部关系") p.emplace_back("relation", trim(*v));
    // A cleared box counts as "在世", while "全部" is sent as it stands, so a page with this filter
    // always states the life status it wants.
    if (const auto v = combo("life_status")) p.emplace_back("life_status", trim(*v).empty() ? "在世" : trim(*v));
    if (const auto v = combo("flag")) coded("flag", FLAG_CODES(), *v);
    if (const auto v = combo("gender"); v && !v->empty() && *v != "全部性别") p.emplace_back("gender", *v);
    if (const auto v = combo("special")) coded("special", SPECIAL_CODES(), *v);
    // The box takes typed text, so just the three known values pass; anything else loads without
    // this filter.
    if (const auto v = combo("service_status")) {
        const std::string s = trim(*v);
        if (s == "退役军人" || s == "现役军人" || s == "优抚对象") p.emplace_back("service_status", s);
    }
    if (const auto v = combo("group"))
        if (const auto id = group_id_param(*v)) p.emplace_back("group_id", *id);
    // Read through held_filters rather than from f.hidden, so that values whose snapshot no longer
    // matches stay out.
    const auto held = held_filters(page, kind);
    for (const char* key : kHiddenKeys)
        if (const auto it = held.find(key); it != held.end() && !trim(it->second).empty()) p.emplace_back(key, trim(it->second));
    return p;
}

void reset_filters(MainPage& page, const std::string& kind) {
    if (const auto lp = page.list_pages.find(kind); lp != page.list_pages.end()) {
        lp->second.search.set("");
        lp->second.page_no = 1;
    }
    const auto fv = page.filter_vars.find(kind);
    if (fv == page.filter_vars.end()) return;
    ListFilters& f = fv->second;
    if (f.building) f.building->set("");
    // The defaults are known to the table alone, so the loop follows it and looks each stored
    // combo up. One whose widget has been destroyed is passed over.
    if (const auto it = COMBO_FILTERS().find(kind); it != COMBO_FILTERS().end())
        for (const ComboFilter& c : it->second)
            if (const auto combo = f.combos.find(c.key); combo != f.combos.end() && combo->second.widget().exists())
                combo->second.set(c.choices.front());
    // Needed although the widgets were just reset: values held while the filters stood at their
    // defaults would match their snapshot again.
    drop_held_filters(page, kind);
}

// Replaces the earlier held set instead of adding to it. The page must be built first: without
// widgets the snapshot is empty, and it stops matching as soon as the search box exists.
void hold_filters(MainPage& page, const std::string& kind, const std::map<std::string, std::string>& values) {
    ListFilters& f = page.filter_vars[kind];
    f.hidden.clear();
    for (const auto& [key, value] : values)
        if (!trim(value).empty()) f.hidden[key] = value;
    f.held_view = filter_view(page, kind);
}

// A mismatch clears nothing. If values are held with an empty search, typing a word suspends them
// and emptying the box again brings them back, until drop_held_filters ends them.
std::map<std::string, std::string> held_filters(const MainPage& page, const std::string& kind) {
    const auto fv = page.filter_vars.find(kind);
    if (fv == page.filter_vars.end() || fv->second.hidden.empty() || fv->second.held_view != filter_view(page, kind))
        return {};
    return fv->second.hidden;
}

void drop_held_filters(MainPage& page, const std::string& kind) {
    if (const auto fv = page.filter_vars.find(kind); fv != page.filter_vars.end()) {
        fv->second.hidden.clear();
        fv->second.held_view.clear();
    }
}

std::string held_filter_text(const Params& query) {
    std::map<std::string, std::string> v(query.begin(), query.end());
    // operator[] adds a missing key with an empty text, so absent and empty values read alike. The
    // references stay valid because inserting into a std::map does not move its elements.
    const std::string &lo = v["age_min"], &hi = v["age_max"], &from = v["death_from"], &to = v["death_to"];
    std::vector<std::string> parts;
    // Equal bounds are tested first: 18 and 18 give "按年龄 18岁", not a range. With 80 and no upper
    // bound the text is "按年龄 80岁及以上". The dates below are judged separately, so both parts can
    // appear.
    if (!lo.empty() && lo == hi) parts.push_back("按年龄 " + lo + "岁");
    else if (!lo.empty() && !hi.empty()) parts.push_back("按年龄 " + lo + "-" + hi + "岁");
    else if (!lo.empty()) parts.push_back("按年龄 " + lo + "岁及以上");
    else if (!hi.empty()) parts.push_back("按年龄 " + hi + "岁及以下");
    if (!from.empty() && !to.empty()) parts.push_back("按去世日期 " + from + " 至 " + to);
    else if (!from.empty()) parts.push_back("按去世日期 " + from + " 起");
    else if (!to.empty()) parts.push_back("按去世日期 截至 " + to);
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : " · ") + part;
    return out;
}

void refresh_group_filter_options(MainPage& page) {
    // The combos are copied out before the request, so the callback does not look into
    // filter_vars, which may have been rebuilt by then.
    std::vector<tk::ComboBox> combos;
    for (const char* kind : {"residents", "households"})
        if (const auto fv = page.filter_vars.find(kind); fv != page.filter_vars.end())
            if (const auto it = fv->second.combos.find("group"); it != fv->second.combos.end()) combos.push_back(it->second);
    if (combos.empty()) return;
    page.run_async([] { return api().get("/api/groups/options"); },
                   [combos](tk::Result<Json> r) {
                       if (!r.ok()) return;  // the choices stay as they were
                       const std::vector<std::string> choices = group_choices(r.value());
                       for (const tk::ComboBox& c : combos) {
                           // The page may have been closed or rebuilt while the request ran.
                           if (!c.widget().exists()) continue;
                           const std::string shown = c.value();
                           c.set_values(choices);
                           // A group that is gone or renamed falls back to all groups, and so does
                           // a typed text that is no choice. The new value takes effect at the
                           // next load.
                           if (std::find(choices.begin(), choices.end(), shown) == choices.end()) c.set("全部小组");
                           // The new group names may be longer than those the box was sized for.
                           tk::widen_box(c.widget(), c.text_need());
                       }
                   });
}

}  // namespace vamor::client
