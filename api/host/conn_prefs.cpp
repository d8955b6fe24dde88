/*
 * Turns a JSON file of connection settings into a normalised record, merges changes into it,
 * writes it back and exports it as environment variables. Reading runs through parse, which fills
 * gaps with defaults and throws on values of the wrong type; load_prefs turns such a throw into a
 * fully default record. Saving loads, merges and rewrites the whole file. No record is cached
 * between calls, so the file and the process environment are the only state the functions share.
 */
#include "api/host/conn_prefs.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <openssl/evp.h>

#include "common/json.hpp"
#include "common/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/data_files.hpp"
#include "platform/paths.hpp"
#include "platform/private_files.hpp"
#include "platform/protect.hpp"

namespace vamor::conn_prefs {
namespace fs = std::filesystem;
namespace {

constexpr int kDefaultPort = 3306;

// The MySQL password is kept under a key of its own as the base64 of a per-user blob; the plain
// key stays in the file, empty, for readers of the old format.
constexpr const char* kProtectedKey = "mysql_password_protected";
constexpr const char* kOldProtectedKey = "protected";  // inside the plain key, as written before

// Four characters come out for each three bytes begun: 4 bytes need 4 * ((4 + 2) / 3) = 8.
// EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
std::string base64_encode(std::string_view in) {
    std::string out(4 * ((in.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Gives nullopt for empty text, a length that is no multiple of 4, or characters outside the
// alphabet. "YQ==" decodes to 3 bytes, and its two padding signs cut that to the single byte "a".
std::optional<std::string> base64_decode(std::string_view in) {
    if (in.empty() || in.size() % 4 != 0) return std::nullopt;
    std::string out(3 * in.size() / 4, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    if (n < 0) return std::nullopt;
    std::size_t len = static_cast<std::size_t>(n);
    for (std::size_t i = in.size(); i > 0 && in[i - 1] == '='; --i) --len;  // EVP keeps padding as zeros
    out.resize(len);
    return out;
}

// Anything but "remote", blank text included, counts as local, so later code has just two modes to
// tell apart.
std::string normalize_mode(std::string_view raw) {
    const std::string m = ascii_lower(trim(raw));
    return m == "remote" ? "remote" : "local";
}

std::string normalize_backend(std::string_view raw) {
    const std::string b = ascii_lower(trim(raw));
    if (b == "mysql" || b == "feiniu" || b == "server" || b == "remote_db") return "mysql";
    return "sqlite";
}

// A port from a number or a text of digits; 3306 for anything else, 0 and values out of range.
int to_port(const Json& v) {
    // Zero is outside the accepted range, so null, booleans, arrays and objects reach the last
    // line unchanged and end as 3306.
    long long p = 0;
    if (v.is_number_integer()) {
        p = v.get<long long>();
    } else if (v.is_number_float()) {
        const double d = v.get<double>();
        // Converting a non-finite or oversized double to an integer is undefined, so the range is
        // tested before the cast. The fraction is cut off: 3307.9 gives 3307.
        if (std::isfinite(d) && std::fabs(d) < 1e9) p = static_cast<long long>(d);
    } else if (v.is_string()) {
        const std::string t = trim(v.get<std::string>());
        // Nine characters at most keep std::stoll below from overflowing.
        if (t.empty() || t.size() > 9) return kDefaultPort;
        // One leading sign is allowed: "+3307" gives 3307, while "-1" parses but fails the range
        // test. A sign alone is refused here because std::stoll would throw on it.
        std::size_t start = (t[0] == '+' || t[0] == '-') ? 1 : 0;
        if (start == t.size()) return kDefaultPort;
        for (std::size_t i = start; i < t.size(); ++i)
            if (t[i] < '0' || t[i] > '9') return kDefaultPort;
        p = std::stoll(t);
    }
    return (p >= 1 && p <= 65535) ? static_cast<int>(p) : kDefaultPort;
}

// A stored scalar as text: strings as they are, numbers in their JSON form; nullopt otherwise.
std::optional<std::string> as_text(const Json& obj, const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number()) return it->dump();
    // Booleans, arrays and objects end here. The exception leaves parse, so one such value makes
    // load_prefs return defaults for every field.
    throw std::invalid_argument(key);
}

// Missing, null and blank values all take the fallback; a number is kept as its text.
std::string text_or(const Json& obj, const char* key, const std::string& fallback) {
    const std::string v = trim(as_text(obj, key).value_or(""));
    return v.empty() ? fallback : v;
}

// Yields an empty password, not an error, when the value is no string, is not base64 or cannot be
// unprotected.
std::string unprotect_text(const Json& stored) {
    if (!stored.is_string()) return {};
    const auto blob = base64_decode(stored.get<std::string>());
    if (!blob) return {};
    return platform::unprotect(*blob).value_or("");  // another user's or a lost key: no password
}

// A password in clear under the plain key (a file edited by hand or written long ago) is what
// someone typed last; otherwise the protected value, under its own key or, in files written
// before, inside the plain key.
std::string read_password(const Json& obj) {
    // The object form must be handled before as_text, which throws on objects.
    const auto plain = obj.find("mysql_password");
    if (plain != obj.end() && plain->is_object()) return unprotect_text(plain->value(kOldProtectedKey, Json()));
    // The empty string that save_prefs leaves under the plain key falls through to the protected
    // value. The password is not trimmed.
    if (auto text = as_text(obj, "mysql_password"); text && !text->empty()) return *text;
    const auto it = obj.find(kProtectedKey);
    return it == obj.end() ? std::string() : unprotect_text(*it);
}

ConnPrefs parse(const Json& obj) {
    if (!obj.is_object()) throw std::invalid_argument("not an object");
    ConnPrefs p;
    // as_text would turn a number into text, so these two keys are checked for being strings
    // first.
    for (const char* key : {"mode", "db_backend"})
        if (obj.contains(key) && !obj[key].is_null() && !obj[key].is_string()) throw std::invalid_argument(key);
    p.mode = normalize_mode(as_text(obj, "mode").value_or(""));
    p.db_backend = normalize_backend(as_text(obj, "db_backend").value_or(""));
    p.mysql_host = text_or(obj, "mysql_host", kDefaultMysqlHost);
    p.mysql_port = obj.contains("mysql_port") ? to_port(obj["mysql_port"]) : kDefaultPort;
    p.mysql_user = text_or(obj, "mysql_user", "vamor");
    p.mysql_password = read_password(obj);
    p.mysql_database = text_or(obj, "mysql_database", "vamor");
    p.remote_url = trim(as_text(obj, "remote_url").value_or(""));
    p.username = text_or(obj, "username", "admin");
    p.remember_password = obj.contains("remember_password") && truthy(obj["remember_password"]);
    p.upload_dir = trim(as_text(obj, "upload_dir").value_or(""));
    return p;
}

// An empty password is stored as an empty string, which base64_decode refuses, so it reads back as
// empty.
std::string protected_password(const std::string& pw) {
    if (pw.empty()) return "";  // nothing to protect
    return base64_encode(platform::protect(pw));
}

// The 1 replaces a value already set. setenv copies the text, so callers may pass temporaries.
void set_env(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

}  // namespace

ConnPrefs load_prefs() {
    try {
        const fs::path path = platform::connection_preferences_file();
        std::error_code ec;
        // An error while looking for the file counts as a missing file.
        if (!fs::exists(path, ec)) return {};
        return parse(Json::parse(platform::read_file(path)));
    } catch (const std::exception&) {
        return {};
    }
}

ConnPrefs merged(ConnPrefs p, const PrefsUpdate& u) {
    // Mode and address are replaced on every merge, so an empty mode means "local".
    p.mode = normalize_mode(u.mode);
    p.remote_url = trim(u.remote_url);
    if (u.username) {
        p.username = trim(*u.username);
        if (p.username.empty()) p.username = "admin";
    }
    if (u.remember_password) p.remember_password = *u.remember_password;
    if (u.db_backend) p.db_backend = normalize_backend(*u.db_backend);
    // An absent value keeps the stored one, while a blank one resets the field to its default.
    const auto take = [](const std::optional<std::string>& v, std::string& field, const char* fallback) {
        if (!v) return;
        field = trim(*v);
        if (field.empty()) field = fallback;
    };
    take(u.mysql_host, p.mysql_host, kDefaultMysqlHost);
    take(u.mysql_user, p.mysql_user, "vamor");
    take(u.mysql_database, p.mysql_database, "vamor");
    if (u.mysql_port) p.mysql_port = to_port(*u.mysql_port);
    // Taken as typed, spaces included; an empty text clears the stored password.
    if (u.mysql_password) p.mysql_password = *u.mysql_password;
    if (u.upload_dir) p.upload_dir = trim(*u.upload_dir);
    return p;
}

void save_prefs(const PrefsUpdate& u) {
    // The loaded password is in clear, so it is protected anew on each save, and one found in
    // clear or in the old form moves to the new key.
    const ConnPrefs p = merged(load_prefs(), u);
    const Json out = {
        {"mode", p.mode},
        {"db_backend", p.db_backend},
        {"mysql_host", p.mysql_host},
        {"mysql_port", p.mysql_port},
        {"mysql_user", p.mysql_user},
        {"mysql_password", ""},
        {kProtectedKey, protected_password(p.mysql_password)},
        {"mysql_database", p.mysql_database},
        {"remote_url", p.remote_url},
        {"username", p.username},
        {"remember_password", p.remember_password},
        {"upload_dir", p.upload_dir},
    };
    // The replace handler swaps invalid UTF-8 for a substitute character where dump would
    // otherwise throw. Mode 0600 limits the file to its owner.
    platform::write_file_atomic(platform::connection_preferences_file(), out.dump(2, ' ', false, Json::error_handler_t::replace), 0600);
}

std::string apply_db_environ_from_prefs() {
    const ConnPrefs p = load_prefs();
    try {
        const fs::path up = resolve_upload_dir(p);
        // The folder is made first, so the variable is not set when that fails.
        platform::make_private_dir(up);
        set_env("VAMOR_UPLOAD_DIR", up.string());
    } catch (const std::exception&) {
        // The service falls back to its own default folder.
    }
    // With a remote service no database variables are exported, but the upload folder above is.
    if (p.mode == "remote") return "remote";
    export_data_source(p, p.db_backend);
    return p.db_backend;
}

fs::path export_data_source(const ConnPrefs& p, std::string_view backend) {
    // A file the user named in VAMOR_SQLITE_PATH stays the one the service opens.
    const fs::path sqlite_path = platform::database_file();
    // The argument decides, not the record's own db_backend, so a caller can export either source
    // from one record.
    if (normalize_backend(backend) == "mysql") {
        // A previous SQLite export may have left VAMOR_STANDALONE set, so this branch removes it.
        set_env("VAMOR_DB_MODE", "mysql");
        ::unsetenv("VAMOR_STANDALONE");
        set_env("VAMOR_DB_HOST", p.mysql_host);
        set_env("VAMOR_DB_PORT", std::to_string(p.mysql_port));
        set_env("VAMOR_DB_USER", p.mysql_user);
        set_env("VAMOR_DB_PASSWORD", p.mysql_password);
        set_env("VAMOR_DB_NAME", p.mysql_database);
    } else {
        set_env("VAMOR_DB_MODE", "sqlite");
        set_env("VAMOR_STANDALONE", "1");
        set_env("VAMOR_SQLITE_PATH", sqlite_path.string());
    }
    return sqlite_path;
}

fs::path resolve_upload_dir(const ConnPrefs& prefs) {
    // Trimmed again because a caller may pass a record that did not come from load_prefs.
    const std::string dir = trim(prefs.upload_dir);
    return dir.empty() ? platform::default_upload_dir() : fs::path(dir);
}

fs::path resolve_upload_dir() { return resolve_upload_dir(load_prefs()); }

void update_remembered_login_if_enabled(std::string_view password) {
    const std::string pw = trim(password);
    // The blank test comes first, which spares reading the file.
    if (pw.empty() || !load_prefs().remember_password) return;
    platform::remembered_login_password().save(pw);
}

}  // namespace vamor::conn_prefs
