/*
 * Builds the form for the organisation record and moves its values between the widgets and
 * /api/org. The builder creates the widgets and stores them in one shared state object, which the
 * loader, the two buttons and the request handlers all use. A load fetches the record, fills the
 * form and refreshes the brand; a save checks the typed values, sends them, spreads the returned
 * record over the page and then loads again. The builder has to run before a load can do anything,
 * since a load without the introduction's text box returns at once.
 */
#include "client/pages/admin/village_page.hpp"

#include <memory>

#include "client/dialogs.hpp"
#include "client/http_client.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/look.hpp"
#include "client/pages/admin/admin_parts.hpp"
#include "client/pages/admin/settings_rules.hpp"
#include "client/pages/households_residents/office_page_parts.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/flow_row.hpp"
#include "common/text.hpp"

namespace vamor::client::admin {
namespace {

// These are both the record's JSON keys and the keys of the entry fields. load_village looks each
// one up with at(), so a key added here also needs an entry under that name in the builder.
constexpr const char* kFieldKeys[] = {"village_name", "village_code", "office_lat", "office_lng"};

struct VillagePage {
    FieldMap fields;
    tk::Widget intro;    // the introduction's text box
    tk::Widget preview;  // the preview line
    // Number of the latest load, raised as each one starts; a reply that carries a lower number is
    // out of date.
    std::uint64_t load_seq = 0;
};

// A Tk text widget keeps a newline of its own at the end; "end-1c" leaves it out, so an empty box
// gives an empty string.
std::string intro_text(const VillagePage& s) { return s.intro.call({"get", "1.0", "end-1c"}).text(); }

void load_village(MainPage& page, const std::shared_ptr<VillagePage>& s) {
    if (!s->intro.exists()) return;
    const std::uint64_t seq = ++s->load_seq;
    page.run_async([] { return api().get("/api/org"); }, [&page, s, seq](tk::Result<Json> r) {
        // Pressing 刷新 twice starts loads 1 and 2; reply 1 then finds load_seq at 2 and is dropped,
        // whichever reply arrives first. The box is tested again because it may have been
        // destroyed during the request.
        if (seq != s->load_seq || !s->intro.exists()) return;
        // The function passed along tells load_failed whether a newer load has started since this
        // one failed.
        if (!r.ok()) return page.load_failed("village", r.error(), [s, seq] { return s->load_seq != seq; });
        const Json& org = r.value();
        page.org = org;
        for (const char* key : kFieldKeys) s->fields.at(key).set(village_field_text(org.value(key, Json())));
        // Cleared even when the record has no introduction, so that text from an earlier load does
        // not stay behind.
        s->intro.call({"delete", "1.0", "end"});
        if (const std::string intro = trim(string_at(org, "village_intro")); !intro.empty())
            s->intro.call({"insert", "1.0", intro});
        s->preview.configure({"-text", village_preview(org)});
        page.apply_org_brand(&org);
    });
}

void save_village(MainPage& page, const std::shared_ptr<VillagePage>& s) {
    const auto typed = [&](const char* key) { return s->fields.at(key).text(); };
    // The widgets are read before the request starts, so typing during the save does not change
    // what is sent. A refusal ends the save with nothing sent and the form left as typed.
    const VillageSave save = village_save(typed("village_name"), typed("village_code"), intro_text(*s),
                                          typed("office_lat"), typed("office_lng"));
    if (!save.refusal.empty()) return page_message(page, "失败", save.refusal, "error");
    const std::string typed_name = string_at(save.body, "village_name");
    page.run_async([body = save.body] { return api().put("/api/org", body); },
                   [&page, s, typed_name](tk::Result<Json> r) {
                       if (!r.ok()) return page_message(page, "失败", zh_err(r.error()), "error");
                       const Json& org = r.value();
                       // The record returned by the server, not the typed one, becomes the page's
                       // copy. It is stored in page.user as well, which a plain load does not do.
                       page.org = org;
                       page.user["_org"] = org;
                       page.apply_org_brand(&org);
                       page.update_wb_intro(&org);
                       // The typed name stands in when the reply carries none or a blank one, so
                       // the message still names the village.
                       const std::string name = trim(string_at(org, "village_name"));
                       page_message(page, "完成", "村名已更新为：" + (name.empty() ? typed_name : name));
                       // Loading again shows the values as the server now holds them, and raises
                       // load_seq so that an older load still under way cannot overwrite them.
                       load_village(page, s);
                   });
}

tk::Widget line(const tk::Widget& parent, const std::string& text, const std::string& fg) {
    tk::Widget label = tk::create(parent, "label", {"-text", text, "-font", parent.rt().font(font(12)), "-foreground",
                                                    color(fg), "-background", color("panel"), "-anchor", "w",
                                                    "-justify", "left"});
    label.pack({"-fill", "x", "-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({8, 0})});
    tk::wrap_to_width(label);
    return label;
}

}  // namespace

void register_village_page(MainPage& page) {
    // One state object serves every build of the page: the builder replaces the widgets in it, and
    // the captured shared pointers keep it alive for handlers that finish later.
    auto s = std::make_shared<VillagePage>();
    page.builders["village"] = [&page, s](const tk::Widget& parent) {
        // The fields two to a row at the top, 保存 and 刷新 at the bottom, and the introduction
        // taking the height between them: all of it in view at 1280×720.
        const tk::Widget box = tk::create(parent, "frame", {"-background", color("panel")});
        box.pack({"-fill", "both", "-expand", 1});
        const tk::FlowRow buttons(box);
        // Tk's packer hands out space in packing order, so the buttons, packed first, keep their
        // row when the window is short.
        buttons.widget().pack({"-side", "bottom", "-fill", "x", "-padx", 10, "-pady", tk::Obj::list({8, 12})});
        buttons.add(list_button(buttons.widget(), "保存", ListButtonStyle::accent, 100, [&page, s] { save_village(page, s); }),
                    tk::FlowRow::Side::left);
        buttons.add(list_button(buttons.widget(), "刷新", ListButtonStyle::soft, 100, [&page, s] { load_village(page, s); }),
                    tk::FlowRow::Side::left);
        line(box, "本村名称将显示在登录页与左侧栏标题", "ink2");
        FormColumns columns(box);
        entry(columns.next(), "村名*", s->fields, "village_name", 420);
        entry(columns.next(), "村编码（可空）", s->fields, "village_code", 420);
        entry(columns.next(), "村委会纬度（可空）", s->fields, "office_lat", 420);
        entry(columns.next(), "村委会经度（可空）", s->fields, "office_lng", 420);
        field_label(box, "村情介绍（显示在工作台；可写本村概况、人口、产业、荣誉等）");
        const tk::Widget holder = tk::min_box(box, 520, 100);
        // Asking for a single character cell keeps the text box from demanding its default size;
        // its real size comes from the holder.
        s->intro = tk::create(holder, "text", {"-width", 1, "-height", 1, "-wrap", "char", "-font",
                                               box.rt().font(font(12)), "-foreground", color("ink"), "-background",
                                               "#FFFFFF", "-relief", "solid", "-borderwidth", 1,
                                               "-highlightthickness", 0, "-padx", 6, "-pady", 4, "-undo", 1});
        tk::fill_box(holder, s->intro);
        // Packed from the bottom up under the introduction, which takes what is left.
        s->preview = line(box, "", "accent");
        const tk::Widget map_hint =
            line(box, "也可在「房屋 → 卫星地图」点击位置后，由管理员点「设为村委会」。打开地图将默认定位到村委会。", "muted");
        // line() has already packed both at the top; this changes only the side and keeps their
        // order and padding. The preview was packed first, so it sits just above the buttons, with
        // the hint above it.
        for (const tk::Widget& w : {s->preview, map_hint}) page.rt().call({"pack", "configure", w.path(), "-side", "bottom"});
        // The holder is packed last because it expands into whatever the other rows have left.
        holder.pack({"-fill", "both", "-expand", 1, "-padx", 10, "-pady", tk::Obj::list({4, 0})});
    };
    page.loaders["village"] = [&page, s] { load_village(page, s); };
}

}  // namespace vamor::client::admin
