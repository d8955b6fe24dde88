/*
 * Keeps photos sorted by category, month and subject: the image goes to a file in the attachment
 * folder, its details to a database row that names that file. An upload is checked as a whole,
 * then, under a lock, looked up by client id, written to disk and recorded, so a repeated send
 * gets the earlier id back. The names of visits and projects are remembered on the way and offered
 * again as choices. Listing hands out paths built from the row id, and the preview and download
 * routes turn that id back into the stored file. Removal takes the row first and the file after
 * it.
 */
#include "api/assistant_tools/photo_collection.hpp"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>

#include "api/file_inside.hpp"
#include "api/households_residents/attachment_files.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/private_files.hpp"

namespace vamor::api {
namespace fs = std::filesystem;
namespace {

// Matched exactly. "visit" and "project" also serve as the kind in photo_collection_subjects,
// because an upload passes its category on as the kind.
const std::vector<std::string> kCategories{"meeting", "visit", "project"};
const std::vector<std::string> kMeetingTypes{"村委会会议", "党员会议", "群众代表会议"};
const std::vector<std::string> kSlots{"photo", "signin"};
// Listed ahead of the remembered visit subjects, whether or not the table holds them.
const std::vector<std::string> kDefaultVisitSubjects{"低保走访", "退役军人走访", "特困走访", "残疾走访"};
// 20 * 1024 * 1024 bytes, the 20MB named in the refusal; a file of exactly this size is still
// accepted.
constexpr std::size_t kMaxPhotoBytes = 20971520;
constexpr const char* kPhotoMissing = "照片不存在";
constexpr const char* kTarget = "photo_collection";

bool one_of(const std::vector<std::string>& values, const std::string& v) {
    return std::find(values.begin(), values.end(), v) != values.end();
}

// Can run again without harm, since each statement has IF NOT EXISTS. For the same reason a column
// added to the text here doesn't reach a table that already exists.
void ensure_photo_tables(db::Connection& conn) {
    if (conn.is_sqlite()) {
        // The two branches must keep the same column names, as the queries below are shared by
        // both databases. year_month is quoted because YEAR_MONTH is a reserved word in MySQL;
        // SQLite accepts the backquotes too.
        conn.execute(
            "CREATE TABLE IF NOT EXISTS photo_collections (id INTEGER PRIMARY KEY AUTOINCREMENT,"
            " category TEXT NOT NULL, meeting_type TEXT NOT NULL DEFAULT '', `year_month` TEXT NOT NULL DEFAULT '',"
            " subject TEXT NOT NULL DEFAULT '', slot TEXT NOT NULL DEFAULT 'photo', file_name TEXT NOT NULL DEFAULT '',"
            " stored_name TEXT NOT NULL DEFAULT '', mime_type TEXT NOT NULL DEFAULT '', file_size INTEGER NOT NULL DEFAULT 0,"
            " remark TEXT NOT NULL DEFAULT '', client_id TEXT NOT NULL DEFAULT '', user_id INTEGER NULL,"
            " created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')))");
        // remember_subject relies on UNIQUE(kind, value): without it the ignoring insert would add
        // a second row for a known name.
        conn.execute(
            "CREATE TABLE IF NOT EXISTS photo_collection_subjects (id INTEGER PRIMARY KEY AUTOINCREMENT,"
            " kind TEXT NOT NULL, value TEXT NOT NULL, user_id INTEGER NULL,"
            " used_at TEXT NOT NULL DEFAULT (datetime('now','localtime')), UNIQUE(kind, value))");
        // The duplicate check of every upload reads by client id.
        conn.execute("CREATE INDEX IF NOT EXISTS idx_pc_client ON photo_collections(client_id)");
        return;
    }
    // The widths of meeting_type, year_month, subject, remark, client_id, mime_type and file_name
    // are the same numbers the upload code cuts to; change them together.
    conn.execute(
        "CREATE TABLE IF NOT EXISTS photo_collections (id INT UNSIGNED NOT NULL AUTO_INCREMENT,"
        " category VARCHAR(20) NOT NULL, meeting_type VARCHAR(50) NOT NULL DEFAULT '',"
        " `year_month` VARCHAR(7) NOT NULL DEFAULT '', subject VARCHAR(120) NOT NULL DEFAULT '',"
        " slot VARCHAR(20) NOT NULL DEFAULT 'photo', file_name VARCHAR(255) NOT NULL DEFAULT '',"
        " stored_name VARCHAR(255) NOT NULL DEFAULT '', mime_type VARCHAR(100) NOT NULL DEFAULT '',"
        " file_size INT UNSIGNED NOT NULL DEFAULT 0, remark VARCHAR(255) NOT NULL DEFAULT '',"
        " client_id VARCHAR(64) NOT NULL DEFAULT '', user_id INT UNSIGNED NULL,"
        " created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY (id),"
        " KEY idx_pc_cat_ym (category, `year_month`), KEY idx_pc_subject (category, subject), KEY idx_pc_client (client_id))"
        " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
    conn.execute(
        "CREATE TABLE IF NOT EXISTS photo_collection_subjects (id INT UNSIGNED NOT NULL AUTO_INCREMENT,"
        " kind VARCHAR(20) NOT NULL, value VARCHAR(120) NOT NULL, user_id INT UNSIGNED NULL,"
        " used_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP, PRIMARY KEY (id),"
        " UNIQUE KEY uk_kind_value (kind, value)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
}

// Remembers a visit subject or project name for the choice lists; other kinds and blanks are not kept.
void remember_subject(db::Connection& conn, const std::string& kind, const std::string& value, const Json& user_id) {
    // Cut before the lookup, so that a long name is compared in the form in which it was stored.
    const std::string v = u8_truncate(trim(value), 120);
    if (v.empty() || (kind != "visit" && kind != "project")) return;
    const std::string now = now_local();
    // A known name only gets a new time and user, which moves it to the front of the recent
    // choices.
    if (conn.execute("UPDATE photo_collection_subjects SET used_at=%s, user_id=%s WHERE kind=%s AND value=%s",
                     {now, user_id, kind, v})
            .rowcount > 0)
        return;
    // The ignoring form covers a row that another connection inserted after the update found none.
    // It also covers MySQL reporting no changed row when the same user repeats a name within one
    // second. Only the spelling differs between the databases.
    conn.execute(conn.is_sqlite() ? "INSERT OR IGNORE INTO photo_collection_subjects(kind, value, user_id, used_at) VALUES(%s,%s,%s,%s)"
                                  : "INSERT IGNORE INTO photo_collection_subjects(kind, value, user_id, used_at) VALUES(%s,%s,%s,%s)",
                 {kind, v, user_id, now});
}

// ".<letters and digits>" of the last component of an uploaded name, cut to 20 characters; ".jpg"
// for a name without one. Nothing else of the name reaches the stored name.
std::string photo_extension(std::string_view file_name) {
    // Both separators count, whatever system the name came from. With "C:\pics.v2\scan" the base
    // is "scan", so the dot in the folder name isn't taken for an extension.
    const auto slash = file_name.find_last_of("/\\");
    const std::string_view base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
    const auto dot = base.rfind('.');
    // The last dot decides: "a.tar.gz" gives ".gz", while "scan" and "scan." give ".jpg".
    if (dot == std::string_view::npos || dot + 1 == base.size()) return ".jpg";
    const std::string_view ext = base.substr(dot + 1);
    // The parameter is unsigned char because isalnum is undefined for negative values, which the
    // bytes of a Chinese name can be where char is signed.
    if (!std::all_of(ext.begin(), ext.end(), [](unsigned char c) { return std::isalnum(c); })) return ".jpg";
    return "." + std::string(ext.substr(0, 19));
}

// The text fields are copies, but content is only a view of the uploaded bytes: the request they
// came from must outlive this object, as it does in the upload route.
struct PhotoIn {
    std::string category, slot, meeting_type, subject, remark, client_id, year_month;
    std::string file_name, mime_type;
    std::string_view content;
};

// Works in two stages. Missing or badly encoded parts are gathered and answered together with 422;
// after that the values are tested one at a time and the first bad one is answered with 400.
PhotoIn parse_photo_in(const Request& rq) {
    Json errors = Json::array();
    // An absent optional part and a blank one both come back empty, so the code below needs one
    // test for either. A blank category passes here and is refused by the category check.
    auto text = [&](const char* key, bool required) -> std::string {
        const auto part = rq.form_part(key);
        if (!part) {
            if (required) errors.push_back(web::field_error(Json::array({"body", key}), "field required", "value_error.missing"));
            return {};
        }
        // Reading goes on after this error so that later ones are gathered too; the throw below
        // keeps the bad text from leaving the function.
        if (!valid_utf8(part->content))
            errors.push_back(web::field_error(Json::array({"body", key}), "str type expected", "type_error.str"));
        return trim(part->content);
    };
    PhotoIn in;
    in.category = text("category", true);
    in.slot = text("slot", false);
    in.meeting_type = u8_truncate(text("meeting_type", false), 50);
    in.subject = u8_truncate(text("subject", false), 120);
    in.remark = u8_truncate(text("remark", false), 255);
    in.client_id = u8_truncate(text("client_id", false), 64);
    in.year_month = u8_truncate(text("year_month", false), 7);
    if (const auto file = rq.form_part("file"); !file) {
        errors.push_back(web::field_error(Json::array({"body", "file"}), "field required", "value_error.missing"));
    } else if (!valid_utf8(file->filename) || !valid_utf8(file->content_type)) {
        errors.push_back(web::field_error(Json::array({"body", "file"}), "file name is not valid UTF-8", "type_error.str"));
    } else {
        in.file_name = std::string(file->filename);
        in.mime_type = u8_truncate(file->content_type, 100);
        in.content = file->content;
    }
    // Must come before the value checks, or a missing category would be answered as an invalid
    // one.
    if (!errors.empty()) throw HttpError(422, std::move(errors));
    if (!one_of(kCategories, in.category)) throw HttpError(400, "category 无效");
    if (in.slot.empty()) in.slot = "photo";
    if (!one_of(kSlots, in.slot)) throw HttpError(400, "slot 无效");
    // Keeps year and month of today's date, for example "2024-05" from "2024-05-17".
    if (in.year_month.empty()) in.year_month = today_local().substr(0, 7);
    // A meeting needs one of the fixed types and may go without a subject; a visit or project
    // needs a subject. For these two the slot and meeting type are overwritten, so a visit sent
    // with "signin" is stored as "photo".
    if (in.category == "meeting") {
        if (!one_of(kMeetingTypes, in.meeting_type)) throw HttpError(400, "请选择会议类型");
    } else {
        if (in.subject.empty()) throw HttpError(400, in.category == "visit" ? "请填写走访对象" : "请填写项目名称");
        in.slot = "photo";
        in.meeting_type.clear();
    }
    if (in.content.empty()) throw HttpError(400, "空文件");
    if (in.content.size() > kMaxPhotoBytes) throw HttpError(400, "文件不能超过 20MB");
    return in;
}

// The database block ends when this returns, so the preview and download routes don't hold it
// while they answer with the file.
Json photo_row(const Services& s, std::int64_t pid) {
    auto block = s.db();
    auto row = block->fetch_one("SELECT * FROM photo_collections WHERE id=%s", {pid});
    if (!row) throw HttpError(404, kPhotoMissing);
    return std::move(*row);
}

// Serializes the duplicate check and the store of an upload within this service.
std::mutex& upload_mutex() {
    // A local static is created once, on first use, even when several threads arrive together; all
    // uploads of the process therefore share one mutex.
    static std::mutex m;
    return m;
}

// The handlers keep a reference to s, so the services must live as long as the app can call them.
void read_routes(App& app, const Services& s) {
    app.get("/api/photo-collections/meta", [&s](Request& rq) -> Reply {
        s.current_user(rq);
        auto block = s.db();
        // The limit of 200 covers both kinds together, before they are split into two lists.
        const auto recent = block->fetch_all(
            "SELECT kind, value FROM photo_collection_subjects ORDER BY used_at DESC, id DESC LIMIT 200");
        // Starts from the given defaults and appends remembered names of one kind, latest first,
        // skipping repeats. If "低保走访" and "新户走访" are remembered, only the second is added, as the
        // fifth visit subject.
        auto listed = [&recent](const std::string& kind, std::vector<std::string> out) {
            std::set<std::string> seen(out.begin(), out.end());
            for (const auto& row : recent) {
                const std::string v = trim(value_text(row["value"]));
                if (row["kind"] == kind && !v.empty() && seen.insert(v).second) out.push_back(v);
            }
            return out;
        };
        // The ids must match kSlots, which uploads and the list filter are checked against.
        Json slots = Json::array({{{"id", "photo"}, {"name", "会议照片"}}, {{"id", "signin"}, {"name", "签到册照片"}}});
        return Json{{"meeting_types", kMeetingTypes},
                    {"visit_subjects", listed("visit", kDefaultVisitSubjects)},
                    {"project_names", listed("project", {})},
                    {"slots", std::move(slots)}};
    });
    app.get("/api/photo-collections/months", [&s](Request& rq) -> Reply {
        s.current_user(rq);
        const std::string category = rq.query_text("category", "meeting");
        auto block = s.db();
        Json items = Json::array();
        // Sorting as text gives newest first because the year leads: "2024-12" comes before
        // "2024-05". An unknown category simply yields an empty list.
        for (const auto& row : block->fetch_all(
                 "SELECT `year_month` AS ym, COUNT(*) AS cnt FROM photo_collections WHERE category=%s AND `year_month`<>''"
                 " GROUP BY `year_month` ORDER BY `year_month` DESC",
                 {category}))
            items.push_back({{"ym", row["ym"]}, {"cnt", json_int(row["cnt"])}});
        return Json{{"items", std::move(items)}};
    });
    app.get("/api/photo-collections", [&s](Request& rq) -> Reply {
        s.current_user(rq);
        // Tells a category that wasn't sent (422) from one that was sent but is unknown (400).
        const auto category_sent = rq.query_text_opt("category");
        if (!category_sent) web::throw_field_error(Json::array({"query", "category"}), "field required", "value_error.missing");
        const auto limit = rq.query_int("limit", 100, {.min = 1, .max = 300});
        const std::string category = *category_sent;
        if (!one_of(kCategories, category)) throw HttpError(400, "category 无效");
        std::string where = " WHERE p.category=%s";
        db::Params params{category};
        // Adds a condition and its value together, which keeps placeholders and parameters in
        // step. Column names are joined into the SQL as they are, so pass only literals; the value
        // always goes through a parameter.
        const auto filter = [&](const char* column, std::string value) {
            if (value.empty()) return;
            where += std::string(" AND p.") + column + "=%s";
            params.push_back(std::move(value));
        };
        // With ym=2024-05 and slot=signin the text becomes " WHERE p.category=%s AND
        // p.`year_month`=%s AND p.slot=%s", and the parameters are category, "2024-05" and
        // "signin".
        filter("`year_month`", u8_truncate(trim(rq.query_text("ym")), 7));
        filter("meeting_type", u8_truncate(trim(rq.query_text("meeting_type")), 50));
        filter("subject", u8_truncate(trim(rq.query_text("subject")), 120));
        const std::string slot = trim(rq.query_text("slot"));
        if (!slot.empty() && !one_of(kSlots, slot)) throw HttpError(400, "slot 无效");
        filter("slot", slot);
        // Pushed after all filters, because LIMIT holds the last placeholder.
        params.push_back(limit);
        auto block = s.db();
        // The left join keeps photos whose user is null or no longer in users; their operator_name
        // is null.
        auto rows = block->fetch_all("SELECT p.*, u.display_name AS operator_name FROM photo_collections p"
                                     " LEFT JOIN users u ON u.id=p.user_id" + where + " ORDER BY p.id DESC LIMIT %s",
                                     params);
        for (auto& row : rows) {
            const std::string base = "/api/photo-collections/" + std::to_string(json_int(row["id"]));
            // 19 characters are the length of "2024-05-17 08:30:00", so fractions of a second are
            // dropped.
            row["created_at"] = value_text(row["created_at"]).substr(0, 19);
            row["preview_path"] = base + "/preview";
            row["download_path"] = base + "/download";
        }
        return Json{{"items", std::move(rows)}};
    });
}

// Each handler captures folder by value: the reference points to a local variable of
// register_photo_collection, which is gone by the time a request arrives.
void file_routes(App& app, const Services& s, const fs::path& folder) {
    app.get("/api/photo-collections/{pid}/preview", [&s, folder](Request& rq) -> Reply {
        s.current_user(rq);
        const Json row = photo_row(s, rq.path_int("pid"));
        const std::string mime = string_at(row, "mime_type");
        return stored_file_reply(folder, string_at(row, "stored_name"), mime.empty() ? "image/jpeg" : mime, {});
    });
    app.get("/api/photo-collections/{pid}/download", [&s, folder](Request& rq) -> Reply {
        s.current_user(rq);
        const Json row = photo_row(s, rq.path_int("pid"));
        const std::string mime = string_at(row, "mime_type");
        const std::string name = string_at(row, "file_name");
        // The sender's file name is given back here, while the file is found by its stored name.
        return stored_file_reply(folder, string_at(row, "stored_name"), mime.empty() ? "application/octet-stream" : mime,
                                 name.empty() ? "photo.jpg" : name);
    });
}

void write_routes(App& app, const Services& s, const fs::path& folder) {
    app.post("/api/photo-collections/subjects", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        web::Fields f(rq.body());
        const std::string kind = trim(f.text("kind", ""));
        const std::string v = trim(f.text("value", ""));
        f.done();
        // Checked here because remember_subject silently skips such input, and the route would
        // then answer ok with nothing kept.
        if ((kind != "visit" && kind != "project") || v.empty()) throw HttpError(400, "请提供 kind 与 value");
        auto block = s.db();
        remember_subject(block.conn(), kind, v, user["id"]);
        return Json{{"ok", true}, {"kind", kind}, {"value", v}};
    });
    app.post("/api/photo-collections", [&s, folder](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        // Parsed before the lock is taken, so a refused upload doesn't make others wait.
        const PhotoIn in = parse_photo_in(rq);
        std::int64_t id = 0;
        {
            // Declared before the block and therefore released after it: the next upload starts
            // its check only once this one's block has ended.
            const std::lock_guard lock(upload_mutex());
            auto block = s.db();
            // Uploads without a client id all store the same empty text, so comparing it would
            // make them duplicates of each other.
            if (!in.client_id.empty()) {
                // Other services on the same database check under the same lock.
                block->lock_for_write("photo_collections.client_id");
                if (const auto dup = block->fetch_one("SELECT id FROM photo_collections WHERE client_id=%s ORDER BY id LIMIT 1",
                                                      {in.client_id}))
                    return Json{{"id", json_int((*dup)["id"])}, {"dedup", true}};
            }
            // Gives names like "pc_20240517_<hex>.png". The fresh uuid keeps two photos of the
            // same name and day apart.
            const std::string stored = "pc_" + format_local(std::time(nullptr), "%Y%m%d") + "_" + uuid4_hex() +
                                       photo_extension(in.file_name);
            const fs::path path = folder / stored;
            // The file is written before the row, so a failure here leaves no row that points to a
            // missing photo.
            try {
                platform::write_file_atomic(path, in.content);
            } catch (const fs::filesystem_error&) {
                throw HttpError(500, "照片保存失败");
            }
            try {
                id = block
                         ->execute("INSERT INTO photo_collections(category, meeting_type, `year_month`, subject, slot, file_name,"
                                   " stored_name, mime_type, file_size, remark, client_id, user_id, created_at)"
                                   " VALUES(%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s)",
                                   {in.category, in.meeting_type, in.year_month, in.subject, in.slot,
                                    u8_truncate(in.file_name.empty() ? "photo.jpg" : in.file_name, 255), stored,
                                    in.mime_type, static_cast<std::int64_t>(in.content.size()), in.remark, in.client_id,
                                    user["id"], now_local()})
                         .lastrowid;
                // Stays inside the try: if remembering the name throws, the upload fails as a
                // whole and its file is removed as well.
                if (in.category != "meeting") remember_subject(block.conn(), in.category, in.subject, user["id"]);
            } catch (...) {
                // A file without its row could never be listed or removed.
                std::error_code ec;
                // The error_code form doesn't throw, so a failed removal can't replace the
                // exception that is passed on.
                fs::remove(path, ec);
                throw;
            }
        }
        // Logged after lock and block have ended. The text reads like "visit/低保走访/photo"; a
        // meeting without a subject shows its type in the middle instead.
        s.write_log(user, "upload", kTarget, id,
                    in.category + "/" + (in.subject.empty() ? in.meeting_type : in.subject) + "/" + in.slot);
        return Json{{"id", id}, {"file_name", in.file_name.empty() ? "photo.jpg" : in.file_name}, {"year_month", in.year_month}};
    });
    app.del("/api/photo-collections/{pid}", [&s, folder](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t pid = rq.path_int("pid");
        Json row;
        {
            auto block = s.db();
            auto found = block->fetch_one("SELECT * FROM photo_collections WHERE id=%s", {pid});
            if (!found) throw HttpError(404, kPhotoMissing);
            // Kept beyond the block because the file and the log entry below still need the stored
            // and the original name.
            row = std::move(*found);
            block->execute("DELETE FROM photo_collections WHERE id=%s", {pid});
        }
        // Runs after the row is deleted. With no path, or when the file is already gone, nothing
        // is removed and the request still succeeds.
        if (const auto path = file_inside(folder, string_at(row, "stored_name"))) {
            std::error_code ec;
            fs::remove(*path, ec);
        }
        s.write_log(user, "delete", kTarget, pid, string_at(row, "file_name"));
        return Json{{"ok", true}};
    });
}

}  // namespace

void register_photo_collection(App& app, const Services& s) {
    const fs::path folder = attachment_folder();
    // A folder that can't be made doesn't stop the registration, so the routes that need only the
    // database still work.
    try {
        platform::make_private_dir(folder);
    } catch (const std::exception&) {
        // An upload then answers that the photo could not be saved.
    }
    s.add_schema_step("photo_collection_tables", ensure_photo_tables);
    read_routes(app, s);
    write_routes(app, s, folder);
    file_routes(app, s, folder);
}

}  // namespace vamor::api
