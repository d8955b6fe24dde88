/*
 * Names, checks and serves the files of the attachment folder. An upload's name first passes
 * through stored_extension, whose result decides both the ending of the name on disk and which
 * signature the bytes must show. The image rule exists twice, once in C++ for a single row and
 * once as SQL for searches, and both read the same list of endings so that they agree. Nothing
 * here keeps state between calls; the folder is worked out anew from the environment at each
 * request for it.
 */
#include "api/households_residents/attachment_files.hpp"

#include <array>
#include <ctime>

#include "api/file_inside.hpp"
#include "api/web/http_error.hpp"
#include "platform/data_files.hpp"
#include "common/aes_gcm.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"
#include "platform/paths.hpp"

namespace vamor::api {
namespace {

constexpr std::size_t kMaxExtensionChars = 20;
// Shared by is_image_attachment and image_attachment_sql. An ending added here without an entry in
// kSignatures is accepted whatever the bytes are.
constexpr std::array kImageEndings{".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp"};

std::string_view last_component(std::string_view name) {
    // Both separators count on every platform, so a name sent as "C:\scans\a.png" gives "a.png".
    const auto slash = name.find_last_of("/\\");
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

struct Signature {
    std::string_view extension;
    std::string_view magic;
    std::size_t offset = 0;
    std::string_view second_magic = {};  // when set: also this text at second_offset
    std::size_t second_offset = 0;
};

using namespace std::string_view_literals;
constexpr std::array kSignatures{
    Signature{".png", "\x89PNG\r\n\x1a\n"sv},
    Signature{".jpg", "\xFF\xD8\xFF"sv},
    Signature{".jpeg", "\xFF\xD8\xFF"sv},
    Signature{".gif", "GIF8"sv},
    Signature{".webp", "RIFF"sv, 0, "WEBP"sv, 8},
    Signature{".bmp", "BM"sv},
};

bool has_at(std::string_view content, std::string_view magic, std::size_t offset) {
    // The size test must come first: substr throws when the offset lies beyond the end, and
    // content that is too short simply does not match.
    return content.size() >= offset + magic.size() && content.substr(offset, magic.size()) == magic;
}

}  // namespace

std::filesystem::path attachment_folder() {
    if (const auto dir = platform::env_text("VAMOR_UPLOAD_DIR"); !dir.empty()) return dir;
    return platform::default_upload_dir();
}

std::string stored_extension(std::string_view file_name) {
    const std::string_view base = last_component(file_name);
    const auto dot = base.rfind('.');
    // So "README", ".profile" and "scan." all give no extension, while "a.tar.gz" gives ".gz".
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == base.size()) return {};
    const std::string_view ext = base.substr(dot);
    if (!valid_utf8(ext)) return {};
    for (const char c : ext)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return {};
    // The limit counts the dot, which leaves 19 characters after it.
    return u8_truncate(ext, kMaxExtensionChars);
}

std::string uuid4_hex() {
    std::string raw = crypto::random_bytes(16);
    // The version and variant bits overwrite random ones: 0xAB in byte 6 becomes 0x4B, and 0xFF in
    // byte 8 becomes 0xBF.
    raw[6] = static_cast<char>((raw[6] & 0x0F) | 0x40);
    raw[8] = static_cast<char>((raw[8] & 0x3F) | 0x80);
    return hex_lower(raw);
}

std::string make_stored_name(std::string_view file_name) {
    return format_local(std::time(nullptr), "%Y%m%d") + "_" + uuid4_hex() + stored_extension(file_name);
}

bool content_matches_extension(std::string_view file_name, std::string_view content) {
    const std::string ext = ascii_lower(stored_extension(file_name));
    for (const auto& sig : kSignatures) {
        if (sig.extension != ext) continue;
        // WebP needs both texts, hence at least 12 bytes: other formats, such as WAV, also begin
        // with "RIFF".
        return has_at(content, sig.magic, sig.offset) &&
               (sig.second_magic.empty() || has_at(content, sig.second_magic, sig.second_offset));
    }
    return true;
}

bool is_image_attachment(std::string_view mime_type, std::string_view file_name) {
    if (ascii_lower(mime_type).starts_with("image/")) return true;
    const std::string name = ascii_lower(file_name);
    for (const char* ending : kImageEndings)
        if (name.ends_with(ending)) return true;
    return false;
}

std::string image_attachment_sql(std::string_view mime_column, std::string_view name_column, db::Params& params) {
    const std::string name = "LOWER(" + std::string(name_column) + ") LIKE %s";
    std::string sql = "(LOWER(" + std::string(mime_column) + ") LIKE %s";
    // The values must be appended in the order of their placeholders: the content type pattern
    // first, then one pattern for each ending. The caller's own values for later placeholders go
    // in after this call.
    params.push_back("image/%");
    for (const char* ending : kImageEndings) {
        sql += " OR " + name;
        params.push_back(std::string("%") + ending);
    }
    return sql + ")";
}

web::Reply stored_file_reply(const std::filesystem::path& folder, std::string_view stored_name, std::string content_type,
                             std::string_view download_name) {
    const auto path = file_inside(folder, stored_name);
    if (!path) throw web::HttpError(404, "文件已丢失");
    try {
        return std::move(web::Reply::file(*path, std::move(content_type), download_name).sandboxed());
    } catch (const std::runtime_error&) {
        // The file can vanish between the path check and the opening; the client gets the same
        // answer in both cases.
        throw web::HttpError(404, "文件已丢失");
    }
}

}  // namespace vamor::api
