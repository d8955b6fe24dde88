// The backup document's text: rows written with the plain-ASCII shortcut read exactly as the JSON
// library writes them, whatever the values hold.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/admin/backup_file.hpp"

namespace vamor::api {
namespace {

// What the document held before the shortcut: dump(2), each line after the first indented more.
std::string reference(const Json& v, unsigned spaces) {
    const std::string text = v.dump(2, ' ', false, Json::error_handler_t::replace);
    std::string out;
    for (const char c : text) {
        out.push_back(c);
        if (c == '\n') out.append(spaces, ' ');
    }
    return out;
}

TEST(BackupDocumentText, RowsReadAsTheJsonLibraryWritesThem) {
    Json odd = Json::object();
    odd["id"] = 7;
    odd["name"] = "张三";
    odd["quote\"key"] = "say \"hi\"\\now";
    odd["ctl"] = std::string("tab\tline\nnul\0end", 16);
    odd["bad_utf8"] = std::string("ok\xff\xfe", 4);
    odd["del"] = "\x7f";
    odd["path"] = "C:\\dir\\file";
    odd["ratio"] = 0.1;
    odd["big"] = 18446744073709551615ull;
    odd["neg"] = -42;
    odd["none"] = nullptr;
    odd["yes"] = true;
    odd["empty"] = "";
    odd["list"] = Json::array({1, "二", Json::object()});
    odd["nested"] = Json{{"a", Json::array()}, {"b", "c"}};
    const std::vector<Json> values = {
        Json{{"id", 1}, {"body", std::string(1000, 'A')}}, odd, Json::object(), Json::array(), Json("plain"), Json("引号\""),
        Json(3.5), Json(nullptr)};
    for (const Json& v : values)
        for (const unsigned spaces : {0u, 2u, 6u}) {
            std::string out = "prefix";
            append_backup_json(out, v, spaces);
            EXPECT_EQ(out, "prefix" + reference(v, spaces)) << v.dump(-1, ' ', false, Json::error_handler_t::replace);
        }
}

}  // namespace
}  // namespace vamor::api
