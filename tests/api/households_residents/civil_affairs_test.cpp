// The civil-affairs lists over real HTTP: their place in SPECIAL, identity copied at creation,
// duplicates, fixed links, search and masking.
#include "api/households_residents/special_lists.hpp"
#include "support/register_helpers.hpp"

namespace vamor::test {
namespace {

using CivilAffairsTest = ApiTest;

// The digits 0101 stand at places 11 to 14, inside the stretch that masking turns into stars
// (4301**********1234). SearchAndMasking searches for them, so a new number here must keep that
// property.
constexpr const char* kIdCard = "430102201001011234";
constexpr const char* kPhone = "13812345678";

// Writes straight into residents, which lets a test create deceased or deleted people without
// going through a route. Rows made here share one id card and phone, so only name and id tell them
// apart. Gender is stored as null, and the list tests expect it to come back as 未知.
std::int64_t make_child(const ApiServer& api, const std::string& name, const Json& life_status = "在世",
                        const Json& deleted_at = nullptr) {
    return exec(
        api, "INSERT INTO residents(name, id_card, phone, gender, life_status, deleted_at) VALUES(%s,%s,%s,%s,%s,%s)",
        {name, kIdCard, kPhone, nullptr, life_status, deleted_at});
}

// dump() prints a JSON integer bare, so 7 gives /api/kind/7. A JSON string would bring its quotes
// into the path, so pass numeric ids.
std::string path(const std::string& kind, const Json& id) { return "/api/" + kind + "/" + id.dump(); }

TEST_F(CivilAffairsTest, KindsJoinTheRegistryAfterTheRegisterLists) {
    std::vector<std::string> kinds;
    for (const auto& k : api::SPECIAL.all()) kinds.push_back(k->kind);
    // The comparison covers order as well as content: the five civil-affairs kinds come last, and
    // a kind inserted between the others fails here.
    EXPECT_EQ(kinds, (std::vector<std::string>{"veterans", "party_members", "dibao_households", "tekun_households",
                                               "disabled_persons", "only_children", "two_daughter_households",
                                               "unsupported_children", "shidu_elderly", "shinen_elderly"}));
    const auto two = api::SPECIAL.find("two_daughter_households");
    EXPECT_TRUE(two->civil);
    EXPECT_EQ(two->label, "二女户");
    EXPECT_EQ(two->link, api::ListLink::household);
    EXPECT_EQ(two->detail_field, "head_name");
    // The field order is compared too, with the resident link first and the identity fields
    // directly after it.
    EXPECT_EQ(api::SPECIAL.find("shinen_elderly")->fields,
              (std::vector<std::string>{"resident_id", "name", "id_card", "phone", "gender", "care_level", "care_info",
                                        "cert_date", "address", "remark"}));
    // The tables exist from start-up on.
    EXPECT_EQ(api.get("/api/shidu_elderly").json, (Json{{"total", 0}, {"items", Json::array()}, {"online", true}}));
}

TEST_F(CivilAffairsTest, ResidentRowsCopyTheResidentOnce) {
    const auto rid = make_child(api, "小明");
    // The link is sent as a string to show that numeric text is accepted. Name, id card and gender
    // are sent with false values that the stored row must not pick up, and reason is a key the
    // list does not store.
    const auto r = api.post("/api/only_children",
                            {{"resident_id", std::to_string(rid)},
                             {"name", "别人"},
                             {"id_card", "1"},
                             {"gender", "女"},
                             {"certificate_no", "独-001"},
                             {"cert_date", "2020-5-1"},
                             {"reason", "不存"}},
                            As::staff);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto item = api.get("/api/only_children").json["items"][0];
    EXPECT_EQ(item["resident_id"], rid);
    EXPECT_EQ(item["name"], "小明");
    EXPECT_EQ(item["id_card"], kIdCard);
    // The resident has no gender, so the row gets 未知. The 女 in the body is ignored even though the
    // resident's own value is empty.
    EXPECT_EQ(item["gender"], "未知");
    // Dates are padded on the way in: 2020-5-1 is stored as 2020-05-01.
    EXPECT_EQ(item["cert_date"], "2020-05-01");
    EXPECT_FALSE(item.contains("reason"));
    // Nineteen characters are a date-time to the second: 10 for the date, 1 separator and 8 for
    // the time.
    EXPECT_EQ(item["created_at"].get<std::string>().size(), 19u);
    // Time stamps answer as ISO date-times on both backends; dates stay dates.
    exec(api, "UPDATE only_children SET created_at=%s, updated_at=%s", {"2024-03-05 08:09:10", "2024-12-31 23:59:59"});
    const auto stamped = api.get("/api/only_children").json["items"][0];
    EXPECT_EQ(stamped["created_at"], "2024-03-05T08:09:10");
    EXPECT_EQ(stamped["updated_at"], "2024-12-31T23:59:59");
    EXPECT_EQ(stamped["cert_date"], "2020-05-01");
    EXPECT_EQ(op_log(api, "create", "only_children")["detail"], "独生子女");

    // The duplicate check is per list: the same resident is refused here but accepted by
    // unsupported_children below.
    auto again = api.post("/api/only_children", {{"resident_id", rid}});
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.detail(), "该居民已是独生子女，请勿重复添加");
    // The same person may stand in other lists; deceased and deleted residents may be added.
    EXPECT_EQ(api.post("/api/unsupported_children", {{"resident_id", rid}, {"guardian", "爷爷"}}).status, 200);
    const auto gone = make_child(api, "已故", "去世", "2024-01-01 00:00:00");
    EXPECT_EQ(api.post("/api/shidu_elderly", {{"resident_id", gone}}).status, 200);

