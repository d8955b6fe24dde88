// The update check: version keys, the LAN sources and addresses, the preferred download of each
// edition (Windows, Windows 7, this Linux build), and the choice among manifests served by a
// publisher and a LAN service on loopback.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "client/http_client.hpp"
#include "client/pages/admin/release_notes.hpp"
#include "client/pages/admin/update_check.hpp"
#include "support/release_server.hpp"
#include "support/scoped_env.hpp"
#include "support/test_storage.hpp"
#include "common/text.hpp"

namespace vamor::client::update {
namespace {

using Key = std::vector<long long>;

TEST(UpdateVersions, KeysAndComparisons) {
    // A version is split at the dots and each part counts by its leading digits: 8a gives 8,
    // 0-beta gives 0 and x2 gives 0. Keys are padded with zeros to three numbers and cut after
    // four, so v1.5 becomes 1.5.0 and 1.5.87.3.9 loses its 9.
    const struct {
        const char* text;
        Key key;
    } keys[] = {{"1.5.87", {1, 5, 87}},        {"v1.5", {1, 5, 0}},          {"Vv1.5.8a", {1, 5, 8}},
                {"1.5.87.3.9", {1, 5, 87, 3}}, {"", {0, 0, 0}},              {"abc", {0, 0, 0}},
                {" 1 . 5 .x2", {1, 5, 0}},     {"2.0-beta.1", {2, 0, 1}},    {"1.5.87.0", {1, 5, 87, 0}}};
    for (const auto& k : keys) EXPECT_EQ(parse_version(k.text), k.key) << k.text;
    // The fourth number is not padded, so {1, 5, 87, 0} is longer than {1, 5, 87} with the same
    // beginning and therefore counts as newer, although the extra number is 0.
    EXPECT_TRUE(is_newer("1.5.87.0", "1.5.87"));
    EXPECT_TRUE(is_newer("1.5.88", "v1.5.87"));
    EXPECT_FALSE(is_newer("1.5.8a", "1.5.8"));
    EXPECT_TRUE(same_version("v1.5", "1.5.0"));
    // Empty text reads as 0.0.0, so a manifest without a version can never look newer than the
    // running program.
    EXPECT_FALSE(is_newer("", "0.0.0"));
}

TEST(UpdateVersions, TheRunningVersionComesFromTheSettingOrTheBuild) {
    {
        // The inner block ends this setting before the second half of the test takes the variable
        // away with nullopt.
        const test::ScopedEnv v("VAMOR_APP_VERSION", " 2.0.1 ");
        EXPECT_EQ(local_app_version(), "2.0.1");
    }
    const test::ScopedEnv v("VAMOR_APP_VERSION", std::nullopt);
    EXPECT_EQ(local_app_version(), APP_VERSION);  // never "0.0.0": the running version is not new
}

TEST(UpdateSources, LanRootsInOrderWithoutRepeats) {
    // Local mode lists loopback first, then the LAN addresses at the port. Remote mode, even
    // written " Remote ", uses the given address and skips those. A remote address of spaces falls
    // back to loopback, and so does a missing preference.
    const struct {
        LanView lan;
        std::vector<std::string> roots;
    } cases[] = {
        {{"", std::pair<std::string, std::string>{"local", ""}, {"192.168.1.5", "10.0.0.2"}, 18765},
         {"http://127.0.0.1:18765", "http://192.168.1.5:18765", "http://10.0.0.2:18765"}},
        {{"192.168.1.9:18765/api/pc/version", std::pair<std::string, std::string>{" Remote ", "http://192.168.1.9:18765/"}, {"10.0.0.2"}, 18765},
         {"http://192.168.1.9:18765"}},
        {{"https://hub.example/base/", std::pair<std::string, std::string>{"remote", "  "}, {}, 9000},
         {"https://hub.example/base", "http://127.0.0.1:9000"}},
        {{"http://a/x/VERSION.JSON", std::nullopt, {"192.168.1.5"}, 18765}, {"http://a", "http://127.0.0.1:18765"}},
        {{"", std::pair<std::string, std::string>{"", ""}, {"127.0.0.1"}, 18765}, {"http://127.0.0.1:18765"}},
    };
    // The API path and a trailing version.json are cut off the addresses, but a base path such as
    // /base stays. Cutting comes before removing repeats: in the second case api_url and the saved
    // address are the same root only once trimmed.
    for (const auto& c : cases) EXPECT_EQ(hub_roots(c.lan), c.roots) << c.lan.api_url;

    UpdateSettings s;
    s.manifest_url = "https://dl.example/portal/vamor.version.json";
    const auto urls = candidate_version_urls(cases[1].lan, s);
    // The second case has a single LAN root, so one LAN address and the public manifest make two.
    // The LAN one comes first, and the label beside each address is what check_update later
    // reports as the source.
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls[0], (std::pair<std::string, std::string>{"http://192.168.1.9:18765/api/pc/version", "内网"}));
    EXPECT_EQ(urls[1], (std::pair<std::string, std::string>{s.manifest_url, "外网"}));
    EXPECT_EQ(candidate_version_urls(cases[1].lan, {}).size(), 1u);  // no public manifest without the setting
}

TEST(UpdateSources, AddressesResolveAndLeaveLegacyPrefixes) {
    UpdateSettings s;
    // A download under one of the legacy prefixes is moved to this prefix, keeping the rest of its
    // path and its query: /downloads/a/b.deb?x=1 ends as /portal/a/b.deb?x=1.
    s.cdn_prefix = "https://cdn.example/portal/";
    s.legacy_prefixes = {"https://old-bucket.example/portal/", "http://old-site.example/downloads/"};
    const struct {
        const char *url, *base, *out;
    } cases[] = {
        {"/api/pc/download/setup", "http://192.168.1.9:18765", "http://192.168.1.9:18765/api/pc/download/setup"},
        {"/api/pc/download/setup", "192.168.1.9:18765/", "http://192.168.1.9:18765/api/pc/download/setup"},
        {"pkg/vamor_1.5.88_amd64.deb", "https://dl.example/portal", "https://dl.example/portal/pkg/vamor_1.5.88_amd64.deb"},
        {"../x.deb", "https://dl.example/portal/sub", "https://dl.example/portal/x.deb"},
        {"HTTPS://OLD-BUCKET.example/portal/Vamor.deb", "", "https://cdn.example/portal/Vamor.deb"},
        {"http://Old-Site.example/downloads/a/b.deb?x=1", "http://lan", "https://cdn.example/portal/a/b.deb?x=1"},
        {"  ", "http://lan", ""},
        {"relative.deb", "", "relative.deb"},
    };
    for (const auto& c : cases) EXPECT_EQ(absolute_url(c.url, c.base, s), c.out) << c.url << " @ " << c.base;
}

Json item(const std::string& id, const std::string& url, std::optional<bool> has_file = std::nullopt,
          const std::string& name = "") {
    Json i{{"id", id}, {"url", url}};
    // has_file is written only when given, because a manifest that does not mention it is a
    // different input from one that says false.
    if (has_file) i["has_file"] = *has_file;
    if (!name.empty()) i["name"] = name;
    return i;
}

TEST(UpdatePreferredDownload, EachEditionPicksItsOwn) {
    const UpdateSettings s;
    // Relative addresses in the items are resolved against this base, which also carries the
    // download route for items without one: the route ends in the item's id, as in
    // /api/pc/download/setup.
    const std::string base = "http://192.168.1.9:18765";
    // Being ready outranks the order of ids: Windows prefers green to setup, but with green marked
    // has_file false and setup true it takes /s.exe. When no item is ready, one is still picked,
    // so has_file false alone does not rule an item out.
    const struct {
        const char* what;
        Json items;
        Edition edition;
        std::string url;  // empty: none preferred
    } cases[] = {
        {"windows: green before setup", Json::array({item("setup", "/s.exe"), item("green", "/g.zip")}), Edition::windows, base + "/g.zip"},
        {"windows: ready items first", Json::array({item("green", "/g.zip", false), item("setup", "/s.exe", true)}), Edition::windows, base + "/s.exe"},
        {"windows: no item ready, first candidate with an address", Json::array({item("other", "", false), item("setup", "/s.exe", false)}),
         Edition::windows, base + "/s.exe"},
        {"windows: an item without address gets the LAN download route", Json::array({item("setup", "", true)}), Edition::windows,
         base + "/api/pc/download/setup"},
        {"windows: a later item of the same id wins", Json::array({item("green", "/old.zip"), item("green", "/new.zip")}), Edition::windows,
         base + "/new.zip"},
        {"win7: green over standalone-zip", Json::array({item("standalone-zip", "/z.zip"), item("green", "/g.zip")}), Edition::win7, base + "/g.zip"},
        {"win7: items marked win7 by name", Json::array({item("x", "/x.zip", true, "Win7 绿色版")}), Edition::win7, base + "/x.zip"},
        {"win7: nothing suitable", Json::array({item("standalone-zip", "/z.zip"), item("network-zip", "/n.zip")}), Edition::win7, ""},
        {"linux: the deb, never a Windows item", Json::array({item("green", "/g.zip"), item("linux_deb", "/v.deb")}), Edition::linux, base + "/v.deb"},
        {"linux: other Linux items are not preferred", Json::array({item("linux_tar", "/v.tgz"), item("setup", "/s.exe")}), Edition::linux, ""},
        {"linux: a deb without address gets the LAN download route", Json::array({item("linux_deb", "")}), Edition::linux,
         base + "/api/pc/download/linux_deb"},
    };
    for (const auto& c : cases) {
        // Windows 7 takes neither standalone-zip nor network-zip on its own, yet accepts an
        // unknown id whose name mentions Win7. Linux takes linux_deb but not linux_tar, so a
        // manifest can have Linux items and still give null.
        const Json picked = pick_download(Json{{"items", c.items}}, c.edition, base, s);
        if (c.url.empty())
            EXPECT_TRUE(picked.is_null()) << c.what << ": " << picked.dump();
        else
            EXPECT_EQ(string_at(picked, "url"), c.url) << c.what;
    }
    // An items value that is not an array counts as having no downloads instead of causing an
    // exception.
    EXPECT_TRUE(pick_download(Json{{"items", "none"}}, Edition::windows, base, s).is_null());
}

// Runs check_update against two loopback servers, one as the LAN service and one as the public
// site. A test sets the answers first and then calls check(), which builds a new LanView each
// time; answers stay in place between calls until served again.
class UpdateCheckTest : public ::testing::Test {
protected:
    // The LAN service at `lan` (asked first), the public manifest at `pub`.
    Json check(Edition edition = Edition::linux, const std::string& local = "1.5.87") {
        LanView view;
        view.api_url = lan.url();
        // Remote mode with the same address as api_url leaves a single LAN root, so the check does
        // not also ask loopback at the usual port, where another service could answer.
        view.prefs = std::pair<std::string, std::string>{"remote", lan.url()};
        return check_update(local, edition, view, settings);
    }
    static Json manifest(const std::string& version, Json items) { return Json{{"versionName", version}, {"items", std::move(items)}}; }
    // The address is relative on purpose: once resolved, it shows which server's manifest was
    // used.
    static Json deb() { return Json::array({item("linux_deb", "/pkg/vamor_amd64.deb", true)}); }

