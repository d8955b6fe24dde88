/*
 * Puts an edit button beside a chip on a person card and saves the single value behind it.
 * attach_pen decides whether a row gets the button, the button opens pen_editor, and the dialog's
 * save runs save_pen on a worker through save_from_form. After a success the callback reloads the
 * lists if a household's head was renamed, then opens the dossier or card again. Failures in
 * attaching, saving or reopening are also written through `proof`.
 */
#include "client/pages/households_residents/card_pens.hpp"

#include "client/extensions.hpp"
#include "client/http_client.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/look.hpp"
#include "client/pages/households_residents/dossier_model.hpp"
#include "client/pages/households_residents/household_windows.hpp"
#include "client/pages/households_residents/window_parts.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/inputs.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/runtime.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

constexpr const char* kProof = "_vamor_resident_card_pen.txt";

void proof(const std::string& message) { append_proof(kProof, message, ProofFolders::bundle); }

tk::Widget label_of(const tk::Widget& parent, const std::string& text, int size, const std::string& fg) {
    return tk::create(parent, "label",
                      {"-text", text, "-font", parent.rt().font(font(size)), "-foreground", color(fg), "-background",
                       color("panel"), "-anchor", "w", "-justify", "left"});
}

// Writes the change; runs on a worker thread. True when the household's 户主 changed with it (the
// head renamed): the name shows in the household list too.
bool save_pen(const PenField& pen, const std::string& value, std::optional<std::int64_t> rid,
              std::optional<std::int64_t> hid) {
    // The ids are dereferenced untested: `hid` must be set for a household pen and `rid` for any
    // other. attach_pen makes no button where the needed one is missing.
    if (pen.household) {
        api().put("/api/households/" + std::to_string(*hid) + "/land-area", pen_land_body(value));
        return false;
    }
    const std::string path = "/api/residents/" + std::to_string(*rid);
    // The PUT carries the other resident keys too, so they are taken from a record read just
    // before it, not from what the card showed when it was drawn.
    const Json answer = api().get(path, {{"online", "true"}});
    const auto record = pen_resident_record(answer);
    if (!record) throw std::runtime_error("读取居民失败");
    api().put(path, pen_resident_body(*record, answer.value("specials", Json::object()), pen.field, value));
    // Judged on the record as read before the PUT, which still holds the old name to compare with.
    if (!pen_renames_head(*record, pen.field, value)) return false;
    // The id is there: pen_renames_head is true only for a record with a household_id.
    const std::string household = "/api/households/" + std::to_string(*id_of(*record, "household_id"));
    try {
        const Json dossier = api().get(household + "/dossier", {{"online", "true"}, {"lite", "true"}});
        api().put(household, pen_household_body(dossier.value("household", Json::object()), value));
    } catch (const std::exception& e) {
        // The resident is already saved by now and stays so. The separate text tells the user that
        // only the household's half is missing.
        throw std::runtime_error("姓名已更新，但户籍户的户主姓名未能随之修改：" + zh_err(e.what()));
    }
    return true;
}

}  // namespace

