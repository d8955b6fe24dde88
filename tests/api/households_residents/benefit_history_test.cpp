// Benefit periods over real HTTP: registered by hand with what the resident record supplies, a
// resident's periods with those of the household's allowances, the overall list with its filters
// and masking, changes, closing, deletion, and the backfill from the lists.
#include "common/clock.hpp"
#include "support/register_helpers.hpp"

namespace vamor::test {
namespace {

using BenefitHistoryTest = ApiTest;

// A full 18-character number and the form a viewer gets: the first four and last four characters
// stay and the ten between become asterisks, so the length is unchanged.
constexpr const char* kCard = "430102195001011234";
constexpr const char* kMasked = "4301**********1234";

// Writes the resident straight into the table, so a test controls each column without going
// through a route. The household is a Json so that nullptr can stand for a resident with none. The
// defaults give a living head of household.
std::int64_t person(const ApiServer& api, const std::string& name, const Json& household, const std::string& card,
                    const std::string& relation = "户主", const std::string& life = "在世") {
    return exec(api, "INSERT INTO residents(household_id, name, id_card, relation, life_status) VALUES(%s,%s,%s,%s,%s)",
                {household, name, card, relation, life});
}

// Writes a period directly, with nullable resident, household and dates, so a test can choose what
// links the row to a person. The type code is also stored as the label and the name is fixed to
// 某人, so tests on real labels must go through the route instead.
std::int64_t period(const ApiServer& api, const Json& resident, const Json& household, const std::string& card,
                    const std::string& type, const Json& start, const Json& end) {
    return exec(api,
                "INSERT INTO resident_benefits(resident_id, household_id, id_card, name, benefit_type, benefit_label, "
                "start_date, end_date, source) VALUES(%s,%s,%s,'某人',%s,%s,%s,%s,'manual')",
                {resident, household, card, type, type, start, end});
}

// The condition is pasted into the SQL as it stands, so pass only literals written in the tests.
// The default counts the whole table.
std::int64_t count(const ApiServer& api, const std::string& where = "1=1") {
    return api::json_int(value(api, "SELECT COUNT(*) FROM resident_benefits WHERE " + where));
}

// The request names only the resident and the type, so the name, number and household in the row
// must come from the resident record, and the label and unit from the type.
TEST_F(BenefitHistoryTest, CreateTakesWhatTheResidentRecordHolds) {
    const auto hid = make_household(api, "001", "张三");
    const auto rid = person(api, "张三", hid, kCard);
    // The amount comes as text and must be stored as the number 300.5. A blank start date turns
    // into today, while a blank year is stored as null.
    const auto r = api.post("/api/benefits", {{"resident_id", rid}, {"benefit_type", "dibao"}, {"amount", "300.5"},
                                              {"start_date", ""}, {"year", " "}},
                            As::staff);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto row = rows(api, "SELECT resident_id, household_id, id_card, name, benefit_label, unit, amount, start_date, "
                               "end_date, year, source FROM resident_benefits")[0];
    EXPECT_EQ(row["name"], "张三");
    EXPECT_EQ(row["id_card"], kCard);
    EXPECT_EQ(api::json_int(row["household_id"]), hid);
    EXPECT_EQ(row["benefit_label"], "低保");
    EXPECT_EQ(row["unit"], "元/月");
    EXPECT_DOUBLE_EQ(row["amount"].get<double>(), 300.5);
    EXPECT_EQ(row["start_date"], today_local());
    EXPECT_TRUE(row["end_date"].is_null());
    EXPECT_TRUE(row["year"].is_null());
    EXPECT_EQ(row["source"], "manual");
    EXPECT_EQ(op_log(api, "create", "resident_benefits")["detail"], "张三:低保");

    // A name is enough without a resident. A type code outside the known ones is accepted and gets
    // the general label 其他待遇.
    const auto custom = api.post("/api/benefits", {{"name", "李四"}, {"benefit_type", "自定义"}});
    ASSERT_EQ(custom.status, 200);
    EXPECT_EQ(value(api, "SELECT benefit_label FROM resident_benefits WHERE id=%s", {custom.json["id"]}), "其他待遇");

    // These bodies are well formed but name nobody who can be used, so they get 400 with a message
    // for the user. The test makes a single resident, so rid + 99 belongs to no one.
    const struct {
        Json body;
        int status;
        const char* detail;
    } refused[] = {
        {{{"name", " "}}, 400, "请填写姓名或选择居民"},
        {{{"resident_id", rid + 99}}, 400, "居民不存在"},
    };
    for (const auto& c : refused) {
        const auto bad = api.post("/api/benefits", c.body);
        EXPECT_EQ(bad.status, c.status) << c.body;
        EXPECT_EQ(bad.detail(), c.detail);
    }
    // Values that cannot be read as their field's kind give 422 instead: an amount in letters, a
    // thirteenth month, an id in words and a negative id.
    for (const Json& body : {Json{{"name", "x"}, {"amount", "abc"}}, Json{{"name", "x"}, {"start_date", "2024-13-01"}},
                             Json{{"name", "x"}, {"resident_id", "第一"}}, Json{{"name", "x"}, {"household_id", -2}}})
        EXPECT_EQ(api.post("/api/benefits", body).status, 422) << body;
    EXPECT_EQ(api.post("/api/benefits", {{"name", "x"}}, As::viewer).status, 403);
    // The two rows are the dibao period and the custom one, so none of the refused requests left
    // anything behind.
    EXPECT_EQ(count(api), 2);
}

// Each period tests one way of belonging to the resident: by resident id, by card number, or
// through the household. The dates are chosen so that sorting by start date alone would give
// another order than the expected one.
TEST_F(BenefitHistoryTest, AResidentsPeriodsIncludeTheHouseholdsAllowancesOpenOnesFirst) {
    const auto hid = make_household(api, "001", "张三");
    const auto rid = person(api, "张三", hid, kCard);
    const auto other = person(api, "李四", hid, "430102195001015678", "妻");
    const auto stranger = person(api, "王五", nullptr, "430102195001019999");
    // A negative argument goes forward, so this is a date one year ahead.
    const std::string future = years_ago(-1);
    const auto ended = period(api, rid, nullptr, kCard, "veteran", "2010-01-01", "2015-01-01");
    // Has no resident id, so the card number alone ties it to the resident.
    const auto by_card = period(api, nullptr, nullptr, kCard, "party", "2001-01-01", nullptr);
    // The reverse case: the card number is empty and only the resident id links the row.
    const auto ends_later = period(api, rid, nullptr, "", "other", "2020-01-01", future);
    // Belongs to another member but is listed, because dibao is an allowance of the whole
    // household. The veteran period of the same member below is personal and must stay out.
    const auto members_dibao = period(api, other, hid, "430102195001015678", "dibao", "2019-01-01", nullptr);
    period(api, other, hid, "430102195001015678", "veteran", "2019-01-01", nullptr);  // another member's own
    // The same household type, but for someone outside the household, so the type alone must not
    // bring it in.
    period(api, stranger, nullptr, "430102195001019999", "dibao", "2019-01-01", nullptr);

    const auto r = api.get("/api/residents/" + std::to_string(rid) + "/benefits");
    ASSERT_EQ(r.status, 200) << r.body;
    std::vector<std::int64_t> ids;
    for (const auto& item : r.json["items"]) ids.push_back(api::json_int(item["id"]));
    // Open periods come first, latest start first: 2020, 2019, 2001. The ended one started in
    // 2010, later than the 2001 one, yet goes last because it is over.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{ends_later, members_dibao, by_card, ended}));
    EXPECT_EQ(r.json["total"], 4);
    EXPECT_EQ(r.json["person"], (Json{{"id", rid}, {"name", "张三"}}));
    // An end date still ahead is enjoyed until it comes.
    EXPECT_EQ(r.json["items"][0]["status_text"], "享受中");
    EXPECT_EQ(r.json["items"][3]["status_text"], "已结束");
    EXPECT_EQ(r.json["items"][2]["id_card"], kCard);

    const auto masked = api.get("/api/residents/" + std::to_string(rid) + "/benefits?online=true", As::viewer);
    EXPECT_EQ(masked.json["items"][2]["id_card"], kMasked);
    EXPECT_EQ(api.get("/api/residents/9999/benefits").detail(), "居民不存在");
}

// The three rows cover the states an end date can give: none, today, and a year ahead. They share
// a name and a start date, so only the type, the number and the end date tell them apart.
TEST_F(BenefitHistoryTest, TheListFiltersByTextTypeAndStatus) {
    period(api, nullptr, nullptr, kCard, "dibao", "2019-01-01", nullptr);
    period(api, nullptr, nullptr, "430102195001015678", "dibao", "2019-01-01", today_local());
    period(api, nullptr, nullptr, "430102195001019999", "veteran", "2019-01-01", years_ago(-1));
    // A period ending today already counts as ended, so one row is 已结束 and two are 享受中. The type
    // 全部 and the unknown status 其他 narrow nothing and give all three. The text 5678 is in one
    // stored number, which staff-side callers may find by a part but a viewer may not.
    const struct {
        std::string query;
        As as;
        std::int64_t total;
    } cases[] = {
        {"", As::admin, 3},
        {"status=享受中", As::admin, 2},  // no end date, and one still ahead
        {"status=已结束", As::admin, 1},  // ended today
        {"benefit_type=dibao", As::admin, 2},
        {"benefit_type=全部&status=其他", As::admin, 3},
        {"q=5678", As::admin, 1},
        {"q=5678", As::viewer, 0},  // a masked number is found only whole
        {std::string("q=") + kCard, As::viewer, 1},
        {"q=某人&benefit_type=veteran", As::admin, 1},
    };
    for (const auto& c : cases) {
        const auto r = api.get("/api/benefits?" + c.query, c.as);
        ASSERT_EQ(r.status, 200) << c.query;
        EXPECT_EQ(r.json["total"], c.total) << c.query;
    }
    // Three rows at two a page leave one for the second page. It is the row inserted first, the
    // one holding kCard, and its number is masked in the list too.
    const auto page = api.get("/api/benefits?page=2&page_size=2", As::viewer);
    ASSERT_EQ(page.json["items"].size(), 1u);
    EXPECT_EQ(page.json["items"][0]["id_card"], kMasked);
    // The answer carries the known types as well, each code with its label and its unit.
    EXPECT_EQ(page.json["types"]["farm_subsidy"], (Json{"种田补贴", "元/年"}));
    EXPECT_EQ(api.get("/api/benefits?page_size=201").status, 422);
}

TEST_F(BenefitHistoryTest, UpdateCloseAndDelete) {
    const auto bid = period(api, nullptr, nullptr, kCard, "dibao", "2019-01-01", nullptr);
    const std::string path = "/api/benefits/" + std::to_string(bid);
    // An update replaces the editable fields as a whole: the start date is not sent, so the stored
    // 2019-01-01 becomes null. The name is trimmed, the label follows the new type, and the source
    // is kept.
    ASSERT_EQ(api.put(path, {{"name", " 改名 "}, {"benefit_type", "tekun"}, {"end_date", "2030-01-01"}}).status, 200);
    auto row = rows(api, "SELECT name, benefit_label, start_date, end_date, source FROM resident_benefits")[0];
    EXPECT_EQ(row, (Json{{"name", "改名"}, {"benefit_label", "特困救助"}, {"start_date", nullptr},
                         {"end_date", "2030-01-01"}, {"source", "manual"}}));
    // Clearing the end date is needed before closing, since close leaves an existing past date
    // alone.
    ASSERT_EQ(api.put(path, {{"name", "改名"}, {"end_date", nullptr}}).status, 200);  // reopened
    ASSERT_EQ(api.post(path + "/close", Json::object()).status, 200);
    EXPECT_EQ(value(api, "SELECT end_date FROM resident_benefits"), today_local());
    // Sets a past end date behind the route's back, so that the next close would be seen if it
    // moved the date to today.
    exec(api, "UPDATE resident_benefits SET end_date='2020-01-01'");
    ASSERT_EQ(api.post(path + "/close", Json::object()).status, 200);
    EXPECT_EQ(value(api, "SELECT end_date FROM resident_benefits"), "2020-01-01");
    EXPECT_EQ(api.post(path + "/close", Json::object(), As::viewer).status, 403);
    ASSERT_EQ(api.del(path).status, 200);
    // The log takes the name the row had when it was deleted, here the one set by the update.
    EXPECT_EQ(op_log(api, "delete", "resident_benefits")["detail"], "改名");
    // Once the row is gone, changing, closing and deleting must each report it as missing; a
    // second delete is not a silent success.
    for (const auto& r : {api.put(path, {{"name", "x"}}), api.post(path + "/close", Json::object()), api.del(path)}) {
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.detail(), "记录不存在");
    }
}

// Fills each source list with rows that differ in what they should yield, runs the backfill twice,
// and checks both the number of periods and the values carried over from each list.
TEST_F(BenefitHistoryTest, BackfillOpensWhatTheListsHoldOnce) {
    const auto hid = make_household(api, "001", "张三");
    const auto head = person(api, "张三", hid, kCard);
    person(api, "李四", hid, "430102195001015678", "妻");
    // A deceased member of the dibao household, who must get no period. With him the dibao count
    // would be three instead of two.
    person(api, "故人", hid, "430102195001010000", "父亲", "去世");
    exec(api, "INSERT INTO dibao_households(household_id, head_name, id_card, monthly_amount, start_date) "
              "VALUES(%s,'张三',%s,300,'2020-05-01')",
         {hid, kCard});
    exec(api, "INSERT INTO veterans(resident_id, name, id_card, discharge_date) VALUES(%s,'张三',%s,'1980-01-01')",
         {head, kCard});
    // Grade 二级 with a nursing amount opens three periods, while the 三级 row below opens one.
    // Neither person is in the residents table, so a list row is enough to open a period.
    exec(api, "INSERT INTO disabled_persons(name, id_card, disability_type, disability_level, nursing_amount) "
              "VALUES('赵六','430102195001011111','肢体','二级',80)");
    exec(api, "INSERT INTO disabled_persons(name, id_card, disability_level) VALUES('钱七','430102195001012222','三级')");
    exec(api, "INSERT INTO farm_subsidies(year, household_name, id_card, subsidy_amount) VALUES(2023,'孙八','430102195001013333',120)");
    exec(api, "INSERT INTO head_onecards(head_name, id_card, bank_account) VALUES('周九','430102195001014444','6222')");
    exec(api, "INSERT INTO party_members(name, id_card) VALUES('无号', '')");  // nobody to open a period for

    const auto first = api.post("/api/benefits/backfill", Json::object(), As::staff);
    ASSERT_EQ(first.status, 200) << first.body;
    // dibao: both living members; veteran; disabled 二级: three; 三级: one; farm; one-card.
    EXPECT_EQ(first.json["created"], 2 + 1 + 3 + 1 + 1 + 1);
    EXPECT_EQ(count(api), 9);
    // Both living members get the list's start date and the full monthly amount of 300, which is
    // not divided between them.
    EXPECT_EQ(count(api, "benefit_type='dibao' AND start_date='2020-05-01' AND amount=300 AND household_id IS NOT NULL"), 2);
    EXPECT_EQ(count(api, "benefit_type='veteran' AND start_date='1980-01-01'"), 1);
    EXPECT_EQ(count(api, "benefit_type='disabled_nursing' AND amount=80 AND category='二级'"), 1);
    // The farm list holds only a year, so 2023 gives the start date 2023-01-01 and is also written
    // into the category.
    EXPECT_EQ(count(api, "benefit_type='farm_subsidy' AND year=2023 AND start_date='2023-01-01' AND category='2023年度种田补贴'"), 1);
    // A one-card has no grade or year to show, so the category holds the bank account.
    EXPECT_EQ(count(api, "benefit_type='head_card' AND category='6222' AND benefit_label='一卡通（银行账号）'"), 1);
    // The reference begins with the name of the source table, and the two living members each have
    // a row pointing there.
    EXPECT_EQ(count(api, "source='import' AND source_ref LIKE 'dibao_households:%'"), 2);
    EXPECT_EQ(op_log(api, "create", "resident_benefits")["detail"], "backfill=9");

    // A second run over unchanged lists must create nothing, so staff can repeat the backfill
    // without doubling the periods.
    const auto second = api.post("/api/benefits/backfill", Json::object());
    EXPECT_EQ(second.json["created"], 0);
    EXPECT_EQ(count(api), 9);
    EXPECT_EQ(api.post("/api/benefits/backfill", Json::object(), As::viewer).status, 403);
}

}  // namespace
}  // namespace vamor::test
