// The check page's access to the medical-insurance result store, against the real data service on
// loopback: capture, list and detail, preferences, the workbook export, the refusals the service
// answers and the ones the client makes itself, and the switch that keeps the store out of the
// Windows 7 variant.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "client/pages/insurance/yibao_check.hpp"
#include "common/text.hpp"
#include "platform/atomic_file.hpp"
#include "support/api_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/test_storage.hpp"
#include "support/xlsx_files.hpp"

namespace vamor::client::yibao_check {
namespace {
namespace fs = std::filesystem;
using test::ApiServer;
using test::As;
using test::ScopedEnv;

// The masks expected below follow from this number: its first four and last four digits stay. The
// other number ends in X, so a letter also makes the trip through the store and the workbook.
constexpr const char* kCard = "430102199001011234";
constexpr const char* kOther = "43010219850202567X";

// The keys are the Chinese column titles that the service reads its summary from, so a changed key
// here would empty fields such as `insure_place`.
Json insure_row(const std::string& status, const std::string& place, const std::string& unit = "幸福村委会") {
    return Json{{"险种名称", "城乡居民基本医疗保险"}, {"人员参保状态", status}, {"参保地", place}, {"参保单位", unit}};
}

// The resident id is 7 for each bundle, whatever the number. Tests that depend on the resident id
// build their `CaptureBundle` themselves.
CaptureBundle bundle(const std::string& card, Json pages, const std::string& name = "张三") {
    return CaptureBundle{"7", name, card, "一组", "13800001111", std::move(pages)};
}

// The Chinese text of the failure `call` throws; "" when it throws none.
template <class F>
std::string failure_of(F&& call) {
    // Another type of exception passes through and fails the test, so a crash in the client is not
    // mistaken for a refusal.
    try {
        call();
    } catch (const ClientError& e) {
        return e.what();
    }
    return {};
}

// The order of the members matters. The environment is set before the service starts, and the
// clients come after the service because `base()` needs its port. gtest builds a new fixture for
// each test, so stored persons do not carry over.
class YibaoStore : public ::testing::Test {
protected:
    ScopedEnv site{"VAMOR_YIBAO_SITE", "https://query.example.test/"};
    ScopedEnv win7{"VAMOR_WIN7", std::nullopt};
    ApiServer service;
    // One client per role, each signed in once.
    Api staff{base()}, viewer{base()}, anon{base()};

