/*
 * Builds the security page and holds its load, the rotation of the signing key and the database
 * encryption dialog. The builder fills a SecurityPage shared with the buttons and the registered
 * loader, so any refresh writes to the widgets of the latest build. A load collects two server
 * answers and this PC's sealing state, then shows them together in one handler that discards an
 * overtaken load. The builder itself starts no load; the refresh button and the loader entry do.
 * Work from the encryption dialog ends in reload_security, which goes through that loader entry.
 */
#include "client/pages/admin/security_page.hpp"

#include "client/http_client.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/look.hpp"
#include "client/pages/admin/admin_pages.hpp"
#include "client/pages/admin/admin_parts.hpp"
#include "client/pages/admin/admin_rules.hpp"
#include "client/pages/households_residents/office_page_parts.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/flow_row.hpp"
#include "client/tk/message_box.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace admin {
namespace {

// The sealing state of this PC: false when it cannot be read.
bool sealing_on(const MainPage::Hooks::Sealing& sealing) {
    // The hook may be unset, so it is tested before the call.
    try {
        return sealing.status && truthy(sealing.status().value("enabled", Json(false)));
    } catch (const std::exception&) {
        // A failed local read counts as off instead of failing the whole load, so the server's
        // status and backups are still shown.
        return false;
    }
}

// Everything one load brings, handed over as a single value: the page shows a complete set or, on
// failure, the error.
struct Loaded {
    Json status, backups;
    bool sealed = false;
};

}  // namespace

// `done` may be empty. It gets false when the page is not built or the load failed, true after the
// table is filled, and is not called for a load that a newer one has overtaken.
void load_security(MainPage& page, const std::shared_ptr<SecurityPage>& s, std::function<void(bool)> done) {
    // The table is empty until the builder has run, so this test stands for "not built"; no
    // request is sent.
    if (!s->tree) {
        if (done) done(false);
        return;
    }
    // Numbers the loads so that the last one started wins. With two quick refreshes numbered 1 and
    // 2, answer 1 finds load_seq at 2 and is dropped, even if it arrives last.
    const std::uint64_t seq = ++s->load_seq;
    page.run_async(
        [sealing = page.hooks.sealing] {
            // This part touches no widget and works on its own copy of the sealing hooks; the page
            // is updated in the handler below.
            Loaded l;
            l.status = api().get("/api/security/status");
            l.backups = api().get("/api/backups");
            l.sealed = sealing_on(sealing);
            return l;
        },
        [&page, s, seq, done = std::move(done)](tk::Result<Loaded> r) {
            if (seq != s->load_seq) return;
            if (!r.ok()) {
                // The predicate turns true once a newer load has started, so the error handling
                // can tell that this failure is out of date.
                page.load_failed("security", r.error(), [s, seq] { return s->load_seq != seq; });
                if (done) done(false);
                return;
            }
            const Loaded& l = r.value();
            s->tip.configure({"-text", security_status_line(l.status, l.sealed)});
            // The rows are built in full before the table is cleared, so an exception while
            // reading a record leaves the old rows standing.
            std::vector<tk::Row> rows;
            // An answer without `items` gives an empty table, not an error.
            for (const Json& item : l.backups.value("items", Json::array()))
                rows.push_back({.values = backup_row(item), .tags = {}, .id = string_at(item, "name")});
            s->tree->clear();
            s->tree->insert_rows(std::move(rows));
            if (done) done(true);
        });
}

// The loader is registered before the page is ever built, so its presence proves nothing about the
// page; hence the separate look into `pages`.
void reload_security(MainPage& page) {
    const auto it = page.loaders.find("security");
    if (page.pages.count("security") && it != page.loaders.end() && it->second) it->second();
}

void rotate_jwt(MainPage& page) {
    // 是 signs everyone out.
    if (!tk::ask_to_destroy(page.rt(), {.title = "确认", .text = "轮换 JWT 后，所有人需要重新登录。继续？", .icon = "question",
                                        .parent = {}}))
        return;
    // Announced before the request. A failure is reported back through ending_work_failed, and
    // success ends in the sign-out.
    page.ending_work_started();
    page.run_async([] { return api().post("/api/security/jwt/rotate", Json::object()); },
                   [&page](tk::Result<Json> r) {
                       if (!r.ok()) {
                           // When this returns true, no error box is shown here.
                           if (page.ending_work_failed()) return;
                           return page_message(page, "失败", zh_err(r.error()), "error");
                       }
                       // This page's token is of the old secret: no reload, back to the login page.
                       page.sign_out_after("完成", "新密钥已生效\n\n请重新登录各客户端。");
                   });
}

