/*
 * Builds the short form for adding a person and carries out its save, and opens the full form for
 * editing or when the short one cannot be built. simple_add_form puts the widgets into a shared
 * SimpleAddView, then requests the household context or the groups in the background, and the
 * answer fills the open form. The save button hands that view to save, which checks the inputs,
 * finds the household when none was given, asks about a duplicate number and posts the resident.
 * Whether a household id was given decides which inputs exist: group and head are set only in
 * resident mode.
 */
#include "client/pages/households_residents/resident_add_simple.hpp"

#include <memory>

#include "client/extensions.hpp"
#include "client/http_client.hpp"
#include "client/list_page/list_page.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/look.hpp"
#include "client/pages/households_residents/dossier_model.hpp"
#include "client/pages/households_residents/household_windows.hpp"
#include "client/pages/households_residents/record_bodies.hpp"
#include "client/pages/households_residents/resident_add_rules.hpp"
#include "client/pages/households_residents/resident_form.hpp"
#include "client/pages/households_residents/window_parts.hpp"
#include "client/shell/main_page.hpp"
#include "client/shell/page_catalogue.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/flow_row.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/runtime.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

constexpr const char* kProof = "_vamor_resident_add_simple.txt";
const std::vector<std::string> kEthnicities{"汉族", "苗族", "布依族", "侗族", "土家族", "彝族",
                                            "回族", "壮族", "瑶族", "白族", "其他"};

void proof(const std::string& line) { append_proof(kProof, line, ProofFolders::four); }

