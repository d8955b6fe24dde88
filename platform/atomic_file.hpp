// File reads, and crash-safe file writes that replace a file whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace vamor::platform {

// Writes `data` to a new file in the same folder as `path`, flushes it to disk, gives it `mode`
// and renames it over `path`, so readers see either the old or the new content, never a part.
// Throws std::filesystem::filesystem_error (the temporary file is removed) when any step fails.
void write_file_atomic(const std::filesystem::path& path, std::string_view data, mode_t mode = 0600);
// The same without the flushes to disk, for a temporary file that only has to reach its reader
// whole (a page handed to the viewer), not to outlive a power loss: a busy disk does not hold it up.
void write_file_whole(const std::filesystem::path& path, std::string_view data, mode_t mode = 0600);

// A file written in pieces that replaces `path` only on commit(): the pieces go to a new file in
// the same folder, which commit() flushes to disk, gives `mode` and renames over `path`. Without a
// commit the new file is removed. Every failure throws std::filesystem::filesystem_error.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(const std::filesystem::path& path, mode_t mode = 0600);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    void write(std::string_view data);
    // `to_disk` false: renamed without flushing the file and the folder to disk first.
    void commit(bool to_disk = true);
    // The new file while it is being written (its content is on disk after each write).
    const std::filesystem::path& temp_path() const { return tmp_; }

private:
    [[noreturn]] void fail(int err);

    std::filesystem::path path_;
    std::filesystem::path tmp_;
    int fd_ = -1;
    bool committed_ = false;
};

// A file read in pieces from its start. Failures throw std::filesystem::filesystem_error.
class FileReader {
public:
    explicit FileReader(const std::filesystem::path& path);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    std::uintmax_t size() const { return size_; }
    // The next bytes, up to buf.size() (fewer only at the end of the file); 0 at the end.
    std::size_t read(std::span<char> buf);
    // Exactly buf.size() bytes; throws when the file ends first.
    void read_exact(std::span<char> buf);

private:
    std::filesystem::path path_;
    int fd_ = -1;
    std::uintmax_t size_ = 0;
};

// Why a file could not be written, in Chinese, from the error number of the failure.
std::string write_failure_text(int err);

// The whole content of `path`. Throws std::filesystem::filesystem_error when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace vamor::platform
