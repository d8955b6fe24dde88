// Reading a backup file: the container opened with its password, then the archive's JSON member
// inflated and parsed as it streams, so that the document's text is never held whole.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "api/services.hpp"

namespace vamor::api {

// The JSON document of a backup file of the folder: opened with `password` when it is an encrypted
// one (a plain ZIP needs none). HttpError 404 "备份不存在", 400 with the container's message, 400
// "无法打开备份包：…", "备份包内没有 JSON 数据" or "备份格式无效：缺少 tables". A member that is not
// JSON throws the JSON library's parse error.
Json read_backup_document(const std::filesystem::path& file, std::string_view password);

// The same reading, with the same refusals, without keeping any table's rows: the document with
// every entry of `tables` standing as null. All a check of the file needs, in little memory.
Json read_backup_outline(const std::filesystem::path& file, std::string_view password);
// The same for a file's content already in memory, named `filename` (whose ".vbak" asks for the
// container as its magic does); a file that exists is not asked for.
Json read_backup_outline(std::string_view content, const std::string& filename, std::string_view password);

}  // namespace vamor::api
