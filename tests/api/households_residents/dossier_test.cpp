// The household dossier over real HTTP: what the full and lite forms gather (house, members in
// head-first order, deceased former members, household lists, visits, attachments, change rows),
// the extras route, masking per role and the refusals.
#include "support/register_helpers.hpp"

namespace vamor::test {
namespace {

using DossierTest = ApiTest;

// Digits 7 to 14 hold the birth date, 1980-01-01. The son has no birth_date of his own, so his
// expected age comes from this number.
constexpr const char* kIdCard = "430102198001011234";
constexpr const char* kPhone = "13812345678";

// The defaults describe a living person outside any household, so a test names only what matters
// to it. Designated initialisers must follow the declaration order, so moving a field here can
// stop the calls below from compiling.
struct Person {
    std::string name;
    Json household_id = nullptr;
    std::string relation = "";
    Json life_status = "在世";
    Json birth_date = nullptr;
    std::string id_card = "";
    std::string phone = "";
    Json death_date = nullptr;
    // Links a deceased person to the household they belonged to. The deceased in these tests have
    // this set and household_id null, which keeps them out of the living members.
    Json last_household_id = nullptr;
    Json deleted_at = nullptr;
};

std::int64_t make_person(const ApiServer& api, const Person& p) {
    return exec(api,
                "INSERT INTO residents(name, household_id, relation, life_status, birth_date, id_card, phone, death_date,"
                " last_household_id, deleted_at) VALUES(%s,%s,%s,%s,%s,%s,%s,%s,%s,%s)",
                {p.name, p.household_id, p.relation, p.life_status, p.birth_date, p.id_card, p.phone, p.death_date,
                 p.last_household_id, p.deleted_at});
}

// A null rid records a visit to the household as a whole. The user behind the role becomes the
// visit's operator.
std::int64_t make_visit(const ApiServer& api, std::int64_t hid, const std::string& date, const Json& rid, As by) {
    return exec(api, "INSERT INTO visit_records(household_id, resident_id, visit_date, user_id) VALUES(%s,%s,%s,%s)",
                {hid, rid, date, api.user_id(by)});
}

// The id means nothing without the type: the same number may name a house, a household or a
// resident. The seed uses this to check that both are matched.
std::int64_t make_attachment(const ApiServer& api, const std::string& type, std::int64_t id, As by) {
    return exec(api,
                "INSERT INTO attachments(entity_type, entity_id, file_name, stored_name, user_id) VALUES(%s,%s,%s,%s,%s)",
                {type, id, "证明.jpg", "a.jpg", api.user_id(by)});
}

// The author is fixed to the staff user, which the username and display name checks rely on. With
// the default empty texts the row only serves to be counted or left out.
std::int64_t make_change(const ApiServer& api, const std::string& type, std::int64_t id, const std::string& field = "",
                         const std::string& old_value = "", const std::string& new_value = "") {
    return exec(api,
                "INSERT INTO change_logs(entity_type, entity_id, action, field_name, old_value, new_value, user_id)"
                " VALUES(%s,%s,'update',%s,%s,%s,%s)",
                {type, id, field, old_value, new_value, api.user_id(As::staff)});
}

// The query must bring its own question mark, as in "?lite=true".
std::string dossier(std::int64_t hid, const std::string& query = "") {
    return "/api/households/" + std::to_string(hid) + "/dossier" + query;
}
std::string extras(std::int64_t hid) { return "/api/households/" + std::to_string(hid) + "/dossier-extras"; }

// Keeps the order of the items, so comparing the result checks sorting as well as content.
Json ids(const Json& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(item["id"]);
    return out;
}

Json names(const Json& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(item["name"]);
    return out;
}

// Gives the keys in the order the object yields them, so the check on the full dossier also fixes
// the sequence of its sections.
Json keys(const Json& object) {
    Json out = Json::array();
    for (const auto& [key, _] : object.items()) out.push_back(key);
    return out;
}

// One household with everything a dossier shows, and rows of a neighbour that it must not show.
struct Seeded {
    std::int64_t hid = 0, house = 0, other = 0;
    std::int64_t head = 0, wife = 0, son = 0, spaced = 0, grandson = 0;  // living members
    std::int64_t father = 0, mother = 0, grandfather = 0;                // deceased former members
    std::int64_t dibao = 0;
    // These lists are filled in the order the dossier should answer, not in the order of
    // insertion, so tests can compare them directly.
    std::vector<std::int64_t> visits, attachments, changes;  // expected, newest first
};

Seeded seed(const ApiServer& api) {
    Seeded s;
    const auto group = make_group(api, "3组");
    s.house = exec(api, "INSERT INTO houses(building, unit, room_no, address, remark) VALUES('A','1','101','老街1号','砖房')");
    s.hid = make_household(api, "301", "张大", s.house, group);
    exec(api, "UPDATE households SET land_area=2.5 WHERE id=%s", {s.hid});
    s.other = make_household(api, "302", "李四");

    // The insertion order is deliberate, since ids follow it: son 1, head 2, spaced 3, wife 4,
    // grandson 5. The expected order is 2, 4, 1, 3, 5, which sorting by id alone could not
    // produce.
    s.son = make_person(api, {.name = "张小", .household_id = s.hid, .relation = "子", .id_card = kIdCard,
                              .phone = kPhone});
    s.head = make_person(api, {.name = "张大", .household_id = s.hid, .relation = "户主", .birth_date = years_ago(50)});
    s.spaced = make_person(api, {.name = "张大二", .household_id = s.hid, .relation = "户主 "});
    s.wife = make_person(api, {.name = "张妻", .household_id = s.hid, .relation = "户主"});
    s.grandson = make_person(api, {.name = "张孙", .household_id = s.hid, .relation = "孙子", .life_status = nullptr});
    // A deleted person still linked to the household. The member count of 5 holds only if this row
    // is left out.
    make_person(api, {.name = "已删", .household_id = s.hid, .deleted_at = "2024-01-01 00:00:00"});
    const auto neighbour = make_person(api, {.name = "李四", .household_id = s.other, .relation = "户主"});

    // Template for the former members. The lambda below copies it and changes only name and death
    // date, so the three differ in nothing else.
    const Person dead{.name = "", .life_status = "去世", .id_card = kIdCard, .phone = kPhone, .last_household_id = s.hid};
    auto died = [&](const std::string& name, const Json& date) {
        Person p = dead;
        p.name = name;
        p.death_date = date;
        return make_person(api, p);
    };
    // Inserted out of order on purpose: the newest death comes first and the unknown date last,
    // giving mother (2023), father (2020), grandfather (null).
    s.father = died("张父", "2020-03-01");
    s.mother = died("张母", "2023-05-01");
    s.grandfather = died("张祖", nullptr);
    make_person(api, {.name = "删去世", .life_status = "去世", .last_household_id = s.hid, .deleted_at = "2024-01-01 00:00:00"});
    make_person(api, {.name = "邻去世", .life_status = "去世", .last_household_id = s.other});

    exec(api, "INSERT INTO veterans(resident_id, name, service_status) VALUES(%s,'张大','退役军人')", {s.head});
    exec(api, "INSERT INTO party_members(resident_id, name) VALUES(%s,'张小')", {s.son});
    s.dibao = exec(api, "INSERT INTO dibao_households(household_id, head_name, id_card, phone, monthly_amount)"
                        " VALUES(%s,'张大',%s,%s,300)",
                   {s.hid, kIdCard, kPhone});
    // A second row for the same household. The dossier shows a single dibao entry and must pick
    // the earlier one, whose id is kept in s.dibao.
    exec(api, "INSERT INTO dibao_households(household_id, head_name) VALUES(%s,'第二行')", {s.hid});

    const auto v1 = make_visit(api, s.hid, "2024-01-01", s.son, As::staff);
    // Two visits share the date 2025-06-01, so the date alone cannot order them. The later id wins
    // the tie, which puts v4 before v2, and v1 from 2024 comes last.
    const auto v2 = make_visit(api, s.hid, "2025-06-01", nullptr, As::admin);
    make_visit(api, s.other, "2026-01-01", nullptr, As::admin);
    const auto v4 = make_visit(api, s.hid, "2025-06-01", nullptr, As::staff);
    s.visits = {v4, v2, v1};

    const auto a1 = make_attachment(api, "household", s.hid, As::admin);
    const auto a2 = make_attachment(api, "resident", s.son, As::staff);
    make_attachment(api, "household", s.other, As::admin);
    make_attachment(api, "resident", neighbour, As::admin);
    // Uses the household's number under the type house. Matching on the id alone would wrongly
    // pull this row into the dossier.
    make_attachment(api, "house", s.hid, As::admin);
    // Files of a deceased former member belong to the dossier too, so this one is expected at the
    // top of the list.
    const auto a3 = make_attachment(api, "resident", s.father, As::staff);
    s.attachments = {a3, a2, a1};

    const auto c1 = make_change(api, "household", s.hid, "household_no", "300", "301");
    // Both values of an id card change are full numbers, so the change rows need masking of their
    // own. The phone change below serves the same purpose.
    const auto c2 = make_change(api, "resident", s.son, "id_card", "430102198001019999", kIdCard);
    make_change(api, "household", s.other);
    make_change(api, "resident", neighbour);
    const auto c3 = make_change(api, "resident", s.mother, "phone", "13900001111", kPhone);
    s.changes = {c3, c2, c1};
    return s;
}

TEST_F(DossierTest, FullDossierGathersTheHouseholdAndItsHistory) {
    const Seeded s = seed(api);
    const auto r = api.get(dossier(s.hid));
    ASSERT_EQ(r.status, 200) << r.body;
    const Json& d = r.json;
    EXPECT_EQ(keys(d), (Json{"household", "house", "members", "deceased_members", "dibao", "tekun", "visits",
                             "attachments", "changes", "lite", "member_ids"}));

    const Json& h = d["household"];
    EXPECT_EQ(h["id"], s.hid);
    EXPECT_EQ(h["household_no"], "301");
    EXPECT_EQ(h["land_area"], 2.5);
    // The tag appears once although the household has two dibao rows.
    EXPECT_EQ(h["special_tags"], "低保户");
    EXPECT_EQ(h["member_count"], 5);
    // Built from the group name, the head's name and the living member count. Deleted and deceased
    // people do not count towards the 5.
    EXPECT_EQ(h["house_address"], "3组张大屋（5人）");  // the list label wins over the stored address
    EXPECT_EQ(h["building"], "A");
    EXPECT_EQ(h["house_remark"], "砖房");
    EXPECT_EQ(h["group_name"], "3组");
    EXPECT_TRUE(h["created_at"].is_string() && h["created_at"].get<std::string>().size() == 19) << h["created_at"];
    // The house section is the stored row with its columns unchanged, so a new column in houses
    // should show up here without an edit to this test.
    EXPECT_EQ(d["house"], rows(api, "SELECT * FROM houses WHERE id=%s", {s.house})[0]);

    // Heads by id first ("户主 " is no head), then the rest by id; a null life status shows as living.
    EXPECT_EQ(names(d["members"]), (Json{"张大", "张妻", "张小", "张大二", "张孙"}));
    const Json& head = d["members"][0];
    EXPECT_EQ(head["special_tags"], "退役军人");
    EXPECT_EQ(head["age"], 50);
    const Json& son = d["members"][2];
    EXPECT_EQ(son["special_tags"], "党员");
    // Worked out at run time because a fixed age would fail after the next birthday. The head's
    // birth date is relative to today for the same reason.
    EXPECT_EQ(son["age"], id_card::age_from_id(kIdCard, id_card::today_ymd()).value());
    EXPECT_EQ(son["person_age"], son["age"]);
    EXPECT_EQ(son["id_card"], kIdCard);
    EXPECT_EQ(son["phone"], kPhone);
    EXPECT_EQ(d["members"][4]["life_status"], "在世");
    // With neither a birth date nor an id card there is nothing to compute from, and the age is an
    // empty string, not null or 0.
    EXPECT_EQ(d["members"][4]["age"], "");

    EXPECT_EQ(names(d["deceased_members"]), (Json{"张母", "张父", "张祖"}));
    for (const auto& m : d["deceased_members"]) EXPECT_EQ(m["life_status"], "去世");
    EXPECT_EQ(d["deceased_members"][0]["death_date"], "2023-05-01");

    EXPECT_EQ(d["dibao"]["id"], s.dibao);
    EXPECT_EQ(d["dibao"]["monthly_amount"], 300.0);
    // JSON numbers compare equal across integer and float, so the line above would also accept
    // 300. This check makes sure the amount is sent as a float.
    EXPECT_TRUE(d["dibao"]["monthly_amount"].is_number_float());
    EXPECT_EQ(d["tekun"], nullptr);

    EXPECT_EQ(ids(d["visits"]), Json(s.visits));
    EXPECT_EQ(d["visits"][2]["resident_name"], "张小");
    EXPECT_EQ(d["visits"][2]["operator_name"], "staff用户");
    EXPECT_EQ(d["visits"][2]["visit_date"], "2024-01-01");
    EXPECT_EQ(ids(d["attachments"]), Json(s.attachments));
    EXPECT_EQ(d["attachments"][0]["operator_name"], "staff用户");
    EXPECT_EQ(ids(d["changes"]), Json(s.changes));
    EXPECT_EQ(d["changes"][1]["username"], "staff");
    EXPECT_EQ(d["changes"][1]["display_name"], "staff用户");
    EXPECT_EQ(d["lite"], false);
    // Living members come first and the deceased follow, each group in the order shown above. The
    // ids cover both because attachments and changes of former members are gathered as well.
    EXPECT_EQ(d["member_ids"], (Json{s.head, s.wife, s.son, s.spaced, s.grandson, s.mother, s.father, s.grandfather}));
}

TEST_F(DossierTest, LiteFormLeavesTheLongListsToTheExtrasRoute) {
    const Seeded s = seed(api);
    const auto full = api.get(dossier(s.hid, "?lite=false"));
    const auto lite = api.get(dossier(s.hid, "?lite=true"));
    ASSERT_EQ(lite.status, 200) << lite.body;
    EXPECT_EQ(lite.json["lite"], true);
    // The three lists are present but empty, so a client can read them in either form without
    // testing for the key.
    for (const char* list : {"visits", "attachments", "changes"}) EXPECT_EQ(lite.json[list], Json::array()) << list;
    for (const char* same : {"household", "house", "members", "deceased_members", "dibao", "tekun", "member_ids"})
        EXPECT_EQ(lite.json[same], full.json[same]) << same;

    const auto more = api.get(extras(s.hid));
    ASSERT_EQ(more.status, 200) << more.body;
    // Lite plus extras must add up to the full dossier. Comparing whole objects also rules out
    // additional keys in the extras answer.
    EXPECT_EQ(more.json, (Json{{"visits", full.json["visits"]},
                               {"attachments", full.json["attachments"]},
                               {"changes", full.json["changes"]}}));
}

TEST_F(DossierTest, NumbersAreMaskedByRoleAndOnlineFlag) {
    const Seeded s = seed(api);
    const std::string masked_id = "4301**********1234";
    const std::string masked_phone = "138****5678";
    const struct {
        As as;
        std::string query;
        bool plain_numbers;  // members, deceased members, household lists
        // The online flag has no say here: an admin with online=false gets masked member numbers
        // but still reads the plain change values.
        bool plain_changes;  // change values follow the role only
    } cases[] = {
        {As::admin, "", true, true},
        {As::admin, "?online=false", false, true},
        {As::staff, "?online=true", true, true},
        {As::viewer, "?online=true", false, false},
        {As::viewer, "?online=false", false, false},
    };
    for (const auto& c : cases) {
        // Names the role and query in a failure message, since the checks below are the same for
        // each case.
        SCOPED_TRACE(std::to_string(static_cast<int>(c.as)) + c.query);
        const auto r = api.get(dossier(s.hid, c.query), c.as);
        ASSERT_EQ(r.status, 200) << r.body;
        const std::string id = c.plain_numbers ? kIdCard : masked_id;
        const std::string phone = c.plain_numbers ? kPhone : masked_phone;
        EXPECT_EQ(r.json["members"][2]["id_card"], id);
        EXPECT_EQ(r.json["members"][2]["phone"], phone);
        // The age stays right for callers who see a masked id card, so it has to be computed from
        // the full number before masking.
        EXPECT_EQ(r.json["members"][2]["age"], id_card::age_from_id(kIdCard, id_card::today_ymd()).value());
        EXPECT_EQ(r.json["deceased_members"][0]["id_card"], id);
        EXPECT_EQ(r.json["dibao"]["id_card"], id);
        EXPECT_EQ(r.json["dibao"]["phone"], phone);
        // Runs the same checks on the dossier and on the extras route. The extras request carries
        // no online flag, which fits because change values depend on the role alone.
        for (const auto& extras_json : {r.json, api.get(extras(s.hid), c.as).json}) {
            const Json& changes = extras_json["changes"];
            // Entries are newest first: 0 is the mother's phone, 1 the son's id card, 2 the
            // household number. Old and new values are both masked, so 13900001111 reads
            // 139****1111 to a viewer.
            EXPECT_EQ(changes[0]["new_value"], c.plain_changes ? kPhone : masked_phone);
            EXPECT_EQ(changes[0]["old_value"], c.plain_changes ? "13900001111" : "139****1111");
            EXPECT_EQ(changes[1]["new_value"], c.plain_changes ? kIdCard : masked_id);
            EXPECT_EQ(changes[2]["new_value"], "301");  // other fields are never masked
        }
    }
}

TEST_F(DossierTest, BareHouseholdHasNoHouseMembersOrForeignRows) {
    // The house named was removed; no group and no head name, so no list label either.
    const auto hid = make_household(api, "401", "", 987654);
    const auto a = make_attachment(api, "household", hid, As::admin);
    make_attachment(api, "resident", 1, As::admin);  // a resident id, but no member of this household
    const auto c = make_change(api, "household", hid);
    // Both forms have to cope with the empty case, and the expectations are the same for each.
    for (const std::string query : {"", "?lite=true"}) {
        const auto r = api.get(dossier(hid, query));
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json["house"], nullptr);
        EXPECT_EQ(r.json["household"]["house_address"], nullptr);
        EXPECT_EQ(r.json["household"]["building"], nullptr);
        EXPECT_EQ(r.json["household"]["group_name"], nullptr);
        EXPECT_EQ(r.json["household"]["member_count"], 0);
        EXPECT_EQ(r.json["household"]["special_tags"], "");
        EXPECT_EQ(r.json["members"], Json::array());
        EXPECT_EQ(r.json["member_ids"], Json::array());
        EXPECT_EQ(r.json["dibao"], nullptr);
    }
    const auto more = api.get(extras(hid));
    // Json{a} is an array of one element, so this also shows that the resident attachment was left
    // out. With no members, only rows of the household itself may match.
    EXPECT_EQ(ids(more.json["attachments"]), Json{a});
    EXPECT_EQ(ids(more.json["changes"]), Json{c});
    EXPECT_EQ(more.json["visits"], Json::array());
}

TEST_F(DossierTest, MissingHouseholdsAndBadRequestsAreRefused) {
    const auto gone = make_household(api, "501", "王五");
    exec(api, "UPDATE households SET deleted_at='2024-01-01 00:00:00' WHERE id=%s", {gone});
    // A live household is needed for the anonymous cases: with an unknown id, a 404 could hide a
    // missing login check.
    const auto live = make_household(api, "502", "赵六");
    // An empty detail means that only the status is compared, as for the 422 answers to an id that
    // is no number.
    const struct {
        std::string path;
        As as;
        int status;
        std::string detail;
    } cases[] = {
        {dossier(999999), As::admin, 404, "户籍户不存在"},
        {dossier(gone), As::admin, 404, "户籍户不存在"},
        {extras(999999), As::viewer, 404, "户籍户不存在"},
        {extras(gone), As::admin, 404, "户籍户不存在"},
        {"/api/households/abc/dossier", As::admin, 422, ""},
        {"/api/households/abc/dossier-extras", As::admin, 422, ""},
        {dossier(live), As::anon, 401, "未登录"},
        {extras(live), As::anon, 401, "未登录"},
    };
    for (const auto& c : cases) {
        const auto r = api.get(c.path, c.as);
        EXPECT_EQ(r.status, c.status) << c.path << " " << r.body;
        if (!c.detail.empty()) {
            EXPECT_EQ(r.detail(), c.detail) << c.path;
        }
    }
}

}  // namespace
}  // namespace vamor::test
