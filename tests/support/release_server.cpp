/*
 * Answers GET requests on loopback from a table of replies keyed by path, and signs packages with
 * a key generated for each PublisherKey. Tests fill the table through the serve calls while
 * httplib's threads look replies up and count hits, so both maps are touched only under mutex_.
 * The constructor returns once the server is running, so a test can request url() at once.
 */
#include "support/release_server.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <stdexcept>

#include "common/text.hpp"

namespace vamor::test {

ReleaseServer::ReleaseServer() {
    server_.Get(".*", [this](const httplib::Request& rq, httplib::Response& rs) {
        Answer a;
        {
            // Held only to count the request and copy its answer, so a stalling reply sleeps
            // without blocking serve(), hits() or other requests. Paths that end in a 404 are
            // counted too.
            std::lock_guard lock(mutex_);
            ++hits_[rq.path];
            const auto it = answers_.find(rq.path);
            if (it == answers_.end()) {
                rs.status = 404;
                rs.set_content("{\"detail\": \"Not Found\"}", "application/json");
                return;
            }
            a = it->second;
        }
        rs.status = a.status;
        if (!a.chunked) return rs.set_content(a.body, a.type);
        auto body = std::make_shared<std::string>(a.body);
        // Runs after the handler has returned, hence the captured copies; httplib calls it again
        // with the offset moved on by what was written. With 10 bytes and `before` 4, offset 0
        // sends 4 bytes, offset 4 sleeps and sends 6, offset 10 ends the reply. A `before` beyond
        // the body sends it whole without a pause.
        rs.set_chunked_content_provider(a.type, [body, a](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= body->size()) {
                sink.done();
                return true;
            }
            if (offset == a.before) std::this_thread::sleep_for(std::chrono::milliseconds(a.pause_ms));
            const std::size_t end = offset < a.before ? a.before : body->size();
            return sink.write(body->data() + offset, std::min(end, body->size()) - offset);
        });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ReleaseServer::~ReleaseServer() {
    // Makes listen_after_bind return; joining first would wait forever.
    server_.stop();
    thread_.join();
}

std::string ReleaseServer::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

void ReleaseServer::serve(const std::string& path, std::string body, int status, std::string type) {
    std::lock_guard lock(mutex_);
    answers_[path] = Answer{std::move(body), std::move(type), status};
}

void ReleaseServer::serve_stalling(const std::string& path, std::string body, std::size_t before, int pause_ms) {
    std::lock_guard lock(mutex_);
    answers_[path] = Answer{std::move(body), "application/octet-stream", 200, true, before, pause_ms};
}

int ReleaseServer::hits(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
}

struct PublisherKey::Key {
    EVP_PKEY* pkey = nullptr;
};

PublisherKey::PublisherKey() : key_(std::make_unique<Key>()) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key_->pkey) != 1) throw std::runtime_error("keygen");
    EVP_PKEY_CTX_free(ctx);
}

PublisherKey::~PublisherKey() { EVP_PKEY_free(key_->pkey); }

std::string PublisherKey::public_pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key_->pkey);
    char* data = nullptr;
    // The data belongs to the BIO and has no terminating NUL, so it is copied by length before the
    // BIO is freed.
    const long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return pem;
}

namespace {
std::string sha256(const std::string& data) {
    unsigned char md[32];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(md), n);
}
}  // namespace

std::string PublisherKey::sign_package(const std::string& package) const {
    const std::string digest = sha256(package);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char sig[64];
    std::size_t len = sizeof sig;
    // No digest is named because Ed25519 hashes internally; the message signed is the raw 32-byte
    // SHA-256, not its hex.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_->pkey);
    EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(digest.data()), digest.size());
    EVP_MD_CTX_free(ctx);
    // 64 signature bytes give 4 * (66 / 3) = 88 characters; the NUL that EVP_EncodeBlock adds
    // lands on the string's own terminator.
    std::string b64(4 * ((len + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), sig, static_cast<int>(len));
    return b64;
}

std::string sha256_hex(const std::string& data) { return hex_lower(sha256(data)); }

}  // namespace vamor::test
