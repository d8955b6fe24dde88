// Attachments over real HTTP: uploads stored byte for byte under generated names, listing,
// download, preview, delete, rights, refused uploads that leave nothing behind, and names from
// requests or rows that try to leave the attachment folder.
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "support/register_helpers.hpp"
#include "support/scoped_env.hpp"

namespace vamor::test {
namespace {
namespace fs = std::filesystem;

// 20,971,520 bytes, with the limit itself allowed: an upload of exactly this size must answer 200
// and one byte more must answer 400.
constexpr std::size_t kLimit = 20u * 1024 * 1024;

// Four bytes of a JPEG signature and then two rounds of 0 to 255, 516 bytes in all. The signature
// matters because an upload named .jpg is refused when its content is something else; what follows
// is no real picture.
std::string jpeg_bytes() {
    // The signature holds no zero byte, so building the string from a plain literal keeps all four
    // bytes.
    std::string b = "\xFF\xD8\xFF\xE0";
    for (int i = 0; i < 512; ++i) b += static_cast<char>(i % 256);  // every byte value, 0x00 and 0xFF included
    return b;
}

// One upload form. The defaults together make a request the service accepts, so a test changes
// just the field it is about and a refusal can be traced to that change. The entity id is text so
// that "", "-1" and "5a" can be sent as they are.
struct Upload {
    std::string entity_type = "resident";
    std::string entity_id = "5";
    std::string file_name = "证件.JPG";
    std::string content = jpeg_bytes();
    std::string content_type = "image/jpeg";
    std::string category = "证件照";
    // False leaves the file part out of the form, which is a different error from a part with
    // empty content: 422 for the first, 400 for the second.
    bool with_file = true;
};

// The default upload with another file.
Upload file(std::string name, std::string content, std::string content_type = "") {
    Upload u;
    u.file_name = std::move(name);
    u.content = std::move(content);
    u.content_type = std::move(content_type);
    return u;
}

// The default file attached to another record.
Upload filed_under(std::string entity_type, std::string entity_id) {
    Upload u;
    u.entity_type = std::move(entity_type);
    u.entity_id = std::move(entity_id);
    return u;
}

// The members are built in the order they are declared, and the order counts: the folder path
// needs tmp, and the upload variable has to be set before the server is constructed. Destruction
// runs the other way round, so the server goes before its environment and its directory.
class AttachmentsTest : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path folder = tmp.path() / "data" / "uploads";
    ScopedEnv upload_env{"VAMOR_UPLOAD_DIR", folder.string()};
    ApiServer api;

