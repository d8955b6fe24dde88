#include "platform/paths.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include "common/text.hpp"

namespace vamor::platform {
namespace fs = std::filesystem;
namespace {

fs::path home_dir() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return fs::temp_directory_path();
}

fs::path ensured(fs::path p) {
    std::error_code ec;
    fs::create_directories(p, ec);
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
