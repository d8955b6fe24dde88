/*
 * Registers the routes that list, upload, download, preview and delete attachments, each a
 * database row paired with a file in one folder. An upload is parsed into AttachmentIn, checked,
 * written to disk and then recorded; if recording fails, the file is taken away again. Deletion
 * runs the other way, row first and file second, so a failed row deletion leaves the file in
 * place. Download and preview look up the row by id and open the file by its stored name, never by
 * a name from the request.
 */
#include "api/households_residents/attachments.hpp"

#include <array>
#include <filesystem>

#include "api/households_residents/attachment_files.hpp"
#include "api/file_inside.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/private_files.hpp"

namespace vamor::api {
namespace {
namespace fs = std::filesystem;

constexpr const char* kAttachmentMissing = "附件不存在";
constexpr std::array kEntityTypes{"resident", "household", "house", "visit"};
// Widths of the attachments columns: longer names and remarks are cut, a longer category (kept as
// sent) is refused so that both backends answer alike.
constexpr std::size_t kFileNameChars = 255, kMimeChars = 100, kRemarkChars = 255, kCategoryChars = 64;
// The largest id the column holds: 4294967295 is accepted and 4294967296 gets a 422.
constexpr std::int64_t kMaxEntityId = 4294967295;  // int unsigned

struct AttachmentIn {
    std::string entity_type;
    std::int64_t entity_id = 0;
    std::string category;
    std::string remark;
    std::string file_name;
    std::string mime_type;
    // A view that owns no bytes: it points into the request's form data and must not be used after
    // the request is gone.
    std::string_view content;
};

// The multipart form of an upload; 422 with every field error, as for JSON bodies.
AttachmentIn parse_attachment_in(const Request& rq) {
    Json errors = Json::array();
    auto error = [&errors](const char* key, std::string_view msg, std::string_view type) {
        errors.push_back(web::field_error(Json::array({"body", key}), msg, type));
    };
    // Reads one text field and records its errors instead of throwing, so the value returned after
    // an error is not to be used; the throw at the end of the parse sees to that. Required means
    // present, not filled: an empty entity_type passes here and is refused later by is_entity_type
    // with a 400.
    auto text = [&](const char* key, bool required) -> std::string {
        const auto part = rq.form_part(key);
        if (!part) {
            if (required) error(key, "field required", "value_error.missing");
            return {};
        }
        if (!valid_utf8(part->content)) error(key, "str type expected", "type_error.str");
        return std::string(part->content);
    };
    AttachmentIn in;
    in.entity_type = text("entity_type", true);
    // Absent, not a number and out of range are told apart, and each adds one error at most;
    // in.entity_id stays 0 in all three cases.
    if (const auto id_part = rq.form_part("entity_id"); !id_part) {
        error("entity_id", "field required", "value_error.missing");
    } else if (const auto id = web::parse_int_text(id_part->content); !id) {
        error("entity_id", "value is not a valid integer", "type_error.integer");
    } else if (*id < 0 || *id > kMaxEntityId) {
        error("entity_id", "ensure this value is between 0 and " + std::to_string(kMaxEntityId),
              "value_error.number.not_in_range");
    } else {
        in.entity_id = *id;
    }
    in.category = text("category", false);
    // Counted in characters, not bytes, so 64 Chinese characters still fit although they take 192
    // bytes in UTF-8.
    if (u8_length(in.category) > kCategoryChars)
        error("category", "ensure this value has at most " + std::to_string(kCategoryChars) + " characters",
              "value_error.any_str.max_length");
    in.remark = u8_truncate(text("remark", false), kRemarkChars);
    if (const auto file = rq.form_part("file"); !file) {
        // A missing file part is an error, but a part without content is not; the upload route
        // answers that with its own 400.
        error("file", "field required", "value_error.missing");
    } else if (!valid_utf8(file->filename) || !valid_utf8(file->content_type)) {
        error("file", "file name is not valid UTF-8", "type_error.str");
    } else {
        // The name is kept at full length here, because the signature check and the stored name
        // need the extension at its end. It is cut to the column width at the insert.
        in.file_name = file->filename.empty() ? "file.bin" : std::string(file->filename);
        in.mime_type = u8_truncate(file->content_type, kMimeChars);
        in.content = file->content;
    }
    // Thrown after all fields have been read, so the client sees every problem in one answer.
    if (!errors.empty()) throw HttpError(422, std::move(errors));
    return in;
}

bool is_entity_type(std::string_view type) {
    for (const char* t : kEntityTypes)
        if (type == t) return true;
    return false;
}

// Gives the whole row, or ends the request with a 404 when the id is unknown. The row is moved
// out, so it stays usable after the database block ends with this function.
Json attachment_row(const Services& s, std::int64_t aid) {
    auto block = s.db();
    auto row = block->fetch_one("SELECT * FROM attachments WHERE id=%s", {aid});
    if (!row) throw HttpError(404, kAttachmentMissing);
    return std::move(*row);
}

void list_attachments(App& app, const Services& s) {
    app.get("/api/attachments", [&s](Request& rq) -> Reply {
        s.current_user(rq);
        const auto type = rq.query_text_opt("entity_type");
        const auto id = rq.query_int_opt("entity_id");
        // Both parameters are tested before answering, so a request lacking both gets two errors
        // at once.
        if (!type || !id) {
            Json errors = Json::array();
            if (!type) errors.push_back(web::field_error(Json::array({"query", "entity_type"}), "field required",
                                                         "value_error.missing"));
            if (!id) errors.push_back(web::field_error(Json::array({"query", "entity_id"}), "field required",
                                                       "value_error.missing"));
            throw HttpError(422, std::move(errors));
        }
        auto block = s.db();
        // The left join keeps attachments whose user no longer exists; their operator_name is
        // null. The newest id comes first.
        auto rows = block->fetch_all(
            "SELECT a.*, u.display_name AS operator_name FROM attachments a LEFT JOIN users u ON u.id=a.user_id"
            " WHERE a.entity_type=%s AND a.entity_id=%s ORDER BY a.id DESC",
            {*type, *id});
        return Json{{"items", std::move(rows)}};
    });
}

void upload_attachment(App& app, const Services& s, const fs::path& folder) {
    app.post("/api/attachments", [&s, folder](Request& rq) -> Reply {
        // The write permission is checked before the form is parsed, so a caller without it learns
        // nothing about field errors.
        const Json user = s.require_write(rq);
        const AttachmentIn in = parse_attachment_in(rq);
        // From here on the form is well formed and the checks concern its meaning, hence 400
        // instead of 422. All of them run before anything touches the disk or the database.
        if (!is_entity_type(in.entity_type)) throw HttpError(400, "不支持的附件对象");
        if (in.content.empty()) throw HttpError(400, "空文件");
        if (in.content.size() > kMaxAttachmentBytes) throw HttpError(400, "文件不能超过 20MB");
        if (!content_matches_extension(in.file_name, in.content)) throw HttpError(400, "文件内容与扩展名不符");

        // Built from the uncut name: a 300-character name ending in ".pdf" loses that ending in
        // the file_name column but keeps it on disk. The random part keeps two uploads of the same
        // file apart.
        const std::string stored = make_stored_name(in.file_name);
        const fs::path path = folder / stored;
        // Written under a temporary name and renamed when complete: a failed write leaves nothing.
        try {
            platform::write_file_atomic(path, in.content);
        } catch (const fs::filesystem_error&) {
            throw HttpError(500, "附件保存失败");
        }
        std::int64_t id = 0;
        // The file already exists at this point, so this block covers taking the connection as
        // well as the insert.
        try {
            auto block = s.db();
            id = block
                     ->execute("INSERT INTO attachments(entity_type, entity_id, category, file_name, stored_name,"
                               " mime_type, file_size, user_id, remark) VALUES(%s,%s,%s,%s,%s,%s,%s,%s,%s)",
                               {in.entity_type, in.entity_id, in.category, u8_truncate(in.file_name, kFileNameChars),
                                stored, in.mime_type, static_cast<std::int64_t>(in.content.size()), user["id"],
                                in.remark})
                     .lastrowid;
        } catch (...) {
            // A file without its row could never be listed or removed.
            std::error_code ec;
            // The error code form does not throw, so a failed removal cannot replace the database
            // error that is passed on.
            fs::remove(path, ec);
            throw;
        }
        // Outside the try block on purpose: the row now exists, so its file must stay even if
        // logging fails.
        s.write_log(user, "upload", "attachment", id, in.file_name);
        return Json{{"id", id}, {"file_name", in.file_name}};
    });
}

void download_attachment(App& app, const Services& s, const fs::path& folder) {
    app.get("/api/attachments/{aid}/download", [&s, folder](Request& rq) -> Reply {
        s.current_user(rq);
        const Json row = attachment_row(s, rq.path_int("aid"));
        std::string type = string_at(row, "mime_type");
        if (type.empty()) type = "application/octet-stream";
        std::string name = string_at(row, "file_name");
        // Gives the download a usable name when the row's file_name is empty.
        if (name.empty()) name = string_at(row, "stored_name");
        return stored_file_reply(folder, string_at(row, "stored_name"), std::move(type), name);
    });
}

void preview_attachment(App& app, const Services& s, const fs::path& folder) {
    app.get("/api/attachments/{aid}/preview", [&s, folder](Request& rq) -> Reply {
        s.current_user(rq);
        const Json row = attachment_row(s, rq.path_int("aid"));
        // The same rule that image_attachment_sql expresses for searches; a change to one must be
        // made to the other.
        if (!is_image_attachment(string_at(row, "mime_type"), string_at(row, "file_name"))) throw HttpError(400, "仅支持预览图片附件，其他类型请下载");
        std::string type = ascii_lower(string_at(row, "mime_type"));
        // An empty type gets this far only when the file name has an image ending, so an image
        // type is sent in its place.
        if (type.empty()) type = "image/jpeg";
        return stored_file_reply(folder, string_at(row, "stored_name"), std::move(type), {});
    });
}

void delete_attachment(App& app, const Services& s, const fs::path& folder) {
    app.del("/api/attachments/{aid}", [&s, folder](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t aid = rq.path_int("aid");
        Json row;
        {
            // The inner scope ends the database block before the file is removed and the log is
            // written; only the two names are carried out of it.
            auto block = s.db();
            auto found = block->fetch_one("SELECT file_name, stored_name FROM attachments WHERE id=%s", {aid});
            if (!found) throw HttpError(404, kAttachmentMissing);
            // The row goes first: if this throws, the attachment is still complete, whereas
            // removing the file first could leave a row that points at nothing.
            block->execute("DELETE FROM attachments WHERE id=%s", {aid});
            row = std::move(*found);
        }
        // Only a name that stays inside the folder is removed; the entry itself, never a link's target.
        const std::string stored = string_at(row, "stored_name");
        if (file_inside(folder, stored)) {
            std::error_code ec;
            // Errors are ignored, so a file that is already gone does not make the deletion fail;
            // the row has been removed by then.
            fs::remove(folder / stored, ec);
        }
        s.write_log(user, "delete", "attachment", aid, string_at(row, "file_name"));
        return Json{{"ok", true}};
    });
}

}  // namespace

void register_attachments(App& app, const Services& s) {
    // Read once, when the routes are registered: the handlers that use files hold their own copy
    // of the path, so a later change of VAMOR_UPLOAD_DIR does not reach them. The services are
    // captured by reference and must outlive the routes.
    const fs::path folder = attachment_folder();
    platform::make_private_dir(folder);
    list_attachments(app, s);
    upload_attachment(app, s, folder);
    download_attachment(app, s, folder);
    preview_attachment(app, s, folder);
    delete_attachment(app, s, folder);
}

}  // namespace vamor::api
