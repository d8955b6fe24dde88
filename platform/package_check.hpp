// The update package on this PC: the private folder it is downloaded to, the name it is saved
// under, its SHA-256 computed as it arrives, and the publisher check that must pass before the
// package is handed to the system (its SHA-256 and the Ed25519 signature of that digest, against
// the publisher's public key). Without a key, nothing downloaded is ever started.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace vamor::platform {

// $XDG_CACHE_HOME/Vamor系统/updates (default ~/.cache/…), made 0700 with its parents. Throws
// std::filesystem::filesystem_error when it cannot be made.
std::filesystem::path updates_dir();

// The last segment of `url` (before any "?" or "#") when it ends in ".deb" in any case, holds only
// ASCII letters, digits, ".", "_" and "-" and does not begin with "."; else "vamor-setup.deb".
std::string package_file_name(const std::string& url);

// SHA-256 fed in pieces.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view data);
    // The digest of everything fed, as 32 bytes; the object cannot be fed afterwards.
    std::string finish();

private:
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
};

// Empty when `digest` (32 bytes) equals the hex digest `expected_sha256` (any case) and the
// base64 `signature` is the Ed25519 signature of those 32 bytes under the PEM `public_key`; else
// the reason in Chinese. Fails closed: a missing key, digest or signature is a failure.
std::string check_publisher(const std::string& digest, const std::string& expected_sha256,
                            const std::string& signature, const std::string& public_key);

}  // namespace vamor::platform
