// The certificate archive and the image search over real HTTP: which attachments each lists, with
// whose name, filtered by category, resident and search text; masked numbers found only whole;
// the image rule the same as the preview route's; paging bounds; older tables without remarks.
#include <algorithm>

#include "support/register_helpers.hpp"

namespace vamor::test {
namespace {

constexpr const char* kIdCard = "43010219900101123X";

class CertificateArchiveTest : public ApiTest {
protected:
    std::int64_t household = make_household(api, "001", "张大山");
    std::int64_t resident = exec(api, "INSERT INTO residents(household_id, name, id_card) VALUES(%s,%s,%s)",
                                 {household, "张小花", kIdCard});
    std::int64_t other = make_resident(api, make_household(api, "002", "王五"), "李四");

    std::int64_t attach(const std::string& type, std::int64_t entity, const std::string& category,
                        const std::string& file, const std::string& mime, const std::string& remark = "") {
        return exec(api,
                    "INSERT INTO attachments(entity_type, entity_id, category, file_name, stored_name, mime_type,"
                    " file_size, remark) VALUES(%s,%s,%s,%s,%s,%s,%s,%s)",
                    {type, entity, category, file, "x" + file, mime, 10, remark});
    }
    // In insertion order, so that newest first is the reverse.
    std::int64_t id_front = attach("resident", resident, "身份证", "front.jpg", "image/jpeg");
    std::int64_t hukou_pdf = attach("household", household, "户口本", "hukou.pdf", "application/pdf", "首页");
    std::int64_t other_img = attach("resident", other, "残疾证", "IMG_01.JPG", "");
    std::int64_t site = attach("visit", 7, "现场拍照", "site.png", "image/png", "走访门前");
    std::int64_t house_pdf = attach("house", 3, "其他", "scan.pdf", "application/pdf");
    std::int64_t heic_no_type = attach("resident", resident, "其他证件", "photo.heic", "");
    std::int64_t heic_typed = attach("household", household, "户口本", "Page2.HEIC", "IMAGE/HEIC");