    test::ReleaseServer lan, pub;
    // Has to stay below pub, because its initialiser asks pub for the manifest address and members
    // are initialised in order of declaration.
    UpdateSettings settings = [this] {
        UpdateSettings s;
        s.manifest_url = pub.url("/portal/vamor.version.json");
        s.portal_page = "https://portal.example/?k=vamor";
        return s;
    }();
};

TEST_F(UpdateCheckTest, TheHighestVersionWinsAndThePublicOneOnATie) {
    // The running version is 1.5.87. On equal versions the public source wins although the LAN is
    // asked first, so a tie must replace the earlier candidate.
    const struct {
        const char *lan_version, *pub_version, *source;
    } cases[] = {{"1.5.87", "1.5.88", "外网"}, {"1.5.87", "1.5.87", "外网"}, {"1.5.89", "1.5.88", "内网"}};
    for (const auto& c : cases) {
        // Serving a path again replaces its answer from the round before, and the last round's
        // pair is still in place for the check after the loop.
        lan.serve_json("/api/pc/version", manifest(c.lan_version, deb()));
        pub.serve_json("/portal/vamor.version.json", manifest(c.pub_version, deb()));
        const Json r = check(Edition::windows);
        EXPECT_EQ(r["source"], c.source) << c.lan_version << " / " << c.pub_version;
    }
    const Json r = check();
    EXPECT_EQ(r["remote"], "1.5.89");
    EXPECT_TRUE(r["newer"].get<bool>());
    // The item's relative address is resolved against the LAN server, the source of the winning
    // manifest, and not against the public one.
    EXPECT_EQ(r["preferred"]["url"], lan.url("/pkg/vamor_amd64.deb"));
    EXPECT_EQ(r["portal"], "https://portal.example/?k=vamor");
    EXPECT_EQ(r["source_url"], lan.url("/api/pc/version"));
    // The LAN answer does not end the search: the public manifest is fetched as well in each
    // round, since the two versions have to be compared.
    EXPECT_GE(pub.hits("/portal/vamor.version.json"), 3);
}

TEST_F(UpdateCheckTest, TheLinuxBuildWantsALinuxPackage) {
    // A higher manifest without a Linux item loses against one that has one.
    lan.serve_json("/api/pc/version", manifest("1.5.88", deb()));
    pub.serve_json("/portal/vamor.version.json",
                   manifest("1.6.0", Json::array({item("setup", "/s.exe"), item("green", "/g.zip")})));
    // The public 1.6.0 is higher but offers nothing installable here, so the choice falls on
    // 1.5.88, which is still newer than 1.5.87.
    Json r = check();
    EXPECT_EQ(r["remote"], "1.5.88");
    EXPECT_TRUE(r["newer"].get<bool>());
    EXPECT_FALSE(r["no_linux_package"].get<bool>());
    // Items are filtered by id for this edition, so the page has no Windows package to offer.
    for (const Json& i : r["items"]) EXPECT_TRUE(string_at(i, "id").starts_with("linux")) << i.dump();

    // When nobody has one, the result is not newer.
    lan.serve_json("/api/pc/version", manifest("1.5.88", Json::array({item("setup", "/s.exe")})));
    r = check();
    // Both manifests are above 1.5.87, yet newer stays false, as there is no package to install;
    // no_linux_package gives the reason.
    EXPECT_FALSE(r["newer"].get<bool>());
    EXPECT_TRUE(r["no_linux_package"].get<bool>());
    EXPECT_TRUE(r["items"].empty());
    // The Windows editions see the same manifests as they are.
    EXPECT_TRUE(check(Edition::windows)["newer"].get<bool>());
}

TEST_F(UpdateCheckTest, BadSourcesArePassedOver) {
    // This is valid JSON but not an object, so parsing alone does not expose it as a bad source.
    lan.serve("/api/pc/version", "[1, 2]");
    pub.serve_json("/portal/vamor.version.json", manifest("1.5.90", deb()));
    EXPECT_EQ(check()["source"], "外网");
    // An error status rules the source out even though its body is a proper JSON object.
    lan.serve("/api/pc/version", "{\"detail\": \"服务器内部错误\"}", 500);
    EXPECT_EQ(check()["source"], "外网");

    // No version anywhere, nothing failing: "未获取到版本清单".
    lan.serve_json("/api/pc/version", Json{{"items", deb()}});
    pub.serve_json("/portal/vamor.version.json", Json{{"versionName", "  "}});
    try {
        check();
        ADD_FAILURE() << "no failure";
    } catch (const ClientError& e) {
        EXPECT_STREQ(e.what(), "未获取到版本清单");
    }
    // Every source failing: the last one's failure.
    pub.serve("/portal/vamor.version.json", "not json");
    try {
        check();
        ADD_FAILURE() << "no failure";
    } catch (const ClientError& e) {
        EXPECT_STREQ(e.what(), "版本信息格式无效");
    }
}

// Points the cache folder at a temporary one, so download_package writes below it, and collects
// the progress texts in shown for checking after the call.
class UpdateDownloadTest : public ::testing::Test {
protected:
    std::filesystem::path folder() const { return cache.path() / "Vamor系统" / "updates"; }
    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    test::TempDir cache;
    // Must follow cache, whose path it reads while being initialised.
    test::ScopedEnv xdg{"XDG_CACHE_HOME", cache.path().string()};
    test::ReleaseServer host;
    std::vector<std::string> shown;
    // Captures this to append to the fixture's own list, so shown keeps the texts in order and its
    // last entry is the final state.
    std::function<void(const std::string&)> progress = [this](const std::string& t) { shown.push_back(t); };
};

TEST_F(UpdateDownloadTest, StreamsToThePrivateFolderAndHashesWhatArrived) {
    std::string package(300 * 1024, '\0');
    // The pattern repeats after 251 bytes, a prime, so it never lines up with read blocks of a
    // power of two: a block lost, doubled or swapped changes the content and the hash.
    for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 7919 % 251);
    host.serve("/portal/vamor_1.5.88_amd64.deb", package, 200, "application/vnd.debian.binary-package");
    // An older file under the name is a link to somebody else's file: replaced, never followed.
    std::filesystem::create_directories(folder());
    std::ofstream(cache.path() / "victim") << "keep";
    std::filesystem::create_symlink(cache.path() / "victim", folder() / "vamor_1.5.88_amd64.deb");

