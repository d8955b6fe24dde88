// Containers made by an independent implementation (Python's cryptography package, driven by
// tests/fixtures/container_interop.py) open in ours, and ours open there. Both sides bind the magic
// into the tag, so opening at all shows that key, nonce, tag and associated data agree.
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "api/storage/sealed_container.hpp"
#include "api/storage/sealed_db.hpp"
#include "platform/atomic_file.hpp"
#include "support/child_process.hpp"
#include "support/test_storage.hpp"

namespace vamor {
namespace {

namespace fs = std::filesystem;

// Debian's interpreter, which python3-cryptography is installed for.
constexpr const char* kPython = "/usr/bin/python3";

std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out.append({kDigits[c >> 4], kDigits[c & 15]});
    return out;
}

// The script's exit status: 0 done, 2 does not authenticate, 3 not a container of this kind.
int script(const std::string& action, const std::string& magic, std::string_view password, const fs::path& in,
           const fs::path& out) {
    const fs::path path = fs::path(VAMOR_SOURCE_DIR) / "tests/fixtures/container_interop.py";
    test::ChildProcess p({kPython, path.string(), action, magic, hex(password), in.string(), out.string()});
    p.close_input();
    const int status = p.wait();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Bytes that do not repeat within a piece of the streamed form.
std::string sample(std::size_t n) {
    std::string s(n, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& c : s) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

TEST(ContainerInterop, IndependentContainersOpenHereAndOursOpenThere) {
    test::TempDir tmp;
    const auto at = [&tmp](const char* name) { return tmp.path() / name; };
    const std::string password = "村委会 passwort";  // the key comes from the UTF-8 bytes
    const std::string database = sample(600 * 1024);  // several pieces of the streamed file form
    const std::string backup = sample(3000);
    platform::write_file_atomic(at("database"), database);
    platform::write_file_atomic(at("backup"), backup);

    // Theirs, opened here.
    ASSERT_EQ(script("seal", "VAMORDB1", password, at("database"), at("database.theirs")), 0);
    db_crypto::decrypt_file(at("database.theirs"), at("database.back"), password);
    EXPECT_EQ(platform::read_file(at("database.back")), database);
    ASSERT_EQ(script("seal", "VAMORBK1", password, at("backup"), at("backup.theirs")), 0);
    const std::string their_backup = platform::read_file(at("backup.theirs"));
    EXPECT_EQ(backup_crypto::decrypt_backup_bytes(their_backup, "  " + password + " "), backup);

    // Ours, opened there.
    db_crypto::encrypt_file(at("database"), at("database.ours"), password);
    ASSERT_EQ(script("open", "VAMORDB1", password, at("database.ours"), at("database.opened")), 0);
    EXPECT_EQ(platform::read_file(at("database.opened")), database);
    platform::write_file_atomic(at("backup.ours"), backup_crypto::encrypt_backup_bytes(backup, password));
    ASSERT_EQ(script("open", "VAMORBK1", password, at("backup.ours"), at("backup.opened")), 0);
    EXPECT_EQ(platform::read_file(at("backup.opened")), backup);
}

}  // namespace
}  // namespace vamor
