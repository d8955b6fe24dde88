// The five register special lists over real HTTP (list, search, masking, create, update, delete),
// the entitled-veteran list, and the list operations the resident and household forms call.
#include <chrono>

#include "api/households_residents/special_lists.hpp"
#include "common/clock.hpp"
#include "support/register_helpers.hpp"

namespace vamor::test {
namespace {

using SpecialListsTest = ApiTest;

// Eighteen digits, with the birth date at digits 7 to 14, here 1950-01-01. Two tests depend on its
// shape: the masking test expects the first and last four digits to stay visible, and the
// entitled-veteran test depends on that old birth year.
constexpr const char* kIdCard = "430102195001011234";
constexpr const char* kPhone = "13812345678";

// The defaults let a test name just the fields it varies. Designated initializers must follow
// declaration order, so moving a field can break callers. The Json fields can hold null, which a
// std::string could not.
struct Person {
    std::string name = "张三";
    std::string id_card = kIdCard;
    std::string phone = kPhone;
    Json gender = "男";
    Json birth_date = nullptr;
    Json household_id = nullptr;
};

// Writes the row with plain SQL instead of going through the residents endpoint, so a test can
// store values such as a null gender directly. The callers use the result as the new resident's
// id.
std::int64_t make_person(const ApiServer& api, const Person& p) {
    return exec(api,
                "INSERT INTO residents(name, id_card, phone, gender, birth_date, household_id) "
                "VALUES(%s,%s,%s,%s,%s,%s)",
                {p.name, p.id_card, p.phone, p.gender, p.birth_date, p.household_id});
}

std::string path(const std::string& kind, std::int64_t id) { return "/api/" + kind + "/" + std::to_string(id); }

// The table name is joined into the SQL text, since a name cannot be bound as a parameter. Pass
// names fixed in the test code.
std::int64_t count(const ApiServer& api, const std::string& table) {
    return api::json_int(value(api, "SELECT COUNT(*) FROM " + table));
}

// The stored name holds a quote, a comment mark, a tag and brackets. It has to arrive unchanged in
// both the veterans row and the operation log, which shows it is handled as data at each step.
TEST_F(SpecialListsTest, CreateCopiesTheResidentAndRefusesDuplicates) {
    const auto rid = make_person(api, {.name = "王<b>'; DROP TABLE veterans;--[exec x]", .gender = nullptr});
    // Name, number, phone and gender in the body all differ from the resident's, and none of them
    // may be stored. The service status does come from the body, trimmed and brought to its full
    // form: " 现役 " becomes 现役军人. The resident's null gender is stored as 未知.
    const auto r = api.post("/api/veterans",
                            {{"resident_id", rid},
                             {"name", "别人"},
                             {"id_card", "1"},
                             {"phone", "2"},
                             {"gender", "女"},
                             {"service_status", " 现役 "},
                             {"enlist_date", "1970-03-01"}},
                            As::staff);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto row =
        rows(api, "SELECT resident_id, name, id_card, phone, gender, service_status, enlist_date FROM veterans")[0];
    EXPECT_EQ(row, (Json{{"resident_id", rid},
                         {"name", "王<b>'; DROP TABLE veterans;--[exec x]"},
                         {"id_card", kIdCard},
                         {"phone", kPhone},
                         {"gender", "未知"},
                         {"service_status", "现役军人"},
                         {"enlist_date", "1970-03-01"}}));
    EXPECT_EQ(op_log(api, "create", "veterans")["detail"], "王<b>'; DROP TABLE veterans;--[exec x]");
    EXPECT_EQ(op_log(api, "create", "veterans")["target_id"], r.json["id"]);

    // A missing link and a link of 0 give the same message, while a nonzero id with no row gives a
    // different one. One resident exists at this point, so rid + 100 matches nobody, and no
    // household exists at all.
    const struct {
        std::string kind;
        Json body;
        const char* detail;
    } refused[] = {
        {"veterans", {{"resident_id", rid}}, "该居民已是军人，请勿重复添加"},
        {"disabled_persons", {{"name", "无人"}}, "请先选择户籍居民"},
        {"disabled_persons", {{"resident_id", 0}}, "请先选择户籍居民"},
        {"disabled_persons", {{"resident_id", rid + 100}}, "所选居民不存在"},
        {"dibao_households", {{"head_name", "无户"}}, "请先选择户籍户"},
        {"tekun_households", {{"household_id", 999}}, "所选户籍户不存在"},
    };
    for (const auto& c : refused) {
        const auto bad = api.post("/api/" + c.kind, c.body);
        EXPECT_EQ(bad.status, 400) << c.kind;
        EXPECT_EQ(bad.detail(), c.detail) << c.kind;
    }
    // The one row is the veteran created above, so none of the six refusals left anything behind.
    EXPECT_EQ(count(api, "veterans") + count(api, "disabled_persons") + count(api, "dibao_households") +
                  count(api, "tekun_households"),
              1);

    // A resident in the recycle bin can still be listed.
    exec(api, "UPDATE residents SET deleted_at=%s WHERE id=%s", {"2024-01-01 00:00:00", rid});
    EXPECT_EQ(api.post("/api/disabled_persons", {{"resident_id", rid}}).status, 200);
}

// A household's own head name beats the one in the body, but an empty head name gives way to it.
// Unlike the resident lists, the id card and phone come from the body, because these requests link
// a household and not a person.
TEST_F(SpecialListsTest, HouseholdListsTakeTheHeadNameAndTheBodysNumbers) {
    const auto named = make_household(api, "001", "李四");
    const auto unnamed = make_household(api, "002", "");
    // Form-style input is normalised on the way in: inner and outer spaces leave the id card and
    // its final x becomes X, the text "300" becomes a number, and an empty member count becomes 1.
    auto r = api.post("/api/dibao_households", {{"household_id", named},
                                                {"head_name", "别人"},
                                                {"id_card", " 4301 0219 9001 01123x "},
                                                {"phone", kPhone},
                                                {"monthly_amount", "300"},
                                                {"member_count", ""}});
    ASSERT_EQ(r.status, 200) << r.body;
    r = api.post("/api/tekun_households", {{"household_id", unnamed}, {"head_name", "写上的户主"}});
    ASSERT_EQ(r.status, 200) << r.body;

    const auto dibao = api.get("/api/dibao_households").json["items"][0];
    EXPECT_EQ(dibao["head_name"], "李四");
    EXPECT_EQ(dibao["id_card"], "43010219900101123X");
    EXPECT_EQ(dibao["member_count"], 1);
    // JSON comparison treats 300 and 300.0 as equal, so the next check alone would also pass for
    // an integer. The type needs its own check.
    EXPECT_TRUE(dibao["monthly_amount"].is_number_float());
    EXPECT_EQ(dibao["monthly_amount"], 300.0);
    EXPECT_EQ(api.get("/api/tekun_households").json["items"][0]["head_name"], "写上的户主");

    const auto again = api.post("/api/dibao_households", {{"household_id", named}});
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.detail(), "该户籍户已是低保户，请勿重复添加");
}

// PUT replaces and does not merge: a field left out of the body goes back to its default, even if
// an earlier request had set it. A caller that wants to keep a value must send it again.
TEST_F(SpecialListsTest, UpdateReplacesTheWholeRowOfAnExistingId) {
    const auto rid = make_person(api, {});
    const auto id =
        api.post("/api/veterans", {{"resident_id", rid}, {"military_type", "陆军"}}).json["id"].get<std::int64_t>();

    // military_type is left out here although the row was created with 陆军, so the update must
    // blank it.
    const Json full = {{"resident_id", rid}, {"name", "张三"},           {"id_card", kIdCard},   {"phone", kPhone},
                       {"gender", "男"},     {"service_status", "现役"}, {"rank_title", "上士"}};
    auto r = api.put(path("veterans", id), full, As::staff);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json, (Json{{"ok", true}}));
    // The same values again change no row: still a success on both backends.
    EXPECT_EQ(api.put(path("veterans", id), full).json, (Json{{"ok", true}}));
    auto row = rows(api, "SELECT service_status, rank_title, military_type FROM veterans")[0];
    EXPECT_EQ(row, (Json{{"service_status", "现役军人"}, {"rank_title", "上士"}, {"military_type", ""}}));

