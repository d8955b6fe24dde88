// Release downloads over real HTTP: the version descriptions with their defaults, the packages
// themselves, and names from version.json or from the request that try to leave the folder.
#include <filesystem>
#include <fstream>

#include "support/api_fixture.hpp"
#include "support/scoped_env.hpp"

namespace vamor::test {
namespace {
namespace fs = std::filesystem;

// Checks how release descriptions and packages are served from two folders that the tests fill
// themselves. A test writes version.json and package files, then asks the running server for the
// description and the download, and compares both with what lies on disk. Files change between
// requests without a restart, so each answer must reflect the folder as it is at that moment. The
// last test plants files just outside the folders and tries to reach them by name. The sample
// package contains NUL bytes, so its first part is built with an explicit length of 8, giving 15
// bytes in total.
const std::string kPackage = std::string("PK\x03\x04\x00\xFF\x00\xFF", 8) + "package";

// Creates missing parent folders and replaces earlier content. Binary mode keeps the bytes exact,
// so sizes can be compared.
void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Members are built in the order declared and destroyed in reverse, and each one relies on those
// before it: the paths need the temporary folder, and the variables need the paths. Reordering
// them would break the setup.
class ReleaseDownloadsTest : public ::testing::Test {
protected:
    TempDir tmp;
    // Only the path is set here. The folder appears with the first write, so a test can begin with
    // no folder at all.
    fs::path mobile = tmp.path() / "rel" / "mobile";
    fs::path pc = tmp.path() / "rel" / "pc";
    ScopedEnv mobile_env{"VAMOR_MOBILE_DIR", mobile.string()};
    ScopedEnv pc_env{"VAMOR_PC_DIR", pc.string()};
    // Comes last so that both folder variables are set before the server starts and stay set until
    // it is gone.
    ApiServer api;

