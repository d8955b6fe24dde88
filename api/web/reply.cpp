/*
 * Turns a handler's result into an HTTP response. The constructor and the factories fill either a
 * text body or a shared open file, and header calls collect name/value pairs. write_to() comes
 * last: it copies status and headers, then moves the body out or registers a callback that reads
 * the file piece by piece. That callback holds its own share of the file, so the descriptor stays
 * open after the Reply is gone.
 */
#include "api/web/reply.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <httplib.h>
#include <stdexcept>

namespace vamor::web {

class OpenFile {
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile() { ::close(fd_); }
    // Copying is barred because two objects holding one descriptor would close it twice, and the
    // second close could hit an unrelated file that got the same number.
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

namespace {

// Length of the UTF-8 sequence starting with `lead` (1 for stray bytes).
std::size_t seq_len(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

// The characters RFC 5987 lets stand unencoded. The quote ', * and % are missing from the set
// because the filename* syntax uses them itself.
bool attr_char(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string content_disposition(std::string_view filename) {
    std::string fallback;
    for (std::size_t i = 0; i < filename.size();) {
        const auto c = static_cast<unsigned char>(filename[i]);
        if (c >= 0x80) {
            fallback += '_';
            // A whole sequence becomes one underscore: "é.txt" starts with C3 A9, so i moves by 2
            // and the fallback is "_.txt". The min stops a sequence cut off at the end from
            // carrying i past the size.
            i += std::min(seq_len(c), filename.size() - i);
            continue;
        }
        fallback += (c < 0x20 || c == 0x7F || c == '"' || c == '\\') ? '_' : static_cast<char>(c);
        ++i;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char ch : filename) {
        const auto c = static_cast<unsigned char>(ch);
        if (attr_char(c)) {
            encoded += ch;
        } else {
            encoded += '%';
            // High half first: byte 0xE9 gives index 14, then 9, so "%E9". The cast to unsigned
            // above keeps the index from going negative.
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0xF];
        }
    }
    return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + encoded;
}

Reply::Reply(Json body, int status) : status_(status), content_type_("application/json"), body_(dump_json(body)) {}

Reply Reply::bytes(std::string data, std::string content_type, std::string_view download_name) {
    Reply r;
    r.body_ = std::move(data);
    r.content_type_ = std::move(content_type);
    if (!download_name.empty()) r.set_header("Content-Disposition", content_disposition(download_name));
    return r;
}

Reply Reply::file(const std::filesystem::path& path, std::string content_type, std::string_view download_name) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open file for download");
    return file_descriptor(fd, std::move(content_type), download_name);
}

// Takes over `fd`: it is closed when the last holder of the OpenFile goes, so the caller must not
// close it.
Reply Reply::file_descriptor(int fd, std::string content_type, std::string_view download_name) {
    Reply r;
    r.file_ = std::make_shared<OpenFile>(fd);
    r.content_type_ = std::move(content_type);
    if (!download_name.empty()) r.set_header("Content-Disposition", content_disposition(download_name));
    return r;
}

// Appends without looking for an earlier pair of the same name; write_to() passes the pairs on in
// the order they were added.
Reply& Reply::set_header(std::string name, std::string value) {
    headers_.emplace_back(std::move(name), std::move(value));
    return *this;
}

Reply& Reply::sandboxed() {
    set_header("X-Content-Type-Options", "nosniff");
    return set_header("Content-Security-Policy", "sandbox");
}

void Reply::write_to(httplib::Response& res) && {
    res.status = status_;
    for (auto& [k, v] : headers_) res.set_header(k, v);
    if (!file_) {
        res.set_content(std::move(body_), content_type_.c_str());
        return;
    }
    struct stat st {};
    if (::fstat(file_->fd(), &st) != 0) throw std::runtime_error("cannot stat file for download");
    const auto size = static_cast<std::size_t>(st.st_size);
    // The length is fixed here, while the reads happen later, as the response is sent.
    res.set_content_provider(
        size, content_type_.c_str(),
        [file = file_](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            char buf[64 * 1024];
            // One call sends at most 64 KiB and the library calls again with a higher offset:
            // 150000 bytes go out as 65536, 65536 and 18928 when reads and writes are full.
            const std::size_t want = std::min(length, sizeof buf);
            ssize_t n;
            do {
                n = ::pread(file->fd(), buf, want, static_cast<off_t>(offset));
            } while (n < 0 && errno == EINTR);
            if (n <= 0) return false;  // file shrank or failed: drop the connection
            return sink.write(buf, static_cast<std::size_t>(n));
        });
}

}  // namespace vamor::web
