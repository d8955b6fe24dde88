// Which attachment of a resident is the ID photo, and how a photo is shrunk for the preview;
// no widgets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.hpp"

namespace vamor::client {

inline constexpr const char* kIdPhotoCategory = "证件照";

// The newest image among the 证件照 attachments, or among all of them when there is no 证件照;
// an image by MIME type "image/…" or by file extension (.png .jpg .jpeg .gif .webp .bmp).
std::optional<std::int64_t> choose_id_photo(const Json& attachments);

// The size that fits `width`×`height` into `box_w`×`box_h` keeping the aspect ratio, never enlarged.
std::pair<int, int> fit_within(int width, int height, int box_w, int box_h);

// `bytes` decoded, converted to RGB and shrunk to fit box_w×box_h, as PNG data in base64 for a Tk
// photo image; none when the bytes are no image stb can read.
std::optional<std::string> preview_png_base64(const std::string& bytes, int box_w, int box_h);
// The same as binary PPM (P6): larger, but Tk reads it without inflating, for images made often
// (map tiles).
std::optional<std::string> preview_ppm(const std::string& bytes, int box_w, int box_h);

}  // namespace vamor::client
