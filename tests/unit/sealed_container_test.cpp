/*
 * Seals byte strings and files under a password, opens them again, and checks what is refused once
 * a byte, the length, the password or the kind of container is changed. Database and backup
 * containers share the idea but carry different magic values and report different messages.
 * Refusals are compared by their CryptoError text, obtained through error_of: a bad magic or too
 * short a container is reported as not being a container, and a failure after that as a wrong
 * password or damage.
 */
#include "api/storage/sealed_container.hpp"

#include <fstream>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/atomic_file.hpp"
#include "support/test_storage.hpp"

namespace vamor {
namespace {

// The message of the CryptoError `f` throws; fails the test when it throws nothing.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const CryptoError& e) {
        return e.what();
    }
    ADD_FAILURE() << "no CryptoError thrown";
    // ADD_FAILURE does not leave the function, so an empty text is returned and the caller's
    // comparison fails as well.
    return {};
}

TEST(SealedContainer, RoundTripsWithTheExactLayout) {
    const std::string binary = [] {
        std::string s;
        // 7 and 256 share no factor, so i * 7 runs through every byte value, zero bytes included,
        // within the first 256 rounds.
        for (int i = 0; i < 3000; ++i) s += static_cast<char>(i * 7);
        return s;
    }();
    std::vector<std::string> blobs;
    for (const std::string& plain : {std::string(), binary}) {
        const std::string blob = db_crypto::encrypt_bytes(plain, "secret1");
        // The overhead is 8 bytes of magic, 16 of salt, 12 of nonce and 16 of tag, so 3000 bytes
        // become 3052 and empty content is a valid container of 52.
        ASSERT_EQ(blob.size(), 52 + plain.size());
        EXPECT_EQ(blob.substr(0, 8), "VAMORDB1");
        EXPECT_EQ(db_crypto::decrypt_bytes(blob, "secret1"), plain);
        blobs.push_back(blob);
    }
    // Fresh salt and nonce every time: the same input never gives the same container.
    const auto again = db_crypto::encrypt_bytes(binary, "secret1");
    EXPECT_NE(again.substr(8, 16), blobs[1].substr(8, 16));
    EXPECT_NE(again.substr(24, 12), blobs[1].substr(24, 12));
}

TEST(SealedContainer, WrongPasswordAndEveryChangedByteFailAsWrongPassword) {
    const std::string blob = db_crypto::encrypt_bytes("village register", "secret1");
    EXPECT_EQ(error_of([&] { db_crypto::decrypt_bytes(blob, "secret2"); }), "库密码错误或文件已损坏");
    // The raw functions take the password as given: blanks make it a different password.
    EXPECT_EQ(error_of([&] { db_crypto::decrypt_bytes(blob, " secret1"); }), "库密码错误或文件已损坏");

    // The 16 characters of text occupy bytes 36 to 51, so 40 lies inside them; the container is 68
    // bytes long and its last 16 are the tag.
    for (std::size_t at : {8u, 24u, 40u, static_cast<unsigned>(blob.size() - 1)}) {  // salt, nonce, text, tag
        std::string bad = blob;
        bad[at] = static_cast<char>(bad[at] ^ 0x01);
        EXPECT_EQ(error_of([&] { db_crypto::decrypt_bytes(bad, "secret1"); }), "库密码错误或文件已损坏") << at;
    }
    std::string bad_magic = blob;
    bad_magic[7] = '2';
    // The magic is judged before the password matters, hence the other message.
    EXPECT_EQ(error_of([&] { db_crypto::decrypt_bytes(bad_magic, "secret1"); }), "不是有效的加密库文件");
}

TEST(SealedContainer, TruncatedContainersAreRefusedCleanly) {
    const std::string empty = db_crypto::encrypt_bytes("", "secret1");
    ASSERT_EQ(empty.size(), 52u);
    // One byte below the smallest possible container.
    EXPECT_EQ(error_of([&] { db_crypto::decrypt_bytes(empty.substr(0, 51), "secret1"); }), "不是有效的加密库文件");
    EXPECT_EQ(error_of([&] { db_crypto::decrypt_bytes("", "secret1"); }), "不是有效的加密库文件");

    const std::string blob = db_crypto::encrypt_bytes(std::string(500, 'r'), "secret1");
    // Still long enough and with the right magic, so the loss shows only when the content is
    // authenticated.
    EXPECT_EQ(error_of([&] { db_crypto::decrypt_bytes(blob.substr(0, blob.size() - 1), "secret1"); }),
              "库密码错误或文件已损坏");
    EXPECT_EQ(error_of([&] { db_crypto::decrypt_bytes(blob.substr(0, 60), "secret1"); }), "库密码错误或文件已损坏");
}