    using Ids = std::vector<std::int64_t>;
    static Ids ids(const HttpReply& r) {
        Ids out;
        for (const auto& item : r.json["items"]) out.push_back(item["id"].get<std::int64_t>());
        return out;
    }
    struct Case {
        std::string query;
        Ids expected;
    };
    // Each query of `route` lists the expected attachments, newest first, and counts them.
    void expect_lists(const std::string& route, const std::vector<Case>& cases) const {
        for (const auto& c : cases) {
            const auto r = api.get(route + "?" + c.query);
            ASSERT_EQ(r.status, 200) << c.query << r.body;
            EXPECT_EQ(ids(r), c.expected) << c.query;
            EXPECT_EQ(r.json["total"], c.expected.size()) << c.query;
        }
    }
};

TEST_F(CertificateArchiveTest, ArchiveListsResidentAndHouseholdDocumentsWithTheirPerson) {
    const auto r = api.get("/api/cert-archive", As::staff);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(ids(r), (Ids{heic_typed, heic_no_type, other_img, hukou_pdf, id_front}));
    EXPECT_EQ(r.json["total"], 5);
    EXPECT_EQ(r.json["categories"],
              (Json{"身份证", "户口本", "残疾证", "低保证", "特困证", "一卡通", "其他证件", "其他"}));
    const Json front = r.json["items"][4];
    EXPECT_EQ(front["created_at"].get<std::string>().size(), 19u);
    EXPECT_EQ(front, (Json{{"id", id_front},
                           {"entity_type", "resident"},
                           {"entity_id", resident},
                           {"category", "身份证"},
                           {"file_name", "front.jpg"},
                           {"mime_type", "image/jpeg"},
                           {"file_size", 10},
                           {"created_at", front["created_at"]},
                           {"remark", ""},
                           {"person_name", "张小花"},
                           {"id_card", kIdCard}}));
    const Json hukou = r.json["items"][3];
    EXPECT_EQ(hukou["person_name"], "张大山");
    EXPECT_EQ(hukou["id_card"], "");
    EXPECT_EQ(hukou["remark"], "首页");

    // A person put in the recycle bin still names their documents.
    exec(api, "UPDATE residents SET deleted_at='2024-01-01 00:00:00' WHERE id=%s", {resident});
    EXPECT_EQ(api.get("/api/cert-archive?category=身份证").json["items"][0]["person_name"], "张小花");
}

TEST_F(CertificateArchiveTest, ArchiveFilters) {
    const std::string rid = std::to_string(resident);
    expect_lists("/api/cert-archive", {
        {"category=户口本", {heic_typed, hukou_pdf}},
        {"category=全部类别", {heic_typed, heic_no_type, other_img, hukou_pdf, id_front}},
        {"category=全部", {}},  // a category name here
        // The resident's own documents and those of the household the resident belongs to.
        {"resident_id=" + rid, {heic_typed, heic_no_type, hukou_pdf, id_front}},
        {"resident_id=" + rid + "&category=户口本", {heic_typed, hukou_pdf}},
        {"q=张大山", {heic_typed, hukou_pdf}},  // the head's name
        {"q=19900101", {heic_no_type, id_front}},  // part of the resident's number
        {"q=李", {other_img}},
        {"q=首页", {hukou_pdf}},  // remark
        {"q=.pdf", {hukou_pdf}},  // file name; the house's scan is no archive document
        {"q=%20残疾%20", {other_img}},  // a category; the text is trimmed
        {"q=走访", {}},  // a visit's photo is never in the archive
    });
}

TEST_F(CertificateArchiveTest, ImageSearchFindsImagesOfEveryRecordKind) {
    const auto r = api.get("/api/images/search", As::viewer);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(ids(r), (Ids{heic_typed, site, other_img, id_front}));
    EXPECT_EQ(r.json["categories"], (Json{"全部类别", "身份证", "户口本", "人像照", "现场拍照", "残疾证", "低保证",
                                          "特困证", "一卡通", "其他证件", "其他"}));
    const Json visit = r.json["items"][1];
    EXPECT_EQ(visit["person_name"], "");
    EXPECT_EQ(visit["id_card"], "");
    EXPECT_EQ(visit["remark"], "走访门前");
    EXPECT_EQ(visit["preview_path"], "/api/attachments/" + std::to_string(site) + "/preview");
    EXPECT_EQ(visit["download_path"], "/api/attachments/" + std::to_string(site) + "/download");

    expect_lists("/api/images/search", {
        {"category=全部", {heic_typed, site, other_img, id_front}},
        {"category=全部类别", {heic_typed, site, other_img, id_front}},
        {"category=户口本", {heic_typed}},
        {"q=张大山", {heic_typed}},  // every image of the head's household, whatever its file is named
        {"q=张小花&category=身份证", {id_front}},
        {"q=张", {heic_typed, id_front}},
        {"q=门前", {site}},
        {"q=jpg", {other_img, id_front}},
        {"q=pdf", {}},
    });
}

// The search lists exactly the attachments the preview route will show: a .heic image only
// when its type says image.
TEST_F(CertificateArchiveTest, ImageSearchListsWhatThePreviewServes) {
    const Ids listed = ids(api.get("/api/images/search"));
    for (const auto id : {id_front, hukou_pdf, other_img, site, house_pdf, heic_no_type, heic_typed}) {
        const auto preview = api.get("/api/attachments/" + std::to_string(id) + "/preview");
        const bool shown = preview.status != 400;  // 404: the test wrote no file
        EXPECT_EQ(std::find(listed.begin(), listed.end(), id) != listed.end(), shown) << id << preview.body;
    }
}

// For a caller who sees masked numbers, only a whole number finds its owner's documents.
TEST_F(CertificateArchiveTest, MaskedNumbersAreFoundOnlyWhole) {
    const struct {
        As as;
        const char* q;
        bool found;
    } cases[] = {
        {As::viewer, "19900101", false}, {As::viewer, "43010219900101123X", true},
        {As::viewer, "43010219900101123x", true},  // the number as typed, normalised
        {As::staff, "19900101", true},  {As::admin, "123X", true},
    };
    for (const auto& c : cases) {
        for (const char* path : {"/api/cert-archive?q=", "/api/images/search?q="}) {
            const auto r = api.get(path + std::string(c.q), c.as);
            ASSERT_EQ(r.status, 200) << path << c.q << r.body;
            const Ids got = ids(r);
            EXPECT_EQ(std::find(got.begin(), got.end(), id_front) != got.end(), c.found) << path << c.q;
            for (const auto& item : r.json["items"]) {
                if (item["entity_id"] == resident && item["entity_type"] == "resident") {
                    EXPECT_EQ(item["id_card"], c.as == As::viewer ? "4301**********123X" : kIdCard) << path;
                }
            }
        }
    }
}

TEST_F(CertificateArchiveTest, PagingAndItsBounds) {
    auto r = api.get("/api/cert-archive?page=2&page_size=2");
    EXPECT_EQ(ids(r), (Ids{other_img, hukou_pdf}));
    EXPECT_EQ(r.json["total"], 5);
    r = api.get("/api/images/search?page=3&page_size=1");
    EXPECT_EQ(ids(r), (Ids{other_img}));
    EXPECT_EQ(r.json["total"], 4);
    EXPECT_EQ(ids(api.get("/api/images/search?page=9")), Ids{});

    for (const char* bad : {"/api/cert-archive?page_size=201", "/api/cert-archive?page=0",
                            "/api/cert-archive?resident_id=x", "/api/images/search?page_size=101",
                            "/api/images/search?page_size=0"})
        EXPECT_EQ(api.get(bad).status, 422) << bad;
    EXPECT_EQ(api.get("/api/cert-archive?page_size=200").status, 200);
    EXPECT_EQ(api.get("/api/images/search?page_size=100").status, 200);
    EXPECT_EQ(api.get("/api/cert-archive", As::anon).status, 401);
    EXPECT_EQ(api.get("/api/images/search", As::anon).status, 401);
}

// A table without remarks (an older database) is still searched by everything else; a table
// that cannot be read at all answers with the database's reasons.
TEST_F(CertificateArchiveTest, OlderTablesAndUnreadableOnes) {
    exec(api, "ALTER TABLE attachments DROP COLUMN remark");
    auto r = api.get("/api/cert-archive?q=张大山");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(ids(r), (Ids{heic_typed, hukou_pdf}));
    EXPECT_EQ(r.json["items"][0]["remark"], "");
    r = api.get("/api/images/search?q=site");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(ids(r), (Ids{site}));
    EXPECT_EQ(ids(api.get("/api/images/search?q=门前")), Ids{});

    exec(api, "DROP TABLE attachments");
    r = api.get("/api/cert-archive");
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(r.detail().starts_with("附件表不可用：")) << r.detail();
    r = api.get("/api/images/search");
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(r.detail().starts_with("图片搜索不可用：")) << r.detail();
    EXPECT_NE(r.detail().find("; "), std::string::npos) << r.detail();
}

}  // namespace
}  // namespace vamor::test