    // Left out: the model's defaults (the link too).
    ASSERT_EQ(api.put(path("veterans", id), {{"name", "只改名"}}).status, 200);
    // With no resident_id the link is cleared, and the name then comes from the body instead of
    // being copied from a resident. The status falls back to 退役军人, not to the 现役军人 stored before.
    row = rows(api, "SELECT resident_id, name, id_card, service_status FROM veterans")[0];
    EXPECT_EQ(row, (Json{{"resident_id", nullptr}, {"name", "只改名"}, {"id_card", ""}, {"service_status", "退役军人"}}));
    EXPECT_EQ(op_log(api, "update", "veterans")["target_id"], id);

    // A missing row is reported as 404 even when the body is empty, as in the tekun case, where no
    // household is given either. An unknown resident on an existing row is a 400.
    const struct {
        std::string path;
        Json body;
        int status;
        const char* detail;
    } refused[] = {
        {path("veterans", id + 1), full, 404, "军人不存在"},
        {path("tekun_households", 1), Json::object(), 404, "特困户不存在"},
        {path("veterans", id), {{"resident_id", rid + 50}, {"name", "x"}}, 400, "所选居民不存在"},
    };
    for (const auto& c : refused) {
        r = api.put(c.path, c.body);
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(r.detail(), c.detail) << c.path;
    }
    // The refused update carried the name "x"; the old name shows that nothing was written before
    // the resident check failed.
    EXPECT_EQ(value(api, "SELECT name FROM veterans WHERE id=%s", {id}), "只改名");

