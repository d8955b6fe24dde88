/*
 * Builds the sign-in page and drives it from start-up to a successful login. The constructor fills
 * the fields from stored preferences and then applies the extensions; set_boot_status later
 * enables the button and schedules the brand request. conn_mode_ decides whether the address comes
 * from the local service or from the user's input. Requests go through run_async, and their
 * completion handlers carry the token of life_, which is ended before the page goes away.
 */
#include "client/app/login_page.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "api/host/conn_prefs.hpp"
#include "api/host/local_server.hpp"
#include "client/http_client.hpp"
#include "client/look.hpp"
#include "client/slogans.hpp"
#include "client/tk/frames.hpp"
#include "client/tk/runtime.hpp"
#include "client/tk/tcl_error.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "platform/data_files.hpp"
#include "platform/protect.hpp"

namespace vamor::client {
namespace {

constexpr const char* kBrandTitle = "Vamor系统";
constexpr const char* kBrandSubtitle = "一户一档 · 专项智治 · 内网办公";
constexpr const char* kLocalLabel = "本机当服务器";
constexpr const char* kRemoteLabel = "连接其他电脑";
// The least room between the card and the top or bottom edge of the page.
constexpr int kCardMargin = 16;

// rfind with position 0 can match at the start only, so the rest of the string is not searched.
bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// Two folders are the same when their absolute, normalised forms are equal.
bool same_folder(const std::string& a, const std::filesystem::path& b) {
    std::error_code ec;
    const auto pa = std::filesystem::absolute(a, ec).lexically_normal();
    const auto pb = std::filesystem::absolute(b, ec).lexically_normal();
    // A path ending in a separator has an empty filename after normalising, so data/ would differ
    // from data; taking the parent path drops that separator.
    auto strip = [](std::filesystem::path p) { return p.has_filename() ? p : p.parent_path(); };
    return strip(pa) == strip(pb);
}

// A stored folder wins; a blank one, spaces included, falls back to what resolve_upload_dir works
// out from the preferences.
std::string current_upload_dir() {
    const auto prefs = conn_prefs::load_prefs();
    if (!vamor::trim(prefs.upload_dir).empty()) return vamor::trim(prefs.upload_dir);
    return conn_prefs::resolve_upload_dir(prefs).string();
}

// A wrap of 0 is Tk's setting for no wrapping; other values are the line width in pixels.
tk::Widget label(const tk::Widget& parent, const std::string& text, int size, const std::string& weight,
                 const std::string& fg, const std::string& bg, int wrap = 0) {
    return tk::create(parent, "label", {"-text", text, "-font", parent.rt().font(font(size, weight)), "-foreground", fg,
                                        "-background", bg, "-anchor", "w", "-justify", "left", "-wraplength", wrap});
}

}  // namespace

// Anything but an object under user or org is replaced by an empty object, so the two extra keys
// can be added to it. For example {"user": null, "must_change_password": true} becomes
// {"_must_change_password": true, "_org": {}}.
Json login_user_record(const Json& answer) {
    Json user = answer.contains("user") && answer["user"].is_object() ? answer["user"] : Json::object();
    user["_must_change_password"] = answer.value("must_change_password", false) == true;
    user["_org"] = answer.contains("org") && answer["org"].is_object() ? answer["org"] : Json::object();
    return user;
}

std::string normalise_address(const std::string& text) {
    std::string s = vamor::trim(text);
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// The mode and the stored address must be set before the widgets are built, because build_card and
// apply_conn_mode_ui read them. Any stored mode other than "remote" counts as local. Extensions
// come last, since they may use every part of the page.
LoginPage::LoginPage(const tk::Widget& master, OnOk on_ok) : on_ok_(std::move(on_ok)) {
    const auto prefs = conn_prefs::load_prefs();
    conn_mode_ = prefs.mode == "remote" ? "remote" : "local";
    stored_remote_url_ = normalise_address(prefs.remote_url);

    frame_ = tk::create(master, "frame", {"-background", color("bg"), "-highlightthickness", 0});
    tk::create(frame_, "frame", {"-background", color("accent"), "-height", 3})
        .place({"-x", 0, "-y", 0, "-relwidth", 1, "-height", 3});
    build_left(frame_);
    build_card(frame_);

    // Remembered sign-in: the account always, the password only when asked for and readable.
    const std::string user = vamor::trim(prefs.username);
    username_->set(user.empty() ? "admin" : user);
    bool prefilled = false;
    if (prefs.remember_password) {
        if (auto pw = platform::remembered_login_password().load(); pw && !pw->empty()) {
            password_->set(*pw);
            prefilled = true;
        }
    }
    // The tick follows whether a password was really filled in, not the stored preference: with
    // the preference on but no readable password, the box starts unticked.
    remember_->set(prefilled);
    apply_conn_mode_ui();
    extensions().apply(*this);
}

// Ends the lifetime so that callbacks still waiting with its token do not reach a destroyed page.
LoginPage::~LoginPage() { life_.end(); }

void LoginPage::build_left(const tk::Widget& page) {
    tk::Widget left = tk::create(page, "frame", {"-background", color("sidebar")});
    left.place({"-x", 0, "-y", 0, "-relwidth", 0.42, "-relheight", 1});
    tk::Widget inner = tk::create(left, "frame", {"-background", color("sidebar")});
    inner.place({"-relx", 0.5, "-rely", 0.42, "-anchor", "center"});
    const std::string bg = color("sidebar");
    label(inner, "数字乡村", 13, "bold", color("accent_glow"), bg).pack({"-anchor", "w"});
    brand_title_ = tk::create(inner, "label", {"-text", kBrandTitle, "-font", page.rt().font(display_font(36)),
                                               "-foreground", "#F4FFF9", "-background", bg, "-anchor", "w"});
    brand_title_.pack({"-anchor", "w"});
    brand_sub_ = label(inner, kBrandSubtitle, 13, "normal", color("side_muted"), bg);
    brand_sub_.pack({"-anchor", "w"});
    tk::create(inner, "frame", {"-background", color("accent"), "-width", 64, "-height", 3})
        .pack({"-anchor", "w", "-pady", 14});
    // A new slogan is drawn for each page built. label() aligns text to the left, so the centring
    // is set afterwards.
    tk::Widget slogan = label(inner, random_slogan(), 14, "bold", "#FFE8B0", bg, 280);
    slogan.configure({"-justify", "center", "-anchor", "center"});
    slogan.pack({"-fill", "x"});
}

void LoginPage::build_card(const tk::Widget& page) {
    tk::Runtime& rt = page.rt();
    tk::RoundedFrame card(page, {.fill = "panel", .border = "line", .surface = "bg", .radius = 12, .padding = 26});
    card_ = card.widget();
    card_.place({"-relx", 0.72, "-rely", 0.52, "-anchor", "center"});
    const std::string bg = color("panel");
    // The login button and the two message lines stay in view under the fields, which scroll when
    // the window is lower than the card.
    const tk::Widget footer = tk::create(card.body(), "frame", {"-background", bg});
    // Packed before the fields on purpose: Tk's packer hands out space in packing order, so when
    // the card is low the fields give way and the footer keeps its height.
    footer.pack({"-side", "bottom", "-fill", "x"});
    const tk::ScrollFrame fields(card.body(), "panel");
    fields.widget().pack({"-side", "top", "-fill", "both", "-expand", 1});
    fields_ = fields.body();
    const tk::Widget& c = fields_;
    // Bound to both the page and the card, because a change in either can alter the fit: the page
    // sets the room, the card the wish. The token check covers Configure events that arrive once
    // the lifetime has ended.
    const auto refit = [this, life = life_.token()](const auto&) {
        if (life.alive()) fit_card();
    };
    frame_.bind("<Configure>", refit);
    card_.bind("<Configure>", refit);
    const auto row = [&](const tk::Widget& w, int top = 0) { w.pack({"-fill", "x", "-pady", tk::Obj::list({top, 0})}); };
    const auto caption = [&](const std::string& text) { row(label(c, text, 12, "normal", color("ink2"), bg), 4); };

    row(tk::create(c, "label", {"-text", "登录", "-font", rt.font(display_font(28)), "-foreground", color("ink"),
                                "-background", bg, "-anchor", "w"}));
    row(label(c, "使用工作人员账号进入管理端", 13, "normal", color("muted"), bg));
    row(label(c, "工作人员专用 · 请勿外传账号", 12, "bold", color("accent"), bg));

    caption("数据连接");
    mode_ = std::make_unique<tk::SegmentedButton>(c, std::vector<std::string>{kLocalLabel, kRemoteLabel},
                                                  [this](const std::string& v) { on_conn_mode(v); });
    mode_->set(conn_mode_ == "local" ? kLocalLabel : kRemoteLabel);
    row(mode_->widget(), 2);

    caption("服务地址");
    address_ = std::make_unique<tk::Entry>(c, "", 36);
    row(address_->widget(), 2);

    caption("账号");
    username_ = std::make_unique<tk::Entry>(c, "", 36);
    row(username_->widget(), 2);
    caption("密码");
    password_ = std::make_unique<tk::Entry>(c, "请输入密码", 36, "*");
    row(password_->widget(), 2);
    password_->widget().bind("<Return>", [this](const std::vector<std::string>&) { do_login(); });
    remember_ = std::make_unique<tk::CheckBox>(c, "记住密码（仅本机，改密后会同步更新）", false, nullptr, "panel");
    row(remember_->widget(), 4);
    // The LAN tips come after the sign-in fields: account, password and 进入系统 show together
    // on a low screen, the tips below them scroll.
    lan_box_ = tk::create(c, "frame", {"-background", bg});
    // A fixed anchor for the tips. lan_box_ is unpacked in remote mode and packed again after this
    // frame in local mode; without the anchor it would come back below rows added later, such as
    // the upload row.
    lan_slot_ = tk::create(c, "frame", {"-background", bg, "-height", 1});
    lan_slot_.pack({"-fill", "x"});


    login_btn_ = tk::make_button(footer, "启动中…", [this] { do_login(); });
    // Stays disabled until set_boot_status reports the service ready.
    login_btn_.configure({"-state", "disabled"});
    row(login_btn_, 8);
    status_lbl_ = label(footer, "正在启动本地服务…", 12, "normal", color("muted"), bg, 320);
    row(status_lbl_, 4);
    msg_lbl_ = label(footer, "", 12, "normal", color("danger"), bg, 320);
    row(msg_lbl_, 4);
}

void LoginPage::fit_card() {
    tk::Runtime& rt = frame_.rt();
    const auto pixels = [&](const char* what, const tk::Widget& w) {
        return std::stoi(rt.call({"winfo", what, w.path()}).text());
    };
    // reqheight is the height the card's contents ask for, not the one place has given it, so a
    // card that was shortened can grow again when the page does.
    const int page_h = pixels("height", frame_), wanted = pixels("reqheight", card_);
    // Tk reports a height of 1 for a window that has not been laid out yet; a later Configure
    // event brings the real size.
    if (page_h <= 1) return;
    // Centred at 52 % of the height where it fits, never closer than kCardMargin to an edge.
    const int room = std::max(1, page_h - 2 * kCardMargin);
    // With a page of 600 and a card wanting 500, room is 568, the card keeps 500 and its centre is
    // 312, inside the limits 266 and 334. With a page of 400, room is 368, the card is cut to 368
    // and both limits are 200, so the centre moves from 208 to 200.
    const int h = std::min(wanted, room);
    const int centre = std::clamp(page_h * 52 / 100, kCardMargin + h / 2, page_h - kCardMargin - (h + 1) / 2);
    // The vertical position becomes absolute, so -rely from the first placement is reset to 0. An
    // empty -height tells place to use the card's own requested height again.
    card_.place({"-rely", 0, "-y", centre, "-height", wanted > room ? tk::Obj(h) : tk::Obj("")});
}

// One table shared by all login pages, created on first use. An extension registered later affects
// pages built after that, since the constructor is where they are applied.
ClassExtensions<LoginPage>& LoginPage::extensions() {
    static ClassExtensions<LoginPage> table;
    return table;
}

void LoginPage::add_upload_row() {
    // The entry has no path until the row is first built, which is what makes a second call
    // harmless.
    if (!upload_entry_.path().empty()) return;
    const std::string bg = color("panel");
    tk::Widget box = tk::create(fields_, "frame", {"-background", bg});
    box.pack({"-fill", "x", "-pady", tk::Obj::list({4, 0})});
    label(box, "附件存储目录（本机当服务器时生效；证件/照片等）", 11, "normal", color("ink2"), bg).pack({"-fill", "x"});
    tk::Widget line = tk::create(box, "frame", {"-background", bg});
    line.pack({"-fill", "x", "-pady", 2});
    upload_entry_ = tk::create(line, "ttk::entry", {"-width", 22});
    upload_entry_.call({"insert", 0, current_upload_dir()});
    upload_entry_.pack({"-side", "left", "-fill", "x", "-expand", 1});
    const auto browse = [this] {
        std::string start = vamor::trim(upload_entry_.call({"get"}).text());
        // With an empty field the chooser opens one level above the current folder, so the folder
        // itself can be picked from the list.
        if (start.empty()) start = std::filesystem::path(current_upload_dir()).parent_path().string();
        const std::string chosen =
            frame_.rt()
                .call({"tk_chooseDirectory", "-title", "选择附件存储目录", "-parent", frame_.path(), "-initialdir", start})
                .text();
        // Tk returns an empty string when the chooser is cancelled; the field and the stored
        // folder then stay as they are.
        if (chosen.empty()) return;
        upload_entry_.call({"delete", 0, "end"});
        upload_entry_.call({"insert", 0, chosen});
        save_upload_dir(chosen);
    };
    const auto reset = [this] {
        upload_entry_.call({"delete", 0, "end"});
        // The field shows the default path, but an empty text is stored. current_upload_dir then
        // resolves the folder anew each time instead of relying on a saved copy of the path.
        upload_entry_.call({"insert", 0, platform::default_upload_dir().string()});
        save_upload_dir("");
    };
    tk::make_button(line, "浏览", browse, tk::ButtonKind::secondary, 5).pack({"-side", "left", "-padx", 4});
    tk::make_button(line, "默认", reset, tk::ButtonKind::secondary, 5).pack({"-side", "left"});
    label(box, "改目录后需重新进入系统（重启本机服务）才写入新位置；旧文件不会自动搬迁。", 11, "normal", color("muted"),
          bg, 320)
        .pack({"-fill", "x"});
}

// The other preferences are loaded and passed back in the same update, so storing the folder does
// not reset the mode, address, account or remember setting.
void LoginPage::save_upload_dir(const std::string& text) {
    try {
        const auto prefs = conn_prefs::load_prefs();
        conn_prefs::save_prefs({.mode = prefs.mode,
                                .remote_url = prefs.remote_url,
                                .username = prefs.username,
                                .remember_password = prefs.remember_password,
                                .upload_dir = text});
    } catch (const std::exception&) {
        // The folder is a convenience: failing to store it never blocks the sign-in.
    }
}

// Tk entries ignore insert and delete while readonly, so the field is made writable before its
// text changes and gets its final state afterwards.
void LoginPage::set_address(const std::string& text, bool editable) {
    address_->widget().configure({"-state", "normal"});
    address_->set(text);
    address_->widget().configure({"-state", editable ? "normal" : "readonly"});
}

// Any text other than the local label selects remote mode. The switch is set again so that it also
// follows when this is called from code and not by a click.
void LoginPage::on_conn_mode(const std::string& value) {
    conn_mode_ = value == kLocalLabel ? "local" : "remote";
    mode_->set(conn_mode_ == "local" ? kLocalLabel : kRemoteLabel);
    apply_conn_mode_ui();
}

// Local mode shows the service's own address read-only together with the tips. Remote mode hides
// the tips and makes the address editable.
void LoginPage::apply_conn_mode_ui() {
    if (conn_mode_ == "local") {
        set_address(api::local_server::local_api(), false);
        lan_box_.pack({"-fill", "x", "-pady", tk::Obj::list({6, 0}), "-after", lan_slot_.path()});
        build_lan_tips();
        return;
    }
    build_lan_tips();  // keeps lan_api_ current for the prefill below
    frame_.rt().call({"pack", "forget", lan_box_.path()});
    const std::string now = normalise_address(address_->value());
    if (now.empty() || starts_with(now, "http://127.0.0.1") || starts_with(now, "http://localhost")) {
        std::string fill = !stored_remote_url_.empty() ? stored_remote_url_ : lan_api_;
        if (fill.empty()) fill = kExampleLanApi;
        set_address(fill, true);
    } else {
        set_address(now, true);
    }
}

void LoginPage::build_lan_tips() {
    // The old tips are removed first, because this runs on every mode change and again when the
    // service is ready; otherwise the lines would pile up.
    for (const auto& child : frame_.rt().call({"winfo", "children", lan_box_.path()}).elements())
        frame_.rt().call({"destroy", child});
    const std::string bg = color("panel");
    try {
        // If the address lookup throws, lan_api_ keeps its previous value and a general sentence
        // takes the place of the address and the copy button.
        const auto urls = api::local_server::lan_api_urls();
        lan_api_ = api::local_server::primary_lan_api();
        label(lan_box_, "本机已开服务。手机/其他电脑填下面地址（同一 WiFi）：", 11, "normal", color("muted"), bg, 320)
            .pack({"-fill", "x"});
        if (!urls.empty()) {
            label(lan_box_, lan_api_, 13, "bold", color("accent"), bg).pack({"-fill", "x"});
            tk::make_button(lan_box_, "复制给手机/其他电脑", [this] { copy_lan_api(); }, tk::ButtonKind::secondary)
                .pack({"-anchor", "w", "-pady", 2});
        }
        if (const std::string note = api::local_server::firewall_note(); !note.empty())
            label(lan_box_, note, 10, "normal", color("danger"), bg, 320).pack({"-fill", "x"});
    } catch (const std::exception&) {
        label(lan_box_, "本机服务已启动；手机可填本机局域网地址", 11, "normal", color("muted"), bg, 320).pack({"-fill", "x"});
    }
}

// Asks for the address again if none was stored. A failed lookup or an empty address ends quietly,
// while a clipboard error is shown to the user.
void LoginPage::copy_lan_api() {
    std::string address = lan_api_;
    try {
        if (address.empty()) address = api::local_server::primary_lan_api();
    } catch (const std::exception&) {
        return;
    }
    if (address.empty()) return;
    try {
        // clipboard append adds to what is already there, so the old content is cleared first. The
        // "--" ends the options, so the address cannot be read as one.
        frame_.rt().call({"clipboard", "clear", "-displayof", frame_.path()});
        frame_.rt().call({"clipboard", "append", "-displayof", frame_.path(), "--", address});
        show_message("已复制：" + address, "accent");
    } catch (const std::exception& e) {
        show_message(std::string("复制失败：") + e.what(), "danger");
    }
}

// color_key is a name looked up through color(), such as "danger", not a colour value.
void LoginPage::show_message(const std::string& text, const std::string& color_key) {
    msg_lbl_.configure({"-text", text, "-foreground", color(color_key)});
}

// An error outranks ready: it replaces the status text, turns it red and leaves the button
// disabled. Both values are kept because do_login consults them when the user presses Return
// early.
void LoginPage::set_boot_status(const std::string& text, bool ready, const std::string& error) {
    boot_ready_ = ready;
    boot_error_ = error;
    const std::string fg = !error.empty() ? color("danger") : ready ? color("accent") : color("muted");
    status_lbl_.configure({"-text", error.empty() ? text : error, "-foreground", fg});
    if (ready && error.empty()) {
        login_btn_.configure({"-state", "normal", "-text", "进入系统"});
        // Runs from the event loop after this method has returned, so load_org_brand sees the
        // address refreshed just below.
        frame_.rt().ui().after(40, [this] { load_org_brand(); }, life_.token());
        if (conn_mode_ == "local") {
            set_address(api::local_server::local_api(), false);
            build_lan_tips();
        }
    } else if (!error.empty()) {
        login_btn_.configure({"-state", "disabled", "-text", "启动失败"});
    } else {
        login_btn_.configure({"-state", "disabled", "-text", "启动中…"});
    }
}

// The address is read before run_async starts, so the request lambda works on a copy and touches
// no widget; the labels are changed in the completion handler.
void LoginPage::load_org_brand() {
    const std::string base = normalise_address(address_->value());
    frame_.rt().ui().run_async(
        [base] {
            api().set_base(base);
            return api().get("/api/org");
        },
        [this](tk::Result<Json> r) {
            if (!r.ok()) return;  // the brand stays as it is; nothing worth a message
            const Json& org = r.value();
            const std::string title = vamor::trim(string_at(org, "display_title"));
            const std::string sub = vamor::trim(string_at(org, "subtitle"));
            // A blank title or subtitle falls back to the built-in text separately, so an answer
            // with only a title still shows the standard subtitle.
            brand_title_.configure({"-text", title.empty() ? kBrandTitle : title});
            brand_sub_.configure({"-text", sub.empty() ? kBrandSubtitle : sub});
        },
        life_.token());
}

void LoginPage::fail(const std::string& message) {
    login_btn_.configure({"-state", "normal", "-text", "进入系统"});
    show_message(message, "danger");
}

void LoginPage::do_login() {
    // The button is disabled during start-up too, so its state alone does not show that a request
    // is running; together with boot_ready_ it does. This stops a second Return press from sending
    // the login twice.
    if (login_btn_.cget("-state") == "disabled" && boot_ready_) return;  // a sign-in is running
    if (upload_entry_.exists()) {
        const std::string folder = vamor::trim(upload_entry_.call({"get"}).text());
        // The default folder is stored as an empty text, as the reset button does, even if it was
        // typed with a trailing separator. This happens before the readiness check, so a folder
        // entered while the service is down is still stored.
        save_upload_dir(!folder.empty() && same_folder(folder, platform::default_upload_dir()) ? std::string() : folder);
    }

    if (!boot_ready_) return fail(!boot_error_.empty() ? boot_error_ : "本地服务尚未就绪，请稍候");
    std::string address;
    if (conn_mode_ == "local") {
        // Taken from the service and not from the field, so local mode does not depend on the
        // displayed text.
        address = api::local_server::local_api();
    } else {
        address_->widget().configure({"-state", "normal"});
        address = normalise_address(address_->value());
        if (address.empty()) return fail(std::string("请填写服务地址，例如 ") + kExampleLanApi);
    }
    api().set_base(address);

    const std::string username = vamor::trim(username_->value());
    const std::string password = password_->value();
    const bool remember = remember_->checked();
    // Saved before the request, so mode, address and account are remembered even when the password
    // is refused. A failure to save does not stop the sign-in.
    try {
        conn_prefs::save_prefs({.mode = conn_mode_,
                                .remote_url = conn_mode_ == "remote" ? address : std::string(),
                                .username = username,
                                .remember_password = remember});
        // The password itself is remembered only after the service accepted it, so a mistyped
        // password never replaces a good one; unticking forgets it at once.
        if (!remember) platform::remembered_login_password().forget();
    } catch (const std::exception&) {
    }
    // Besides informing the user, the disabled state is what the check at the top of this method
    // relies on; fail() lifts it again.
    login_btn_.configure({"-state", "disabled", "-text", "登录中…"});
    show_message("", "danger");

    frame_.rt().ui().run_async(
        [username, password] {
            Json answer = api().post("/api/login", Json{{"username", username}, {"password", password}});
            // The token is set as part of the request, so it is in place before the completion
            // handler calls on_ok and the next page starts its own requests. An answer without a
            // token sets an empty one.
            api().set_token(answer.value("token", ""));
            return answer;
        },
        [this, password, remember](tk::Result<Json> r) {
            if (!r.ok()) return fail(r.error());
            const Json user = login_user_record(r.value());
            // Uses the password and tick captured when the login started, so edits made in the
            // fields during the request do not change what is remembered.
            if (remember)
                platform::remembered_login_password().save(password);
            else
                platform::remembered_login_password().forget();
            // on_ok destroys this page: call a copy, with late work for the page already cut off.
            const OnOk ok = on_ok_;
            life_.end();
            if (ok) ok(user);
        },
        life_.token());
}

}  // namespace vamor::client
