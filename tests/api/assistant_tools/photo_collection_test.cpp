// Phone photos over real HTTP: uploads stored byte for byte under generated names, the category
// rules, de-duplication by the uploader's id (also for uploads at the same moment), listing by
// month and subject, the remembered subjects, and files that never leave the upload folder.
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <set>

#include "support/register_helpers.hpp"
#include "support/scoped_env.hpp"

namespace vamor::test {
namespace {
namespace fs = std::filesystem;

constexpr const char* kPhotos = "/api/photo-collections";

// Gives 604 bytes: four lead bytes, then 0 to 255 twice and 0 to 87. NUL, CR and LF are among
// them, so a step that treated the content as text would spoil the comparison.
std::string photo_bytes() {
    std::string b = "\xFF\xD8\xFF\xE0";
    for (int i = 0; i < 600; ++i) b += static_cast<char>(i % 256);
    return b;
}

using Form = std::vector<std::pair<std::string, std::string>>;

// Member order matters. The folder path needs tmp, the environment variable needs the path, and
// the server is built last, when the variable is already set. Destruction runs backwards, so the
// server goes before the variable is restored and the directory removed.
class PhotoTest : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path folder = tmp.path() / "uploads";
    ScopedEnv upload_env{"VAMOR_UPLOAD_DIR", folder.string()};
    ApiServer api;

    // Form fields are sent as parts without a file name, and the photo comes last as the part
    // named file. The declared type is image/jpeg whatever the name or content, so cases differ
    // only in what the caller passes.
    HttpReply upload(const Form& fields, const std::string& file_name = "会议.JPG", const std::string& content = photo_bytes(),
                     As as = As::staff) const {
        httplib::MultipartFormDataItems items;
        for (const auto& [k, v] : fields) items.push_back({k, v, "", ""});
        items.push_back({"file", content, file_name, "image/jpeg"});
        return reply_of(api.client(as)->Post(kPhotos, items));
    }
    // For uploads that should succeed: a refusal is recorded as a failure, and a reply without an
    // id gives 0.
    std::int64_t uploaded(const Form& fields, const std::string& file_name = "会议.JPG") const {
        const auto r = upload(fields, file_name);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json.value("id", std::int64_t{0});
    }
    // The upload folder is not created by the fixture, so a missing one counts as 0 files. Entries
    // directly inside it are counted, without descending further.
    std::size_t files() const {
        return fs::exists(folder) ? static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()))
                                  : 0;
    }
};

// year_month deliberately carries a day. The upload cuts 2026-10-05 down to 2026-10, the form used
// by the ym filter and the month list.
const Form kMeeting{{"category", "meeting"}, {"meeting_type", "党员会议"}, {"year_month", "2026-10-05"}};

TEST_F(PhotoTest, UploadRoundTripsByteForByteUnderAGeneratedName) {
    const auto r = upload(kMeeting);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["file_name"], "会议.JPG");
    EXPECT_EQ(r.json["year_month"], "2026-10");
    const auto id = r.json["id"].get<std::int64_t>();
    const auto row = rows(api, "SELECT stored_name, file_size, slot, mime_type FROM photo_collections WHERE id=%s", {id})[0];
    // regex_match must cover the whole name: pc_, eight digits, 32 hex digits and the extension
    // with its capitals kept. Nothing of 会议 survives in it; the original name lives on only as
    // file_name.
    EXPECT_TRUE(std::regex_match(row["stored_name"].get<std::string>(), std::regex(R"(pc_\d{8}_[0-9a-f]{32}\.JPG)")))
        << row["stored_name"];
    EXPECT_EQ(api::json_int(row["file_size"]), static_cast<std::int64_t>(photo_bytes().size()));
    const std::string base = std::string(kPhotos) + "/" + std::to_string(id);
    const auto preview = api.get(base + "/preview", As::viewer);
    EXPECT_EQ(preview.body, photo_bytes());
    EXPECT_EQ(preview.header("Content-Type"), "image/jpeg");
    const auto download = api.get(base + "/download", As::viewer);
    EXPECT_EQ(download.body, photo_bytes());
    EXPECT_NE(download.header("Content-Disposition").find("attachment"), std::string::npos);

    const auto list = api.get(std::string(kPhotos) + "?category=meeting&ym=2026-10", As::viewer);
    ASSERT_EQ(list.json["items"].size(), 1u);
    const Json item = list.json["items"][0];
    EXPECT_EQ(item["preview_path"], base + "/preview");
    EXPECT_EQ(item["download_path"], base + "/download");
    // The list is read by a viewer, but the name shown must be that of the staff account that
    // uploaded.
    EXPECT_EQ(item["operator_name"], rows(api, "SELECT display_name FROM users WHERE id=%s", {api.user_id(As::staff)})[0]["display_name"]);
    // 19 characters is the length of a date and time to the second, such as 2026-10-05 08:30:00,
    // with no fraction or zone.
    EXPECT_EQ(item["created_at"].get<std::string>().size(), 19u);
    // The last part is the slot. The form sent none, so photo is the default.
    EXPECT_EQ(op_log(api, "upload", "photo_collection")["detail"], "meeting/党员会议/photo");

    // Deleting removes the row and the file; a second delete finds nothing.
    ASSERT_EQ(api.del(base, As::staff).status, 200);
    EXPECT_EQ(files(), 0u);
    EXPECT_EQ(api.del(base, As::staff).detail(), "照片不存在");
    EXPECT_EQ(api.get(base + "/preview").detail(), "照片不存在");
}

