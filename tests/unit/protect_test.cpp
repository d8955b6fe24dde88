/*
 * Checks that a sealed secret opens only unchanged and only under the key of the account that
 * sealed it. The fixture points VAMOR_CONFIG_DIR into a temporary folder, where the key file is
 * made on first use and then serves protect(), unprotect() and Protector alike. Pointing the
 * variable at another folder plays a second account. The last test adds a data folder and takes
 * the remembered passwords through save, load and forget.
 */
#include "platform/protect.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/atomic_file.hpp"
#include "platform/data_files.hpp"
#include "support/scoped_env.hpp"
#include "support/test_storage.hpp"

namespace vamor {
namespace {
namespace fs = std::filesystem;

class ProtectTest : public ::testing::Test {
protected:
    // tmp must stay declared before config: members are initialised in this order, and config
    // needs the path of tmp. They are destroyed in reverse, so the folder outlasts the variable
    // that points into it.
    test::TempDir tmp;
    test::ScopedEnv config{"VAMOR_CONFIG_DIR", (tmp.path() / "me").string()};
};

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

TEST_F(ProtectTest, RoundTripsWithAPrivateKeyMadeOnFirstUse) {
    // These two checks must come before the first protect(), which creates the key file.
    EXPECT_FALSE(fs::exists(platform::protect_key_file()));
    EXPECT_FALSE(platform::unprotect(std::string("VAMORPU1") + std::string(40, 'x')));  // no key yet

    const std::string blob = platform::protect("登录密码 pass");
    EXPECT_EQ(blob.find("pass"), std::string::npos);
    // Sealing the same text twice gives different blobs, so secrets cannot be compared by their
    // blobs; they have to be opened.
    EXPECT_NE(blob, platform::protect("登录密码 pass"));
    EXPECT_EQ(platform::unprotect(blob), "登录密码 pass");
    // An empty secret comes back as an empty string, which differs from the empty optional that
    // means refusal.
    EXPECT_EQ(platform::unprotect(platform::protect("")), "");

    EXPECT_EQ(mode_of(platform::protect_key_file()), 0600u);
    EXPECT_EQ(fs::file_size(platform::protect_key_file()), 32u);
}

TEST_F(ProtectTest, BlobsDoNotOpenWithAnotherKeyOrAfterAnyChange) {
    const std::string blob = platform::protect("secret1");
    for (std::size_t at : {0u, 8u, 20u, static_cast<unsigned>(blob.size() - 1)}) {
        std::string bad = blob;
        // Flipping one bit guarantees that the byte really changes, whatever its value was.
        bad[at] = static_cast<char>(bad[at] ^ 0x01);
        EXPECT_FALSE(platform::unprotect(bad)) << at;
    }
    EXPECT_FALSE(platform::unprotect(blob.substr(0, blob.size() - 1)));
    EXPECT_FALSE(platform::unprotect(""));

    test::ScopedEnv other_user{"VAMOR_CONFIG_DIR", (tmp.path() / "other").string()};
    // This call gives the second account a key, so the refusal below comes from a wrong key and
    // not from a missing one.
    platform::protect("their own");  // the other account has a key of its own
    EXPECT_FALSE(platform::unprotect(blob));
}

// A held key seals what protect() seals: each opens the other's blobs, and another user's key or a
// changed byte opens none of them.
TEST_F(ProtectTest, AHeldKeySealsAsProtectDoes) {
    const platform::Protector mine;
    const std::string row = mine.seal(R"({"id_card":"430521199001011234"})");
    EXPECT_EQ(row.find("4305211990"), std::string::npos);
    EXPECT_NE(row, mine.seal(R"({"id_card":"430521199001011234"})"));
    EXPECT_EQ(platform::unprotect(row), R"({"id_card":"430521199001011234"})");
    EXPECT_EQ(mine.open(platform::protect("登录密码")), "登录密码");
    EXPECT_EQ(mine.open(mine.seal("")), "");
    std::string changed = row;
    changed[changed.size() / 2] ^= 0x01;
    EXPECT_FALSE(mine.open(changed));
    EXPECT_FALSE(mine.open("VAMORPU1"));

    test::ScopedEnv other_user{"VAMOR_CONFIG_DIR", (tmp.path() / "other").string()};
    // Created after the switch, so it holds the second account's key, while mine keeps the first.
    // Opening its own blob below shows that it works and that refusing row is not a general
    // failure.
    const platform::Protector theirs;
    EXPECT_FALSE(theirs.open(row));
    EXPECT_EQ(theirs.open(theirs.seal("x")), "x");
}

TEST_F(ProtectTest, AKeyFileOthersCanReadIsRefusedWithoutShowingIt) {
    platform::protect("x");
    const fs::path key_path = platform::protect_key_file();
    // The key and the blob must be taken before the chmod, since protect() throws afterwards.
    const std::string key = platform::read_file(key_path);
    const std::string blob = platform::protect("secret1");
    ASSERT_EQ(::chmod(key_path.c_str(), 0644), 0);

    // The two calls report the refusal differently: unprotect() returns an empty optional, while
    // protect() throws.
    EXPECT_FALSE(platform::unprotect(blob));
    try {
        platform::protect("y");
        ADD_FAILURE() << "a readable key file was used";
    } catch (const std::runtime_error& e) {
        // The exception text may end up in front of a user or in a log, so it must not carry the
        // key bytes.
        EXPECT_EQ(std::string(e.what()).find(key), std::string::npos);
    }
}

TEST_F(ProtectTest, RememberedSecretsArePrivateFilesOfTheirOwn) {
    test::ScopedEnv data("VAMOR_DATA_DIR", (tmp.path() / "data").string());
    const struct {
        platform::RememberedSecret secret;
        const char* file;
    } secrets[] = {{platform::remembered_database_password(), "db_crypto.remember"},
                   {platform::remembered_backup_password(), "backup_pass.remember"},
                   {platform::remembered_login_password(), "login_pass.remember"}};
    // All three secrets are saved before any is loaded back, so two that shared a file would show
    // up in the second loop. Each text contains its own file name, which serves as the marker
    // searched for in the stored bytes.
    for (const auto& [secret, file] : secrets) {
        EXPECT_EQ(secret.file(), tmp.path() / "data" / file);
        EXPECT_FALSE(secret.load()) << file;
        secret.save(std::string("密码 ") + file);
        EXPECT_EQ(mode_of(secret.file()), 0600u) << file;
        EXPECT_EQ(platform::read_file(secret.file()).find(file), std::string::npos) << "stored in the clear";
    }
    for (const auto& [secret, file] : secrets) {
        EXPECT_EQ(secret.load(), std::string("密码 ") + file);
        secret.forget();
        EXPECT_FALSE(secret.exists()) << file;
        secret.forget();  // already gone: no error
    }
    platform::RememberedSecret(tmp.path() / "no-such-dir" / "x.remember").save("pw");  // ignored
}

}  // namespace
}  // namespace vamor