// The state is read once, before the window opens, and decides the form: encryption off gives one
// button to enable it, encryption on gives one to change the password and one to disable it.
void db_crypto_dialog(MainPage& page) {
    const MainPage::Hooks::Sealing sealing = page.hooks.sealing;
    Json state;
    try {
        // All four hooks are required up front, so no button can end in an empty function. The
        // exception takes the same path as a failing status call: a message and no dialog.
        if (!sealing.status || !sealing.enable || !sealing.change || !sealing.disable)
            throw std::runtime_error("本机未提供数据库加密功能");
        state = sealing.status();
    } catch (const std::exception& e) {
        return page_message(page, "不可用", std::string("加密模块加载失败：\n") + e.what(), "error");
    }
    // A state without `enabled` is treated as off.
    const bool on = truthy(state.value("enabled", Json(false)));
    const DialogShell shell = dialog_shell(page, "数据库加密", "520x460");
    hint(shell.box, "开启后，库文件会加密存放。别人拷走打不开。\n运行中会临时解密；退出程序时自动封存。\n请务必牢记库密码，忘记将无法打开数据。",
         12, {}, 460);
    tk::create(shell.box, "label", {"-text", std::string("当前状态：") + (on ? "已开启" : "未开启"), "-font",
                                    page.rt().font(font(13, "bold")), "-foreground", color("ink"), "-background",
                                    color("panel"), "-anchor", "w"})
        .pack({"-fill", "x", "-padx", 10, "-pady", tk::Obj::list({8, 0})});
    auto fields = std::make_shared<FieldMap>();
    masked_entry(shell.box, "库密码（至少6位）", *fields, "pw", 440);
    masked_entry(shell.box, "确认库密码 / 新密码", *fields, "again", 440);
    // This field exists only while encryption is on, so the enable command must not look it up.
    if (on) masked_entry(shell.box, "原库密码（改密/关闭时填）", *fields, "old", 440);
    // Starts from the remembered state; its value goes along with enabling and with changing the
    // password, but disabling takes none.
    const tk::CheckBox remember =
        check(shell.box, "记住本机（用本机账户专属的密钥文件保护，仅本电脑免输）", truthy(state.value("remembered", Json(false))));

    // The footer's buttons, made after the commands that find them here.
    const auto buttons = std::make_shared<std::vector<tk::Widget>>();
    // Runs `work` from the footer's button `which`; on success the dialog closes, says `done_text`
    // and reloads.
    const auto act = [&page, shell, buttons](std::size_t which, std::function<void()> work, std::string done_text) {
        // `which` is the button's position in the footer: 0 for enable or change, 1 for disable.
        // The list is filled after the commands are made, and an index outside it gives a blank
        // widget instead of an exception.
        save_from_form(page, shell, which < buttons->size() ? buttons->at(which) : tk::Widget(), std::move(work),
                       [&page, done_text] {
                           page_message(page, "完成", done_text);
                           // Reloads so that the status line shows the new sealing state.
                           reload_security(page);
                       },
                       {.working = "正在处理，请稍候…"});
    };
    if (!on) {
        *buttons = footer_buttons(shell.card, {{"开启加密", Look::accent, [shell, fields, remember, sealing, act] {
                                         const std::string pw = fields->at("pw").text();
                                         if (pw != fields->at("again").text()) return show_failure(shell.window, "两次密码不一致");
                                         // Password and check box are read now and copied into the
                                         // work, which therefore needs no widget and ignores later
                                         // edits.
                                         act(0, [sealing, pw, keep = remember.checked()] { sealing.enable(pw, keep); },
                                             "数据库加密已开启。\n下次若未勾选「记住本机」，启动时需输入库密码。");
                                     }}});
        return;
    }
    *buttons = footer_buttons(
        shell.card,
        {{"修改库密码", Look::accent,
          [shell, fields, remember, sealing, act] {
              const std::string pw = fields->at("pw").text();
              // The old password is asked for before the new ones are compared, so a form with
              // both mistakes reports the missing old password first.
              if (fields->at("old").text().empty()) return show_failure(shell.window, "请填写原库密码");
              if (pw != fields->at("again").text()) return show_failure(shell.window, "两次新密码不一致");
              act(0, [sealing, old = fields->at("old").text(), pw, keep = remember.checked()] { sealing.change(old, pw, keep); },
                  "库密码已修改");
          }},
         {"关闭加密", Look::danger, [&page, shell, fields, sealing, act] {
              // Disabling needs only the old password; the two fields for a new one are not looked
              // at.
              const std::string old = fields->at("old").text();
              if (old.empty()) return show_failure(shell.window, "请填写原库密码");
              // Asked after the field check, so an incomplete form brings no confirmation. The box
              // belongs to this dialog's window, not to the main one.
              if (!tk::ask_to_destroy(page.rt(), {.title = "确认", .text = "关闭后库文件将以明文存放，确定？", .icon = "question",
                                                  .parent = shell.window.path()}))
                  return;
              act(1, [sealing, old] { sealing.disable(old); }, "已关闭数据库加密");
          }}});
}

