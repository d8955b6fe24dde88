/*
 * Builds the dialog for adding or editing a resident and saves what it holds. The inputs sit in
 * one FieldMap whose keys are also the record's keys, so the label tables drive both the building
 * of the form and its filling from a record. A shared FormState links the callbacks: the ID-card
 * text sets gender and age, and the party check box and status decide which blocks show. Saving
 * collects the inputs into a body on the window's side, then a worker checks for a duplicate
 * number and sends the body. After that the lists reload and the window the form was opened from
 * is brought back.
 */
#include "client/pages/households_residents/resident_form.hpp"

#include <algorithm>
#include <memory>

#include "client/dialogs.hpp"
#include "client/http_client.hpp"
#include "client/list_page/list_page.hpp"
#include "client/look.hpp"
#include "client/pages/households_residents/record_bodies.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/inputs.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/runtime.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

using Labels = std::vector<std::pair<std::string, std::string>>;

// The order here is the order on screen. These nine entries leave the tenth cell, right of the
// remark, to the relation combo. Each key must match the record's key, since load_edit_item looks
// values up by it.
const Labels& own_fields() {
    static const Labels labels{{"name", "姓名*"},
                               {"id_card", "身份证（填完自动识别性别、年龄）"},
                               {"phone", "手机"},
                               {"ethnicity", "民族"},
                               {"education", "学历(小学/初中/高中/中专/大专/本科等)"},
                               {"identity_info", "身份信息(农民/工人/学生/干部等)"},
                               {"work_info", "务工信息(本地务农/外出务工地点等)"},
                               {"household_id", "户籍户ID(可空)"},
                               {"remark", "备注"}};
    return labels;
}

const Labels& veteran_fields() {
    static const Labels labels{{"veteran_enlist_date", "入伍时间"},     {"veteran_discharge_date", "退伍时间"},
                               {"veteran_military_type", "军种类别"},   {"veteran_rank_title", "军衔职务"},
                               {"veteran_disability_level", "伤残等级"}, {"veteran_merit_info", "立功信息"},
                               {"veteran_address", "地址"}};
    return labels;
}

// Cells three to six of the party block; the status and branch cells are made before them.
const Labels& party_fields() {
    static const Labels labels{{"party_join_date", "入党日期"},
                               {"party_duty", "党内职务"},
                               {"party_introducer", "介绍人"},
                               {"party_address", "地址"}};
    return labels;
}

const Labels& disability_fields() {
    static const Labels labels{{"disability_type", "残疾类别"},
                               {"disability_level", "残疾等级(一级/二级有护理与生活补贴)"},
                               {"disability_certificate_no", "残疾证号"},
                               {"disability_nursing_amount", "护理补贴(元/月)"},
                               {"disability_living_amount", "生活补贴(元/月)"},
                               {"disability_address", "地址"}};
    return labels;
}

// Serves both as the combo's choices and as the list of stored statuses that load_edit_item
// accepts.
const std::vector<std::string> kPartyStatuses{"正式党员", "预备党员", "入党积极分子"};


