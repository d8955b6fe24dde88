// The field errors of 422 answers as the clerk reads them: the form's label and the rule in
// Chinese, never a field code or an English rule. First the mapping over the shapes of error the
// service writes, then the real answers of several routes through the HTTP client.
#include <string>

#include <gtest/gtest.h>

#include "client/field_errors.hpp"
#include "client/http_client.hpp"
#include "common/text.hpp"
#include "support/api_fixture.hpp"

namespace vamor::client {
namespace {

using test::ApiServer;
using test::As;

// The text carries no ASCII word but the date pattern it asks for.
bool no_english(std::string text) {
    // Each pass removes the ten characters of one pattern and searches again from the start; the
    // text shrinks every time, so the loop ends.
    for (auto at = text.find("YYYY-MM-DD"); at != std::string::npos; at = text.find("YYYY-MM-DD")) text.erase(at, 10);
    // Only ASCII letters and the underscore count as English. The bytes of a Chinese character in
    // UTF-8 all lie outside ASCII and cannot match, and digits and punctuation are allowed. The
    // underscore catches field codes such as visit_date.
    for (const char c : text)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') return false;
    return true;
}

// Errors built here carry no input, so a date error made this way can only be answered with the
// message about the form.
Json error(Json loc, const std::string& msg, const std::string& type) {
    return Json{{"loc", std::move(loc)}, {"msg", msg}, {"type", type}};
}

// The refused input is a Json rather than a string because a client may have sent a number, as the
// 20260101 case does.
Json date_error(const char* field, Json input) {
    Json e = error({"body", field}, "invalid date format", "value_error.date");
    e["input"] = std::move(input);
    return e;
}

// The field a form puts the cursor back in: the one its first error is about.
TEST(FieldErrors, TheFirstErrorNamesTheFieldRefused) {
    // The field is the last name in the first error's location: body, members, 0, name gives name.
    // A location of body alone, a null location, an empty list and a plain text in place of the
    // list all give an empty string, never an exception.
    const std::pair<Json, std::string> cases[] = {
        {Json::array({error({"body", "land_area"}, "value is not a valid float", "type_error.float"),
                      error({"body", "head_name"}, "field required", "value_error.missing")}),
         "land_area"},
        {Json::array({error({"body", "members", 0, "name"}, "field required", "value_error.missing")}), "name"},
        {Json::array({error({"body"}, "value is not a valid dict", "type_error.dict")}), ""},
        {Json::array({error(Json(), "field required", "value_error.missing")}), ""},
        {Json::array(), ""},
        {Json("请求无效"), ""},
    };
    for (const auto& [errors, field] : cases) EXPECT_EQ(first_error_field(errors), field) << errors.dump();
}

// Three things decide the text: the path and field choose the label, the type chooses the rule,
// and the message supplies the limit. For example, a title with "at most 200 characters" under
// /api/notices becomes 标题不能超过 200 个字.
TEST(FieldErrors, EveryRuleReadsAsTheFormsLabelAndAChineseRule) {
    // The path is the one of the request, with its ids and query still in it; the mapping has to
    // find the form in spite of them.
    struct Case {
        const char* path;
        Json errors;
        const char* text;
    };
    // One code can need several words: name is 小组名称 under /api/groups, 网格名称 under /api/grids and
    // 姓名 under /api/residents. Some limits change the sentence too: a minimum length of 1 asks for
    // the field to be filled in, and a limit in bytes is worded apart from one in characters. In
    // the visit case the first and third errors are the same, so the text names each date once,
    // joined by ；.
    const Case cases[] = {
        {"/api/notices",
         {error({"body", "title"}, "ensure this value has at most 200 characters", "value_error.any_str.max_length")},
         "标题不能超过 200 个字"},
        {"/api/party_members/7",
         {error({"body", "join_date"}, "invalid date format", "value_error.date")},
         "入党日期请按 YYYY-MM-DD 填写"},
        {"/api/residents", {error({"body", "party_join_date"}, "invalid date format", "value_error.date")},
         "入党日期请按 YYYY-MM-DD 填写"},
        // The refused date, when named, tells a day that does not exist from text of another form.
        {"/api/residents/3/decease", {date_error("death_date", "2026-13-45")}, "去世日期无效：2026-13-45"},
        {"/api/residents/3/decease", {date_error("death_date", "2026-1-45")}, "去世日期请按 YYYY-MM-DD 填写"},
        {"/api/residents/3/decease", {date_error("death_date", 20260101)}, "去世日期请按 YYYY-MM-DD 填写"},
        {"/api/users", {error({"body", "password"}, "ensure this value has at least 6 characters", "value_error.any_str.min_length")},
         "密码至少 6 位"},
        {"/api/backups/x.vbak/restore",
         {error({"body", "password"}, "ensure this value has at least 6 characters", "value_error.any_str.min_length")},
         "备份密码至少 6 位"},
        {"/api/org", {error({"body", "village_name"}, "ensure this value has at least 1 characters", "value_error.any_str.min_length")},
         "请填写村名"},
        // One code, the word of each form.
        {"/api/groups/3", {error({"body", "name"}, "field required", "value_error.missing")}, "请填写小组名称"},
        {"/api/grids", {error({"body", "name"}, "field required", "value_error.missing")}, "请填写网格名称"},
        {"/api/residents", {error({"body", "name"}, "field required", "value_error.missing")}, "请填写姓名"},
        {"/api/portal/ledger/records/4", {error({"body", "note"}, "str type expected", "type_error.str")}, "摘要格式不正确"},
        {"/api/portal/reimburse/records", {error({"body", "note"}, "str type expected", "type_error.str")}, "备注格式不正确"},
        // Queries, path segments, lists, choices, numbers.
        {"/api/op_logs?page_size=201",
         {error({"query", "page_size"}, "ensure this value is less than or equal to 200", "value_error.number.not_le")},
         "每页条数不能大于 200"},
        {"/api/visits?page=0",
         {error({"query", "page"}, "ensure this value is greater than or equal to 1", "value_error.number.not_ge")},
         "页码不能小于 1"},
        {"/api/residents/x", {error({"path", "rid"}, "value is not a valid integer", "type_error.integer")}, "编号请填写整数"},
        {"/api/residents/0", {error({"path", "rid"}, "ensure this value is greater than 0", "value_error.number.not_gt")},
         "编号必须大于 0"},
        {"/api/attachments",
         {error({"body", "entity_id"}, "ensure this value is between 0 and 2147483647", "value_error.number.not_in_range")},
         "对象应在 0 到 2147483647 之间"},
        {"/api/recycle/restore", {error({"body", "ids"}, "ensure this value has at least 1 items", "value_error.list.min_items")},
         "所选记录至少选择一项"},
        {"/api/users", {error({"body", "role"}, "unexpected value; permitted: 'admin', 'staff', 'viewer'", "value_error.const")},
         "角色不在可选范围内"},
        {"/api/households/2/land-area", {error({"body", "land_area"}, "value is not a valid float", "type_error.float")},
         "户主耕地面积请填写数字"},
        {"/api/notices", {error({"body", "is_pinned"}, "value could not be parsed to a boolean", "type_error.bool")},
         "置顶请选择是或否"},
        {"/api/houses", {error({"body", "address"}, "ensure this value has at most 255 bytes", "value_error.any_str.max_length")},
         "地址太长，请删减（最多 255 字节）"},
        {"/api/notices", {error({"body", "content"}, "text may not contain NUL characters", "value_error.str.nul")},
         "内容含有无法保存的字符"},
        // A nested location is named by its field; an unknown field never shows its code.
        {"/api/yibao/capture", {error({"body", "pages", "fee_periods"}, "value is not a valid list", "type_error.list")},
         "查询结果格式不正确"},
        {"/api/notices", {error({"body", "colour_code"}, "ensure this value has at most 10 characters", "value_error.any_str.max_length")},
         "填写内容不能超过 10 个字"},
        // The body as a whole; the service's own Chinese check; repeats and several errors.
        {"/api/login", {error({"body"}, "field required", "value_error.missing")}, "请填写必填项"},
        {"/api/login", {error({"body", 12}, "JSON decode error", "value_error.jsondecode")}, "提交的内容格式不正确"},
        {"/api/residents", {error({"body", "id_card"}, "身份证号校验位不正确，请核对号码", "value_error.id_card")},
         "身份证号校验位不正确，请核对号码"},
        {"/api/visits",
         {error({"body", "visit_date"}, "invalid date format", "value_error.date"),
          error({"body", "next_follow_date"}, "invalid date format", "value_error.date"),
          error({"body", "visit_date"}, "invalid date format", "value_error.date")},
         "日期请按 YYYY-MM-DD 填写；下次跟进日期请按 YYYY-MM-DD 填写"},
        // Older answers without a type are read from their message.
        {"/api/residents", {Json{{"loc", {"body", "name"}}, {"msg", "Field required"}}}, "请填写姓名"},
    };
    for (const Case& c : cases) {
        // The path and the raw errors are printed with any failure in this round, which identifies
        // the case in a table without names.
        SCOPED_TRACE(c.path + std::string(" ") + c.errors.dump());
        const std::string text = field_errors_text(c.errors, c.path);
        EXPECT_EQ(text, c.text);
        // This guards the rule apart from the exact wording: an expected text that itself
        // contained a field code would fail here.
        EXPECT_TRUE(no_english(text));
    }
}

// The real service's 422 answers, through the client the pages call it with.
class ServiceFieldErrors : public ::testing::Test {
protected:
    // The service has to be declared before the client. Members are built in the order of
    // declaration, and the client's address needs the port of a running service; on the way out
    // the client goes first.
    ApiServer service;
    Api client{"http://127.0.0.1:" + std::to_string(service.port())};

