// A publisher on loopback for the update tests: manifests and package files served by path from
// an httplib server on 127.0.0.1 (an ephemeral port), and an Ed25519 key that signs packages the
// way a publisher does (the signature of the package's 32-byte SHA-256).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

#include "common/json.hpp"

namespace vamor::test {

class ReleaseServer {
public:
    ReleaseServer();
    ~ReleaseServer();
    ReleaseServer(const ReleaseServer&) = delete;
    ReleaseServer& operator=(const ReleaseServer&) = delete;

    std::string url(const std::string& path = "") const;
    // GET `path` answers `body` with `status` (the query is ignored).
    void serve(const std::string& path, std::string body, int status = 200, std::string type = "application/json");
    void serve_json(const std::string& path, const Json& manifest) { serve(path, manifest.dump()); }
    // GET `path` answers `body` in chunks without a Content-Length, pausing `pause_ms` after `before` bytes.
    void serve_stalling(const std::string& path, std::string body, std::size_t before, int pause_ms);
    int hits(const std::string& path) const;

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    struct Answer {
        std::string body, type;
        int status = 200;
        bool chunked = false;
        std::size_t before = 0;
        int pause_ms = 0;
    };
    std::map<std::string, Answer> answers_;
    std::map<std::string, int> hits_;
};

// An Ed25519 key pair of a publisher.
class PublisherKey {
public:
    PublisherKey();
    ~PublisherKey();
    PublisherKey(const PublisherKey&) = delete;
    PublisherKey& operator=(const PublisherKey&) = delete;
    std::string public_pem() const;
    // Base64 of the Ed25519 signature of the SHA-256 digest of `package`.
    std::string sign_package(const std::string& package) const;

private:
    struct Key;
    std::unique_ptr<Key> key_;
};

// Lower-case hex of the SHA-256 of `data`.
std::string sha256_hex(const std::string& data);

}  // namespace vamor::test
