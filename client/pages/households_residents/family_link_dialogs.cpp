/*
 * Runs the dialogs that link a resident to family members, by hand or from suggestions, remove
 * such a link, and register a benefit. The link dialogs open at once with a status line, read
 * their data on a worker and build the remaining widgets when the answer arrives. Writes also run
 * on a worker, and their callbacks on the Tk thread report the result and may open the resident's
 * card again. The view objects are shared with these callbacks, while refresh_win carries the card
 * a dialog was opened from and may be unset or already closed.
 */
#include "client/pages/households_residents/family_link_dialogs.hpp"

#include <algorithm>

#include "client/http_client.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/look.hpp"
#include "client/pages/households_residents/family_benefit_rules.hpp"
#include "client/pages/households_residents/household_windows.hpp"
#include "client/pages/households_residents/office_page_parts.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/runtime.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

constexpr const char* kRefusal = "#8B3A3A";  // refusals inside dialogs, whatever the theme

// The label copies its parent's background, so it blends into whichever panel holds it, and wraps
// to the width it is given.
tk::Widget line(const tk::Widget& parent, const std::string& text, const std::string& fg, int size = 12) {
    tk::Widget l = tk::create(parent, "label",
                              {"-text", text, "-font", parent.rt().font(font(size)), "-foreground", fg, "-background",
                               parent.cget("-background"), "-anchor", "w", "-justify", "left"});
    l.pack({"-anchor", "w", "-fill", "x", "-padx", 10, "-pady", tk::Obj::list({8, 4})});
    tk::wrap_to_width(l);
    return l;
}

