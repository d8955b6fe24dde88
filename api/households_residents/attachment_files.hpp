// The attachment folder and the files in it: where it is, the names files are stored under,
// whether an upload's bytes are what its file name claims, and which attachments are images.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "api/storage/db.hpp"
#include "api/web/reply.hpp"

namespace vamor::api {

inline constexpr std::size_t kMaxAttachmentBytes = 20u * 1024 * 1024;

// VAMOR_UPLOAD_DIR when set; else the folder "uploads" of the data folder.
std::filesystem::path attachment_folder();

// The extension a stored file keeps: the last path component's text from its last dot on, when
// that dot is neither its first nor its last character, cut to 20 characters; empty otherwise and
// for extensions holding control characters or invalid UTF-8.
std::string stored_extension(std::string_view file_name);

// A random UUID (version 4) as 32 lower-case hexadecimal digits. Throws std::runtime_error when
// no random bytes can be had.
std::string uuid4_hex();

// "<local date as YYYYMMDD>_<random UUID v4 as 32 hex digits><stored_extension>". Throws
// std::runtime_error when no random bytes can be had.
std::string make_stored_name(std::string_view file_name);

// The file `stored_name` of `folder` as an answer for content that came from a user (sandboxed),
// opened at once so that a file removed meanwhile answers 404 "文件已丢失", as does a name that
// leads outside the folder.
web::Reply stored_file_reply(const std::filesystem::path& folder, std::string_view stored_name, std::string content_type,
                             std::string_view download_name);

// False when the extension of `file_name` names an image format whose signature `content` lacks
// (a ".png" that is no PNG); true for every other extension, which cannot be judged.
bool content_matches_extension(std::string_view file_name, std::string_view content);

// Whether an attachment is an image the preview route serves: its content type, lower-cased,
// begins with "image/", or its file name, lower-cased, ends with an image ending the route knows.
bool is_image_attachment(std::string_view mime_type, std::string_view file_name);

// The same rule as an SQL condition on the columns `mime_column` and `name_column`, so that a
// search lists exactly the attachments the preview route serves; appends its values to `params`.
std::string image_attachment_sql(std::string_view mime_column, std::string_view name_column, db::Params& params);

}  // namespace vamor::api
