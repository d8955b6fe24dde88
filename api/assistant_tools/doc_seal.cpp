/*
 * Keeps one seal image for portal documents: the bytes lie in a folder under the attachments,
 * while app_settings holds the file's name and an on/off flag. The routes find the image through
 * the stored name, so a file in the folder that no setting names is not served. File and database
 * cannot commit together, so an upload changes the stored name only after the new file is
 * completely written.
 */
#include "api/assistant_tools/doc_seal.hpp"

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>

#include "api/app_settings.hpp"
#include "api/file_inside.hpp"
#include "api/households_residents/attachment_files.hpp"
#include "api/storage/transaction.hpp"
#include "common/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/private_files.hpp"

namespace vamor::api {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxSealBytes = 5u * 1024 * 1024;
constexpr const char* kFileKey = "docs_seal_file";
constexpr const char* kEnabledKey = "docs_seal_enabled";

fs::path seal_folder() { return attachment_folder() / "docs_seal"; }

// The type comes from the extension alone, without its dot: "a.JPG" gives image/jpeg, "a.webp"
// gives image/webp, and a name without extension counts as png.
std::string mime_of(const fs::path& file) {
    std::string ext = ascii_lower(file.extension().string());
    ext = ext.empty() ? "png" : ext.substr(1);
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    return "image/" + ext;
}

// "data:<type>;base64,<bytes>", written into one string (a seal of 5 MB makes an address of 6.7 MB).
std::string data_url_of(const std::string& type, std::string_view bytes) {
    std::string out = "data:" + type + ";base64,";
    const std::size_t head = out.size();
    // Base64 turns each started group of 3 bytes into 4 characters, so 5 bytes need 4 * ((5 + 2) /
    // 3) = 8. The NUL that EVP_EncodeBlock adds lands on the string's own terminator and needs no
    // extra room.
    out.resize(head + 4 * ((bytes.size() + 2) / 3));
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + head),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(head + (n < 0 ? 0 : static_cast<std::size_t>(n)));
    return out;
}

// A failed read becomes an empty result, so that seal_record still answers, reporting no seal,
// instead of failing the request.
std::optional<std::string> read_file(const fs::path& path) {
    try {
        return platform::read_file(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The current seal file, when its name is set and the file lies in the seal folder.
std::optional<fs::path> seal_file(db::Connection& conn) {
    const std::string name = setting_get(conn, kFileKey);
    if (name.empty()) return std::nullopt;
    return file_inside(seal_folder(), name);
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

void get_seal(App& app, const Services& s) {
    app.get("/api/portal/docs/seal", [&s](Request& rq) -> Reply {
        s.current_user(rq);
        auto block = s.db();
        return seal_record(block.conn());
    });
}

// The new file is written first and named in the settings by one commit; only then is the file
// it replaces removed, so that a failed upload leaves the old seal in place.
void upload_seal(App& app, const Services& s) {
    app.post("/api/portal/docs/seal", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const auto file = rq.form_part("file");
        if (!file) web::throw_field_error(Json{"body", "file"}, "field required", "value_error.missing");
        const auto enabled_part = rq.form_part("enabled");
        // An absent part means enabled; further down only "0", "false" and "False" are stored as
        // "0".
        const std::string enabled = enabled_part ? std::string(enabled_part->content) : "1";
        if (file->content.empty()) throw HttpError(400, "空文件");
        if (file->content.size() > kMaxSealBytes) throw HttpError(400, "印章图片不能超过 5MB");
        const std::string ext = ascii_lower(stored_extension(file->filename.empty() ? "seal.png" : file->filename));
        if (ext != ".png" && ext != ".jpg" && ext != ".jpeg" && ext != ".webp" && ext != ".gif")
            throw HttpError(400, "请上传 PNG/JPG 图片");

        const fs::path folder = seal_folder();
        platform::create_private_dirs(folder);
        // A fresh name per upload keeps the new file from overwriting the one still named in the
        // settings; the client's filename contributes only its checked extension.
        const std::string name = "seal_" + uuid4_hex() + ext;
        const fs::path path = folder / name;
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(file->content.data(), static_cast<std::streamsize>(file->content.size()));
            // Closing before the test flushes the buffer, so a write that fails only at the end is
            // caught too.
            out.close();
            if (!out) {
                remove_quietly(path);
                throw HttpError(500, "印章图片保存失败");
            }
        }
        std::optional<fs::path> old;
        Json record;
        try {
            auto block = s.db();
            db::begin_transaction(block.conn());
            // Read before the name is overwritten, since afterwards seal_file would look up the
            // new file.
            old = seal_file(block.conn());
            setting_set(block.conn(), kFileKey, name);
            setting_set(block.conn(), kEnabledKey, enabled == "0" || enabled == "false" || enabled == "False" ? "0" : "1");
        } catch (...) {
            remove_quietly(path);
            throw;
        }
        if (old && old->filename() != name) remove_quietly(*old);
        {
            auto block = s.db();
            record = seal_record(block.conn());
        }
        s.write_log(user, "upload", "docs_seal", nullptr, name);
        return record;
    });
}

void seal_settings(App& app, const Services& s) {
    app.put("/api/portal/docs/seal/settings", [&s](Request& rq) -> Reply {
        s.require_write(rq);
        const bool enabled = rq.query_bool("enabled", true);
        auto block = s.db();
        // Changes the flag alone; the record is then read on the same connection and shows the new
        // value.
        setting_set(block.conn(), kEnabledKey, enabled ? "1" : "0");
        return seal_record(block.conn());
    });
}

void seal_image(App& app, const Services& s) {
    app.get("/api/portal/docs/seal/file", [&s](Request& rq) -> Reply {
        s.current_user(rq);
        std::optional<fs::path> path;
        {
            auto block = s.db();
            path = seal_file(block.conn());
        }
        if (!path) throw HttpError(404, "尚未上传印章");
        return Reply::file(*path, mime_of(*path)).sandboxed();
    });
}

}  // namespace

Json seal_record(db::Connection& conn) {
    // An unset or unreadable flag counts as on.
    const bool enabled = setting_get(conn, kEnabledKey, "1") != "0";
    std::string data_url;
    if (const auto path = seal_file(conn))
        if (const auto bytes = read_file(*path)) data_url = data_url_of(mime_of(*path), *bytes);
    // Taken before data_url is moved out below. Even an empty file yields the "data:" prefix, so
    // this is false only when no file was found or reading it failed.
    const bool has_seal = !data_url.empty();
    return Json{{"enabled", enabled}, {"has_seal", has_seal}, {"data_url", std::move(data_url)}};
}

void register_doc_seal(App& app, const Services& s) {
    get_seal(app, s);
    upload_seal(app, s);
    seal_settings(app, s);
    seal_image(app, s);
}

}  // namespace vamor::api
