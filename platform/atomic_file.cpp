#include "platform/atomic_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace vamor::platform {
namespace fs = std::filesystem;
namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now so that a failing close (delayed write errors) can be reported.
    int close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

[[noreturn]] void fail(const char* what, const fs::path& path, int err) {
    throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The rename itself lives in the folder's entry table; without this the new name may not
// survive a power loss even though the content does.
void sync_dir(const fs::path& dir) {
    Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace

void write_file_atomic(const fs::path& path, std::string_view data, mode_t mode) {
    const fs::path dir = path.parent_path();
    std::string tmpl = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    Fd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (fd.get() < 0) fail("写入文件失败", path, errno);
    const fs::path tmp = tmpl;
    const auto discard = [&](int err) {
        ::unlink(tmp.c_str());
        fail("写入文件失败", path, err);
    };
    if (::fchmod(fd.get(), mode) != 0) discard(errno);
    if (!write_all(fd.get(), data)) discard(errno);
    if (::fsync(fd.get()) != 0) discard(errno);
    if (fd.close() != 0) discard(errno);
    if (::rename(tmp.c_str(), path.c_str()) != 0) discard(errno);
    sync_dir(dir);
}

std::string read_file(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) fail("读取文件失败", path, errno);
    std::string out;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("读取文件失败", path, errno);
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace vamor::platform
