/*
 * Writes files by filling a temporary neighbour and renaming it over the target, and reads files
 * in pieces or whole. A writer is constructed, written to any number of times and committed once;
 * its destructor removes the temporary file if no commit succeeded. The one-call write functions
 * run that same sequence, and read_file loops over a FileReader until it gives 0. System call
 * failures surface as filesystem_error carrying the errno value, except in the folder flush.
 */
#include "platform/atomic_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace vamor::platform {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int err) {
    throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

// On false, errno still holds the reason, which the caller reads at once.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // One write may take only part of the data: if 4 of 10 bytes went out, the next round
        // offers the other 6.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The rename itself lives in the folder's entry table; without this the new name may not
// survive a power loss even though the content does.
void sync_dir(const fs::path& dir) {
    // A bare file name has an empty parent path, which stands for the current folder. Failures are
    // ignored here, since the rename has already happened.
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(const fs::path& path, mode_t mode) : path_(path) {
    std::string name = ".";
    name.append(path.filename().string()).append(".tmp-XXXXXX");
    // For /a/b.json the template is /a/.b.json.tmp-XXXXXX, and mkostemp overwrites the X's in
    // place. Staying in the target's folder keeps the later rename within one file system.
    std::string tmpl = (path.parent_path() / name).string();
    fd_ = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd_ < 0) platform::fail("写入文件失败", path_, errno);
    tmp_ = tmpl;
    // The mode is set on the open descriptor, so the umask doesn't reduce it. A throwing
    // constructor gets no destructor call, so the member fail does the cleanup.
    if (::fchmod(fd_, mode) != 0) fail(errno);
}

AtomicFileWriter::~AtomicFileWriter() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !tmp_.empty()) ::unlink(tmp_.c_str());
}

// Takes the error number by value, because close and unlink may change errno. Afterwards the
// writer is spent: the destructor finds nothing to do, and a further write or commit fails with
// EBADF.
void AtomicFileWriter::fail(int err) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::unlink(tmp_.c_str());
    tmp_.clear();
    platform::fail("写入文件失败", path_, err);
}

void AtomicFileWriter::write(std::string_view data) {
    if (fd_ < 0) platform::fail("写入文件失败", path_, EBADF);
    if (!write_all(fd_, data)) fail(errno);
}

void AtomicFileWriter::commit(bool to_disk) {
    if (fd_ < 0) platform::fail("写入文件失败", path_, EBADF);
    // The content must reach the disk before the rename, or a power loss could leave the new name
    // on incomplete data.
    if (to_disk && ::fsync(fd_) != 0) fail(errno);
    const int rc = ::close(fd_);  // a failing close reports delayed write errors
    // Cleared before the result is checked, so that fail doesn't close the same descriptor number
    // a second time.
    fd_ = -1;
    if (rc != 0) fail(errno);
    if (::rename(tmp_.c_str(), path_.c_str()) != 0) fail(errno);
    committed_ = true;
    if (to_disk) sync_dir(path_.parent_path());
}

void write_file_atomic(const fs::path& path, std::string_view data, mode_t mode) {
    AtomicFileWriter out(path, mode);
    out.write(data);
    out.commit();
}

void write_file_whole(const fs::path& path, std::string_view data, mode_t mode) {
    AtomicFileWriter out(path, mode);
    out.write(data);
    out.commit(false);
}

FileReader::FileReader(const fs::path& path) : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) fail("读取文件失败", path_, errno);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        // Saved before close can change errno; the destructor won't run for a constructor that
        // throws, so the descriptor is closed here.
        const int err = errno;
        ::close(fd_);
        fail("读取文件失败", path_, err);
    }
    size_ = static_cast<std::uintmax_t>(st.st_size);
}

FileReader::~FileReader() { ::close(fd_); }

std::size_t FileReader::read(std::span<char> buf) {
    std::size_t done = 0;
    // Short reads are joined until the buffer is full, so a count below buf.size() means the end
    // of the file.
    while (done < buf.size()) {
        const ssize_t n = ::read(fd_, buf.data() + done, buf.size() - done);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("读取文件失败", path_, errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void FileReader::read_exact(std::span<char> buf) {
    if (read(buf) != buf.size()) fail("读取文件失败", path_, EIO);
}

std::string write_failure_text(int err) {
    switch (err) {
    case EACCES:
    case EPERM: return "没有写入权限";
    case ENOENT:
    case ENOTDIR: return "文件夹不存在";
    case ENOSPC: return "磁盘空间不足";
    case EROFS: return "磁盘只读";
    case EISDIR: return "这是一个文件夹";
    default: return "写入失败";
    }
}

std::string read_file(const fs::path& path) {
    FileReader in(path);
    std::string out;
    // The size is only a reservation: the loop reads to the end, so a file that has grown since it
    // was opened still comes whole.
    out.reserve(static_cast<std::size_t>(in.size()));
    char buf[1 << 16];
    while (const std::size_t n = in.read(buf)) out.append(buf, n);
    return out;
}

}  // namespace vamor::platform
