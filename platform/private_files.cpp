/*
 * Creates folders and appends to files with owner-only rights, and narrows the rights of what
 * already exists. Creating a folder ends in narrow_to_owner, the same step narrow_tree applies to
 * a folder and then to the entries below it. Only create_private_dirs throws; the others swallow a
 * failure or return false.
 */
#include "platform/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vamor::platform {
namespace fs = std::filesystem;

void create_private_dirs(const fs::path& dir) {
    fs::path at;
    for (const auto& part : dir) {
        at /= part;
        // For /a/b this tries /, /a and /a/b in turn. EEXIST is accepted, and existing parents
        // keep their rights: only the last folder is narrowed.
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST)
            throw fs::filesystem_error("cannot create folder", at, std::error_code(errno, std::generic_category()));
    }
    // mkdir also gives EEXIST for a plain file of that name, so the type is checked here.
    if (!fs::is_directory(dir))
        throw fs::filesystem_error("not a folder", dir, std::make_error_code(std::errc::not_a_directory));
    narrow_to_owner(dir);
}

void make_private_dir(const fs::path& dir) noexcept {
    try {
        create_private_dirs(dir);
    } catch (const std::exception&) {
        // reported by the caller's next step
    }
}

void narrow_to_owner(const fs::path& path) noexcept {
    struct stat st {};
    // lstat sees the link itself; chmod would follow it and change the target.
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
    const mode_t wide = st.st_mode & (S_IRWXG | S_IRWXO);
    if (wide == 0) return;
    ::chmod(path.c_str(), st.st_mode & 07777 & ~(S_IRWXG | S_IRWXO));
}

void narrow_tree(const fs::path& dir) noexcept {
    narrow_to_owner(dir);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
        narrow_to_owner(it->path());
}

bool append_private(const fs::path& path, std::string_view text) noexcept {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    while (!text.empty()) {
        // write may take only part of the text; the rest goes in the next round.
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok;
}

}  // namespace vamor::platform
