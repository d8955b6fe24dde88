// The update package's name, folder and publisher check: only a file whose SHA-256 and Ed25519
// signature match the manifest under the configured key passes; everything else fails closed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/package_check.hpp"
#include "support/release_server.hpp"
#include "support/scoped_env.hpp"
#include "support/test_storage.hpp"

namespace vamor::platform {
namespace {

// The query and fragment are dropped and .deb is accepted in either case, with the spelling kept.
// A last segment with another ending, a leading dot, a blank or a non-ASCII letter is replaced
// whole by the fixed name, not cleaned up.
TEST(PackageCheck, FileNamesFromTheAddress) {
    const struct {
        const char *url, *name;
    } cases[] = {
        {"https://dl.example/portal/vamor_1.5.88_amd64.deb", "vamor_1.5.88_amd64.deb"},
        {"https://dl.example/portal/Vamor-1.5.88.DEB?t=1#x", "Vamor-1.5.88.DEB"},
        {"http://192.168.1.9:18765/api/pc/download/linux_deb", "vamor-setup.deb"},
        {"https://dl.example/portal/setup-2.0.exe?t=1", "vamor-setup.deb"},
        {"https://dl.example/portal/.hidden.deb", "vamor-setup.deb"},
        {"https://dl.example/portal/..%2f..%2fx.deb", "vamor-setup.deb"},
        {"https://dl.example/portal/王.deb", "vamor-setup.deb"},
        {"https://dl.example/portal/a b.deb", "vamor-setup.deb"},
        {"https://dl.example/portal/.deb", "vamor-setup.deb"},
    };
    for (const auto& c : cases) EXPECT_EQ(package_file_name(c.url), c.name) << c.url;
}

TEST(PackageCheck, UpdatesFolderIsPrivate) {
    const test::TempDir cache;
    const test::ScopedEnv xdg("XDG_CACHE_HOME", cache.path().string());
    // The test does not create the folder, so the stat below succeeds only if updates_dir() has
    // made it. The variable must be set before this call.
    const auto dir = updates_dir();
    EXPECT_EQ(dir, cache.path() / "Vamor系统" / "updates");
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Feeds the hash in two pieces, 7 bytes and then the rest, so that the passing check below also
// shows that splitting the input does not change the digest. The data must hold at least 7 bytes,
// or substr(7) throws.
std::string digest_of(const std::string& data) {
    Sha256 sha;
    sha.update(data.substr(0, 7));
    sha.update(data.substr(7));
    return sha.finish();
}

TEST(PackageCheck, OnlyASignedPackageOfTheRightDigestPasses) {
    const test::PublisherKey publisher, stranger;
    const std::string package(5000, 'p'), other(5000, 'q');
    const std::string digest = digest_of(package);
    const std::string sha = test::sha256_hex(package), sig = publisher.sign_package(package);
    EXPECT_EQ(check_publisher(digest, sha, sig, publisher.public_pem()), "");
    std::string upper = sha;
    // toupper() is undefined for negative values, hence the cast to unsigned char first.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(check_publisher(digest, " " + upper + " ", sig, publisher.public_pem()), "");  // any case

    // Each row changes exactly one argument of the call that passed above, so its refusal can be
    // traced to that argument. The stranger's signature covers the right package under the wrong
    // key; the next row has the right key but the wrong package.
    const struct {
        const char* what;
        std::string digest, sha, sig, key, reason_part;
    } refused[] = {
        {"no key", digest, sha, sig, "", "未设置发布者签名公钥"},
        {"no digest in the manifest", digest, "", sig, publisher.public_pem(), "SHA-256"},
        {"no signature", digest, sha, "", publisher.public_pem(), "签名"},
        {"another file", digest_of(other), sha, sig, publisher.public_pem(), "SHA-256 与版本清单不符"},
        {"signed by a stranger", digest, sha, stranger.sign_package(package), publisher.public_pem(), "签名校验失败"},
        {"signature of another file", digest, sha, publisher.sign_package(other), publisher.public_pem(), "签名校验失败"},
        {"a key that is no key", digest, sha, sig, "-----BEGIN PUBLIC KEY-----\nabc\n-----END PUBLIC KEY-----\n", "公钥无效"},
        {"a signature that is no base64", digest, sha, "***", publisher.public_pem(), "签名格式无效"},
    };
    for (const auto& r : refused) {
        const std::string reason = check_publisher(r.digest, r.sha, r.sig, r.key);
        // An empty reason means the package passed. It cannot contain reason_part, so a row that
        // is wrongly accepted fails here too.
        EXPECT_NE(reason.find(r.reason_part), std::string::npos) << r.what << ": " << reason;
        // A clerk reads it: what is wrong in Chinese, never the name of a setting or a key format.
        for (const char* code : {"client_settings", "public_key", "update.", "PEM", "Ed25519"})
            EXPECT_EQ(reason.find(code), std::string::npos) << r.what << ": " << reason;
    }
}

}  // namespace
}  // namespace vamor::platform
