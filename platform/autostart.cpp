/*
 * Turns start at login on or off through one desktop entry on disk. Nothing is remembered between
 * calls: the path is worked out from the environment each time, and the entry's existence is the
 * only state. Enabling reads the running program's path, makes the folder, writes the text and
 * then looks for the entry before it reports success.
 */
#include "platform/autostart.hpp"

#include "platform/atomic_file.hpp"
#include "platform/paths.hpp"

namespace vamor::platform {
namespace fs = std::filesystem;
namespace {

// A string value of a desktop entry: backslash and control characters escaped.
std::string value_escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    // Readers skip blanks after the equals sign, so a first blank would be lost; once it is
    // written as \s, the blanks after it are kept too.
    if (!out.empty() && out.front() == ' ') out.replace(0, 1, "\\s");
    return out;
}

// One argument of an Exec key: always in double quotes, with `"`, '`', '$' and '\' escaped by a
// backslash and '%' doubled (a field code otherwise).
std::string exec_argument(const std::string& arg) {
    std::string out = "\"";
    for (const char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

fs::path config_home() {
    const std::string v = env_text("XDG_CONFIG_HOME");
    if (!v.empty() && fs::path(v).is_absolute()) return v;
    const std::string home = env_text("HOME");
    return fs::path(home.empty() ? "/" : home) / ".config";
}

}  // namespace

fs::path autostart_entry_file() { return config_home() / "autostart" / "Vamor系统.desktop"; }

std::string autostart_entry_text(const fs::path& exe) {
    // Exec is escaped twice, the argument first: /opt/a$b becomes "/opt/a\$b", then value_escaped
    // doubles the backslash to "/opt/a\\$b". Path is no argument and gets only the second step.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Vamor系统\n"
           "Comment=Vamor系统（开机启动本机服务）\n"
           "Exec=" + value_escaped(exec_argument(exe.string())) + "\n"
           "Path=" + value_escaped(exe.parent_path().string()) + "\n";
}

bool autostart_enabled() {
    std::error_code ec;
    return fs::exists(fs::symlink_status(autostart_entry_file(), ec));
}

std::pair<bool, std::string> enable_autostart() {
    try {
        // The link names the running program whatever the working directory or argv[0] is.
        const fs::path exe = fs::read_symlink("/proc/self/exe");
        const fs::path entry = autostart_entry_file();
        fs::create_directories(entry.parent_path());
        write_file_atomic(entry, autostart_entry_text(exe), 0644);
        if (autostart_enabled()) return {true, "已设为开机自动启动Vamor系统"};
    } catch (const std::exception&) {
    }
    return {false, "写入启动项失败，请检查权限"};
}

std::pair<bool, std::string> disable_autostart() {
    std::error_code ec;
    const fs::path entry = autostart_entry_file();
    // remove takes away a link itself, not its target, and a folder only when it is empty.
    if (fs::exists(fs::symlink_status(entry, ec))) fs::remove(entry, ec);
    if (ec || autostart_enabled()) return {false, "删除启动项失败"};
    return {true, "已取消开机自动启动"};
}

std::pair<bool, std::string> set_autostart(bool on) { return on ? enable_autostart() : disable_autostart(); }

}  // namespace vamor::platform
