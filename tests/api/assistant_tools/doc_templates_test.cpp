// Document templates, print styles and the village seal over real HTTP: the built-in templates,
// custom templates from field labels, prefixes, styles kept in their ranges and across edits, and
// seal uploads that replace the old file only once the new one is recorded.
#include <filesystem>
#include <regex>

#include "support/register_helpers.hpp"
#include "support/scoped_env.hpp"

namespace vamor::test {
namespace {
namespace fs = std::filesystem;

// Drives the template, print style and seal endpoints over HTTP and compares each reply with what
// the list, the database and the upload directory hold afterwards. A create call answers with just
// an id and a key, so the tests read the template back from the list to see its fields, body and
// style. Styles sit in app_settings under "doc_tpl_style_" plus the template key, apart from the
// template row, and the seal's file name sits there under docs_seal_file. The failure test depends
// on that layout, because its triggers refuse writes to exactly those rows.
constexpr const char* kTemplates = "/api/portal/docs/templates";

class DocTemplatesTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse. The directory and the upload
    // variable are therefore in place before the server starts, and they outlive it; moving api
    // further up would start the server without them.
    TempDir tmp;
    fs::path uploads = tmp.path() / "uploads";
    ScopedEnv upload_env{"VAMOR_UPLOAD_DIR", uploads.string()};
    ApiServer api;

