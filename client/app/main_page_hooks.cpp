/*
 * Connects the main page to this computer's preferences, remembered passwords, LAN addresses and
 * database sealing. Connection preferences travel as a JSON record: conn_prefs_record writes it
 * for a backup, and restored_update turns a restored one back into a preferences update. Both the
 * preview in restored_connection and the saving in apply_restored_conn_prefs use that conversion,
 * so they interpret a record in the same way. install_local_hooks makes these functions available
 * through the page's hooks.
 */
#include "client/app/main_page_hooks.hpp"

#include "api/host/lan_addresses.hpp"
#include "api/host/local_sealing.hpp"
#include "api/host/local_server.hpp"
#include "common/text.hpp"
#include "platform/protect.hpp"

namespace vamor::client {
namespace {

std::string or_default(const std::string& value, const char* fallback) {
    return value.empty() ? std::string(fallback) : value;
}

}  // namespace

// The keys must match those read by restored_update. Blank values get concrete defaults, so the
// record stands on its own: a port of 0 is written as 3306 and an empty mode as "local".
Json conn_prefs_record(const conn_prefs::ConnPrefs& p) {
    return Json{{"mode", or_default(p.mode, "local")},
                {"db_backend", or_default(p.db_backend, "sqlite")},
                {"mysql_host", p.mysql_host},
                {"mysql_port", p.mysql_port > 0 ? p.mysql_port : 3306},
                {"mysql_user", p.mysql_user},
                {"mysql_password", p.mysql_password},
                {"mysql_database", p.mysql_database},
                {"remote_url", p.remote_url},
                {"username", or_default(p.username, "admin")},
                {"remember_password", p.remember_password},
                {"upload_dir", p.upload_dir}};
}

namespace {

// What writing a restored record back gives save_prefs.
conn_prefs::PrefsUpdate restored_update(const Json& prefs) {
    const auto text = [&](const char* key) { return value_text(prefs.value(key, Json(""))); };
    conn_prefs::PrefsUpdate u;
    u.mode = or_default(text("mode"), "local");
    u.remote_url = text("remote_url");
    u.username = text("username");
    u.remember_password = truthy(prefs.value("remember_password", Json(false)));
    u.db_backend = text("db_backend");
    u.mysql_host = text("mysql_host");
    const Json port = prefs.value("mysql_port", Json());
    // Takes an integer or a string made of digits only. "3307" is passed on, while "", "33a" and
    // "-1" leave the port unset in the update.
    if (port.is_number_integer() || (port.is_string() && !port.get<std::string>().empty() &&
                                     port.get<std::string>().find_first_not_of("0123456789") == std::string::npos))
        u.mysql_port = port;
    u.mysql_user = text("mysql_user");
    u.mysql_password = text("mysql_password");
    u.mysql_database = text("mysql_database");
    // A record without this key leaves the folder out of the update, which differs from a record
    // that holds an empty folder.
    if (prefs.contains("upload_dir")) u.upload_dir = text("upload_dir");
    return u;
}

// Where a PC with `p` has its data, in the clerk's words (never the MySQL password).
std::string service_words(const conn_prefs::ConnPrefs& p) {
    if (p.mode == "remote") return "其他电脑 " + (p.remote_url.empty() ? std::string("（未填写地址）") : p.remote_url);
    if (p.db_backend == "mysql")
        return "MySQL 服务器 " + p.mysql_host + ":" + std::to_string(p.mysql_port) + "（库 " + p.mysql_database + "）";
    return "本机";
}

}  // namespace

// An empty or non-object record is refused before anything is saved; otherwise its missing mode
// would be stored as "local". False also covers a failed save.
bool apply_restored_conn_prefs(const Json& prefs) {
    if (!prefs.is_object() || prefs.empty()) return false;
    try {
        conn_prefs::save_prefs(restored_update(prefs));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

RestoredConnection restored_connection(const Json& prefs) {
    const conn_prefs::ConnPrefs now = conn_prefs::load_prefs();
    // Both descriptions start out the same with no changes, which is the complete answer for a
    // record that holds nothing.
    RestoredConnection out{service_words(now), service_words(now), {}};
    if (!prefs.is_object() || prefs.empty()) return out;
    // merged works out the preferences that would result, and nothing is saved here, so the user
    // can be shown the effect first.
    const conn_prefs::ConnPrefs after = conn_prefs::merged(now, restored_update(prefs));
    out.restored = service_words(after);
    // Lists only what differs: an account going from "admin" to "clerk1" gives one entry with both
    // values, an unchanged one gives none.
    const auto compare = [&out](const char* what, const std::string& a, const std::string& b) {
        if (a != b) out.changes.push_back({what, a, b});
    };
    const auto yes_no = [](bool on) { return std::string(on ? "是" : "否"); };
    compare("使用的服务", out.in_use, out.restored);
    // Compares the resolved folders, so two settings that lead to the same path are not reported
    // as a change.
    compare("附件存储目录", conn_prefs::resolve_upload_dir(now).string(), conn_prefs::resolve_upload_dir(after).string());
    compare("登录账号", now.username, after.username);
    compare("记住密码", yes_no(now.remember_password), yes_no(after.remember_password));
    return out;
}

// The lambdas capture nothing, so they do not depend on any object staying alive. Those that use
// the preferences load them at each call, so the page sees changes made after installation.
void install_local_hooks(MainPage& page) {
    MainPage::Hooks& h = page.hooks;
    h.remembered_backup_password = [] { return platform::remembered_backup_password().load(); };
    h.shared_service_address = [] { return api::local_server::primary_lan_api(); };
    h.conn_prefs_for_backup = [] { return conn_prefs_record(conn_prefs::load_prefs()); };
    h.apply_restored_conn_prefs = [](const Json& prefs) { return apply_restored_conn_prefs(prefs); };
    h.restored_connection = [](const Json& prefs) { return restored_connection(prefs); };
    h.update_remembered_login = [](const std::string& password) { conn_prefs::update_remembered_login_if_enabled(password); };
    // Returns the mode first and the remote address second, both from a single load so that they
    // belong together.
    h.conn_mode = [] {
        const auto prefs = conn_prefs::load_prefs();
        return std::make_pair(prefs.mode, prefs.remote_url);
    };
    h.lan_ips = [] { return api::local_server::get_lan_ips(); };
    // The sealing hooks pass their arguments straight on and catch nothing, so an exception from
    // local_sealing reaches the page that called the hook.
    h.sealing.status = [] { return api::local_sealing::status(); };
    h.sealing.enable = [](const std::string& pw, bool remember) { api::local_sealing::enable(pw, remember); };
    h.sealing.change = [](const std::string& old_pw, const std::string& new_pw, bool remember) {
        api::local_sealing::change(old_pw, new_pw, remember);
    };
    h.sealing.disable = [](const std::string& pw) { api::local_sealing::disable(pw); };
}

}  // namespace vamor::client
