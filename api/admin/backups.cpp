/*
 * Serves the admin routes that list, create, download and upload backup files; each handler calls
 * require_admin before anything else. The manual and the automatic route share create(), which
 * writes the file and then logs it; the automatic one first compares the stored last_backup_at
 * with the interval setting and may skip the work. An upload is stored first, then opened with the
 * given password to check it, and logged only when that check passes. The backup folder is the
 * state these routes share, and a listing reads it afresh each time.
 */
#include "api/admin/backups.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "api/admin/admin_bodies.hpp"
#include "api/admin/backup_file.hpp"
#include "api/admin/backup_reading.hpp"
#include "api/app_settings.hpp"
#include "api/storage/sealed_container.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/private_files.hpp"

namespace vamor::api {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMaxListed = 50;
constexpr std::size_t kMaxUploadBytes = 209715200;

bool listed_name(const std::string& name) {
    return name.starts_with("vamor_backup_") && (name.ends_with(".vbak") || name.ends_with(".zip"));
}

Json list_folder(const fs::path& folder) {
    struct Entry {
        std::string name;
        std::int64_t size;
        std::time_t mtime;
        bool encrypted;
    };
    std::vector<Entry> entries;
    std::error_code ec;
    // A folder that cannot be opened gives no entries, and an error on the way ends the loop with
    // those found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!listed_name(name)) continue;
        struct stat st {};
        // A file that vanished since the folder was read is skipped, as are directories; stat
        // follows links, so a link to a regular file is listed.
        if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        entries.push_back({name, static_cast<std::int64_t>(st.st_size), st.st_mtime,
                           ends_with_nocase(name, ".vbak") || backup_crypto::is_encrypted_backup(it->path())});
    }
    // Sorting comes before the cut, so that the newest 50 are the ones kept.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.mtime > b.mtime; });
    if (entries.size() > kMaxListed) entries.resize(kMaxListed);
    Json items = Json::array();
    for (const auto& e : entries)
        items.push_back(Json{{"name", e.name},
                             {"size", e.size},
                             {"mtime", format_local(e.mtime, "%Y-%m-%d %H:%M:%S")},
                             {"encrypted", e.encrypted}});
    return items;
}

// "<name>;links=<n>;conn=<host>" with the MySQL host, else the service address, else "-".
std::string backup_log_detail(const WrittenBackup& b) {
    std::string host;
    if (b.conn_prefs) {
        host = value_text(b.conn_prefs->value("mysql_host", Json("")));
        if (host.empty()) host = value_text(b.conn_prefs->value("remote_url", Json("")));
    }
    return b.name + ";links=" + std::to_string(b.attachment_link_count) + ";conn=" + (host.empty() ? "-" : host);
}

// A failing write_backup throws past the log call, so the log names only backups that were
// written.
Json create(const Services& s, const Json& user, const BackupCreateIn& in) {
    const WrittenBackup b = write_backup(s, in.conn_prefs, in.password);
    s.write_log(user, "backup", "system", nullptr, backup_log_detail(b));
    return b.answer();
}

// True while the last backup is less than max(1, interval) hours old (a time in the future counts
// as recent until it lies an interval in the past).
bool backup_is_recent(const std::string& last, const std::string& interval_text) {
    // Blank or unreadable text means 24 hours; 0 or a negative number is taken as given here and
    // raised to 1 in the final comparison.
    const std::string t = trim(interval_text);
    std::int64_t interval = 24;
    if (!t.empty()) {
        const auto v = web::parse_int_text(t);
        interval = v ? *v : 24;
    }
    std::tm tm{};
    const std::string when = trim(last);
    // A blank or unreadable time counts as not recent, so the automatic route goes on to make a
    // backup.
    if (when.empty()) return false;
    const char* end = ::strptime(when.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
    if (!end || *end != '\0') return false;
    // Lets mktime work out whether summer time applied; the 0 left by the initialiser would mean
    // standard time and shift summer times by the clock change.
    tm.tm_isdst = -1;
    const std::time_t at = std::mktime(&tm);
    if (at == static_cast<std::time_t>(-1)) return false;
    const double age = std::difftime(std::time(nullptr), at);
    // With an interval of 24, an age of 86399 seconds is recent and one of 86400 is not.
    return age < static_cast<double>(std::max<std::int64_t>(1, interval)) * 3600.0;
}

}  // namespace

