#include "api/file_inside.hpp"

#include <algorithm>

namespace vamor::api {
namespace fs = std::filesystem;

std::optional<fs::path> file_inside(const fs::path& folder, std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos || name.front() == '/') return std::nullopt;
    try {
        std::error_code ec;
        const fs::path root = fs::canonical(folder, ec);
        if (ec) return std::nullopt;
        const fs::path target = fs::canonical(root / fs::path(name), ec);
        if (ec || !fs::is_regular_file(target, ec)) return std::nullopt;
        // Component-wise, so that a sibling folder "uploads2" never passes for "uploads".
        const auto [r, t] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
        if (r != root.end() || t == target.end()) return std::nullopt;
        return target;
    } catch (const std::exception&) {
        return std::nullopt;  // allocation of paths only; treated as "not there"
    }
}

}  // namespace vamor::api
