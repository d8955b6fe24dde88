// The modal dialog frame that every form of the client is built in (a rounded card with a bold
// title, a scrolling box of labelled fields and a fixed footer for the main button), its size
// rules, and the small helpers that forms use: labelled entries, the main button, the simple form.
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "client/tk/runtime.hpp"
#include "client/tk/widget.hpp"
#include "common/json.hpp"

namespace vamor::client {

// The main page (the shell's MainPage, which owns the main window) in place of its widget(): the
// dialogs below are placed over that widget and need nothing else of the page. The page type must
// be complete where such a call is made.
template <class Page>
concept MainWindowPage = !std::same_as<std::remove_cvref_t<Page>, tk::Widget>;

// ---- Size rules (pure) ---------------------------------------------------------------------------

struct DialogPlacement {
    int width = 0, height = 0;
    int x = 0, y = 0;
    int min_width = 0, min_height = 0;  // the window's minimum size
};

// Where a dialog of the preferred size goes on a screen of screen_w × screen_h (0 = unknown, read as
// 1366 × 768) while the main page measures main_w × main_h: capped at 94 % × 92 % of a main page
// of at least 600 × 400, kept 48 × 72 px inside the screen, never below the minimums, centred 10 px
// above the middle of the screen.
DialogPlacement fit_dialog_size(int screen_w, int screen_h, int main_w, int main_h, int pref_w, int pref_h,
                                int min_w = 420, int min_h = 320);

struct DialogSize {
    int width = 520, height = 680;
    int min_width = 360, min_height = 480;
};
// Reads "WxH" (case and blanks ignored; 520x680 when unreadable) and derives the minimum size:
// width 360 below 560 px else 640, height the full height below 480 px (at least 360) else 480,
// neither above the size itself.
DialogSize parse_dialog_size(std::string_view text);

// ---- Dialog frame ----------------------------------------------------------------------------------

struct DialogShell {
    tk::Widget window;  // modal top-level window (holds the input grab while open)
    tk::Widget card;    // the card's inner frame; its footer takes the main button
    tk::Widget box;     // the scrolling frame that forms fill with fields
    // Releases the grab, destroys the window and gives the input back to the window that held it
    // before (nothing when it is gone). The program's own close: it asks nothing.
    void close() const;
};

// Applies fit_dialog_size to `window` with the screen's size and the current size of `main` (the
// main page's widget); gives the (width, height) set.
std::pair<int, int> fit_dialog_geometry(const tk::Widget& main, const tk::Widget& window, int pref_w, int pref_h,
                                        int min_w = 420, int min_h = 320);
template <MainWindowPage Page>
std::pair<int, int> fit_dialog_geometry(const Page& page, const tk::Widget& window, int pref_w, int pref_h,
                                        int min_w = 420, int min_h = 320) {
    return fit_dialog_geometry(page.widget(), window, pref_w, pref_h, min_w, min_h);
}

// Opens the frame titled `title` over `main`. `fit` places it by fit_dialog_geometry, else it gets
// exactly the parsed size; either way with the minimum size of parse_dialog_size. Its close button
// and Escape leave it as leave_form_when_asked says.
DialogShell dialog_shell(const tk::Widget& main, const std::string& title, std::string_view size = "520x680",
                         bool fit = true);
template <MainWindowPage Page>
DialogShell dialog_shell(const Page& page, const std::string& title, std::string_view size = "520x680",
                         bool fit = true) {
    return dialog_shell(page.widget(), title, size, fit);
}

// ---- Fields --------------------------------------------------------------------------------------

// An input of a form: a ttk entry or combo box, read and written as plain text.
struct Field {
    tk::Widget widget;
    std::string text() const;  // as typed
    void set(const std::string& text) const;
};
using FieldMap = std::map<std::string, Field>;

// The trimmed text of `key`, "" when the form has no such field.
std::string field_text(const FieldMap& fields, const std::string& key);
// Every field's trimmed text by key.
std::map<std::string, std::string> field_texts(const FieldMap& fields);

// A whole number written as text, as a field or a record holds it: an optional sign and ASCII
// digits that fit 64 bits, blanks around them ignored. nullopt for anything else ("", "1.5", "12a").
std::optional<std::int64_t> whole_text(std::string_view text);
// A whole number of a JSON value: an integer, a number without a fraction, or a text as whole_text
// reads it. nullopt for anything else (null, true, 1.5, "abc").
std::optional<std::int64_t> whole_value(const Json& value);
// An id typed in a field or carried by a list row: whole_text when above 0, else nullopt.
std::optional<std::int64_t> id_in_text(std::string_view text);
// The id a record holds under `key`: whole_value when above 0, else nullopt (also for a record
// without the key and for anything that is not a record).
std::optional<std::int64_t> id_of(const Json& record, const std::string& key = "id");

// A label (font 12, ink2) over an entry `width` px wide and 34 px high, stored in `fields` under `key`.
void entry(const tk::Widget& parent, const std::string& label, FieldMap& fields, const std::string& key,
           int width = 420);
// A label over a read-only choice of `values` `width` px wide showing `preset`, stored like entry().
void choice(const tk::Widget& parent, const std::string& label, FieldMap& fields, const std::string& key,
            const std::vector<std::string>& values, const std::string& preset, int width = 420);
// A plain field label like entry()'s, for rows that hold other inputs.
tk::Widget field_label(const tk::Widget& parent, const std::string& text);
// A section heading of a form (font 13 bold, accent).
tk::Widget section_title(const tk::Widget& parent, const std::string& text);

// The fields of a long form in two columns, filled left to right and then down: each cell holds
// a label over its input, as entry() and choice() make them in the cell that next() gives. A form
// that would scroll at 1280×720 when stacked fits in about half the height; one still too long
// for that takes three columns of narrower inputs. The longest forms put each label beside its
// input, one line a field: three such pairs to a row need a dialog about 1100-1200 px wide.
class FormColumns {
public:
    static constexpr int kEntryWidth = 280;        // the input width that keeps two columns within 680 px
    static constexpr int kNarrowEntryWidth = 180;  // and three columns
    static constexpr int kBesideLabelWidth = 150;  // with labels beside: a longer label breaks before its hint
    static constexpr int kBesideEntryWidth = 170;
    enum class Labels { over, beside };
    explicit FormColumns(const tk::Widget& parent, int columns = 2, Labels labels = Labels::over);
    tk::Widget next(int span = 1);  // the next cell, `span` columns wide
private:
    tk::Widget frame_;
    int columns_;
    Labels labels_;
    int cells_ = 0;
};

// Puts `input` (an input or a row of them, made in `cell`) under the label that field_label() gave
// the cell, or beside it in a cell of FormColumns with labels beside.
void place_input(const tk::Widget& cell, const tk::Widget& input);

// A picker's body in two sides: the search and list on the left, which stretch to the height of
// the fields on the right (FormColumns fit there).
struct PickSides {
    tk::Widget left, right;
};
PickSides pick_sides(const tk::Widget& parent);

// The footer strip of a dialog card (grid cell 0,0 holds its content), else `card` itself.
tk::Widget dialog_footer(const tk::Widget& card);

// The main button: into the footer of a dialog card when `parent` is one, else into `parent`.
tk::Widget primary_btn(const tk::Widget& parent, const std::string& text, std::function<void()> command);

// ---- Leaving a form ------------------------------------------------------------------------------

// What the close button of a form's window (and Escape, which does what it does) does from now on:
// while the form's work runs (save_from_form) the request is refused with the bell; a form with
// typed input asks ask_to_destroy "放弃已填写的内容？" over itself (Enter answers 否) and stays
// unless the answer is 是; an untouched form closes at once. Typed input is a field (entry, combo
// box, spin box, text) whose text differs from what it held when it was first shown; fields read
// only, disabled or showing their placeholder count as empty. dialog_shell sets it up; other modal
// windows with fields call it once they are built. The window closes as tk::close_modal does.
void leave_form_when_asked(const tk::Widget& window);

// The titles of the open forms with typed input, the first opened first (for a session that ends
// under them: what it leaves unsaved).
std::vector<std::string> forms_with_typed_input(tk::Runtime& rt);

// ---- Saving from a form ----------------------------------------------------------------------------

struct FormSave {
    std::string working = "保存中…";  // the main button's text while the work runs
    // A success closes the form before `done` runs; false: the form stays (`done` closes it, asks
    // over it first or keeps it for the next record), taking what it then holds as untouched.
    bool closes = true;
    std::string failed{};                   // put before the reason in the failure box ("分户失败：")
    std::function<bool()> failure_taken{};  // asked first on a failure: true when it is told elsewhere
    FieldMap fields{};  // the form's inputs: a failure about one of them puts the cursor back there
};

// Runs `work` on a worker for the form of `shell` whose main button `button` (may be an empty
// handle) asked for it. Meanwhile the button reads `how.working`, every button of the form is
// disabled, and its close button and Escape are refused: the window goes on drawing and answering
// and nothing goes out twice. Back on the Tk thread, while `life` lives (the page's), the buttons
// are as before, then: a failure shows as "失败" with how.failed and zh_err's text over the form,
// which stays with what was typed (unless how.failure_taken says it is told elsewhere); a success
// closes the form (how.closes) and runs `done` with what `work` gave (nothing for void), also when
// the form went meanwhile: what was saved is saved.
template <class Work, class Done>
void save_from_form(tk::LifeToken life, const DialogShell& shell, const tk::Widget& button, Work work, Done done,
                    FormSave how = {});
template <MainWindowPage Page, class Work, class Done>
void save_from_form(const Page& page, const DialogShell& shell, const tk::Widget& button, Work work, Done done,
                    FormSave how = {}) {
    save_from_form(page.life(), shell, button, std::move(work), std::move(done), std::move(how));
}

// An error box titled "失败" (or `title`) over `window`.
void show_failure(const tk::Widget& window, const std::string& text, const std::string& title = "失败");

// ---- A failure about one field ---------------------------------------------------------------------

// show_failure about the input `field` of `window`: once the box is answered the cursor is back in
// that input, not on the button that was pressed.
void show_field_failure(const tk::Widget& window, const tk::Widget& field, const std::string& text,
                        const std::string& title = "失败");
// The input of `fields` that the failure `error` is about: the field a FormError names, or the one
// the service refused first (a 422 answer; "group_id" is the input "group"). Null when it names
// none of them.
const Field* failed_field(const FieldMap& fields, const std::exception_ptr& error);
// The box of the failure `error` (its text in Chinese after `named`) of the form whose inputs are
// `fields`, over `window`; a failure about one of its inputs puts the cursor back there
// (show_field_failure).
void show_form_failure(const tk::Widget& window, const std::exception_ptr& error, const FieldMap& fields,
                       const std::string& named = {});

// A 480 × 460 dialog with one entry per (key, label) and the button "保存", which sends
// `submit({key: trimmed text})` through save_from_form (`after` as its `done`).
void simple_form(const tk::Widget& main, const std::string& title,
                 const std::vector<std::pair<std::string, std::string>>& fields,
                 std::function<Json(const Json& body)> submit, std::function<void(const Json& answer)> after);
template <MainWindowPage Page>
void simple_form(const Page& page, const std::string& title, const std::vector<std::pair<std::string, std::string>>& fields,
                 std::function<Json(const Json& body)> submit, std::function<void(const Json& answer)> after) {
    simple_form(page.widget(), title, fields, std::move(submit), std::move(after));
}

// ---- save_from_form's parts --------------------------------------------------------------------

namespace form_saving {
// One save of a form under way: what started it and what it disabled.
struct Run {
    DialogShell shell;
    tk::Widget button;
    std::string text;                  // the button's text before
    std::vector<tk::Widget> disabled;  // the buttons the save disabled
};
// Tk thread: shows the save under way (see save_from_form).
Run start(const DialogShell& shell, const tk::Widget& button, const std::string& working);
// Tk thread: the form as before the save.
void stop(const Run& run);
// Tk thread: the save failed with `error` (what the worker threw): said over the form after
// `named`, as show_form_failure says it.
void failed(const Run& run, const std::string& named, const std::exception_ptr& error, const FieldMap& fields);
// Tk thread: the form stays after a success; what it holds now counts as untouched.
void kept(const Run& run);
}  // namespace form_saving

template <class Work, class Done>
void save_from_form(tk::LifeToken life, const DialogShell& shell, const tk::Widget& button, Work work, Done done,
                    FormSave how) {
    using T = std::invoke_result_t<Work&>;
    auto run = std::make_shared<const form_saving::Run>(form_saving::start(shell, button, how.working));
    shell.window.rt().ui().run_async(
        std::move(work),
        [run, how = std::move(how), done = std::move(done)](tk::Result<T> r) mutable {
            form_saving::stop(*run);
            if (!r.ok()) {
                if (how.failure_taken && how.failure_taken()) return;
                return form_saving::failed(*run, how.failed, r.exception(), how.fields);
            }
            if (how.closes) run->shell.close();
            if constexpr (std::is_void_v<T>)
                done();
            else
                done(std::move(r.value()));
            if (!how.closes) form_saving::kept(*run);
        },
        std::move(life));
}

}  // namespace vamor::client
