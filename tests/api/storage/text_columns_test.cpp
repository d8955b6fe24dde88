// Text the database cannot hold whole, sent through the routes that write it: longer than its
// column, or holding a NUL character. Every route answers 422 naming the field and stores nothing,
// on SQLite (which would store any length) as on MySQL (which refuses or cuts).
#include "api/storage/text_columns.hpp"
#include "support/register_helpers.hpp"

namespace vamor::test {
namespace {

using TextColumnsTest = ApiTest;

// Counts units, not bytes: 65 times 字 is 65 characters but 195 bytes in UTF-8. The tests need that
// difference to tell limits in characters from limits in bytes.
std::string repeat(std::string_view unit, std::size_t n) {
    std::string out;
    out.reserve(unit.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

// The table name is joined into the statement as it is, so pass fixed names only.
std::int64_t count(const ApiServer& api, const std::string& table) {
    return api::json_int(value(api, "SELECT COUNT(*) FROM " + table));
}

struct WriteCase {
    const char* name;
    const char* method;
    std::string path;
    Json body;            // the field under test is added to it
    std::string field;    // as the form sends it, and as the 422 names it
    // Not necessarily the table that has the column. An update adds no row to its own table, so
    // the resident remark case watches change_logs instead, and the veteran section watches
    // residents, where the first half of a partly stored form would show.
    std::string table;    // where a stored row would appear
    std::string too_long; // one character (or byte, for text columns) more than the column takes
};

TEST_F(TextColumnsTest, EveryWritingRouteRefusesTextItsColumnCannotHold) {
    const auto hid = make_household(api, "101", "王五");
    const auto rid = make_resident(api, hid, "李四");
    // 195 bytes, but one character over the limit.
    const std::string long_chars = repeat("字", 65);   // varchar(64): counted in characters
    const std::string long_text = repeat("a", 65536);  // text: 65,535 bytes
    // Most values are just past the edge, such as 65 characters for 64 or 65,536 bytes for 65,535.
    // The resident's name and phone go far beyond it, so that large bodies also end in a plain
    // 422.
    const std::vector<WriteCase> cases = {
        {"resident name", "POST", "/api/residents", {{"gender", "男"}}, "name", "residents", repeat("名", 1000000)},
        {"resident phone", "POST", "/api/residents", {{"name", "张三"}}, "phone", "residents", repeat("1", 200000)},
        {"resident remark", "PUT", "/api/residents/" + std::to_string(rid), {{"name", "李四"}}, "remark", "change_logs",
         long_text},
        {"veteran section of the resident form", "POST", "/api/residents", {{"name", "张三"}, {"is_veteran", true}},
         "veteran_rank_title", "residents", long_chars},
        {"house address", "POST", "/api/houses", Json::object(), "address", "houses", repeat("路", 256)},
        {"household remark", "POST", "/api/households", {{"household_no", "102"}}, "remark", "households", long_text},
        {"group leader", "POST", "/api/groups", {{"name", "一组"}}, "leader_name", "village_groups", long_chars},
        {"visit result", "POST", "/api/visits", {{"household_id", hid}, {"visit_date", "2024-05-01"}}, "result",
         "visit_records", long_text},
        {"veteran remark", "POST", "/api/veterans", {{"resident_id", rid}}, "remark", "veterans", long_text},
        {"account display name", "POST", "/api/users", {{"username", "alice"}, {"password", "secret1"}},
         "display_name", "users", long_chars},
    };
    for (const bool nul : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (nul ? " with NUL" : " too long"));
            // Taken anew for each case, since the tables already hold the rows made at the start.
            const auto before = count(api, c.table);
            Json body = c.body;
            // The length 7 is needed: 王 and 五 take three bytes each and the NUL one. Without it
            // the string would end at the NUL and the test would send a valid value.
            body[c.field] = nul ? std::string("王\0五", 7) : c.too_long;
            const auto r = api.send(c.method, c.path, body.dump());
            // Only the start of the body is printed, to keep a failure readable. The test stops
            // here on another status, since the lines below index into the error list.
            ASSERT_EQ(r.status, 422) << r.body.substr(0, 300);
            ASSERT_TRUE(r.json["detail"].is_array()) << r.body.substr(0, 300);
            EXPECT_EQ(r.json["detail"][0]["loc"], Json::array({"body", c.field}));
            EXPECT_EQ(r.json["detail"][0]["type"], nul ? "value_error.str.nul" : "value_error.any_str.max_length");
            EXPECT_EQ(count(api, c.table), before);
        }
    }
    // An overwritten remark would not change the number of residents, so the column itself is
    // read.
    EXPECT_EQ(value(api, "SELECT remark FROM residents WHERE id=%s", {rid}), nullptr);
    // Text that fills its column exactly is stored whole.
    const auto fits = api.post("/api/residents", {{"name", repeat("名", 64)}, {"phone", repeat("1", 64)}});
    ASSERT_EQ(fits.status, 200) << fits.body.substr(0, 300);
    // 64 characters of three bytes are 192 bytes, which shows that the limit of a varchar is not
    // applied to bytes.
    EXPECT_EQ(value(api, "SELECT name FROM residents WHERE id=%s", {fits.json["id"]}), repeat("名", 64));
}

TEST_F(TextColumnsTest, UploadFieldsAreHeldToTheirColumnsToo) {
    // The eight-byte PNG signature alone; the accepted upload at the end shows that this is enough
    // content for the route.
    const std::string file = "\x89PNG\r\n\x1a\n";
    const auto upload = [&](const std::string& category) {
        httplib::MultipartFormDataItems form = {{"entity_type", "resident", "", ""},
                                                {"entity_id", "1", "", ""},
                                                {"category", category, "", ""},
                                                {"file", file, "a.png", "image/png"}};
        return api.client(As::admin)->Post("/api/attachments", form);
    };
    // Ten bytes: 证件 takes six, the NUL one and 照 three. As above, the explicit length keeps what
    // follows the NUL.
    for (const std::string& category : {std::string("证件\0照", 10), repeat("类", 65)}) {
        const auto r = upload(category);
        // The client's result is empty when no answer came, so it has to be checked before it is
        // dereferenced.
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 422) << r->body;
    }
    EXPECT_EQ(count(api, "attachments"), 0);
    // The same form with a short category is accepted, so the category alone caused the refusals.
    const auto ok = upload("证件照");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200) << ok->body;
}

