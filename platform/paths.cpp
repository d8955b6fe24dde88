#include "platform/paths.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include <mutex>
#include <set>

#include "common/text.hpp"
#include "platform/private_files.hpp"

namespace vamor::platform {
namespace fs = std::filesystem;
namespace {

fs::path home_dir() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return fs::temp_directory_path();
}

// The folder, created 0700 when missing. The first time a process asks for it, it and everything
// in it are narrowed to the owner (files left 0644 by an older version, or by SQLite).
fs::path ensured(fs::path p) {
    static std::mutex mutex;
    static std::set<fs::path> narrowed;
    std::lock_guard lock(mutex);
    if (narrowed.insert(p).second) {
        make_private_dir(p);
        narrow_tree(p);
    } else {
        std::error_code ec;
        if (!fs::is_directory(p, ec)) make_private_dir(p);
    }
    return p;
}

fs::path xdg(const char* var, const char* fallback) {
    const std::string v = env_text(var);
    return v.empty() ? home_dir() / fallback : fs::path(v);
}

}  // namespace

std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? trim(v) : std::string();
}

fs::path executable_dir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

fs::path data_dir() {
    if (const auto v = env_text("VAMOR_DATA_DIR"); !v.empty()) return ensured(v);
    return ensured(xdg("XDG_DATA_HOME", ".local/share") / "Vamor系统" / "data");
}

fs::path config_dir() {
    if (const auto v = env_text("VAMOR_CONFIG_DIR"); !v.empty()) return ensured(v);
    return ensured(xdg("XDG_CONFIG_HOME", ".config") / "Vamor系统");
}

}  // namespace vamor::platform
