#include <memory>

#include "client/http_client.hpp"
#include "client/look.hpp"
#include "client/pages/admin/admin_parts.hpp"
#include "client/pages/admin/admin_rules.hpp"
#include "client/pages/admin/security_page.hpp"
#include "client/pages/households_residents/office_page_parts.hpp"
#include "client/shell/main_page.hpp"
#include "client/shell/working_note.hpp"
#include "client/tk/message_box.hpp"
#include "common/text.hpp"
#include "platform/protect.hpp"

namespace vamor::client::admin {
namespace {

constexpr double kBackupTimeout = 300, kAutoTimeout = 180, kRestoreTimeout = 600;
constexpr const char* kWarning = "#8B3A3A";

// This PC's preferences record for a backup; null when there is none or it cannot be read.
Json prefs_for_backup(MainPage& page) {
    try {
        if (page.hooks.conn_prefs_for_backup) {
            Json prefs = page.hooks.conn_prefs_for_backup();
            if (prefs.is_object() && !prefs.empty()) return prefs;
        }
    } catch (const std::exception&) {
    }
    return nullptr;
}

Json backup_body(const std::string& password, const Json& prefs) {
    Json body{{"password", password}};
    if (prefs.is_object()) body["conn_prefs"] = prefs;
    return body;
}

// What a dialog checks itself is said as "提示" over it.
void notice(const tk::Widget& over, const std::string& text) { show_failure(over, text, "提示"); }

std::optional<std::string> selected_name(const SecurityPage& s) {
    const auto chosen = s.tree ? s.tree->selection() : std::vector<std::string>{};
    if (chosen.empty()) return std::nullopt;
    return chosen.front();
}

std::string backup_path(const std::string& name) { return "/api/backups/" + percent_encode(name); }

// A backup made from `shell`: the dialog closes, "完成" tells `text`, then `done` runs.
void backup_finished(MainPage& page, const DialogShell& shell, const std::string& text, const std::function<void()>& done) {
    shell.close();
    page_message(page, "完成", text);
    if (done) done();
}

// The copy on this PC of the backup the service made and `answer` tells, written from `shell`
// (whose main button is `button`): the save dialog proposes the service's name for it, so that
// both copies go by one name. A cancelled dialog leaves the backup in the service's folder only; a
// copy that cannot be written is told over `shell`.
void copy_to_disk(MainPage& page, const DialogShell& shell, const tk::Widget& button, const Json& answer,
                  const std::function<void()>& done) {
    const std::string name = string_at(answer, "name");
    const auto chosen =
        choose_save(shell.window, "选择本机保存位置", name, ".vbak", {{"加密备份", "*.vbak"}, {"所有文件", "*.*"}});
    if (!chosen) return backup_finished(page, shell, backup_done_text(answer, std::nullopt), done);
    save_from_form(
        page, shell, button,
        [answer, name, target = with_vbak(chosen->string())] {
            save_file(target, api().get_bytes(backup_path(name)));
            return backup_done_text(answer, target);
        },
        [&page, shell, done](const std::string& text) { backup_finished(page, shell, text, done); },
        {.working = "正在保存到本机…"});
}

// A restore's answer, with what writing its preferences back would change on this PC.
struct Restored {
    Json answer;
    std::optional<RestoredConnection> connection;  // none: not known
};

// The preferences record a restore answer carries; null when it has none.
Json restored_prefs(const Json& answer) {
    if (!truthy(answer.value("has_conn_prefs", Json(false)))) return nullptr;
    const Json prefs = answer.value("conn_prefs", Json());
    return prefs.is_object() ? prefs : Json(nullptr);
}

// Writes the restored backup's preferences to this PC: at once when they change nothing the clerk
// would notice, else only when the clerk says so over `shell` to the question that names what
// would change (否, the default, keeps this PC's service, attachment folder and account, so that
// a backup made on another PC moves none of them). Gives what became of them and the service
// this PC uses now.
std::pair<RestoredPrefs, std::string> write_back_prefs(MainPage& page, const DialogShell& shell, const Restored& done) {
    const Json prefs = restored_prefs(done.answer);
    const std::string in_use = done.connection ? done.connection->in_use : std::string();
    if (prefs.is_null()) return {RestoredPrefs::none, in_use};
    // Without knowing what it would change, nothing of this PC is replaced.
    if (!done.connection) return {RestoredPrefs::kept, in_use};
    if (!done.connection->changes.empty() &&
        !tk::ask_to_destroy(page.rt(), {.title = "连接设置", .text = restored_prefs_question(done.connection->changes),
                                        .icon = "question",
                                        .parent = shell.window.exists() ? shell.window.path() : std::string()}))
        return {RestoredPrefs::kept, in_use};
    bool written = false;
    try {
        written = page.hooks.apply_restored_conn_prefs && page.hooks.apply_restored_conn_prefs(prefs);
    } catch (const std::exception&) {
    }
    if (!written) return {RestoredPrefs::failed, in_use};
    return {RestoredPrefs::written, done.connection->restored};
}

void restore_backup_dialog(MainPage& page, const std::optional<std::filesystem::path>& local, const std::string& list_name) {
    const DialogShell shell = dialog_shell(page, "恢复备份", "540x520");
    hint(shell.box,
         "将用备份覆盖当前全部内容：\n" + (local ? local->string() : list_name) +
             "\n\n包含：业务数据表、登录账号与密码、证件/附件链路、服务器IP/连接设置；不含图片文件。\n恢复后请使用备份里的账号重新登录。",
         13, kWarning, 480);
    const tk::CheckBox first = check(shell.box, "恢复前先加密备份当前数据（强烈建议）", true);
    auto fields = std::make_shared<FieldMap>();
    masked_entry(shell.box, "备份密码*", *fields, "password", 460);
    entry(shell.box, "输入「恢复备份」确认*", *fields, "phrase", 460);
    const auto button = std::make_shared<tk::Widget>();
    *button = primary_btn(shell.card, "确认恢复", [&page, shell, button, first, fields, local, list_name] {
        const std::string password = field_text(*fields, "password");
        if (u8_length(password) < 6) return notice(shell.window, "请填写备份密码（至少 6 位）");
        if (field_text(*fields, "phrase") != "恢复备份") return notice(shell.window, "请输入「恢复备份」四字确认");
        if (!tk::ask_to_destroy(page.rt(), {.title = "再次确认", .text = "确定覆盖当前数据与登录账号？（不含图片文件）",
                                            .icon = "warning", .parent = shell.window.path()}))
            return;
        const bool backup_first = first.checked();
        page.ending_work_started();
        save_from_form(
            page, shell, *button,
            [local, list_name, password, backup_first, connection = page.hooks.restored_connection] {
                std::string name = list_name;
                if (local) {
                    const Json up = api().post_multipart("/api/backups/upload", {{"password", password}}, *local);
                    name = string_at(up, "name");
                    if (name.empty()) throw ClientError("上传备份失败");
                }
                Restored out;
                out.answer = api().post(
                    backup_path(name) + "/restore",
                    Json{{"confirm_text", "恢复备份"}, {"backup_first", backup_first}, {"password", password}},
                    kRestoreTimeout);
                try {
                    if (connection) out.connection = connection(restored_prefs(out.answer));
                } catch (const std::exception&) {
                    // Not known: this PC keeps its own preferences.
                }
                return out;
            },
            [&page, shell](const Restored& done) {
                // The session ends at once: what else is under way would answer from the data
                // replaced (or be refused), and nothing of it may end the session a second time
                // while the clerk answers the question below.
                page.end_session();
                const auto [prefs, in_use] = write_back_prefs(page, shell, done);
                shell.close();
                page.sign_out_after("完成", restore_done_text(done.answer, prefs, in_use));
            },
            {.working = "正在恢复…（约需十几秒，请勿关闭程序）",
             .closes = false,
             .failure_taken = [&page] { return page.ending_work_failed(); }});
    });
}

}  // namespace

void backup_dialog(MainPage& page, bool save_to_disk, std::function<void()> done) {
    const DialogShell shell = dialog_shell(page, save_to_disk ? "备份到本机盘" : "加密备份", save_to_disk ? "520x420" : "500x380");
    hint(shell.box,
         save_to_disk ? "将生成加密备份（.vbak）：含数据表、登录账号、证件/附件链路、服务器IP/连接设置（不含图片文件）。\n"
                        "备份好后请选择保存到本机哪个盘、哪个文件夹。系统目录里也会留一份，两份同名。"
                      : "备份将加密保存到系统备份目录（.vbak）：含数据、登录账号、附件链路、服务器IP/连接设置（不含图片文件）。",
         12, {}, 460);
    auto fields = std::make_shared<FieldMap>();
    masked_entry(shell.box, "备份密码（至少6位）", *fields, "password", 440);
    masked_entry(shell.box, "确认备份密码", *fields, "again", 440);
    const tk::CheckBox remember = check(shell.box, "记住本机（自动备份可用）", true);
    const auto button = std::make_shared<tk::Widget>();
    *button = primary_btn(shell.card, save_to_disk ? "备份并选择位置" : "开始备份",
                          [&page, shell, button, fields, remember, save_to_disk, done = std::move(done)] {
        const std::string password = field_text(*fields, "password");
        if (u8_length(password) < 6) return notice(shell.window, "备份密码至少 6 位");
        if (password != field_text(*fields, "again")) return notice(shell.window, "两次密码不一致");
        const Json body = backup_body(password, prefs_for_backup(page));
        save_from_form(
            page, shell, *button,
            [body, password, keep = remember.checked()] {
                const Json answer = api().post("/api/backups", body, kBackupTimeout);
                if (keep)
                    platform::remembered_backup_password().save(password);
                else
                    platform::remembered_backup_password().forget();
                return answer;
            },
            [&page, shell, button, save_to_disk, done](const Json& answer) {
                reload_security(page);
                // A dialog gone meanwhile asks for no place: the backup is in the service's folder.
                if (!save_to_disk || !shell.window.exists())
                    return backup_finished(page, shell, backup_done_text(answer, std::nullopt), done);
                copy_to_disk(page, shell, *button, answer, done);
            },
            {.working = "正在备份…", .closes = !save_to_disk});
    });
}

void auto_backup_check(MainPage& page) {
    const auto password = platform::remembered_backup_password().load();
    if (!password || password->empty())
        return page_message(page, "提示", "自动备份需要先「立即备份」并勾选「记住本机」。");
    auto finished = show_working(page.widget(), "正在检查并自动备份…");
    page.run_async([body = backup_body(*password, prefs_for_backup(page))] { return api().post("/api/backups/auto", body, kAutoTimeout); },
                   [&page, finished](tk::Result<Json> r) {
                       finished();
                       if (!r.ok()) return page_message(page, "失败", zh_err(r.error()), "error");
                       const Json& a = r.value();
                       page_message(page, "自动备份",
                                    truthy(a.value("skipped", Json(false)))
                                        ? "未到间隔，跳过。上次：" + value_text(a.value("last_backup_at", Json()))
                                        : "已自动加密备份：" + string_at(a, "name"));
                       reload_security(page);
                   });
}

void download_selected_backup(MainPage& page, const SecurityPage& s) {
    const auto name = selected_name(s);
    if (!name) return page_message(page, "提示", "请先选择备份文件");
    const bool vbak = with_vbak(*name) == *name;
    const auto path = choose_save(page.widget(), "下载到本机", *name, vbak ? ".vbak" : ".zip",
                                  {{"加密备份", "*.vbak"}, {"ZIP", "*.zip"}, {"所有文件", "*.*"}});
    if (!path) return;
    // Named: several downloads may run side by side.
    auto finished = show_working(page.widget(), "正在下载备份 " + backup_short_name(*name) + "…");
    page.run_async(
        [name = *name, path = *path] {
            save_file(path, api().get_bytes(backup_path(name)));
            return path.string();
        },
        [&page, finished](tk::Result<std::string> r) {
            finished();
            if (!r.ok()) return page_message(page, "失败", zh_err(r.error()), "error");
            page_message(page, "完成", "已下载到\n" + r.value() + "\n（加密备份需密码才能恢复）");
        });
}

void upload_backup_file(MainPage& page) {
    if (!page.is_admin) return;
    const auto file = choose_open(page.widget(), "上传备份文件", BACKUP_OPEN_TYPES());
    if (!file) return;
    const DialogShell shell = dialog_shell(page, "上传备份", "460x280");
    hint(shell.box, "加密备份请填写密码以校验；旧版明文 zip 可填任意≥6位占位。", 12, {}, 400);
    auto fields = std::make_shared<FieldMap>();
    masked_entry(shell.box, "备份密码", *fields, "password", 400);
    const auto button = std::make_shared<tk::Widget>();
    *button = primary_btn(shell.card, "上传", [&page, shell, button, fields, file = *file] {
        const std::string password = field_text(*fields, "password");
        if (u8_length(password) < 6) return notice(shell.window, "密码至少 6 位");
        save_from_form(
            page, shell, *button,
            [file, password] { return api().post_multipart("/api/backups/upload", {{"password", password}}, file); },
            [&page](const Json& answer) {
                page_message(page, "完成", upload_done_text(answer));
                reload_security(page);
            },
            {.working = "正在上传并校验…"});
    });
}

void restore_selected_backup(MainPage& page, const SecurityPage& s) {
    if (!page.is_admin) return page_message(page, "提示", "仅管理员可恢复备份");
    const auto name = selected_name(s);
    if (!name) return page_message(page, "提示", "请先选择备份，或点「从本机盘恢复」");
    restore_backup_dialog(page, std::nullopt, *name);
}

void restore_from_local_disk(MainPage& page) {
    if (!page.is_admin) return page_message(page, "提示", "仅管理员可恢复备份");
    const auto file = choose_open(page.widget(), "选择本机备份文件", BACKUP_OPEN_TYPES());
    if (!file) return;
    restore_backup_dialog(page, file, {});
}

void clear_database_dialog(MainPage& page) {
    if (!page.is_admin) return page_message(page, "提示", "仅管理员可清空数据库");
    const DialogShell shell = dialog_shell(page, "清空数据库", "500x420");
    hint(shell.box, "将删除户籍、专项、种田、一卡通、日志等全部业务数据。\n保留：当前管理员账号、JWT 密钥。\n此操作不可撤销，建议勾选「先备份」。",
         13, kWarning, 440);
    const tk::CheckBox first = check(shell.box, "清空前先加密备份（强烈建议）", true);
    auto fields = std::make_shared<FieldMap>();
    masked_entry(shell.box, "备份密码（勾选备份时必填）", *fields, "password", 440);
    entry(shell.box, "输入「清空数据库」确认*", *fields, "phrase", 440);
    const auto button = std::make_shared<tk::Widget>();
    *button = primary_btn(shell.card, "确认清空", [&page, shell, button, first, fields] {
        const std::string password = field_text(*fields, "password");
        if (field_text(*fields, "phrase") != "清空数据库") return notice(shell.window, "请输入「清空数据库」四字确认");
        if (first.checked() && u8_length(password) < 6) return notice(shell.window, "勾选备份时请填写至少 6 位备份密码");
        if (!tk::ask_to_destroy(page.rt(), {.title = "再次确认", .text = "确定清空全部业务数据？清空后无法恢复（除非有备份）。",
                                            .icon = "warning", .parent = shell.window.path()}))
            return;
        const Json body{{"confirm_text", "清空数据库"}, {"backup_first", first.checked()}, {"password", password}};
        page.ending_work_started();
        save_from_form(
            page, shell, *button, [body] { return api().post("/api/security/clear-database", body); },
            [&page](const Json& answer) { page.sign_out_after("完成", clear_done_text(answer)); },
            {.working = "正在清空…", .failure_taken = [&page] { return page.ending_work_failed(); }});
    });
}

}  // namespace vamor::client::admin