std::optional<PenEditorView> pen_editor(MainPage& page, const tk::Widget& win, const std::string& label,
                                        const PenField& pen, const std::string& current,
                                        std::optional<std::int64_t> rid, std::optional<std::int64_t> hid) {
    tk::Runtime& rt = page.rt();
    if (!page.can_write) {
        tk::show_message(rt, {.title = "提示", .text = "当前账号无写入权限", .icon = "info", .type = "ok", .parent = win.path()});
        return std::nullopt;
    }
    // Framed and titled like every other dialog: without a window manager it must not pass for
    // part of the card beneath it.
    const DialogShell shell = dialog_shell(win, "修改" + label, "440x320", false);
    const tk::Widget& w = shell.window;
    label_of(shell.box, "修改「" + label + "」", 13, "ink").pack({"-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({4, 2})});
    label_of(shell.box, "只改这一项，保存后自动刷新人员卡片。", 12, "muted").pack({"-anchor", "w", "-padx", 10});
    const tk::Widget holder = tk::min_box(shell.box, 360, 34);
    holder.pack({"-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({10, 0})});
    // Either branch leaves its widget here, so saving reads both kinds with the same `get`.
    tk::Widget input;
    if (pen.gender) {
        const tk::ComboBox combo(holder, {"男", "女", "未知"}, false, 1);
        combo.set(pen_gender_preset(current));
        tk::fill_box(holder, combo.widget(), combo.text_need());
        input = combo.widget();
    } else {
        input = tk::create(holder, "ttk::entry",
                           {"-style", "Vamor.TEntry", "-font", rt.font(font(12)), "-foreground", color("ink"), "-width", 1});
        input.call({"insert", 0, current});
        tk::fill_box(holder, input);
    }
    const tk::FlowRow bar = action_bar(shell);
    // Filled once list_button has returned; the callback reads it at the click to hand its own
    // button to save_from_form.
    auto save = std::make_shared<tk::Widget>();
    *save = list_button(bar.widget(), "保存", ListButtonStyle::accent, 100, [&page, shell, save, win, input, label, pen, rid, hid] {
        // Read on the Tk thread at the click; the worker receives the plain string.
        const std::string value = trim(input.call({"get"}).text());
        save_from_form(
            page, shell, *save,
            [pen, value, rid, hid] {
                try {
                    return save_pen(pen, value, rid, hid);
                } catch (const std::exception& e) {
                    // Noted here while pen and field are at hand, then thrown on so that
                    // save_from_form still sees the failure.
                    proof("save " + std::string(pen.household ? "household" : "resident") + "." + pen.field +
                          " fail: " + e.what());
                    throw;
                }
            },
            [&page, win, label, rid, hid](bool head_renamed) {
                // The window may have been closed while the save ran; the message then gets no
                // parent.
                tk::show_message(page.rt(), {.title = "完成", .text = "「" + label + "」已更新", .icon = "info",
                                             .type = "ok", .parent = win.exists() ? win.path() : std::string()});
                if (head_renamed) {
                    load_list(page, "households");
                    load_list(page, "residents");
                }
                // The value is stored by this point, so trouble in reopening is only noted and not
                // shown as a failed save.
                try {
                    // A dossier stays, opened again in its place with the new value; a card opens anew.
                    const auto dossier = hid ? page.dossiers.find(*hid) : page.dossiers.end();
                    // Comparing paths tells a pen on the dossier itself from one on a separate
                    // card whose household has its dossier open as well. Without `hid` the lookup
                    // gives end() and the card branch runs.
                    if (dossier != page.dossiers.end() && dossier->second.path() == win.path() && win.exists())
                        open_dossier(page, *hid, rid);
                    else {
                        // The old window goes first, so the card with the former value does not
                        // stay beside the new one. Without `rid` it is just closed.
                        if (win.exists()) win.destroy();
                        if (rid) open_resident_card(page, *rid);
                    }
                } catch (const std::exception& e) {
                    proof(std::string("reload card fail: ") + e.what());
                }
            });
    }, 34);
    bar.add(*save);
    bar.add(list_button(bar.widget(), "取消", ListButtonStyle::soft, 100, [shell] { shell.close(); }, 34));
    rt.call({"focus", input.path()});
    return PenEditorView{w, input};
}

void attach_pen(MainPage& page, const tk::Widget& row, const std::string& label, const std::string& chip_value,
                const Json& person, const tk::Widget& win) {
    // An exception ends here, so a pen that cannot be made costs the row its button and not the
    // rest of the card.
    try {
        const auto pen = pen_field(label);
        if (!pen || !page.can_write || win.path().empty()) return;
        const auto rid = id_of(person), hid = id_of(person, "household_id");
        // A land-area pen on a person without household_id gets no button, nor does a resident pen
        // on a record without an id; save_pen relies on this.
        if (pen->household ? !hid : !rid) return;
        // Taken when the row is built, so the editor starts from the value the chip shows.
        const std::string current = pen_current_value(label, chip_value);
        // The pen is copied into the callback because the optional holding it ends with this
        // function.
        const tk::Widget button = list_button(row, "✎", ListButtonStyle::soft, 28, [&page, win, label, p = *pen, current, rid, hid] {
            pen_editor(page, win, trim(label), p, current, rid, hid);
        }, 26);
        button.pack({"-side", "left", "-padx", tk::Obj::list({4, 0})});
    } catch (const std::exception& e) {
        proof("attach pen fail " + label + ": " + e.what());
    }
}

}  // namespace vamor::client