    // The query ?t=1 must not end up in the file name, which is taken from the path alone.
    const Downloaded d = download_package(host.url("/portal/vamor_1.5.88_amd64.deb?t=1"), progress);
    EXPECT_EQ(d.file, folder() / "vamor_1.5.88_amd64.deb");
    EXPECT_EQ(read(d.file), package);
    // The digest must match one worked out from the bytes that were served, so it stands for the
    // content received and not for a value the server states.
    EXPECT_EQ(hex_lower(d.digest), test::sha256_hex(package));
    // Opening the old name for writing would have followed the link and overwritten this file. Its
    // content is unchanged and the name is now a regular file, so the link itself was replaced.
    EXPECT_EQ(read(cache.path() / "victim"), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(d.file));
    ASSERT_FALSE(shown.empty());
    // 300 * 1024 bytes are shown as 300 KB, and the last text must report the finished state and
    // not the last step before it.
    EXPECT_EQ(shown.back(), "正在下载… 100%（300 KB）");
}

TEST_F(UpdateDownloadTest, FailuresKeepNothing) {
    // Status 200 is not enough: a short HTML page under a .deb name must be refused as an invalid
    // file.
    host.serve("/short.deb", "<html>error</html>", 200, "text/html");
    // The detail field of an error answer becomes the message the user sees.
    host.serve("/gone.deb", "{\"detail\": \"文件不存在\"}", 404);
    host.serve_stalling("/stall.deb", std::string(64 * 1024, 'x'), 2048, 1400);
    const struct {
        const char* path;
        std::string message;
    } cases[] = {{"/short.deb", "下载文件无效，请改用浏览器下载"}, {"/gone.deb", "文件不存在"}, {"/stall.deb", "连接超时"}};
    for (const auto& c : cases) {
        try {
            // The last argument shortens the time limit to 1, so the stalling case ends soon in a
            // timeout instead of holding up the test.
            download_package(host.url(c.path), progress, 1);
            ADD_FAILURE() << c.path << " downloaded";
        } catch (const ClientError& e) {
            // Searches for the expected text instead of comparing the whole message, so details
            // added around it do not break the test.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.path << ": " << e.what();
        }
        // substr(1) removes the leading slash. With it, the path operator would treat the name as
        // absolute and drop folder(), and the check would look in the wrong place and pass.
        EXPECT_FALSE(std::filesystem::exists(folder() / std::string(c.path).substr(1))) << c.path;
    }
}

TEST_F(UpdateDownloadTest, WithoutALengthTheProgressIsInKilobytes) {
    // The body comes in two halves of 20 KB with no total announced, so there is nothing to work
    // out a percentage from.
    host.serve_stalling("/pkg.deb", std::string(40 * 1024, 'x'), 20 * 1024, 150);
    const Downloaded d = download_package(host.url("/pkg.deb"), progress);
    EXPECT_EQ(std::filesystem::file_size(d.file), 40u * 1024);
    // An ASSERT, since back() on an empty vector is undefined behaviour and the loop below would
    // pass without checking anything.
    ASSERT_FALSE(shown.empty());
    // Checks each text and not only the last, so a percentage cannot slip in while the download is
    // still running.
    for (const auto& t : shown) EXPECT_EQ(t.find('%'), std::string::npos) << t;
    EXPECT_EQ(shown.back(), "正在下载… 40 KB");
}

}  // namespace
}  // namespace vamor::client::update