    // Looks a template up in the list by key and hands back a copy, or a null Json when the key is
    // not listed. The deletion check relies on that null.
    Json template_of(const std::string& key) {
        const auto r = api.get(kTemplates, As::viewer);
        for (const auto& item : r.json["items"])
            if (item["key"] == key) return item;
        return nullptr;
    }
    // Sends the multipart form by hand. Leaving enabled null omits the form field altogether,
    // which is a different request from sending "false".
    HttpReply upload_seal(const std::string& name, const std::string& bytes, const char* enabled = nullptr) {
        httplib::MultipartFormDataItems items{{"file", bytes, name, "application/octet-stream"}};
        if (enabled) items.push_back({"enabled", enabled, "", ""});
        const auto res = api.client(As::staff)->Post("/api/portal/docs/seal", items);
        HttpReply out;
        // A request that got no reply gives an empty result that must not be dereferenced, so the
        // default reply goes back instead.
        if (!res) return out;
        out.status = res->status;
        out.body = res->body;
        // The third argument turns parse exceptions off: a body that is no JSON gives a discarded
        // value and the test can still report the status.
        out.json = Json::parse(res->body, nullptr, false);
        return out;
    }
    // The directory may not exist before the first upload, and iterating over a missing path would
    // throw, hence the check. The order of directory entries is unspecified, so comparing two
    // results is reliable just because the tests expect at most one file.
    std::vector<std::string> seal_files() const {
        std::vector<std::string> names;
        if (fs::exists(uploads / "docs_seal"))
            for (const auto& e : fs::directory_iterator(uploads / "docs_seal")) names.push_back(e.path().filename().string());
        return names;
    }
};

// Expected wherever no style was stored, and also the source of the values a partial style leaves
// out.
const Json kDefaultStyle{{"font_size", 16}, {"line_height", 1.9}, {"margin_mm", 18}, {"title_size", 26}};

TEST_F(DocTemplatesTest, AFreshDatabaseListsTheFiveBuiltInTemplates) {
    const auto r = api.get(kTemplates, As::viewer);
    ASSERT_EQ(r.status, 200) << r.body;
    std::vector<std::string> keys, prefixes;
    for (const auto& item : r.json["items"]) {
        keys.push_back(item["key"]);
        prefixes.push_back(item["prefix"]);
        EXPECT_EQ(item["style"], kDefaultStyle);
        EXPECT_EQ(item["builtin"], true);
        EXPECT_EQ(item["kind"], "cert");
    }
    // The order counts as well as the content: other tests find the first custom template at index
    // 5, right behind these five.
    EXPECT_EQ(keys, (std::vector<std::string>{"reside", "situation", "unemployed", "kinship", "custom"}));
    EXPECT_EQ(prefixes, (std::vector<std::string>{"JZ", "QK", "WY", "QS", "ZM"}));
    const Json reside = r.json["items"][0];
    EXPECT_EQ(reside["title"], "居住证明");
    // Placeholders in a body name the label, such as 身份证号, while the field itself is keyed
    // id_card.
    EXPECT_EQ(reside["body"], "兹证明 {{姓名}}（身份证号：{{身份证号}}）居住在 {{住址}}。\n\n特此证明。\n\n用途：{{用途}}");
    EXPECT_EQ(reside["fields"][1], (Json{{"key", "id_card"}, {"label", "身份证号"}, {"type", "text"}, {"required", true}}));
    EXPECT_EQ(r.json["items"][4]["fields"][1]["required"], false);
    // Reading the list takes a login: the viewer above gets 200, an anonymous caller 401.
    EXPECT_EQ(api.get(kTemplates, As::anon).status, 401);
}

TEST_F(DocTemplatesTest, CustomTemplatesFromFieldLabels) {
    EXPECT_EQ(api.post(kTemplates, {{"title", " "}, {"field_labels", "姓名"}}).detail(), "请填写模板名称");
    // Full-width commas and semicolons separate labels too, so this input splits into blanks and
    // leaves no field.
    EXPECT_EQ(api.post(kTemplates, {{"title", "证明"}, {"field_labels", " ，；"}}).detail(), "请至少添加一个字段");
    EXPECT_EQ(api.post(kTemplates, {{"title", "证明"}, {"field_labels", "姓名"}}, As::viewer).status, 403);
    const auto r = api.post(kTemplates, {{"title", " 收入证明 "}, {"field_labels", "姓名，身份证号；住址"}}, As::staff);
    ASSERT_EQ(r.status, 200) << r.body;
    const std::int64_t id = r.json["id"];
    // The key is "c" followed by the row id, so it is unique among custom templates and differs
    // from the built-in names.
    EXPECT_EQ(r.json, (Json{{"ok", true}, {"id", id}, {"key", "c" + std::to_string(id)}}));
    EXPECT_EQ(op_log(api, "create", "village_doc_templates")["detail"], "收入证明");
    const Json t = template_of("c" + std::to_string(id));
    EXPECT_EQ(t["title"], "收入证明");
    EXPECT_EQ(t["prefix"], "ZM");
    EXPECT_EQ(t["builtin"], false);
    // Without a body in the request one is built from the labels: an opening line, one
    // "label：{{label}}" line per field in the order given, and a closing line.
    EXPECT_EQ(t["body"], "兹证明：\n\n姓名：{{姓名}}\n身份证号：{{身份证号}}\n住址：{{住址}}\n\n特此证明。");
    EXPECT_EQ(t["fields"], (Json{{{"key", "姓名"}, {"label", "姓名"}, {"type", "text"}, {"required", true}},
                                 {{"key", "身份证号"}, {"label", "身份证号"}, {"type", "text"}, {"required", true}},
                                 {{"key", "住址"}, {"label", "住址"}, {"type", "text"}, {"required", true}}}));
    EXPECT_EQ(t["style"], kDefaultStyle);

    // Keys made from labels, repeats numbered; a list of fields wins over the labels.
    const auto labels = api.post(kTemplates, {{"title", "b"}, {"field_labels", "备注,备注\n事由说明\t2号；(甲 乙)；！！"}});
    ASSERT_EQ(labels.status, 200) << labels.body;
    std::vector<std::pair<std::string, std::string>> made;
    // The named copy keeps the fields alive during the loop. Looping straight over
    // template_of(...)["fields"] would refer into a temporary that is already gone in C++ before
    // C++23.
    const Json made_template = template_of(labels.json["key"]);
    for (const auto& f : made_template["fields"]) made.emplace_back(f["key"], f["type"]);
    // Six labels come out of comma, newline, tab and semicolon. The second 备注 gets _2; 2号 starts
    // with a digit and gets f_ in front; (甲 乙) loses its brackets and its space becomes an
    // underscore; ！！ leaves nothing usable, so its position gives f6. The label 事由说明 gets a
    // textarea.
    EXPECT_EQ(made, (std::vector<std::pair<std::string, std::string>>{{"备注", "text"}, {"备注_2", "text"},
                                                                      {"事由说明", "textarea"}, {"f_2号", "text"},
                                                                      {"甲_乙", "text"}, {"f6", "text"}}));
    const auto listed = api.post(kTemplates, {{"title", "c"}, {"field_labels", "忽略"}, {"body", " 正文 {{x}} "},
                                              {"fields", {{{"label", " 甲 "}, {"type", "date"}, {"required", false}},
                                                          {{"name", "乙"}, {"key", " k "}}, {{"label", ""}}, "junk"}}});
    ASSERT_EQ(listed.status, 200) << listed.body;
    const Json c = template_of(listed.json["key"]);
    // Two of the four entries survive: the one with an empty label and the bare string are
    // dropped. The type date falls back to text, name serves as the label where label is absent, a
    // missing key is made from the label, and required defaults to true.
    EXPECT_EQ(c["fields"], (Json{{{"key", "甲"}, {"label", "甲"}, {"type", "text"}, {"required", false}},
                                 {{"key", "k"}, {"label", "乙"}, {"type", "text"}, {"required", true}}}));
    EXPECT_EQ(c["body"], "正文 {{x}}");
    // Custom templates come after the built-in ones, newest first.
    const auto items = api.get(kTemplates).json["items"];
    // Five built-in templates plus the three made in this test.
    EXPECT_EQ(items.size(), 8u);
    EXPECT_EQ(items[5]["key"], listed.json["key"]);
    EXPECT_EQ(items[7]["id"], id);
}

TEST_F(DocTemplatesTest, PrefixesKeepAsciiLettersAndDigits) {
    const struct {
        // Held as Json so that null can stand for a request without a prefix, as opposed to an
        // empty one.
        Json prefix;
        std::string stored;
    } cases[] = {{"z-m 9!", "zm9"}, {"!!!", "ZM"}, {"", "ZM"}, {"ABCDEFGHIJ", "ABCDEFGH"}, {" 证明JZ ", "JZ"}, {nullptr, "ZM"}};
    for (const auto& c : cases) {
        Json body{{"title", "t"}, {"field_labels", "姓名"}};
        if (!c.prefix.is_null()) body["prefix"] = c.prefix;
        const auto r = api.post(kTemplates, body);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(value(api, "SELECT prefix FROM village_doc_templates WHERE id=%s", {r.json["id"]}), c.stored) << c.prefix;
    }
}

TEST_F(DocTemplatesTest, StylesStayInRangeAndOutliveEditsAndTheTemplate) {
    const auto saved = api.put(std::string(kTemplates) + "/style/reside",
                               {{"font_size", 50}, {"line_height", 0.5}, {"margin_mm", 5}, {"title_size", 14}}, As::staff);
    ASSERT_EQ(saved.status, 200) << saved.body;
    // Out-of-range values move to the nearest limit instead of being refused: 50 becomes 36, 0.5
    // becomes 1.2 and 5 becomes 10, while 14 is within range and stays.
    const Json clamped{{"font_size", 36}, {"line_height", 1.2}, {"margin_mm", 10}, {"title_size", 14}};
    EXPECT_EQ(saved.json, (Json{{"ok", true}, {"key", "reside"}, {"style", clamped}}));
    EXPECT_EQ(template_of("reside")["style"], clamped);
    EXPECT_EQ(op_log(api, "update", "doc_tpl_style")["detail"], "reside");
    // The key blank is not in the template list, yet a style can be stored for it. The two values
    // given are clamped, and the two left out take the defaults.
    const auto partial = api.put(std::string(kTemplates) + "/style/blank", {{"font_size", 9}, {"line_height", 3.5}});
    EXPECT_EQ(partial.json["style"], (Json{{"font_size", 10}, {"line_height", 3.0}, {"margin_mm", 18}, {"title_size", 26}}));
    // %20 decodes to a space, which counts as no key at all.
    EXPECT_EQ(api.put(std::string(kTemplates) + "/style/%20", Json::object()).detail(), "缺少模板代号");
    // A value of the wrong type is rejected with 422; clamping applies to numbers.
    EXPECT_EQ(api.put(std::string(kTemplates) + "/style/reside", {{"font_size", "big"}}).status, 422);

    const auto made = api.post(kTemplates, {{"title", "t"}, {"field_labels", "姓名"}, {"title_size", 30}});
    const std::int64_t id = made.json["id"];
    const std::string key = "c" + std::to_string(id);
    const std::string path = std::string(kTemplates) + "/" + std::to_string(id);
    EXPECT_EQ(template_of(key)["style"]["title_size"], 30);
    // An edit without style values keeps the stored style; one with style values stores them.
    ASSERT_EQ(api.put(path, {{"title", "t2"}, {"field_labels", "姓名,住址"}, {"prefix", "AB"}}).status, 200);
    Json t = template_of(key);
    EXPECT_EQ(t["title"], "t2");
    EXPECT_EQ(t["prefix"], "AB");
    EXPECT_EQ(t["fields"].size(), 2u);
    EXPECT_EQ(t["style"]["title_size"], 30);
    EXPECT_EQ(op_log(api, "update", "village_doc_templates")["detail"], "t2");
    ASSERT_EQ(api.put(path, {{"title", "t2"}, {"field_labels", "姓名"}, {"margin_mm", 20}}).status, 200);
    // Style values in an edit replace the stored style as a whole: with just margin_mm sent,
    // title_size returns from 30 to the default 26.
    EXPECT_EQ(template_of(key)["style"], (Json{{"font_size", 16}, {"line_height", 1.9}, {"margin_mm", 20}, {"title_size", 26}}));

    // Validation comes before the lookup.
    EXPECT_EQ(api.put(std::string(kTemplates) + "/9999", {{"title", ""}}).detail(), "请填写模板名称");
    EXPECT_EQ(api.put(std::string(kTemplates) + "/9999", {{"title", "x"}, {"field_labels", "a"}}).detail(), "自制模板不存在");
    EXPECT_EQ(api.put(std::string(kTemplates) + "/abc", {{"title", "x"}}).status, 422);
    ASSERT_EQ(api.del(path).json, (Json{{"ok", true}}));
    EXPECT_TRUE(template_of(key).is_null());
    // Deleting a template removes its row but leaves its style setting behind.
    EXPECT_FALSE(value(api, "SELECT v FROM app_settings WHERE k=%s", {"doc_tpl_style_" + key}).is_null());
    EXPECT_EQ(api.del(path).detail(), "自制模板不存在（内置模板不可删）");
    EXPECT_EQ(api.del(std::string(kTemplates) + "/99").status, 404);
}

TEST_F(DocTemplatesTest, SealUploadsReplaceTheOldFileAndServeTheImage) {
    // The switch is on before any seal exists, so enabled alone does not mean there is an image to
    // print; has_seal tells that.
    EXPECT_EQ(api.get("/api/portal/docs/seal", As::viewer).json, (Json{{"enabled", true}, {"has_seal", false}, {"data_url", ""}}));
    EXPECT_EQ(api.get("/api/portal/docs/seal/file").detail(), "尚未上传印章");
    const struct {
        std::string name;
        std::size_t size;
        int status;
        std::string detail;
    } refused[] = {{"seal.png", 0, 400, "空文件"},
                   {"seal.png", 5u * 1024 * 1024 + 1, 400, "印章图片不能超过 5MB"},
                   {"seal.bmp", 10, 400, "请上传 PNG/JPG 图片"},
                   {"seal", 10, 400, "请上传 PNG/JPG 图片"}};
    for (const auto& c : refused) {
        const auto r = upload_seal(c.name, std::string(c.size, 'x'));
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.json.value("detail", ""), c.detail) << c.name;
    }
    // None of the refused uploads left a file behind.
    EXPECT_TRUE(seal_files().empty());

