#include "client/dialogs.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include "client/field_errors.hpp"
#include "client/http_client.hpp"
#include "client/look.hpp"
#include "client/tk/buttons.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/frames.hpp"
#include "client/tk/input_holders.hpp"
#include "client/tk/inputs.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/modal_window.hpp"
#include "client/tk/runtime.hpp"
#include "client/tk/tcl_error.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

// The footer frame of a dialog card carries this class, so that primary_btn finds it from the card.
constexpr const char* kFooterClass = "VamorDialogFooter";

std::optional<int> positive_int(std::string_view s) {
    const auto v = whole_text(s);
    if (!v || *v <= 0 || *v > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(*v);
}

int int_of(const tk::Runtime& rt, std::initializer_list<tk::Obj> words) {
    try {
        return std::stoi(rt.call(words).text());
    } catch (const std::exception&) {
        return 0;
    }
}

// The background of `parent` where it has one (tk frames and labels), else the panel colour.
std::string surface_of(const tk::Widget& parent) {
    try {
        return parent.cget("-background");
    } catch (const tk::TclError&) {
        return color("panel");
    }
}

// Grows a dialog to the size its content asks for, never shrinking it: at most the largest size
// of fit_dialog_size (the screen less a margin for the panel), placed by the same rule. Its box
// scrolls only beyond that.
void grow_to_form(const tk::Widget& window) {
    tk::Runtime& rt = window.rt();
    const std::string& w = window.path();
    rt.call({"update", "idletasks"});  // the content's request reaches the window level by level
    int width = 0, height = 0, x = 0, y = 0;
    if (std::sscanf(rt.call({"wm", "geometry", w}).text().c_str(), "%dx%d+%d+%d", &width, &height, &x, &y) != 4) return;
    const int want_w = std::max(width, int_of(rt, {"winfo", "reqwidth", w}));
    const int want_h = std::max(height, int_of(rt, {"winfo", "reqheight", w}));
    if (want_w == width && want_h == height) return;
    const DialogPlacement p = fit_dialog_size(int_of(rt, {"winfo", "screenwidth", w}), int_of(rt, {"winfo", "screenheight", w}),
                                              0, 0, want_w, want_h, width, height);
    if (p.width == width && p.height == height) return;
    rt.call({"wm", "geometry", w,
             std::to_string(p.width) + "x" + std::to_string(p.height) + "+" + std::to_string(p.x) + "+" + std::to_string(p.y)});
}

// ---- The open forms and what their fields held when first shown ----

// A form whose close request leave_form_when_asked handles.
struct OpenForm {
    tk::Runtime* rt = nullptr;
    std::string window;
    tk::LifeToken life;                         // the window's
    std::map<std::string, std::string> shown;  // a field's path -> its text when first shown
    bool saving = false;                       // save_from_form's work runs
};

// The open forms of every runtime, the first opened first. Touched on Tk threads only; locked all
// the same, as a registry shared by the process.
class OpenForms {
public:
    std::shared_ptr<OpenForm> find(const tk::Runtime& rt, const std::string& window) {
        const std::lock_guard lock(mutex_);
        drop_gone();
        for (const auto& form : forms_)
            if (form->rt == &rt && form->window == window) return form;
        return nullptr;
    }
    std::shared_ptr<OpenForm> add(const tk::Widget& window) {
        auto form = std::make_shared<OpenForm>(OpenForm{&window.rt(), window.path(), window.life(), {}, false});
        const std::lock_guard lock(mutex_);
        drop_gone();
        forms_.push_back(form);
        return form;
    }
    std::vector<std::shared_ptr<OpenForm>> of(const tk::Runtime& rt) {
        const std::lock_guard lock(mutex_);
        drop_gone();
        std::vector<std::shared_ptr<OpenForm>> out;
        for (const auto& form : forms_)
            if (form->rt == &rt) out.push_back(form);
        return out;
    }

private:
    void drop_gone() {
        std::erase_if(forms_, [](const auto& form) { return !form->life.alive(); });
    }
    std::mutex mutex_;
    std::vector<std::shared_ptr<OpenForm>> forms_;
};

OpenForms& open_forms() {
    static OpenForms forms;
    return forms;
}

std::shared_ptr<OpenForm> form_of(const tk::Widget& window) {
    if (window.path().empty() || !window.exists()) return nullptr;
    return open_forms().find(window.rt(), window.path());
}

// The text of field `w` as the clerk typed it: nothing for a widget that is no field; "" for a
// field that is read only, disabled or shows its placeholder (a read-only entry), which the clerk
// cannot have typed in.
std::optional<std::string> field_input(const tk::Runtime& rt, const std::string& w) {
    const std::string cls = rt.call({"winfo", "class", w}).text();
    const bool themed = cls == "TEntry" || cls == "TCombobox" || cls == "TSpinbox";
    if (!themed && cls != "Entry" && cls != "Spinbox" && cls != "Text") return std::nullopt;
    if (themed) {
        if (rt.call({w, "instate", "disabled"}).text() == "1") return std::string();
        // A read-only combo box is a choice, which the clerk makes.
        if (cls != "TCombobox" && rt.call({w, "instate", "readonly"}).text() == "1") return std::string();
    } else {
        const std::string state = rt.call({w, "cget", "-state"}).text();
        if (state == "disabled" || state == "readonly") return std::string();
    }
    if (cls == "Text") return rt.call({w, "get", "1.0", "end-1c"}).text();
    return rt.call({w, "get"}).text();
}

// The fields of `window` shown now (not those of a window over it), in the order made.
std::vector<std::string> shown_fields(const tk::Runtime& rt, const std::string& window) {
    std::vector<std::string> out, stack{window};
    while (!stack.empty()) {
        const std::string w = stack.back();
        stack.pop_back();
        if (w != window && rt.call({"winfo", "ismapped", w}).text() == "1" && field_input(rt, w)) out.push_back(w);
        const auto children = rt.call({"winfo", "children", w}).elements();
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            if (rt.call({"winfo", "toplevel", *it}).text() == window) stack.push_back(it->text());
    }
    return out;
}

// Field `w` of `form` is shown: the first time, what it holds is what the clerk found there.
void note_shown(OpenForm& form, const std::string& w) {
    if (form.shown.count(w) || w == form.window) return;
    if (const auto text = field_input(*form.rt, w)) form.shown[w] = *text;
}

bool typed_in(const OpenForm& form) {
    for (const auto& [w, before] : form.shown)
        if (form.rt->call({"winfo", "exists", w}).text() == "1")
            if (const auto now = field_input(*form.rt, w); now && *now != before) return true;
    return false;
}

// The close request of a form's window (its close button, and Escape, which does what it does).
void leave_form(const tk::Widget& window) {
    const auto form = form_of(window);
    if (!form) return tk::close_modal(window);
    tk::Runtime& rt = window.rt();
    if (form->saving) return void(rt.call({"bell", "-displayof", window.path()}));
    if (typed_in(*form)) {
        if (!tk::ask_to_destroy(rt, {.title = "确认", .text = "放弃已填写的内容？", .icon = "question", .parent = window.path()}))
            return;
        if (!window.exists() || form->saving) return;
    }
    tk::close_modal(window);
}

// The button that `widget` is, or the one in the box that holds it (a list button's box).
tk::Widget button_of(const tk::Widget& widget) {
    if (widget.path().empty() || !widget.exists()) return {};
    tk::Runtime& rt = widget.rt();
    const auto is_button = [&rt](const std::string& w) {
        const std::string cls = rt.call({"winfo", "class", w}).text();
        return cls == "TButton" || cls == "Button";
    };
    if (is_button(widget.path())) return widget;
    for (const auto& child : rt.call({"winfo", "children", widget.path()}).elements())
        if (is_button(child.text())) return tk::Widget(rt, child.text());
    return {};
}

bool button_enabled(const tk::Widget& b) {
    if (b.rt().call({"winfo", "class", b.path()}).text() == "TButton") return b.call({"instate", "disabled"}).text() == "0";
    return b.cget("-state") != "disabled";
}

// Every enabled button of `window` (not of a window over it).
std::vector<tk::Widget> enabled_buttons(const tk::Widget& window) {
    tk::Runtime& rt = window.rt();
    std::vector<tk::Widget> out;
    std::vector<std::string> stack{window.path()};
    while (!stack.empty()) {
        const std::string w = stack.back();
        stack.pop_back();
        const tk::Widget b = w == window.path() ? tk::Widget() : button_of(tk::Widget(rt, w));
        if (b.path() == w && button_enabled(b)) out.push_back(b);
        for (const auto& child : rt.call({"winfo", "children", w}).elements())
            if (rt.call({"winfo", "toplevel", child}).text() == window.path()) stack.push_back(child.text());
    }
    return out;
}

}  // namespace