TEST(SealedContainer, DatabaseAndBackupContainersNeverOpenAsTheOtherKind) {
    const std::string db_blob = db_crypto::encrypt_bytes("rows", "secret1");
    const std::string bk_blob = backup_crypto::encrypt_backup_bytes("rows", "secret1");
    EXPECT_EQ(bk_blob.substr(0, 8), "VAMORBK1");
    EXPECT_EQ(backup_crypto::decrypt_backup_bytes(bk_blob, "secret1"), "rows");
    EXPECT_EQ(error_of([&] { backup_crypto::decrypt_backup_bytes(db_blob, "secret1"); }), "不是加密备份文件");
    EXPECT_EQ(error_of([&] { db_crypto::decrypt_bytes(bk_blob, "secret1"); }), "不是有效的加密库文件");

    // Swapping the magic does not help: the magic is authenticated with the content.
    std::string relabelled = db_blob;
    relabelled.replace(0, 8, "VAMORBK1");
    EXPECT_EQ(error_of([&] { backup_crypto::decrypt_backup_bytes(relabelled, "secret1"); }),
              "备份密码错误或文件已损坏");
}

TEST(SealedContainer, BackupPasswordsAreTrimmedAndCountedInCharacters) {
    // The ideographic space U+3000 is trimmed like the ASCII blanks, so the password in use is
    // plain secret1.
    const std::string blob = backup_crypto::encrypt_backup_bytes("data", "  secret1\u3000");
    EXPECT_EQ(backup_crypto::decrypt_backup_bytes(blob, "secret1"), "data");
    EXPECT_EQ(error_of([&] { backup_crypto::decrypt_backup_bytes(blob, "secret2"); }), "备份密码错误或文件已损坏");

    // Six Chinese characters are enough (18 bytes); five are not (15 bytes).
    EXPECT_EQ(backup_crypto::decrypt_backup_bytes(backup_crypto::encrypt_backup_bytes("d", "村委会办公室"), "村委会办公室"),
              "d");
    EXPECT_EQ(error_of([] { backup_crypto::encrypt_backup_bytes("d", "村委会办公"); }), "备份密码至少 6 位");
    // Trimming comes before counting: nine characters shrink to five.
    EXPECT_EQ(error_of([] { backup_crypto::encrypt_backup_bytes("d", "  12345  "); }), "备份密码至少 6 位");
    // The length rule holds for opening too, and takes precedence over the wrong-password message.
    EXPECT_EQ(error_of([&] { backup_crypto::decrypt_backup_bytes(blob, "12345"); }), "备份密码至少 6 位");
}

TEST(SealedContainer, FilesRoundTripAndBackupsAreRecognisedByTheirMagic) {
    test::TempDir dir;
    const auto plain = dir.path() / "vamor.db";
    const auto sealed = dir.path() / "vamor.db.enc";
    const auto back = dir.path() / "restored.db";
    // The explicit length keeps the zero byte: 15 characters, the zero and 4 more make 20, where a
    // plain literal would stop at the zero.
    platform::write_file_atomic(plain, std::string("SQLite format 3\0rest", 20));
    db_crypto::encrypt_file(plain, sealed, "secret1");
    db_crypto::decrypt_file(sealed, back, "secret1");
    EXPECT_EQ(platform::read_file(back), platform::read_file(plain));
    EXPECT_EQ(error_of([&] { db_crypto::decrypt_file(sealed, back, "secret9"); }), "库密码错误或文件已损坏");

    const auto vbak = dir.path() / "vamor_backup.vbak";
    platform::write_file_atomic(vbak, backup_crypto::encrypt_backup_bytes("{}", "secret1"));
    EXPECT_TRUE(backup_crypto::is_encrypted_backup(vbak));
    EXPECT_FALSE(backup_crypto::is_encrypted_backup(sealed));
    EXPECT_FALSE(backup_crypto::is_encrypted_backup(dir.path() / "missing.vbak"));
    // Five bytes are fewer than the magic; the answer is false, not an error.
    platform::write_file_atomic(vbak, "VAMOR");
    EXPECT_FALSE(backup_crypto::is_encrypted_backup(vbak));
}

}  // namespace
}  // namespace vamor
