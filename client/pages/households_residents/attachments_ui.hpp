// Attachments on screen: the upload dialog, the preview in the system's viewer and the download to
// a chosen file. Previews open only viewable types (images, PDF, plain text) from a private
// temporary folder; any other file is offered for saving instead, and no uploaded file is run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "client/dialogs.hpp"

namespace vamor::client {

class MainPage;

// Asks for a file ("选择附件"), then opens the upload form on it; writers only.
void upload_attachment_dialog(MainPage& page, const std::string& entity_type, std::int64_t entity_id,
                              std::optional<std::int64_t> refresh_hid = std::nullopt);

struct UploadView {
    DialogShell shell;
    FieldMap fields;  // "category", "remark"
    tk::Widget upload;
};
// "上传附件" for `file`: category (preset "其他") and remark; "上传" sends it, then "完成" /
// "附件已上传" and, with `refresh_hid`, that household's dossier opens again.
UploadView upload_attachment_form(MainPage& page, const std::string& entity_type, std::int64_t entity_id,
                                  const std::filesystem::path& file, std::optional<std::int64_t> refresh_hid);

// Hands a file to the system's viewer; false when none could be started.
using Viewer = std::function<bool(const std::filesystem::path& file)>;

// Fetches the attachment in the background and hands it to `viewer` (the system's by default):
// the image preview, else the download when its type is viewable; any other type goes to the
// save dialog. Failures show "预览失败".
void preview_attachment(MainPage& page, std::int64_t aid, const std::string& file_name = {}, Viewer viewer = {});

// Writes `bytes` to `file` whole and hands it to `viewer` (the system's when empty); throws
// ClientError when the file cannot be written or no viewer starts.
void show_in_viewer(const std::filesystem::path& file, const std::string& bytes, const Viewer& viewer = {});

// Asks where to save (Tk's save dialog titled `title`, proposing `proposed`); a cancelled dialog
// does nothing, else save_download_to.
void download_to_chosen(MainPage& page, const std::string& title, const std::string& proposed, const std::string& route);
// Fetches GET `route` in the background and writes its bytes to `target`; "完成" / "已保存" with
// the path, or "下载失败". `done` runs on the Tk thread afterwards (tests).
void save_download_to(MainPage& page, const std::string& route, const std::filesystem::path& target,
                      std::function<void()> done = {});

// Asks where to save (proposing the file name, else "attachment_<id>") and saves it there.
void download_attachment(MainPage& page, std::int64_t aid, const std::string& file_name = {});
// Fetches the attachment in the background and writes it to `target`; "完成" / "已保存" with the
// path, or "下载失败". `done` runs on the Tk thread afterwards (tests).
void save_attachment_to(MainPage& page, std::int64_t aid, const std::filesystem::path& target,
                        std::function<void()> done = {});

}  // namespace vamor::client
