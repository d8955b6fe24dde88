// Residents over real HTTP: the form's create and update with ID-card rules, name cleaning,
// refusals, change rows and the special lists kept in step; soft deletion; the duplicate check;
// masking by role; every filter of the list; and the list's fast plans against the plain
// statement on a generated register with the awkward cases.
#include <map>
#include <random>
#include <thread>

#include "api/households_residents/resident_list.hpp"
#include "api/households_residents/residents.hpp"
#include "support/register_helpers.hpp"

namespace vamor::test {
namespace {

using ResidentsTest = ApiTest;

// A valid 18-digit number born on `birth` ("YYYY-MM-DD") with the given sequence (odd: 男).
std::string id_for(const std::string& birth, int seq = 121) {
    // The sequence lands in 100 to 999, three digits whatever `seq` is, and keeps its parity
    // because both 100 and 900 are even: 121 gives 221 (男), 124 gives 224 (女). The date is copied
    // without a check, so a caller can pass 1981-02-29 and get a number whose check character is
    // right and whose date alone is at fault.
    const std::string first17 = "430102" + birth.substr(0, 4) + birth.substr(5, 2) + birth.substr(8, 2) +
                                std::to_string(100 + seq % 900).substr(0, 3);
    return first17 + id_card::check_char(first17);
}

// Today's date `years` back (29 February becomes 28 February).
std::string years_before_today(int years) {
    // A negative argument gives a date still to come, which the tests use for an unborn resident
    // and for a number dated after today. Expectations are built from the current date so that the
    // ages they state stay true whenever the tests run.
    auto t = id_card::today_ymd();
    t.year -= years;
    if (!id_card::is_real_date(t.year, t.month, t.day)) t.day = 28;
    return id_card::iso_text(t);
}

// Counts the rows as stored, soft-deleted ones included, so a test of refusals also notices a row
// that the list would hide.
std::int64_t count(const ApiServer& api, const std::string& table) {
    return api::json_int(value(api, "SELECT COUNT(*) FROM " + table));
}

// Keeps the order of the items, so comparing the result with a list of ids checks the sorting as
// well as the selection.
std::vector<std::int64_t> ids_of(const Json& items) {
    std::vector<std::int64_t> out;
    for (const auto& item : items) out.push_back(item["id"]);
    return out;
}

std::string rpath(std::int64_t rid) { return "/api/residents/" + std::to_string(rid); }

// Calls the list function directly instead of over HTTP, which lets a test set fields such as
// `sort_after_filter_max` and compare filters without encoding a query string. The role still
// counts, because the user record of `as` goes with the query.
Json list(ApiServer& api, api::ResidentListQuery q, As as = As::admin) {
    return api::list_residents(api.services(), api.user_record(as), q);
}

TEST_F(ResidentsTest, CreateReadsTheNumberAndStoresItNormalised) {
    const auto group = make_group(api, "3组");
    const auto hid = make_household(api, "301", "王五", nullptr, group);
    const std::string number = id_for("1990-06-15", 124);  // even sequence digit: 女
    // The number is typed the way a person may paste it: a small x if it ends in X, and both ASCII
    // and full-width spaces around and inside it. The row read back below must hold the bare 18
    // characters.
    std::string typed = number;
    if (typed.back() == 'X') typed.back() = 'x';
    typed = " " + typed.substr(0, 6) + "\xE3\x80\x80" + typed.substr(6, 8) + " " + typed.substr(14) + "\xE3\x80\x80";
    // Gender and birth date contradict the number on purpose. The number wins for both: 124 is
    // even, so 男 is stored as 女, and 2001-01-01 gives way to 1990-06-15. The name loses its spaces
    // and the trailing age.
    const auto r = api.post("/api/residents",
                            {{"household_id", hid}, {"name", " 李四 67岁 "}, {"id_card", typed}, {"gender", "男"},
                             {"birth_date", "2001-01-01"}, {"relation", "户主"}, {"education", " 高中 "}},
                            As::staff);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto rid = r.json["id"].get<std::int64_t>();
    // The expected age is worked out from the number at run time, since a fixed figure would be
    // wrong after the next birthday.
    EXPECT_EQ(r.json, (Json{{"id", rid}, {"age", *id_card::age_from_id_card(number)}, {"birth_date", "1990-06-15"}}));
    EXPECT_EQ(rows(api, "SELECT name, id_card, gender, birth_date, education FROM residents")[0],
              (Json{{"name", "李四"}, {"id_card", number}, {"gender", "女"}, {"birth_date", "1990-06-15"}, {"education", "高中"}}));
    EXPECT_EQ(change_rows(api, "resident", rid),
              (std::vector<db::Row>{{{"action", "create"}, {"field_name", ""}, {"old_value", ""}, {"new_value", ""},
                                     {"detail", "李四"}, {"user_id", api.user_id(As::staff)}}}));
    // One create leaves a trace in two histories: the resident's own row above and this one under
    // the household, which is how a household's page can tell when a member joined.
    EXPECT_EQ(change_rows(api, "household", hid),
              (std::vector<db::Row>{{{"action", "move_in"}, {"field_name", "member"}, {"old_value", ""},
                                     {"new_value", "李四"}, {"detail", "新增成员"}, {"user_id", api.user_id(As::staff)}}}));
    EXPECT_EQ(op_log(api, "create", "resident"), (Json{{"user_id", api.user_id(As::staff)}, {"target_id", rid}, {"detail", "李四"}}));

    // Without a number the birth date gives the age, negative for a date still to come.
    const auto later = api.post("/api/residents", {{"name", "未出生"}, {"birth_date", years_before_today(-2)}});
    EXPECT_EQ(later.json["age"], -2);
    // With neither a number nor a birth date the age is an empty string, not null or 0, so 0 stays
    // free to mean an infant.
    EXPECT_EQ(api.post("/api/residents", {{"name", "无号"}}).json["age"], "");

    const auto one = api.get(rpath(rid), As::staff).json;
    const auto& item = one["item"];
    EXPECT_EQ(item["age"], item["person_age"]);
    EXPECT_EQ(item["group_name"], "3组");
    EXPECT_EQ(item["member_count"], 1);
    // The text is put together from the group, the head's name and the number of living members.
    // The household here has no house at all, so nothing in it can come from a house's address.
    EXPECT_EQ(item["house_address"], "3组王五屋（1人）");
    EXPECT_EQ(item["hukou_status"], "");
    EXPECT_EQ(one["specials"], Json::object());
    EXPECT_EQ(api.get(rpath(rid + 100)).status, 404);
    EXPECT_EQ(api.get(rpath(rid + 100)).detail(), "居民不存在");
}

TEST_F(ResidentsTest, RefusalsWriteNothing) {
    const auto hid = make_household(api, "1", "甲");
    const auto gone = make_household(api, "2", "乙");
    // A household in the recycle bin must be refused exactly as one that does not exist; two of
    // the cases below differ only in this.
    exec(api, "UPDATE households SET deleted_at=%s WHERE id=%s", {"2024-01-01 00:00:00", gone});
    // 1980 was a leap year, so this 29 February is a real date, while the same day in 1981 is one
    // of the refused cases.
    const std::string held = id_for("1980-02-29", 131);
    const auto holder = make_resident(api, hid, "持有人");
    exec(api, "UPDATE residents SET id_card=%s WHERE id=%s", {held, holder});
    std::string held_lower = held;
    held_lower.back() = held_lower.back() == 'X' ? 'x' : held_lower.back();
    // Only the last character changes, and it is sure to differ from the right one: a 0 becomes 1
    // and anything else becomes 0. The case therefore gets past the format and date rules and
    // fails on the check character alone.
    std::string bad_check = held;
    bad_check.back() = bad_check.back() == '0' ? '1' : '0';

    // Two kinds of refusal are mixed here. Status 422 stands for a field that is wrong in itself,
    // 400 for a well-formed form that clashes with stored data, such as a missing household or a
    // number already held. A name of blanks, or one that is nothing but an age, is empty after
    // cleaning and so counts as missing.
    const struct {
        Json body;
        int status;
        std::string detail;  // for 422: the message of the one field error
    } cases[] = {
        {{{"name", "甲"}, {"id_card", "43010219800229131"}}, 422, "身份证号格式不正确：应为18位（末位可为X）或15位数字"},
        {{{"name", "甲"}, {"id_card", bad_check}}, 422, "身份证号校验位不正确，请核对号码"},
        {{{"name", "甲"}, {"id_card", id_for("1981-02-29")}}, 422, "身份证号中的出生日期不正确"},
        {{{"name", "甲"}, {"id_card", id_for(years_before_today(-1))}}, 422, "身份证号中的出生日期晚于今天"},
        {{{"name", " \xE3\x80\x80 "}}, 422, "field required"},
        {{{"name", "67岁"}}, 422, "field required"},
        {{{"id_card", ""}}, 422, "field required"},
        {{{"name", "甲"}, {"gender", ""}}, 422, "unexpected value; permitted: '男', '女', '未知'"},
        {{{"name", "甲"}, {"birth_date", "1990-02-30"}}, 422, "invalid date format"},
        {{{"name", "甲"}, {"household_id", hid + 100}}, 400, "户籍户不存在"},
        {{{"name", "甲"}, {"household_id", gone}}, 400, "户籍户不存在"},
        {{{"name", "甲"}, {"id_card", held}}, 400, "身份证号已存在：#" + std::to_string(holder) + " 持有人"},
        {{{"name", "甲"}, {"id_card", " " + held_lower.substr(0, 9) + " " + held_lower.substr(9)}}, 400,
         "身份证号已存在：#" + std::to_string(holder) + " 持有人"},
        {{{"name", "甲"}, {"is_party_member", true}}, 400, "请选择所属党支部"},
        {{{"name", "甲"}, {"is_party_member", true}, {"party_branch_id", 99}}, 400, "党支部不存在"},
    };
    for (const auto& c : cases) {
        const auto r = api.post("/api/residents", c.body, As::staff);
        EXPECT_EQ(r.status, c.status) << c.body.dump() << " " << r.body;
        // A 422 reply carries a list of field errors and a 400 reply a single string, hence the
        // two ways of reaching the message.
        EXPECT_EQ(c.status == 422 ? r.json["detail"][0]["msg"] : r.json["detail"], c.detail) << c.body.dump();
        // The same refusals on update, before the existence of the resident is looked at.
        const auto u = api.put(rpath(c.status == 400 && c.detail.find("身份证号") == 0 ? holder + 100 : holder), c.body,
                               As::staff);
        // The holder may keep its own number, so the two duplicate cases are sent to an id that
        // does not exist, and getting 400 there shows that the number is looked at first. The
        // other cases go to the holder itself. Only the status is compared, as the messages were
        // checked on create.
        EXPECT_EQ(u.status, c.status) << c.body.dump() << " " << u.body;
    }
    // The one resident is the holder, made by the helper. The counts of zero hold only while the
    // helpers write no change rows or log rows for residents of their own.
    EXPECT_EQ(count(api, "residents"), 1);
    EXPECT_EQ(count(api, "change_logs"), 0);
    EXPECT_EQ(count(api, "party_members"), 0);
    EXPECT_EQ(api::json_int(value(api, "SELECT COUNT(*) FROM op_logs WHERE target_type='resident'")), 0);
    // With nothing wrong in the form, the missing resident is finally what the reply reports.
    EXPECT_EQ(api.put(rpath(holder + 100), {{"name", "无此人"}}).detail(), "居民不存在");

    // Its own number is no duplicate; a legacy number that fails the check stays editable unchanged.
    EXPECT_EQ(api.put(rpath(holder), {{"name", "持有人"}, {"id_card", held}, {"household_id", hid}}).status, 200);
    // The bad number is put in by SQL because the API would refuse it. Moments ago the same number
    // was rejected for this resident as a change from `held`; now it equals what is stored and
    // must pass, or an old record could not be edited at all.
    exec(api, "UPDATE residents SET id_card=%s WHERE id=%s", {bad_check, holder});
    EXPECT_EQ(api.put(rpath(holder), {{"name", "持有人"}, {"id_card", bad_check}, {"household_id", hid}}).status, 200);
}

TEST_F(ResidentsTest, NamesWithMetacharactersRoundTrip) {
    for (const std::string name : {"[exec rm -rf /]$x{y}", "O'Brien\"; DROP TABLE residents;--", "<b>张</b>&amp;",
                                   "\\u0000%_*"}) {
        // The same text goes into the remark, so it passes once through a field with name cleaning
        // and once through another. Both must come back character for character, which catches
        // escaping applied on the way in or out.
        const auto r = api.post("/api/residents", {{"name", name}, {"remark", name}});
        ASSERT_EQ(r.status, 200) << name;
        const auto item = api.get(rpath(r.json["id"])).json["item"];
        EXPECT_EQ(item["name"], name);
        EXPECT_EQ(item["remark"], name);
    }
    const auto all = list(api, {.paging = {.page = 1, .size = 100}});
    EXPECT_EQ(all["total"], 4);
    // None of the four has a household or a relation, so every sort key ties until the id, and the
    // last one created is the last in the list. The text is a backslash followed by letters and
    // digits, not a zero byte.
    EXPECT_EQ(all["items"][3]["name"], "\\u0000%_*");
}

TEST_F(ResidentsTest, UpdateRecordsFieldsMovesAndRelation) {
    const auto a = make_household(api, "A", "甲");
    const auto b = make_household(api, "B", "乙");
    const auto rid = api.post("/api/residents", {{"household_id", a}, {"name", "丙"}, {"relation", "子"}}).json["id"].get<std::int64_t>();
    const Json base = {{"household_id", a}, {"name", "丙"}, {"relation", "子"}};
    // The create has already written its own rows, so the check below compares with this figure
    // instead of zero.
    const auto before = count(api, "change_logs");

    // Resending the stored values answers ok on both backends and records nothing.
    EXPECT_EQ(api.put(rpath(rid), base, As::staff).json, (Json{{"ok", true}}));
    // By default MySQL reports no affected rows for an UPDATE that changes nothing. Code that took
    // zero rows to mean a missing resident would fail the request above on that backend and pass
    // on SQLite.
    EXPECT_EQ(count(api, "change_logs"), before);

    Json body = base;
    body["relation"] = "女婿";
    ASSERT_EQ(api.put(rpath(rid), body, As::staff).status, 200);
    auto changes = change_rows(api, "resident", rid);
    // The three rows are the create, the plain field update and a separate row for the relation. A
    // changed relation is recorded twice, so that it can be found by its own action as well as
    // among the field changes.
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[1]["action"], "update");
    EXPECT_EQ(changes[1]["field_name"], "relation");
    EXPECT_EQ(changes[2], (Json{{"action", "relation_change"}, {"field_name", "relation"}, {"old_value", "子"},
                                {"new_value", "女婿"}, {"detail", "与户主关系变更"}, {"user_id", api.user_id(As::staff)}}));
    EXPECT_EQ(op_log(api, "update", "resident")["target_id"], rid);