    const struct {
        Json body;
        const char* detail;
    } refused[] = {{{{"name", "无人"}}, "请先选择户籍居民"},
                   {{{"resident_id", " "}}, "请先选择户籍居民"},
                   {{{"resident_id", rid + 99}}, "所选居民不存在"}};
    for (const auto& c : refused) {
        const auto bad = api.post("/api/shinen_elderly", c.body);
        EXPECT_EQ(bad.status, 400);
        EXPECT_EQ(bad.detail(), c.detail);
    }
    // The resident is valid here, so the date alone causes the refusal. An unreadable date answers
    // 422, while a missing or unknown link answers 400.
    EXPECT_EQ(api.post("/api/shinen_elderly", {{"resident_id", rid}, {"cert_date", "昨天"}}).status, 422);
    // The total of zero shows that none of the four refused requests left a row behind.
    EXPECT_EQ(api.get("/api/shinen_elderly").json["total"], 0);
}

TEST_F(CivilAffairsTest, HouseholdRowsTakeTheHeadAndTheBodysNumbers) {
    const auto hid = make_household(api, "001", "王五");
    // Household lists split the sources: the head's name comes from the household, so 别人 is
    // dropped, while id card and phone are taken from the body. The lower-case x at the end of the
    // id card is stored as X.
    const auto r =
        api.post("/api/two_daughter_households",
                 {{"household_id", hid}, {"head_name", "别人"}, {"id_card", "43010219800101123x"}, {"phone", kPhone}});
    ASSERT_EQ(r.status, 200) << r.body;
    const auto item = api.get("/api/two_daughter_households").json["items"][0];
    EXPECT_EQ(item["head_name"], "王五");
    EXPECT_EQ(item["id_card"], "43010219800101123X");
    EXPECT_EQ(item["phone"], kPhone);
    const auto again = api.post("/api/two_daughter_households", {{"household_id", hid}});
    EXPECT_EQ(again.detail(), "该户籍户已是二女户，请勿重复添加");
    EXPECT_EQ(api.post("/api/two_daughter_households", Json::object()).detail(), "请先选择户籍户");
    EXPECT_EQ(api.post("/api/two_daughter_households", {{"household_id", hid + 9}}).detail(), "所选户籍户不存在");
}

TEST_F(CivilAffairsTest, UpdatesRewriteFieldsButNeverTheLink) {
    const auto rid = make_child(api, "老李");
    const auto other = make_child(api, "老张");
    const auto id = api.post("/api/shinen_elderly", {{"resident_id", rid}, {"care_level", "重度"}}).json["id"];
    // The body names another resident and leaves out name and care_level. The link must stay on
    // rid, and the fields left out are blanked instead of kept, so a caller has to send the full
    // set of fields on an update.
    const auto r =
        api.put(path("shinen_elderly", id), {{"resident_id", other}, {"care_info", "需护理"}, {"phone", "1"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json, (Json{{"ok", true}}));
    // Read from the table itself, so the check covers what was stored and not how the list route
    // presents it.
    EXPECT_EQ(rows(api, "SELECT resident_id, name, phone, gender, care_level, care_info FROM shinen_elderly")[0],
              (Json{{"resident_id", rid},
                    {"name", ""},
                    {"phone", "1"},
                    {"gender", "未知"},
                    {"care_level", ""},
                    {"care_info", "需护理"}}));
    EXPECT_EQ(op_log(api, "update", "shinen_elderly")["target_id"], id);

    // An update of a row that is gone is reported, not answered as saved.
    const auto missing = api.put(path("shinen_elderly", id.get<std::int64_t>() + 1), Json::object());
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.detail(), "失能老人不存在");
    // Deleting is idempotent.
    EXPECT_EQ(api.del(path("shinen_elderly", id)).json, (Json{{"ok", true}}));
    EXPECT_EQ(api.del(path("shinen_elderly", id)).json, (Json{{"ok", true}}));
    EXPECT_EQ(api.get("/api/shinen_elderly").json["total"], 0);
}

// An id that cannot name a row is refused before anything is written or logged, on every list.
TEST_F(CivilAffairsTest, IdsThatNameNoRowAreRefused) {
    for (const char* kind : {"only_children", "two_daughter_households", "unsupported_children", "shidu_elderly",
                             "shinen_elderly"})
        for (const char* id : {"-1", "0", "abc"}) {
            const std::string p = std::string("/api/") + kind + "/" + id;
            EXPECT_EQ(api.del(p).status, 422) << p;
            EXPECT_EQ(api.put(p, Json::object()).status, 422) << p;
        }
    // Counting both actions over the whole log covers the 30 requests above: five lists, three
    // ids, one delete and one put each.
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM op_logs WHERE action IN ('delete', 'update')"), 0);
}

TEST_F(CivilAffairsTest, SearchAndMasking) {
    const auto a = make_child(api, "甲");
    const auto b = make_child(api, "乙");
    // The search word is in care_level for one row and in care_info for the other. Exactly one
    // hit, 甲, shows that care_level is searched and care_info is not.
    api.post("/api/shinen_elderly", {{"resident_id", a}, {"care_level", "护理一级"}});
    api.post("/api/shinen_elderly", {{"resident_id", b}, {"care_info", "护理"}});
    const auto found = api.get("/api/shinen_elderly?q=%E6%8A%A4%E7%90%86");  // 护理
    EXPECT_EQ(found.json["total"], 1);
    EXPECT_EQ(found.json["items"][0]["name"], "甲");

    for (const auto& [as, plain] :
         {std::pair{As::admin, true}, std::pair{As::staff, true}, std::pair{As::viewer, false}}) {
        const auto r = api.get("/api/shinen_elderly?online=true", as);
        // The answer reports the effective flag, not the requested one: a viewer who asks for
        // online=true gets false and masked numbers.
        EXPECT_EQ(r.json["online"], plain);
        EXPECT_EQ(r.json["items"][0]["id_card"], plain ? kIdCard : "4301**********1234");
        EXPECT_EQ(r.json["items"][0]["phone"], plain ? kPhone : "138****5678");
        // Part of a number finds nothing for a caller who sees it masked.
        EXPECT_EQ(api.get("/api/shinen_elderly?q=0101", as).json["total"], plain ? 2 : 0);
    }
}

}  // namespace
}  // namespace vamor::test