DialogPlacement fit_dialog_size(int screen_w, int screen_h, int main_w, int main_h, int pref_w, int pref_h,
                                int min_w, int min_h) {
    if (screen_w <= 0 || screen_h <= 0) screen_w = 1366, screen_h = 768;
    if (main_w >= 600 && main_h >= 400) {
        pref_w = std::min(pref_w, main_w * 94 / 100);
        pref_h = std::min(pref_h, main_h * 92 / 100);
    }
    const int largest_w = std::max(min_w, screen_w - 48), largest_h = std::max(min_h, screen_h - 72);
    DialogPlacement p;
    p.width = std::max(min_w, std::min(pref_w, largest_w));
    p.height = std::max(min_h, std::min(pref_h, largest_h));
    p.x = std::max(0, (screen_w - p.width) / 2);
    p.y = std::max(0, (screen_h - p.height) / 2 - 10);
    p.min_width = std::min(min_w, p.width);
    p.min_height = std::min(min_h, p.height);
    return p;
}

DialogSize parse_dialog_size(std::string_view text) {
    std::string s;
    for (const char c : ascii_lower(text))
        if (c != ' ' && c != '\t') s += c;
    DialogSize d;
    const auto cut = s.find('x');
    if (cut != std::string::npos) {
        const auto w = positive_int(std::string_view(s).substr(0, cut));
        const auto h = positive_int(std::string_view(s).substr(cut + 1));
        if (w && h) d.width = *w, d.height = *h;
    }
    d.min_width = std::min(d.width < 560 ? 360 : 640, d.width);
    d.min_height = d.height < 480 ? std::max(d.height, 360) : std::min(480, d.height);
    return d;
}