    // Month 13 and a resident id that is not a number are both reported in one answer, so detail
    // is a list of two entries here and not a message string. A path id that is not a number is
    // likewise a 422, not a 404.
    r = api.put(path("veterans", id), {{"enlist_date", "1970-13-01"}, {"resident_id", "x"}});
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(r.json["detail"].size(), 2u);
    EXPECT_EQ(api.put("/api/veterans/abc", full).status, 422);
}

// Follows one person through the life of the subsidies: grade 一级 opens a living and a nursing
// period, a change to 三级 ends both, and deleting the list row ends open disability periods that
// remain. Ending sets end_date and keeps the row as history.
TEST_F(SpecialListsTest, DisabilityGradeOpensAndEndsTheTwoSubsidies) {
    const auto hid = make_household(api, "001", "赵六");
    const auto rid = make_person(api, {.name = "赵六", .household_id = hid});
    // Queries again on each call, so it shows the state after the latest request. Ordering by
    // benefit_type puts disabled_living at index 0 and disabled_nursing at index 1, which the
    // checks below rely on.
    const auto periods = [&] {
        return rows(api,
                    "SELECT benefit_type, benefit_label, category, amount, unit, start_date, end_date, source, "
                    "source_ref, household_id FROM resident_benefits WHERE resident_id=%s ORDER BY benefit_type",
                    {rid});
    };
    // Just the nursing amount is sent. The living period must still open, with amount 0.0, and the
    // padded grade is stored trimmed as its category.
    const auto id =
        api.post("/api/disabled_persons", {{"resident_id", rid}, {"disability_level", " 一级 "}, {"nursing_amount", 80}})
            .json["id"]
            .get<std::int64_t>();
    auto open = periods();
    ASSERT_EQ(open.size(), 2u);
    const std::string today = today_local();
    // The source reference joins the list's name and the row id, so a period can be traced to the
    // row that opened it.
    const std::string ref = "disabled_persons:" + std::to_string(id);
    EXPECT_EQ(open[0], (Json{{"benefit_type", "disabled_living"},
                             {"benefit_label", "生活补贴"},
                             {"category", "一级"},
                             {"amount", 0.0},
                             {"unit", "元/月"},
                             {"start_date", today},
                             {"end_date", nullptr},
                             {"source", "system"},
                             {"source_ref", ref},
                             {"household_id", hid}}));
    EXPECT_EQ(open[1]["benefit_label"], "护理补贴");
    EXPECT_EQ(open[1]["amount"], 80.0);

    // Both periods opened above must now carry today as their end date, since 三级 does not qualify
    // for either subsidy.
    ASSERT_EQ(api.put(path("disabled_persons", id), {{"resident_id", rid}, {"disability_level", "三级"}}).status, 200);
    for (const auto& p : periods()) EXPECT_EQ(p["end_date"], today) << p.dump();

    // Delete ends whatever disability periods are still open, and only those.
    exec(api, "INSERT INTO resident_benefits(resident_id, benefit_type) VALUES(%s,'disabled'),(%s,'dibao')", {rid, rid});
    ASSERT_EQ(api.del(path("disabled_persons", id)).json, (Json{{"ok", true}}));
    EXPECT_EQ(count(api, "disabled_persons"), 0);
    // The general type 'disabled' is ended along with the list row, although the grade logic above
    // opened just the living and nursing types. The same resident's 'dibao' period belongs to
    // another list and stays open.
    EXPECT_EQ(value(api, "SELECT end_date FROM resident_benefits WHERE benefit_type='disabled'"), today);
    EXPECT_EQ(value(api, "SELECT end_date FROM resident_benefits WHERE benefit_type='dibao'"), nullptr);
    EXPECT_EQ(api.del(path("disabled_persons", id)).detail(), "残疾人不存在");
}

