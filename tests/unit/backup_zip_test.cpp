// The backup's archive, deflated in pieces on several threads: libzip (which checks the CRC as it
// reads) and Python's zipfile (an independent reader) both give back every byte, whatever the
// member's length against the piece size.
#include <sys/wait.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zip.h>

#include "api/admin/backup_zip.hpp"
#include "platform/atomic_file.hpp"
#include "support/child_process.hpp"
#include "support/test_storage.hpp"

namespace vamor::api {
namespace {

constexpr std::size_t kPiece = std::size_t{4} << 20;

// The member `name` of the archive as libzip reads it; fails the test when it cannot.
std::string libzip_member(const std::string& archive, const std::string& name) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &err);
    zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err) : nullptr;
    zip_error_fini(&err);
    if (!z) {
        if (src) zip_source_free(src);
        ADD_FAILURE() << "libzip cannot open the archive";
        return {};
    }
    EXPECT_EQ(zip_get_num_entries(z, 0), 1);
    std::string out;
    if (zip_file_t* f = zip_fopen(z, name.c_str(), 0)) {
        char buf[1 << 16];
        for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
        EXPECT_EQ(zip_file_strerror(f), std::string("No error"));  // a wrong CRC shows here
        zip_fclose(f);
    } else {
        ADD_FAILURE() << "no member " << name;
    }
    zip_discard(z);
    return out;
}

// Half text as a backup holds it, half random bytes that deflate cannot shrink.
std::string mixed(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s;
    s.reserve(n);
    while (s.size() < n) {
        if (s.size() % 2 == 0) s += "      {\n        \"id\": 1,\n        \"name\": \"张三\"\n      },\n";
        else
            for (int i = 0; i < 97; ++i) s.push_back(static_cast<char>(rng()));
    }
    s.resize(n);
    return s;
}

TEST(BackupZip, EveryLengthAroundThePieceSizeReadsBack) {
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, kPiece - 1, kPiece, kPiece + 1,
                                3 * kPiece + 12345}) {
        const std::string data = mixed(n, static_cast<unsigned>(n));
        const auto zip = zip_deflated_member("vamor_backup_x.json", data, 1);
        ASSERT_TRUE(zip) << n;
        EXPECT_EQ(libzip_member(*zip, "vamor_backup_x.json"), data) << n;
    }
}

TEST(BackupZip, PythonReadsTheArchive) {
    test::TempDir dir;
    const std::string data = mixed(2 * kPiece + 777, 7);
    const auto zip = zip_deflated_member("vamor_backup_y.json", data, 1);
    ASSERT_TRUE(zip);
    const auto file = dir.path() / "a.zip";
    platform::write_file_atomic(file, *zip);
    platform::write_file_atomic(dir.path() / "plain", data);
    test::ChildProcess py({"/usr/bin/python3", "-c",
                           "import sys, zipfile\n"
                           "z = zipfile.ZipFile(sys.argv[1])\n"
                           "assert z.testzip() is None and z.namelist() == ['vamor_backup_y.json']\n"
                           "i = z.infolist()[0]\n"
                           "assert i.compress_type == zipfile.ZIP_DEFLATED\n"
                           "assert z.read(i) == open(sys.argv[2], 'rb').read()\n"
                           "print('ok')\n",
                           file.string(), (dir.path() / "plain").string()});
    EXPECT_EQ(py.read_rest(), "ok\n");
    const int status = py.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace vamor::api