    // Replaces the whole description, so keys from an earlier call do not linger.
    void describe_mobile(const Json& d) { write(mobile / "version.json", d.dump()); }
    void describe_pc(const Json& d) { write(pc / "version.json", d.dump()); }
};

TEST_F(ReleaseDownloadsTest, MobileDescriptionAndPackage) {
    const Json defaults = {{"ok", true},        {"version_code", 0},          {"version_name", ""},
                           {"notes", ""},       {"force", false},             {"apk_url", "/api/app/apk"},
                           {"has_apk", false},  {"apk_size", 0}};
    EXPECT_EQ(api.get("/api/app/version", As::anon).json, defaults);  // no folder yet
    const auto none = api.get("/api/app/apk", As::anon);
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(none.detail(), "还没有可安装的手机安装包");

    // Text that does not parse and valid JSON that is not an object both fall back to the same
    // defaults as a missing folder.
    write(mobile / "version.json", "{broken");
    EXPECT_EQ(api.get("/api/app/version", As::anon).json, defaults);
    write(mobile / "version.json", "[1, 2]");
    EXPECT_EQ(api.get("/api/app/version", As::anon).json, defaults);

    // The description names a package that is not on disk yet, so has_apk stays false and the
    // download gives 404.
    describe_mobile({{"version_code", 12}, {"version_name", "1.2.0"}, {"notes", "修复"}, {"force", true},
                     {"apk", " build-12.apk "}});
    const auto missing = api.get("/api/app/version", As::anon).json;
    EXPECT_EQ(missing["has_apk"], false);
    EXPECT_EQ(missing["apk_size"], 0);
    EXPECT_EQ(api.get("/api/app/apk", As::anon).status, 404);

    // The spaces around the name in version.json are trimmed, so this file matches it.
    write(mobile / "build-12.apk", kPackage);
    EXPECT_EQ(api.get("/api/app/version", As::anon).json,
              (Json{{"ok", true}, {"version_code", 12}, {"version_name", "1.2.0"}, {"notes", "修复"}, {"force", true},
                    {"apk_url", "/api/app/apk"}, {"has_apk", true}, {"apk_size", kPackage.size()}}));
    const auto apk = api.get("/api/app/apk", As::anon);
    ASSERT_EQ(apk.status, 200);
    EXPECT_EQ(apk.body, kPackage);
    EXPECT_EQ(apk.header("Content-Type"), "application/vnd.android.package-archive");
    // The download name is fixed and does not follow build-12.apk on disk.
    EXPECT_EQ(apk.header("Content-Disposition"),
              "attachment; filename=\"vamor-mobile.apk\"; filename*=UTF-8''vamor-mobile.apk");

    // Without "apk" the package is vamor-mobile.apk; a code given as text still counts.
    describe_mobile({{"version_code", "13"}});
    write(mobile / "vamor-mobile.apk", "apk");
    const auto plain = api.get("/api/app/version", As::anon).json;
    EXPECT_EQ(plain["version_code"], 13);
    EXPECT_EQ(plain["apk_size"], 3);
}

TEST_F(ReleaseDownloadsTest, PcDescriptionListsItemsWithTheirFiles) {
    EXPECT_EQ(api.get("/api/pc/version", As::anon).json,
              (Json{{"ok", true}, {"versionName", ""}, {"version", ""}, {"message", ""}, {"notes", ""},
                    {"updatedAt", ""}, {"items", Json::array()}, {"portalUrl", ""}, {"force", false}}));

    // The items cover an id with spaces, an id alone, an entry that is not an object, one with its
    // own file and url, and one with no id.
    describe_pc({{"versionName", "2.0"},
                 {"version", "1.9"},
                 {"notes", "说明"},
                 {"updatedAt", "2026-12-01"},
                 {"portalUrl", "http://example.invalid/dl"},
                 {"force", true},
                 {"items",
                  {{{"id", " green "}, {"label", "绿色版"}},
                   {{"id", "setup"}},
                   "not an item",
                   {{"id", "win7"}, {"file", "win7-setup.exe"}, {"url", "http://mirror.invalid/win7.exe"}},
                   {{"label", "无编号"}}}}});
    write(pc / "vamor.zip", kPackage);
    write(pc / "win7-setup.exe", "MZ");
    const auto r = api.get("/api/pc/version", As::anon);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["versionName"], "2.0");
    // When both keys are given, versionName wins and version repeats it, so 1.9 is not shown.
    EXPECT_EQ(r.json["version"], "2.0");
    EXPECT_EQ(r.json["message"], "说明");
    EXPECT_EQ(r.json["notes"], "说明");
    EXPECT_EQ(r.json["updatedAt"], "2026-12-01");
    EXPECT_EQ(r.json["portalUrl"], "http://example.invalid/dl");
    EXPECT_EQ(r.json["force"], true);
    // Four of the five entries remain, as the plain string is dropped. The id " green " is
    // returned unchanged but trimmed to build the url, and an entry without an id is treated as
    // green. A given url is kept, and size is left out when the file is missing.
    EXPECT_EQ(r.json["items"],
              (Json{{{"id", " green "}, {"label", "绿色版"}, {"file", "vamor.zip"}, {"has_file", true},
                     {"size", kPackage.size()}, {"url", "/api/pc/download/green"}},
                    {{"id", "setup"}, {"file", "setup.bin"}, {"has_file", false}, {"url", "/api/pc/download/setup"}},
                    {{"id", "win7"}, {"file", "win7-setup.exe"}, {"url", "http://mirror.invalid/win7.exe"},
                     {"has_file", true}, {"size", 2}},
                    {{"label", "无编号"}, {"file", "vamor.zip"}, {"has_file", true}, {"size", kPackage.size()},
                     {"url", "/api/pc/download/green"}}}));