void DialogShell::close() const { tk::close_modal(window); }

std::pair<int, int> fit_dialog_geometry(const tk::Widget& main, const tk::Widget& window, int pref_w, int pref_h,
                                        int min_w, int min_h) {
    tk::Runtime& rt = window.rt();
    const int screen_w = int_of(rt, {"winfo", "screenwidth", window.path()});
    const int screen_h = int_of(rt, {"winfo", "screenheight", window.path()});
    int main_w = 0, main_h = 0;
    if (main.exists()) {
        rt.call({"update", "idletasks"});
        main_w = int_of(rt, {"winfo", "width", main.path()});
        main_h = int_of(rt, {"winfo", "height", main.path()});
    }
    const DialogPlacement p = fit_dialog_size(screen_w, screen_h, main_w, main_h, pref_w, pref_h, min_w, min_h);
    const std::string size = std::to_string(p.width) + "x" + std::to_string(p.height);
    try {
        rt.call({"wm", "geometry", window.path(), size + "+" + std::to_string(p.x) + "+" + std::to_string(p.y)});
    } catch (const tk::TclError&) {
        rt.call({"wm", "geometry", window.path(), size});
    }
    rt.call({"wm", "minsize", window.path(), p.min_width, p.min_height});
    return {p.width, p.height};
}

