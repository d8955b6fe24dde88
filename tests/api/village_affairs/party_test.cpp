// The party organisation over real HTTP: the shared schema step on a database without the party
// tables, statuses read alike in the summary, the roster and the branch counts, branches with
// their refusals, the roster's branch filter and masking, and the excellent-member awards.
#include <set>

#include "support/register_helpers.hpp"

namespace vamor::test {
namespace {

using PartyTest = ApiTest;

// The digits 0101 stand in the middle of this number, which the search test uses as a partial
// match.
constexpr const char* kIdCard = "430102199001011234";

// Writes the row directly, so a test can store statuses and branch texts with blanks or unknown
// words as they are. The branch id and the branch text are set independently: a member may be
// linked by id, named by text only, or both. The phone is the same for everyone.
std::int64_t make_party_member(const ApiServer& api, const std::string& name, const Json& status,
                               const Json& branch_id = nullptr, const std::string& branch = "",
                               const std::string& id_card = kIdCard) {
    return exec(api,
                "INSERT INTO party_members(name, party_status, party_branch_id, party_branch, id_card, phone)"
                " VALUES(%s,%s,%s,%s,%s,'13812345678')",
                {name, status, branch_id, branch, id_card});
}

// The names of a list answer, in any order.
using Names = std::multiset<std::string>;
// A multiset keeps repeats, so a person listed twice must be expected twice; only the order is
// ignored.
Names names(const HttpReply& r) {
    Names out;
    for (const auto& item : r.json["items"]) out.insert(item["name"].get<std::string>());
    return out;
}

// A database from before the party organisation: no branch or award table, no added columns.
void drop_party_schema(ApiServer& api) {
    // The statements have no IF EXISTS, so a second call works only when a request in between has
    // built both tables and the column again. Forgetting the steps at the end makes the next
    // request run them; otherwise it would meet a database without its tables.
    exec(api, "DROP TABLE party_branches");
    exec(api, "DROP TABLE party_excellent_awards");
    exec(api, "ALTER TABLE party_members DROP COLUMN introducer");
    api.services().forget_schema_steps();
}

// Drops the schema twice, so that the branch route and the member route each come first on a
// database without the party tables.
TEST_F(PartyTest, ADatabaseWithoutThePartyTablesTakesABranchAndAPartyMember) {
    drop_party_schema(api);
    const auto branch = api.post("/api/party-branches", {{"name", "第一支部"}}, As::staff);
    ASSERT_EQ(branch.status, 200) << branch.body;

    drop_party_schema(api);
    const auto rid = make_resident(api, nullptr, "党员甲");
    // The introducer goes into the column that was just dropped, so the insert succeeds only if
    // the schema step ran before it.
    const auto member = api.post("/api/party_members", {{"resident_id", rid}, {"party_branch", "第二支部"}, {"introducer", "老王"}});
    ASSERT_EQ(member.status, 200) << member.body;
    EXPECT_EQ(value(api, "SELECT introducer FROM party_members"), "老王");
    const auto summary = api.get("/api/party/summary", As::viewer);
    ASSERT_EQ(summary.status, 200) << summary.body;
    // The first branch went away with its table, so the one counted here belongs to the member's
    // branch name, for which no branch was ever posted.
    EXPECT_EQ(summary.json["branches"], 1);
    EXPECT_EQ(summary.json["members_total"], 1);
}

// One rule has to give the same answer in four places: the summary, the branch counts, the roster
// filter and the status shown in the roster. A change to the rule in one place only makes these
// figures disagree.
TEST_F(PartyTest, EveryStoredStatusCountsAndFiltersAsTheStatusItNormalisesTo) {
    const auto branch = api.post("/api/party-branches", {{"name", "第一支部"}}).json["id"].get<std::int64_t>();
    // Each member has the stored status and the status it is listed as. Blank, null and unknown
    // texts become full members, five in all; two are probationers, one of them stored with blanks
    // around the word; three different words become activists.
    const struct {
        const char* name;
        Json status;
        const char* listed;
    } members[] = {
        {"甲", "正式党员", "正式党员"}, {"乙", "正式", "正式党员"},     {"丙", "", "正式党员"},
        {"丁", nullptr, "正式党员"},    {"戊", "老党员", "正式党员"},   {"己", "预备", "预备党员"},
        {"庚", " 预备党员 ", "预备党员"}, {"辛", "极积分子", "入党积极分子"}, {"壬", "发展对象", "入党积极分子"},
        {"癸", "积极分子", "入党积极分子"},
    };
    for (const auto& m : members) make_party_member(api, m.name, m.status, branch, "第一支部");
    // An award from 2001 counts in the total but not among this year's, so the two figures can be
    // told apart.
    exec(api, "INSERT INTO party_excellent_awards(name, award_year) VALUES('甲', 2001)");

    const auto summary = api.get("/api/party/summary", As::viewer).json;
    EXPECT_EQ(summary, (Json{{"branches", 1}, {"members_total", 10}, {"full_members", 5}, {"probationers", 2},
                             {"activists", 3}, {"awards_this_year", 0}, {"awards_total", 1},
                             {"statuses", {"正式党员", "预备党员", "入党积极分子"}}}));
    const auto listed = api.get("/api/party-branches").json;
    EXPECT_EQ(listed["total"], 1);
    const Json& counts = listed["items"][0];
    // The order is total, full, probationary and activist: 5, 2 and 3 add up to the 10 members of
    // the branch.
    EXPECT_EQ((Json{counts["member_count"], counts["full_count"], counts["probation_count"], counts["activist_count"]}),
              (Json{10, 5, 2, 3}));

    // The filter text is normalised like the stored one, so "正式" and the unknown "老党员" both select
    // the five full members. "全部" and a blank select everybody and are not treated as unknown
    // texts.
    const struct {
        std::string status;  // URL-encoded
        Names names;
    } filters[] = {
        {"%E6%AD%A3%E5%BC%8F%E5%85%9A%E5%91%98", {"丁", "丙", "乙", "戊", "甲"}},  // 正式党员: blank, null, unknown too
        {"%E6%AD%A3%E5%BC%8F", {"丁", "丙", "乙", "戊", "甲"}},                    // 正式
        {"%E8%80%81%E5%85%9A%E5%91%98", {"丁", "丙", "乙", "戊", "甲"}},            // 老党员: an unknown text
        {"%E9%A2%84%E5%A4%87", {"己", "庚"}},                                       // 预备
        {"%E5%85%A5%E5%85%9A%E7%A7%AF%E6%9E%81%E5%88%86%E5%AD%90", {"壬", "癸", "辛"}},  // 入党积极分子
        {"%E5%85%A8%E9%83%A8", {"丁", "丙", "乙", "壬", "己", "庚", "戊", "癸", "甲", "辛"}},  // 全部
        {"%20", {"丁", "丙", "乙", "壬", "己", "庚", "戊", "癸", "甲", "辛"}},
    };
    for (const auto& f : filters) {
        const auto r = api.get("/api/party/members?page_size=500&status=" + f.status);
        ASSERT_EQ(r.status, 200) << f.status << " " << r.body;
        EXPECT_EQ(names(r), f.names) << f.status;
        EXPECT_EQ(r.json["total"], f.names.size()) << f.status;
    }
    // The roster shows the normalised status and not the stored text, so "极积分子" is listed as
    // "入党积极分子".
    const auto all = api.get("/api/party/members?page_size=500");
    for (const auto& item : all.json["items"])
        for (const auto& m : members)
            if (item["name"] == m.name) { EXPECT_EQ(item["party_status"], m.listed) << m.name; }
}

// Members belong to a branch either by id or by the branch text alone, and the operations treat
// the two differently: the filter accepts both, while the member count, renaming and the check
// before deletion go by id.
TEST_F(PartyTest, BranchesKeepNamesUniqueFollowRenamesAndRefuseDeletionWhileTheyHaveMembers) {
    const auto created = api.post("/api/party-branches", {{"name", " 第一支部 "}, {"secretary_name", " 张书记 "}, {"sort_order", 2}});
    ASSERT_EQ(created.status, 200) << created.body;
    const auto first = created.json["id"].get<std::int64_t>();
    EXPECT_EQ(rows(api, "SELECT name, secretary_name, sort_order FROM party_branches WHERE id=%s", {first})[0],
              (Json{{"name", "第一支部"}, {"secretary_name", "张书记"}, {"sort_order", 2}}));
    EXPECT_EQ(op_log(api, "create", "party_branches")["detail"], "第一支部");
    const auto second = api.post("/api/party-branches", {{"name", "第二支部"}}).json["id"].get<std::int64_t>();
    // Three kinds of member: linked by id, named by a text with blanks around it, and one who
    // names the second branch only.
    make_party_member(api, "按编号", "正式党员", first, "第一支部");
    make_party_member(api, "按名称", "正式党员", nullptr, " 第一支部 ");
    make_party_member(api, "别支部", "正式党员", nullptr, "第二支部");

    const auto filtered = [&](const std::string& branch_id) {
        return names(api.get("/api/party/members?branch_id=" + branch_id));
    };
    // The member without an id is found as well, because the branch text is compared after
    // trimming.
    EXPECT_EQ(filtered(std::to_string(first)), (Names{"按名称", "按编号"}));
    EXPECT_EQ(filtered(std::to_string(second)), (Names{"别支部"}));
    // An id of digits that belongs to no branch finds nobody; it does not switch the filter off.
    EXPECT_EQ(filtered("99999"), (Names{}));
    EXPECT_EQ(filtered("x1").size(), 3u);  // not all digits: no filter
    // The branch list counts members by id only.
    EXPECT_EQ(api.get("/api/party-branches?q=%E7%AC%AC%E4%B8%80").json["items"][0]["member_count"], 1);  // 第一

    const std::string first_path = "/api/party-branches/" + std::to_string(first);
    // The name with a trailing blank counts as taken, because it is trimmed before the comparison.
    // The first branch cannot be deleted since one member is linked to it by id.
    expect_refusals(api, {
        {"POST", "/api/party-branches", {{"name", " "}}, As::staff, 400, "请填写党支部名称"},
        {"POST", "/api/party-branches", {{"name", "第二支部 "}}, As::staff, 400, "党支部名称已存在"},
        {"PUT", first_path, {{"name", "第二支部"}}, As::staff, 400, "党支部名称已存在"},
        {"PUT", "/api/party-branches/99999", {{"name", "新支部"}}, As::staff, 404, "党支部不存在"},
        {"DELETE", "/api/party-branches/99999", nullptr, As::staff, 404, "党支部不存在"},
        {"DELETE", first_path, nullptr, As::staff, 400, "支部下仍有党员/积极分子，请先调整后再删除"},
        {"POST", "/api/party-branches", {{"name", "三支部"}}, As::viewer, 403, "只读账号无写权限"},
        {"POST", "/api/party-branches", {{"name", "三支部"}, {"sort_order", "前"}}, As::staff, 422, ""},
    });
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM party_branches"), 2);

    // Renaming rewrites the text of the members linked by id; the one matched by name keeps its text.
    ASSERT_EQ(api.put(first_path, {{"name", "先锋支部"}}).status, 200);
    EXPECT_EQ(value(api, "SELECT party_branch FROM party_members WHERE name='按编号'"), "先锋支部");
    EXPECT_EQ(value(api, "SELECT party_branch FROM party_members WHERE name='按名称'"), " 第一支部 ");
    // The member matched by name drops out: the branch is now called "先锋支部" while the text still
    // says "第一支部".
    EXPECT_EQ(filtered(std::to_string(first)), (Names{"按编号"}));
    // The secretary was not in the body of the rename, so it is stored empty; a caller who wants
    // to keep it has to send it again.
    EXPECT_EQ(value(api, "SELECT secretary_name FROM party_branches WHERE id=%s", {first}), "");

    // A branch whose members point to it by name only may go; they keep their text.
    ASSERT_EQ(api.del("/api/party-branches/" + std::to_string(second)).status, 200);
    EXPECT_EQ(value(api, "SELECT party_branch FROM party_members WHERE name='别支部'"), "第二支部");
    // The log keeps the branch name, which can no longer be looked up by id after the delete.
    EXPECT_EQ(op_log(api, "delete", "party_branches")["detail"], "第二支部");
}

// Covers members who carry only a branch text: the step creates the missing branch, links members
// to it and must be repeatable without adding anything.
TEST_F(PartyTest, TheSchemaStepGivesBranchNamesARowAndLinksTheirMembersOnce) {
    const auto known = api.post("/api/party-branches", {{"name", "第一支部"}}).json["id"];
    // Two spellings of one name, with and without blanks, must end in a single branch.
    make_party_member(api, "甲", "正式党员", nullptr, " 老支部 ");
    make_party_member(api, "乙", "正式党员", nullptr, "老支部");
    // An id of 0 counts as not linked, and as the named branch exists already, the member gets its
    // id and no new branch is made.
    make_party_member(api, "丙", "正式党员", 0, "第一支部");
    // A blank text names no branch, so this member stays unlinked and no branch with an empty name
    // appears.
    make_party_member(api, "丁", "正式党员", nullptr, " ");
    // The second pass runs the step on data it has already handled, so a step that creates a
    // branch again would raise the count below above 2.
    for (int start = 0; start < 2; ++start) {
        api.services().forget_schema_steps();  // as on the service's next start
        ASSERT_EQ(api.get("/api/party/summary").status, 200);
    }
    const auto old = value(api, "SELECT id FROM party_branches WHERE name='老支部'");
    // The two are the branch posted at the start and the one made from "老支部".
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM party_branches"), 2);
    EXPECT_EQ(rows(api, "SELECT name, party_branch_id FROM party_members ORDER BY id"),
              (Json{{{"name", "甲"}, {"party_branch_id", old}},
                    {{"name", "乙"}, {"party_branch_id", old}},
                    {{"name", "丙"}, {"party_branch_id", known}},
                    {{"name", "丁"}, {"party_branch_id", nullptr}}}));
}

TEST_F(PartyTest, ViewersSeeNumbersMaskedAndFindMembersOnlyByWholeNumbers) {
    make_party_member(api, "甲", "正式党员", nullptr, "第一支部");
    // A viewer gets masked numbers even when asking with online=true, and staff get them masked
    // with online=false. Staff who leave the parameter out see the full numbers.
    const struct {
        As as;
        std::string query;
        std::string id_card, phone;
        bool online;
    } cases[] = {
        {As::viewer, "?online=true", "4301**********1234", "138****5678", false},
        {As::staff, "?online=false", "4301**********1234", "138****5678", false},
        {As::staff, "", kIdCard, "13812345678", true},
    };
    for (const auto& c : cases) {
        const auto item = api.get("/api/party/members" + c.query, c.as).json["items"][0];
        EXPECT_EQ(item["id_card"], c.id_card) << c.query;
        EXPECT_EQ(item["phone"], c.phone) << c.query;
    }
    // Viewers find a member by the whole ID card or phone number but not by a part of it, since
    // partial matches would let them work out the masked digits. Staff may search by a part, and
    // the name is open to both.
    const struct {
        As as;
        std::string q;
        int total;
    } searches[] = {
        {As::viewer, "0101", 0}, {As::viewer, kIdCard, 1}, {As::viewer, "13812345678", 1},
        {As::staff, "0101", 1},  {As::viewer, "%E7%94%B2", 1},  // 甲
    };
    for (const auto& c : searches)
        EXPECT_EQ(api.get("/api/party/members?q=" + c.q, c.as).json["total"], c.total) << c.q;
    // The roster allows up to 500 members a page; 501 is refused.
    for (const char* bad : {"?page=0", "?page_size=501"}) EXPECT_EQ(api.get(std::string("/api/party/members") + bad).status, 422);
}

// Follows an award from its creation through listing and refusals to update and delete. The later
// counts rely on the three awards made at the start.
TEST_F(PartyTest, AwardsTakeTheirPersonFromTheMemberAndListByYear) {
    const auto rid = make_resident(api, nullptr, "张三");
    const auto member = make_party_member(api, "张三", "正式党员", nullptr, "第一支部");
    // The award takes its resident from the member's row, so the member has to be linked before
    // the award is posted.
    exec(api, "UPDATE party_members SET resident_id=%s WHERE id=%s", {rid, member});
    // The expected year is taken from today's date, because an award without a year falls in the
    // current one.
    const int year = id_card::today_ymd().year;

    // The fields are sent blank, not left out: the year becomes the current year, the title
    // becomes "优秀党员" and the date is stored as null.
    const auto created = api.post("/api/party-awards", {{"party_member_id", member}, {"award_year", ""},
                                                        {"award_title", " "}, {"award_date", ""}}, As::staff);
    ASSERT_EQ(created.status, 200) << created.body;
    const auto aid = created.json["id"].get<std::int64_t>();
    // Name, ID card, branch text and resident were not in the request; they are copied from the
    // member into the award's own columns.
    EXPECT_EQ(rows(api, "SELECT party_member_id, resident_id, name, id_card, party_branch, award_year, award_title,"
                        " award_date FROM party_excellent_awards WHERE id=%s",
                   {aid})[0],
              (Json{{"party_member_id", member}, {"resident_id", rid}, {"name", "张三"}, {"id_card", kIdCard},
                    {"party_branch", "第一支部"}, {"award_year", year}, {"award_title", "优秀党员"}, {"award_date", nullptr}}));
    EXPECT_EQ(op_log(api, "create", "party_excellent_awards")["detail"], std::to_string(year) + "优秀党员:张三");
    // The same person twice in one year is kept; a name given wins over the member's.
    ASSERT_EQ(api.post("/api/party-awards", {{"party_member_id", member}, {"award_year", 0}}).status, 200);
    // The year may come as a string of digits. This award has no member behind it, so its name is
    // all that identifies the person.
    ASSERT_EQ(api.post("/api/party-awards", {{"name", " 李四 "}, {"award_year", "2023"}, {"award_level", "镇级"}}).status, 200);

    // A year that is not all digits is ignored, so all three awards come back. The search also
    // reads the branch text, which only the two awards made from the member have. A viewer
    // searching for part of an ID card finds nothing. An empty id_card here means that the number
    // is not checked.
    const struct {
        std::string query;
        As as;
        Names names;
        std::string id_card;
    } lists[] = {
        {"?year=2023", As::staff, {"李四"}, ""},
        {"?year=2023%E5%B9%B4", As::staff, {"张三", "张三", "李四"}, kIdCard},  // "2023年": ignored
        {"", As::viewer, {"张三", "张三", "李四"}, "4301**********1234"},
        {"?q=%E7%AC%AC%E4%B8%80", As::viewer, {"张三", "张三"}, "4301**********1234"},  // 第一
        {"?q=1234", As::viewer, {}, ""},
    };
    for (const auto& c : lists) {
        const auto r = api.get("/api/party-awards" + c.query, c.as);
        ASSERT_EQ(r.status, 200) << c.query << " " << r.body;
        EXPECT_EQ(names(r), c.names) << c.query;
        // The first item can be checked for the member's number because this year's awards are
        // listed before the one from 2023.
        if (!c.id_card.empty()) { EXPECT_EQ(r.json["items"][0]["id_card"], c.id_card) << c.query; }
    }
    // The second award was sent with year 0 and comes second, still ahead of 2023, so 0 also
    // stands for the current year.
    EXPECT_EQ(api.get("/api/party-awards?page_size=1&page=2").json["items"][0]["award_year"], year);

    const std::string path = "/api/party-awards/" + std::to_string(aid);
    // An award needs a name or a member, and an unknown member is refused with 400, not 404. A
    // year in Chinese numerals and a date with month 13 are 422.
    expect_refusals(api, {
        {"POST", "/api/party-awards", {{"party_member_id", 99999}}, As::admin, 400, "党员档案不存在"},
        {"POST", "/api/party-awards", {{"award_year", 2024}}, As::admin, 400, "请填写姓名或选择党员"},
        {"POST", "/api/party-awards", {{"name", "王五"}, {"award_year", "二〇二四"}}, As::admin, 422, ""},
        {"POST", "/api/party-awards", {{"name", "王五"}, {"award_date", "2024-13-01"}}, As::admin, 422, ""},
        {"PUT", path, {{"name", " "}}, As::admin, 400, "请填写姓名"},
        {"PUT", "/api/party-awards/99999", {{"name", "王五"}}, As::admin, 404, "记录不存在"},
        {"DELETE", "/api/party-awards/99999", nullptr, As::admin, 404, "记录不存在"},
    });
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM party_excellent_awards"), 3);

    // An update replaces every field from the body, the member link included.
    ASSERT_EQ(api.put(path, {{"name", "张三"}, {"award_year", 2022}, {"award_title", "优秀共产党员"}}).status, 200);
    // The body names no member, so the link and the ID card copied from it are both emptied; the
    // person's details are not kept from the earlier save.
    EXPECT_EQ(rows(api, "SELECT party_member_id, id_card, award_year, award_title FROM party_excellent_awards WHERE id=%s",
                   {aid})[0],
              (Json{{"party_member_id", nullptr}, {"id_card", ""}, {"award_year", 2022}, {"award_title", "优秀共产党员"}}));
    ASSERT_EQ(api.del(path, As::staff).status, 200);
    // The award is already gone, yet a viewer gets 403 and not 404, so the right to write is
    // checked before the record is looked up.
    EXPECT_EQ(api.del(path, As::viewer).status, 403);
    EXPECT_EQ(op_log(api, "delete", "party_excellent_awards")["detail"], "张三");
}

}  // namespace
}  // namespace vamor::test