    // The fallback also works the other way: version alone fills versionName, and notes fills
    // message.
    describe_pc({{"version", "1.9"}, {"notes", "旧说明"}});
    const auto pair = api.get("/api/pc/version", As::anon).json;
    EXPECT_EQ(pair["versionName"], "1.9");
    EXPECT_EQ(pair["version"], "1.9");
    EXPECT_EQ(pair["message"], "旧说明");
    EXPECT_EQ(pair["notes"], "旧说明");
}

TEST_F(ReleaseDownloadsTest, PcDownloadServesTheItemsFile) {
    // A missing folder has its own message, different from that of a missing package.
    const auto no_folder = api.get("/api/pc/download/green", As::anon);
    EXPECT_EQ(no_folder.status, 404);
    EXPECT_EQ(no_folder.detail(), "还没有 PC 升级目录");

    describe_pc({{"items", {{{"id", "green"}}, {{"id", "setup"}}, {{"id", "Win7"}, {"file", " 安装.EXE "}}}}});
    write(pc / "vamor.zip", kPackage);
    write(pc / "安装.EXE", "MZ\x90");
    // Ids match without regard to case, both for GREEN here and for win7 against Win7 below.
    const auto zip = api.get("/api/pc/download/GREEN", As::anon);
    ASSERT_EQ(zip.status, 200);
    EXPECT_EQ(zip.body, kPackage);
    EXPECT_EQ(zip.header("Content-Type"), "application/zip");
    EXPECT_EQ(zip.header("Content-Disposition"), "attachment; filename=\"vamor.zip\"; filename*=UTF-8''vamor.zip");
    const auto exe = api.get("/api/pc/download/win7", As::anon);
    ASSERT_EQ(exe.status, 200);
    // The type follows the extension, and upper case .EXE counts as well.
    EXPECT_EQ(exe.header("Content-Type"), "application/vnd.microsoft.portable-executable");
    // This item is listed without a file, so it falls back to its id plus .bin, and the message
    // names that file.
    const auto setup = api.get("/api/pc/download/setup", As::anon);
    EXPECT_EQ(setup.status, 404);
    EXPECT_EQ(setup.detail(), "还没有可下载的 PC 安装包：setup.bin");
    write(pc / "setup.bin", "bin");
    EXPECT_EQ(api.get("/api/pc/download/setup", As::anon).header("Content-Type"), "application/octet-stream");
    // Ids not in the description still name "<id>.bin".
    write(pc / "extra.bin", "extra");
    // The id is lowered before the file name is made, so Extra finds extra.bin.
    EXPECT_EQ(api.get("/api/pc/download/Extra", As::anon).body, "extra");
}

TEST_F(ReleaseDownloadsTest, NoNameLeavesTheReleaseFolder) {
    // These files really exist one level above both folders, so a name that escaped would find
    // something to serve.
    write(tmp.path() / "rel" / "secret.apk", "secret");
    write(tmp.path() / "rel" / "secret.bin", "secret");
    // Gives "sub/../../secret.apk" a real subfolder to climb out of, and serves the allowed case
    // further down.
    write(pc / "sub" / "inner.zip", "inner");
    fs::create_directories(mobile);
    // The link's own name lies inside the folder, so only its target shows that it leads out.
    fs::create_symlink(tmp.path() / "rel" / "secret.apk", mobile / "link.apk");
    // The length 15 keeps the NUL after x. Without it the string would end there and the climbing
    // part would be lost.
    const std::vector<std::string> names{"../secret.apk", (tmp.path() / "rel" / "secret.apk").string(),
                                         "sub/../../secret.apk", "link.apk", std::string("x\0../secret.apk", 15)};
    for (const auto& name : names) {
        describe_mobile({{"apk", name}});
        const auto v = api.get("/api/app/version", As::anon).json;
        EXPECT_EQ(v["has_apk"], false) << name;
        EXPECT_EQ(v["apk_size"], 0) << name;
        EXPECT_EQ(api.get("/api/app/apk", As::anon).status, 404) << name;

        describe_pc({{"items", {{{"id", "x"}, {"file", name}}}}});
        const auto item = api.get("/api/pc/version", As::anon).json["items"][0];
        EXPECT_EQ(item["has_file"], false) << name;
        // The PC item omits size altogether, while the mobile description reports 0.
        EXPECT_FALSE(item.contains("size")) << name;
        const auto r = api.get("/api/pc/download/x", As::anon);
        EXPECT_EQ(r.status, 404) << name;
        // The message repeats the name as it was written in the description.
        EXPECT_EQ(r.detail(), "还没有可下载的 PC 安装包：" + name) << name;
    }
    // A subfolder inside the release folder is still inside.
    describe_pc({{"items", {{{"id", "inner"}, {"file", "sub/inner.zip"}}}}});
    // The download is offered under its last path part only, without the subfolder.
    EXPECT_EQ(api.get("/api/pc/download/inner", As::anon).header("Content-Disposition"),
              "attachment; filename=\"inner.zip\"; filename*=UTF-8''inner.zip");

    // Ids from the request, however encoded.
    for (const char* id : {"..%2Fsecret", "..%2F..%2Frel%2Fsecret", "%2e%2e", "..", "%2Fetc%2Fpasswd",
                           "..%5Csecret", "secret%00", "..%2F..%2F..%2F..%2F..%2F..%2Fetc%2Fpasswd"}) {
        // With .bin added, "../secret" would point at the planted secret.bin, and the longer form
        // reaches the same file by going up two levels and back through rel.
        const auto r = api.get(std::string("/api/pc/download/") + id, As::anon);
        EXPECT_EQ(r.status, 404) << id;
        EXPECT_EQ(r.body.find("secret\""), std::string::npos) << id;
        // The planted files contain exactly this word, so a matching body would mean one was
        // served.
        EXPECT_NE(r.body, "secret") << id;
    }
}

}  // namespace
}  // namespace vamor::test