TEST_F(PhotoTest, StoredNamesKeepOnlyALettersAndDigitsExtension) {
    // The extension is taken over only if it is plain letters and digits: a slash or blank after
    // the dot, or no dot, gives .jpg. Capitals stay, and 30 letters are cut to 19, which makes 20
    // characters with the dot.
    const struct {
        std::string file_name;
        std::string ext;
    } cases[] = {
        {"a.png", ".png"}, {"noext", ".jpg"}, {"", ".jpg"}, {"../../etc/passwd", ".jpg"},
        {"x.jpg/../../evil", ".jpg"}, {"p.j pg", ".jpg"}, {"dir\\shot.HEIC", ".HEIC"}, {"a." + std::string(30, 'b'), "." + std::string(19, 'b')},
    };
    for (const auto& c : cases) {
        const auto id = uploaded(kMeeting, c.file_name);
        const auto stored = value(api, "SELECT stored_name FROM photo_collections WHERE id=%s", {id}).get<std::string>();
        // The expected text begins with the dot, so an extension that was cut too late would fail
        // as well.
        EXPECT_EQ(stored.substr(stored.size() - c.ext.size()), c.ext) << c.file_name;
        EXPECT_EQ(stored.find('/'), std::string::npos);
        EXPECT_TRUE(fs::exists(folder / stored)) << c.file_name;
    }
    const auto unnamed = upload(kMeeting, "");
    EXPECT_EQ(unnamed.json["file_name"], "photo.jpg");
    // A row whose stored name points outside the folder serves nothing.
    const auto id = uploaded(kMeeting);
    // The file really exists beside the upload folder, and ../secret/x.txt leads to it. The answer
    // 文件已丢失 therefore comes from refusing the place, not from a missing file.
    fs::create_directories(tmp.path() / "secret");
    { std::ofstream(tmp.path() / "secret" / "x.txt") << "secret"; }
    exec(api, "UPDATE photo_collections SET stored_name='../secret/x.txt' WHERE id=%s", {id});
    const std::string base = std::string(kPhotos) + "/" + std::to_string(id);
    EXPECT_EQ(api.get(base + "/download").detail(), "文件已丢失");
    // The row can still be deleted, but the file it points to outside the folder must stay.
    ASSERT_EQ(api.del(base, As::staff).status, 200);
    EXPECT_TRUE(fs::exists(tmp.path() / "secret" / "x.txt"));
}