    // GoogleTest builds a new fixture for each test, so the token is fetched from the service that
    // belongs to it. The admin account keeps missing rights from being the reason for a refusal.
    void SetUp() override { client.set_token(service.token(As::admin)); }

    // Runs a call that must be refused and returns the text a page would show. Any exception other
    // than ApiError passes through and fails the test.
    std::string refusal(const std::function<void()>& call) {
        try {
            call();
        } catch (const ApiError& e) {
            // The fatal ASSERT form can't be used in a function that returns a value. With EXPECT
            // a wrong status is recorded and the text is still returned for comparison.
            EXPECT_EQ(e.status(), 422);
            return e.what();
        }
        // The call went through. The empty result then fails the caller's comparison as well,
        // under the trace of its case.
        ADD_FAILURE() << "expected 422";
        return {};
    }
};

TEST_F(ServiceFieldErrors, RoutesAnswerTheClerkInChinese) {
    // The client is a parameter of the call, so the lambdas in the table capture nothing and the
    // test passes in the fixture's client.
    struct Case {
        const char* what;
        std::function<void(Api&)> call;
        const char* text;
    };
    // Several inputs sit just past a limit: 201 characters against 200, five against six, a page
    // size of 201 against 200. The join date 2020/13/01 has both slashes and a month 13, and the
    // form is what gets reported.
    const Case cases[] = {
        {"notice title",
         [](Api& a) { a.post("/api/notices", Json{{"title", std::string(201, 'x')}, {"content", "c"}}); },
         "标题不能超过 200 个字"},
        {"party member join date",
         [](Api& a) { a.post("/api/party_members", Json{{"name", "张三"}, {"join_date", "2020/13/01"}}); },
         "入党日期请按 YYYY-MM-DD 填写"},
        {"account password",
         [](Api& a) { a.post("/api/users", Json{{"username", "clerk9"}, {"password", "12345"}, {"role", "staff"}}); },
         "密码至少 6 位"},
        {"group without name", [](Api& a) { a.post("/api/groups", Json{{"code", "1"}}); }, "请填写小组名称"},
        {"visit date and follow-up",
         [](Api& a) {
             // Two dates fail in one request for different reasons: 昨天 has no date form, while
             // 2024-02-30 has the form but even a leap year has no such day. Both must come back
             // in a single text.
             a.post("/api/visits", Json{{"household_id", 1}, {"visit_date", "昨天"}, {"next_follow_date", "2024-02-30"}});
         },
         "日期请按 YYYY-MM-DD 填写；下次跟进日期无效：2024-02-30"},
        {"death date", [](Api& a) { a.post("/api/residents/1/decease", Json{{"death_date", "2026-13-45"}}); },
         "去世日期无效：2026-13-45"},
        {"op-log page size", [](Api& a) { a.get("/api/op_logs", {{"page_size", "201"}}); }, "每页条数不能大于 200"},
        {"resident id in the path", [](Api& a) { a.get("/api/residents/abc"); }, "编号请填写整数"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The error text is made inside the client from the service's answer, so this covers the
        // path from route to wording that the table above skips.
        const std::string text = refusal([&] { c.call(client); });
        EXPECT_EQ(text, c.text);
        EXPECT_TRUE(no_english(text)) << text;
    }
}

}  // namespace
}  // namespace vamor::client
