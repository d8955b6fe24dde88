/*
 * Builds temporary file names from a fixed prefix, a numeric id and a checked extension, so no
 * other part of the given file name reaches the result. Both name builders go through extension_of
 * and then the list in viewable_extension; they differ in whether a refused extension becomes
 * ".jpg" or yields no name.
 */
#include "client/pages/households_residents/preview_names.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "common/text.hpp"

namespace vamor::client {

std::string extension_of(const std::string& file_name) {
    const auto slash = file_name.find_last_of("/\\");
    // Folders are cut off first, so a dot in "a.b/c" is not taken for an extension.
    const std::string base = slash == std::string::npos ? file_name : file_name.substr(slash + 1);
    const auto dot = base.rfind('.');
    // A leading dot alone (".profile") or a trailing one ("scan.") gives no extension.
    if (dot == std::string::npos || dot == 0 || dot + 1 == base.size()) return {};
    const std::string ext = ascii_lower(base.substr(dot));
    // Only a plain extension names the temporary file: nothing that could leave its folder.
    for (char ch : ext.substr(1))
        if (!std::isalnum(static_cast<unsigned char>(ch))) return {};
    // The dot counts towards the 12 characters.
    return ext.size() > 12 ? std::string() : ext;
}

bool viewable_extension(const std::string& ext, Viewable kinds) {
    static constexpr std::array<std::string_view, 6> kImages{".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp"};
    static constexpr std::array<std::string_view, 2> kDocuments{".pdf", ".txt"};
    const std::string e = ascii_lower(ext);
    const auto in = [&e](const auto& list) { return std::find(list.begin(), list.end(), e) != list.end(); };
    return in(kImages) || (kinds == Viewable::images_and_documents && in(kDocuments));
}

std::string viewer_file_name(const std::string& prefix, std::int64_t id, const std::string& file_name, Viewable kinds) {
    const std::string ext = extension_of(file_name);
    // With `images`, "scan.PDF" gets ".jpg"; with documents allowed it keeps ".pdf".
    return prefix + std::to_string(id) + (viewable_extension(ext, kinds) ? ext : ".jpg");
}

std::string preview_file_name(std::int64_t aid, const std::string& file_name) {
    return viewer_file_name("vamor_preview_", aid, file_name, Viewable::images_and_documents);
}

std::optional<std::string> download_file_name(std::int64_t aid, const std::string& file_name) {
    const std::string ext = extension_of(file_name);
    if (!viewable_extension(ext, Viewable::images_and_documents)) return std::nullopt;
    return "vamor_file_" + std::to_string(aid) + ext;
}

}  // namespace vamor::client