// The state is made once here and captured by the builder and the loader. A rebuild replaces the
// widgets inside it, and the loader goes on working with the new ones.
void register_security_page(MainPage& page) {
    auto s = std::make_shared<SecurityPage>();
    page.builders["security"] = [&page, s](const tk::Widget& parent) {
        tk::Runtime& rt = parent.rt();
        rt.call({"grid", "columnconfigure", parent.path(), 0, "-weight", 1});
        const tk::FlowRow bar(parent);
        bar.widget().grid({"-row", 0, "-column", 0, "-sticky", "ew", "-padx", 16, "-pady", tk::Obj::list({0, 8})});
        const auto add = [&](const tk::FlowRow& row, const char* text, ListButtonStyle style, int width,
                             std::function<void()> fn, tk::FlowRow::Side side) {
            row.add(list_button(row.widget(), text, style, width, std::move(fn)), side);
        };
        using Side = tk::FlowRow::Side;
        add(bar, "刷新", ListButtonStyle::soft, 78, [&page, s] { load_security(page, s); }, Side::left);
        add(bar, "修改密码", ListButtonStyle::accent, 100, [&page] { change_password_dialog(page); }, Side::left);
        add(bar, "轮换JWT密钥", ListButtonStyle::dark, 120, [&page] { rotate_jwt(page); }, Side::left);
        add(bar, "数据库加密", ListButtonStyle::soft, 110, [&page] { db_crypto_dialog(page); }, Side::left);
        // Right items stand from the right edge leftwards.
        add(bar, "备份到本机盘", ListButtonStyle::accent, 120, [&page] { backup_dialog(page, true); }, Side::right);
        // The same dialog as the button before it, with save_to_disk false.
        add(bar, "立即备份", ListButtonStyle::soft, 100, [&page] { backup_dialog(page, false); }, Side::right);
        add(bar, "自动备份检查", ListButtonStyle::soft, 120, [&page] { auto_backup_check(page); }, Side::right);
        add(bar, "清空数据库", ListButtonStyle::danger, 110, [&page] { clear_database_dialog(page); }, Side::right);

        // Stays blank until the first successful load writes the status line.
        s->tip = tk::create(parent, "label", {"-text", "", "-font", rt.font(font(12)), "-foreground", color("muted"),
                                              "-background", color("panel"), "-anchor", "w", "-justify", "left"});
        s->tip.grid({"-row", 1, "-column", 0, "-sticky", "ew", "-padx", 16, "-pady", tk::Obj::list({0, 8})});
        tk::wrap_to_width(s->tip);
        // From here on load_security no longer turns away, since this is the member it tests. On a
        // rebuild, emplace puts the new table in place of the old one.
        s->tree.emplace(parent,
                        std::vector<tk::Column>{{.key = "name", .heading = "备份文件", .width = 200, .min_width = 200, .fits_values = true},
                                                {.key = "size", .heading = "大小", .width = 120, .min_width = 120},
                                                {.key = "time", .heading = "时间", .width = 120, .min_width = 120, .fits_values = true},
                                                {.key = "enc", .heading = "加密", .width = 70, .min_width = 70}},
                        14);
        s->tree->widget().grid({"-row", 2, "-column", 0, "-sticky", "nsew", "-padx", 16});
        // The table's row takes the spare height, which keeps the lower button bar at the bottom.
        rt.call({"grid", "rowconfigure", parent.path(), 2, "-weight", 1});

        const tk::FlowRow bottom(parent);
        bottom.widget().grid({"-row", 3, "-column", 0, "-sticky", "ew", "-padx", 16, "-pady", tk::Obj::list({10, 16})});
        add(bottom, "上传备份文件", ListButtonStyle::soft, 120, [&page] { upload_backup_file(page); }, Side::left);
        add(bottom, "从本机盘恢复", ListButtonStyle::danger, 120, [&page] { restore_from_local_disk(page); }, Side::left);
        // The state is captured by shared pointer and dereferenced on the click, so the command
        // sees the table as it is then.
        add(bottom, "恢复所选备份", ListButtonStyle::danger, 120, [&page, s] { restore_selected_backup(page, *s); }, Side::right);
        add(bottom, "下载到本机", ListButtonStyle::accent, 110, [&page, s] { download_selected_backup(page, *s); }, Side::right);
    };
    // Set at registration, not in the builder; a call before the page is built ends at the table
    // check in load_security.
    page.loaders["security"] = [&page, s] { load_security(page, s); };
}

}  // namespace admin

// Entry point outside the admin namespace: the same dialog as the page's own button for a backup
// that is not saved to disk, with the caller's `done` passed on.
void create_backup_now(MainPage& page, std::function<void()> done) { admin::backup_dialog(page, false, std::move(done)); }

}  // namespace vamor::client