TEST_F(PhotoTest, CategoryRulesAndRefusals) {
    // An empty detail means only the status is compared. A category with a wrong value gives 400,
    // a missing one 422. The large content is one byte over 20 * 1024 * 1024 = 20971520.
    const struct {
        Form fields;
        std::string content;
        int status;
        std::string detail;
    } cases[] = {
        {{{"category", "party"}}, photo_bytes(), 400, "category 无效"},
        {{{"category", "meeting"}, {"slot", "x"}}, photo_bytes(), 400, "slot 无效"},
        {{{"category", "meeting"}, {"meeting_type", "全部会议"}}, photo_bytes(), 400, "请选择会议类型"},
        {{{"category", "meeting"}}, photo_bytes(), 400, "请选择会议类型"},
        {{{"category", "visit"}, {"subject", " "}}, photo_bytes(), 400, "请填写走访对象"},
        {{{"category", "project"}}, photo_bytes(), 400, "请填写项目名称"},
        {kMeeting, "", 400, "空文件"},
        {kMeeting, std::string(20971521, 'x'), 400, "文件不能超过 20MB"},
        {{{"meeting_type", "党员会议"}}, photo_bytes(), 422, ""},
    };
    for (const auto& c : cases) {
        const auto r = upload(c.fields, "a.jpg", c.content);
        EXPECT_EQ(r.status, c.status) << r.body;
        if (!c.detail.empty()) {
            EXPECT_EQ(r.detail(), c.detail);
        }
    }
    EXPECT_EQ(upload(kMeeting, "a.jpg", photo_bytes(), As::viewer).status, 403);
    // No refused upload, including the viewer's, may leave a file behind.
    EXPECT_EQ(files(), 0u);
    EXPECT_EQ(upload(kMeeting, "a.jpg", std::string(20971520, 'x')).status, 200);  // exactly 20 MiB

    // A visit keeps neither slot nor meeting type; its subject is remembered after the defaults.
    const auto visit = uploaded({{"category", "visit"}, {"subject", "张三家"}, {"slot", "signin"}, {"meeting_type", "党员会议"}});
    // Both signin and 党员会议 were sent with the visit and are replaced by the default slot and an
    // empty type.
    const auto row = rows(api, "SELECT slot, meeting_type FROM photo_collections WHERE id=%s", {visit})[0];
    EXPECT_EQ(row, (Json{{"slot", "photo"}, {"meeting_type", ""}}));
    // This subject is already among the defaults, so it must not appear a second time in the list
    // below.
    uploaded({{"category", "visit"}, {"subject", "低保走访"}});
    ASSERT_EQ(api.post("/api/photo-collections/subjects", {{"kind", "project"}, {"value", " 修路 "}}).json["value"], "修路");
    EXPECT_EQ(api.post("/api/photo-collections/subjects", {{"kind", "meeting"}, {"value", "x"}}).detail(), "请提供 kind 与 value");
    const auto meta = api.get("/api/photo-collections/meta", As::viewer);
    // Four defaults come first, then 张三家, which was remembered from the upload.
    EXPECT_EQ(meta.json["visit_subjects"], (Json{"低保走访", "退役军人走访", "特困走访", "残疾走访", "张三家"}));
    EXPECT_EQ(meta.json["project_names"], (Json{"修路"}));

    // Exact subject filter, months newest first, list refusals.
    EXPECT_EQ(api.get(std::string(kPhotos) + "?category=visit&subject=%E4%BD%8E%E4%BF%9D").json["items"].size(), 0u);  // 低保
    // An unknown slot is answered with a message of the route, while a limit over the range or a
    // missing category is a 422.
    EXPECT_EQ(api.get(std::string(kPhotos) + "?category=visit&slot=x").detail(), "slot 无效");
    EXPECT_EQ(api.get(std::string(kPhotos) + "?category=visit&limit=301").status, 422);
    EXPECT_EQ(api.get(kPhotos).status, 422);
    uploaded({{"category", "meeting"}, {"meeting_type", "党员会议"}, {"year_month", "2025-01"}});
    // Both counts are meetings. The two visits uploaded above are not in them, since together the
    // months hold only 2 photos.
    EXPECT_EQ(api.get("/api/photo-collections/months").json["items"],
              (Json{{{"ym", "2026-10"}, {"cnt", 1}}, {{"ym", "2025-01"}, {"cnt", 1}}}));  // the 20 MiB one
}

TEST_F(PhotoTest, RepeatedUploadsOfOnePhotoAreStoredOnce) {
    Form first = kMeeting;
    first.push_back({"client_id", "phone-1"});
    const auto id = uploaded(first);
    // Only client_id and the bytes agree with the first upload; category, subject, file name and
    // account all differ. The first row still answers, so the id is matched across accounts.
    Form again{{"category", "visit"}, {"subject", "x"}, {"client_id", "phone-1"}};
    const auto r = upload(again, "b.jpg", photo_bytes(), As::admin);
    EXPECT_EQ(r.json, (Json{{"id", id}, {"dedup", true}}));

    // Uploads of one new photo at the same moment store it once.
    Form burst = kMeeting;
    burst.push_back({"client_id", "phone-2"});
    // launch::async forces a thread for each upload. Under the default policy the calls could wait
    // until get() and run one after another, and nothing would be tested.
    std::vector<std::future<HttpReply>> replies;
    for (int i = 0; i < 6; ++i) replies.push_back(std::async(std::launch::async, [&] { return upload(burst); }));
    std::set<std::int64_t> ids;
    // A reply without an id puts 0 into the set, so one failed upload among good ones makes the
    // size 2. If the six had all failed, the row count below would show it.
    for (auto& f : replies) ids.insert(f.get().json.value("id", std::int64_t{0}));
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM photo_collections"), 2);
    // One file each for phone-1 and phone-2. An upload that loses the race must not leave its own
    // file in the folder.
    EXPECT_EQ(files(), 2u);
}

}  // namespace
}  // namespace vamor::test