// The short form stands two fields to a row: each input is a column wide.
tk::Entry entry_field(const tk::Widget& box, const std::string& label, const std::string& placeholder = {}) {
    field_label(box, label);
    const tk::Widget holder = tk::min_box(box, FormColumns::kEntryWidth, 34);
    holder.pack({"-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({4, 0})});
    tk::Entry e(holder, placeholder, 1);
    tk::fill_box(holder, e.widget(), e.text_need());
    return e;
}

tk::ComboBox combo_field(const tk::Widget& box, const std::string& label, const std::vector<std::string>& values) {
    field_label(box, label);
    const tk::Widget holder = tk::min_box(box, FormColumns::kEntryWidth, 34);
    holder.pack({"-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({4, 0})});
    tk::ComboBox c(holder, values, true, 1);
    tk::fill_box(holder, c.widget(), c.text_need());
    return c;
}

void hint(const tk::Widget& box, const std::string& text) {
    tk::Widget l = tk::create(box, "label",
                              {"-text", text, "-font", box.rt().font(font(11)), "-foreground", color("muted"),
                               "-background", color("panel"), "-anchor", "w", "-justify", "left", "-wraplength", 580});
    l.pack({"-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({2, 6})});
}

// The read-only band of member mode: the group's and the head's name, "—" until they are known.
struct ContextBand {
    tk::Widget group, head;
    void show(const HouseholdContext& c) const {
        // The names arrive after the form has opened, so each label is checked for existence
        // before it is changed. An empty name, as after a failed read, shows as "—".
        for (const auto& [label, value] : {std::pair{group, c.group_name}, std::pair{head, c.head_name}})
            if (label.exists()) label.configure({"-text", value.empty() ? "—" : value});
    }
};

ContextBand context_band(const tk::Widget& box) {
    const tk::Widget band = tk::create(box, "frame", {"-background", color("stat")});
    band.pack({"-fill", "x", "-padx", 10, "-pady", tk::Obj::list({4, 4})});
    std::vector<tk::Widget> values;
    for (const char* label : {"组别", "户主姓名"}) {
        const tk::Widget cell = tk::create(band, "frame", {"-background", color("stat")});
        // The column is the number of value labels made so far, 0 for 组别 and 1 for 户主姓名, so the
        // push_back below must come after this line.
        cell.grid({"-row", 0, "-column", static_cast<int>(values.size()), "-sticky", "w", "-padx", 10, "-pady", 6});
        tk::create(cell, "label", {"-text", label, "-font", box.rt().font(font(11)), "-foreground", color("muted"),
                                   "-background", color("stat")})
            .pack({"-anchor", "w"});
        values.push_back(tk::create(cell, "label", {"-text", "—", "-font", box.rt().font(font(13, "bold")),
                                                    "-foreground", color("ink"), "-background", color("stat")}));
        values.back().pack({"-anchor", "w"});
    }
    // The order of the captions above has to match the members of ContextBand, group first and
    // then head.
    return {values.at(0), values.at(1)};
}

// What the form shows of the household (member mode) or offers as groups (resident mode), read on a
// worker while the form opens.
struct OpeningData {
    HouseholdContext context;
    std::vector<std::string> groups;
    std::optional<std::string> groups_failed;  // why the groups could not be read
};

// Given a household id, it reads only that household's names and leaves groups empty; otherwise it
// reads only the groups. Failed requests are caught here, so the form stays usable with what could
// be read.
OpeningData read_opening_data(std::optional<std::int64_t> hid) {
    OpeningData out;
    if (hid) {
        try {
            // The household is picked out of the list by id. If the request fails or the id is not
            // on this page of rows, the context stays empty and the band keeps its dashes.
            out.context = household_context(
                api().get("/api/households", {{"page", "1"}, {"page_size", "800"}}).value("items", Json::array()), *hid);
        } catch (const std::exception&) {
        }
        return out;
    }
    Json list;
    try {
        // A failure leaves list null, which group_name_choices turns into the placeholder, and
        // that in turn starts the second request below.
        list = api().get("/api/groups", {{"page", "1"}, {"page_size", "100"}}).value("items", Json::array());
    } catch (const std::exception&) {
    }
    // The placeholder in front means that no usable name came back, whether the request failed or
    // the list was empty.
    if (group_name_choices(list).front() == kNoGroupChosen) {
        try {
            list = api().get("/api/groups/options").value("items", Json::array());
        } catch (const std::exception& e) {
            // Set only when the second request throws. If it answers without names, the form
            // offers the placeholder and reports no loading error.
            out.groups_failed = zh_err(e.what());
        }
    }
    out.groups = group_name_choices(list);
    return out;
}

struct Saved {
    std::int64_t id = 0;
};

// Used both for the note under the choice and for the refusal on saving, so that the two say the
// same.
std::string groups_failed_text(const std::string& error) {
    return "组别加载失败：" + error + "。无法选择组别，请关闭后重新打开「新增居民」。";
}

// The form's inputs by the codes of the fields they fill.
FieldMap inputs(const SimpleAddView& v) {
    FieldMap out{{"name", Field{v.name->widget()}},         {"id_card", Field{v.id_card->widget()}},
                 {"phone", Field{v.phone->widget()}},       {"relation", Field{v.relation->widget()}},
                 {"ethnicity", Field{v.ethnicity->widget()}}};
    // A FormError carrying the code head_name is thrown only when no household id was given, which
    // is also the only case in which this input exists.
    if (v.head) out["head_name"] = Field{v.head->widget()};
    return out;
}

// Checks the inputs in a fixed order and stops at the first one that fails, so the clerk sees one
// message at a time. Only then does it hand the request work and the follow-up to save_from_form.
void save(MainPage& page, const std::shared_ptr<SimpleAddView>& v, std::optional<std::int64_t> hid) {
    const tk::Widget win = v->shell.window;
    // Shows the message at the field concerned; the callers return right after it, so nothing is
    // sent.
    const auto refuse = [&](const char* text, const tk::Widget& field) { show_field_failure(win, field, text, "提示"); };
    const std::string head = v->head ? trim(v->head->value()) : std::string();
    const std::string group = v->group ? trim(v->group->value()) : std::string();
    if (!v->member_mode && head.empty()) return refuse("请填写户主姓名", v->head->widget());
    // Comes before the general group check, because "请选择组别" would not help when there was nothing
    // to choose. A group typed by hand passes even though the list failed to load.
    if (!v->member_mode && v->groups_failed && (group.empty() || group == kNoGroupChosen))
        return refuse(groups_failed_text(*v->groups_failed).c_str(), v->group->widget());
    if (!v->member_mode && (group.empty() || group == kNoGroupChosen)) return refuse("请选择组别", v->group->widget());
    // The values are copied out of the widgets here, and the work below captures those copies.
    // Typing while the request runs does not change what is sent.
    QuickResident r{trim(v->name->value()), trim(v->id_card->value()), trim(v->phone->value()), trim(v->relation->value()),
                    trim(v->ethnicity->value())};
    if (r.name.empty()) return refuse("请填写姓名", v->name->widget());
    if (r.id_card.empty()) return refuse("请填写身份证", v->id_card->widget());
    if (r.relation.empty()) return refuse("请选择与户主关系", v->relation->widget());

    // A resident saved leaves the form open for the next one; a member closes it.
    save_from_form(
        page, v->shell, v->save,
        [hid, head, group, r]() -> Saved {
            // The 0 stands only until the search below replaces it: without an id, the work either
            // finds a household or throws before posting.
            std::int64_t target = hid.value_or(0);
            if (!hid) {
                Json rows;
                try {
                    // The server narrows the list by the head's name first; match_household still
                    // decides, since the answer may hold other heads or the same name in several
                    // groups.
                    rows = api().get("/api/households", {{"page", "1"}, {"page_size", "50"}, {"q", head}}).value("items", Json::array());
                } catch (const std::exception&) {
                    rows = Json::array();
                }
                // The longer unfiltered list is read only when the search gave no rows or failed.
                // If this request fails too, rows stays empty and the household counts as not
                // found.
                if (rows.empty()) {
                    try {
                        rows = api().get("/api/households", {{"page", "1"}, {"page_size", "500"}}).value("items", Json::array());
                    } catch (const std::exception&) {
                    }
                }
                const auto found = match_household(rows, head, group);
                // A matching row without an id is refused as well, because there would be no
                // household to attach the resident to.
                if (!found || !id_of(*found)) throw FormError(household_not_found(head, group), "head_name");
                target = *id_of(*found);
            }
            // The message is only collected inside the try and thrown after it; thrown inside, it
            // could be caught by the handler meant for a failed check.
            std::string duplicate;
            try {
                duplicate = id_card_duplicate_message(api().get("/api/check/id_card", {{"id_card", r.id_card}}));
            } catch (const std::exception&) {
                // The create call refuses duplicates itself.
            }
            if (!duplicate.empty()) throw FormError(duplicate, "id_card");
            const Json answer = api().post("/api/residents", quick_resident_body(target, r));
            // An answer without an id becomes 0, which the member branch below takes as a sign not
            // to open a card.
            return Saved{id_of(answer).value_or(0)};
        },
        [&page, v](const Saved& saved) {
            const tk::Widget win = v->shell.window;
            if (!v->member_mode) {
                // The form may have been closed while the request ran. Message and clearing are
                // then skipped, but the list below is still refreshed, since the resident has been
                // saved.
                if (win.exists()) {
                    // The text takes the name from the input, so it has to be built before the
                    // inputs are cleared.
                    tk::show_message(page.rt(), {.title = "完成",
                                                 .text = "「" + trim(v->name->value()) + "」已保存，可继续录入下一位。",
                                                 .icon = "info", .type = "ok", .parent = win.path()});
                    // Group and head are left as they are, so the next person goes to the same
                    // household without retyping them.
                    v->name->set("");
                    v->id_card->set("");
                    v->phone->set("");
                    v->relation->set("子");
                    v->ethnicity->set("汉族");
                    // Setting the number from code raises no key event, so the preview has to be
                    // reset by hand or it would go on showing the previous person.
                    v->derived.configure({"-text", "性别 / 出生：待识别"});
                    page.rt().call({"focus", v->name->widget().path()});
                }
                return load_list_with_new(page, "residents", Json{{"id", saved.id}});
            }
            // Saving is started with closes = false for both modes, so member mode closes the
            // window itself. The message after it therefore names no parent.
            v->shell.close();
            tk::show_message(page.rt(), {.title = "完成", .text = "成员已新增", .icon = "info", .type = "ok", .parent = {}});
            load_list(page, "residents");
            load_list(page, "households");
            if (saved.id > 0) open_resident_card(page, saved.id);
        },
        {.closes = false, .fields = inputs(*v)});
}

}  // namespace

SimpleAddView simple_add_form(MainPage& page, std::optional<std::int64_t> hid) {
    // An id of 0 counts as no household and opens resident mode; from here on hid is either absent
    // or not 0.
    if (hid && *hid == 0) hid.reset();
    // Shared because the save command and the background answer both use the view after this
    // function has returned.
    auto v = std::make_shared<SimpleAddView>();
    v->member_mode = hid.has_value();
    const std::vector<std::string> groups = group_name_choices(Json::array());  // until the groups arrive

    v->shell = dialog_shell(page, v->member_mode ? "新增成员" : "新增居民", v->member_mode ? "680x460" : "680x520");
    const tk::Widget& box = v->shell.box;
    hint(box, v->member_mode ? "已从一户一档带出组别与户主姓名，无需再填。"
                             : "请填写户主姓名与组别绑定户籍户（不用填户号）；性别/年龄由身份证自动识别。");
    const std::optional<ContextBand> band = v->member_mode ? std::optional(context_band(box)) : std::nullopt;
    FormColumns columns(box);
    tk::Widget groups_note;
    if (!v->member_mode) {
        v->group = combo_field(columns.next(), "组别 *", groups);
        v->group->set(groups.front());
        v->head = entry_field(columns.next(), "户主姓名 *", "请填写该成员所属户的户主姓名");
        // Nothing to choose from: said right under the choice once the groups could not be read, not
        // only when 保存 refuses.
        groups_note = columns.next(2);
    }
    v->name = entry_field(columns.next(), "姓名 *");
    v->id_card = entry_field(columns.next(), "身份证 *", "输入后自动识别性别与出生日期");
    v->phone = entry_field(columns.next(), "电话");
    v->relation = combo_field(columns.next(), "与户主关系 *", HEAD_RELATION_OPTIONS());
    v->relation->set("子");
    v->ethnicity = combo_field(columns.next(), "民族", kEthnicities);
    v->ethnicity->set("汉族");
    v->derived = tk::create(box, "label",
                            {"-text", "性别 / 出生：待识别", "-font", page.rt().font(font(12)), "-foreground",
                             color("ink2"), "-background", color("panel"), "-anchor", "w"});
    v->derived.pack({"-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({10, 0})});
    // The binding holds the view weakly, since the view itself holds the input it is bound to. If
    // the view is gone, the event does nothing.
    const std::weak_ptr<SimpleAddView> weak = v;
    for (const char* event : {"<KeyRelease>", "<FocusOut>"})
        v->id_card->widget().bind(event, [weak](const auto&) {
            // KeyRelease follows the typing, FocusOut catches a number pasted with the mouse.
            // Until the number has a readable length the line shows "未知  /  —".
            if (const auto s = weak.lock()) s->derived.configure({"-text", quick_id_line(quick_id_fields(s->id_card->value()))});
        });

    const tk::FlowRow bar = action_bar(v->shell);
    v->save = list_button(bar.widget(), v->member_mode ? "保存" : "保存并新建下一位", ListButtonStyle::accent,
                          v->member_mode ? 110 : 160, [&page, v, hid] { save(page, v, hid); }, 40);
    // The button itself (inside its box) takes the state and the label.
    v->save = tk::Widget(page.rt(), page.rt().call({"winfo", "children", v->save.path()}).elements().front().text());
    // v->save now names the inner button, so its parent is looked up again: the bar has to lay out
    // the surrounding box, not the button alone.
    bar.add(tk::Widget(page.rt(), page.rt().call({"winfo", "parent", v->save.path()}).text()));
    const tk::Widget second_box = list_button(bar.widget(), v->member_mode ? "取消" : "完成", ListButtonStyle::soft, 90,
                                              [shell = v->shell] { shell.close(); }, 40);
    bar.add(second_box);
    v->second = tk::Widget(page.rt(), page.rt().call({"winfo", "children", second_box.path()}).elements().front().text());
    // The cursor starts in the first text field the clerk must fill in: the name in member mode,
    // the head in resident mode, where head is set.
    page.rt().call({"focus", (v->member_mode ? v->name : v->head)->widget().path()});

    // The household or the groups arrive while the clerk starts typing.
    page.rt().ui().run_async(
        [hid] { return read_opening_data(hid); },
        [v, hid, band, groups_note](tk::Result<OpeningData> r) {
            if (!r.ok()) return;
            const OpeningData& data = r.value();
            // The band exists only in member mode, so hid is certain to hold a value in this
            // branch.
            if (band) {
                band->show(data.context);
                proof("open member hid=" + std::to_string(*hid) + " head=" + data.context.head_name +
                      " group=" + data.context.group_name);
                return;
            }
            proof("open resident groups=" + std::to_string(data.groups.size()));
            if (!v->group) return;
            if (data.groups_failed && groups_note.exists()) {
                // Stored in the shared view so that save can give the reason later; the copy
                // returned to the caller does not receive it.
                v->groups_failed = data.groups_failed;
                tk::create(groups_note, "label",
                           {"-text", groups_failed_text(*v->groups_failed), "-font", groups_note.rt().font(font(11)),
                            "-foreground", color("danger"), "-background", color("panel"), "-anchor", "w", "-justify",
                            "left", "-wraplength", 580})
                    .pack({"-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({2, 0})});
            }
            // Read before the choices are replaced, so the decision below rests on what the clerk
            // had entered and not on any effect of set_values.
            const std::string typed = trim(v->group->value());
            v->group->set_values(data.groups);
            // The box was sized for the placeholder, and the group names may need more room.
            tk::widen_box(v->group->widget(), v->group->text_need());
            // A group the clerk typed meanwhile stays.
            if (typed.empty() || typed == kNoGroupChosen) v->group->set(data.groups.front());
        },
        v->shell.window.life());
    return *v;
}

// An exception while the form is being built leads to the full form instead, so the clerk can
// still add the person. Failures of the later background read do not come here.
void open_simple_add_form(MainPage& page, std::optional<std::int64_t> hid) {
    try {
        simple_add_form(page, hid);
    } catch (const std::exception& e) {
        proof(std::string("fallback to full form: ") + e.what());
        ResidentFormArgs args;
        // Only a positive id is passed on, both to prefill the household and to refresh it
        // afterwards.
        if (hid && *hid > 0) args.prefill_household_id = args.refresh_hid = hid;
        args.open_resident_card = [&page](std::int64_t rid) { open_resident_card(page, rid); };
        args.open_dossier = [&page](std::int64_t h) { open_dossier(page, h); };
        resident_form(page, std::move(args));
    }
}

// A nonzero id opens member mode; 0 ends up in resident mode like a missing one.
void add_member_to_household(MainPage& page, std::int64_t hid) { open_simple_add_form(page, hid); }

// Fetches the resident afresh before opening the full form, so editing starts from the stored
// record and not from the row on screen. Without write permission it returns without a message.
void edit_resident_dialog(MainPage& page, std::int64_t rid, std::optional<std::int64_t> household_id,
                          std::optional<std::int64_t> refresh_hid, tk::Widget refresh_card_win) {
    if (!page.can_write) return;
    page.run_async(
        [rid] { return api().get("/api/residents/" + std::to_string(rid), {{"online", "true"}}); },
        [&page, household_id, refresh_hid, refresh_card_win](tk::Result<Json> r) {
            // The trailing void() discards the result of show_message, so this return has the same
            // type as the lambda's other exits.
            if (!r.ok())
                return tk::show_message(page.rt(), {.title = "错误", .text = zh_err(r.error()), .icon = "error", .type = "ok", .parent = {}}), void();
            ResidentFormArgs args;
            args.edit_item = edit_record(r.value().value("item", Json::object()), r.value().value("specials", Json::object()));
            // An explicit refresh_hid wins; household_id is used only when it is absent.
            args.refresh_hid = refresh_hid ? refresh_hid : household_id;
            // A card that was not given, or was closed during the request, is left out, so the
            // form gets no window that is already gone.
            if (!refresh_card_win.path().empty() && refresh_card_win.exists()) args.refresh_card_win = refresh_card_win;
            args.open_resident_card = [&page](std::int64_t id) { open_resident_card(page, id); };
            args.open_dossier = [&page](std::int64_t h) { open_dossier(page, h); };
            resident_form(page, std::move(args));
        });
}

}  // namespace vamor::client
