/*
 * Checks the parts around a request without starting a server: masking of personal data, reading
 * of query and body values, the download header, route matching, password comparison and token
 * encoding. Each test calls the functions directly with literal input. Unreadable query words and
 * undecodable tokens come back as an empty optional, while a bad body ends in an HttpError with
 * status 422. Each test builds its own objects, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/auth/masking.hpp"
#include "api/auth/password.hpp"
#include "api/auth/tokens.hpp"
#include "api/web/body.hpp"
#include "api/web/http_error.hpp"
#include "api/web/reply.hpp"
#include "api/web/router.hpp"

namespace vamor {
namespace {

using web::HttpError;

// Texts of up to eight characters have no middle to hide and stay as they are. Longer ones get one
// star for each hidden character: 15 characters give 4 + 7 stars + 4.
TEST(Masking, IdCardKeepsFourAndFour) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"430102199001011234", "4301**********1234"},
        {"43010290010112X", "4301*******112X"},
        {"12345678", "12345678"},
        {"1234567", "1234567"},
        {"", ""},
        {"４３０１０２１９９００１０１１２３４", "４３０１**********１２３４"},  // counted in characters
    };
    for (const auto& c : cases) {
        EXPECT_EQ(auth::mask_id_card_text(c.in, false), c.out) << c.in;
        // With the second argument true the full text comes back unchanged.
        EXPECT_EQ(auth::mask_id_card_text(c.in, true), c.in);
    }
}

// The first three characters stay, then come four stars, then at most four from the end, fewer if
// needed to hide four. Ten characters leave 10 - 7 = 3 at the end, seven leave none, and six are
// not masked. The stars do not show the hidden count: the 13-character number hides six.
TEST(Masking, PhoneHidesAtLeastFourCharacters) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"13812345678", "138****5678"},
        {"0731-88881234", "073****1234"},
        {"123456", "123456"},
        {"1234567", "123****"},
        {"12345678", "123****8"},
        {"1234567890", "123****890"},
        {"电话一二三四五六七八", "电话一****六七八"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(auth::mask_phone_text(c.in, false), c.out) << c.in;
        EXPECT_EQ(auth::mask_phone_text(c.in, true), c.in);
    }
}

TEST(Masking, JsonValues) {
    EXPECT_EQ(auth::mask_phone(Json(nullptr), false), Json(nullptr));
    // A number is masked through its decimal text, so the result becomes a string; unmasked it
    // remains a number.
    EXPECT_EQ(auth::mask_phone(Json(13812345678LL), false), Json("138****5678"));
    EXPECT_EQ(auth::mask_phone(Json(13812345678LL), true), Json(13812345678LL));
    EXPECT_EQ(auth::mask_id_card(Json("430102199001011234"), false), Json("4301**********1234"));
}

TEST(QueryValues, BooleanWords) {
    for (const char* w : {"true", "1", "yes", "on", "TRUE", "Yes", " on "}) EXPECT_EQ(web::parse_bool_word(w), true) << w;
    for (const char* w : {"false", "0", "no", "off", "OFF", "No"}) EXPECT_EQ(web::parse_bool_word(w), false) << w;
    // An unknown word gives no value at all, which keeps it distinct from a valid "false".
    for (const char* w : {"", "2", "t", "y", "maybe", "truee"}) EXPECT_EQ(web::parse_bool_word(w), std::nullopt) << w;
}

TEST(QueryValues, Integers) {
    EXPECT_EQ(web::parse_int_text("42"), 42);
    EXPECT_EQ(web::parse_int_text(" -7 "), -7);
    EXPECT_EQ(web::parse_int_text("+3"), 3);
    // Trailing characters spoil the whole text, and a number beyond the integer range is refused,
    // not clamped.
    for (const char* w : {"", "1.5", "abc", "12a", "-", "99999999999999999999"})
        EXPECT_EQ(web::parse_int_text(w), std::nullopt) << w;
}

TEST(ContentDisposition, AsciiFallbackAndUtf8Name) {
    EXPECT_EQ(web::content_disposition("report.xlsx"),
              "attachment; filename=\"report.xlsx\"; filename*=UTF-8''report.xlsx");
    // The plain name gets one underscore for each character outside ASCII, here two, while the
    // UTF-8 name encodes all three bytes of each.
    EXPECT_EQ(web::content_disposition("户籍 2024.xlsx"),
              "attachment; filename=\"__ 2024.xlsx\"; filename*=UTF-8''%E6%88%B7%E7%B1%8D%202024.xlsx");
    // Quotes, backslashes and line breaks can never end the value or the header.
    EXPECT_EQ(web::content_disposition("a\"b\\c\r\nd"), "attachment; filename=\"a_b_c__d\"; filename*=UTF-8''a%22b%5Cc%0D%0Ad");
}

// Reading a bad field does not throw; the error is stored and done reports all of them together,
// so a client learns of every problem in one answer.
TEST(Body, FieldsConvertAndCollectErrors) {
    const auto body = web::Body::parse(R"({"name":"张三","age":"42","score":3,"flag":"yes","note":null,"bad":[1]})");
    web::Fields f(body);
    EXPECT_EQ(f.text("name"), "张三");
    EXPECT_EQ(f.integer("age"), 42);
    EXPECT_EQ(f.number("score"), 3.0);
    EXPECT_TRUE(f.boolean("flag"));
    EXPECT_EQ(f.opt_text("note"), std::nullopt);
    // A field set to null is present, which is why text on it later reports a null that is not
    // allowed and not a missing field.
    EXPECT_TRUE(f.has("note"));
    EXPECT_FALSE(f.has("absent"));
    EXPECT_EQ(f.text("absent", "默认"), "默认");
    // Must come before the three failing reads below, because each of them adds an error.
    EXPECT_TRUE(f.ok());
    f.text("bad");
    f.integer("missing");
    f.text("note");
    try {
        f.done();
        FAIL() << "no 422";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.status(), 422);
        // ASSERT stops here on a wrong count, before the entries are indexed. They stand in the
        // order of the reads: bad, missing, note.
        ASSERT_EQ(e.detail().size(), 3u);
        EXPECT_EQ(e.detail()[0]["loc"], Json::array({"body", "bad"}));
        EXPECT_EQ(e.detail()[0]["type"], "type_error.str");
        EXPECT_EQ(e.detail()[1]["msg"], "field required");
        EXPECT_EQ(e.detail()[2]["type"], "type_error.none.not_allowed");
    }
}

TEST(Body, TextWithANulCharacterIsAFieldError) {
    const auto body = web::Body::parse(R"({"a":"abc\u0000xyz","b":"\u0000","c":"ok"})");
    web::Fields f(body);
    // Required and optional reads both refuse the character, and a good field can still be read
    // after them.
    f.text("a");
    f.opt_text("b");
    EXPECT_EQ(f.text("c", ""), "ok");
    try {
        f.done();
        FAIL() << "no 422";
    } catch (const HttpError& e) {
        ASSERT_EQ(e.detail().size(), 2u);
        for (const auto& err : e.detail()) EXPECT_EQ(err["type"], web::kNulType);
        EXPECT_EQ(e.detail()[0]["loc"], Json::array({"body", "a"}));
    }
}

TEST(Body, RefusesWhatCannotBeParsedSafely) {
    // Far beyond the depth limit, this must end in a 422 and not exhaust the stack of a recursive
    // parser.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string just_deep_enough = std::string(web::kMaxJsonDepth, '[') + std::string(web::kMaxJsonDepth, ']');
    // The other inputs are a cut-off object, a byte that is not UTF-8, and numbers too large for a
    // double.
    for (const std::string& raw : {std::string("{\"a\":"), std::string("{\"a\":\"\xff\"}"), deep,
                                   std::string("{\"a\":1e309}"), std::string("[-1e309]")}) {
        try {
            web::Body::parse(raw);
            ADD_FAILURE() << "accepted " << raw.substr(0, 20);
        } catch (const HttpError& e) {
            EXPECT_EQ(e.status(), 422) << raw.substr(0, 20);
        }
    }
    // Exactly kMaxJsonDepth levels are still accepted, so the limit itself is allowed.
    EXPECT_NO_THROW(web::Body::parse(just_deep_enough));
    // Brackets inside a string do not count, even after an escaped quote. The real nesting is
    // object, array, object: 3.
    EXPECT_EQ(web::json_nesting_depth(R"({"a":"[[[{{{\"]]]","b":[{}]})"), 3);
    // An empty body is not a parse error but counts as absent.
    EXPECT_FALSE(web::Body::parse("").present());
}

TEST(Router, OrderParamsAndMethods) {
    web::Router r;
    r.add("GET", "/api/houses/map", [&](web::Request&) -> web::Reply { return Json(1); });
    r.add("GET", "/api/houses/{hid}", [&](web::Request&) -> web::Reply { return Json(2); });
    r.add("PUT", "/api/houses/{hid}/location", [&](web::Request&) -> web::Reply { return Json(3); });
    // A parameter must fill a whole path segment, so "x{id}" is refused when the route is added.
    EXPECT_THROW(r.add("GET", "/api/x{id}", nullptr), std::invalid_argument);

    auto m = r.match("GET", "/api/houses/map");
    ASSERT_TRUE(m.handler);
    // The pattern with {hid} would fit this path too; empty parameters show that the literal route
    // was chosen.
    EXPECT_TRUE(m.params.empty());
    // HEAD has no route of its own and is answered by the GET handler.
    m = r.match("HEAD", "/api/houses/17");
    ASSERT_TRUE(m.handler);
    EXPECT_EQ(m.params, (web::Request::PathParams{{"hid", "17"}}));
    m = r.match("GET", "/api/houses/17/location");
    EXPECT_FALSE(m.handler);
    // The path exists for PUT only. path_known lets a caller tell a wrong method from an unknown
    // path.
    EXPECT_TRUE(m.path_known);
    // An empty segment cannot serve as the value of {hid}, so the path counts as unknown.
    m = r.match("GET", "/api/houses//location");
    EXPECT_FALSE(m.path_known);
    EXPECT_FALSE(r.match("GET", "/api/houses/").path_known);
}

// Two texts are one password exactly when bcrypt says so: blanks count, and only the first 72
// bytes are read (a 71-byte password still differs from itself with one more byte).
TEST(Passwords, SameWhereBcryptAgrees) {
    // The z is byte 72, the last one bcrypt reads. Adding "tail" therefore changes nothing, while
    // dropping the z does.
    const std::string long_one = std::string(71, 'y') + "z";
    const struct {
        std::string stored;
        std::vector<std::string> typed;
    } cases[] = {
        {"Admin#2024", {"Admin#2024", "Admin#2024 ", "admin#2024"}},
        {long_one, {long_one + "tail", std::string(71, 'y')}},
    };
    for (const auto& c : cases) {
        const std::string hash = auth::hash_password(c.stored);
        // The expected answer comes from bcrypt itself, so same_password is held to agree with it
        // and not with a fixed list.
        for (const auto& typed : c.typed)
            EXPECT_EQ(auth::same_password(typed, c.stored), auth::verify_password(typed, hash)) << typed;
    }
    // The explicit length keeps the bytes after the NUL, which a C string would lose, leaving just
    // "Admin".
    EXPECT_FALSE(auth::same_password(std::string("Admin\0#2024", 11), "Admin"));  // never a password
}

TEST(Tokens, Base64UrlRoundTrip) {
    // Lengths 0 to 4 cover each remainder modulo 3, where the encoded tail differs. The last text
    // needs its length because it holds a zero byte.
    for (const std::string& s : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                                std::string("foob"), std::string("\xff\xfe\x00\x01", 4)})
        EXPECT_EQ(auth::base64url_decode(auth::base64url_encode(s)), s);
    // The 16 bits split into 62, 63 and a padded 60, which give -, _ and 8, with no = at the end.
    EXPECT_EQ(auth::base64url_encode("\xfb\xff"), "-_8");
    // One character carries six bits, too few for a byte.
    EXPECT_EQ(auth::base64url_decode("a"), std::nullopt);
    // The + and / belong to the standard alphabet and are refused here.
    EXPECT_EQ(auth::base64url_decode("a+b/"), std::nullopt);
}

}  // namespace
}  // namespace vamor
