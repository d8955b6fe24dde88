// The temporary files that previews hand to the system's viewer. A file keeps its name's extension
// only when the viewer shows that type, whatever type the service stored, and is named ".jpg"
// otherwise: a preview never hands over a file the desktop would run (.desktop, .sh). Files the
// clerk saves through the save dialog keep their names. Pure functions, no widgets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vamor::client {

// The extension of a file name with its dot, lower-cased; "" when it has none, or one of other
// than ASCII letters and digits, or one longer than 12 characters.
std::string extension_of(const std::string& file_name);

// What a preview may hand over: images (.jpg .jpeg .png .gif .webp .bmp), or, for attachments and
// archived certificates, images and documents (also .pdf and .txt).
enum class Viewable { images, images_and_documents };
bool viewable_extension(const std::string& ext, Viewable kinds);
// `prefix`, the id and the name's extension when it is viewable, else ".jpg".
std::string viewer_file_name(const std::string& prefix, std::int64_t id, const std::string& file_name, Viewable kinds);

// An attachment's preview "vamor_preview_<id><ext>" (images and documents).
std::string preview_file_name(std::int64_t aid, const std::string& file_name);
// The attachment's download handed to the viewer when the preview route refuses it,
// "vamor_file_<id><ext>"; none when its name has no viewable extension (it is saved instead).
std::optional<std::string> download_file_name(std::int64_t aid, const std::string& file_name);

}  // namespace vamor::client
