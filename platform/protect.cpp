/*
 * Seals small secrets into blobs under a key kept in a private file, and opens them again. Sealing
 * goes through key_for_protecting, which makes the key file when it is missing; opening through
 * unprotect only reads it. Protector loads the key once and uses the same seal_with and open_with,
 * so its blobs and those of protect are interchangeable. RememberedSecret adds a file to this pair
 * and turns every failure into "no secret".
 */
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

// A blob is these 8 bytes, then the nonce, then what gcm_decrypt takes. Changing them makes
// open_with turn down every blob stored before.
constexpr std::string_view kMagic = "VAMORPU1";

// Closes its descriptor on scope exit, also when a check throws. Copying is deleted because two
// owners would close the same number twice.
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

// read may return fewer bytes than asked for, so it loops; end of file before n bytes counts as
// failure.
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
    // O_NOFOLLOW makes a link at this path fail with an error other than ENOENT, so it throws
    // instead of leading to a new key.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return false;
        throw std::runtime_error("无法读取本机密钥文件");
    }
    struct stat st {};
    // fstat checks the file already open, so the file checked is the file read. Any group or other
    // bit refuses it: 0640 & 077 is 040, while 0600 & 077 is 0.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0 || st.st_size != static_cast<off_t>(key.size()))
        throw std::runtime_error("本机密钥文件无效（须为本用户私有的 32 字节文件）");
    if (!read_exact(fd.get(), key.data(), key.size())) throw std::runtime_error("无法读取本机密钥文件");
    return true;
}

// The key file appears complete or not at all: it is written under a private temporary name and
// then linked into place, which fails when another process got there first (its key then wins).
void create_key(const fs::path& path) {
    // Made in the key's own folder, because a hard link cannot cross file systems. mkostemp writes
    // the chosen name back into tmpl, which link and unlink then use.
    std::string tmpl = (path.parent_path() / ".protect.key.tmp-XXXXXX").string();
    Fd fd(::mkostemp(tmpl.data(), O_CLOEXEC));  // O_EXCL, mode 0600
    if (fd.get() < 0) throw std::runtime_error("无法创建本机密钥文件");
    crypto::KeyGuard fresh;
    std::string rnd = crypto::random_bytes(fresh.key.size());
    std::copy(rnd.begin(), rnd.end(), fresh.key.begin());
    // The key passed through this string as well, so that copy is wiped once it has been moved
    // into fresh.
    OPENSSL_cleanse(rnd.data(), rnd.size());
    // fsync comes before link, so that the final name is not given to a key whose bytes may still
    // be lost in a crash.
    const bool written = ::fchmod(fd.get(), 0600) == 0 && write_exact(fd.get(), fresh.key.data(), fresh.key.size()) &&
                         ::fsync(fd.get()) == 0;
    // link never replaces an existing file, unlike rename. EEXIST counts as success because a key
    // is then in place.
    const bool linked = written && (::link(tmpl.c_str(), path.c_str()) == 0 || errno == EEXIST);
    ::unlink(tmpl.c_str());
    if (!linked) throw std::runtime_error("无法创建本机密钥文件");
}

void key_for_protecting(crypto::Key& key) {
    const fs::path path = protect_key_file();
    if (!read_key(path, key)) {
        create_key(path);
        // Read back from the file rather than taken from create_key: when two processes race, the
        // loser must use the winner's key.
        if (!read_key(path, key)) throw std::runtime_error("无法读取本机密钥文件");
    }
}

std::string seal_with(const crypto::Key& key, std::string_view plain) {
    // A fresh nonce for each blob, since GCM must not repeat one under the same key. It is stored
    // in the blob because opening needs it.
    const std::string nonce = crypto::random_bytes(crypto::kNonceSize);
    return crypto::gcm_encrypt(key, nonce, kMagic, plain, std::string(kMagic) + nonce);
}

std::optional<std::string> open_with(const crypto::Key& key, std::string_view blob) {
    // The size is checked first, so the substr calls below cannot start past the end of a short
    // blob.
    if (blob.size() < kMagic.size() + crypto::kNonceSize + crypto::kTagSize || blob.substr(0, kMagic.size()) != kMagic)
        return std::nullopt;
    try {
        return crypto::gcm_decrypt(key, blob.substr(kMagic.size(), crypto::kNonceSize), kMagic,
                                   blob.substr(kMagic.size() + crypto::kNonceSize));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::string protect(std::string_view plain) {
    crypto::KeyGuard k;
    key_for_protecting(k.key);
    return seal_with(k.key, plain);
}

std::optional<std::string> unprotect(std::string_view blob) {
    try {
        crypto::KeyGuard k;
        // A missing key file is not created here: a new key could not open a blob sealed earlier.
        if (!read_key(protect_key_file(), k.key)) return std::nullopt;
        return open_with(k.key, blob);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Protector::Protector() : key_(std::make_unique<crypto::KeyGuard>()) { key_for_protecting(key_->key); }
// Defined here because the header only declares KeyGuard, and unique_ptr needs the complete type
// to delete it.
Protector::~Protector() = default;

std::string Protector::seal(std::string_view plain) const { return seal_with(key_->key, plain); }

std::optional<std::string> Protector::open(std::string_view blob) const { return open_with(key_->key, blob); }

void RememberedSecret::save(std::string_view plain) const noexcept {
    try {
        // protect runs before the write, so when the key is unusable an earlier file stays as it
        // was.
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
    // Removing a file that is already gone is no error, so this can be called repeatedly.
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
