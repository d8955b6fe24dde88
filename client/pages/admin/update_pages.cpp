/*
 * Builds the page of release notes and the dialogs of the update check, and carries an update from
 * the check to the opened package. check_for_updates runs the check off the UI thread and brings
 * the result back to show_update_dialog, whose buttons lead to the browser, the backup or
 * download_and_run_setup. What the dialog says and offers follows from the fields of the check
 * result, above all `newer` and `preferred`. The versions already offered are kept in
 * page.updates_offered, so the automatic check does not repeat an offer. register_update_pages
 * connects all this to the main page and has to run before the page uses those hooks.
 */
#include "client/pages/admin/update_pages.hpp"

#include <algorithm>
#include <memory>

#include "client/dialogs.hpp"
#include "client/http_client.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/look.hpp"
#include "client/pages/admin/admin_pages.hpp"
#include "client/pages/admin/release_notes.hpp"
#include "client/pages/admin/update_check.hpp"
#include "client/pages/households_residents/office_page_parts.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/flow_row.hpp"
#include "client/tk/frames.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/modal_window.hpp"
#include "common/text.hpp"
#include "platform/file_viewer.hpp"
#include "platform/package_check.hpp"

namespace vamor::client::admin {
namespace {

// This many cards show at once. The button for older notes starts at the same index, so no note is
// shown twice or left out.
constexpr std::size_t kOpenNotes = 3;
constexpr std::size_t kNotesPerStep = 8;  // cards added per turn of the event loop

// The label comes back unplaced, and each caller packs or grids it. `fg` and `bg` go through
// color(), which is given theme names such as "ink" as well as "#RRGGBB" values.
tk::Widget label(const tk::Widget& parent, const std::string& text, const FontSpec& f, const std::string& fg,
                 const std::string& bg) {
    return tk::create(parent, "label", {"-text", text, "-font", parent.rt().font(f), "-foreground", color(fg),
                                        "-background", color(bg), "-anchor", "w", "-justify", "left"});
}

// One release-note card.
void note_card(const tk::Widget& column, const ReleaseNote& note, bool first) {
    // Only the first card, the newest release, gets the tinted background. All widgets inside take
    // the same `bg`, because Tk labels and frames paint their own background.
    const std::string bg = first ? "#F4FAF8" : "panel";
    const tk::Widget card = tk::create(column, "frame", {"-background", color(bg), "-highlightthickness", 1,
                                                         "-highlightbackground", color("line"), "-padx", 14, "-pady", 10});
    card.pack({"-fill", "x", "-padx", 12, "-pady", tk::Obj::list({0, 10})});
    const tk::Widget top = tk::create(card, "frame", {"-background", color(bg)});
    top.pack({"-fill", "x"});
    const tk::Widget badge = tk::min_box(top, 64, 26);
    tk::Widget b = label(badge, note.version.empty() ? "" : "v" + note.version, font(11, "bold"), "#FFFFFF",
                         first ? "accent" : "ink2");
    b.configure({"-anchor", "center", "-padx", 6});
    tk::fill_box(badge, b);
    badge.pack({"-side", "left"});
    label(top, note.title.empty() ? "更新" : note.title, font(14, "bold"), "ink", bg).pack({"-side", "left", "-padx", 10});
    label(top, note.date, font(12), "muted", bg).pack({"-side", "right"});
    for (const std::string& item : note.items) {
        const tk::Widget row = tk::create(card, "frame", {"-background", color(bg)});
        row.pack({"-fill", "x", "-pady", tk::Obj::list({4, 0})});
        label(row, "·", font(14, "bold"), "accent", bg).pack({"-side", "left", "-anchor", "n", "-padx", tk::Obj::list({4, 8})});
        tk::Widget text = label(row, item, font(12), "ink", bg);
        text.configure({"-wraplength", 900});
        text.pack({"-side", "left", "-fill", "x", "-expand", 1});
        tk::wrap_to_width(text);
    }
}

// The older records, a few per turn of the event loop so that the window keeps answering.
void add_notes_from(MainPage& page, const tk::Widget& column, std::size_t from) {
    const auto& log = UPDATE_LOG();
    // The column can be destroyed between two turns, for example when the tab is closed while
    // notes are still being added. The chain then ends, as no further turn is queued.
    if (!column.exists()) return;
    const std::size_t to = std::min(log.size(), from + kNotesPerStep);
    for (std::size_t i = from; i < to; ++i) note_card(column, log[i], i == 0);
    // Each turn queues the next from where it stopped. With 20 notes and a start at 3, the turns
    // add 3 to 10, 11 to 18 and then 19, after which `to` equals the size and nothing more is
    // queued.
    if (to < log.size()) page.rt().ui().defer([&page, column, to] { add_notes_from(page, column, to); }, page.life());
}

void build_update_log_tab(MainPage& page, const tk::Widget& parent) {
    tk::Runtime& rt = parent.rt();
    rt.call({"grid", "columnconfigure", parent.path(), 0, "-weight", 1});
    // Row 1 holds the scrolling notes and takes the spare height, while the heading in row 0 keeps
    // its own.
    rt.call({"grid", "rowconfigure", parent.path(), 1, "-weight", 1});
    const tk::FlowRow head(parent);
    head.widget().grid({"-row", 0, "-column", 0, "-sticky", "ew", "-padx", 16, "-pady", tk::Obj::list({4, 10})});
    head.add(label(head.widget(), std::string("当前版本 v") + APP_VERSION, font(15, "bold"), "ink", "panel"));
    head.add(list_button(head.widget(), "检查更新", ListButtonStyle::accent, 100, [&page] { check_for_updates(page, false); }),
             tk::FlowRow::Side::right);
    head.add(label(head.widget(), "以下为本客户端功能更新说明（新版本在上）", font(12), "muted", "panel"),
             tk::FlowRow::Side::right);

    const tk::ScrollFrame scroll(parent, "panel");
    scroll.widget().grid({"-row", 1, "-column", 0, "-sticky", "nsew", "-padx", 4, "-pady", tk::Obj::list({0, 10})});
    const tk::Widget& column = scroll.body();
    const auto& log = UPDATE_LOG();
    if (log.empty()) {
        label(column, "暂无更新记录", font(13), "muted", "panel").pack({"-padx", 16, "-pady", 16, "-anchor", "w"});
        return;
    }
    for (std::size_t i = 0; i < std::min(kOpenNotes, log.size()); ++i) note_card(column, log[i], i == 0);
    if (log.size() <= kOpenNotes) return;
    const tk::Widget more_box = tk::create(column, "frame", {"-background", color("panel")});
    more_box.pack({"-fill", "x", "-padx", 12, "-pady", tk::Obj::list({0, 10})});
    // This empty frame is packed under the button from the start, so that the older cards appear
    // below it whenever they are added.
    const tk::Widget older = tk::create(column, "frame", {"-background", color("panel")});
    older.pack({"-fill", "x"});
    // The command has to change its own button, which exists only after list_button has returned.
    // The shared pointer is therefore captured empty and filled afterwards with the first child of
    // the returned box.
    auto more = std::make_shared<tk::Widget>();
    const tk::Widget box = list_button(more_box, "查看更多历史版本（另有 " + std::to_string(log.size() - kOpenNotes) + " 条）",
                                       ListButtonStyle::soft, 200, [&page, older, more] {
                                           // The first click disables the button and changes its
                                           // text. Without this test a further call of the command
                                           // would add all older notes a second time.
                                           if (more->cget("-state") == "disabled") return;
                                           more->configure({"-text", "以下为更早版本", "-state", "disabled"});
                                           add_notes_from(page, older, kOpenNotes);
                                       });
    box.pack({"-fill", "x"});
    *more = tk::Widget(rt, rt.call({"winfo", "children", box.path()}).elements().at(0).text());
}

// ---- The dialog ----

std::string box_on(MainPage& page, const tk::Widget& over, const std::string& title, const std::string& text,
                   const std::string& icon, const std::string& type = "ok") {
    // The dialog a message belongs to may have been closed by the time it is shown, for example
    // after a download. The box then gets no parent instead of a window path Tk no longer knows.
    // The answer returned is the name of the button pressed, such as "yes" or "no".
    return tk::show_message(page.rt(), {.title = title, .text = text, .icon = icon, .type = type,
                                        .parent = over.exists() ? over.path() : std::string()});
}

// A blank address does nothing, and a failure is shown over the dialog, so no exception from
// open_address reaches the button's command.
void open_for_user(MainPage& page, const tk::Widget& over, const std::string& url) {
    if (trim(url).empty()) return;
    try {
        update::open_address(url);
    } catch (const std::exception& e) {
        box_on(page, over, "打开失败", e.what(), "error");
    }
}

// Where the backup before an update comes from: the administrator makes it; any other account asks
// the administrator, as a backup needs the administrator's rights.
std::string backup_advice(const MainPage& page) {
    return page.is_admin ? "更新前建议先做一次加密备份。" : "更新前请联系管理员先做一次加密备份（需要管理员权限）。";
}

std::string dialog_text(const MainPage& page, const Json& info, bool newer) {
    // A result without a version still gives a full sentence: the local one falls back to
    // APP_VERSION and the remote one to "-".
    const std::string local = trim(string_at(info, "local")).empty() ? APP_VERSION : trim(string_at(info, "local"));
    const std::string remote = trim(string_at(info, "remote")).empty() ? "-" : trim(string_at(info, "remote"));
    const std::string source = trim(string_at(info, "source")), when = trim(string_at(info, "updatedAt"));
    const std::string remark = trim(string_at(info, "message"));
    std::string t = "当前版本：v" + local + "\n门户最新：v" + remote + (source.empty() ? "" : "（" + source + "）");
    if (!when.empty()) t += "\n发布时间：" + when;
    // The order of these cases matters. Without a Linux package check_result sets `newer` to false
    // even when the remote version is higher, so that case must come before the last one, which
    // says this PC is ahead.
    if (newer)
        t += "\n\n有新版本，请点「下载并安装」：会先下载安装包，然后关闭本程序再覆盖安装。\n"
             "若程序未关闭，旧文件无法替换，装完仍会提示更新。\n" + backup_advice(page);
    else if (truthy(info.value("no_linux_package", Json(false))))
        t += "\n\n无需更新：门户版本没有适用于本机（Linux）的安装包。";
    else if (truthy(info.value("same", Json(false))))
        t += "\n\n无需更新，本机已与门户版本一致。\n若仍反复提示，请确认是从桌面快捷方式打开的已安装版本。";
    else
        t += "\n\n无需更新。本机版本已高于门户登记版本。\n若门户仍显示旧号，请同步发布后再查；反复提示时请用桌面快捷方式打开已安装版本。";
    if (!remark.empty()) t += "\n\n说明：" + remark;
    return t;
}

// The question before a download: 是 goes on. An administrator's 否 opens the backup first; any
// other account cannot make one, is told to ask the administrator, and 否 leaves the update.
std::string ask_before_update(MainPage& page, const tk::Widget& over, const std::string& title, const std::string& text,
                              const std::string& yes) {
    // The answer is "yes", "no" or, for an administrator only, "cancel". "no" means two different
    // things, so callers have to test is_admin together with it.
    if (page.is_admin)
        return box_on(page, over, title, text + "\n\n「是」= " + yes + "\n「否」= 现在去备份\n「取消」= 暂不更新", "question",
                      "yesnocancel");
    return box_on(page, over, title, text + "\n\n" + backup_advice(page) + "\n\n「是」= " + yes + "\n「否」= 暂不更新", "question",
                  "yesno");
}

void confirm_update_download(MainPage& page, const tk::Widget& over, const std::string& url) {
    const std::string answer = ask_before_update(page, over, "更新前请备份",
                                                 "下载后请先关闭本程序，再运行安装包覆盖安装。\n若不关闭，文件被占用会导致装完仍提示更新。",
                                                 "已完成备份，继续下载");
    // Only an administrator's "no" leads to the backup, and the update has to be started again
    // afterwards. A "no" from other accounts and "cancel" fall through both tests and change
    // nothing.
    if (answer == "no" && page.is_admin) return create_backup_now(page);
    if (answer == "yes") open_for_user(page, over, url);
}

// Carries the worker's outcome to the UI thread. A refused package is a value here and not an
// exception, so that the message can still say where the file was saved.
struct Fetched {
    std::filesystem::path file;
    std::string refusal;  // the publisher check's reason; empty: verified
};

// Asks first, then downloads and checks the package on a worker thread, and back on the UI thread
// opens it and closes the program. Each failure ends in a message and leaves the program running.
void download_and_run_setup(MainPage& page, const tk::Widget& over, const Json& item) {
    const std::string answer = ask_before_update(page, over, "下载并安装",
                                                 "将下载安装包，然后关闭本程序并启动安装。\n安装程序会自动关闭仍在运行的Vamor系统，再覆盖更新。",
                                                 "已备份，继续");
    if (answer == "no" && page.is_admin) return create_backup_now(page);
    if (answer != "yes") return;
    const tk::ModalWindow progress(page.widget(), "正在下载更新", 420, 150, "bg", false);
    page.rt().call({"wm", "resizable", progress.window().path(), 0, 0});
    // The download ends in the package opening and the program closing: it cannot be left to run
    // behind a closed window, so its close button and Escape ring the bell until it ends.
    progress.on_close_request([w = progress.window()] { w.rt().call({"bell", "-displayof", w.path()}); });
    // Framed with its title like every dialog: without a window manager it stands apart from the
    // dialog under it.
    const tk::RoundedFrame card(progress.window(), {.fill = "panel", .border = "line", .surface = "bg", .radius = 14, .padding = 5});
    card.widget().pack({"-fill", "both", "-expand", 1, "-padx", 10, "-pady", 10});
    label(card.body(), "正在下载更新", font(14, "bold"), "ink", "panel").pack({"-fill", "x", "-padx", 14, "-pady", tk::Obj::list({12, 0})});
    const tk::Widget line = label(card.body(), "正在连接下载…", font(12), "ink", "panel");
    line.configure({"-anchor", "center", "-justify", "center", "-wraplength", 360});
    line.pack({"-fill", "both", "-expand", 1, "-padx", 14, "-pady", tk::Obj::list({8, 16})});
    // The poster and the life token are taken here on the UI thread and copied into the worker.
    // Widgets may be touched only on the UI thread, so the worker's single way to them is to post.
    const auto post = page.rt().ui().poster();
    const auto token = page.life();
    const std::string url = trim(string_at(item, "url"));
    page.run_async(
        [url, item, post, token, line] {
            // download_package calls this on the worker thread, and the posted part runs later on
            // the UI thread. By then the page or the progress window may be gone, hence both tests
            // before the label is changed.
            const auto show = [post, token, line](const std::string& text) {
                post([token, line, text] {
                    if (token.alive() && line.exists()) line.configure({"-text", text});
                });
            };
            const update::Downloaded d = update::download_package(url, show);
            // The check uses the digest computed while the file arrived, so the package is not
            // read again. The hash and signature come from the manifest item, and the public key
            // from the settings as they are at this moment.
            return Fetched{d.file, platform::check_publisher(d.digest, string_at(item, "sha256"), string_at(item, "signature"),
                                                             update::load_update_settings().public_key)};
        },
        [&page, over, progress](tk::Result<Fetched> r) {
            // Closed first on each path, since the window refuses to be closed by hand and would
            // otherwise stay under the message that follows.
            progress.close();
            if (!r.ok()) return void(box_on(page, over, "下载失败", zh_err(r.error()), "error"));
            const Fetched& f = r.value();
            const std::string saved = "\n\n文件已保存到：\n" + f.file.string();
            // A package that fails the publisher check is not opened. The file stays where it was
            // saved, and the message gives the reason and the path.
            if (!f.refusal.empty()) return void(box_on(page, over, "无法启动安装包", f.refusal + saved, "error"));
            if (!platform::open_in_viewer(f.file))
                return void(box_on(page, over, "无法启动安装包", "无法用系统程序打开安装包（xdg-open）" + saved, "error"));
            box_on(page, over, "即将关闭", "安装包已启动。本程序将关闭，请在安装窗口点「开始安装 / 更新」。", "info");
            // The program leaves only after the package has been opened and the user has answered
            // the box. The hook may be unset, and then the program stays open.
            if (page.hooks.exit_app) page.hooks.exit_app();
        });
}

// The read-only `text` in the min_box `holder` (in the dialog's form `form`) takes the height its
// wrapped lines need, at least the box's, and at most what the dialog at its tallest leaves it
// beside the rest of the form and the dialog's frame: the warning and the buttons under it stay in
// view, and longer text scrolls in the box with `bar`, which shows only then. It is sized again
// whenever its width changes (the window's, or the bar's coming and going).
void text_box_fits_text(const tk::Widget& form, const tk::Widget& holder, const tk::Widget& text, const tk::Widget& bar) {
    tk::Runtime* const rt = &holder.rt();  // outlives every widget
    const auto px = [rt](std::initializer_list<tk::Obj> words) { return std::stoi(rt->call(words).text()); };
    // Read once, before `fit` first writes to the same option. Reading it later would return the
    // last fitted height, and the box could no longer shrink.
    const int least = px({"grid", "rowconfigure", holder.path(), 0, "-minsize"});
    const auto fit = [form, holder, text, bar, least, rt, px] {
        if (!text.exists()) return;
        rt->call({"update", "idletasks"});  // the requests of the form and of the window are current
        const auto option = [&](const char* name) { return px({"winfo", "pixels", text.path(), text.cget(name)}); };
        const int lines = px({text.path(), "count", "-update", "-ypixels", "1.0", "end"});
        // The count covers the wrapped lines only, so the space around them is added for top and
        // bottom. With a padding of 6, a border of 1 and no highlight that is 2 × 7 = 14 pixels.
        const int need = std::max(least, lines + 2 * (option("-pady") + option("-borderwidth") + option("-highlightthickness")));
        const std::string window = rt->call({"winfo", "toplevel", text.path()}).text();
        const std::string canvas = rt->call({"winfo", "parent", form.path()}).text();
        // `frame` is what the window needs beyond the canvas that holds the form, and `rest` is
        // what the form needs beyond this box. Both come from requested sizes, which hold even
        // while the window is being laid out.
        const int frame = px({"winfo", "reqheight", window}) - px({"winfo", "reqheight", canvas});
        const int rest = px({"winfo", "reqheight", form.path()}) - px({"winfo", "reqheight", holder.path()});
        // The wished size of 1 << 20 lies far beyond any screen, so the height returned is the
        // limit a dialog may have on this one.
        const int tallest = fit_dialog_size(px({"winfo", "screenwidth", window}), px({"winfo", "screenheight", window}),
                                            0, 0, 1 << 20, 1 << 20).height;
        // With least 200, need 420, tallest 650, frame 120 and rest 180, the room is 350, so the
        // box gets 350 and the bar appears. If the room were only 150, the box would still get
        // 200.
        const int box = std::max(least, std::min(need, tallest - frame - rest));
        // Written only when it differs, so that a fit which changes nothing does not start another
        // round of layout.
        if (box != px({"grid", "rowconfigure", holder.path(), 0, "-minsize"}))
            rt->call({"grid", "rowconfigure", holder.path(), 0, "-minsize", box});
        const bool shown = rt->call({"winfo", "manager", bar.path()}).text() == "grid";
        // Showing the bar narrows the text, which raises a new <Configure> and another fit.
        // Narrower text needs no less height, so the bar does not vanish again by its own doing.
        if (need > box && !shown) bar.grid({"-row", 0, "-column", 1, "-sticky", "ns"});
        if (need <= box && shown) rt->call({"grid", "remove", bar.path()});
    };
    // Once the layout that changed the width is done.
    auto pending = std::make_shared<bool>(false);
    // A resize can raise many of these events, and `pending` folds them into one deferred fit. The
    // flag is cleared before fit() runs, so that a change of width caused by the fit itself can
    // queue the next one.
    text.bind("<Configure>", [text, fit, pending](const std::vector<std::string>&) {
        if (*pending) return;
        *pending = true;
        text.rt().ui().defer([fit, pending] {
            *pending = false;
            fit();
        }, text.life());
    });
}

}  // namespace

void show_update_dialog(MainPage& page, const Json& info) {
    const bool newer = truthy(info.value("newer", Json(false)));
    const Json preferred = info.value("preferred", Json());
    // An empty pref_url covers both no preferred download and one without an address. The buttons
    // in the footer depend on it.
    const std::string pref_url = preferred.is_object() ? trim(string_at(preferred, "url")) : std::string();
    const std::string pref_label = preferred.is_object() && !trim(string_at(preferred, "name")).empty()
                                       ? trim(string_at(preferred, "name"))
                                       : std::string("推荐下载包");
    // The settings are read again only when the result names no portal. If both are blank, the
    // portal button does nothing, as open_for_user ignores blank addresses.
    const std::string portal = trim(string_at(info, "portal")).empty() ? update::load_update_settings().portal_page
                                                                       : trim(string_at(info, "portal"));
    const DialogShell shell = dialog_shell(page, newer ? "发现新版本" : "已是最新版本", newer ? "640x560" : "520x460");
    const tk::Widget win = shell.window;

    const std::string text = dialog_text(page, info, newer);
    const tk::Widget holder = tk::min_box(shell.box, 470, newer || u8_length(text) > 180 ? 200 : 160);
    holder.pack({"-fill", "x", "-padx", 10, "-pady", tk::Obj::list({4, 4})});
    // Width and height of 1 keep the text widget's own request tiny, so that the holder decides
    // the size. text_box_fits_text then adjusts the holder's height.
    const tk::Widget body = tk::create(holder, "text", {"-width", 1, "-height", 1, "-wrap", "word", "-font",
                                                        page.rt().font(font(12)), "-foreground", color("ink"),
                                                        "-background", "#FFFFFF", "-relief", "solid", "-borderwidth", 1,
                                                        "-highlightthickness", 0, "-padx", 8, "-pady", 6});
    // The text goes in before the widget is disabled, because a disabled Tk text widget ignores
    // insertions.
    body.call({"insert", "1.0", text});
    body.configure({"-state", "disabled"});
    tk::fill_box(holder, body);
    const tk::Widget bar = tk::create(holder, "ttk::scrollbar", {"-orient", "vertical", "-style", "Vamor.Vertical.TScrollbar",
                                                                "-command", tk::Obj::list({body.path(), "yview"})});
    body.configure({"-yscrollcommand", tk::Obj::list({bar.path(), "set"})});
    text_box_fits_text(shell.box, holder, body, bar);
    if (newer) {
        // Only the administrator can make the backup: another account is told whom to ask.
        tk::Widget warn = label(shell.box,
                                page.is_admin ? "⚠ 更新前请先备份：系统管理 → 安全备份 → 立即备份"
                                              : "⚠ 更新前请联系管理员先做一次加密备份（系统管理 → 安全备份，需要管理员权限）",
                                font(12, "bold"), "#8B3A3A", "panel");
        warn.pack({"-fill", "x", "-padx", 10, "-pady", tk::Obj::list({4, 4})});
        tk::wrap_to_width(warn);
        if (page.is_admin)
            list_button(shell.box, "先去备份", ListButtonStyle::danger, 200, [&page] { create_backup_now(page); })
                .pack({"-fill", "x", "-padx", 10, "-pady", tk::Obj::list({4, 8})});
    }
    std::vector<Json> others;
    const std::string pref_id = preferred.is_object() ? string_at(preferred, "id") : std::string();
    // Lists the items that have an address, apart from those with the preferred item's id, which
    // gets its own buttons in the footer. Without a preferred item all of them are listed here.
    for (const Json& item : info.value("items", Json::array()))
        if (item.is_object() && !trim(string_at(item, "url")).empty() && !(preferred.is_object() && string_at(item, "id") == pref_id))
            others.push_back(item);
    // Buttons two to a row, so that the notes, the warning and every button show at 1280×720.
    const auto two_columns = [&page](const tk::Widget& parent) {
        const tk::Widget grid = tk::create(parent, "frame", {"-background", color("panel")});
        // The shared "uniform" group keeps both columns equally wide, even when one button's name
        // is much longer.
        for (int column = 0; column < 2; ++column)
            page.rt().call({"grid", "columnconfigure", grid.path(), column, "-weight", 1, "-uniform", "button"});
        return grid;
    };
    const auto place = [](const tk::Widget& button, int index) {
        // The index fills rows from left to right: 0 and 1 share row 0, 2 and 3 share row 1.
        button.grid({"-row", index / 2, "-column", index % 2, "-sticky", "ew", "-padx", 3, "-pady", 3});
    };
    if (!others.empty()) {
        label(shell.box, "其他下载：", font(12, "bold"), "ink2", "panel").pack({"-fill", "x", "-padx", 10, "-pady", tk::Obj::list({8, 2})});
        const tk::Widget grid = two_columns(shell.box);
        grid.pack({"-fill", "x", "-padx", 7, "-pady", tk::Obj::list({1, 0})});
        int index = 0;
        for (const Json& item : others) {
            std::string name = trim(string_at(item, "name"));
            // An item without a name shows its file name, and without either a general word, so no
            // button is left blank.
            if (name.empty()) name = trim(string_at(item, "file"));
            if (name.empty()) name = "下载";
            place(list_button(grid, name, ListButtonStyle::soft, 200,
                              [&page, win, url = trim(string_at(item, "url"))] { open_for_user(page, win, url); }),
                  index++);
        }
    }

    const tk::Widget footer = dialog_footer(shell.card);
    const tk::Widget stack = two_columns(footer);
    stack.grid({"-row", 0, "-column", 0, "-sticky", "ew", "-padx", 15, "-pady", 5});
    int buttons = 0;
    // Buttons take their places in the order of the calls below. `add` captures locals by
    // reference and may be used only inside this function, while each command given to it copies
    // what it needs, because it runs after the function has returned.
    const auto add = [&](const std::string& t, ListButtonStyle style, std::function<void()> fn) {
        place(list_button(stack, t, style, 200, std::move(fn), 40), buttons++);
    };
    // A newer release can be installed from here or fetched in the browser, and both ways ask
    // about the backup first. When nothing is newer, the one download button opens the address
    // without that question. A newer release without an address leaves only the portal and
    // closing.
    if (newer && !pref_url.empty()) {
        add("下载并安装（会关闭本程序）", ListButtonStyle::accent, [&page, win, preferred] { download_and_run_setup(page, win, preferred); });
        add("仅下载：" + pref_label, ListButtonStyle::soft, [&page, win, pref_url] { confirm_update_download(page, win, pref_url); });
    } else if (!pref_url.empty()) {
        add("重新下载：" + pref_label, ListButtonStyle::soft, [&page, win, pref_url] { open_for_user(page, win, pref_url); });
    }
    add("打开门户资料页", newer ? ListButtonStyle::soft : ListButtonStyle::accent,
        [&page, win, portal] { open_for_user(page, win, portal); });
    add(newer ? "稍后" : "关闭", ListButtonStyle::soft, [shell] { shell.close(); });
}

// The insertion does the test and the marking in one step: true the first time a version is seen,
// false from then on. Call it only when the dialog is about to be shown, as a true answer uses up
// the offer.
bool offer_update(MainPage& page, const Json& info) {
    return page.updates_offered.insert(trim(string_at(info, "remote"))).second;
}

// `quiet` marks the automatic check, which reports neither failures nor an up-to-date version. A
// check the user asked for ends in a dialog or an error message.
void check_for_updates(MainPage& page, bool quiet) {
    page.run_async(
        [conn = page.hooks.conn_mode, ips = page.hooks.lan_ips] {
            return update::check_update(APP_VERSION, update::Edition::linux, update::lan_view(conn, ips),
                                        update::load_update_settings());
        },
        [&page, quiet](tk::Result<Json> r) {
            if (!r.ok()) {
                // A quiet check that fails, for example with the network down, ends without a
                // word, and the version is not marked as offered.
                if (!quiet) page_message(page, "检查更新失败", zh_err(r.error()), "error");
                return;
            }
            const bool newer = truthy(r.value().value("newer", Json(false)));
            if (!quiet) {
                // Asked for: shown whatever it says; a newer release seen here is not offered again by itself.
                if (newer) offer_update(page, r.value());
                return show_update_dialog(page, r.value());
            }
            if (!newer) return;
            // The automatic check: its dialog waits until the clerk has answered what is open, and
            // comes only when nothing offered the release meanwhile.
            tk::when_nothing_waits(page.rt(), [&page, info = r.value()] {
                // The release is marked only at the moment its dialog can open. If the page goes
                // away while this waits, the offer is not used up.
                if (offer_update(page, info)) show_update_dialog(page, info);
            }, page.life());
        });
}

// The page is captured by reference in functions stored in the page itself. A copy of them must
// not be called after the page has been destroyed.
void register_update_pages(MainPage& page) {
    page.builders["update_log"] = [&page](const tk::Widget& parent) { build_update_log_tab(page, parent); };
    page.hooks.check_for_updates = [&page](bool quiet) { check_for_updates(page, quiet); };
    page.hooks.run_check_async = [&page] { update::run_check_async(page); };
}

}  // namespace vamor::client::admin