    const auto first = upload_seal("SEAL.PNG", std::string(5u * 1024 * 1024, 'p'));
    ASSERT_EQ(first.status, 200) << first.body.substr(0, 200);
    EXPECT_EQ(first.json["has_seal"], true);
    const auto files = seal_files();
    ASSERT_EQ(files.size(), 1u);
    // The stored name is made of 32 hex digits, not taken from the upload; just the extension
    // carries over, in lower case.
    EXPECT_TRUE(std::regex_match(files[0], std::regex("seal_[0-9a-f]{32}\\.png"))) << files[0];
    EXPECT_EQ(op_log(api, "upload", "docs_seal")["detail"], files[0]);

    const auto second = upload_seal("印章.jpg", "\xFF\xD8jpeg", "false");
    ASSERT_EQ(second.status, 200) << second.body;
    // The six bytes FF D8 6A 70 65 67 encode to /9hqcGVn without padding. The .jpg name gives the
    // type image/jpeg.
    EXPECT_EQ(second.json, (Json{{"enabled", false}, {"has_seal", true}, {"data_url", "data:image/jpeg;base64,/9hqcGVn"}}));
    // The count stays at one because the earlier PNG was removed once the new file was recorded.
    ASSERT_EQ(seal_files().size(), 1u);
    EXPECT_TRUE(seal_files()[0].ends_with(".jpg"));
    const auto image = api.get("/api/portal/docs/seal/file", As::viewer);
    EXPECT_EQ(image.status, 200);
    EXPECT_EQ(image.body, "\xFF\xD8jpeg");
    EXPECT_EQ(image.header("Content-Type"), "image/jpeg");