DialogShell dialog_shell(const tk::Widget& main, const std::string& title, std::string_view size, bool fit) {
    const DialogSize d = parse_dialog_size(size);
    // A form wider than the size asked for widens the window; longer ones scroll.
    const tk::ModalWindow modal(main, title, d.width, d.height, "bg", false);
    DialogShell shell;
    shell.window = modal.window();
    leave_form_when_asked(shell.window);
    tk::Runtime& rt = shell.window.rt();
    rt.call({"wm", "resizable", shell.window.path(), 1, 1});
    if (fit)
        fit_dialog_geometry(main, shell.window, d.width, d.height, d.min_width, d.min_height);
    else
        rt.call({"wm", "minsize", shell.window.path(), d.min_width, d.min_height});

    const tk::RoundedFrame card(shell.window,
                                {.fill = "panel", .border = "line", .surface = "bg", .radius = 14, .padding = 5});
    card.widget().pack({"-fill", "both", "-expand", 1, "-padx", 14, "-pady", 14});
    shell.card = card.body();
    tk::create(shell.card, "label",
               {"-text", title, "-font", rt.font(font(16, "bold")), "-foreground", color("ink"), "-background",
                color("panel"), "-anchor", "w"})
        .pack({"-side", "top", "-fill", "x", "-padx", 18, "-pady", tk::Obj::list({16, 6})});
    // Packed before the box, so that a short window squeezes the fields (they scroll), never the button.
    const tk::Widget footer =
        tk::create(shell.card, "frame", {"-class", kFooterClass, "-background", color("panel"), "-height", 64});
    footer.pack({"-side", "bottom", "-fill", "x"});
    // At least 64 px high, more when the button needs it.
    rt.call({"grid", "rowconfigure", footer.path(), 0, "-minsize", 64, "-weight", 1});
    rt.call({"grid", "columnconfigure", footer.path(), 0, "-weight", 1});
    const tk::ScrollFrame box(shell.card, "panel");
    box.widget().pack({"-side", "top", "-fill", "both", "-expand", 1, "-padx", 10, "-pady", tk::Obj::list({0, 8})});
    shell.box = box.body();
    // The form is filled after this returns and may grow later (a block shown by a tick, rows
    // from the service): each time it asks for more height the window grows to show it whole. A
    // window the clerk made lower stays so while the form keeps its height.
    struct Growth {
        int asked = 0;  // the form's height when the window last grew to it
        bool pending = false;
    };
    auto growth = std::make_shared<Growth>();
    box.widget().bind(tk::kContentResized, [window = shell.window, body = shell.box, growth](const auto&) {
        const int asked = int_of(body.rt(), {"winfo", "reqheight", body.path()});
        if (asked <= growth->asked || growth->pending) return;
        growth->pending = true;
        window.rt().ui().defer([window, body, growth] {
            growth->pending = false;
            if (!window.exists()) return;
            growth->asked = int_of(body.rt(), {"winfo", "reqheight", body.path()});
            grow_to_form(window);
        }, window.life());
    });
    return shell;
}

std::optional<std::int64_t> whole_text(std::string_view text) {
    const std::string t = trim(text);
    std::string_view digits = t;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || (digits.front() == '-' && t.front() == '+')) return std::nullopt;
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return v;
}

std::optional<std::int64_t> whole_value(const Json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Beyond ±2^63 a double no longer converts; a fraction is no whole number.
        if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    if (value.is_string()) return whole_text(value.get<std::string>());
    return std::nullopt;
}

std::optional<std::int64_t> id_in_text(std::string_view text) {
    const auto v = whole_text(text);
    return v && *v > 0 ? v : std::nullopt;
}

std::optional<std::int64_t> id_of(const Json& record, const std::string& key) {
    if (!record.is_object()) return std::nullopt;
    const auto it = record.find(key);
    if (it == record.end()) return std::nullopt;
    const auto v = whole_value(*it);
    return v && *v > 0 ? v : std::nullopt;
}

std::string Field::text() const { return widget.call({"get"}).text(); }

void Field::set(const std::string& text) const {
    if (widget.rt().call({"winfo", "class", widget.path()}).text() == "TCombobox") {
        widget.call({"set", text});
        return;
    }
    widget.call({"delete", 0, "end"});
    widget.call({"insert", 0, text});
}

std::string field_text(const FieldMap& fields, const std::string& key) {
    const auto it = fields.find(key);
    return it == fields.end() ? std::string() : trim(it->second.text());
}

std::map<std::string, std::string> field_texts(const FieldMap& fields) {
    std::map<std::string, std::string> out;
    for (const auto& [key, field] : fields) out[key] = trim(field.text());
    return out;
}

