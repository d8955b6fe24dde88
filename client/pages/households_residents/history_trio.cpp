/*
 * Repaints a host frame from scratch as three equal columns: visits, attachments and changes.
 * While loading, it shows placeholders and stops before reading the data. Otherwise each column
 * gets a heading with its full count, then rows up to its limit, or a line saying there is
 * nothing. A focus resident switches the attachments to single preview buttons and changes how the
 * change lines are worded.
 */
#include "client/pages/households_residents/history_trio.hpp"

#include <algorithm>

#include "client/list_page/list_page_toolbar.hpp"
#include "client/look.hpp"
#include "client/pages/households_residents/attachments_ui.hpp"
#include "client/pages/households_residents/dossier_model.hpp"
#include "client/pages/households_residents/person_card_model.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/frames.hpp"
#include "client/tk/runtime.hpp"

namespace vamor::client {
namespace {

std::string counted(const std::string& title, std::size_t n) { return title + "（" + std::to_string(n) + "）"; }

// The rounded panel goes into the host's grid, but callers receive its inner body, so rows packed
// there do not mix with the grid geometry of the host.
tk::Widget column(const tk::Widget& host, int index) {
    const tk::RoundedFrame panel(host, {.fill = "stat", .border = "line", .surface = host.cget("-background"),
                                        .radius = 12, .padding = 12});
    panel.widget().grid({"-row", 0, "-column", index, "-sticky", "nsew", "-padx", 4, "-pady", 4});
    return panel.body();
}

tk::Widget title(const tk::Widget& col, const std::string& text) {
    tk::Widget l = tk::create(col, "label",
                              {"-text", text, "-font", col.rt().font(font(14, "bold")), "-foreground", color("accent"),
                               "-background", color("stat"), "-anchor", "w"});
    l.pack({"-side", "top", "-anchor", "w", "-pady", tk::Obj::list({0, 6})});
    return l;
}

// The wrap width is only the starting value; wrap_to_width adapts it to the column.
tk::Widget line(const tk::Widget& col, const std::string& text, int wrap = 280) {
    tk::Widget l = tk::create(col, "label",
                              {"-text", text, "-font", col.rt().font(font(12)), "-foreground", color("ink"),
                               "-background", color("stat"), "-anchor", "w", "-justify", "left", "-wraplength", wrap});
    l.pack({"-side", "top", "-anchor", "w", "-fill", "x", "-pady", 2});
    // A narrower column (a card window beside its ID-photo panel) wraps the line sooner.
    tk::wrap_to_width(l);
    return l;
}

// Number of rows to paint: 40 records with limit 15 give 15, with no limit 40. A value that is not
// an array gives 0, and a negative limit counts as 0, which keeps the cast to size_t from turning
// it into a huge number.
std::size_t limited(const Json& list, std::optional<int> limit) {
    const std::size_t n = list.is_array() ? list.size() : 0;
    return limit ? std::min(n, static_cast<std::size_t>(std::max(0, *limit))) : n;
}

}  // namespace

void paint_history_trio(MainPage& page, const tk::Widget& host, const HistoryTrio& t) {
    tk::Runtime& rt = host.rt();
    // The old columns go first; otherwise a second paint, such as data after the loading state,
    // would stack new panels on the old ones in the same cells.
    for (const auto& child : rt.call({"winfo", "children", host.path()}).elements()) rt.call({"destroy", child});
    // Equal weight and one uniform group keep the columns the same width whatever their contents.
    for (int c = 0; c < 3; ++c)
        rt.call({"grid", "columnconfigure", host.path(), c, "-weight", 1, "-uniform", "history"});
    const tk::Widget visits = column(host, 0), files = column(host, 1), changes = column(host, 2);
    if (t.loading) {
        title(visits, "巡查记录（…）");
        title(files, t.attach_label + "（…）");
        title(changes, "变更历史（…）");
        for (const auto& col : {visits, files, changes}) line(col, "加载中…");
        return;
    }

    // The heading counts all records, while the loop stops at the limit: 40 visits read 40 above
    // 15 lines.
    const std::size_t nv = t.visits.is_array() ? t.visits.size() : 0;
    title(visits, counted("巡查记录", nv));
    for (std::size_t i = 0; i < limited(t.visits, t.visit_limit); ++i) line(visits, visit_line(t.visits[i]));
    if (nv == 0) line(visits, "暂无记录");

    const bool focus_form = t.focus_rid.has_value();
    // Filtering needs both the flag and a focus resident; the flag alone changes nothing. A value
    // that is not an array becomes an empty one, so the size and loop below need no further check.
    const Json attachments = t.filter_attach_to_focus && t.focus_rid ? attachments_of_focus(t.attachments, *t.focus_rid)
                                                                     : (t.attachments.is_array() ? t.attachments : Json::array());
    title(files, counted(t.attach_label, attachments.size()));
    for (std::size_t i = 0; i < limited(attachments, t.attach_limit); ++i) {
        const Json& a = attachments[i];
        const auto aid = id_of(a);
        // Preview and download both need the id, so a record without one gets no row, though the
        // heading has counted it.
        if (!aid) continue;
        const std::string name = shown(a, "file_name");
        if (focus_form) {
            const tk::Widget b = list_button(files, attachment_button_text(a), ListButtonStyle::soft, 1,
                                             [&page, id = *aid, name] { preview_attachment(page, id, name); }, 28);
            // The wrap options are set on the button's child widgets, because the button is a
            // composite and its text sits inside.
            b.pack({"-side", "top", "-fill", "x", "-pady", 2});
            // A long file name wraps inside the column instead of widening all three.
            for (const auto& inner : rt.call({"winfo", "children", b.path()}).elements())
                rt.call({inner, "configure", "-wraplength", 260, "-justify", "left"});
            // In the focus form the button carries the whole label and opens the preview, so the
            // separate label and the download button below are skipped.
            continue;
        }
        line(files, attachment_label(a), 200);
        const tk::Widget row = tk::create(files, "frame", {"-background", color("stat")});
        row.pack({"-side", "top", "-anchor", "w", "-pady", tk::Obj::list({0, 6})});
        list_button(row, "预览", ListButtonStyle::soft, 56, [&page, id = *aid, name] { preview_attachment(page, id, name); }, 26)
            .pack({"-side", "left"});
        list_button(row, "下载", ListButtonStyle::soft, 56, [&page, id = *aid, name] { download_attachment(page, id, name); }, 26)
            .pack({"-side", "left", "-padx", tk::Obj::list({6, 0})});
    }
    // Tests the filtered list, so a resident without attachments gets this text even when others
    // in the household have some.
    if (attachments.empty()) line(files, focus_form ? "暂无证件附件（可在「证件归档」或一户一档上传）" : "暂无附件");

    const std::size_t nc = t.changes.is_array() ? t.changes.size() : 0;
    title(changes, counted("变更历史", nc));
    for (std::size_t i = 0; i < limited(t.changes, t.change_limit); ++i) line(changes, change_line(t.changes[i], focus_form));
    if (nc == 0) line(changes, "暂无变更");
}

}  // namespace vamor::client