    const auto on = api.put("/api/portal/docs/seal/settings?enabled=1", Json::object());
    EXPECT_EQ(on.json["enabled"], true);
    EXPECT_EQ(api.put("/api/portal/docs/seal/settings?enabled=false", Json::object()).json["enabled"], false);
    EXPECT_EQ(api.put("/api/portal/docs/seal/settings", Json::object(), As::viewer).status, 403);
    // Switching the seal off earlier did not drop the image, so it can be switched on again
    // without a new upload.
    EXPECT_EQ(api.get("/api/portal/docs/seal").json["has_seal"], true);
}

TEST_F(DocTemplatesTest, AFailedSettingsWriteIsAFailureAndKeepsTheOldSeal) {
    ASSERT_EQ(upload_seal("old.png", "PNG-old").status, 200);
    const auto before = seal_files();
    // Has to come after the first upload, which must be able to record its file. Replacing a seal
    // then updates the existing docs_seal_file row, and that update is what fails.
    add_trigger(api, "refuse_settings", "BEFORE UPDATE", "app_settings", "NEW.k = 'docs_seal_file'", raise_error("no"));
    // No style is stored yet, so the first write of one is an insert; an update trigger would not
    // fire.
    add_trigger(api, "refuse_new_settings", "BEFORE INSERT", "app_settings", "NEW.k LIKE 'doc_tpl_style_%'",
                raise_error("no"));
    const auto r = upload_seal("new.png", "PNG-new");
    EXPECT_GE(r.status, 500);
    // The same single name as before shows both halves: the new file was cleaned up and the old
    // one was not touched.
    EXPECT_EQ(seal_files(), before);
    EXPECT_EQ(api.get("/api/portal/docs/seal/file").body, "PNG-old");
    EXPECT_GE(api.put(std::string(kTemplates) + "/style/reside", {{"font_size", 20}}).status, 500);
    EXPECT_GE(api.post(kTemplates, {{"title", "t"}, {"field_labels", "姓名"}}).status, 500);
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM village_doc_templates"), 0);  // the template went with its style
}

}  // namespace
}  // namespace vamor::test
