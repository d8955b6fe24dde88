// The four team rosters over real HTTP: listing by team with masking, adding members from the
// register or (stationed cadres only) by hand with the duplicate refusals, and changes that keep
// a member's team and a register member's identity.
#include "support/register_helpers.hpp"

namespace vamor::test {
namespace {

using TeamRostersTest = ApiTest;

// The digits "0101" sit inside the ten characters that masking hides, and the masking cases rely
// on that. A new value must keep them there.
constexpr const char* kIdCard = "430102199001011234";

// Keeps the reply's order, so comparing the result with a list checks the sort order as well as
// who was selected.
std::vector<std::string> names(const HttpReply& r) {
    std::vector<std::string> out;
    for (const auto& item : r.json["items"]) out.push_back(item["name"].get<std::string>());
    return out;
}

// Inserts straight into the table, past the API's duplicate and register checks. That lets several
// cadres share one ID-card number and lets former members exist from the start.
std::int64_t make_cadre(const ApiServer& api, const std::string& name, const std::string& team, int current,
                        int sort_order = 0, const Json& grid_id = nullptr) {
    return exec(api,
                "INSERT INTO committee_members(name, id_card, phone, team_type, is_current, sort_order, grid_id)"
                " VALUES(%s,%s,'13812345678',%s,%s,%s,%s)",
                {name, kIdCard, team, current, sort_order, grid_id});
}

std::int64_t make_person(const ApiServer& api, const std::string& name) {
    return exec(api, "INSERT INTO residents(name, id_card, phone, gender, life_status) VALUES(%s,%s,'13900001111','男','在世')",
                {name, kIdCard});
}

// Insertion order matters because equal sort values are listed newest first: 己, 戊 and 丙 share sort
// 0 and come back in reverse order of insertion, ahead of 庚 and 甲 with sort 1.
TEST_F(TeamRostersTest, ListingSelectsATeamAndMasksNumbersForViewers) {
    const auto grid = exec(api, "INSERT INTO grids(name) VALUES('一网格')");
    make_cadre(api, "甲", "committee", 1, 1);
    make_cadre(api, "乙", "committee", 0);
    make_cadre(api, "丙", "finance", 1);
    make_cadre(api, "丁", "finance", 0);
    make_cadre(api, "戊", "grid", 1, 0, grid);
    make_cadre(api, "己", "stationed", 1);
    make_cadre(api, "庚", "committee", 1, 1);  // same sort value as 甲: newest first

    // Also expected when all teams are listed or the team is unknown: the role list then falls
    // back to the committee's.
    const Json committee_roles = {"村党组织书记", "村委会主任", "村党组织副书记", "村委会副主任", "村委委员",
                                  "监委会主任",   "监委会委员", "村务监督员",     "其他"};
    // The team is trimmed and lower-cased, so " Grid " selects the grid team. Two spaces list all
    // teams, while an absent, empty or unknown value gives the committee. In the last case the
    // sorted committee is 乙, 庚, 甲; with two to a page, page 2 holds 甲 alone.
    const struct {
        std::string query;
        std::vector<std::string> names;
        Json roles;
    } cases[] = {
        {"", {"庚", "甲"}, committee_roles},
        {"?current_only=false", {"乙", "庚", "甲"}, committee_roles},
        {"?team_type=finance&current_only=false", {"丁", "丙"}, {"理财小组组长", "理财小组成员", "其他"}},
        {"?team_type=ALL", {"己", "戊", "丙", "庚", "甲"}, committee_roles},
        {"?team_type=*", {"己", "戊", "丙", "庚", "甲"}, committee_roles},
        {"?team_type=%20%20", {"己", "戊", "丙", "庚", "甲"}, committee_roles},
        {"?team_type=%20Grid%20", {"戊"}, {"网格长", "网格员", "兼职网格员", "其他"}},
        {"?team_type=stationed", {"己"}, {"第一书记", "驻村队长", "驻村队员", "驻村干部", "辅警", "其他"}},
        {"?team_type=choir", {"庚", "甲"}, committee_roles},
        {"?team_type=", {"庚", "甲"}, committee_roles},
        {"?q=%E7%94%B2&team_type=all", {"甲"}, committee_roles},  // 甲
        {"?current_only=false&page=2&page_size=2", {"甲"}, committee_roles},
    };
    for (const auto& c : cases) {
        const auto r = api.get("/api/committee_members" + c.query, As::staff);
        ASSERT_EQ(r.status, 200) << c.query << " " << r.body;
        EXPECT_EQ(names(r), c.names) << c.query;
        EXPECT_EQ(r.json["roles"], c.roles) << c.query;
    }
    // The total counts matches before paging: 甲, 乙 and 庚 make 3 although the page holds one item.
    EXPECT_EQ(api.get("/api/committee_members?current_only=false&page_size=1", As::staff).json["total"], 3);

    const auto grid_member = api.get("/api/committee_members?team_type=grid").json["items"][0];
    EXPECT_EQ(grid_member["grid_name"], "一网格");
    EXPECT_EQ(grid_member["is_current"], 1);
    EXPECT_EQ(grid_member["is_current_label"], "在任");
    EXPECT_EQ(api.get("/api/committee_members?q=%E4%B9%99&current_only=false").json["items"][0]["is_current_label"],
              "卸任");  // 乙

    // Full numbers need both a staff caller and online=true. A viewer asking for online is not
    // refused but gets masked numbers and online=false, so a client must read the flag from the
    // reply.
    const struct {
        As as;
        std::string query;
        std::string id_card, phone;
        bool online;
        // Searching hidden digits must find nothing while numbers are masked, or a caller could
        // work them out by searching. Unmasked, 庚 and 甲 match; 乙 has the same number but is not
        // current, hence 2.
        int found_by_digits;  // "0101", part of the ID-card number
    } masking[] = {
        {As::viewer, "?online=true", "4301**********1234", "138****5678", false, 0},
        {As::staff, "?online=false", "4301**********1234", "138****5678", false, 0},
        {As::staff, "?online=true", kIdCard, "13812345678", true, 2},
    };
    for (const auto& c : masking) {
        const auto r = api.get("/api/committee_members" + c.query, c.as);
        EXPECT_EQ(r.json["items"][0]["id_card"], c.id_card) << c.query;
        EXPECT_EQ(r.json["items"][0]["phone"], c.phone) << c.query;
        EXPECT_EQ(r.json["online"], c.online) << c.query;
        EXPECT_EQ(api.get("/api/committee_members" + c.query + "&q=0101", c.as).json["total"], c.found_by_digits) << c.query;
    }
    // Bad paging values are refused with 422, not clamped into range.
    for (const char* bad : {"?page=0", "?page_size=501"}) EXPECT_EQ(api.get(std::string("/api/committee_members") + bad).status, 422);
    EXPECT_EQ(api.get("/api/committee_members", As::anon).status, 401);
}

// The steps share one database state: the later duplicate refusals and the count of 4 depend on
// the members added before them.
TEST_F(TeamRostersTest, MembersComeFromTheRegisterExceptStationedOutsiders) {
    const auto grid = exec(api, "INSERT INTO grids(name) VALUES('一网格')");
    const auto person = make_person(api, "张三");
    const auto add = [&](const Json& body, As as = As::staff) { return api.post("/api/committee_members", body, as); };

    // With no team_type the member joins the committee. The sent name gives way to the register's,
    // a blank role becomes the team's default, and an empty term_start is stored as null.
    const auto committee = add({{"resident_id", person}, {"name", "假名"}, {"role_title", " "}, {"term_start", ""},
                                {"duty_desc", std::string(300, 'x')}});
    ASSERT_EQ(committee.status, 200) << committee.body;
    EXPECT_EQ(rows(api, "SELECT resident_id, name, id_card, phone, gender, role_title, team_type, term_start, is_current"
                        " FROM committee_members WHERE id=%s",
                   {committee.json["id"]})[0],
              (Json{{"resident_id", person}, {"name", "张三"}, {"id_card", kIdCard}, {"phone", "13900001111"},
                    {"gender", "男"}, {"role_title", "村委委员"}, {"team_type", "committee"}, {"term_start", nullptr},
                    {"is_current", 1}}));
    // The 300 characters are cut to 255 and the request still succeeds, so an overlong duty text
    // is shortened, not refused.
    EXPECT_EQ(value(api, "SELECT CHAR_LENGTH(duty_desc) FROM committee_members WHERE id=%s", {committee.json["id"]}), 255);
    EXPECT_EQ(op_log(api, "create", "committee_members")["detail"], "张三");

    // The same resident may serve in several teams; only a grid worker keeps a grid.
    const auto in_grid = add({{"resident_id", person}, {"team_type", " GRID "}, {"grid_id", grid}});
    ASSERT_EQ(in_grid.status, 200) << in_grid.body;
    EXPECT_EQ(rows(api, "SELECT team_type, grid_id, role_title FROM committee_members WHERE id=%s", {in_grid.json["id"]})[0],
              (Json{{"team_type", "grid"}, {"grid_id", grid}, {"role_title", "网格员"}}));
    // The grid sent does exist, so the null below comes from the team not being grid, not from a
    // failed lookup.
    const auto in_finance = add({{"resident_id", person}, {"team_type", "finance"}, {"grid_id", grid}});
    EXPECT_EQ(value(api, "SELECT grid_id FROM committee_members WHERE id=%s", {in_finance.json["id"]}), nullptr);

    // Without a resident_id the body supplies the identity: name and phone are trimmed, and an
    // empty gender becomes 未知.
    const auto outsider = add({{"team_type", "stationed"}, {"name", " 王队员 "}, {"phone", " 137 "}, {"gender", ""}});
    ASSERT_EQ(outsider.status, 200) << outsider.body;
    EXPECT_EQ(rows(api, "SELECT resident_id, name, phone, gender, role_title FROM committee_members WHERE id=%s",
                   {outsider.json["id"]})[0],
              (Json{{"resident_id", nullptr}, {"name", "王队员"}, {"phone", "137"}, {"gender", "未知"}, {"role_title", "驻村干部"}}));

    // Two cases pin the order of checks. The resident is already in the grid team, yet the unknown
    // grid is reported first; the viewer's body would also be a duplicate in finance, yet the 403
    // comes first. 王队员 clashes because the outsider's name was stored trimmed.
    const struct {
        Json body;
        As as;
        int status;
        // Empty means that the status alone is compared, as for the 422 replies.
        std::string detail;
    } refusals[] = {
        {{{"resident_id", person}}, As::staff, 400, "该居民已是在任成员，请勿重复添加"},
        {{{"team_type", "stationed"}, {"name", "王队员"}}, As::staff, 400, "该驻村干部已在任，请勿重复添加"},
        {{{"team_type", "stationed"}, {"name", " "}}, As::staff, 400, "请填写姓名"},
        {{{"name", "无档案"}}, As::staff, 400, "请先选择户籍居民"},
        {{{"resident_id", 99999}, {"team_type", "finance"}}, As::staff, 400, "所选居民不存在"},
        {{{"resident_id", person}, {"team_type", "grid"}, {"grid_id", 99999}}, As::staff, 400, "所选网格不存在"},
        {{{"resident_id", person}, {"team_type", "finance"}}, As::viewer, 403, "只读账号无写权限"},
        {{{"resident_id", person}, {"term_end", "2024-02-30"}}, As::staff, 422, ""},
        {{{"resident_id", "某人"}}, As::staff, 422, ""},
    };
    for (const auto& c : refusals) {
        const auto r = add(c.body, c.as);
        EXPECT_EQ(r.status, c.status) << c.body;
        if (!c.detail.empty()) { EXPECT_EQ(r.detail(), c.detail) << c.body; }
    }
    // Committee, grid, finance and the outsider. A refusal that left a row behind would raise this
    // count.
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM committee_members"), 4);

    // A former member may be added again.
    exec(api, "UPDATE committee_members SET is_current=0 WHERE id=%s", {committee.json["id"]});
    // The same body was refused above while the committee row was current, so the duplicate check
    // has to look at is_current, not at the mere existence of a row.
    EXPECT_EQ(add({{"resident_id", person}}).status, 200);
}

TEST_F(TeamRostersTest, ChangesKeepTheTeamAndARegisterMembersIdentity) {
    const auto grid = exec(api, "INSERT INTO grids(name) VALUES('一网格')");
    const auto person = make_person(api, "张三");
    const auto member = api.post("/api/committee_members", {{"resident_id", person}, {"role_title", "村委会主任"}})
                            .json["id"].get<std::int64_t>();
    const auto outsider = api.post("/api/committee_members", {{"team_type", "stationed"}, {"name", "王队员"},
                                                              {"phone", "137"}, {"id_card", "X1"}, {"gender", "女"}})
                              .json["id"].get<std::int64_t>();
    const auto path = [](std::int64_t id) { return "/api/committee_members/" + std::to_string(id); };
    const char* columns = "SELECT name, id_card, phone, gender, role_title, team_type, grid_id, is_current, address"
                          " FROM committee_members WHERE id=%s";

    // A register member: identity, team and (outside the grid team) grid stay; a blank role keeps the stored one.
    ASSERT_EQ(api.put(path(member), {{"name", "别名"}, {"phone", "1"}, {"role_title", ""}, {"team_type", "grid"},
                                     {"grid_id", grid}, {"address", " 村东 "}})
                  .status,
              200);
    // The grid sent is real but still dropped, because the stored committee team decides, not the
    // team in the body. The address is no part of the identity, so it does change, trimmed.
    EXPECT_EQ(rows(api, columns, {member})[0],
              (Json{{"name", "张三"}, {"id_card", kIdCard}, {"phone", "13900001111"}, {"gender", "男"},
                    {"role_title", "村委会主任"}, {"team_type", "committee"}, {"grid_id", nullptr}, {"is_current", 1},
                    {"address", "村东"}}));
    EXPECT_EQ(op_log(api, "update", "committee_members")["detail"], "张三");

    // An outsider marked former keeps what the body leaves out.
    ASSERT_EQ(api.put(path(outsider), {{"is_current", false}, {"resident_id", nullptr}}).status, 200);
    // JSON false is stored as 0, and an explicit null resident_id is accepted for a member without
    // one.
    EXPECT_EQ(rows(api, columns, {outsider})[0],
              (Json{{"name", "王队员"}, {"id_card", "X1"}, {"phone", "137"}, {"gender", "女"}, {"role_title", "驻村干部"},
                    {"team_type", "stationed"}, {"grid_id", nullptr}, {"is_current", 0}, {"address", ""}}));
    // Its own name, phone and gender change; its ID-card number never does.
    ASSERT_EQ(api.put(path(outsider), {{"name", " 王新 "}, {"phone", ""}, {"gender", "男"}, {"id_card", "Y2"}}).status, 200);
    // An empty phone clears the stored one, unlike a blank name or role, which leaves the old
    // value in place.
    EXPECT_EQ(rows(api, "SELECT name, id_card, phone, gender FROM committee_members WHERE id=%s", {outsider})[0],
              (Json{{"name", "王新"}, {"id_card", "X1"}, {"phone", ""}, {"gender", "男"}}));
    EXPECT_EQ(api.put(path(outsider), {{"name", " "}}).status, 200);  // a blank name keeps the stored one
    EXPECT_EQ(value(api, "SELECT name FROM committee_members WHERE id=%s", {outsider}), "王新");

    // The viewer's delete targets an existing member, so its 403 comes from the account's role and
    // not from a missing record.
    for (const auto& [method, id, as, status] : {std::tuple{"PUT", std::int64_t{99999}, As::staff, 404},
                                                 std::tuple{"DELETE", std::int64_t{99999}, As::staff, 404},
                                                 std::tuple{"DELETE", member, As::viewer, 403}}) {
        const auto r = api.send(method, path(id), std::string(method) == "PUT" ? std::optional<std::string>("{}") : std::nullopt, as);
        EXPECT_EQ(r.status, status) << method << " " << id;
        if (status == 404) { EXPECT_EQ(r.detail(), "记录不存在"); }
    }
    ASSERT_EQ(api.del(path(outsider), As::staff).status, 200);
    // One row left shows that the outsider's row was removed, not just marked, and that the
    // viewer's refused delete spared the other member.
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM committee_members"), 1);
    // The log carries the latest name, 王新, which the row can no longer supply once it is deleted.
    EXPECT_EQ(op_log(api, "delete", "committee_members")["detail"], "王新");
}

}  // namespace
}  // namespace vamor::test
