/*
 * Hands files and web addresses to xdg-open without waiting, and makes the temporary folder.
 * open_in_browser checks the trimmed address first and then goes the same way as a file.
 */
#include "platform/file_viewer.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/text.hpp"
#include "platform/child_env.hpp"

namespace vamor::platform {

bool open_in_viewer(const std::filesystem::path& file) noexcept {
    try {
        const ChildEnv env;
        std::string program = "xdg-open", path = file.string();
        char* argv[] = {program.data(), path.data(), nullptr};
        pid_t pid = 0;
        // Success means that xdg-open was started, not that it found a viewer.
        if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, env.envp()) != 0) return false;
        // The viewer may run for long; its exit is collected on the side so that it leaves no zombie.
        std::thread([pid] {
            int status = 0;
            waitpid(pid, &status, 0);
        }).detach();
        return true;
    } catch (...) {
        return false;
    }
}

bool web_address(std::string_view url) {
    const std::string lower = ascii_lower(trim(url));
    const auto rest = [&](std::string_view scheme) { return lower.starts_with(scheme) && lower.size() > scheme.size(); };
    if (!rest("http://") && !rest("https://")) return false;
    // The cast matters where char is signed: a UTF-8 byte such as 0xE4 would be -28 and be refused
    // as a control character.
    return std::none_of(lower.begin(), lower.end(), [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; });
}

bool open_in_browser(const std::string& url) noexcept {
    try {
        return web_address(url) && open_in_viewer(trim(url));
    } catch (...) {
        return false;
    }
}

const std::filesystem::path& private_temp_dir() {
    // Made once, even when several threads ask together. If the making throws, dir stays unset and
    // the next call tries again.
    static const std::filesystem::path dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "vamor_XXXXXX").string();
        // mkdtemp makes a new folder of mode 0700 under a name nobody else holds.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("无法创建临时文件夹");
        return std::filesystem::path(pattern);
    }();
    return dir;
}

}  // namespace vamor::platform