TEST_F(TextColumnsTest, LimitsComeFromTheBaseSchemaAndFromTablesTheServiceAdds) {
    // The lambda below reads through this block's connection, so the block has to live until the
    // last lookup.
    auto block = api.storage().block();
    // Does nothing when the table is already there, so the lookup works in either case.
    exec(api, "CREATE TABLE IF NOT EXISTS party_branches (id INTEGER PRIMARY KEY, name VARCHAR(100) NOT NULL DEFAULT '')");
    const auto limit = [&](const char* table, const char* column) {
        // An unknown limit becomes a default TextLimit, so a missing column shows up as a failed
        // comparison and not as access to an empty optional.
        return db::column_text_limit(block.conn(), table, column).value_or(db::TextLimit{});
    };
    EXPECT_EQ(limit("residents", "name").max_chars, 64u);
    EXPECT_EQ(limit("residents", "remark").max_bytes, 65535u);
    EXPECT_EQ(limit("change_logs", "old_value").max_chars, 500u);
    EXPECT_EQ(limit("party_branches", "name").max_chars, 100u);
    // A column that holds no text has no limit at all, which is an empty result and not a limit of
    // zero.
    EXPECT_FALSE(db::column_text_limit(block.conn(), "residents", "household_id"));
}

TEST(TextLimits, ColumnTypesAsMysqlWritesThem) {
    using db::TextLimit;
    // The two helpers read different fields: char and varchar lengths count characters, while the
    // text types are limited in bytes. Case does not matter in the type's name.
    const auto chars = [](const char* type) { return db::text_limit_of_type(type).value_or(TextLimit{}).max_chars; };
    const auto bytes = [](const char* type) { return db::text_limit_of_type(type).value_or(TextLimit{}).max_bytes; };
    EXPECT_EQ(chars("varchar(64)"), 64u);
    EXPECT_EQ(chars("VARCHAR(100)"), 100u);
    EXPECT_EQ(chars("char(8)"), 8u);
    EXPECT_EQ(bytes("text"), 65535u);
    EXPECT_EQ(bytes("TEXT"), 65535u);
    EXPECT_EQ(bytes("tinytext"), 255u);
    // 2^24 - 1, as the smaller types have 2^8 - 1 and 2^16 - 1.
    EXPECT_EQ(bytes("mediumtext"), 16777215u);
    // Parentheses alone do not make a length: the 16 in decimal(16,6) must not be taken for one.
    // For longtext no limit is reported, so its values are not restricted by this check.
    for (const char* none : {"int", "int unsigned", "datetime", "decimal(16,6)", "longtext", "INTEGER", ""})
        EXPECT_FALSE(db::text_limit_of_type(none)) << none;
}

}  // namespace
}  // namespace vamor::test