namespace {

// The class of a FormColumns cell whose label stands beside its input.
constexpr const char* kBesideCellClass = "VamorFormCellBeside";
// Left of a label beside its input, which has no padding of its own: its text starts where the
// text of a section title does.
constexpr int kBesideLabelIndent = 12;

bool labels_beside(const tk::Widget& cell) {
    return cell.rt().call({"winfo", "class", cell.path()}).text() == kBesideCellClass;
}

// A label too wide for its place beside the input goes on two lines, broken before its hint in
// brackets ("供养方式" over "(集中/分散)") rather than wherever the width runs out.
std::string broken_before_hint(const tk::Widget& label, const std::string& text) {
    const std::size_t hint = std::min(text.find('('), text.find("（"));
    if (hint == 0 || hint == std::string::npos) return text;
    const std::string width =
        label.rt().call({"font", "measure", label.cget("-font"), "-displayof", label.path(), text}).text();
    return std::stoi(width) > FormColumns::kBesideLabelWidth ? text.substr(0, hint) + "\n" + text.substr(hint) : text;
}

}  // namespace

tk::Widget field_label(const tk::Widget& parent, const std::string& text) {
    tk::Widget label = tk::create(parent, "label",
                                  {"-text", text, "-font", parent.rt().font(font(12)), "-foreground", color("ink2"),
                                   "-background", surface_of(parent), "-anchor", "w", "-justify", "left"});
    if (labels_beside(parent)) {
        // No padding of its own: a label as wide as the column leaves its input where the others stand.
        label.configure({"-text", broken_before_hint(label, text), "-wraplength", FormColumns::kBesideLabelWidth,
                         "-padx", 0, "-borderwidth", 0});
        label.grid(
            {"-row", 0, "-column", 0, "-sticky", "w", "-padx", tk::Obj::list({kBesideLabelIndent, 0}), "-pady", 3});
    } else {
        label.pack({"-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({8, 0})});
    }
    return label;
}

void place_input(const tk::Widget& cell, const tk::Widget& input) {
    if (labels_beside(cell))
        input.grid({"-row", 0, "-column", 1, "-sticky", "w", "-padx", tk::Obj::list({8, 10}), "-pady", 3});
    else
        input.pack({"-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({4, 0})});
}

tk::Widget section_title(const tk::Widget& parent, const std::string& text) {
    tk::Widget label = tk::create(parent, "label",
                                  {"-text", text, "-font", parent.rt().font(font(13, "bold")), "-foreground",
                                   color("accent"), "-background", surface_of(parent), "-anchor", "w"});
    label.pack({"-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({14, 2})});
    return label;
}

void entry(const tk::Widget& parent, const std::string& label, FieldMap& fields, const std::string& key, int width) {
    field_label(parent, label);
    const tk::Widget holder = tk::min_box(parent, width, 34);
    place_input(parent, holder);
    tk::Widget input = tk::create(holder, "ttk::entry",
                                  {"-style", "Vamor.TEntry", "-font", parent.rt().font(font(11)), "-foreground",
                                   color("ink"), "-width", 1});
    tk::fill_box(holder, input);
    fields[key] = Field{input};
}

void choice(const tk::Widget& parent, const std::string& label, FieldMap& fields, const std::string& key,
            const std::vector<std::string>& values, const std::string& preset, int width) {
    field_label(parent, label);
    const tk::Widget holder = tk::min_box(parent, width, 34);
    place_input(parent, holder);
    const tk::ComboBox combo(holder, values, false, 1);
    tk::fill_box(holder, combo.widget(), combo.text_need());
    combo.set(preset);
    fields[key] = Field{combo.widget()};
}

FormColumns::FormColumns(const tk::Widget& parent, int columns, Labels labels)
    : frame_(tk::create(parent, "frame", {"-background", surface_of(parent)})),
      columns_(std::max(1, columns)),
      labels_(labels) {
    frame_.pack({"-anchor", "w", "-fill", "x"});
    // Labels over their inputs share the width alike; beside them, a column keeps what its widest
    // cell asks (the labels' own width aligns the inputs), so a choice widened by its texts takes
    // no more than its own column.
    for (int column = 0; column < columns_; ++column)
        if (labels_ == Labels::over)
            frame_.rt().call({"grid", "columnconfigure", frame_.path(), column, "-weight", 1, "-uniform", "field"});
        else
            frame_.rt().call({"grid", "columnconfigure", frame_.path(), column, "-weight", 1});
}

tk::Widget FormColumns::next(int span) {
    span = std::clamp(span, 1, columns_);
    if (cells_ % columns_ + span > columns_) cells_ += columns_ - cells_ % columns_;  // too wide: the next row
    const bool beside = labels_ == Labels::beside;
    const std::string bg = frame_.cget("-background");
    tk::Widget cell = beside ? tk::create(frame_, "frame", {"-class", kBesideCellClass, "-background", bg})
                             : tk::create(frame_, "frame", {"-background", bg});
    cell.grid({"-row", cells_ / columns_, "-column", cells_ % columns_, "-columnspan", span, "-sticky", "nw"});
    if (beside)
        cell.rt().call({"grid", "columnconfigure", cell.path(), 0, "-minsize", kBesideLabelWidth + kBesideLabelIndent});
    cells_ += span;
    return cell;
}

PickSides pick_sides(const tk::Widget& parent) {
    tk::Runtime& rt = parent.rt();
    const std::string bg = surface_of(parent);
    const tk::Widget sides = tk::create(parent, "frame", {"-background", bg});
    sides.pack({"-anchor", "w", "-fill", "x"});
    PickSides out{tk::create(sides, "frame", {"-background", bg}), tk::create(sides, "frame", {"-background", bg})};
    out.left.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
    out.right.grid({"-row", 0, "-column", 1, "-sticky", "nw"});
    rt.call({"grid", "columnconfigure", sides.path(), 0, "-weight", 1});
    rt.call({"grid", "rowconfigure", sides.path(), 0, "-weight", 1});
    return out;
}

tk::Widget dialog_footer(const tk::Widget& card) {
    tk::Runtime& rt = card.rt();
    for (const auto& child : rt.call({"winfo", "children", card.path()}).elements())
        if (rt.call({"winfo", "class", child}).text() == kFooterClass) return tk::Widget(rt, child.text());
    return card;
}

tk::Widget primary_btn(const tk::Widget& parent, const std::string& text, std::function<void()> command) {
    tk::Runtime& rt = parent.rt();
    const tk::Widget target = dialog_footer(parent);
    rt.call({"ttk::style", "configure", "Dialog.Primary.Vamor.TButton", "-font", rt.font(font(13, "bold"))});
    const tk::Widget holder = tk::min_box(target, 1, 40);
    tk::Widget button = tk::make_button(holder, text, std::move(command));
    button.configure({"-style", "Dialog.Primary.Vamor.TButton"});
    tk::fill_box(holder, button);
    if (target.path() == parent.path())
        holder.pack({"-fill", "x", "-padx", 18, "-pady", 12});
    else  // the footer: 12 px above and below the button, however tall the button needs to be
        holder.grid({"-row", 0, "-column", 0, "-sticky", "ew", "-padx", 18, "-pady", 12});
    return button;
}

void leave_form_when_asked(const tk::Widget& window) {
    tk::Runtime& rt = window.rt();
    auto form = form_of(window);
    if (!form) {
        form = open_forms().add(window);
        // A field's first <Map> reaches the bindings of its window's tag too.
        window.bind_beside(window.path(), "<Map>", [form](const std::vector<std::string>& mapped) {
            if (!mapped.empty() && form->rt->call({"winfo", "exists", mapped.front()}).text() == "1")
                note_shown(*form, mapped.front());
        }, "%W");
    }
    // Fields shown before this call hold what the form was built with.
    for (const auto& w : shown_fields(rt, window.path())) note_shown(*form, w);
    rt.call({"wm", "protocol", window.path(), "WM_DELETE_WINDOW",
             tk::Obj::list({window.command([window](const auto&) { leave_form(window); })})});
}

std::vector<std::string> forms_with_typed_input(tk::Runtime& rt) {
    std::vector<std::string> titles;
    for (const auto& form : open_forms().of(rt))
        if (rt.call({"winfo", "exists", form->window}).text() == "1" && typed_in(*form))
            titles.push_back(rt.call({"wm", "title", form->window}).text());
    return titles;
}

namespace form_saving {

Run start(const DialogShell& shell, const tk::Widget& button, const std::string& working) {
    Run run{.shell = shell, .button = button_of(button), .text = {}, .disabled = {}};
    if (!shell.window.exists()) return run;
    run.disabled = enabled_buttons(shell.window);
    for (const tk::Widget& b : run.disabled) b.configure({"-state", "disabled"});
    if (!run.button.path().empty()) {
        run.text = run.button.cget("-text");
        run.button.configure({"-state", "disabled", "-text", working});
    }
    if (const auto form = form_of(shell.window)) form->saving = true;
    return run;
}

void stop(const Run& run) {
    if (!run.shell.window.exists()) return;
    if (const auto form = form_of(run.shell.window)) form->saving = false;
    if (run.button.exists()) run.button.configure({"-text", run.text});
    for (const tk::Widget& b : run.disabled)
        if (b.exists()) b.configure({"-state", "normal"});
}

void failed(const Run& run, const std::string& named, const std::exception_ptr& error, const FieldMap& fields) {
    // Also when the form went meanwhile: nothing was saved.
    show_form_failure(run.shell.window, error, fields, named);
}

void kept(const Run& run) {
    const auto form = form_of(run.shell.window);
    if (!form) return;
    form->shown.clear();
    for (const auto& w : shown_fields(run.shell.window.rt(), run.shell.window.path())) note_shown(*form, w);
}

}  // namespace form_saving

void show_failure(const tk::Widget& window, const std::string& text, const std::string& title) {
    tk::show_message(window.rt(), {.title = title,
                                   .text = text,
                                   .icon = "error",
                                   .type = "ok",
                                   .parent = window.exists() ? window.path() : std::string()});
}

void show_field_failure(const tk::Widget& window, const tk::Widget& field, const std::string& text,
                        const std::string& title) {
    // Before the box too: the box gives the keyboard back to where it found it.
    tk::keyboard_to(field);
    show_failure(window, text, title);
    tk::keyboard_to(field);
}

const Field* failed_field(const FieldMap& fields, const std::exception_ptr& error) {
    std::string key;
    try {
        if (error) std::rethrow_exception(error);
    } catch (const FormError& e) {
        key = e.field();
    } catch (const ApiError& e) {
        key = e.field();
    } catch (...) {
    }
    if (key.empty()) return nullptr;
    if (const auto it = fields.find(key); it != fields.end()) return &it->second;
    if (key.ends_with("_id"))
        if (const auto it = fields.find(key.substr(0, key.size() - 3)); it != fields.end()) return &it->second;
    return nullptr;
}

void show_form_failure(const tk::Widget& window, const std::exception_ptr& error, const FieldMap& fields,
                       const std::string& named) {
    std::string text = "未知错误";
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
    }
    if (const Field* field = failed_field(fields, error))
        return show_field_failure(window, field->widget, named + zh_err(text));
    show_failure(window, named + zh_err(text));
}

void simple_form(const tk::Widget& main, const std::string& title,
                 const std::vector<std::pair<std::string, std::string>>& fields,
                 std::function<Json(const Json& body)> submit, std::function<void(const Json& answer)> after) {
    const DialogShell shell = dialog_shell(main, title, "480x460");
    auto inputs = std::make_shared<FieldMap>();
    for (const auto& [key, label] : fields) entry(shell.box, label, *inputs, key);
    std::vector<std::string> keys;
    for (const auto& [key, label] : fields) keys.push_back(key);
    // The button is made by the call that takes its command: the command finds it here.
    const auto save = std::make_shared<tk::Widget>();
    *save = primary_btn(shell.card, "保存", [main, shell, inputs, keys, save, submit = std::move(submit), after = std::move(after)] {
        Json body = Json::object();
        for (const auto& key : keys) body[key] = field_text(*inputs, key);
        save_from_form(main.life(), shell, *save, [submit, body] { return submit(body); },
                       [after](const Json& answer) {
                           if (after) after(answer);
                       },
                       {.fields = *inputs});
    });
}

}  // namespace vamor::client