    // Sends the form as the given user. Without any answer the reply comes back unfilled, so the
    // caller's status check is what reports it.
    HttpReply upload(const Upload& u, As as = As::staff) const {
        // Each item is name, content, file name, content type. The empty file name is what makes
        // these four plain form fields and not files.
        httplib::MultipartFormDataItems items{{"entity_type", u.entity_type, "", ""},
                                              {"entity_id", u.entity_id, "", ""},
                                              {"category", u.category, "", ""},
                                              {"remark", "备注", "", ""}};
        if (u.with_file) items.push_back({"file", u.content, u.file_name, u.content_type});
        const auto res = api.client(as)->Post("/api/attachments", items);
        HttpReply out;
        if (!res) return out;
        out.status = res->status;
        out.body = res->body;
        out.headers = res->headers;
        // Parsing without exceptions: a body that is not JSON gives a discarded value, and the
        // test can still look at the status and the raw text.
        out.json = Json::parse(res->body, nullptr, false);
        return out;
    }
    // For tests that need an attachment to exist first. It returns a value, so it can't use
    // ASSERT: a refused upload is recorded as a failure and the test goes on, with id 0 if the
    // error object has no id.
    std::int64_t uploaded(const Upload& u = {}) const {
        const auto r = upload(u);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json.value("id", std::int64_t{0});
    }
    // Every entry of the folder (temporary files included).
    std::vector<std::string> folder_entries() const {
        std::vector<std::string> names;
        // Iterating a missing folder throws, so the checks for an empty list also need the folder
        // itself to be there, even when no upload was accepted.
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        return names;
    }
    static std::string path(std::int64_t id, const char* tail = "") {
        return "/api/attachments/" + std::to_string(id) + tail;
    }
};

// Eight digits, an underscore, then 32 hex digits in the layout of a random (version 4) UUID
// without hyphens: 12 digits, the version 4, 3 digits, the variant 8 to b, 15 digits. An extension
// may follow.
const std::regex kStoredName(R"(\d{8}_[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}(\..*)?)");

TEST_F(AttachmentsTest, UploadStoresTheBytesUnderAGeneratedNameAndServesThemBack) {
    const Upload u;
    const auto r = upload(u);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto id = r.json["id"].get<std::int64_t>();
    // The whole object is compared, so an extra field in the answer, such as the stored name,
    // would fail here.
    EXPECT_EQ(r.json, (Json{{"id", id}, {"file_name", "证件.JPG"}}));

    const auto listed = api.get("/api/attachments?entity_type=resident&entity_id=5", As::viewer);
    ASSERT_EQ(listed.status, 200) << listed.body;
    ASSERT_EQ(listed.json["items"].size(), 1u);
    const Json row = listed.json["items"][0];
    EXPECT_EQ(row["entity_type"], "resident");
    EXPECT_EQ(row["entity_id"], 5);
    EXPECT_EQ(row["category"], "证件照");
    EXPECT_EQ(row["file_name"], "证件.JPG");
    EXPECT_EQ(row["mime_type"], "image/jpeg");
    EXPECT_EQ(row["file_size"], u.content.size());
    EXPECT_EQ(row["user_id"], api.user_id(As::staff));
    EXPECT_EQ(row["remark"], "备注");
    EXPECT_EQ(row["operator_name"], "staff用户");
    EXPECT_TRUE(std::regex_match(row["created_at"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
    // The generated part must give nothing away of the sent name except its extension, whose upper
    // case is kept. The folder must hold this one entry, so a temporary file left behind would
    // fail too.
    const std::string stored = row["stored_name"];
    EXPECT_TRUE(std::regex_match(stored, kStoredName)) << stored;
    EXPECT_TRUE(stored.ends_with(".JPG"));
    EXPECT_EQ(folder_entries(), std::vector<std::string>{stored});
    EXPECT_EQ(op_log(api, "upload", "attachment")["detail"], "证件.JPG");

    // Of the two names in the disposition header, the plain one has an underscore for each of the
    // two Chinese characters, and the starred one carries the real name in UTF-8.
    const auto down = api.get(path(id, "/download"), As::viewer);
    ASSERT_EQ(down.status, 200);
    EXPECT_EQ(down.body, u.content);
    EXPECT_EQ(down.header("Content-Type"), "image/jpeg");
    // (the test client decodes the percent-encoded name)
    EXPECT_EQ(down.header("Content-Disposition"), "attachment; filename=\"__.JPG\"; filename*=UTF-8''证件.JPG");
    // The preview sends the same bytes and type but no disposition, which leaves a browser free to
    // show the image in place.
    const auto shown = api.get(path(id, "/preview"), As::viewer);
    ASSERT_EQ(shown.status, 200);
    EXPECT_EQ(shown.body, u.content);
    EXPECT_EQ(shown.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(shown.header("Content-Disposition"), "");
}

// An uploaded page or SVG image with a script must not run as a page of the service when a
// browser opens its link; and the files, like the folder, are the owner's alone.
TEST_F(AttachmentsTest, UploadsAreServedSandboxedAndKeptPrivate) {
    const std::string script = "<script>fetch('/api/users')</script>";
    const Upload uploads[] = {file("page.html", "<html>" + script + "</html>", "text/html"),
                              file("logo.svg", "<svg xmlns='http://www.w3.org/2000/svg'>" + script + "</svg>",
                                   "image/svg+xml")};
    for (const auto& u : uploads) {
        SCOPED_TRACE(u.file_name);
        const auto id = uploaded(u);
        for (const char* tail : {"/download", "/preview"}) {
            const auto r = api.get(path(id, tail));
            if (r.status == 400) continue;  // a page has no preview
            ASSERT_EQ(r.status, 200) << tail;
            // nosniff keeps the browser from guessing another type than the declared one. A bare
            // sandbox policy blocks scripts and gives the document an origin of its own, so it
            // can't act with the rights of the service's pages.
            EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff") << tail;
            EXPECT_EQ(r.header("Content-Security-Policy"), "sandbox") << tail;
        }
    }
    // The mask leaves the nine permission bits: 0700 for the folder here, 0600 for each file
    // below.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    for (const auto& name : folder_entries())
        EXPECT_EQ(fs::status(folder / name).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
            << name;
}

TEST_F(AttachmentsTest, StoredNamesKeepOnlyTheLastComponentsExtension) {
    // Pairs of the sent name and the extension the stored name must end with. A leading dot, a
    // trailing dot and a dot in a directory part start no extension, and a control character drops
    // it. The long one is cut to 20 characters, the dot and the letters a to s. Non-ASCII letters
    // stay.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"README", ""},         {".bashrc", ""},          {"trailing.", ""},
        {"a.tar.gz", ".gz"},    {"dir.v2/notes", ""},     {"x.abcdefghijklmnopqrstuvwxyz", ".abcdefghijklmnopqrs"},
        {"说明.文档", ".文档"}, {"ctl.t\x01xt", ""},
    };
    for (const auto& [name, ext] : cases) {
        const Upload u = file(name, "text");
        const auto id = uploaded(u);
        const std::string stored = value(api, "SELECT stored_name FROM attachments WHERE id=%s", {id}).get<std::string>();
        EXPECT_TRUE(std::regex_match(stored, kStoredName)) << name << " -> " << stored;
        // The underscore and the 32 hex digits make 33 characters. With the underscore at index 8
        // the extension starts at 41, and an empty rest means there is none.
        EXPECT_EQ(stored.substr(stored.find('_') + 33), ext) << name;
        // The name in the row stays exactly as sent, with its directory part or control character;
        // the trimming concerns the stored name alone.
        EXPECT_EQ(value(api, "SELECT file_name FROM attachments WHERE id=%s", {id}), name);
    }
    // No file name at all: "file.bin".
    const auto none = upload(file("", "x"));
    // The HTTP client leaves the filename parameter out for an empty name, so the server sees a
    // file part without one and has to supply its own.
    EXPECT_EQ(none.json["file_name"], "file.bin");
}

TEST_F(AttachmentsTest, RefusedUploadsAnswerClearlyAndLeaveNothing) {
    // Each case spoils one thing in a fresh default upload. The refusals come in two shapes: a 400
    // with one sentence as its detail, and a 422 whose detail is a list of the fields at fault.
    const struct {
        const char* what;
        std::function<void(Upload&)> change;
        int status;
        const char* detail;  // empty: a 422 field list
    } cases[] = {
        {"empty file", [](Upload& u) { u.content.clear(); }, 400, "空文件"},
        {"one byte over", [](Upload& u) { u = file("big.bin", std::string(kLimit + 1, '\xFF')); }, 400, "文件不能超过 20MB"},
        {"unknown entity", [](Upload& u) { u.entity_type = "grid"; }, 400, "不支持的附件对象"},
        {"png that is not", [](Upload& u) { u = file("photo.png", "<html>", "image/png"); }, 400,
         "文件内容与扩展名不符"},
        {"jpg holding png", [](Upload& u) { u = file("photo.jpg", "\x89PNG\r\n\x1a\n..."); }, 400,
         "文件内容与扩展名不符"},
        {"no file", [](Upload& u) { u.with_file = false; }, 422, ""},
        {"no entity id", [](Upload& u) { u.entity_id.clear(); }, 422, ""},
        {"negative entity id", [](Upload& u) { u.entity_id = "-1"; }, 422, ""},
        {"text entity id", [](Upload& u) { u.entity_id = "5a"; }, 422, ""},
        {"category too long", [](Upload& u) { u.category.assign(65, 'c'); }, 422, ""},
    };
    for (const auto& c : cases) {
        Upload u;
        c.change(u);
        const auto r = upload(u);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        if (*c.detail) {
            EXPECT_EQ(r.detail(), c.detail) << c.what;
        } else {
            EXPECT_TRUE(r.json["detail"].is_array()) << c.what;
        }
    }
    // A JSON body is no upload form.
    EXPECT_EQ(api.post("/api/attachments", {{"entity_type", "resident"}, {"entity_id", 1}}).status, 422);
    // Checked once after all the refusals, so a file or row left by any of them shows up here.
    EXPECT_EQ(folder_entries(), std::vector<std::string>{});
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM attachments"), 0);

    // The limit itself is accepted.
    const auto at_limit = upload(file("big.bin", std::string(kLimit, '\0')));
    ASSERT_EQ(at_limit.status, 200) << at_limit.body;
    // The folder was empty before this upload, so its first entry is the file just stored.
    EXPECT_EQ(fs::file_size(folder / folder_entries().at(0)), kLimit);
}

// Without the table the form is still valid and the failure comes when the row is written, after
// the file. The file must then be taken back, or it would stay in the folder with no row pointing
// to it.
TEST_F(AttachmentsTest, AFileWhoseRowCannotBeWrittenIsRemovedAgain) {
    exec(api, "DROP TABLE attachments");
    const auto r = upload({});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{});
}

// Household 5 and resident 5 share a number, so the listing has to filter on type and id together.
TEST_F(AttachmentsTest, ListingIsPerRecordNewestFirst) {
    const auto a = uploaded();
    const auto b = uploaded(filed_under("household", "5"));
    const auto c = uploaded(file("2.JPG", jpeg_bytes(), "image/jpeg"));
    const auto d = uploaded(filed_under("resident", "6"));
    const auto ids = [&](const std::string& q) {
        std::vector<std::int64_t> out;
        const auto r = api.get("/api/attachments?" + q);
        for (const auto& item : r.json["items"]) out.push_back(item["id"]);
        return out;
    };
    // c was uploaded after a and comes first. Their times have whole seconds and may be equal, so
    // the order must hold for a tie as well.
    EXPECT_EQ(ids("entity_type=resident&entity_id=5"), (std::vector<std::int64_t>{c, a}));
    EXPECT_EQ(ids("entity_type=household&entity_id=5"), (std::vector<std::int64_t>{b}));
    EXPECT_EQ(ids("entity_type=resident&entity_id=6"), (std::vector<std::int64_t>{d}));
    // An unknown type is refused when uploading, but listing it simply finds nothing.
    EXPECT_EQ(ids("entity_type=grid&entity_id=5"), (std::vector<std::int64_t>{}));
    for (const char* q : {"entity_type=resident", "entity_id=5", "entity_type=resident&entity_id=x"})
        EXPECT_EQ(api.get(std::string("/api/attachments?") + q).status, 422) << q;
    // The uploader's account is gone: the row still lists, without a name.
    exec(api, "DELETE FROM users WHERE id=%s", {api.user_id(As::staff)});
    // Resident 6 has the single attachment d, uploaded by the deleted account.
    EXPECT_TRUE(api.get("/api/attachments?entity_type=resident&entity_id=6").json["items"][0]["operator_name"].is_null());
}

TEST_F(AttachmentsTest, PreviewServesImagesOnly) {
    const auto pdf = uploaded(file("扫描.pdf", "%PDF-1.4", "application/pdf"));
    // Sent without a content type. The preview must still take it for an image and falls back to
    // image/jpeg, while the download falls back to application/octet-stream.
    const auto png = uploaded(file("scan.PNG", "\x89PNG\r\n\x1a\nrest"));
    // The name has no extension and the bytes are no image, so the declared type alone makes this
    // one previewable. Its letter case must not matter, and it is served in lower case.
    const auto typed = uploaded(file("photo", "raw", "IMAGE/WebP"));

    const auto refused = api.get(path(pdf, "/preview"));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.detail(), "仅支持预览图片附件，其他类型请下载");
    EXPECT_EQ(api.get(path(pdf, "/download")).header("Content-Type"), "application/pdf");
    EXPECT_EQ(api.get(path(png, "/preview")).header("Content-Type"), "image/jpeg");
    EXPECT_EQ(api.get(path(png, "/download")).header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(api.get(path(typed, "/preview")).header("Content-Type"), "image/webp");
}

TEST_F(AttachmentsTest, DeleteRemovesRowAndFileAndToleratesALostFile) {
    const auto id = uploaded();
    // The same name and content as the first upload. The two must not share a stored file, or
    // deleting one would lose the other.
    const auto kept = uploaded();
    // Read before the delete, since the row that holds the name is gone afterwards.
    const std::string stored = value(api, "SELECT stored_name FROM attachments WHERE id=%s", {id}).get<std::string>();
    ASSERT_EQ(api.del(path(id), As::staff).json, (Json{{"ok", true}}));
    EXPECT_FALSE(fs::exists(folder / stored));
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM attachments WHERE id=%s", {id}), 0);
    EXPECT_EQ(op_log(api, "delete", "attachment")["detail"], "证件.JPG");
    // The replies are made from left to right, so the first is a second delete of the same id: it
    // answers 404 and not another ok.
    for (const auto& r : {api.del(path(id)), api.get(path(id, "/download")), api.get(path(id, "/preview"))}) {
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.detail(), "附件不存在");
    }

    // A file removed by hand: the row still lists, the file answers "lost", the row can go.
    fs::remove(folder / value(api, "SELECT stored_name FROM attachments WHERE id=%s", {kept}).get<std::string>());
    EXPECT_EQ(api.get("/api/attachments?entity_type=resident&entity_id=5").json["items"].size(), 1u);
    // Also a 404, but with another text than for a missing row, so the user can tell a lost file
    // from an unknown attachment.
    for (const auto& r : {api.get(path(kept, "/download")), api.get(path(kept, "/preview"))}) {
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.detail(), "文件已丢失");
    }
    // If the missing file made the delete fail, the row could never be removed.
    EXPECT_EQ(api.del(path(kept)).json, (Json{{"ok", true}}));
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM attachments"), 0);
}

// A known account without the right gets 403, a request without a login gets 401. Reading is open
// to the viewer but not to the anonymous caller.
TEST_F(AttachmentsTest, ReadersMayReadOnlyWritersMayChange) {
    const auto id = uploaded();
    const auto refused = upload({}, As::viewer);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.detail(), "只读账号无写权限");
    EXPECT_EQ(api.del(path(id), As::viewer).status, 403);
    for (const auto& p : {std::string("/api/attachments?entity_type=resident&entity_id=5"), path(id, "/download"),
                          path(id, "/preview")}) {
        EXPECT_EQ(api.get(p, As::viewer).status, 200) << p;
        EXPECT_EQ(api.get(p, As::anon).status, 401) << p;
    }
    EXPECT_EQ(upload({}, As::anon).status, 401);
    EXPECT_EQ(api.del(path(id), As::anon).status, 401);
    // The refused uploads added nothing and the refused deletes removed nothing: the first file
    // and its row are still the only ones.
    EXPECT_EQ(folder_entries().size(), 1u);
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM attachments"), 1);
}

TEST_F(AttachmentsTest, NoNameLeavesTheFolder) {
    // Sent file names are only recorded: the file always lands in the folder under a generated name.
    for (const std::string& name : std::vector<std::string>{"../../outside.txt", "/etc/passwd", "..\\..\\outside.txt",
                                                            "a/../../outside.txt", "..%2F..%2Foutside.txt"}) {
        const auto r = upload(file(name, "x"));
        ASSERT_EQ(r.status, 200) << r.body;
    }
    // A NUL cannot be stored with the name; the file written for it is taken away again.
    EXPECT_EQ(upload(file(std::string("nul\0.txt", 8), "x")).status, 422);
    // One file for each of the five accepted names; a sixth would be a leftover of the NUL upload.
    // That name is given with its length of 8 because a plain literal would end at the NUL.
    EXPECT_EQ(folder_entries().size(), 5u);
    // Walks the whole temporary directory and not just the upload folder, so a file that landed
    // one or two levels higher is found. The two directories themselves are skipped.
    for (const auto& entry : fs::recursive_directory_iterator(tmp.path())) {
        const fs::path p = entry.path();
        if (p == tmp.path() / "data" || p == folder) continue;
        EXPECT_EQ(p.parent_path(), folder) << p;
        EXPECT_TRUE(std::regex_match(p.filename().string(), kStoredName)) << p;
    }

    // Ids in the path are integers only, however they are encoded.
    for (const char* p : {"/api/attachments/..%2F..%2Fetc%2Fpasswd/download", "/api/attachments/%2e%2e/download",
                          "/api/attachments/1%00/download", "/api/attachments/..%5C..%5Cetc%5Cpasswd/preview",
                          "/api/attachments/%2Fetc%2Fpasswd/preview"}) {
        // Any 4xx will do, as the path may be turned down by the routing or by the id check. A 5xx
        // would mean the odd id got through to code that failed on it. "root:" is how the first
        // line of a passwd file usually begins.
        const auto r = api.get(p);
        EXPECT_GE(r.status, 400) << p;
        EXPECT_LT(r.status, 500) << p;
        EXPECT_EQ(r.body.find("root:"), std::string::npos) << p;
    }
    // Dropping the leading part, or stopping at the NUL, would turn the first two into a delete of
    // attachment 1.
    for (const char* p : {"/api/attachments/..%2F1", "/api/attachments/1%00", "/api/attachments/%2e%2e"}) {
        const auto r = api.del(p);
        EXPECT_GE(r.status, 400) << p;
        EXPECT_LT(r.status, 500) << p;
    }

    // Rows that name files outside the folder (a shared database edited by hand) reach nothing.
    const fs::path outside = tmp.path() / "data" / "outside.txt";
    std::ofstream(outside) << "secret";
    // The link's name is an ordinary one inside the folder, so checking the text of the name is
    // not enough to notice that it leads outside.
    fs::create_symlink(outside, folder / "link.txt");
    for (const std::string& stored : std::vector<std::string>{"../outside.txt", outside.string(), "sub/../../outside.txt",
                                                              "link.txt", "", ".", ".."}) {
        // Uploads generate their stored names, so such rows have to be inserted directly. The
        // image name and type keep the preview from answering 400 for the type, so the request
        // gets as far as the file. An absolute name matters because joining it to the folder path
        // yields the absolute path alone; "" and "." mean the folder itself and ".." its parent.
        const auto id = exec(api,
                             "INSERT INTO attachments(entity_type, entity_id, file_name, stored_name, mime_type)"
                             " VALUES('resident', 9, 'x.png', %s, 'image/png')",
                             {stored});
        for (const auto& r : {api.get(path(id, "/download")), api.get(path(id, "/preview"))}) {
            EXPECT_EQ(r.status, 404) << stored;
            EXPECT_EQ(r.detail(), "文件已丢失") << stored;
        }
        // The row can still be deleted, but nothing on disk may go with it, as the two checks
        // after the loop confirm.
        EXPECT_EQ(api.del(path(id)).status, 200) << stored;
    }
    EXPECT_TRUE(fs::exists(outside));
    // Looks at the link itself and not its target, so this fails if the delete removed the link
    // from the folder.
    EXPECT_TRUE(fs::is_symlink(folder / "link.txt"));
}

}  // namespace
}  // namespace vamor::test
