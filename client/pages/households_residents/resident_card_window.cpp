// "人员卡片": the resident card window. One background thread per opening loads the resident,
// family and benefits at once, then the lite dossier and the one-card record; the card is rendered
// quickly without the household and again in full, and the history lists are painted last. Every
// render carries the generation it was scheduled under; an older one is dropped.
#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "client/dialogs.hpp"
#include "client/http_client.hpp"
#include "client/list_page/list_page.hpp"
#include "client/list_page/list_page_rows.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/look.hpp"
#include "client/pages/households_residents/dossier_model.hpp"
#include "client/pages/households_residents/family_link_dialogs.hpp"
#include "client/pages/households_residents/history_trio.hpp"
#include "client/pages/households_residents/household_windows.hpp"
#include "client/pages/households_residents/id_photo_panel.hpp"
#include "client/pages/households_residents/person_card.hpp"
#include "client/pages/households_residents/person_card_model.hpp"
#include "client/pages/households_residents/resident_card_model.hpp"
#include "client/pages/households_residents/window_parts.hpp"
#include "client/shell/main_page.hpp"
#include "client/shell/page_catalogue.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/frames.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/runtime.hpp"

namespace vamor::client {
namespace {

// The ideographic space. Here it joins the rows of deceased members, whose text is put together on
// the spot instead of by member_row_text.
constexpr const char* kWide = "\u3000";
constexpr const char* kRowHover = "#E8F3F0";

// What one render shows.
struct CardAnswers {
    // The defaults are empty containers, not null, because the render calls value() and iterates
    // on them without first testing what arrived.
    Json person = Json::object(), specials = Json::object(), family = Json::object(), benefits = Json::array();
    std::optional<Json> head_card, dossier;
    // hh_loading is set in the quick render of a resident with a household, so that it says
    // "loading" and not "no household". pending_extras is set in the full render once a dossier
    // arrived, and makes that render request the history lists.
    bool hh_loading = false, pending_extras = false;
};

// One render's flowing columns.
using Block = std::function<void(const tk::Widget& column, int wrap)>;
// Made afresh by each render. Timers and bindings hold it by shared pointer, so they may still
// reach a state whose widgets are destroyed; they test right_area.exists() before using it.
struct RenderState {
    tk::Widget person_column, right_area;
    PersonCard person_card;
    // In display order. Each block is run again on every re-flow, after its earlier widgets were
    // destroyed with their column, so it must build from captured values alone and keep no widget
    // between runs.
    std::vector<Block> blocks;
    std::vector<tk::Widget> columns;
    // True while the columns are torn down and refilled; a flow started in the middle of that
    // returns at once.
    bool busy = false;
    tk::TimerId pending = 0;
    // Raised by each schedule_flow; a flow carrying an older number does nothing.
    std::uint64_t flow_generation = 0;
    // The layout last built, as "columns/column width/card height/blocks", for example
    // "2/284/360/7". An unforced flow that arrives at the same text leaves the widgets alone.
    std::string signature;
    int person_width = -1;  // last applied in this render
};

// Shared by the loading thread, the posted calls and the button commands, so it can outlive the
// window it describes. Code that runs later must ask alive() before it touches a widget. rid is
// set before the thread starts and only read afterwards.
struct CardWindow {
    DialogShell shell;
    std::int64_t rid = 0;
    tk::LifeToken life, page_life;  // late answers are dropped once the window or the main page is gone
    bool alive() const { return life.alive() && page_life.alive(); }
    // Atomic because the loading thread raises it while posted renders compare against it.
    std::atomic<std::uint64_t> generation{0};  // written by the loading thread only
    tk::Widget loading;
    std::vector<tk::Widget> photo_buttons;  // greyed when the resident cannot be loaded
    tk::Widget history_host;
    std::shared_ptr<RenderState> render;
};
using CardPtr = std::shared_ptr<CardWindow>;

// Clears the body and rebuilds it from one set of answers. It takes them by value because it lays
// the dossier's row for the resident over `a.person` before drawing.
void fill_resident_card(MainPage& page, const CardPtr& w, CardAnswers a);

// ---- Loading (background thread) ----

Json get_or(const std::string& path, const Params& params, Json fallback) {
    // For requests the card can do without: a failure becomes the caller's fallback and that part
    // stays empty. The resident request does not go through here, since its failure has to end the
    // load.
    try {
        return api().get(path, params);
    } catch (const std::exception&) {
        return fallback;
    }
}

// Makes one search at most: by ID card number if there is one, by name only if there is none. A
// number that finds nothing is not followed by a search by name. Only the 20 rows of the requested
// page are compared, and a failed search counts as no card.
std::optional<Json> find_head_card(const Json& person) {
    const auto rid = id_of(person);
    if (!rid) return std::nullopt;
    const std::string number = shown(person, "id_card"), name = shown(person, "name");
    try {
        if (!number.empty())
            return pick_head_card(api().get("/api/head-cards", {{"q", number}, {"page_size", "20"}, {"online", "true"}})
                                      .value("items", Json::array()),
                                  *rid, number, true);
        if (!name.empty())
            return pick_head_card(api().get("/api/head-cards", {{"q", name}, {"page_size", "20"}, {"online", "true"}})
                                      .value("items", Json::array()),
                                  *rid, number, false);
    } catch (const std::exception&) {
    }
    // Reached when number and name are both empty, or when the search failed.
    return std::nullopt;
}

// The resident comes first because the household id, the number and the name for the later
// requests are in it. The quick render waits for family, benefits and one-card record but not for
// the dossier. The thread keeps `w` alive through its copy of the pointer and touches widgets only
// inside calls handed to `post`.
void load_card(MainPage& page, const CardPtr& w) {
    const auto post = page.rt().ui().poster();
    const std::string base = "/api/residents/" + std::to_string(w->rid);
    std::thread([&page, post, w, base] {
        // launch::async is needed: under the default policy a request may be deferred until get(),
        // and the requests would then run one after another.
        const auto later = [](auto fn) { return std::async(std::launch::async, std::move(fn)); };
        // Not wrapped in get_or: an exception is stored in the future and thrown again by
        // resident.get() below.
        auto resident = later([base] { return api().get(base, {{"online", "true"}}); });
        auto family = later([base] { return get_or(base + "/family", {{"online", "true"}}, Json::object()); });
        auto benefits = later([base] { return get_or(base + "/benefits", {}, Json::object()); });
        Json answer;
        try {
            answer = resident.get();
        } catch (const std::exception& e) {
            // Named: the offline list may have offered a resident the service cannot be asked about.
            const std::string message = "人员卡片加载失败：" + zh_err(e.what());
            post([w, message] {
                // Tested inside the posted call, because the window can be closed between posting
                // and running.
                if (!w->alive()) return;
                if (w->loading.exists()) w->loading.configure({"-text", message});
                // Nothing can be uploaded for a resident not loaded.
                for (const tk::Widget& b : w->photo_buttons)
                    if (b.exists()) disable_list_button(b);
                show_failure(w->shell.window, message, "错误");
            });
            // The futures of family and benefits come from std::async, so leaving this scope waits
            // for both requests to end. The message is posted before that and is not held up.
            return;
        }
        CardAnswers a;
        a.person = answer.value("item", Json::object());
        a.specials = answer.value("specials", Json::object());
        const auto hid = card_household_id(a.person);
        // Has no shared state when the resident has no household. Calling get() on such a future
        // is undefined, so the wait below is under `if (hid)` too.
        std::future<Json> dossier;
        if (hid)
            dossier = later([h = *hid] {
                // A failed request gives null, which the is_object() test further down turns into
                // "no dossier".
                return get_or("/api/households/" + std::to_string(h) + "/dossier", {{"online", "true"}, {"lite", "true"}},
                              Json());
            });
        // Started before the waits below, so the search runs beside the dossier request. It gets
        // its own copy of the person.
        auto head_card = later([person = a.person] { return find_head_card(person); });
        a.family = family.get();
        // The list sits under "items". The fallback of the request is an empty object for this
        // reason: value() works on it and yields an empty list.
        a.benefits = benefits.get().value("items", Json::array());
        a.head_card = head_card.get();

        // The number is raised before posting and compared when the call runs. The quick render
        // gets 1 and the full one 2; if the full one is already scheduled when the quick one's
        // turn comes, 1 no longer equals 2 and the quick one is skipped. The lambda is mutable so
        // that the answers can be moved out of it.
        const auto schedule = [&](CardAnswers answers) {
            const std::uint64_t generation = ++w->generation;
            post([&page, w, generation, answers = std::move(answers)]() mutable {
                if (w->alive() && generation == w->generation) fill_resident_card(page, w, std::move(answers));
            });
        };
        // A copy, because `a` is still to be completed with the dossier for the second render.
        CardAnswers quick = a;
        quick.hh_loading = hid.has_value();
        schedule(std::move(quick));
        if (hid) {
            const Json d = dossier.get();
            // An answer without "household" counts as no dossier. The full render then shows the
            // resident as belonging to no household.
            if (d.is_object() && d.contains("household")) a.dossier = d;
            a.pending_extras = a.dossier.has_value();
        }
        schedule(std::move(a));
    }).detach();
}

// ---- Column flow of the right-hand area ----

int pixels(const tk::Runtime& rt, const char* what, const tk::Widget& w) {
    // 0 stands for "cannot be measured": the widget is gone, the call failed or its answer is not
    // a number. Callers compare the result with a lower bound, which covers this case along with
    // the width of 1 that Tk reports before a widget is laid out.
    try {
        return w.exists() ? std::stoi(rt.call({"winfo", what, w.path()}).text()) : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

// Measures the person card and the area, works out the columns, and rebuilds them only if forced
// or if the signature changed. The old columns are destroyed, new ones are gridded, and each block
// is run again in the column flow_blocks gives it.
void flow(const CardPtr& w, const std::shared_ptr<RenderState>& r, bool forced, std::uint64_t generation) {
    if (r->busy || generation != r->flow_generation || !r->right_area.exists()) return;
    tk::Runtime& rt = r->right_area.rt();
    int height = pixels(rt, "reqheight", r->person_card.frame);
    // A card this low has not been laid out yet, so a usual height is assumed; a later flow
    // measures the real one.
    if (height < 120) height = 360;
    int width = pixels(rt, "width", r->right_area);
    // Before the first layout the area has no useful width, so it is estimated from the widgets
    // around it.
    if (width < 120) {
        // The card's width: the window less the ID-photo panel beside it.
        int column = pixels(rt, "width", r->person_column);
        // The 8 equals the person card's padding of 4 on both sides. With a person width of 320
        // and a window card 900 wide: column 328, area 900 - 328 - 60 = 512. If the window card is
        // not laid out either, 600 is taken.
        if (column <= 1) column = (r->person_width > 0 ? r->person_width : 340) + 8;
        const int card = pixels(rt, "width", w->shell.card);
        width = card > 1 ? card - column - 60 : 600;
    }
    // Too narrow for even one column. Columns already standing stay, and the signature is kept, so
    // a later event with more room builds normally.
    if (width < 160) return;
    CardFlow f = card_flow(width, height);
    // Fewer blocks than columns: the blocks share the width.
    f.columns = std::max(1, std::min(f.columns, static_cast<int>(r->blocks.size())));
    // 8 per column is the grid padding of 4 on each side. Width 600 with two columns gives (600 -
    // 16 - 16) / 2 = 284; width 500 with three gives 153, which is raised to 180.
    f.column_width = std::max(180, (width - 16 - 8 * f.columns) / f.columns);
    const std::string signature = std::to_string(f.columns) + "/" + std::to_string(f.column_width) + "/" +
                                  std::to_string(height) + "/" + std::to_string(r->blocks.size());
    if (!forced && signature == r->signature) return;
    r->signature = signature;
    r->busy = true;
    // Destroying a column also destroys the blocks inside it, as Tk removes children with their
    // parent.
    for (const tk::Widget& c : r->columns) c.destroy();
    r->columns.clear();
    for (int c = 0; c < f.columns; ++c) {
        const tk::Widget col = tk::create(r->right_area, "frame", {"-background", color("stat"), "-width", f.column_width});
        col.grid({"-row", 0, "-column", c, "-sticky", "nsew", "-padx", 4, "-pady", 2});
        // Columns of one uniform group with equal weights get equal widths, whatever their
        // contents ask for.
        rt.call({"grid", "columnconfigure", r->right_area.path(), c, "-weight", 1, "-uniform", "flow"});
        r->columns.push_back(col);
    }
    // Grid settings belong to the area and survive the destroyed columns. Going from three columns
    // to two, the third would keep its weight and its group and go on taking a share of the width.
    for (int c = f.columns; c < 3; ++c)
        rt.call({"grid", "columnconfigure", r->right_area.path(), c, "-weight", 0, "-uniform", ""});
    // Asked only after f.columns has been cut to the number of blocks: the results index
    // r->columns, which has exactly that many entries.
    const std::vector<int> where = flow_blocks(static_cast<int>(r->blocks.size()), f);
    // Leaves room for the padding and border of a block: a column of 284 wraps its text at 256.
    const int wrap = std::max(f.column_width - 28, 140);
    for (std::size_t i = 0; i < r->blocks.size(); ++i) r->blocks[i](r->columns[where[i]], wrap);
    r->busy = false;
}

// Gathers a burst of resize events into one flow: each call cancels the waiting timer and starts a
// new one, so an unforced flow runs 180 ms after the last event. The generation also stops a timer
// that cancel() no longer caught. The timer is tied to the life of the area.
void schedule_flow(MainPage& page, const CardPtr& w, const std::shared_ptr<RenderState>& r, bool forced) {
    tk::Dispatcher& ui = page.rt().ui();
    const std::uint64_t generation = ++r->flow_generation;
    ui.cancel(r->pending);
    r->pending = ui.after(forced ? 40 : 180, [w, r, forced, generation] { flow(w, r, forced, generation); },
                          r->right_area.life());
}

// ---- Blocks ----

tk::Widget wrapped_label(const tk::Widget& parent, const std::string& text, int wrap, int size = 12,
                         const std::string& fg = "ink", const std::string& weight = "normal") {
    // The background is read from the parent once, at creation, so the parent must have its colour
    // by then.
    return tk::create(parent, "label",
                      {"-text", text, "-font", parent.rt().font(font(size, weight)), "-foreground", color(fg),
                       "-background", parent.cget("-background"), "-anchor", "w", "-justify", "left", "-wraplength",
                       wrap});
}

// A label of a block: wraps at the column's width as laid out, also before the next flow catches up.
tk::Widget block_label(const tk::Widget& parent, const std::string& text, int wrap, int size = 12,
                       const std::string& fg = "ink", const std::string& weight = "normal") {
    tk::Widget l = wrapped_label(parent, text, wrap, size, fg, weight);
    l.pack({"-anchor", "w", "-fill", "x"});
    tk::wrap_to_width(l);
    return l;
}

Block line_block(const std::string& text, const std::string& fill = "#FFFFFF", int radius = 4, const std::string& border = "",
                 int size = 12, const std::string& fg = "ink", const std::string& weight = "normal") {
    // Everything is captured by value, since the block runs after line_block has returned and
    // again on every re-flow.
    return [=](const tk::Widget& col, int wrap) {
        const tk::RoundedFrame f(col, {.fill = fill, .border = border, .surface = "stat", .radius = radius, .padding = 6});
        block_label(f.body(), text, wrap, size, fg, weight);
        f.widget().pack({"-side", "top", "-fill", "x", "-pady", 2});
    };
}

// A frame whose every part shows a hand and opens `open` on a click; buttons keep their own action.
void clickable_row(const tk::Widget& row, const std::string& fill, const std::function<void()>& open) {
    tk::Runtime& rt = row.rt();
    // Walks the widget tree below the row. Parts added to the row after this call get neither the
    // cursor nor the click, so it has to come after the row is filled.
    std::vector<std::string> stack{row.path()};
    std::vector<std::string> parts;
    while (!stack.empty()) {
        const std::string p = stack.back();
        stack.pop_back();
        const std::string cls = rt.call({"winfo", "class", p}).text();
        // The button's children are left out with it; otherwise a click on a button would also
        // open the row.
        if (cls == "Button" || cls == "TButton") continue;
        parts.push_back(p);
        for (const auto& c : rt.call({"winfo", "children", p}).elements()) stack.push_back(c.text());
    }
    for (const std::string& p : parts) {
        // Tk delivers a click to the widget under the pointer and not to its parent, so a binding
        // on the row alone would miss clicks on its labels.
        const tk::Widget part(rt, p);
        part.configure({"-cursor", "hand2"});
        part.bind("<Button-1>", [open](const auto&) { open(); });
    }
    row.bind("<Enter>", [row, parts](const auto&) {
        for (const auto& p : parts)
            if (row.rt().call({"winfo", "class", p}).text() != "Canvas") row.rt().call({p, "configure", "-background", kRowHover});
    });
    row.bind("<Leave>", [row, parts, fill](const std::vector<std::string>& d) {
        // The pointer went from the row into one of its own children and is still inside it;
        // without this test the highlight would go out over the labels.
        if (!d.empty() && d.front() == "NotifyInferior") return;
        for (const auto& p : parts)
            if (row.rt().call({"winfo", "class", p}).text() != "Canvas") row.rt().call({p, "configure", "-background", fill});
    }, "%d");
}

// Lists the blocks in reading order: household, one-card record, family heading, relatives.
// Nothing is drawn here; flow runs the blocks later, possibly many times, so they capture copies
// of what they need from `a`, which is gone by then.
std::vector<Block> card_blocks(MainPage& page, const CardPtr& w, const CardAnswers& a) {
    std::vector<Block> blocks;
    blocks.push_back(line_block("本户信息", "#FFFFFF", 8, "line", 13, "accent", "bold"));
    if (!a.dossier) {
        blocks.push_back(line_block(a.hh_loading ? "本户信息加载中…" : "暂未归属户籍户。"));
    } else {
        for (const auto& l : card_household_lines(*a.dossier)) blocks.push_back(line_block(l));
    }
    if (a.head_card) {
        const Json hc = *a.head_card;
        blocks.push_back(line_block("一卡通", "#FFFFFF", 4, "", 12, "ink2", "bold"));
        blocks.push_back([&page, win = w->shell.window, hc](const tk::Widget& col, int) {
            // The card number comes first; the bank account fills in only when that is empty.
            std::string account = shown(hc, "card_no");
            if (account.empty()) account = shown(hc, "bank_account");
            copyable_field(page, col, "银行账号", account, win).pack({"-side", "top", "-anchor", "w", "-pady", 2});
        });
        blocks.push_back(line_block("开户行：" + (shown(hc, "bank_name").empty() ? "-" : shown(hc, "bank_name"))));
        blocks.push_back(line_block("状态：" + (shown(hc, "status").empty() ? "-" : shown(hc, "status"))));
    }
    const std::string total = shown(a.family, "total_linked").empty() ? "0" : shown(a.family, "total_linked");
    blocks.push_back([&page, total, rid = w->rid, win = w->shell.window](const tk::Widget& col, int wrap) {
        const tk::RoundedFrame f(col, {.fill = "#FFFFFF", .border = "line", .surface = "stat", .radius = 10, .padding = 6});
        block_label(f.body(), "全家人信息（" + total + "）", wrap, 13, "accent", "bold");
        // Read each time the block is run, not when the list of blocks is made.
        if (page.can_write) {
            const tk::Widget row = tk::create(f.body(), "frame", {"-background", "#FFFFFF"});
            row.pack({"-anchor", "w", "-pady", 2});
            list_button(row, "手动关联", ListButtonStyle::accent, 80, [&page, rid, win] { family_link_dialog(page, rid, win); }, 26)
                .pack({"-side", "left"});
            list_button(row, "智能关联", ListButtonStyle::soft, 80, [&page, rid, win] { family_smart_link_dialog(page, rid, win); }, 26)
                .pack({"-side", "left", "-padx", tk::Obj::list({6, 0})});
        }
        block_label(f.body(), "已绑定优先；缺项按与户主关系推断，可点智能关联写入", wrap, 11, "muted");
        f.widget().pack({"-side", "top", "-fill", "x", "-pady", 2});
    });
    for (const Relative& r : ordered_relatives(a.family)) {
        // Blocks live in the render state, which the window holds: they keep no hold on the window.
        blocks.push_back([&page, shell = w->shell, r, card_rid = w->rid](const tk::Widget& col, int wrap) {
            const tk::RoundedFrame f(col, {.fill = "#F7FBFA", .border = "line", .surface = "stat", .radius = 10, .padding = 6});
            block_label(f.body(), relative_heading(r), wrap, 12, "ink", "bold");
            const std::string number = shown(r.record, "id_card");
            block_label(f.body(), "身份证 " + (number.empty() ? "-" : number), wrap, 11, "muted");
            const auto rid = id_of(r.record);
            const tk::Widget row = tk::create(f.body(), "frame", {"-background", "#F7FBFA"});
            row.pack({"-anchor", "w", "-fill", "x", "-pady", tk::Obj::list({4, 0})});
            // A relative without an id has no card to open: heading and ID number are shown, with
            // no buttons.
            if (rid) {
                // This window is closed before the other card opens, so going from relative to
                // relative does not pile up windows.
                const auto open = [&page, shell, id = *rid] {
                    shell.close();
                    open_resident_card(page, id);
                };
                list_button(row, "看卡片", ListButtonStyle::accent, 64, open, 24).pack({"-side", "left"});
                // Offered only for a relation with a link to remove. An inferred relative, or a
                // record without "link_id", gets no such button.
                if (const auto link = id_of(r.record, "link_id"); page.can_write && !truthy(r.record.value("inferred", Json())) && link) {
                    // The box is made by the call that takes its command: the command finds it here.
                    const auto box = std::make_shared<tk::Widget>();
                    *box = list_button(row, "取消", ListButtonStyle::danger, 52,
                                       [&page, link = *link, card_rid, win = shell.window, box] {
                                           // The first child of the box is the button handed to
                                           // family_unlink; a box without children gives an empty
                                           // widget.
                                           const auto inner = box->rt().call({"winfo", "children", box->path()}).elements();
                                           const tk::Widget button =
                                               inner.empty() ? tk::Widget() : tk::Widget(box->rt(), inner.front().text());
                                           family_unlink(page, link, card_rid, win, button);
                                       },
                                       24);
                    box->pack({"-side", "left", "-padx", tk::Obj::list({6, 0})});
                }
                // Called once the buttons are in the row, so that the walk meets them and leaves
                // them out. Only this strip is clickable; the labels above it are outside `row`.
                clickable_row(row, "#F7FBFA", open);
            }
            f.widget().pack({"-side", "top", "-fill", "x", "-pady", 2});
        });
    }
    return blocks;
}

// ---- Members below the top area ----

void member_rows(MainPage& page, const CardPtr& w, const tk::Widget& body, const Json& members, bool deceased) {
    // Built once per render and not stored in the render state, so unlike the blocks these rows
    // may capture `w` in their commands.
    const tk::RoundedFrame box(body, {.fill = "stat", .border = "line", .surface = "panel", .radius = 12, .padding = 8});
    box.widget().pack({"-side", "top", "-fill", "x", "-padx", 10, "-pady", 4});
    for (const Json& m : members) {
        const auto id = id_of(m);
        const tk::Widget row = tk::create(box.body(), "frame", {"-background", color("stat")});
        row.pack({"-side", "top", "-fill", "x", "-pady", 1});
        // A missing name or relation of a deceased member becomes "-". The text ends in a wide
        // space, which sets it apart from the separate, muted "已故" label.
        const std::string text = deceased ? (shown(m, "name").empty() ? "-" : shown(m, "name")) + kWide +
                                                (shown(m, "relation").empty() ? "-" : shown(m, "relation")) + kWide
                                          : member_row_text(m);
        wrapped_label(row, text, 640).pack({"-side", "left"});
        if (deceased) wrapped_label(row, "已故", 200, 12, "muted").pack({"-side", "left"});
        // A member without an id stays plain text: no button and no click.
        if (!id) continue;
        const auto open = [&page, w, rid = *id] {
            w->shell.close();
            open_resident_card(page, rid);
        };
        list_button(row, "查看", ListButtonStyle::soft, 64, open, 28).pack({"-side", "right"});
        clickable_row(row, color("stat"), open);
    }
}

// Puts the loaded history lists in place of the loading state. An answer meant for another
// generation, or for a closed window, is dropped here.
void paint_extras(MainPage& page, const CardPtr& w, std::uint64_t generation, const Json& extras, int tries_left) {
    if (!w->alive() || generation != w->generation) return;
    if (!w->history_host.exists()) {
        // The place for the lists is not there yet: try again in 40 ms. Starting from 40 tries, it
        // gives up after about 1.6 seconds.
        if (tries_left > 0)
            page.rt().ui().after(40, [&page, w, generation, extras, tries_left] {
                paint_extras(page, w, generation, extras, tries_left - 1);
            }, w->life);
        return;
    }
    HistoryTrio t;
    // Missing lists become empty ones, so after a failed request, which arrives as an empty
    // object, the loading state still goes away.
    t.visits = extras.value("visits", Json::array());
    t.attachments = extras.value("attachments", Json::array());
    t.changes = extras.value("changes", Json::array());
    t.focus_rid = w->rid;
    t.attach_label = "附件 / 证件";
    t.visit_limit = 10;
    t.attach_limit = 12;
    t.change_limit = 12;
    t.filter_attach_to_focus = true;
    paint_history_trio(page, w->history_host, t);
}

// ---- Render ----

void fill_resident_card(MainPage& page, const CardPtr& w, CardAnswers a) {
    tk::Runtime& rt = page.rt();
    const tk::Widget& body = w->shell.box;
    // Removes the loading line or the earlier render. That ends the life of the earlier right-hand
    // area, and with it the flow timers tied to it.
    for (const auto& child : rt.call({"winfo", "children", body.path()}).elements()) rt.call({"destroy", child});
    const std::string name = shown(a.person, "name");
    rt.call({"wm", "title", w->shell.window.path(), "人员卡片 · " + (name.empty() ? std::string("居民") : name)});

    std::optional<std::int64_t> hid = card_household_id(a.person);
    Json household_land;
    Json extras = Json::object();
    if (a.dossier) {
        const Json& d = *a.dossier;
        // The resident's own row in the dossier, among the living or the deceased, is laid over
        // the resident answer key by key: the dossier's value wins, and keys it lacks stay. This
        // comes before the person card is made and before is_deceased is asked, so both see the
        // merged record.
        for (const char* list : {"members", "deceased_members"})
            for (const Json& m : d.value(list, Json::array()))
                if (id_of(m) == w->rid)
                    for (const auto& [k, v] : m.items()) a.person[k] = v;
        // The id in the dossier takes precedence over the one found in the resident's record.
        if (auto dh = id_of(d.value("household", Json::object()))) hid = dh;
        extras["dibao"] = d.value("dibao", Json());
        extras["tekun"] = d.value("tekun", Json());
        extras["land_area"] = d.value("household", Json::object()).value("land_area", Json());
    }
    // A household whose dossier failed to load is shown as none: no household buttons either.
    if (!a.dossier && !a.hh_loading) hid.reset();
    extras["specials"] = a.specials;
    extras["benefits"] = a.benefits;

    auto r = std::make_shared<RenderState>();
    w->render = r;
    const tk::Widget top = tk::create(body, "frame", {"-background", color("panel")});
    top.pack({"-side", "top", "-fill", "x", "-padx", 6, "-pady", tk::Obj::list({4, 6})});
    // Spare width goes to the right-hand side; the person column keeps the width it asks for.
    rt.call({"grid", "columnconfigure", top.path(), 1, "-weight", 1});
    r->person_column = tk::create(top, "frame", {"-background", color("panel")});
    r->person_column.grid({"-row", 0, "-column", 0, "-sticky", "nw"});
    section(r->person_column, "本人卡片");
    // The person column follows the window's width, from the first render on.
    if (const int window = pixels(rt, "width", w->shell.window); window >= 400) r->person_width = person_column_width(window);
    // The width of 340 is used while the window measures less than 400, that is, before it is laid
    // out.
    PersonCardOptions po{.hid = hid, .focus = true, .deceased = is_deceased(a.person), .win = w->shell.window,
                         .card_no = a.head_card ? shown(*a.head_card, "card_no") : std::string(), .pack = false,
                         .width = r->person_width > 0 ? r->person_width : 340, .extras = extras};
    r->person_card = make_person_card(page, r->person_column, a.person, po);
    r->person_card.frame.pack({"-side", "top", "-anchor", "nw", "-padx", 4});
    const tk::Widget right = tk::create(top, "frame", {"-background", color("panel")});
    right.grid({"-row", 0, "-column", 1, "-sticky", "nsew", "-padx", tk::Obj::list({10, 0})});
    section(right, "本户 · 全家人");
    const tk::RoundedFrame box(right, {.fill = "stat", .border = "line", .surface = "panel", .radius = 12, .padding = 6});
    box.widget().pack({"-side", "top", "-fill", "both", "-expand", 1});
    // Area and blocks must both be set before the first flow below, which measures the one and
    // runs the other.
    r->right_area = box.body();
    r->blocks = card_blocks(page, w, a);
    // Placed at once with the sizes known now, then again on the laid-out window, and whenever the
    // area's width changes (the person column follows the window's width).
    flow(w, r, true, r->flow_generation);
    // Unforced on purpose: filling the columns can itself raise <Configure>, and the run that
    // follows finds the same signature and stops instead of rebuilding without end.
    r->right_area.bind("<Configure>", [&page, w, r](const auto&) { schedule_flow(page, w, r, false); });
    rt.ui().after(60, [&page, w, r] { schedule_flow(page, w, r, true); }, r->right_area.life());
    // Bound on the card, not on the window: a window's binding also runs for every <Configure> of
    // everything inside it.
    w->shell.card.bind("<Configure>", [&page, w, r](const auto&) {
        // The window card stays through both renders, whereas the area goes with the render that
        // made it.
        if (!r->right_area.exists()) return;
        const int width = pixels(page.rt(), "width", w->shell.window);
        if (width < 400) return;
        const int column = person_column_width(width);
        // Steps under 20 pixels are ignored, so that dragging the window edge does not lay the
        // person card out again for every small change. From a window of 1000 (column 320), 1040
        // gives about 333 and changes nothing; 1100 gives 352 and is applied.
        if (r->person_width < 0 || std::abs(column - r->person_width) >= 20) {
            r->person_width = column;
            r->person_card.set_width(column);
            // Forces a rebuild after the new width, even if the column figures come out the same.
            r->signature.clear();
        }
        schedule_flow(page, w, r, false);
    });

    // The earlier host was destroyed with the body. It stays empty for a resident without a
    // household, who gets no history section.
    w->history_host = tk::Widget();
    if (a.dossier) {
        const Json& d = *a.dossier;
        const Json members = d.value("members", Json::array()), deceased = d.value("deceased_members", Json::array());
        Json others = Json::array();
        // A member without an id differs from the resident's id and therefore counts among the
        // others. With four members including the resident the heading reads "3 / 共 4 人".
        for (const Json& m : members)
            if (id_of(m) != w->rid) others.push_back(m);
        section(body, "本户其他成员（" + std::to_string(others.size()) + " / 共 " + std::to_string(members.size()) + " 人）");
        if (others.empty())
            text_line(body, "本户暂无其他在世成员");
        else
            member_rows(page, w, body, others, false);
        // Unlike the living members, this list is not filtered: a deceased resident appears in it
        // too.
        if (deceased.is_array() && !deceased.empty()) {
            section(body, "已故成员（" + std::to_string(deceased.size()) + "）");
            member_rows(page, w, body, deceased, true);
        }
    } else if (a.hh_loading) {
        section(body, "本户其他成员");
        text_line(body, "成员列表加载中…");
    }
    // Made in the loading state by the quick and the full render alike; paint_extras fills the one
    // belonging to the full render.
    if (a.dossier || a.hh_loading) {
        w->history_host = tk::create(body, "frame", {"-background", color("panel")});
        w->history_host.pack({"-side", "top", "-fill", "x", "-padx", 6, "-pady", tk::Obj::list({12, 4})});
        HistoryTrio t;
        t.focus_rid = w->rid;
        t.attach_label = "附件 / 证件";
        t.filter_attach_to_focus = true;
        t.loading = true;
        paint_history_trio(page, w->history_host, t);
    }

    const tk::FlowRow bar = action_bar(w->shell);
    const auto add = [&](const std::string& text, ListButtonStyle style, int width, std::function<void()> fn) {
        bar.add(list_button(bar.widget(), text, style, width, std::move(fn)));
    };
    const tk::Widget win = w->shell.window;
    // In the quick render `hid` comes from the resident's record, so these buttons work before the
    // dossier is there. The full render takes them away if the dossier could not be loaded.
    if (page.can_write && hid) {
        add("打开一户一档", ListButtonStyle::accent, 120, [&page, w, h = *hid] {
            // `w` is held by the command, so its rid can still be read after the window is closed.
            w->shell.close();
            open_dossier(page, h, w->rid);
        });
        add("编辑本人", ListButtonStyle::soft, 100, [&page, rid = w->rid, h = *hid] { edit_resident_dialog(page, rid, h, h); });
    }
    if (page.can_write)
        add("登记待遇", ListButtonStyle::soft, 100, [&page, rid = w->rid, person = a.person, win] { add_benefit_dialog(page, rid, person, win); });
    if (!shown(a.person, "id_card").empty() && yibao_enabled())
        add("医保结果", ListButtonStyle::soft, 100, [&page, win, rid = w->rid, idc = shown(a.person, "id_card"), name = shown(a.person, "name")] {
            // The hook is looked up at the click, not when the button is made; while it is unset,
            // the user gets a notice instead.
            if (!page.hooks.yibao_show_detail) return not_open_yet(win);
            page.hooks.yibao_show_detail(rid, idc, name);
        });
    bar.add(list_button(bar.widget(), "关闭", ListButtonStyle::dark, 90, [shell = w->shell] { shell.close(); }),
            tk::FlowRow::Side::right);

    if (a.pending_extras && hid) {
        // load_card compared this number just before calling the render, so it is the one this
        // render was scheduled under.
        const std::uint64_t generation = w->generation;
        // get_or turns a failed request into an empty object, so the callback can take the value
        // without testing for an error. The callback is tied to the life of the window.
        page.rt().ui().run_async(
            [h = *hid] { return get_or("/api/households/" + std::to_string(h) + "/dossier-extras", {}, Json::object()); },
            [&page, w, generation](tk::Result<Json> e) { paint_extras(page, w, generation, e.value(), 40); }, w->life);
    }
}

}  // namespace

// Window, life tokens, photo buttons and loading line must all be in place before load_card: the
// calls its thread posts use them. After this function returns, `w` lives on through the thread
// and the commands and bindings that captured it.
void open_resident_card(MainPage& page, std::int64_t rid) {
    auto w = std::make_shared<CardWindow>();
    w->rid = rid;
    w->shell = dialog_shell(page, "人员卡片", card_window_size(page));
    w->life = w->shell.window.life();
    w->page_life = page.life();
    // Built from the id alone, without waiting for an answer, which is why a failed load has to
    // disable its buttons afterwards.
    w->photo_buttons = build_id_photo_panel(page, w->shell.window, rid).buttons;
    w->loading = text_line(w->shell.box, "加载中…", "muted", 13);
    load_card(page, w);
}

void open_selected_resident_card(MainPage& page) {
    const auto show = [&page](const char* text) {
        tk::show_message(page.rt(), {.title = "提示", .text = text, .icon = "info", .type = "ok", .parent = {}});
    };
    // The residents list may not be among the open list pages; the user then gets the same hint as
    // for an empty selection.
    const auto it = page.list_pages.find("residents");
    if (it == page.list_pages.end()) return show("请先选中一名居民，或双击打开人员卡片");
    const auto selection = it->second.tree.selection();
    if (selection.empty()) return show("请先选中一名居民，或双击打开人员卡片");
    // Separator rows carry this prefix in their item id and stand for no resident.
    if (selection.front().rfind(kGapPrefix, 0) == 0) return show("请选中居民行（空行分隔行为分组用）");
    // The item id is text, so it is wrapped as a record and read by id_of like a row from the
    // service; if that yields no id, nothing opens. With several rows selected, the first one
    // counts.
    if (const auto rid = id_of(Json{{"id", selection.front()}})) open_resident_card(page, *rid);
}

}  // namespace vamor::client
