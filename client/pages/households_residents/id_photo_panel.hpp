// The ID-photo panel beside the card of every resident card window: the preview of the resident's ID
// photo and the buttons that add a new one from a file, a camera or a scanner (stored as an
// attachment of category 证件照). Tk thread only; loads and uploads run on worker threads. Proof
// lines go to `_vamor_resident_photo.txt`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "client/tk/widget.hpp"

namespace vamor::client {

class MainPage;

struct IdPhotoPanel {
    tk::Widget frame;
    tk::Widget preview;  // a label: "加载中…", "暂无证件照", "加载失败", "预览失败", or the image
    std::vector<tk::Widget> buttons;  // 选择上传, 拍照上传, 扫描上传 (list_button boxes)
};
// Builds the panel in card window `win` now, left of the card, and starts loading the preview. Built
// with the window, before the card's data arrives: the card is laid out once at its final width.
IdPhotoPanel build_id_photo_panel(MainPage& page, const tk::Widget& win, std::int64_t rid);

// Uploads `file` as the resident's ID photo; afterwards "完成" and a new preview, or "失败".
// `remove_after` deletes the file once the upload has ended (camera captures).
void upload_id_photo(MainPage& page, const IdPhotoPanel& panel, const tk::Widget& win, std::int64_t rid,
                     const std::filesystem::path& file, bool remove_after = false);

}  // namespace vamor::client