// The handlers keep a reference to s, so it must outlive their use by app.
void register_backups(App& app, const Services& s) {
    platform::make_private_dir(backup_folder());  // a folder that cannot be made shows as an empty list

    app.get("/api/backups", [&s](Request& rq) -> Reply {
        s.require_admin(rq);
        const fs::path folder = backup_folder();
        return Json{{"items", list_folder(folder)}, {"dir", folder.string()}};
    });

    app.post("/api/backups", [&s](Request& rq) -> Reply {
        const Json user = s.require_admin(rq);
        return create(s, user, parse_backup_create_in(rq.body()));
    });

    app.post("/api/backups/auto", [&s](Request& rq) -> Reply {
        const Json user = s.require_admin(rq);
        const BackupCreateIn in = parse_backup_create_in(rq.body());
        std::string last;
        std::string interval;
        {
            // The braces end this block before create() starts, so that it is not held while
            // write_backup dumps the database.
            auto block = s.db();
            last = setting_get(block.conn(), "last_backup_at");
            interval = setting_get(block.conn(), "backup_interval_hours");
        }
        if (backup_is_recent(last, interval)) return Json{{"ok", true}, {"skipped", true}, {"last_backup_at", last}};
        Json answer = create(s, user, in);
        answer["skipped"] = false;
        return answer;
    });

    app.get("/api/backups/{name}", [&s](Request& rq) -> Reply {
        s.require_admin(rq);
        const std::string& name = rq.path_text("name");
        // Checked before the name is joined to the folder: a name with ../ would otherwise lead
        // out of it.
        if (!valid_backup_name(name)) throw HttpError(400, "非法文件名");
        const fs::path path = backup_folder() / name;
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) throw HttpError(404, "备份不存在");
        return Reply::file(path, ends_with_nocase(name, ".vbak") ? "application/octet-stream" : "application/zip", name);
    });

    app.post("/api/backups/upload", [&s](Request& rq) -> Reply {
        const Json user = s.require_admin(rq);
        const auto file = rq.form_part("file");
        const auto password = rq.form_part("password");
        if (!file || !password) {
            Json errors = Json::array();
            for (const auto& [key, part] : {std::pair{"file", file.has_value()}, std::pair{"password", password.has_value()}})
                if (!part)
                    errors.push_back(Json{{"loc", Json::array({"body", key})}, {"msg", "field required"}, {"type", "value_error.missing"}});
            throw HttpError(422, errors);
        }
        const std::string filename = ascii_lower(trim(file->filename));
        if (!filename.ends_with(".vbak") && !filename.ends_with(".zip"))
            throw HttpError(400, "请上传 .vbak 加密备份（或旧版 .zip）");
        if (file->content.empty()) throw HttpError(400, "文件为空");
        if (file->content.size() > kMaxUploadBytes) throw HttpError(400, "备份文件过大（超过 200MB）");
        // Either sign is enough: an upload called x.zip that begins with the magic is stored as
        // .vbak.
        const bool encrypted = file->content.starts_with(backup_crypto::MAGIC) || filename.ends_with(".vbak");
        const fs::path folder = backup_folder();
        platform::create_private_dirs(folder);
        // The _upload mark keeps the file out of the name pattern from which
        // newest_written_backup_time reads a time.
        std::string name = "vamor_backup_" + stamp_local() + "_upload" + (encrypted ? ".vbak" : ".zip");
        // A taken name is followed by _upload_2, then _upload_3, with the stamp taken anew each
        // time.
        for (int n = 2; fs::exists(folder / name); ++n)
            name = "vamor_backup_" + stamp_local() + "_upload_" + std::to_string(n) + (encrypted ? ".vbak" : ".zip");
        const fs::path path = folder / name;
        platform::write_file_atomic(path, file->content, 0600);
        Json doc;  // without the rows: the check streams past them
        try {
            doc = read_backup_outline(file->content, name, password->content);  // what was just stored
        } catch (const HttpError&) {
            std::error_code ec;
            // The error code keeps a failed removal from replacing the refusal that is rethrown.
            fs::remove(path, ec);
            throw;
        }
        s.write_log(user, "upload", "backup", nullptr, name);
        // The reading has already refused a document whose tables is absent, empty or no object.
        // Each table keeps its key with a null value, so size() still counts the tables.
        const Json& tables = doc["tables"];
        return Json{{"ok", true},
                    {"name", name},
                    {"size", static_cast<std::int64_t>(file->content.size())},
                    {"exported_at", doc.contains("exported_at") ? Json(value_text(doc["exported_at"])) : Json("")},
                    {"table_count", static_cast<std::int64_t>(tables.size())},
                    {"encrypted", encrypted}};
    });
}

}  // namespace vamor::api