// Makes a combo in a holder of at least the given width and registers its widget under the key, so
// that field_text and load_edit_item reach it like an entry. A key used twice would replace the
// earlier field. The returned combo matters only to a caller that changes the choices later, as
// the branch combo does.
tk::ComboBox combo_field(const tk::Widget& parent, FieldMap& fields, const std::string& key,
                       const std::vector<std::string>& values, int width,
                       std::function<void(const std::string&)> on_select = {}) {
    const tk::Widget holder = tk::min_box(parent, width, 34);
    holder.pack({"-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({4, 0})});
    const tk::ComboBox combo(holder, values, true, 1, std::move(on_select));
    tk::fill_box(holder, combo.widget(), combo.text_need());
    fields[key] = Field{combo.widget()};
    return combo;
}

// The box starts unchecked; load_edit_item sets it from the record.
tk::CheckBox check_box(const tk::Widget& box, const std::string& text, std::function<void(bool)> on_toggle = {}) {
    tk::CheckBox check(box, text, false, std::move(on_toggle), "panel");
    check.widget().pack({"-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({12, 0})});
    return check;
}

// What the form keeps between its callbacks.
struct FormState {
    ResidentFormView view;
    ResidentFormArgs args;
    // Birth read from the ID-card number at its last reading, empty when that gave none; save
    // passes it on to resident_body.
    std::optional<std::string> remembered_birth;
    // Holds the prompt alone until the worker's answer replaces it; save hands over whatever is
    // here at that moment.
    std::vector<BranchChoice> branches;
    std::optional<tk::ComboBox> branch_combo;
    std::optional<tk::CheckBox> veteran, party, disabled;  // set once the form is built
    tk::Widget disabled_box;  // the party block is packed just before it
};

// Runs once after a record is loaded and again on each edit of the number, so it must cope with
// half-typed text.
void recognise_id_card(FormState& s) {
    const IdCardLine line = read_id_card_line(field_text(s.view.fields, "id_card"), id_card::today_ymd());
    // Gender changes only when a birth could be read, so an incomplete number leaves the chosen
    // gender alone.
    if (line.birth) s.view.fields.at("gender").set(line.gender);
    // Assigned even when empty: clearing or breaking the number also drops the birth of the
    // previous one.
    s.remembered_birth = line.birth;
    s.view.age_label.configure({"-text", line.text, "-foreground", color(line.color_key)});
}

// Brings the layout in line with the check box and the status. It can be called repeatedly, as
// packing, forgetting or gridding again does no harm. It needs the whole form built, because the
// party block is packed relative to disabled_box.
void update_party_blocks(FormState& s) {
    tk::Runtime& rt = s.view.party_block.rt();
    if (s.party->checked())
        s.view.party_block.pack({"-fill", "x", "-before", s.disabled_box.path()});
    else
        rt.call({"pack", "forget", s.view.party_block.path()});
    // The branch block is the cell beside the status: taken out of its grid, it keeps its place.
    if (status_has_branch(trim(field_text(s.view.fields, "party_status"))))
        rt.call({"grid", s.view.branch_block.path()});
    else
        rt.call({"grid", "remove", s.view.branch_block.path()});
}

// The edited resident's branch: the first choice of its id or its name, else its text.
void preset_branch(FormState& s) {
    // Called twice for an edit: first while only the prompt is known, which usually puts the
    // record's own branch text in the box, then with the fetched choices, where a match by id
    // shows that choice's current name even if the record's text differs.
    const Json& item = s.args.edit_item;
    const std::string branch = trim(record_text(item, "party_branch"));
    const std::string branch_id = record_text(item, "party_branch_id");
    const auto match = std::find_if(s.branches.begin(), s.branches.end(), [&](const BranchChoice& c) {
        // Both ids go through record_text, so they are compared in the same text form. A null id,
        // as the prompt has, can match by name only.
        return (!branch_id.empty() && !c.id.is_null() && record_text(Json{{"id", c.id}}, "id") == branch_id) ||
               c.name == branch;
    });
    if (match != s.branches.end())
        s.view.fields.at("party_branch").set(match->name);
    else if (!branch.empty())
        s.view.fields.at("party_branch").set(branch);
}

// Fills the form from the record being edited.
void load_edit_item(FormState& s) {
    // Needs every field and check box to exist already: the fields are reached with at(), which
    // throws for a missing key, and the check boxes are optionals that must be set.
    const Json& item = s.args.edit_item;
    FieldMap& f = s.view.fields;
    const auto fill = [&](const Labels& labels) {
        // Empty values are skipped, so a field keeps what it was built with.
        for (const auto& [key, label] : labels)
            if (const std::string value = record_text(item, key); !value.empty()) f.at(key).set(value);
    };
    fill(own_fields());
    const std::string gender = record_text(item, "gender");
    // Any other stored text is ignored and the combo stays at "未知".
    if (gender == "男" || gender == "女" || gender == "未知") f.at("gender").set(gender);

    s.veteran->set(truthy(item.value("is_veteran", Json())));
    s.party->set(truthy(item.value("is_party_member", Json())));
    s.disabled->set(truthy(item.value("is_disabled", Json())));
    fill(veteran_fields());
    fill(party_fields());
    fill(disability_fields());
    if (const std::string status = record_text(item, "veteran_service_status"); !status.empty())
        f.at("veteran_service_status").set(status);

    preset_branch(s);
    const std::string status = record_text(item, "party_status");
    // An empty or unlisted status becomes "正式党员", while "预备党员", for example, is kept. This is done
    // whether or not the party box is checked.
    f.at("party_status")
        .set(std::find(kPartyStatuses.begin(), kPartyStatuses.end(), status) != kPartyStatuses.end() ? status
                                                                                                      : "正式党员");
}


}  // namespace

// Exceptions end here and give the same single prompt the form starts with, so a failed request
// leaves the choices as they were.
std::vector<BranchChoice> fetch_party_branch_choices() {
    try {
        return party_branch_choices_from(api().get("/api/party-branches", {{"q", ""}, {"page_size", "200"}}));
    } catch (const std::exception&) {
        return {{kNoBranch, nullptr}};
    }
}

namespace {

// After a save, the form closed.
void after_saved(MainPage& page, const FormState& s, std::int64_t saved_id) {
    // A resident added from the residents' list (not a household's new member) is selected there.
    if (!id_of(s.args.edit_item) && !s.args.refresh_hid)
        load_list_with_new(page, "residents", Json{{"id", saved_id}});
    else
        load_list(page, "residents");
    // Reloaded whatever the flags say, since an edit can take a resident off one of these lists as
    // well as put one on.
    for (const char* kind : {"veterans", "party_members", "disabled_persons"}) load_list(page, kind);
    const tk::Widget& card = s.args.refresh_card_win;
    // A card window takes precedence: when there is one, the dossier is not reopened even if
    // refresh_hid is set.
    if (!card.path().empty()) {
        card.destroy();
        // An id of 0 means the answer to the POST carried none, so there is no card to open. The
        // function is copied into the timer so that it does not depend on the form's state, and
        // the page's life guards the call.
        if (saved_id > 0 && s.args.open_resident_card)
            page.rt().ui().after(80, [open = s.args.open_resident_card, saved_id] { open(saved_id); }, page.life());
    } else if (s.args.refresh_hid && s.args.open_dossier) {
        s.args.open_dossier(*s.args.refresh_hid);
    }
    tk::show_message(page.rt(), {.title = "完成", .text = "已保存", .icon = "info", .type = "ok", .parent = {}});
}

// Reads all widgets here, before the worker starts; the worker's function captures only the
// finished body, the id and the number.
void save(MainPage& page, const std::shared_ptr<FormState>& state) {
    FormState& s = *state;
    const FieldMap& f = s.view.fields;
    ResidentInput in;
    in.texts = field_texts(f);
    in.gender = field_text(f, "gender");
    in.relation = field_text(f, "relation");
    in.is_veteran = s.veteran->checked();
    in.is_party_member = s.party->checked();
    in.is_disabled = s.disabled->checked();
    in.veteran_service_status = field_text(f, "veteran_service_status");
    in.party_status = field_text(f, "party_status");
    in.party_branch = field_text(f, "party_branch");
    in.remembered_birth = s.remembered_birth;
    in.edit_item = s.args.edit_item;
    in.branches = s.branches;
    Json body;
    // Input that resident_body rejects is shown on the form, and nothing is sent.
    try {
        body = resident_body(in, id_card::today_ymd());
    } catch (const std::exception&) {
        return show_form_failure(s.view.shell.window, std::current_exception(), f);
    }
    // An id decides between PUT and POST. A record without an id only prefills the form and is
    // saved as a new resident.
    const std::optional<std::int64_t> rid = s.args.edit_item.is_object() ? id_of(s.args.edit_item) : std::nullopt;
    const std::string number = body["id_card"].get<std::string>();
    save_from_form(
        page, s.view.shell, s.view.save,
        [body, rid, number]() -> std::int64_t {
            // Without a number there is nothing to compare, so the check is skipped.
            if (!number.empty()) {
                Params query{{"id_card", number}};
                // On an edit the resident's own id goes along, so that the number already stored
                // for them is not reported as a duplicate.
                if (rid) query.emplace_back("exclude_id", std::to_string(*rid));
                const std::string duplicate = id_card_duplicate_message(api().get("/api/check/id_card", query));
                // Thrown before the PUT or POST, so a duplicate writes nothing; "id_card" names
                // the field concerned.
                if (!duplicate.empty()) throw FormError(duplicate, "id_card");
            }
            if (rid) {
                api().put("/api/residents/" + std::to_string(*rid), body);
                return *rid;
            }
            const Json answer = api().post("/api/residents", body);
            const auto id = id_of(answer);
            // 0 stands for a missing id; after_saved opens no card for it.
            return id.value_or(0);
        },
        [&page, state](std::int64_t saved_id) { after_saved(page, *state, saved_id); }, {.fields = s.view.fields});
}

}  // namespace

// Order matters: all widgets are made first, then the record or the household is filled in, then
// the party blocks are laid out, and only then are the ID-card events bound and the branch fetch
// started.
ResidentFormView resident_form(MainPage& page, ResidentFormArgs args) {
    auto state = std::make_shared<FormState>();
    FormState& s = *state;
    s.args = std::move(args);
    s.branches = {{kNoBranch, nullptr}};
    const Json& item = s.args.edit_item;
    const bool editing = item.is_object();
    ResidentFormView& v = s.view;
    v.shell = dialog_shell(page, editing && id_of(item) ? "编辑居民" : "新增居民", "680x780");
    const tk::Widget& box = v.shell.box;
    FieldMap& f = v.fields;
    constexpr int width = FormColumns::kEntryWidth;

    // The person's fields two to a row, the relation beside the last; the gender and age row under them.
    FormColumns own(box);
    for (const auto& [key, label] : own_fields()) entry(own.next(), label, f, key, width);
    const tk::Widget relation_cell = own.next();
    field_label(relation_cell, "与户主关系");
    std::vector<std::string> relations = HEAD_RELATION_OPTIONS();
    const std::string own_relation = trim(record_text(item, "relation"));
    // A stored relation outside the standard options is put at the head of the list, so that
    // editing such a record keeps it selectable.
    if (!own_relation.empty() && std::find(relations.begin(), relations.end(), own_relation) == relations.end())
        relations.insert(relations.begin(), own_relation);
    combo_field(relation_cell, f, "relation", relations, width);
    // The record's relation wins; otherwise a member added to a household starts as "家属" and a
    // resident added alone as "户主".
    f.at("relation").set(!own_relation.empty()      ? own_relation
                         : s.args.prefill_household_id ? "家属"
                                                       : "户主");
    field_label(box, "性别 / 年龄（由身份证自动获得）");
    const tk::Widget row = tk::create(box, "frame", {"-background", color("panel")});
    row.pack({"-anchor", "w", "-fill", "x", "-padx", 10, "-pady", tk::Obj::list({4, 0})});
    const tk::Widget gender_box = tk::min_box(row, 140, 34);
    gender_box.pack({"-side", "left"});
    // Built by hand rather than with combo_field because it shares its row with the age label.
    const tk::ComboBox gender(gender_box, {"男", "女", "未知"}, true, 1);
    gender.set("未知");
    tk::fill_box(gender_box, gender.widget(), gender.text_need());
    f["gender"] = Field{gender.widget()};
    v.age_label = tk::create(row, "label",
                             {"-text", "年龄：—", "-font", page.rt().font(font(13)), "-foreground", color("muted"),
                              "-background", color("panel"), "-anchor", "w"});
    v.age_label.pack({"-side", "left", "-padx", tk::Obj::list({12, 0})});

    section_title(box, "专项身份（在户籍信息中勾选）");
    s.veteran = check_box(box, "军人");
    FormColumns veteran(box);
    const tk::Widget type_cell = veteran.next();
    field_label(type_cell, "军人类型");
    combo_field(type_cell, f, "veteran_service_status", {"退役军人", "现役军人"}, width);
    for (const auto& [key, label] : veteran_fields()) entry(veteran.next(), label, f, key, width);

    // The widgets' callbacks hold the state weakly, so they don't prolong its life and do nothing
    // once it is gone.
    const std::weak_ptr<FormState> weak = state;
    s.party = check_box(box, "党员/积极分子", [weak](bool) {
        if (const auto st = weak.lock()) update_party_blocks(*st);
    });
    // Created but not packed here; update_party_blocks decides whether it shows.
    v.party_block = tk::create(box, "frame", {"-background", color("panel")});
    FormColumns party(v.party_block);
    const tk::Widget status_cell = party.next();
    field_label(status_cell, "状态*");
    combo_field(status_cell, f, "party_status", kPartyStatuses, width, [weak](const std::string&) {
        if (const auto st = weak.lock()) update_party_blocks(*st);
    });
    v.branch_block = party.next();
    field_label(v.branch_block, "党支部");
    std::vector<std::string> branch_names;
    for (const auto& c : s.branches) branch_names.push_back(c.name);
    // Kept because its choices are replaced when the fetched ones arrive.
    s.branch_combo = combo_field(v.branch_block, f, "party_branch", branch_names, width);
    for (const auto& [key, label] : party_fields()) entry(party.next(), label, f, key, width);

    s.disabled = check_box(box, "残疾人");
    // The anchor for packing the party block, so it must be set before update_party_blocks first
    // runs.
    s.disabled_box = s.disabled->widget();
    FormColumns disability(box);
    for (const auto& [key, label] : disability_fields()) entry(disability.next(), label, f, key, width);
    v.veteran = s.veteran->widget();
    v.party = s.party->widget();
    v.disabled = s.disabled->widget();

    if (editing) {
        load_edit_item(s);
        // Comes after loading, so a readable ID-card number overrides the gender stored in the
        // record.
        recognise_id_card(s);
    } else if (s.args.prefill_household_id) {
        f.at("household_id").set(std::to_string(*s.args.prefill_household_id));
        if (field_text(f, "ethnicity").empty()) f.at("ethnicity").set("汉族");
    }
    // Needed for a new form too, so that the branch cell matches the status from the start.
    update_party_blocks(s);

    const tk::Widget& id_entry = f.at("id_card").widget;
    // FocusOut catches text that came without a key press, such as a paste with the mouse.
    for (const char* event : {"<KeyRelease>", "<FocusOut>"})
        id_entry.bind(event, [weak](const auto&) {
            if (const auto st = weak.lock()) recognise_id_card(*st);
        });

    // The state lives as long as the dialog: the save button's command holds it.
    v.save = primary_btn(v.shell.card, "保存", [&page, life = page.life(), state] {
        if (life.alive()) save(page, state);
    });
    // A save before the choices are in sends the branch by name, which the service resolves.
    page.run_async([] { return fetch_party_branch_choices(); },
                   [weak](tk::Result<std::vector<BranchChoice>> r) {
                       const auto st = weak.lock();
                       // The dialog may have been closed while the request ran.
                       if (!st || !st->view.shell.window.exists()) return;
                       if (r.ok()) st->branches = std::move(r.value());
                       std::vector<std::string> names;
                       for (const auto& c : st->branches) names.push_back(c.name);
                       const tk::ComboBox& combo = *st->branch_combo;
                       // Read before the choices are replaced, so that a new resident's selection
                       // can be put back afterwards.
                       const std::string typed = field_text(st->view.fields, "party_branch");
                       combo.set_values(names);
                       if (st->args.edit_item.is_object()) preset_branch(*st);
                       else if (!typed.empty()) combo.set(typed);
                       // The fetched names can be longer than the prompt the box was sized for.
                       tk::widen_box(combo.widget(), combo.text_need());
                   });
    return v;
}

}  // namespace vamor::client