    // Only the household differs from the last save. The move writes one row in each household's
    // history: the old one has the name in `old_value` with `new_value` empty, the new one has it
    // in `new_value`. Both carry the action move_in, so the direction must be read from the
    // values.
    body["household_id"] = b;
    ASSERT_EQ(api.put(rpath(rid), body).status, 200);
    const auto moved_a = change_rows(api, "household", a);
    const auto moved_b = change_rows(api, "household", b);
    ASSERT_EQ(moved_a.size(), 2u);  // the create's move_in, then the move
    EXPECT_EQ(moved_a[1]["action"], "move_in");
    EXPECT_EQ(moved_a[1]["old_value"], "丙");
    EXPECT_EQ(moved_a[1]["new_value"], "");
    ASSERT_EQ(moved_b.size(), 1u);
    EXPECT_EQ(moved_b[0]["new_value"], "丙");
    EXPECT_EQ(moved_b[0]["detail"], "成员变更");

    // Null takes the resident out without a new household. This time the old household gets a
    // move_out row, and household A, left earlier, must gain nothing.
    body["household_id"] = nullptr;
    ASSERT_EQ(api.put(rpath(rid), body).status, 200);
    EXPECT_EQ(change_rows(api, "household", b).back()["action"], "move_out");
    EXPECT_EQ(change_rows(api, "household", a).size(), 2u);
    EXPECT_EQ(value(api, "SELECT household_id FROM residents WHERE id=%s", {rid}), nullptr);
}

TEST_F(ResidentsTest, SpecialListsFollowTheThreeValuedFlags) {
    const auto hid = make_household(api, "1", "甲");
    const std::string number = id_for(years_before_today(70), 133);
    // The form uses short or missing values to show what gets filled in: no service status becomes
    // 退役军人, 预备 becomes 预备党员, and a branch given by name creates the branch row. An empty nursing
    // amount stands next to a given living amount.
    const Json form = {{"household_id", hid},       {"name", "老兵"},           {"id_card", number},
                       {"phone", "13900001111"},   {"is_veteran", true},       {"veteran_rank_title", "上士"},
                       {"is_party_member", true},  {"party_branch", "第一支部"}, {"party_status", "预备"},
                       {"is_disabled", true},      {"disability_level", "一级"}, {"disability_nursing_amount", ""},
                       {"disability_living_amount", "80"}};
    const auto rid = api.post("/api/residents", form, As::staff).json["id"].get<std::int64_t>();
    EXPECT_EQ(rows(api, "SELECT resident_id, name, id_card, service_status, rank_title FROM veterans")[0],
              (Json{{"resident_id", rid}, {"name", "老兵"}, {"id_card", number}, {"service_status", "退役军人"}, {"rank_title", "上士"}}));
    EXPECT_EQ(rows(api, "SELECT party_branch, party_status FROM party_members")[0],
              (Json{{"party_branch", "第一支部"}, {"party_status", "预备党员"}}));
    EXPECT_EQ(count(api, "party_branches"), 1);
    // Counts the benefit periods still running that came from this resident's form, told by
    // `source_ref`. A period that has ended drops out of this count but stays in the table, which
    // is what separates ending it from deleting it.
    const auto open = [&] {
        return api::json_int(value(api, "SELECT COUNT(*) FROM resident_benefits WHERE resident_id=%s AND end_date IS NULL "
                                        "AND source_ref=%s", {rid, "residents:" + std::to_string(rid)}));
    };
    EXPECT_EQ(open(), 2);
    const auto item = list(api, {})["items"][0];
    EXPECT_EQ(item["special_tags"], "退役军人、优抚对象、党员、残疾人");

    // A form without the flags (a resident record sent back) leaves every list and period alone.
    const Json plain = {{"household_id", hid}, {"name", "老兵"}, {"id_card", number}, {"phone", "13900002222"}};
    // Leaving a flag out is a third answer beside true and false: the lists are not touched at
    // all. The resident's phone changes here while the veteran row keeps 13900001111, which proves
    // that the row was not even refreshed.
    ASSERT_EQ(api.put(rpath(rid), plain).status, 200);
    EXPECT_EQ(count(api, "veterans") + count(api, "party_members") + count(api, "disabled_persons"), 3);
    EXPECT_EQ(open(), 2);
    EXPECT_EQ(value(api, "SELECT phone FROM veterans"), "13900001111");

    // true updates the row in place; false removes it and ends the periods (kept, not deleted).
    Json off = plain;
    off["is_veteran"] = true;
    off["veteran_service_status"] = "现役";
    off["is_disabled"] = false;
    off["is_party_member"] = false;
    // The veteran flag is sent as true, so that row is kept and takes the new phone and status,
    // while the two flags sent as false remove their rows. Both periods must then be closed, yet
    // still be present in the table.
    ASSERT_EQ(api.put(rpath(rid), off).status, 200);
    EXPECT_EQ(rows(api, "SELECT phone, service_status FROM veterans"),
              (std::vector<db::Row>{{{"phone", "13900002222"}, {"service_status", "现役军人"}}}));
    EXPECT_EQ(count(api, "party_members") + count(api, "disabled_persons"), 0);
    EXPECT_EQ(open(), 0);
    EXPECT_EQ(count(api, "resident_benefits"), 2);
    // The tags follow the lists as they now stand: with 现役 as the service status, 优抚对象 goes along
    // with the tags of the two lists left.
    EXPECT_EQ(list(api, {})["items"][0]["special_tags"], "现役军人");
    EXPECT_EQ(api.get(rpath(rid)).json["specials"]["veteran"]["service_status"], "现役军人");
}

TEST_F(ResidentsTest, SoftDeleteHidesButKeepsTheResident) {
    const std::string number = id_for("1975-05-05");
    const auto rid = api.post("/api/residents", {{"name", "甲"}, {"id_card", number}, {"is_veteran", true}}).json["id"].get<std::int64_t>();
    EXPECT_EQ(api.get("/api/check/id_card?id_card=" + number).json["exists"], true);
    EXPECT_EQ(api.del(rpath(rid), As::staff).json, (Json{{"ok", true}, {"soft", true}}));
    // A second delete is refused with its own message, so a repeated click cannot pass for a new
    // deletion.
    EXPECT_EQ(api.del(rpath(rid), As::staff).detail(), "居民不存在或已在回收站");
    EXPECT_EQ(op_log(api, "soft_delete", "resident")["target_id"], rid);
    EXPECT_EQ(list(api, {})["total"], 0);
    // Opening the record by id still works after deletion and the veteran row is kept, while the
    // list and the duplicate check both leave the resident out.
    EXPECT_EQ(api.get(rpath(rid)).json["item"]["name"], "甲");
    EXPECT_EQ(count(api, "veterans"), 1);
    EXPECT_EQ(api.get("/api/check/id_card?id_card=" + number).json, (Json{{"exists", false}, {"items", Json::array()}}));
    // A deleted resident no longer holds the number, so another person can be saved with it. From
    // then on it is taken by a live record, and saving it back on the deleted one is refused with
    // 400.
    EXPECT_EQ(api.post("/api/residents", {{"name", "乙"}, {"id_card", number}}).status, 200);
    EXPECT_EQ(api.put(rpath(rid), {{"name", "甲"}, {"id_card", number}}).status, 400);
}

// Many clerks saving the same new number at once: the check and the write are one step, so
// exactly one is stored and every other save is told the number is taken.
TEST_F(ResidentsTest, SimultaneousCreatesOfOneNumberStoreItOnce) {
    const std::string number = id_for("1975-03-08", 141);
    // Residents and households go through the same race, since both have a number that must be
    // unique and a refusal that names the row already stored.
    const struct {
        const char* path;
        Json body;
        const char* table;
        std::string taken;  // the duplicate message, up to the id of the stored row
    } cases[] = {
        {"/api/residents", {{"name", "同号"}, {"id_card", number}}, "residents", "身份证号已存在：#"},
        {"/api/households", {{"household_no", "H-0815"}, {"head_name", "同号"}}, "households", "户号已存在：#"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The vector has its full size before the first thread starts, so the references handed to
        // the threads stay valid and each thread writes an element of its own. No lock is needed
        // as long as nothing resizes it.
        std::vector<HttpReply> replies(32);
        std::vector<std::thread> clerks;
        for (auto& reply : replies) clerks.emplace_back([&] { reply = api.post(c.path, c.body, As::staff); });
        // Joining comes before the replies are read. The threads also hold references to `c` and
        // `replies`, and a joinable thread that is destroyed ends the program.
        for (auto& t : clerks) t.join();
        std::vector<std::int64_t> stored;
        for (const auto& r : replies) {
            if (r.status == 200) stored.push_back(r.json["id"]);
        }
        // The test stops here unless exactly one save succeeded, because the loop below needs the
        // id of that row. Of 32 replies the other 31 must be 400 and name it, so a server error
        // under load counts as a failure too.
        ASSERT_EQ(stored.size(), 1u);
        for (const auto& r : replies) {
            if (r.status == 200) continue;
            EXPECT_EQ(r.status, 400) << r.body;
            EXPECT_EQ(r.detail(), c.taken + std::to_string(stored[0]) + " 同号");
        }
        EXPECT_EQ(count(api, c.table), 1);
    }
}

TEST_F(ResidentsTest, ViewerMayNotWrite) {
    const auto rid = make_resident(api, nullptr, "甲");
    // The three requests all run while the list is being built, before the first reply is looked
    // at; the row count at the end covers them together.
    for (const auto& r : {api.post("/api/residents", {{"name", "乙"}}, As::viewer),
                          api.put(rpath(rid), {{"name", "乙"}}, As::viewer), api.del(rpath(rid), As::viewer)}) {
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.detail(), "只读账号无写权限");
    }
    // Without a login the answer is 401, not 403: who is asking is settled before what they may
    // do.
    EXPECT_EQ(api.post("/api/residents", {{"name", "乙"}}, As::anon).status, 401);
    EXPECT_EQ(count(api, "residents"), 1);
}

TEST_F(ResidentsTest, MaskingFollowsRoleAndOnline) {
    const std::string number = id_for("1966-06-06");
    const auto rid = api.post("/api/residents", {{"name", "甲"}, {"id_card", number}, {"phone", "13812345678"},
                                                 {"is_party_member", true}, {"party_branch", "支部"}})
                         .json["id"]
                         .get<std::int64_t>();
    // Four characters, ten stars and the last four keep the length at 18. Phones keep three and
    // four characters around four stars.
    const std::string masked_id = number.substr(0, 4) + std::string(10, '*') + number.substr(14);
    // Plain numbers need both a role that may write and `online=true`. Of the six combinations
    // only admin and staff with true show them.
    const struct {
        As as;
        const char* online;
        bool plain;
    } cases[] = {{As::admin, "true", true}, {As::admin, "false", false}, {As::staff, "true", true},
                 {As::staff, "false", false}, {As::viewer, "true", false}, {As::viewer, "false", false}};
    for (const auto& c : cases) {
        const std::string id = c.plain ? number : masked_id;
        const std::string phone = c.plain ? "13812345678" : "138****5678";
        const auto l = api.get(std::string("/api/residents?online=") + c.online, c.as).json;
        // The reply reports what was granted, not what was asked for: a viewer sending
        // `online=true` gets false back.
        EXPECT_EQ(l["online"], c.plain);
        EXPECT_EQ(l["items"][0]["id_card"], id);
        EXPECT_EQ(l["items"][0]["phone"], phone);
        const auto one = api.get(rpath(rid) + "?online=" + c.online, c.as).json;
        EXPECT_EQ(one["item"]["id_card"], id);
        // The special list holds its own copy of the number, so masking the resident alone would
        // still show it here.
        EXPECT_EQ(one["specials"]["party_member"]["id_card"], id);
        // The check serves the forms of those who may write. A viewer could otherwise confirm which
        // of the few numbers a masked one (with its birth date shown beside it) stands for exists.
        const auto check = api.get("/api/check/id_card?id_card=" + number, c.as);
        if (c.as == As::viewer) {
            EXPECT_EQ(check.status, 403);
            EXPECT_EQ(check.detail(), "只读账号无写权限");
        } else {
            EXPECT_EQ(check.json["items"][0]["phone"], "13812345678");
        }
    }
    // A caller who sees masked numbers finds a number only by typing all of it.
    const auto found = [&](const std::string& q, As as) {
        // `online` is set to true for every caller, so the differences in the results below come
        // from the role alone.
        return list(api, {.q = q, .online = true}, as)["total"].get<int>();
    };
    EXPECT_EQ(found(number.substr(0, 8), As::viewer), 0);
    // Even the four digits that the mask leaves visible find nothing for a viewer. Staff, who see
    // the whole number, may search by any piece of it.
    EXPECT_EQ(found("5678", As::viewer), 0);
    EXPECT_EQ(found(number, As::viewer), 1);
    EXPECT_EQ(found("13812345678", As::viewer), 1);
    EXPECT_EQ(found(number.substr(0, 8), As::admin), 1);
    EXPECT_EQ(found("5678", As::staff), 1);
    // An empty number is answered as no match, since residents without one are not duplicates of
    // each other.
    EXPECT_EQ(api.get("/api/check/id_card?id_card=").json, (Json{{"exists", false}, {"items", Json::array()}}));
    // `exclude_id` lets the form of an existing resident check its number without finding that
    // resident itself.
    EXPECT_EQ(api.get("/api/check/id_card?id_card=" + number + "&exclude_id=" + std::to_string(rid)).json["exists"], false);
}

TEST_F(ResidentsTest, EveryFilterOfTheList) {
    // Both groups share sort order 1, so only the number in the name can put 2组 before 10组; plain
    // text order would do the reverse. The household numbers below run the other way too, 002 in
    // 2组 and 001 in 10组, so the group must be compared first.
    const auto g10 = make_group(api, "10组", 1);
    const auto g2 = make_group(api, "2组", 1);
    const auto house = make_house(api, "东区", "", "", "幸福路8号");
    const auto h2 = make_household(api, "002", "赵大", house, g2);
    const auto h10 = make_household(api, "001", "钱二", nullptr, g10);
    const auto loose = make_household(api, "", "孙三");
    // Inserts a resident with the helper and then sets the given columns by SQL. This allows
    // states such as a null life status or a deletion date. The column name is joined into the
    // text because a placeholder can stand only for a value.
    const auto person = [&](const Json& hid, const std::string& name, const Json& fields) {
        const auto id = make_resident(api, hid, name);
        for (const auto& [column, v] : fields.items())
            exec(api, "UPDATE residents SET " + column + "=%s WHERE id=%s", {v, id});
        return id;
    };
    // The son is stored before the head and so has the smaller id. The head still comes first in
    // the household because the relation is compared before the id.
    const auto son = person(h2, "赵小", {{"relation", "子"}, {"gender", "男"}, {"birth_date", years_before_today(17)}});
    const auto head2 = person(h2, "赵大", {{"relation", "户主"}, {"gender", "男"}, {"birth_date", years_before_today(18)}});
    // No birth date is stored for this one, so the age filters can find her only by reading the
    // date in her number.
    const auto head10 = person(h10, "钱二", {{"relation", "户主"}, {"gender", "女"}, {"id_card", id_for(years_before_today(60), 2)},
                                             {"phone", "13700000001"}});
    const auto dead = person(h10, "钱父", {{"life_status", "去世"}, {"death_date", "2023-03-04"}, {"birth_date", "1930-01-01"}});
    // A null life status counts as living. A birth on 31 December of last year separates the two
    // ways of counting: by calendar year the age is 1, by birthday it is 0 until that day comes
    // round.
    const auto nulled = person(loose, "孙三", {{"life_status", nullptr}, {"birth_date", std::to_string(id_card::today_ymd().year - 1) + "-12-31"}});
    const auto outside = person(nullptr, "周四", {{"gender", "未知"}});
    person(h2, "已删", {{"deleted_at", "2024-01-01 00:00:00"}});
    exec(api, "INSERT INTO party_members(resident_id, name) VALUES(%s,%s)", {head10, "钱二"});

    // Group order: sort order, then the number the name starts with (2 before 10); no group last.
    const std::vector<std::int64_t> everyone = {head2, son, head10, outside, nulled};
    // Without options the list shows the living only. Values it does not know, such as gender x,
    // group abc or age abc, are dropped and do not empty the list. Group none covers residents
    // without a household as well as households without a group. Among these 周四 comes before 孙三:
    // both have an empty household number, and a missing household counts as id 0.
    const struct {
        api::ResidentListQuery query;
        std::vector<std::int64_t> ids;
    } cases[] = {
        {{}, everyone},
        {{.life_status = ""}, everyone},
        {{.life_status = "全部"}, {head2, son, head10, dead, outside, nulled}},
        {{.life_status = "去世"}, {dead}},
        {{.q = "幸福路"}, {head2, son}},
        {{.q = "10组"}, {head10}},
        {{.q = "钱二"}, {head10}},  // the name, and the head's name of the household
        {{.q = "13700"}, {head10}},
        {{.q = id_for(years_before_today(60), 2).substr(6, 6)}, {head10}},
        {{.gender = "男"}, {head2, son}},
        {{.gender = "未知"}, {outside, nulled}},
        {{.gender = "x"}, everyone},
        {{.building = "东"}, {head2, son}},
        {{.relation = "户"}, {head2, head10}},
        {{.group_id = std::to_string(g10)}, {head10}},
        {{.group_id = "none"}, {outside, nulled}},
        {{.group_id = "abc"}, everyone},
        {{.special = "party"}, {head10}},
        {{.special = "disabled"}, {}},
        {{.special = "other"}, everyone},
        {{.age_min = "18"}, {head2, head10}},  // the age of 17 and the unknown ages are left out
        {{.age_max = "17"}, {son, nulled}},
        {{.age_min = "abc"}, everyone},
        {{.age_min = "60", .age_max = "60"}, {head10}},  // from the number when no birth date is stored
        {{.age_min = "1", .age_max = "1", .age_mode = "year"}, {nulled}},  // born last December
        {{.age_min = "18", .age_mode = "按年"}, {head2, head10}},
        {{.life_status = "全部", .death_from = "2023-03-04", .death_to = "2023-03-04 10:00"}, {dead}},
        {{.life_status = "全部", .death_from = "2023-03-05"}, {}},
        {{.paging = {.page = 2, .size = 2}}, {head10, outside}},
    };
    for (const auto& c : cases) {
        const auto r = list(api, c.query);
        EXPECT_EQ(ids_of(r["items"]), c.ids) << "q=" << c.query.q << " age=" << c.query.age_min << "-" << c.query.age_max
                                             << " group=" << c.query.group_id << " special=" << c.query.special;
        // Page 2 holds only part of the matches, so its ids say nothing about the total.
        if (c.query.paging.page == 1) {
            EXPECT_EQ(r["total"], c.ids.size());
        }
    }

    const auto r = api.get("/api/residents?page_size=5000&q=%E8%B5%B5", As::staff);  // 赵
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(ids_of(r.json["items"]), (std::vector<std::int64_t>{head2, son}));
    const auto& first = r.json["items"][0];
    // This household does have a house at 幸福路8号, yet the text is still built from group, head and
    // member count. The deleted member of the household is not counted.
    EXPECT_EQ(first["house_address"], "2组赵大屋（2人）");
    EXPECT_EQ(first["member_count"], 2);
    EXPECT_EQ(first["age"], 18);
    EXPECT_EQ(first["life_status"], "在世");
    EXPECT_EQ(r.json["items"][1]["age"], 17);
    const auto tail = list(api, {.group_id = "none"})["items"];
    EXPECT_EQ(tail[0]["member_count"], 0);
    EXPECT_EQ(tail[0]["group_name"], "");
    EXPECT_EQ(tail[1]["life_status"], "在世");  // null shows as living
    const auto today = id_card::today_ymd();
    EXPECT_EQ(tail[1]["age"], today.month == 12 && today.day == 31 ? 1 : 0);  // born last 31 December
    // 5000 is the largest page accepted, as the request above shows. One more is refused and not
    // quietly cut down.
    EXPECT_EQ(api.get("/api/residents?page_size=5001").status, 422);
    EXPECT_EQ(api.get("/api/residents?page=0").status, 422);
}

// On every backend an old 15-digit number is born 19 + characters 7-12, whatever characters 7-14
// happen to read.
TEST_F(ResidentsTest, AgeFilterReadsAnOldNumberAsNineteenYYMMDD) {
    const std::string born = years_before_today(70);
    const auto seventy = make_resident(api, nullptr, "旧号");
    exec(api, "UPDATE residents SET id_card=%s WHERE id=%s",
         {"430102" + born.substr(2, 2) + born.substr(5, 2) + born.substr(8, 2) + "001", seventy});
    const auto centenarian = make_resident(api, nullptr, "巧号");  // 1920-08-01, not 2008-01-01
    // Characters 7 to 12 read 200801, hence 1920-08-01. Characters 7 to 14 read 20080101, which is
    // also a real date, so reading this number like an 18-digit one would turn a person of over a
    // hundred into someone born in 2008.
    exec(api, "UPDATE residents SET id_card='430102200801011' WHERE id=%s", {centenarian});
    // The last case is the one a misreading would break: with 2008 as the year of birth, the
    // second resident would turn up under 60.
    const struct {
        api::ResidentListQuery query;
        std::vector<std::int64_t> ids;
    } cases[] = {
        {{.age_min = "70", .age_max = "70"}, {seventy}},
        {{.age_min = "100"}, {centenarian}},
        {{.age_max = "60"}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids_of(list(api, c.query)["items"]), c.ids) << c.query.age_min << "-" << c.query.age_max;
}

TEST_F(ResidentsTest, OlderDatabasesGetTheListIndexes) {
    const bool sqlite = api.storage().settings().backend == db::Backend::sqlite;
    // In SQLite index names are shared by the whole database, so they carry the table's name in
    // front. In MySQL they belong to their table and need no prefix. The DROP statements below
    // differ for the same reason.
    const auto has = [&](const std::string& table, const std::string& name) {
        return sqlite ? !rows(api, "SELECT name FROM sqlite_master WHERE type='index' AND name=%s", {table + "_" + name}).empty()
                      : !rows(api, "SHOW INDEX FROM " + table + " WHERE Key_name=%s", {name}).empty();
    };
    const std::pair<std::string, std::string> wanted[] = {{"residents", "idx_living"},
                                                          {"residents", "idx_search"},
                                                          {"residents", "idx_household_living"},
                                                          {"households", "idx_group_household_no"}};
    for (const auto& [table, name] : wanted) {
        exec(api, sqlite ? "DROP INDEX " + table + "_" + name : "DROP INDEX " + name + " ON " + table);
        ASSERT_FALSE(has(table, name));
    }
    // Which schema steps have been done is remembered while the services live. Without forgetting
    // them the list call that follows would take the indexes as present, and the dropped ones
    // would not come back.
    api.services().forget_schema_steps();  // an older database in its place, as after a restore
    list(api, {});
    for (const auto& [table, name] : wanted) EXPECT_TRUE(has(table, name)) << name;
    if (sqlite) {
        // These are checked on SQLite only. They were not dropped above, so this shows that they
        // are present, not that they are rebuilt.
        EXPECT_TRUE(has("households", "idx_group_household_no_order"));
        EXPECT_TRUE(has("residents", "idx_filter_birth"));
        EXPECT_TRUE(has("residents", "idx_wide_numbers"));
    }
}

// ---- the fast plans against the plain statement ----

// A register with every awkward case: residents without a household or with one that no longer
// exists, households without a group or with a vanished group, group names with and without
// leading digits, equal sort orders and equal names, numbers missing or empty, several heads,
// deleted and deceased rows, all kinds of birth dates and numbers.
void generate_register(const ApiServer& api) {
    // The seed is fixed, the generator's output is set by the C++ standard and `pick` takes a
    // plain remainder, so the draws are the same on every platform. They come from one sequence:
    // adding, removing or moving a `pick` changes the rows made after it.
    std::mt19937 rng(20240229);
    const auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto block = api.storage().block();  // one transaction: hundreds of rows in a blink
    // Ids are returned as Json so that they can sit in one vector with null and with ids that
    // point at nothing.
    const auto insert = [&block](const std::string& sql, const db::Params& params) {
        return Json(block->execute(sql, params).lastrowid);
    };
    std::vector<Json> groups;
    // Names starting with a digit sort by that number, so 05组 counts as 5 and 2组 precedes 10组. A
    // leading blank, tab or plus sign means no number, although a cast would read 7 or 8 there.
    // The two groups named 3组 tie completely, so their households are mixed together by household
    // number.
    const std::pair<const char*, int> group_defs[] = {{"1组", 1}, {"10组", 1}, {"2组", 1}, {"05组", 1}, {"组甲", 0},
                                                      {"3组", 2}, {"3组", 2},  {"b组", 3}, {"B组", 3},  {" 7组", 1},
                                                      {"\t+8组", 1}, {"1e3组", 1}};
    for (const auto& [name, order] : group_defs)
        groups.push_back(insert("INSERT INTO village_groups(name, sort_order) VALUES(%s,%s)", {name, order}));
    groups.push_back(nullptr);
    groups.push_back(99999);  // a group that no longer exists
    std::vector<Json> households;
    // Compared as text, 010 comes before 2. A null number, drawn one time in nine, sorts like an
    // empty one. With so few values many households share a number, which leaves the order between
    // them to their ids.
    const char* numbers[] = {"", "001", "002", "010", "2", "A1", "a1", "003"};
    for (int i = 0; i < 70; ++i) {
        const auto house = insert("INSERT INTO houses(building, room_no, address) VALUES(%s,%s,%s)",
                                  {i % 3 ? "东区" : "西区", std::to_string(i) + "号", "幸福路" + std::to_string(i)});
        const Json no = pick(9) == 0 ? Json(nullptr) : Json(numbers[pick(8)]);
        households.push_back(insert(
            "INSERT INTO households(household_no, head_name, house_id, group_id, is_vacant, deleted_at) "
            "VALUES(%s,%s,%s,%s,%s,%s)",
            {no, std::string(pick(2) ? "张" : "李") + std::to_string(i), house, groups[static_cast<std::size_t>(pick(12))],
             pick(4) == 0 ? Json(1) : Json(nullptr), pick(15) == 0 ? Json("2024-01-01 00:00:00") : Json(nullptr)}));
    }
    // Together with the 70 above this makes 72 entries, the range drawn from below. The two counts
    // must change together, or these last entries are missed or the index runs past the end.
    households.push_back(nullptr);
    households.push_back(88888);  // a household that no longer exists
    // Null counts as living, while the empty text is neither living nor deceased and shows up only
    // when all are asked for. One relation ends in a space, which some MySQL collations treat as
    // equal to 户主 and SQLite does not.
    const Json lives[] = {"在世", "在世", "在世", nullptr, "去世", ""};
    const char* relations[] = {"户主", "子", "女", "配偶", "户主 "};
    for (int i = 0; i < 240; ++i) {
        // Days stop at 28 so that every drawn date exists in its month. Years run from 1930 to
        // 2024.
        const std::string birth = id_card::iso_text({1930 + pick(95), 1 + pick(12), 1 + pick(28)});
        Json number = id_for(birth, pick(900));
        if (pick(6) == 0) number = "43010" + std::to_string(600000000 + pick(99999999)).substr(0, 10);  // 15 digits
        if (pick(8) == 0) number = "";
        // Month 13 and day 99 give a number of the right length that yields no date. This line
        // comes last, so it replaces whatever the lines above chose.
        if (pick(12) == 0) number = "43010219991399001X";  // a date no calendar has
        // A third of the rows have no birth date and depend on the number for their age. The last
        // household is drawn separately from the current one, so the two joins on households
        // usually meet different rows.
        const auto rid = insert(
            "INSERT INTO residents(household_id, name, id_card, phone, gender, birth_date, relation, life_status, "
            "death_date, last_household_id, deleted_at) VALUES(%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s)",
            {households[static_cast<std::size_t>(pick(72))], std::string(pick(3) ? "张" : "王") + std::to_string(i),
             number, "139" + std::to_string(10000000 + i), pick(2) ? "男" : "女", pick(3) == 0 ? Json(nullptr) : Json(birth),
             relations[pick(5)], lives[pick(6)],
             pick(5) == 0 ? Json("20" + std::to_string(10 + pick(15)) + "-06-01") : Json(nullptr),
             households[static_cast<std::size_t>(pick(72))], pick(14) == 0 ? Json("2024-02-02 00:00:00") : Json(nullptr)});
        if (i % 9 == 0) insert("INSERT INTO party_members(resident_id, name) VALUES(%s,'x')", {rid});
    }
    // Births on and next to the bounds of the age cases, on 29 February, and dates of no use (the
    // zero date, a zero month or day), which leave the age to the number.
    const auto day_after = [](int years) {
        // Gives the day after the anniversary, so someone born then is still one year younger
        // today. On 30 April with 18 years, day 31 does not exist and the result is 1 May; on 31
        // December it is 1 January of the following year.
        auto t = id_card::today_ymd();
        t.year -= years;
        if (!id_card::is_real_date(t.year, t.month, t.day)) t.day = 28;
        if (id_card::is_real_date(t.year, t.month, t.day + 1)) ++t.day;
        else if (t.month < 12) t = {t.year, t.month + 1, 1};
        else t = {t.year + 1, 1, 1};
        return id_card::iso_text(t);
    };
    // The ages 18, 61 and 30 are the limits used in `filter_cases`. Each appears as a birthday
    // today and a birthday tomorrow: the first person is 18, the second still 17. A comparison off
    // by one day changes the result for one of them.
    const std::string births[] = {years_before_today(18), day_after(18), years_before_today(61), day_after(61),
                                  years_before_today(30), day_after(30), "2000-02-29", "1996-02-29",
                                  "0000-00-00", "1990-00-00", "1990-05-00"};
    // Odd positions get a number born in 1970 and even ones none. 1990-00-00, at position 9,
    // therefore takes its age from the number, while the zero date at 8 and 1990-05-00 at 10 leave
    // the age unknown.
    for (std::size_t i = 0; i < std::size(births); ++i)
        insert("INSERT INTO residents(household_id, name, id_card, birth_date, relation, life_status) VALUES(%s,%s,%s,%s,'子','在世')",
               {households[i % 5], "周" + std::to_string(i), i % 2 ? Json(id_for("1970-06-15")) : Json(""), births[i]});
    // Households found by a search only through their house, their group or their head, and
    // numbers holding Chinese text, a letter or a control character.
    const auto wang_group = insert("INSERT INTO village_groups(name, sort_order) VALUES('王家组', 2)", {});
    const auto wang_house = insert("INSERT INTO houses(building, room_no, address) VALUES('北区', '王1', '王家湾1号')", {});
    // 王 appears in only one place for each home: the house of the first, the head of the second,
    // the group of the third. The residents added below are named 孙, so a search that skips one of
    // these joins loses people.
    const Json homes[] = {
        insert("INSERT INTO households(household_no, head_name, house_id, group_id) VALUES('009', '赵一', %s, %s)",
               {wang_house, groups[0]}),
        insert("INSERT INTO households(household_no, head_name) VALUES('009', '王二')", {}),
        insert("INSERT INTO households(household_no, head_name, group_id) VALUES('', '钱三', %s)", {wang_group}),
    };
    const struct {
        const char* id_card;
        const char* phone;
    } numbers_of[] = {{"王123", "13910000001"}, {"", "138王"}, {"43010219900101123x", "1\t2"}, {"X1", "家"}};
    int n = 0;
    for (const auto& home : homes)
        for (const auto& [id_card, phone] : numbers_of) {
            // The counter runs from 0 to 11. Rows 4 and 9 are deleted, 5 and 11 deceased, and 0, 4
            // and 8 are the heads, so the second home has a deleted head.
            const Json deleted = n % 5 == 4 ? Json("2024-02-02 00:00:00") : Json(nullptr);
            insert("INSERT INTO residents(household_id, name, id_card, phone, relation, life_status, deleted_at) "
                   "VALUES(%s,%s,%s,%s,%s,%s,%s)",
                   {home, "孙" + std::to_string(n), id_card, phone, n % 4 ? "子" : "户主", n % 6 == 5 ? "去世" : "在世", deleted});
            ++n;
        }
}

// The list as the plain statement reads it: every join, every row sorted. Ids and the columns
// the list derives from joins, for every filter; `plain` is false for a caller who sees masked
// numbers (whose search matches whole numbers only).
std::vector<db::Row> plain_statement(const ApiServer& api, const api::ResidentListQuery& q, bool plain) {
    const bool sqlite = api.storage().settings().backend == db::Backend::sqlite;
    // The stored birth date is used when it is a usable date, otherwise the one in the number. For
    // MySQL the test for 15 characters must precede the one for eight digits: an old number such
    // as 430102200801011 also has eight digits there and would be read as 2008.
    const std::string birth =
        sqlite ? "(CASE WHEN r.birth_date IS NOT NULL AND TRIM(r.birth_date) <> '' AND date(r.birth_date) IS NOT NULL "
                 "THEN date(r.birth_date) WHEN LENGTH(r.id_card) = 18 THEN date(SUBSTR(r.id_card,7,4)||'-'||"
                 "SUBSTR(r.id_card,11,2)||'-'||SUBSTR(r.id_card,13,2)) WHEN LENGTH(r.id_card) = 15 THEN "
                 "date('19'||SUBSTR(r.id_card,7,2)||'-'||SUBSTR(r.id_card,9,2)||'-'||SUBSTR(r.id_card,11,2)) END)"
               : "(CASE WHEN r.birth_date IS NOT NULL AND r.birth_date <> '0000-00-00' AND MONTH(r.birth_date) <> 0 AND "
                 "DAY(r.birth_date) <> 0 THEN DATE(r.birth_date) WHEN CHAR_LENGTH(r.id_card) = 15 THEN "
                 "STR_TO_DATE(CONCAT('19', SUBSTRING(r.id_card,7,6)), '%Y%m%d') WHEN CHAR_LENGTH(r.id_card) >= 14 AND "
                 "SUBSTRING(r.id_card,7,8) REGEXP '^[0-9]{8}$' THEN STR_TO_DATE(SUBSTRING(r.id_card,7,8), '%Y%m%d') END)";
    const bool by_year = q.age_mode == "year";
    // In SQLite a comparison yields 0 or 1, so one year is taken off until the birthday is
    // reached: born on 2 March 2000, a person is 23 on 1 March 2024. Without a date the age is
    // NULL, and a NULL comparison drops the row, so unknown ages meet no age filter.
    const std::string age =
        sqlite ? "(CAST(strftime('%Y','now','localtime') AS INTEGER) - CAST(strftime('%Y'," + birth + ") AS INTEGER)" +
                     (by_year ? ")" : " - (strftime('%m-%d','now','localtime') < strftime('%m-%d'," + birth + ")))")
        : by_year ? "(YEAR(CURDATE()) - YEAR(" + birth + "))"
                  : "TIMESTAMPDIFF(YEAR," + birth + ",CURDATE())";
    // This only opens the CASE; its THEN, ELSE and END are written in the ORDER BY below. The
    // guard keeps the cast away from names that do not start with a digit.
    const std::string starts_with_digits = sqlite ? "CASE WHEN g.name GLOB '[0-9]*'" : "CASE WHEN g.name REGEXP '^[0-9]'";
    std::string where = " WHERE r.deleted_at IS NULL";
    db::Params params;
    // A value other than these two adds no condition. The statement takes filters only in their
    // exact form: it has no rule for a blank life status, for 按年 or for a group that is not a
    // number, so `filter_cases` must not use them.
    if (q.life_status == "在世") where += " AND COALESCE(r.life_status, '在世') = '在世'";
    if (q.life_status == "去世") where += " AND r.life_status = '去世'";
    // The search text is not escaped, so % and _ in it work as wildcards, and the list has to
    // treat them the same way.
    const std::string pattern = "%" + q.q + "%";
    if (!q.q.empty() && plain) {
        where += " AND (r.name LIKE %s OR r.id_card LIKE %s OR r.phone LIKE %s OR ho.address LIKE %s OR "
                 "ho.room_no LIKE %s OR g.name LIKE %s OR h.head_name LIKE %s)";
        // Seven copies for the seven LIKE comparisons above. Values are bound by position, so a
        // column added there needs this number raised.
        params.insert(params.end(), 7, pattern);
    } else if (!q.q.empty()) {
        where += " AND (r.name LIKE %s OR r.id_card IN (%s, %s) OR r.phone = %s OR ho.address LIKE %s OR "
                 "ho.room_no LIKE %s OR g.name LIKE %s OR h.head_name LIKE %s)";
        // Eight values in the order of the placeholders. The number is compared as typed and again
        // in its normalised form, so a stored small x and a stored capital X can both be found;
        // names and addresses still match in part.
        params.insert(params.end(), {pattern, q.q, id_card::normalize_id_card(q.q), q.q, pattern, pattern, pattern, pattern});
    }
    if (!q.gender.empty()) {
        where += " AND r.gender = %s";
        params.push_back(q.gender);
    }
    if (!q.building.empty()) {
        where += " AND ho.building LIKE %s";
        params.push_back("%" + q.building + "%");
    }
    if (!q.relation.empty()) {
        where += " AND r.relation LIKE %s";
        params.push_back("%" + q.relation + "%");
    }
    if (!q.death_from.empty()) {
        where += " AND r.death_date >= %s";
        params.push_back(q.death_from);
    }
    if (!q.death_to.empty()) {
        where += " AND r.death_date <= %s";
        params.push_back(q.death_to);
    }
    // The outer join gives NULL for a resident without a household, or with one that is gone, so
    // these belong to "none" along with households that have no group.
    if (q.group_id == "none") where += " AND h.group_id IS NULL";
    else if (!q.group_id.empty()) where += " AND h.group_id = " + q.group_id;
    if (q.special == "party") where += " AND EXISTS (SELECT 1 FROM party_members p WHERE p.resident_id = r.id)";
    if (!q.age_min.empty()) where += " AND " + age + " >= " + q.age_min;
    if (!q.age_max.empty()) where += " AND " + age + " <= " + q.age_max;
    // Residents without a group come last, then the order goes by sort order, number and name of
    // the group, then by household, with the head first. The resident id at the end settles the
    // ties that are left. Without it rows could change places between two runs, and a comparison
    // position by position would mean nothing.
    return rows(api,
                "SELECT r.id, h.household_no, g.name AS group_name, lh.head_name AS last_head_name, "
                "COALESCE(h.is_vacant, 0) AS is_vacant, (SELECT COUNT(*) FROM residents m WHERE m.household_id = "
                "r.household_id AND m.deleted_at IS NULL AND COALESCE(m.life_status, '在世') = '在世') AS member_count "
                "FROM residents r LEFT JOIN households h ON h.id = r.household_id LEFT JOIN houses ho ON ho.id = h.house_id "
                "LEFT JOIN village_groups g ON g.id = h.group_id LEFT JOIN households lh ON lh.id = r.last_household_id" +
                    where +
                    " ORDER BY (g.id IS NULL), COALESCE(g.sort_order, 999999), " + starts_with_digits +
                    " THEN CAST(g.name AS UNSIGNED) ELSE 0 END, g.name, COALESCE(h.household_no, ''), COALESCE(h.id, 0), "
                    "CASE WHEN r.relation = '户主' THEN 0 ELSE 1 END, r.id",
                params);
}

// A query of the list and the caller who asks it.
struct ListCase {
    api::ResidentListQuery query;
    // Admin unless a case says otherwise; the viewer cases check the search by whole numbers.
    As as = As::admin;
};

// Every filter of the list on the generated register, alone and together.
std::vector<ListCase> filter_cases(const ApiServer& api) {
    // Two tests run through these cases on a register made by `generate_register`, which must be
    // filled first because group ids are looked up at the end. The first four cases are also the
    // ones read in small pages, so the order at the top matters.
    std::vector<ListCase> cases = {
        {{}},
        {{.life_status = "全部"}},
        {{.life_status = "去世"}},
        {{.q = "张"}},
        {{.q = "3组"}},
        {{.q = "幸福路1"}},
        {{.q = "b"}},  // ASCII letters match either case
        // Found through a house, a group, a head or a number only; numbers with Chinese text, a
        // letter or a control character; LIKE's wildcards.
        {{.q = "王"}},
        {{.q = "王", .life_status = "全部"}},
        {{.q = "家"}},
        {{.q = "王1"}},
        {{.q = "1\t2"}},
        {{.q = "23x"}},
        {{.q = "%"}},
        {{.q = "1_"}},
        {{.q = "139100000"}},
        // A caller who sees masked numbers finds whole numbers only.
        {{.q = "139100000"}, As::viewer},
        {{.q = "13910000001"}, As::viewer},
        {{.q = "43010219900101123x"}, As::viewer},
        {{.q = "43010219900101123X"}, As::viewer},
        {{.q = "王"}, As::viewer},
        {{.gender = "女"}},
        {{.building = "东"}},
        {{.relation = "户主"}},
        {{.life_status = "全部", .death_from = "2015-01-01", .death_to = "2020-12-31"}},
        {{.group_id = "none"}},
        {{.group_id = "99999"}},
        {{.special = "party"}},
        {{.age_min = "18", .age_max = "60"}},
        {{.age_min = "30", .age_mode = "year"}},
        {{.age_max = "30", .age_mode = "year"}},
        {{.age_min = "30", .age_max = "61"}},
        {{.life_status = "全部", .age_max = "40"}},
        // Filters together.
        {{.q = "王", .group_id = "none"}},
        {{.q = "张", .gender = "男", .special = "party"}},
        {{.q = "幸福路", .building = "西", .age_min = "20"}},
        {{.relation = "子", .group_id = "none", .life_status = "全部"}},
    };
    // A group of its own, and groups that tie with another (same order and name, or names equal
    // but for case, which MySQL compares alike).
    for (const auto& g : rows(api, "SELECT id FROM village_groups WHERE name IN ('2组', '3组', 'b组', '王家组')")) {
        const auto id = std::to_string(g["id"].get<std::int64_t>());
        cases.push_back({{.group_id = id}});
        // In 王家组 this leaves two people, 孙8 and 孙10, because 孙9 is deleted and 孙11 deceased. In
        // the other groups nobody matches, which checks an empty result as well.
        cases.push_back({{.q = "孙", .group_id = id}});
    }
    return cases;
}

TEST_F(ResidentsTest, FastPlansMatchThePlainStatement) {
    generate_register(api);
    const std::vector<ListCase> cases = filter_cases(api);
    for (std::size_t n = 0; n < cases.size(); ++n) {
        auto q = cases[n].query;
        const auto as = cases[n].as;
        // Computed once per case: the expected rows do not depend on which plan the list takes.
        auto expected = plain_statement(api, q, as != As::viewer);
        SCOPED_TRACE("q=" + q.q + " life=" + q.life_status + " group=" + q.group_id + " age=" + q.age_min + "-" + q.age_max +
                     (as == As::viewer ? " viewer" : ""));
        // The limit is set to 0 and then to a figure far above the size of the register, so each
        // filter is answered on both sides of it and both answers are held against the same
        // expected rows.
        for (const std::int64_t sort_max : {std::int64_t{0}, std::int64_t{1} << 40}) {
            q.sort_after_filter_max = sort_max;
            q.paging.size = 5000;
            const auto all = list(api, q, as);
            // Both sizes must match before the loop, which uses one index for the two lists.
            ASSERT_EQ(all["total"], expected.size());
            ASSERT_EQ(all["items"].size(), expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i) {
                const auto& item = all["items"][i];
                const auto& want = expected[i];
                // This stops at the first wrong id, since one row out of place would make the
                // positions after it fail as well and hide where the order broke.
                ASSERT_EQ(item["id"], want["id"]) << "position " << i << " sort_max " << sort_max;
                EXPECT_EQ(item["household_no"], want["household_no"]);
                // The list shows a missing group as an empty text where the statement returns
                // null. The last head's name has no such rule and stays null.
                EXPECT_EQ(item["group_name"], want["group_name"].is_null() ? Json("") : want["group_name"]);
                EXPECT_EQ(item["last_head_name"], want["last_head_name"]);
                EXPECT_EQ(item["is_vacant"], want["is_vacant"]);
                EXPECT_EQ(item["member_count"], want["member_count"]);
            }
            // Pages that start inside and beyond each stretch of the walked order.
            if (sort_max != 0 || n > 3) continue;
            // Reached only with the limit at 0 and for the first four cases, to keep the number of
            // queries down. With pages of 37 the boundaries fall at many different places within
            // groups and households.
            q.paging.size = 37;
            std::vector<std::int64_t> paged;
            // The comparison includes equality, so when the count is a multiple of 37 one page
            // past the end is read too. With 74 rows the third page starts at 74, is empty and
            // must still report the total.
            for (q.paging.page = 1; static_cast<std::size_t>((q.paging.page - 1) * q.paging.size) <= expected.size();
                 ++q.paging.page) {
                const auto page = list(api, q, as);
                EXPECT_EQ(page["total"], expected.size());
                for (const auto id : ids_of(page["items"])) paged.push_back(id);
            }
            // The same query is used again with the other limit, which would otherwise start from
            // the last page reached here.
            q.paging.page = 1;
            EXPECT_EQ(paged, ids_of(all["items"]));
        }
    }
}

// locate under every filter and with both plans: the page of the whole list that holds the
// record, with the record on it; for a record the filters leave out (deleted, of another life
// status, not matching), the page asked for. An eleventh of the residents is looked for in each case,
// a different eleventh from case to case.
TEST_F(ResidentsTest, LocateFindsThePageHoldingTheRecordUnderEveryFilter) {
    generate_register(api);
    // Read straight from the table, so deleted and deceased residents are looked for as well; they
    // are the ones a filter leaves out.
    std::vector<std::int64_t> every;
    for (const auto& row : rows(api, "SELECT id FROM residents ORDER BY id")) every.push_back(row["id"]);
    const std::vector<ListCase> cases = filter_cases(api);
    for (std::size_t n = 0; n < cases.size(); ++n) {
        auto q = cases[n].query;
        const auto as = cases[n].as;
        SCOPED_TRACE("q=" + q.q + " life=" + q.life_status + " group=" + q.group_id + " age=" + q.age_min + "-" + q.age_max +
                     (as == As::viewer ? " viewer" : ""));
        q.paging.size = 5000;
        // The whole list on one page is the yardstick for positions here. That its order is right
        // is checked by the test before this one.
        const auto order = ids_of(list(api, q, as)["items"]);
        std::map<std::int64_t, std::size_t> at;
        for (std::size_t i = 0; i < order.size(); ++i) at[order[i]] = i;
        // Page 3 at 7 a page covers positions 14 to 20. Both ends are cut to the length of the
        // list, so with 10 matches the expected page is empty.
        const std::vector<std::int64_t> third_page(order.begin() + std::min<std::size_t>(14, order.size()),
                                                   order.begin() + std::min<std::size_t>(21, order.size()));
        q.paging.size = 7;
        q.paging.page = 3;
        for (const std::int64_t sort_max : {std::int64_t{0}, std::int64_t{1} << 40}) {
            q.sort_after_filter_max = sort_max;
            // With 263 residents a case looks for about 24 of them. The start moves by one with
            // each case, so after eleven cases each resident has been tried under some filter.
            for (std::size_t k = n % 11; k < every.size(); k += 11) {
                q.paging.locate = every[k];
                const auto r = list(api, q, as);
                const auto found = at.find(every[k]);
                if (found == at.end()) {
                    EXPECT_EQ(r["located"], false) << every[k] << " sort_max " << sort_max;
                    EXPECT_EQ(r["page"], 3) << every[k];
                    EXPECT_EQ(ids_of(r["items"]), third_page) << every[k];
                    continue;
                }
                EXPECT_EQ(r["located"], true) << every[k] << " sort_max " << sort_max;
                // Position 20 is on page 20 / 7 + 1 = 3 in the last slot, 6; position 21 opens
                // page 4. The page asked for was 3, so a reply that ignored `locate` would fail
                // for records on other pages.
                EXPECT_EQ(r["page"], found->second / 7 + 1) << every[k] << " sort_max " << sort_max;
                const auto items = ids_of(r["items"]);
                // The length is tested first, so a page that is too short fails the check without
                // an index beyond its end.
                EXPECT_TRUE(found->second % 7 < items.size() && items[found->second % 7] == every[k])
                    << every[k] << " at " << found->second << " sort_max " << sort_max;
            }
        }
    }
}

// MariaDB's query cache answers a list opened again until a write changes its tables, unless a
// statement of it cannot be kept: one that reads the clock or raised a warning (a CAST that cuts
// the text after a group's number off).
TEST_F(ResidentsTest, ListsOpenedAgainAreAnsweredByTheQueryCache) {
    if (api.storage().settings().backend == db::Backend::sqlite) GTEST_SKIP() << "MariaDB only";
    if (api::json_int(value(api, "SELECT @@query_cache_size")) == 0) GTEST_SKIP() << "the test server runs without the query cache";
    generate_register(api);
    // The name has text after its number, so this group's list is one where a careless cast would
    // raise the warning that keeps a statement out of the cache.
    const std::string group = std::to_string(api::json_int(value(api, "SELECT id FROM village_groups WHERE name = '10组'")));
    const std::string paths[] = {
        "/api/residents?page_size=50",
        "/api/residents?page_size=50&page=3",
        "/api/residents?page_size=50&group_id=" + group,
        "/api/residents?page_size=50&q=%E7%8E%8B",                       // 王
        "/api/residents?page_size=50&age_min=18&age_max=60",
        "/api/residents?page_size=50&age_min=30&age_mode=year",
        "/api/households?page_size=50",
        "/api/households?page_size=50&page=2",
        "/api/households?page_size=50&q=%E5%BC%A0",                      // 张
        "/api/households?page_size=50&group_id=" + group,
        "/api/stats",
    };
    // The counter belongs to the whole server, so queries from other programs on it during the
    // test would raise it as well.
    const auto not_cached = [&] {
        return api::json_int(rows(api, "SHOW GLOBAL STATUS LIKE 'Qcache_not_cached'").at(0)["Value"]);
    };
    // Every address is opened once before anything is measured, so the second round below meets
    // statements the server has already seen, with no write by the test in between.
    for (const auto& path : paths) ASSERT_EQ(api.get(path).status, 200) << path;
    for (const auto& path : paths) {
        const auto before = not_cached();
        const auto again = api.get(path);
        ASSERT_EQ(again.status, 200) << path;
        // An unchanged counter means that no statement of the repeated request was one the cache
        // refuses to keep. One such statement among several is enough to fail the address.
        EXPECT_EQ(not_cached(), before) << path;
    }
}

}  // namespace
}  // namespace vamor::test
