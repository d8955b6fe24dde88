#include "platform/protect.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "common/aes_gcm.hpp"
#include "platform/atomic_file.hpp"
#include "platform/data_files.hpp"

namespace vamor::platform {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kMagic = "VAMORPU1";

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool read_exact(int fd, unsigned char* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = ::read(fd, out + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

bool write_exact(int fd, const unsigned char* in, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, in + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<std::size_t>(w);
    }
    return true;
}

// False when the file does not exist. A key that others could read is refused rather than used:
// it may already be known to them.
bool read_key(const fs::path& path, crypto::Key& key) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return false;
        throw std::runtime_error("无法读取本机密钥文件");
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0 || st.st_size != static_cast<off_t>(key.size()))
        throw std::runtime_error("本机密钥文件无效（须为本用户私有的 32 字节文件）");
    if (!read_exact(fd.get(), key.data(), key.size())) throw std::runtime_error("无法读取本机密钥文件");
    return true;
}

// The key file appears complete or not at all: it is written under a private temporary name and
// then linked into place, which fails when another process got there first (its key then wins).
void create_key(const fs::path& path) {
    std::string tmpl = (path.parent_path() / ".protect.key.tmp-XXXXXX").string();
    Fd fd(::mkostemp(tmpl.data(), O_CLOEXEC));  // O_EXCL, mode 0600
    if (fd.get() < 0) throw std::runtime_error("无法创建本机密钥文件");
    crypto::KeyGuard fresh;
    std::string rnd = crypto::random_bytes(fresh.key.size());
    std::copy(rnd.begin(), rnd.end(), fresh.key.begin());
    OPENSSL_cleanse(rnd.data(), rnd.size());
    const bool written = ::fchmod(fd.get(), 0600) == 0 && write_exact(fd.get(), fresh.key.data(), fresh.key.size()) &&
                         ::fsync(fd.get()) == 0;
    const bool linked = written && (::link(tmpl.c_str(), path.c_str()) == 0 || errno == EEXIST);
    ::unlink(tmpl.c_str());
    if (!linked) throw std::runtime_error("无法创建本机密钥文件");
}

void key_for_protecting(crypto::Key& key) {
    const fs::path path = protect_key_file();
    if (!read_key(path, key)) {
        create_key(path);
        if (!read_key(path, key)) throw std::runtime_error("无法读取本机密钥文件");
    }
}

constexpr std::size_t kPiece = std::size_t{1} << 20;

}  // namespace

std::string protect(std::string_view plain) {
    crypto::KeyGuard k;
    key_for_protecting(k.key);
    const std::string nonce = crypto::random_bytes(crypto::kNonceSize);
    return crypto::gcm_encrypt(k.key, nonce, kMagic, plain, std::string(kMagic) + nonce);
}

void protect_to_file(const fs::path& file, std::string_view plain) {
    crypto::KeyGuard k;
    key_for_protecting(k.key);
    const std::string nonce = crypto::random_bytes(crypto::kNonceSize);
    crypto::GcmStream gcm(crypto::GcmStream::Mode::encrypt, k.key, nonce, kMagic);
    AtomicFileWriter out(file, 0600);
    out.write(std::string(kMagic) + nonce);
    std::string piece;
    for (std::size_t at = 0; at < plain.size(); at += kPiece) {
        const std::string_view in = plain.substr(at, kPiece);
        piece.resize(in.size());
        gcm.update(in, reinterpret_cast<unsigned char*>(piece.data()));
        out.write(piece);
    }
    out.write(gcm.finish_tag());
    out.commit();
}

bool unprotect_file(const fs::path& file, const std::function<char*(std::size_t)>& place) {
    const std::size_t head = kMagic.size() + crypto::kNonceSize;
    char* out = nullptr;
    std::size_t size = 0;
    try {
        FileReader in(file);
        if (in.size() < head + crypto::kTagSize) return false;
        std::string header(head, '\0');
        in.read_exact(header);
        if (std::string_view(header).substr(0, kMagic.size()) != kMagic) return false;
        crypto::KeyGuard k;
        if (!read_key(protect_key_file(), k.key)) return false;
        crypto::GcmStream gcm(crypto::GcmStream::Mode::decrypt, k.key, std::string_view(header).substr(kMagic.size()), kMagic);
        size = static_cast<std::size_t>(in.size() - head - crypto::kTagSize);
        out = place(size);
        if (!out) return false;
        std::string piece;
        for (std::size_t at = 0; at < size; at += kPiece) {
            piece.resize(std::min(kPiece, size - at));
            in.read_exact(piece);
            gcm.update(piece, reinterpret_cast<unsigned char*>(out + at));
        }
        std::string tag(crypto::kTagSize, '\0');
        in.read_exact(tag);
        if (gcm.finish_verify(tag)) return true;
    } catch (const std::exception&) {
    }
    if (out) OPENSSL_cleanse(out, size);  // unauthenticated plaintext lingers nowhere
    return false;
}

std::optional<std::string> unprotect(std::string_view blob) {
    if (blob.size() < kMagic.size() + crypto::kNonceSize + crypto::kTagSize || blob.substr(0, kMagic.size()) != kMagic)
        return std::nullopt;
    try {
        crypto::KeyGuard k;
        if (!read_key(protect_key_file(), k.key)) return std::nullopt;
        return crypto::gcm_decrypt(k.key, blob.substr(kMagic.size(), crypto::kNonceSize), kMagic,
                                   blob.substr(kMagic.size() + crypto::kNonceSize));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void RememberedSecret::save(std::string_view plain) const noexcept {
    try {
        write_file_atomic(file_, protect(plain), 0600);
    } catch (...) {
    }
}

std::optional<std::string> RememberedSecret::load() const noexcept {
    try {
        if (!exists()) return std::nullopt;
        return unprotect(read_file(file_));
    } catch (...) {
        return std::nullopt;
    }
}

void RememberedSecret::forget() const noexcept {
    std::error_code ec;
    fs::remove(file_, ec);
}

bool RememberedSecret::exists() const noexcept {
    std::error_code ec;
    return fs::exists(file_, ec);
}

RememberedSecret remembered_database_password() { return RememberedSecret(remembered_database_password_file()); }
RememberedSecret remembered_backup_password() { return RememberedSecret(remembered_backup_password_file()); }
RememberedSecret remembered_login_password() { return RememberedSecret(remembered_login_password_file()); }

}  // namespace vamor::platform
