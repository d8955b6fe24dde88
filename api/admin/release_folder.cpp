/*
 * Picks a release folder by listing candidates in order of preference and taking the first that
 * holds a version.json, then reads that description and file sizes. File problems end as nullopt,
 * an empty object or 0.
 */
#include "api/admin/release_folder.hpp"

#include <algorithm>
#include <vector>

#include "common/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/paths.hpp"

namespace vamor::api {
namespace fs = std::filesystem;
namespace {

constexpr int kCodeFolderLevels = 8;

bool holds_description(const fs::path& folder) {
    // With an error code, an unreachable folder counts as not holding one instead of throwing.
    std::error_code ec;
    return fs::is_regular_file(folder / "version.json", ec);
}

}  // namespace

std::optional<fs::path> find_release_folder(std::string_view kind, const fs::path& code_dir) {
    std::string k = ascii_lower(trim(kind));
    if (k.empty()) k = "mobile";
    std::vector<fs::path> candidates;
    if (const auto env = platform::env_text(k == "mobile" ? "VAMOR_MOBILE_DIR" : "VAMOR_PC_DIR"); !env.empty())
        candidates.emplace_back(env);
    if (!code_dir.empty()) {
        // From /opt/vamor/bin the candidates for "pc" are releases/pc under /opt/vamor/bin,
        // /opt/vamor, /opt and /. The root is its own parent, which ends the climb early.
        fs::path dir = code_dir;
        for (int level = 0; level < kCodeFolderLevels; ++level) {
            candidates.push_back(dir / "releases" / k);
            if (dir.parent_path() == dir) break;
            dir = dir.parent_path();
        }
    }
    // Linux paths differ by case, so only exact repeats are skipped.
    std::vector<fs::path> tried;
    for (const auto& candidate : candidates) {
        if (std::find(tried.begin(), tried.end(), candidate) != tried.end()) continue;
        tried.push_back(candidate);
        if (holds_description(candidate)) return candidate;
    }
    return std::nullopt;
}

Json read_release_description(const fs::path& folder) {
    try {
        // The last argument makes malformed JSON a discarded value, which is no object, instead of
        // an exception; the catch is for reading the file.
        Json j = Json::parse(platform::read_file(folder / "version.json"), nullptr, false);
        if (j.is_object()) return j;
    } catch (const std::exception&) {
        // Unreadable: the defaults.
    }
    return Json::object();
}

std::int64_t file_size_or_zero(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

}  // namespace vamor::api