// These periods carry a household_id and no resident_id, so the delete must find them by
// household. The type has to match as well: the same household's 'tekun' period stays open when
// its dibao row goes.
TEST_F(SpecialListsTest, DeletingAHouseholdRowEndsItsPeriodsByHousehold) {
    const auto hid = make_household(api, "001", "钱七");
    const auto id = api.post("/api/dibao_households", {{"household_id", hid}}).json["id"].get<std::int64_t>();
    exec(api, "INSERT INTO resident_benefits(household_id, benefit_type) VALUES(%s,'dibao'),(%s,'tekun')", {hid, hid});
    ASSERT_EQ(api.del(path("dibao_households", id), As::staff).status, 200);
    EXPECT_EQ(value(api, "SELECT end_date FROM resident_benefits WHERE benefit_type='dibao'"), today_local());
    EXPECT_EQ(value(api, "SELECT end_date FROM resident_benefits WHERE benefit_type='tekun'"), nullptr);
    EXPECT_EQ(op_log(api, "delete", "dibao_households")["target_id"], id);
}

// A branch name is looked up after trimming and created if absent. " 第一支部 " and "第一支部" therefore
// share one party_branches row, and each member stores both the branch id and its name.
TEST_F(SpecialListsTest, PartyMembersResolveTheirBranchOnAFreshDatabase) {
    const auto a = make_person(api, {.name = "党员甲"});
    const auto b = make_person(api, {.name = "党员乙"});
    auto r = api.post("/api/party_members",
                      {{"resident_id", a}, {"party_branch", " 第一支部 "}, {"party_status", "发展对象"}});
    ASSERT_EQ(r.status, 200) << r.body;
    r = api.post("/api/party_members", {{"resident_id", b}, {"party_branch", "第一支部"}});
    ASSERT_EQ(r.status, 200) << r.body;
    const auto id = r.json["id"].get<std::int64_t>();
    EXPECT_EQ(count(api, "party_branches"), 1);
    const auto branch = api::json_int(value(api, "SELECT id FROM party_branches"));
    // The status 发展对象 is stored as 入党积极分子, and a status left out becomes 正式党员.
    EXPECT_EQ(rows(api, "SELECT party_branch_id, party_branch, party_status FROM party_members ORDER BY id"),
              (std::vector<db::Row>{
                  {{"party_branch_id", branch}, {"party_branch", "第一支部"}, {"party_status", "入党积极分子"}},
                  {{"party_branch_id", branch}, {"party_branch", "第一支部"}, {"party_status", "正式党员"}}}));

    // An id wins over a name sent beside it; a new name makes a new branch.
    r = api.put(path("party_members", id), {{"resident_id", b}, {"party_branch_id", branch}, {"party_branch", "别的"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(value(api, "SELECT party_branch FROM party_members WHERE id=%s", {id}), "第一支部");
    ASSERT_EQ(api.put(path("party_members", id), {{"resident_id", b}, {"party_branch", "第二支部"}}).status, 200);
    EXPECT_EQ(count(api, "party_branches"), 2);
    const auto second = value(api, "SELECT id FROM party_branches WHERE name='第二支部'");
    EXPECT_EQ(value(api, "SELECT party_branch_id FROM party_members WHERE id=%s", {id}), second);

    // An unknown branch id is refused instead of being created, unlike an unknown name. A name
    // made of blanks counts as no branch.
    const struct {
        Json body;
        const char* detail;
    } refused[] = {{{{"resident_id", b}, {"party_branch_id", 999}}, "党支部不存在"},
                   {{{"resident_id", b}, {"party_branch", "  "}}, "请选择所属党支部"}};
    for (const auto& c : refused) {
        r = api.put(path("party_members", id), c.body);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.detail(), c.detail);
    }
    // Still the branch from the last accepted update, so neither refusal touched the member. The
    // create without a branch below is refused too, which keeps the member count at 2.
    EXPECT_EQ(value(api, "SELECT party_branch FROM party_members WHERE id=%s", {id}), "第二支部");
    const auto c = make_person(api, {.name = "党员丙"});
    EXPECT_EQ(api.post("/api/party_members", {{"resident_id", c}}).detail(), "请选择所属党支部");
    EXPECT_EQ(count(api, "party_members"), 2);
}

// Drops two columns and expects ordinary requests to restore them. For veterans a GET comes first;
// for party_members the POST itself has to bring introducer back before it can store the value.
// The restored service_status still receives its default.
TEST_F(SpecialListsTest, OlderTablesGetTheirColumnsBack) {
    exec(api, "ALTER TABLE veterans DROP COLUMN service_status");
    exec(api, "ALTER TABLE party_members DROP COLUMN introducer");
    api.services().forget_schema_steps();  // an older database in its place, as after a restore
    const auto rid = make_person(api, {});
    EXPECT_EQ(api.get("/api/veterans").status, 200);
    EXPECT_EQ(api.post("/api/veterans", {{"resident_id", rid}}).status, 200);
    const auto r =
        api.post("/api/party_members", {{"resident_id", rid}, {"party_branch", "支部"}, {"introducer", "老王"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(value(api, "SELECT introducer FROM party_members"), "老王");
    EXPECT_EQ(value(api, "SELECT service_status FROM veterans"), "退役军人");
}

// Being entitled takes both a retired status and an age of at least 60. Exactly 60 counts, one day
// less does not, and a serving veteran of 70 does not. Each resident here keeps the 1950 number
// from kIdCard, so leaving out the one who is a day short proves that birth_date outranks the
// number.
TEST_F(SpecialListsTest, EntitledVeteransAreListedAndMarked) {
    const auto old_rid = make_person(api, {.name = "老兵", .birth_date = years_ago(60)});
    const auto young_rid = make_person(api, {.name = "差一天", .birth_date = years_ago(60, 1)});
    const auto active_rid = make_person(api, {.name = "现役", .birth_date = years_ago(70)});
    for (const auto rid : {old_rid, young_rid}) api.post("/api/veterans", {{"resident_id", rid}});
    api.post("/api/veterans", {{"resident_id", active_rid}, {"service_status", "现役军人"}});
    // Unlinked, with only its own stored number (65 years old).
    exec(api, "INSERT INTO veterans(name, id_card, service_status) VALUES('无档案', %s, '退役军人')",
         {"430102" + years_ago(65).substr(0, 4) + "01011234"});

    const auto youfu = api.get("/api/veterans?service_status=优抚对象", As::viewer);
    ASSERT_EQ(youfu.status, 200) << youfu.body;
    EXPECT_EQ(youfu.json["total"], 2);
    std::vector<std::string> names;
    // For an entitled veteran the displayed status is replaced by 优抚对象, and the stored one moves
    // to service_status_raw. Code that needs the stored value must read the raw field.
    for (const auto& item : youfu.json["items"]) {
        names.push_back(item["name"].get<std::string>());
        EXPECT_EQ(item["is_youfu"], true);
        EXPECT_EQ(item["service_status"], "优抚对象");
        EXPECT_EQ(item["service_status_raw"], "退役军人");
        EXPECT_EQ(item["id_card"].get<std::string>().find('*'), 4u);  // masked for the viewer
    }
    EXPECT_EQ(names, (std::vector<std::string>{"无档案", "老兵"}));
    // The short form 优抚 selects the same list. The total stays 2 with one item per page, so paging
    // is applied after the entitled filter; page 2 holds the older row.
    const auto paged = api.get("/api/veterans?service_status=优抚&page=2&page_size=1");
    EXPECT_EQ(paged.json["total"], 2);
    EXPECT_EQ(paged.json["items"][0]["name"], "老兵");

    const auto all = api.get("/api/veterans");
    EXPECT_EQ(all.json["total"], 4);
    std::map<std::string, Json> by_name;
    for (const auto& item : all.json["items"]) by_name[item["name"].get<std::string>()] = item;
    EXPECT_EQ(by_name["老兵"]["youfu_label"], "优抚对象");
    EXPECT_EQ(by_name["差一天"]["service_status"], "退役军人");
    EXPECT_EQ(by_name["差一天"]["youfu_label"], "");
    EXPECT_EQ(by_name["差一天"]["is_youfu"], false);
    EXPECT_EQ(by_name["现役"]["service_status_raw"], "现役军人");

    // Filtering by 退役军人 goes by the stored status, so it returns three rows, including the two
    // displayed as 优抚对象. A value that is not a known status filters nothing and returns all four.
    EXPECT_EQ(api.get("/api/veterans?service_status=现役军人").json["total"], 1);
    EXPECT_EQ(api.get("/api/veterans?service_status=退役军人").json["total"], 3);
    EXPECT_EQ(api.get("/api/veterans?service_status=其他").json["total"], 4);
}

// Plain numbers need both a writing role and an online flag that is not turned off. An admin who
// leaves the flag out still gets them; a viewer does not get them even with online=true.
TEST_F(SpecialListsTest, NumbersArePlainOnlyForWritersAskingOnline) {
    const auto rid = make_person(api, {});
    api.post("/api/disabled_persons", {{"resident_id", rid}});
    const struct {
        As as;
        const char* online;
        bool plain;
    } cases[] = {{As::admin, "", true}, {As::admin, "false", false}, {As::staff, "true", true},
                 {As::staff, "0", false}, {As::viewer, "true", false}, {As::viewer, "", false}};
    for (const auto& c : cases) {
        // Tests the first character: an empty entry leaves the parameter out of the URL
        // altogether, which differs from sending it with no value.
        const std::string q = *c.online ? std::string("?online=") + c.online : "";
        const auto r = api.get("/api/disabled_persons" + q, c.as);
        ASSERT_EQ(r.status, 200) << r.body;
        // The online field reports whether the numbers are shown in plain, not what was requested:
        // a viewer sending true gets false back.
        EXPECT_EQ(r.json["online"], c.plain) << q;
        EXPECT_EQ(r.json["items"][0]["id_card"], c.plain ? kIdCard : "4301**********1234") << q;
        EXPECT_EQ(r.json["items"][0]["phone"], c.plain ? kPhone : "138****5678") << q;
    }
}

// One rule for every list search: LIKE, so % and _ are wildcards here as in the residents and
// households lists.
TEST_F(SpecialListsTest, SearchMatchesByLikeAndNeverInsideMaskedNumbers) {
    const auto a = make_person(api, {.name = "张_三"});
    const auto b = make_person(api, {.name = "李四", .id_card = "430102196001015678", .phone = "13900001111"});
    api.post("/api/veterans", {{"resident_id", a}, {"military_type", "100%陆军"}});
    api.post("/api/veterans", {{"resident_id", b}, {"address", "青山村"}});
    // The query must already be percent-encoded, as it is joined straight into the URL. Comparing
    // total with the number of items also shows that the count uses the same filter as the list.
    const auto names = [&](const std::string& q, As as, bool online = true) {
        const auto r = api.get("/api/veterans?q=" + q + (online ? "" : "&online=false"), as);
        std::vector<std::string> out;
        for (const auto& item : r.json["items"]) out.push_back(item["name"].get<std::string>());
        EXPECT_EQ(r.json["total"], out.size()) << q;
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(names("%E9%9D%92%E5%B1%B1", As::staff), V{"李四"});  // 青山
    // As a wildcard, _ matches any one character and finds both rows; taken literally it would
    // find just the name that contains it. The same goes for % below, which literally appears in
    // one military_type.
    EXPECT_EQ(names("_", As::staff), (V{"李四", "张_三"}));
    EXPECT_EQ(names("%25", As::staff), (V{"李四", "张_三"}));         // %
    EXPECT_EQ(names("%E5%BC%A0%25%E4%B8%89", As::staff), V{"张_三"});  // 张%三
    EXPECT_EQ(names("%E6%9D%8E_", As::staff), V{"李四"});              // 李_
    EXPECT_EQ(names("1015678", As::staff), V{"李四"});
    EXPECT_EQ(names("%20", As::staff), (V{"李四", "张_三"}));  // blank: no filter
    // Masked callers: numbers match whole, never in part.
    for (const auto& [as, online] : {std::pair{As::viewer, true}, std::pair{As::admin, false}}) {
        EXPECT_EQ(names("1015678", as, online), V{});
        EXPECT_EQ(names("0001", as, online), V{});
        EXPECT_EQ(names("430102196001015678", as, online), V{"李四"});
        EXPECT_EQ(names("13900001111", as, online), V{"李四"});
        EXPECT_EQ(names("%E6%9D%8E", as, online), V{"李四"});  // 李: other columns still in part
    }
}

TEST_F(SpecialListsTest, PagingIsBoundedAndReadsNewestFirst) {
    // Ids are read back in order, so the list rows are created as 户0, 户1, 户2. Newest first at two
    // per page puts 户2 and 户1 on page 1, leaving 户0 for page 2.
    for (int i = 0; i < 3; ++i) make_household(api, "00" + std::to_string(i), "户" + std::to_string(i));
    for (const auto& row : rows(api, "SELECT id FROM households ORDER BY id"))
        api.post("/api/tekun_households", {{"household_id", row["id"]}});
    const auto r = api.get("/api/tekun_households?page=2&page_size=2");
    EXPECT_EQ(r.json["total"], 3);
    ASSERT_EQ(r.json["items"].size(), 1u);
    EXPECT_EQ(r.json["items"][0]["head_name"], "户0");
    // A page far past the end is an empty list, not an error. Values out of range, or a flag that
    // is no boolean, are rejected with 422 instead of being adjusted.
    EXPECT_EQ(api.get("/api/tekun_households?page=99999999999999999").json["items"], Json::array());
    for (const char* q : {"page_size=501", "page_size=0", "page=0", "online=maybe"})
        EXPECT_EQ(api.get(std::string("/api/tekun_households?") + q).status, 422) << q;
    EXPECT_EQ(api.get("/api/tekun_households", As::anon).status, 401);
}

// The body holds a valid resident, a valid household and a branch, so a refusal cannot be due to a
// missing link. No list has a row 1, so a 403 on PUT and DELETE also shows that the role is
// checked before the row is looked up.
TEST_F(SpecialListsTest, ViewersMayWriteNoList) {
    const auto rid = make_person(api, {});
    const auto hid = make_household(api, "001", "户主");
    std::vector<std::string> kinds(std::begin(api::kRegisterListKinds), std::end(api::kRegisterListKinds));
    for (const char* civil :
         {"only_children", "two_daughter_households", "unsupported_children", "shidu_elderly", "shinen_elderly"})
        kinds.emplace_back(civil);
    for (const auto& kind : kinds) {
        const Json body = {{"resident_id", rid}, {"household_id", hid}, {"party_branch", "支部"}};
        // The braced list sends all three requests before the first check runs, so each response
        // is tested after the whole group has finished.
        for (const auto& r : {api.post("/api/" + kind, body, As::viewer), api.put(path(kind, 1), body, As::viewer),
                              api.del(path(kind, 1), As::viewer)}) {
            EXPECT_EQ(r.status, 403) << kind;
            EXPECT_EQ(r.detail(), "只读账号无写权限") << kind;
        }
        EXPECT_EQ(count(api, kind), 0) << kind;
    }
}

// ---- the operations the resident and household forms call, on the caller's connection ----

TEST_F(SpecialListsTest, UpsertKeepsOneRowPerResidentOrHousehold) {
    const auto rid = make_person(api, {});
    const auto hid = make_household(api, "001", "户主");
    {
        auto block = api.storage().block();
        api::upsert_by_resident(block.conn(), "disabled_persons", rid, true,
                                {{"name", "甲"}, {"id_card", " 43010219900101123x"}, {"disability_level", "二级"}});
        api::upsert_by_resident(block.conn(), "disabled_persons", rid, std::nullopt, {{"name", "不写"}});
    }
    EXPECT_EQ(rows(api, "SELECT resident_id, name, id_card, disability_level FROM disabled_persons"),
              (std::vector<db::Row>{{{"resident_id", rid},
                                     {"name", "甲"},
                                     {"id_card", "43010219900101123X"},
                                     {"disability_level", "二级"}}}));
    {
        // A second upsert finds the existing row and changes just the columns it is given. The
        // name from the first call and the amount of 120.5 survive, unlike with PUT, which resets
        // what is left out.
        auto block = api.storage().block();
        api::upsert_by_resident(block.conn(), "disabled_persons", rid, true, {{"disability_level", "三级"}});
        api::upsert_household_list(block.conn(), "dibao_households", hid,
                                   {{"head_name", "户主"}, {"monthly_amount", 120.5}});
        api::upsert_household_list(block.conn(), "dibao_households", hid, {{"category", "A类"}});
    }
    EXPECT_EQ(rows(api, "SELECT name, disability_level FROM disabled_persons"),
              (std::vector<db::Row>{{{"name", "甲"}, {"disability_level", "三级"}}}));
    EXPECT_EQ(rows(api, "SELECT household_id, head_name, category, monthly_amount FROM dibao_households"),
              (std::vector<db::Row>{
                  {{"household_id", hid}, {"head_name", "户主"}, {"category", "A类"}, {"monthly_amount", 120.5}}}));
    {
        auto block = api.storage().block();
        // With false, the row is deleted and the empty object of values is accepted. For household
        // lists the flag comes last and can be omitted, as the calls above do.
        api::upsert_by_resident(block.conn(), "disabled_persons", rid, false, Json::object());
        api::upsert_household_list(block.conn(), "dibao_households", hid, Json::object(), false);
        // Kinds and columns outside the registry never reach the SQL.
        EXPECT_THROW(api::upsert_by_resident(block.conn(), "users", rid, true, Json::object()), std::invalid_argument);
        // A real list still fails if it is the wrong sort: dibao_households is kept by household,
        // so it cannot be written by resident. only_children is refused as well, though it has an
        // endpoint of its own.
        EXPECT_THROW(api::upsert_by_resident(block.conn(), "dibao_households", rid, true, Json::object()),
                     std::invalid_argument);
        EXPECT_THROW(api::upsert_by_resident(block.conn(), "veterans", rid, true, {{"name=name", 1}}),
                     std::invalid_argument);
        EXPECT_THROW(api::upsert_by_resident(block.conn(), "only_children", rid, true, {{"name", "x"}}),
                     std::invalid_argument);
    }
    EXPECT_EQ(count(api, "disabled_persons") + count(api, "dibao_households"), 0);
}

TEST_F(SpecialListsTest, SubsidySyncFindsThePersonByResidentElseNumber) {
    // Takes the block inside the lambda, so each sync has its own and has released it before the
    // checks read the table.
    const auto sync = [&](api::DisabilitySubsidy p) {
        auto block = api.storage().block();
        api::sync_disabled_subsidy_benefits(block.conn(), p);
    };
    // With neither a resident nor an id card there is nobody to attach a period to, so nothing is
    // written, even for a severe grade. A resident id of 0 is treated like none.
    sync({.resident_id = std::nullopt, .name = "无号", .disability_level = "一级"});
    sync({.resident_id = 0, .name = "无号", .disability_level = "一级"});
    EXPECT_EQ(count(api, "resident_benefits"), 0);

    // No resident is given, so the id card identifies the person. Grade 二级 opens both periods, and
    // amounts that were not given are stored as 0.
    sync({.name = "乙", .id_card = kIdCard, .household_id = 5, .disability_level = "二级", .source_ref = "residents:9"});
    EXPECT_EQ(api::json_int(value(api,
                                  "SELECT COUNT(*) FROM resident_benefits WHERE id_card=%s AND end_date IS NULL "
                                  "AND amount=0 AND household_id=5",
                                  {kIdCard})),
              2);
    // Still severe: updated in place, the household kept when none is given.
    sync({.name = "乙改", .id_card = kIdCard, .disability_level = "Ⅱ级", .living_amount = 50});
    EXPECT_EQ(count(api, "resident_benefits"), 2);
    EXPECT_EQ(value(api, "SELECT amount FROM resident_benefits WHERE benefit_type='disabled_living'"), 50.0);
    EXPECT_EQ(value(api, "SELECT name FROM resident_benefits WHERE benefit_type='disabled_nursing'"), "乙改");
    EXPECT_EQ(value(api, "SELECT household_id FROM resident_benefits WHERE benefit_type='disabled_nursing'"), 5);

    // An empty grade counts as no longer severe: both open periods end today, and the rows remain.
    sync({.name = "乙", .id_card = kIdCard, .disability_level = ""});
    EXPECT_EQ(
        api::json_int(value(api, "SELECT COUNT(*) FROM resident_benefits WHERE end_date=%s", {today_local()})), 2);
    // A new severe level opens new periods; the ended ones stay.
    sync({.name = "乙", .id_card = kIdCard, .disability_level = "1"});
    EXPECT_EQ(count(api, "resident_benefits"), 4);
}

}  // namespace
}  // namespace vamor::test
