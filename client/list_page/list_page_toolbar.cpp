/*
 * Puts a list page's toolbar together from tables that say which kind gets which button, and lays
 * bars and tables out in the grid. 查询 and Enter share one handler that reloads from page 1, the
 * paging buttons go through list_page_step, and the other buttons hand an action slot and the kind
 * to page.run_action. toolbar_action_names reports those slots: the right-hand ones come from the
 * table, the rest are listed by hand and must be kept in step. Without page.can_write the writing
 * buttons are not created at all.
 */
#include "client/list_page/list_page_toolbar.hpp"

#include <set>

#include "client/list_page/list_page.hpp"
#include "client/look.hpp"
#include "client/shell/action_names.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/buttons.hpp"
#include "client/tk/fit.hpp"

namespace vamor::client {
namespace {

using Kinds = std::set<std::string>;

// The kinds that get paging buttons and a label; for others ListToolbar::page_label stays empty.
const Kinds& PAGED_KINDS() {
    static const Kinds kinds{"residents", "households", "groups", "houses"};
    return kinds;
}

// A right-aligned button: kinds it appears on, whether only writers get it, and the action slot.
struct RightButton {
    std::string text;
    Kinds kinds;
    bool writers_only;
    ListButtonStyle style;
    int width;
    // A view, not a copy: the name it points to must live as long as the static table.
    std::string_view action;
};

// From the right edge leftwards; the add button comes last (leftmost of the group).
const std::vector<RightButton>& RIGHT_BUTTONS() {
    using S = ListButtonStyle;
    // The order is the layout, so moving a line moves the button. "删除" stands twice because groups
    // have a delete action of their own.
    static const std::vector<RightButton> buttons{
        {"一户一档", {"households"}, false, S::dark, 90, action::open_selected_dossier},
        {"设小组", {"households"}, true, S::soft, 80, action::set_household_group_selected},
        {"户主变更", {"households"}, true, S::accent, 90, action::change_head_selected},
        {"分户", {"households"}, true, S::accent, 70, action::split_household_selected},
        {"合户", {"households"}, true, S::accent, 70, action::merge_household_selected},
        {"空挂/分离", {"households"}, true, S::soft, 100, action::edit_household_flags_selected},
        {"户主耕地", {"households"}, true, S::soft, 90, action::edit_household_land_selected},
        {"批量去世", {"residents"}, true, S::danger, 90, action::batch_decease_selected},
        {"批量迁入迁出", {"residents"}, true, S::accent, 110, action::batch_move_selected},
        {"人员卡片", {"residents"}, false, S::dark, 90, action::open_selected_resident_card},
        {"删除", {"households", "residents"}, true, S::danger, 70, action::soft_delete_selected},
        {"编辑", {"groups"}, true, S::soft, 70, action::edit_group_selected},
        {"删除", {"groups"}, true, S::danger, 70, action::delete_group_selected},
        {"卫星地图", {"houses"}, false, S::accent, 100, action::open_house_satellite_map},
    };
    return buttons;
}

// The import button also depends on page.can_write, checked where the toolbar is built.
const Kinds& COMPARE_IMPORT_KINDS() {
    static const Kinds kinds{"houses", "households", "residents", "veterans", "disabled_persons", "dibao_households",
                             "tekun_households"};
    return kinds;
}

// The colours of one style: background, text, and the background while the button is active.
struct Look {
    std::string fill, text, hover;
};

Look look_of(ListButtonStyle style) {
    switch (style) {
        case ListButtonStyle::soft: return {color("accent_soft"), color("ink"), "#C9E2DB"};
        case ListButtonStyle::accent: return {color("accent"), "#FFFFFF", color("accent_hover")};
        case ListButtonStyle::dark: return {color("ink"), "#FFFFFF", "#122824"};
        case ListButtonStyle::danger: break;
    }
    // The danger style breaks out of the switch to here, so the function returns a value on every
    // path.
    return {"#8B3A3A", "#FFFFFF", "#6F2E2E"};
}

}  // namespace

// Tk counts a text button's width in characters, so the pixel size comes from a surrounding box
// that the button fills. Callers get the box, not the button, and must place it themselves.
tk::Widget list_button(const tk::Widget& parent, const std::string& text, ListButtonStyle style, int width,
                       std::function<void()> on_click, int height) {
    const Look look = look_of(style);
    tk::Widget box = tk::min_box(parent, width, height);
    tk::Widget b = tk::create(box, "button",
                              {"-text", text, "-relief", "flat", "-borderwidth", 0, "-highlightthickness", 0,
                               "-background", look.fill, "-activebackground", look.hover, "-foreground", look.text,
                               "-activeforeground", look.text, "-font", parent.rt().font(font(12)), "-cursor", "hand2",
                               "-padx", 4});
    // Set in a second step because click_command needs the finished button.
    b.configure({"-command", tk::click_command(b, std::move(on_click))});
    tk::fill_box(box, b);
    return box;
}

// Expects a box made by list_button and finds the button inside by its Tk class, leaving other
// children alone. The button's own colours are overwritten with the soft background and muted
// text, whatever its style was, and the hand cursor goes.
void disable_list_button(const tk::Widget& box) {
    tk::Runtime& rt = box.rt();
    const Look off = look_of(ListButtonStyle::soft);
    for (const auto& c : rt.call({"winfo", "children", box.path()}).elements())
        if (rt.call({"winfo", "class", c.text()}).text() == "Button")
            rt.call({c.text(), "configure", "-state", "disabled", "-background", off.fill, "-disabledforeground",
                     color("muted"), "-cursor", ""});
}

ListToolbar build_list_toolbar(MainPage& page, const tk::FlowRow& bar, const TabDef& def) {
    const std::string kind = def.kind;
    // The handlers run long after this call, so they copy `kind` instead of referring to `def`.
    // `page` is held by reference and must outlive the toolbar; `name` is a view of a lasting
    // action name.
    const auto run = [&page, kind](std::string_view name) { return [&page, kind, name] { page.run_action(name, kind); }; };
    const tk::Widget& row = bar.widget();

    tk::Widget search_box = tk::min_box(row, 200, 36);
    tk::Entry search(search_box, "搜索关键字", 1);
    tk::fill_box(search_box, search.widget(), search.text_need());
    bar.add(search_box);
    // Held values must be dropped before the load, which would otherwise still send them. nullopt
    // keeps the typed search text, and page 1 is asked for because the new result may have fewer
    // pages than the one shown.
    const auto query = [&page, kind] {
        drop_held_filters(page, kind);  // a filter the page shows no control for ends here
        load_list(page, kind, std::nullopt, 1);
    };
    bar.add(list_button(row, "查询", ListButtonStyle::accent, 70, query));
    search.widget().bind("<Return>", [query](const auto&) { query(); });  // Enter runs 查询

    ListToolbar out{.search = search, .page_label = std::nullopt};
    if (PAGED_KINDS().count(kind)) {
        bar.add(list_button(row, "上一页", ListButtonStyle::soft, 70, [&page, kind] { list_page_step(page, kind, -1); }));
        bar.add(list_button(row, "下一页", ListButtonStyle::soft, 70, [&page, kind] { list_page_step(page, kind, +1); }));
        // Starts empty and is handed back to the caller, which can fill in the paging text. The
        // background is read from the row so that the label blends in.
        out.page_label = tk::create(row, "label", {"-text", "", "-font", page.rt().font(font(12)), "-foreground",
                                                   color("muted"), "-background", row.cget("-background")});
        bar.add(*out.page_label);
    }
    bar.add(list_button(row, "导出", ListButtonStyle::soft, 70, run(action::export_kind)));
    bar.add(list_button(row, "打印", ListButtonStyle::soft, 70, run(action::print_kind)));
    if (page.can_write && COMPARE_IMPORT_KINDS().count(kind))
        bar.add(list_button(row, "对比导入", ListButtonStyle::soft, 90, run(action::compare_import_kind)));

    // The actions stand against the right edge; a page narrower than the whole toolbar wraps it
    // onto more rows, every button whole.
    for (const RightButton& b : RIGHT_BUTTONS())
        if (b.kinds.count(kind) && (page.can_write || !b.writers_only))
            bar.add(list_button(row, b.text, b.style, b.width, run(b.action)), tk::FlowRow::Side::right);
    if (page.can_write)
        bar.add(list_button(row, def.add_label, ListButtonStyle::dark, 120, run(action::add_item)), tk::FlowRow::Side::right);
    return out;
}

namespace {
// In from the panel's sides, and between a bar and what stands under it.
constexpr int kListPadX = 16;
constexpr int kListGap = 8;
}  // namespace

void grid_list_bar(const tk::Widget& bar, int row) {
    // Without weight on the parent's column, "ew" would have no spare width to stretch the bar
    // into.
    bar.rt().call({"grid", "columnconfigure", bar.rt().call({"winfo", "parent", bar.path()}), 0, "-weight", 1});
    // Space is added below only (0 above, 8 under), so stacked bars do not get a double gap.
    bar.grid({"-row", row, "-column", 0, "-sticky", "ew", "-padx", kListPadX, "-pady", tk::Obj::list({0, kListGap})});
}

void grid_list_table(const tk::Widget& table, int row) {
    const tk::Obj parent = table.rt().call({"winfo", "parent", table.path()});
    table.rt().call({"grid", "columnconfigure", parent, 0, "-weight", 1});
    // The table's row is the one given weight here, so extra window height goes to the table while
    // the bars keep theirs.
    table.rt().call({"grid", "rowconfigure", parent, row, "-weight", 1});
    table.grid({"-row", row, "-column", 0, "-sticky", "nsew", "-padx", kListPadX});
}

// Lists the slots for all kinds and regardless of write rights. The query and paging buttons are
// absent because they call functions directly instead of naming an action.
std::vector<std::string> toolbar_action_names() {
    std::vector<std::string> names;
    for (const std::string_view name : {action::export_kind, action::print_kind, action::compare_import_kind, action::add_item})
        names.emplace_back(name);
    for (const RightButton& b : RIGHT_BUTTONS()) names.emplace_back(b.action);
    return names;
}

}  // namespace vamor::client
