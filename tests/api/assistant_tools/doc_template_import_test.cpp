// Custom certificate templates made from an uploaded xlsx sheet over real HTTP: field labels from
// the first row, a body from a second row that says so, the title from the form or the file name,
// and the refusals of files that are empty, no workbook, or without labels.
#include "support/register_helpers.hpp"
#include "support/xlsx_files.hpp"

namespace vamor::test {
namespace {

using DocTemplateImportTest = ApiTest;

HttpReply upload(const ApiServer& api, const std::string& bytes, const std::string& file_name,
                 const std::map<std::string, std::string>& form = {}, As as = As::staff) {
    httplib::MultipartFormDataItems items{{"file", bytes, file_name, "application/octet-stream"}};
    for (const auto& [k, v] : form) items.push_back({k, v, "", ""});
    const auto res = api.client(as)->Post("/api/portal/docs/templates/from-excel", items);
    HttpReply out;
    if (!res) return out;
    out.status = res->status;
    out.body = res->body;
    out.json = Json::parse(res->body, nullptr, false);
    return out;
}

TEST_F(DocTemplateImportTest, LabelsFromTheFirstRowAndABodyFromASecondRowThatSaysSo) {
    const std::string book = xlsx_bytes({{"模板", {{"姓名", nullptr, " ", "住址", 12},
                                                   {" 正文 ", "兹证明 {{姓名}}", nullptr, "住址 {{住址}}", "  "}}}});
    const auto r = upload(api, book, "居住证明模板.xlsx", {{"prefix", "j-z"}});
    ASSERT_EQ(r.status, 200) << r.body;
    const std::int64_t id = r.json["id"];
    EXPECT_EQ(r.json["key"], "c" + std::to_string(id));
    EXPECT_EQ(r.json["title"], "居住证明模板");
    EXPECT_EQ(r.json["body"], "兹证明 {{姓名}}\n住址 {{住址}}");
    EXPECT_EQ(r.json["fields"], (Json{{{"key", "姓名"}, {"label", "姓名"}, {"type", "text"}, {"required", true}},
                                      {{"key", "住址"}, {"label", "住址"}, {"type", "text"}, {"required", true}},
                                      {{"key", "f_12"}, {"label", "12"}, {"type", "text"}, {"required", true}}}));
    const auto stored = rows(api, "SELECT prefix, fields_json FROM village_doc_templates WHERE id=%s", {id})[0];
    EXPECT_EQ(stored["prefix"], "jz");
    EXPECT_EQ(Json::parse(stored["fields_json"].get<std::string>()), r.json["fields"]);
    EXPECT_EQ(op_log(api, "import", "village_doc_templates")["detail"], "居住证明模板");
    // The new template is listed with the default style.
    const auto listed = api.get("/api/portal/docs/templates");
    EXPECT_EQ(listed.json["items"][5]["style"]["font_size"], 16);

    // A second row of another kind is ignored: the default body; the form's title wins.
    const auto plain = upload(api, xlsx_bytes({{"S", {{"事由说明"}, {"备注", "x"}}}}), "x.xlsx", {{"title", " 说明 "}});
    ASSERT_EQ(plain.status, 200) << plain.body;
    EXPECT_EQ(plain.json["title"], "说明");
    EXPECT_EQ(plain.json["body"], "兹证明：\n\n事由说明：{{事由说明}}\n\n特此证明。");
    EXPECT_EQ(plain.json["fields"][0]["type"], "textarea");
    EXPECT_EQ(value(api, "SELECT prefix FROM village_doc_templates WHERE id=%s", {plain.json["id"]}), "ZM");
}

TEST_F(DocTemplateImportTest, RefusesWhatIsNoTemplate) {
    const struct {
        std::string bytes;
        int status;
        std::string detail;
    } cases[] = {
        {"", 400, "空文件"},
        {"姓名,住址\n", 400, "无法读取 Excel，请上传 .xlsx"},
        {xlsx_bytes({{"S", {}}}), 400, "表格无内容"},
        {xlsx_bytes({{"S", {{nullptr, " "}, {"姓名"}}}}), 400, "第一行请填写字段名（如：姓名、身份证号、住址）"},
    };
    for (const auto& c : cases) {
        const auto r = upload(api, c.bytes, "t.xlsx");
        EXPECT_EQ(r.status, c.status) << c.detail;
        EXPECT_EQ(r.json.value("detail", ""), c.detail);
    }
    EXPECT_EQ(upload(api, xlsx_bytes({{"S", {{"姓名"}}}}), "t.xlsx", {}, As::viewer).status, 403);
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM village_doc_templates"), 0);
}

}  // namespace
}  // namespace vamor::test