// A combo box of at least `width` pixels under `label`.
tk::ComboBox labelled_combo(const tk::Widget& box, const std::string& label, const std::vector<std::string>& values,
                            bool editable, std::function<void(const std::string&)> on_select = {}, int width = 420) {
    field_label(box, label);
    const tk::Widget holder = tk::min_box(box, width, 34);
    holder.pack({"-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({4, 0})});
    const tk::ComboBox combo(holder, values, editable, 1, std::move(on_select));
    tk::fill_box(holder, combo.widget(), combo.text_need());
    return combo;
}

// A default-constructed widget has an empty path; testing that first keeps exists() from being
// asked about a widget that was never made.
bool live(const tk::Widget& w) { return !w.path().empty() && w.exists(); }

// After a write: the card it came from closes and the resident's card opens again.
void reopen_card(MainPage& page, std::int64_t rid, const tk::Widget& refresh_win) {
    // The old card is closed before the new one opens, so the resident does not end up with two.
    // An unset or closed card skips this step and the card simply opens.
    if (live(refresh_win)) DialogShell{refresh_win, {}, {}}.close();
    open_resident_card(page, rid);
}

// Reads `work` on a worker thread into the dialog of `shell`: `then` gets the answer, a failure
// replaces the `status` line and shows "错误".
template <class Work>
void load_into(MainPage& page, const DialogShell& shell, const tk::Widget& status, Work work,
               std::function<void(const Json&)> then) {
    page.run_async(std::move(work), [shell, status, then = std::move(then)](tk::Result<Json> r) {
        // The clerk may close the dialog while the worker reads; the answer is then dropped, since
        // `then` would build widgets inside a window that is gone.
        if (!shell.window.exists()) return;
        if (!r.ok()) {
            const std::string message = zh_err(r.error());
            // The status line has its own check because a dialog may have removed it while its
            // window is still open.
            if (status.exists()) status.configure({"-text", message});
            return show_failure(shell.window, message, "错误");
        }
        then(r.value());
    });
}

std::string rid_path(std::int64_t rid) { return "/api/residents/" + std::to_string(rid); }

// Completes the manual dialog once the family answer is there. Choices and candidates run in
// parallel: the position of a choice text in one list is the index of its JSON record in the
// other, so neither may be filtered or sorted alone.
void fill_link_choices(MainPage& page, const std::shared_ptr<FamilyLinkView>& v, std::int64_t rid, const Json& family,
                       const tk::Widget& refresh_win) {
    const Json candidates = family.value("candidates", Json::array());
    const tk::Widget& box = v->shell.box;
    // This return comes before any indexing: first_candidate gives 0 for an empty list too, and
    // candidates[0] would not exist. The dialog then has no save button.
    if (candidates.empty()) {
        v->status.configure({"-text", "本户暂无其他成员可关联。可先在户籍户中新增成员。", "-foreground", kRefusal});
        return;
    }
    // The loading line sits at the top; it is removed here and a new status line is made below the
    // two combo boxes.
    v->status.destroy();
    std::vector<std::string> choices;
    // Each choice text starts with the person's id, so two members with the same name still give
    // different texts and are found correctly by text later.
    for (const Json& c : candidates) choices.push_back(candidate_choice(c));
    const std::vector<std::string> options = relation_options(family);
    const std::size_t first = first_candidate(candidates);
    const std::string suggested = record_text(candidates[first], "suggested_relation");

    // The relation box is made after the candidate box, whose callback tests for it. Clearing it
    // first lets a selection event in between return early.
    v->relation.reset();
    // Reads status and relation through v at the time of the event, so it reaches the widgets
    // created further down rather than those that existed when it was made.
    const auto on_candidate = [v, candidates, choices, options](const std::string& chosen) {
        const auto it = std::find(choices.begin(), choices.end(), chosen);
        if (it == choices.end() || !v->relation) return;
        const std::string s = record_text(candidates[static_cast<std::size_t>(it - choices.begin())], "suggested_relation");
        // Without a suggestion the relation chosen so far stays as it is; the line merely says
        // that it needs a choice by hand.
        if (s.empty()) return v->status.configure({"-text", "无自动建议，请手动选择关系"});
        // The list is rebuilt from the original options, so suggestions of candidates chosen
        // earlier do not pile up. With options 子, 女 and suggestion 女 it reads 女, 子, and 女 is then
        // selected.
        v->relation->set_values(with_suggestion(options, s));
        v->relation->set(s);
        v->status.configure({"-text", "已按与户主关系预填：" + s});
    };
    // The candidate list is not editable, because its text has to match an entry of choices
    // exactly; the relation list below accepts typed text.
    v->candidate = labelled_combo(box, "选择关联人*", choices, false, on_candidate);
    v->candidate->set(choices[first]);
    v->relation = labelled_combo(box, "对方相对本人的关系*", with_suggestion(options, suggested), true);
    v->relation->set(initial_relation(options, suggested));
    v->status = line(box, suggested.empty() ? "" : "已按与户主关系预填：" + suggested, color("muted"), 11);
    entry(box, "备注", v->fields, "remark");

    // The candidates and choices are copied into the command, so it works on the same lists that
    // the boxes were filled from.
    v->save =
        primary_btn(v->shell.card, "保存关联", [&page, life = page.life(), v, rid, candidates, choices, refresh_win] {
            // The page can go while the dialog is still there; `page` is a plain reference and
            // must not be used after that.
            if (!life.alive()) return;
            const auto it = std::find(choices.begin(), choices.end(), v->candidate->value());
            if (it == choices.end()) return show_failure(v->shell.window, "请选择关联人");
            const Json& chosen = candidates[static_cast<std::size_t>(it - choices.begin())];
            // The fields are read here on the Tk thread and the worker gets a finished body, so it
            // never touches a widget.
            const Json body{{"related_id", chosen.value("id", Json())},
                            {"relation", trim(v->relation->value())},
                            {"remark", field_text(v->fields, "remark")},
                            {"create_reverse", true}};
            save_from_form(
                page, v->shell, v->save, [rid, body] { return api().post(rid_path(rid) + "/family-links", body); },
                [&page, v, rid, refresh_win](const Json&) {
                    // Must be read before close(), after which the window never exists. It tells a
                    // dialog the clerk left open from one closed during the save.
                    const bool open = v->shell.window.exists();
                    v->shell.close();
                    page_message(page, "完成", "已关联（并自动写入对方反向关系）");
                    // The link is saved and reported in both cases, but the card is opened again
                    // only for a clerk who was still in the dialog.
                    if (open) reopen_card(page, rid, refresh_win);
                },
                {.closes = false});
        });
}

// Writes each suggestion in turn on a worker thread; the number written, or the first failure
// (the links before it stay).
void write_each(MainPage& page, const std::shared_ptr<SmartLinkView>& v, std::int64_t rid, Json picked,
                const tk::Widget& refresh_win) {
    // All checked suggestions go out in one worker task, one request after another, rather than as
    // separate tasks.
    save_from_form(
        page, v->shell, v->write_checked,
        [rid, picked] {
            for (const Json& s : picked)
                api().post(rid_path(rid) + "/family-links", Json{{"related_id", s.value("related_id", Json())},
                                                                 {"relation", s.value("relation", Json(""))},
                                                                 {"remark", "智能关联（与户主关系）"},
                                                                 {"create_reverse", true}});
            // Reached only when no request threw, so the size equals the number of links written.
            return picked.size();
        },
        [&page, rid, refresh_win](std::size_t written) {
            page_message(page, "完成", "已写入 " + std::to_string(written) + " 条关联");
            reopen_card(page, rid, refresh_win);
        });
}

// Completes the suggestion dialog. The check boxes are appended in the order of the suggestions,
// one for each, and the write command relies on equal indexes; skipping a suggestion in the loop
// would shift the following ones.
void fill_suggestions(MainPage& page, const std::shared_ptr<SmartLinkView>& v, std::int64_t rid, const Json& answer,
                      const tk::Widget& refresh_win) {
    const Json suggestions = answer.value("suggestions", Json::array());
    if (suggestions.empty()) {
        v->status.configure({"-text", "暂无新的可推断关联。\n请确认本户成员已填写「与户主关系」（户主/配偶/子/女/父/母等）。",
                             "-foreground", color("ink")});
        return;
    }
    v->status.configure({"-text", "建议新增 " + std::to_string(suggestions.size()) + " 条（已有绑定不会改动）。请勾选后写入：",
                         "-foreground", color("ink")});
    for (const Json& s : suggestions) {
        // Boxes start checked, so the clerk unticks what should not be written.
        tk::CheckBox check(v->shell.box, suggestion_line(s), true, {}, "panel");
        check.widget().pack({"-anchor", "w", "-padx", 14, "-pady", 2});
        v->checks.push_back(check);
    }
    const tk::Widget footer = dialog_footer(v->shell.card);
    const tk::FlowRow row(footer);
    row.widget().grid({"-row", 0, "-column", 0, "-sticky", "ew", "-padx", 18, "-pady", 12});
    v->write_checked = list_button(row.widget(), "写入勾选", ListButtonStyle::accent, 110, [&page, v, rid, suggestions, refresh_win] {
        Json picked = Json::array();
        // The boxes are read at the click, not earlier: with three suggestions and the second
        // unticked, picked holds the first and third.
        for (std::size_t i = 0; i < v->checks.size(); ++i)
            if (v->checks[i].checked()) picked.push_back(suggestions[i]);
        // An empty selection is stopped here, since it would otherwise run a save without a
        // request and report 0 links. The dialog stays open for another choice.
        if (picked.empty())
            return tk::show_message(page.rt(), {.title = "提示", .text = "请至少勾选一条", .icon = "warning", .type = "ok",
                                                .parent = v->shell.window.path()}),
                   void();
        write_each(page, v, rid, std::move(picked), refresh_win);
    });
    row.add(v->write_checked);
    // This button ignores the check boxes: the service works out the suggestions again and writes
    // them itself. The number reported therefore comes from its answer and can differ from the
    // count shown above.
    v->write_all = list_button(row.widget(), "全部写入", ListButtonStyle::dark, 110, [&page, v, rid, refresh_win] {
        save_from_form(
            page, v->shell, v->write_all,
            [rid] { return api().post(rid_path(rid) + "/family-links/smart-suggest?apply=true", Json::object()); },
            [&page, rid, refresh_win](const Json& answer) {
                page_message(page, "完成", "已写入 " + record_text(answer, "created") + " 条关联");
                reopen_card(page, rid, refresh_win);
            });
    });
    row.add(v->write_all);
}

}  // namespace

// Returns while the candidates are still loading, so the combo boxes and the save button are not
// there yet; the callback holds the same view and fills it in later.
std::shared_ptr<FamilyLinkView> family_link_dialog(MainPage& page, std::int64_t rid, tk::Widget refresh_win) {
    auto v = std::make_shared<FamilyLinkView>();
    v->shell = dialog_shell(page, "手动关联家人", "520x460");
    v->status = line(v->shell.box, "加载候选人…", color("muted"));
    load_into(page, v->shell, v->status, [rid] { return api().get(rid_path(rid) + "/family", {{"online", "true"}}); },
              [&page, v, rid, refresh_win](const Json& family) { fill_link_choices(page, v, rid, family, refresh_win); });
    return v;
}

void family_unlink(MainPage& page, std::int64_t link_id, std::int64_t rid, tk::Widget refresh_win, tk::Widget button) {
    if (!tk::ask_to_destroy(page.rt(), {.title = "确认", .text = "取消该亲属关联？（对方反向关联一并取消）", .icon = "question",
                                        .parent = live(refresh_win) ? refresh_win.path() : std::string()}))
        return;
    // The text is taken before it is replaced, so that the callback can give the button back its
    // own wording.
    const std::string label = live(button) ? button.cget("-text") : std::string();
    if (live(button)) button.configure({"-state", "disabled", "-text", "取消中…"});
    page.run_async([link_id] { return api().del("/api/family-links/" + std::to_string(link_id)); },
                   [&page, rid, refresh_win, button, label](tk::Result<Json> r) {
                       // The card with its button may have been closed during the request, hence
                       // the second check.
                       if (live(button)) button.configure({"-state", "normal", "-text", label});
                       // The link still stands after a failure, so the card stays as it is;
                       // without a live card the message goes over the main window.
                       if (!r.ok()) return show_failure(live(refresh_win) ? refresh_win : page.widget(), zh_err(r.error()));
                       // A card closed meanwhile is not opened again: the clerk is told instead.
                       if (!refresh_win.path().empty() && !live(refresh_win))
                           return page_message(page, "完成", "已取消亲属关联");
                       // Gets here with a live card, which is replaced, or with none given at all,
                       // in which case the resident's card is simply opened.
                       reopen_card(page, rid, refresh_win);
                   });
}

std::shared_ptr<SmartLinkView> family_smart_link_dialog(MainPage& page, std::int64_t rid, tk::Widget refresh_win) {
    auto v = std::make_shared<SmartLinkView>();
    v->shell = dialog_shell(page, "智能关联", "560x520");
    v->status = line(v->shell.box, "正在根据「与户主关系」生成建议…", color("muted"));
    // With apply=false the answer is just a list to choose from; the write buttons send their own
    // requests later.
    load_into(page, v->shell, v->status,
              [rid] { return api().post(rid_path(rid) + "/family-links/smart-suggest?apply=false", Json::object()); },
              [&page, v, rid, refresh_win](const Json& answer) { fill_suggestions(page, v, rid, answer, refresh_win); });
    return v;
}

// Opens the benefit form with the person's name and id number filled in. Unlike the link dialogs
// it loads nothing, so the whole form exists on return.
BenefitView add_benefit_dialog(MainPage& page, std::int64_t rid, const Json& person, tk::Widget refresh_win) {
    BenefitView v;
    v.shell = dialog_shell(page, "登记待遇", "680x520");
    FormColumns columns(v.shell.box);
    constexpr int width = FormColumns::kEntryWidth;
    entry(columns.next(), "姓名", v.fields, "name", width);
    entry(columns.next(), "身份证", v.fields, "id_card", width);
    v.fields.at("name").set(record_text(person, "name"));
    v.fields.at("id_card").set(record_text(person, "id_card"));
    const tk::ComboBox type = labelled_combo(columns.next(), "待遇类型", benefit_type_choices(), true, {}, width);
    type.set("其他待遇");
    // The combo box is not made by entry(), so it is registered by hand; without this the body
    // would find no type text and fall back to 其他待遇.
    v.fields["type"] = Field{type.widget()};
    for (const auto& [key, label] : {std::pair{"category", "类别/明细"}, std::pair{"amount", "金额"},
                                     std::pair{"start_date", "开始日期(YYYY-MM-DD)"},
                                     std::pair{"end_date", "结束日期(空=仍在享受)"}, std::pair{"year", "年度(种田补贴)"},
                                     std::pair{"remark", "备注"}})
        entry(columns.next(), label, v.fields, key, width);
    // The button is made by the call that takes its command: the command finds it here.
    const auto save = std::make_shared<tk::Widget>();
    // v.fields is copied into the command at this point, so a field added further down would be
    // missing from the body.
    v.save = primary_btn(v.shell.card, "保存",
                         [&page, life = page.life(), shell = v.shell, fields = v.fields, rid, refresh_win, save] {
                             if (!life.alive()) return;
                             Json body;
                             // Numbers and dates are checked before anything is sent: an amount
                             // such as "abc" shows its message over the form, and the entries stay
                             // for correction.
                             try {
                                 body = benefit_body(rid, field_texts(fields));
                             } catch (const std::exception& e) {
                                 return show_failure(shell.window, zh_err(e.what()));
                             }
                             save_from_form(
                                 page, shell, *save, [body] { return api().post("/api/benefits", body); },
                                 [&page, shell, rid, refresh_win](const Json&) {
                                     // Taken before close() for the same reason as in the manual
                                     // link dialog.
                                     const bool open = shell.window.exists();
                                     shell.close();
                                     page_message(page, "完成", "已登记待遇");
                                     // Only when opened from a card, and only while the dialog was still open.
                                     if (open && !refresh_win.path().empty()) reopen_card(page, rid, refresh_win);
                                 },
                                 {.closes = false});
                         });
    *save = v.save;
    return v;
}

}  // namespace vamor::client