    YibaoStore() {
        // `anon` gets no token on purpose; it stands for a client that is not signed in.
        staff.set_token(service.token(As::staff));
        viewer.set_token(service.token(As::viewer));
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(service.port()); }
    // Asks the service directly and not through the client under test, so it still counts when the
    // client refuses to work. An answer without a total gives -1, which cannot pass for an empty
    // store.
    std::int64_t persons_stored() {
        return service.get("/api/yibao/persons?light=1").json.value("total", std::int64_t{-1});
    }
};

TEST_F(YibaoStore, CaptureThenListDetailAndPreview) {
    ensure_schema(staff);
    EXPECT_EQ(list_persons(staff), Json::array());

    // The third insurance row has a blank status and is not stored, so the count below is 2. The
    // 暂停 row stands before the 正常 one to show that the summary does not simply take the first.
    const Json pages{{"insure", {insure_row("暂停", "长沙"), insure_row("正常", "株洲", "株洲市某公司"), insure_row(" ", "空")}},
                     {"resident_fee", {Json{{"费款所属期", "2023年1月至2024年12月"}, {"个人实缴金额", "380"}, {"财政补助金额", "670"}}}},
                     {"national_insure", Json::array()}};
    const Json saved = save_capture_bundle(staff, bundle(kCard, pages));
    EXPECT_EQ(saved["status"], "已收录");
    EXPECT_EQ(saved["counts"], (Json{{"insure", 2}, {"resident_fee", 1}, {"national_insure", 0}}));

    const Json listed = list_persons(staff);
    ASSERT_EQ(listed.size(), 1u);
    const Json& p = listed[0];
    EXPECT_EQ(p["id"], saved["person_id"]);
    EXPECT_EQ(p["id_card"], kCard);
    // The summary takes the place from the 正常 row, though it comes second. `fee_periods` keeps the
    // end of the period: 2023年1月至2024年12月 becomes 202412.
    for (const auto& [key, want] : std::vector<std::pair<const char*, const char*>>{
             {"status", "已收录"}, {"insure_status", "正常"}, {"insure_place", "株洲"}, {"fee_periods", "202412"},
             {"personal_pay", "380"}, {"fiscal_sub", "670"}, {"national_status", ""}})
        EXPECT_EQ(p[key], want) << key;
    // The unit comes from the same row as the rest of the summary. The text is shorter than 80
    // characters, so nothing is cut.
    EXPECT_EQ(page_preview(p, 80), "参保2条·缴费1条·全国0条；单位：株洲市某公司");

    // The spaces around the number are trimmed before the lookup.
    const Json detail = get_person_by_id_card(staff, std::string("  ") + kCard + " ");
    EXPECT_EQ(detail["person"]["name"], "张三");
    EXPECT_EQ(detail["person"]["resident_id"], "7");
    ASSERT_EQ(detail["pages"]["insure"].size(), 2u);
    EXPECT_EQ(detail["pages"]["insure"][1]["参保地"], "株洲");
    EXPECT_EQ(detail["pages"]["resident_fee"][0]["费款所属期"], "2023年1月至2024年12月");

    // A later capture that finds nothing removes the stored rows and says "查无".
    const Json none = save_capture_bundle(staff, bundle(kCard, Json::object()));
    // The person's id stays the same: a new capture updates the person and does not add a second
    // one.
    EXPECT_EQ(none["status"], "查无");
    EXPECT_EQ(none["person_id"], saved["person_id"]);
    const Json after = list_persons(staff);
    EXPECT_EQ(after[0]["insure_place"], "");
    EXPECT_EQ(page_preview(after[0]), "未查到参保信息");
    EXPECT_EQ(get_person_by_id_card(staff, kCard)["pages"]["insure"], Json::array());
}

TEST_F(YibaoStore, LookupsOfUnknownBlankAndOddNumbers) {
    // The two answers differ. An unknown number gives a null person with empty pages, while a
    // blank number gives null as a whole.
    EXPECT_EQ(get_person_by_id_card(staff, kOther), (Json{{"person", nullptr}, {"pages", Json::object()}}));
    EXPECT_TRUE(get_person_by_id_card(staff, " \t ").is_null());

    // Numbers as typed by hand: each finds its own person, never another route or another person.
    const std::vector<std::string> odd = {"4301/0219", "43%2F01?x#y", "..", "43 01+02&a=b"};
    // Each number is also stored as the 参保地 of its own row, so the lookup below can prove that
    // person and pages belong together. Characters such as / ? # % and + have a meaning in a URL
    // and must reach the service as plain text.
    for (const auto& card : odd) save_capture_bundle(staff, bundle(card, {{"insure", {insure_row("正常", card)}}}, "怪号"));
    for (const auto& card : odd) {
        const Json found = get_person_by_id_card(staff, card);
        ASSERT_TRUE(found["person"].is_object()) << card;
        EXPECT_EQ(found["person"]["id_card"], card);
        EXPECT_EQ(found["pages"]["insure"][0]["参保地"], card);
    }
    // One digit away from a stored number finds nobody, so a lookup does not settle for a near
    // match.
    EXPECT_TRUE(get_person_by_id_card(staff, "4301/0218")["person"].is_null());
}

TEST_F(YibaoStore, ViewersGetMaskedNumbersAndCannotWrite) {
    save_capture_bundle(staff, bundle(kCard, {{"insure", {insure_row("正常", "长沙")}}}));
    const Json listed = list_persons(viewer);
    ASSERT_EQ(listed.size(), 1u);
    // The mask keeps four characters at each end of the number. The phone keeps three at the front
    // and four at the back.
    EXPECT_EQ(listed[0]["id_card"], "4301**********1234");
    EXPECT_EQ(listed[0]["phone"], "138****1111");
    EXPECT_EQ(listed[0]["insure_place"], "长沙");
    // A viewer may ask with the plain number, but the answer is masked all the same.
    const Json detail = get_person_by_id_card(viewer, kCard);
    EXPECT_EQ(detail["person"]["id_card"], "4301**********1234");
    EXPECT_EQ(detail["person"]["phone"], "138****1111");

    // What a viewer sees can never be saved back as a person of its own.
    EXPECT_EQ(failure_of([&] { save_capture_bundle(staff, bundle("4301**********1234", Json::object())); }),
              "身份证号已脱敏，无法收录查询结果");
    EXPECT_EQ(persons_stored(), 1);

    // This number is not stored yet, so a save that slipped through would raise the count checked
    // below.
    EXPECT_EQ(failure_of([&] { save_capture_bundle(viewer, bundle(kOther, Json::object())); }), "只读账号无写权限");
    EXPECT_EQ(failure_of([&] { save_prefs(viewer, "https://x.test/", 3); }), "只读账号无写权限");
    EXPECT_EQ(persons_stored(), 1);
}

TEST_F(YibaoStore, AResidentsResultIsFoundByItsIdForEveryRole) {
    // Two residents whose numbers share the first and last four digits, and an older person
    // stored without a resident id.
    const std::string a = "430111198001010375", b = "430122199512120375", older = "430102195001011234";
    // The three places differ, so the place alone tells whose result was found.
    save_capture_bundle(staff, CaptureBundle{"11", "甲", a, "一组", "", {{"insure", {insure_row("正常", "长沙")}}}});
    save_capture_bundle(staff, CaptureBundle{"12", "乙", b, "二组", "", {{"insure", {insure_row("正常", "株洲")}}}});
    save_capture_bundle(staff, CaptureBundle{"", "丙", older, "三组", "", {{"insure", {insure_row("正常", "湘潭")}}}});
    // The pages are empty when nobody is found, so the person is checked before the first row is
    // read.
    const auto place = [](const Json& found) {
        return found["person"].is_object() ? value_text(found["pages"]["insure"][0]["参保地"]) : std::string("none");
    };
    // `as` refers to the fixture's clients, which outlive this table.
    const struct {
        const char* what;
        const Api& as;
        std::string resident_id, id_card, place;
    } cases[] = {
        {"viewer, first", viewer, "11", "4301**********0375", "长沙"},
        {"viewer, second", viewer, "12", "4301**********0375", "株洲"},
        {"viewer, a resident with the same mask and nothing stored", viewer, "13", "4301**********0375", "none"},
        {"viewer, the older person: no masked match", viewer, "14", "4301**********1234", "none"},
        {"staff, second", staff, "12", b, "株洲"},
        {"staff, the older person by its number", staff, "14", older, "湘潭"},
        {"staff, no resident id known", staff, "", a, "长沙"},
    };
    // The older person can be found just by its plain number. A viewer has only the mask, which
    // proves nothing without a resident id, so the expected answer is "none".
    for (const auto& c : cases) EXPECT_EQ(place(get_person_of_resident(c.as, c.resident_id, c.id_card)), c.place) << c.what;
    // The service lists the persons of one resident.
    const Json of_b = list_persons(viewer, {.q = {}, .resident_id = "12", .light = true});
    ASSERT_EQ(of_b.size(), 1u);
    EXPECT_EQ(of_b[0]["name"], "乙");
    // A light list leaves out the summary of the stored pages, so a caller that needs
    // `insure_place` must ask for the full one.
    EXPECT_FALSE(of_b[0].contains("insure_place"));
}

TEST_F(YibaoStore, ServiceRefusalsBecomeTheirChineseTexts) {
    EXPECT_EQ(failure_of([&] { save_capture_bundle(staff, bundle("  ", Json::object())); }), "缺少身份证号");
    // A page must be a list. The refusal covers the whole bundle: no person is left behind without
    // its pages, as the count below shows.
    EXPECT_EQ(failure_of([&] { save_capture_bundle(staff, bundle(kCard, {{"insure", "不是列表"}})); }),
              "查询结果格式不正确");
    EXPECT_EQ(persons_stored(), 0);

    // The exact wording is left open. What counts is that there is a text and that the other two
    // calls give the same one.
    const std::string signed_out = failure_of([&] { list_persons(anon); });
    EXPECT_FALSE(signed_out.empty());
    EXPECT_EQ(failure_of([&] { load_prefs(anon); }), signed_out);
    EXPECT_EQ(failure_of([&] { ensure_schema(anon); }), signed_out);

    // Nothing is expected to listen on this port, so the connection itself fails and the client
    // has to supply the text.
    Api nowhere{"http://127.0.0.1:1"};
    EXPECT_EQ(failure_of([&] { list_persons(nowhere); }), "无法连接服务器，请检查网络与服务地址");
}

TEST_F(YibaoStore, PrefsRoundTripWithDefaultsAndClamping) {
    // The default is the site from the fixture's environment followed by a fixed path, so a change
    // to either shows up here.
    const std::string fallback = "https://query.example.test/hsa-gw/#/corp/query/synthesize/personSynthesizeInfo";
    EXPECT_EQ(DEFAULT_QUERY_URL(), fallback);
    // Read before anything is saved, so both values are defaults.
    const Prefs first = load_prefs(staff);
    EXPECT_EQ(first.query_url, fallback);
    EXPECT_EQ(first.auto_batch, 1);

    // Each case gives the values saved and the values read back. The batch is held between 1 and
    // 9999 (20000 becomes 9999, -5 becomes 1), the URL is trimmed, and a blank one brings back the
    // default.
    const std::vector<std::tuple<std::string, std::int64_t, std::string, std::int64_t>> cases = {
        {"  https://other.test/q  ", 10, "https://other.test/q", 10},
        {"", 0, fallback, 1},
        {"https://other.test/q", 20000, "https://other.test/q", 9999},
        {" ", -5, fallback, 1},
    };
    for (const auto& [url, batch, want_url, want_batch] : cases) {
        save_prefs(staff, url, batch);
        // Saved by one account and read by another: the preferences are shared, not kept per user.
        const Prefs p = load_prefs(viewer);
        EXPECT_EQ(p.query_url, want_url) << url << " " << batch;
        EXPECT_EQ(p.auto_batch, want_batch) << url << " " << batch;
    }
}

TEST_F(YibaoStore, ExportWritesTheServicesWorkbook) {
    const auto a = save_capture_bundle(staff, bundle(kCard, {{"insure", {insure_row("正常", "长沙")}}}))["person_id"].get<std::int64_t>();
    const auto b = save_capture_bundle(staff, bundle(kOther, {{"insure", {insure_row("正常", "湘潭")}}}, "李四"))["person_id"].get<std::int64_t>();
    test::TempDir dir;
    const fs::path file = dir.path() / "选中.xlsx";

    // The ids hold an unknown one and a repeat. The unknown one is skipped, while order and
    // repeats are kept, so the rows are b, a, b.
    export_selected(staff, {b, 999, a, b}, std::vector<std::string>{"insure"}, file);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // plain ID-card numbers inside
    auto sheets = test::read_back(platform::read_file(file));
    // The overview plus the one page asked for. This is checked first because `sheets[...]` would
    // quietly add an empty sheet under a missing name.
    ASSERT_EQ(sheets.size(), 2u);
    const auto& overview = sheets["人员总览"];
    // One heading row and three persons: four ids were asked for, less the unknown 999.
    ASSERT_EQ(overview.size(), 4u);
    EXPECT_EQ(overview[1][0], "李四");
    EXPECT_EQ(overview[2][0], "张三");
    EXPECT_EQ(overview[3][1], kOther);
    EXPECT_EQ(sheets["人员参保信息"].size(), 4u);

    // Every page when none is named; a viewer's workbook carries masked numbers.
    export_selected(viewer, {a}, std::nullopt, file);
    sheets = test::read_back(platform::read_file(file));
    // The overview and all three pages. The same path is used again, so the new workbook must
    // replace the first one.
    EXPECT_EQ(sheets.size(), 4u);
    EXPECT_EQ(sheets["人员总览"][1][1], "4301**********1234");

    // A refused export writes no file.
    const fs::path refused = dir.path() / "refused.xlsx";
    EXPECT_NE(failure_of([&] { export_selected(anon, {a}, std::nullopt, refused); }), "");
    EXPECT_FALSE(fs::exists(refused));

    // A file that cannot be written is reported and leaves nothing behind.
    const fs::path nowhere = dir.path() / "没有的文件夹" / "x.xlsx";
    // The parent folder does not exist. The export must report the path and must not create the
    // folder, which the next check confirms.
    EXPECT_EQ(failure_of([&] { export_selected(staff, {a}, std::nullopt, nowhere); }), "无法写入文件：" + nowhere.string());
    EXPECT_FALSE(fs::exists(nowhere.parent_path()));
}

TEST_F(YibaoStore, TheWindows7VariantLeavesTheStoreAlone) {
    // Saved before the switch is set, so one person is in the store and the count at the end has
    // something to compare with.
    save_capture_bundle(staff, bundle(kCard, Json::object()));
    // The clients were made before this line, so the switch has to be read at each call and not
    // when a client is built.
    ScopedEnv off{"VAMOR_WIN7", "1"};
    test::TempDir dir;
    const std::string text = "Win7 版不含湘医保核对";
    EXPECT_EQ(failure_of([&] { ensure_schema(staff); }), text);
    EXPECT_EQ(failure_of([&] { list_persons(staff); }), text);
    EXPECT_EQ(failure_of([&] { get_person_by_id_card(staff, kCard); }), text);
    EXPECT_EQ(failure_of([&] { save_capture_bundle(staff, bundle(kOther, Json::object())); }), text);
    EXPECT_EQ(failure_of([&] { export_selected(staff, {1}, std::nullopt, dir.path() / "x.xlsx"); }), text);
    EXPECT_EQ(failure_of([&] { load_prefs(staff); }), text);
    EXPECT_EQ(failure_of([&] { save_prefs(staff, "", 1); }), text);
    // Still 1, though a save for another number was tried above. The count does not go through the
    // client, so the switch does not affect it.
    EXPECT_EQ(persons_stored(), 1);
    EXPECT_FALSE(fs::exists(dir.path() / "x.xlsx"));
}

// The preview needs no service, so this test runs without the fixture.
TEST(YibaoPagePreview, ShortTextsOfAListedPerson) {
    const Json counted{{"status", "已收录"}, {"insure_rows", 1}, {"fee_rows", 3}, {"national_rows", 2}};
    // A blank `insure_unit` counts as missing, and the unit of the national page takes its place.
    Json with_national = counted;
    with_national["insure_unit"] = " ";
    with_national["national_unit"] = "全国单位";
    // Counts may arrive as text, and missing ones are 0 as long as another is present. With no
    // counts at all the preview is empty, and so it is for a value that is not an object.
    const std::vector<std::pair<Json, std::string>> cases = {
        {counted, "参保1条·缴费3条·全国2条"},
        {with_national, "参保1条·缴费3条·全国2条；单位：全国单位"},
        {Json{{"status", "查无"}}, "未查到参保信息"},
        {Json{{"status", " 未查询到人员信息 "}, {"insure_rows", 0}}, "未查到参保信息"},
        {Json{{"status", "待查"}}, ""},
        {Json{{"status", "已收录"}}, ""},  // a light row has no counts
        {Json{{"status", "已收录"}, {"insure_rows", "2"}}, "参保2条·缴费0条·全国0条"},
        {Json("张三"), ""},
        {Json(), ""},
    };
    for (const auto& [person, want] : cases) EXPECT_EQ(page_preview(person), want) << person.dump();

    Json long_unit = counted;
    long_unit["insure_unit"] = std::string(100, 'x');
    const std::string cut = page_preview(long_unit, 20);
    // The limit counts characters, not bytes, and includes the closing "…": 19 characters of text
    // plus the mark.
    EXPECT_EQ(u8_length(cut), 20u);
    EXPECT_TRUE(cut.ends_with("…"));
    // A limit of 0 means no cut: it gives the same length as 500, which this text does not reach.
    EXPECT_EQ(page_preview(long_unit, 0).size(), page_preview(long_unit, 500).size());
    EXPECT_EQ(page_preview(counted, 14), "参保1条·缴费3条·全国2条");  // exactly the limit: no cut
}

}  // namespace
}  // namespace vamor::client::yibao_check
