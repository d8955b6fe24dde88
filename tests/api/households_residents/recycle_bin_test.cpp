// The recycle bin over real HTTP: the list of binned residents and households, restoring (a
// household with its binned members), purging with the special-list rows, the rights, and a restore
// or purge that fails half way leaving every record as it was.
#include "support/register_helpers.hpp"

namespace vamor::test {
namespace {

using RecycleBinTest = ApiTest;
using Ids = std::vector<std::int64_t>;

// The bin date is written with direct SQL instead of going through the delete route, so a test can
// pick the exact time and no member is binned along with the household. The head's name is built
// from the number: "H1" gives "户主H1", which the list test expects as head_name.
std::int64_t binned_household(const ApiServer& api, const std::string& no, const std::string& when) {
    const auto id = make_household(api, no, "户主" + no);
    exec(api, "UPDATE households SET deleted_at=%s WHERE id=%s", {when, id});
    return id;
}

// Hands back only the parsed answer, without the status. Callers compare the body or a key of it,
// so a refused request shows up as a mismatch there.
Json restore(const ApiServer& api, const std::string& type, const Json& ids, As as = As::staff) {
    return api.post("/api/recycle/restore", {{"entity_type", type}, {"ids", ids}}, as).json;
}

// Takes no account and leaves it to the default of post: a purge needs administrator rights, and
// staff gets a 403.
Json purge(const ApiServer& api, const std::string& type, const Json& ids) {
    return api.post("/api/recycle/purge", {{"entity_type", type}, {"ids", ids}}).json;
}

// Null means the record is live, a time means it is in the bin. A missing row reads as null too,
// so null alone does not prove that the record exists. The table name is joined into the text
// because a placeholder can stand only for a value.
Json deleted_at(const ApiServer& api, const char* table, std::int64_t id) {
    return value(api, std::string("SELECT deleted_at FROM ") + table + " WHERE id=%s", {id});
}

// Gives the log rows of one action as [type, id] pairs in the order they were written, so a test
// checks which records were logged and in what order with one comparison.
std::vector<Json> logged(const ApiServer& api, const std::string& action) {
    std::vector<Json> out;
    for (const auto& r : rows(api, "SELECT target_type, target_id FROM op_logs WHERE action=%s ORDER BY id", {action}))
        out.push_back(Json{r["target_type"], r["target_id"]});
    return out;
}

// The three bin dates put the household between the two residents: r2 on 3 March, hh on 2 March,
// r1 on 1 March. The expected order therefore holds only if both kinds are sorted together by
// date, not listed one kind after the other.
TEST_F(RecycleBinTest, RecycleListShowsBinnedRowsNewestFirstAndPages) {
    const auto hh = binned_household(api, "H1", "2026-03-02 08:00:00");
    const auto r1 = make_resident(api, hh, "甲", "在世", "2026-03-01 08:00:00");
    const auto r2 = make_resident(api, hh, "乙", "在世", "2026-03-03 08:00:00");
    make_resident(api, hh, "丙");  // live: not in the bin
    exec(api, "UPDATE residents SET id_card='430102199001011234', phone='13800001111', relation='子' WHERE id=%s", {r2});

    const auto all = api.get("/api/recycle?page_size=200", As::staff);
    ASSERT_EQ(all.status, 200) << all.body;
    EXPECT_EQ(all.json["total"], 3);
    ASSERT_EQ(all.json["items"].size(), 3u);
    // The whole object is compared, so a key too many fails the test just as a missing or wrong
    // one does.
    EXPECT_EQ(all.json["items"][0], (Json{{"id", r2}, {"name", "乙"}, {"id_card", "430102199001011234"},
                                          {"phone", "13800001111"}, {"relation", "子"}, {"household_id", hh},
                                          {"deleted_at", "2026-03-03 08:00:00"}, {"entity_type", "resident"}}));
    // A household counts its members in the bin (a purge takes them along), not the live one.
    EXPECT_EQ(all.json["items"][1], (Json{{"id", hh}, {"household_no", "H1"}, {"head_name", "户主H1"},
                                          {"house_id", nullptr}, {"deleted_at", "2026-03-02 08:00:00"},
                                          {"bin_members", 2}, {"entity_type", "household"}}));
    EXPECT_EQ(all.json["items"][2]["id"], r1);

    // total is the number of matches before paging, while ids is what the asked page holds, in
    // order.
    struct Case {
        std::string query;
        int total;
        Ids ids;
    };
    // With two rows a page, page 2 skips two of the three rows and leaves r1; page 3 skips four
    // and is empty, yet total stays 3. The last page number is the largest signed 64-bit integer,
    // so a plain (page - 1) * page_size would overflow; the route must still answer with an empty
    // page.
    const Case cases[] = {
        {"entity_type=resident", 2, {r2, r1}},
        {"entity_type=household", 1, {hh}},
        {"entity_type=%20household%20", 0, {}},  // the list takes the kind as sent
        {"entity_type=foo", 0, {}},
        {"page=2&page_size=2", 3, {r1}},
        {"page=3&page_size=2", 3, {}},
        {"page=9223372036854775807", 3, {}},
    };
    for (const auto& c : cases) {
        const auto r = api.get("/api/recycle?" + c.query, As::staff);
        ASSERT_EQ(r.status, 200) << c.query;
        EXPECT_EQ(r.json["total"], c.total) << c.query;
        Ids ids;
        for (const auto& item : r.json["items"]) ids.push_back(item["id"]);
        EXPECT_EQ(ids, c.ids) << c.query;
    }

    // A page size of 200 is accepted above, so 201 is the first value past the limit. Pages count
    // from 1.
    EXPECT_EQ(api.get("/api/recycle?page_size=201").status, 422);
    EXPECT_EQ(api.get("/api/recycle?page=0").status, 422);
    // Reading the bin already needs write rights: a viewer is known but refused with 403, while a
    // request without a login gets 401.
    const auto viewer = api.get("/api/recycle", As::viewer);
    EXPECT_EQ(viewer.status, 403);
    EXPECT_EQ(viewer.detail(), "只读账号无写权限");
    EXPECT_EQ(api.get("/api/recycle", As::anon).status, 401);
}

// Ids that cannot be restored are skipped without an error, and the answer names just the records
// that really came back.
TEST_F(RecycleBinTest, RestoreBringsRowsBackOnceEachInTheOrderSent) {
    const auto hh = make_household(api, "H1", "张三");
    const auto a = make_resident(api, hh, "甲", "在世", "2026-03-01 08:00:00");
    const auto b = make_resident(api, hh, "乙", "在世", "2026-03-01 09:00:00");
    make_resident(api, hh, "丙");

    // b is sent twice but restored once, 999 matches no resident, and a comes last, so the answer
    // is {b, a} with a count of 2. That is the order sent, not the order of the ids.
    const auto first = restore(api, "resident", {b, b, 999, a});
    EXPECT_EQ(first, (Json{{"ok", true}, {"restored", 2}, {"ids", {b, a}}}));
    EXPECT_TRUE(deleted_at(api, "residents", a).is_null());
    EXPECT_TRUE(deleted_at(api, "residents", b).is_null());
    // A record that is already live counts as nothing to do: still ok, with 0 restored and an
    // empty list.
    EXPECT_EQ(restore(api, "resident", {a}), (Json{{"ok", true}, {"restored", 0}, {"ids", Json::array()}}));
    // Read after both calls, so it also shows that the repeated id, the unknown id and the second
    // restore of a left no log row.
    EXPECT_EQ(logged(api, "restore"), (std::vector<Json>{{"resident", b}, {"resident", a}}));
}

// A household's restore does not compare bin dates: early went to the bin a week before the
// household and still comes back with it. The second household has the same bin date as the first,
// so a restore that picked members by date alone would wrongly bring its member back.
TEST_F(RecycleBinTest, RestoringAHouseholdBringsBackItsBinnedMembersOnly) {
    const auto hh = binned_household(api, "H1", "2026-03-08 08:00:00");
    const auto early = make_resident(api, hh, "早删", "在世", "2026-03-01 08:00:00");  // binned on its own a week before
    const auto with = make_resident(api, hh, "同删", "在世", "2026-03-08 08:00:00");
    const auto other_hh = binned_household(api, "H2", "2026-03-08 08:00:00");
    const auto other = make_resident(api, other_hh, "他户", "在世", "2026-03-08 08:00:00");

    // A member restored alone lives again while the household stays in the bin.
    EXPECT_EQ(restore(api, "resident", {with})["ids"], Json({with}));
    EXPECT_FALSE(deleted_at(api, "households", hh).is_null());

    // The kind is trimmed; the household brings its binned member along, nothing of the other household.
    EXPECT_EQ(restore(api, " household ", {hh})["ids"], Json({hh}));
    EXPECT_TRUE(deleted_at(api, "households", hh).is_null());
    EXPECT_TRUE(deleted_at(api, "residents", early).is_null());
    EXPECT_FALSE(deleted_at(api, "households", other_hh).is_null());
    EXPECT_FALSE(deleted_at(api, "residents", other).is_null());
    // early has no row here. A member brought back by its household is covered by the household's
    // row, unlike in a purge, where each member gets its own.
    EXPECT_EQ(logged(api, "restore"), (std::vector<Json>{{"resident", with}, {"household", hh}}));
}

TEST_F(RecycleBinTest, RestoreAndPurgeCheckTheirBodiesAndRights) {
    // A null detail means that only the status is checked.
    struct Case {
        Json body;
        int status;
        const char* detail;
    };
    // A well-formed body with an unsupported kind, the empty one included, gets 400. A body of the
    // wrong shape gets 422: a missing field, an empty list, a bare number in place of the list, or
    // a list holding something other than integers.
    const Case cases[] = {
        {{{"entity_type", "house"}, {"ids", {1}}}, 400, "entity_type 仅支持 resident/household"},
        {{{"entity_type", ""}, {"ids", {1}}}, 400, "entity_type 仅支持 resident/household"},
        {{{"ids", {1}}}, 422, nullptr},
        {{{"entity_type", "resident"}}, 422, nullptr},
        {{{"entity_type", "resident"}, {"ids", Json::array()}}, 422, nullptr},
        {{{"entity_type", "resident"}, {"ids", 1}}, 422, nullptr},
        {{{"entity_type", "resident"}, {"ids", {1, "x"}}}, 422, nullptr},
    };
    // Both routes must keep the same rules for the body, so each case runs against each of them.
    for (const char* route : {"/api/recycle/restore", "/api/recycle/purge"})
        for (const auto& c : cases) {
            const auto r = api.post(route, c.body);
            EXPECT_EQ(r.status, c.status) << route << " " << c.body.dump();
            if (c.detail) { EXPECT_EQ(r.detail(), c.detail) << route; }
        }

    // The resident really is in the bin and the body is valid, so the account alone can be the
    // reason for the refusals below.
    const auto rid = make_resident(api, nullptr, "甲", "在世", "2026-03-01 08:00:00");
    const Json body = {{"entity_type", "resident"}, {"ids", {rid}}};
    const auto viewer = api.post("/api/recycle/restore", body, As::viewer);
    EXPECT_EQ(viewer.status, 403);
    EXPECT_EQ(viewer.detail(), "只读账号无写权限");
    // Staff may restore but not purge. A viewer gets the administrator message here too, not the
    // read-only one that restore gives.
    for (const As as : {As::staff, As::viewer}) {
        const auto r = api.post("/api/recycle/purge", body, as);
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.detail(), "需要管理员权限");
    }
    // The count shows that no refused purge removed the row, and the bin date that no refused
    // restore brought it back.
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM residents"), 1);
    EXPECT_FALSE(deleted_at(api, "residents", rid).is_null());
}

// A purge removes only what is already in the bin, together with its rows on the special lists. A
// live record among the ids is passed over.
TEST_F(RecycleBinTest, PurgeDeletesBinnedRowsWithTheirListsAndLeavesTheRest) {
    const auto live = make_resident(api, nullptr, "在册", "在世");
    const auto gone = make_resident(api, nullptr, "待删", "在世", "2026-03-01 08:00:00");
    // Both residents are put on each of the three lists, so the purge has to tell their rows apart
    // and not just empty the tables.
    for (const auto rid : {live, gone})
        for (const char* table : {"veterans", "party_members", "disabled_persons"})
            exec(api, std::string("INSERT INTO ") + table + "(resident_id, name) VALUES(%s,'x')", {rid});
    make_link(api, live, gone, "兄");
    exec(api, "INSERT INTO resident_benefits(resident_id, benefit_type) VALUES(%s,'disabled')", {gone});

    // live is skipped because it is not in the bin, and gone, though sent twice, is purged and
    // counted once.
    EXPECT_EQ(purge(api, "resident", {live, gone, gone}), (Json{{"ok", true}, {"purged", 1}, {"ids", {gone}}}));
    EXPECT_EQ(rows(api, "SELECT id FROM residents"), (std::vector<db::Row>{{{"id", live}}}));
    for (const char* table : {"veterans", "party_members", "disabled_persons"})
        EXPECT_EQ(value(api, std::string("SELECT resident_id FROM ") + table), live) << table;
    // Rows of other tables keep the removed id.
    EXPECT_EQ(value(api, "SELECT related_id FROM resident_links"), gone);
    EXPECT_EQ(value(api, "SELECT resident_id FROM resident_benefits"), gone);

    // The purged household has one live and one binned member, which a purge treats differently:
    // the binned one goes with it, the live one stays without a household.
    const auto hh = binned_household(api, "H1", "2026-03-02 08:00:00");
    const auto kept_hh = make_household(api, "H2", "李四");
    const auto member_live = make_resident(api, hh, "留下", "在世");
    const auto member_gone = make_resident(api, hh, "同删", "在世", "2026-03-02 08:00:00");
    exec(api, "INSERT INTO veterans(resident_id, name) VALUES(%s,'同删')", {member_gone});
    // The household that is kept gets the same list rows, so a delete that reached too far would
    // show.
    for (const auto h : {hh, kept_hh}) {
        exec(api, "INSERT INTO dibao_households(household_id, head_name) VALUES(%s,'x')", {h});
        exec(api, "INSERT INTO tekun_households(household_id, head_name) VALUES(%s,'x')", {h});
    }

    // The answer counts the members that went with the households.
    EXPECT_EQ(purge(api, "household", {kept_hh, hh}), (Json{{"ok", true}, {"purged", 1}, {"ids", {hh}}, {"members", 1}}));
    // value gives null when the query finds no row, so null here means that the record is gone.
    EXPECT_TRUE(value(api, "SELECT id FROM households WHERE id=%s", {hh}).is_null());
    EXPECT_TRUE(value(api, "SELECT id FROM residents WHERE id=%s", {member_gone}).is_null());
    EXPECT_EQ(value(api, "SELECT COUNT(*) FROM veterans WHERE resident_id=%s", {member_gone}), 0);
    // The live member must not go on pointing at a household that no longer exists, so its
    // household is cleared. It is not put in the bin either.
    EXPECT_TRUE(household_of(api, member_live).is_null());
    EXPECT_TRUE(deleted_at(api, "residents", member_live).is_null());
    EXPECT_EQ(value(api, "SELECT household_id FROM dibao_households"), kept_hh);
    EXPECT_EQ(value(api, "SELECT household_id FROM tekun_households"), kept_hh);
    // The member that went with its household has a log row of its own.
    EXPECT_EQ(logged(api, "purge"),
              (std::vector<Json>{{"resident", gone}, {"resident", member_gone}, {"household", hh}}));
}

// Each row of the log names the record that went to the bin, came back or went for good, and a
// household the count of members that went with it; the members a purge takes along are named too.
TEST_F(RecycleBinTest, TheLogNamesWhatWentToTheBinCameBackOrWentForGood) {
    // The household and its members go through the whole cycle twice, the second time ending in a
    // purge, so that the member counts in the log differ from step to step.
    const auto hh = make_household(api, "DS2", "李秀英");
    const auto head = make_resident(api, hh, "李秀英", "在世");
    const auto son = make_resident(api, hh, "王小明", "在世");
    const auto alone = make_resident(api, nullptr, "张三", "在世");
    ASSERT_EQ(api.del("/api/residents/" + std::to_string(alone), As::staff).status, 200);
    ASSERT_EQ(api.del("/api/households/" + std::to_string(hh), As::staff).status, 200);
    restore(api, "household", {hh});
    restore(api, "resident", {alone});
    // With the son binned first, the head is the only live member left. The household's delete
    // therefore logs members=1, while the purge afterwards takes both binned members and logs
    // members=2.
    ASSERT_EQ(api.del("/api/residents/" + std::to_string(son), As::staff).status, 200);
    ASSERT_EQ(api.del("/api/households/" + std::to_string(hh), As::staff).status, 200);
    purge(api, "household", {hh});

    std::vector<std::string> seen;
    // Limited to the three bin actions, so rows of other actions cannot upset the comparison. The
    // id order is the order of writing: a purge logs the members before their household.
    for (const auto& r : rows(api, "SELECT action, target_type, target_id, detail FROM op_logs WHERE action IN "
                                   "('soft_delete', 'restore', 'purge') ORDER BY id"))
        seen.push_back(value_text(r["action"]) + " " + value_text(r["target_type"]) + " " + value_text(r["target_id"]) +
                       " " + value_text(r["detail"]));
    const std::string h = std::to_string(hh);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "soft_delete resident " + std::to_string(alone) + " 张三",
                        "soft_delete household " + h + " household_no=DS2 head=李秀英;members=2",
                        "restore household " + h + " household_no=DS2 head=李秀英;members=2",
                        "restore resident " + std::to_string(alone) + " 张三",
                        "soft_delete resident " + std::to_string(son) + " 王小明",
                        "soft_delete household " + h + " household_no=DS2 head=李秀英;members=1",
                        "purge resident " + std::to_string(head) + " 李秀英;with_household=DS2",
                        "purge resident " + std::to_string(son) + " 王小明;with_household=DS2",
                        "purge household " + h + " household_no=DS2 head=李秀英;members=2",
                    }));
}

// Everything a restore or purge may touch.
Json snapshot(const ApiServer& api) {
    // The rows are sorted by id so that equal data always compares equal. household_id is included
    // because a purge clears it on live members, and the log count because a failed request must
    // not leave a log row behind.
    return Json{{"residents", rows(api, "SELECT id, household_id, deleted_at FROM residents ORDER BY id")},
                {"households", rows(api, "SELECT id, deleted_at FROM households ORDER BY id")},
                {"veterans", rows(api, "SELECT id, resident_id FROM veterans ORDER BY id")},
                {"dibao", rows(api, "SELECT id, household_id FROM dibao_households ORDER BY id")},
                {"tekun", rows(api, "SELECT id, household_id FROM tekun_households ORDER BY id")},
                {"logs", value(api, "SELECT COUNT(*) FROM op_logs WHERE action IN ('restore', 'purge')")}};
}

TEST_F(RecycleBinTest, ARestoreOrPurgeFailingHalfWayLeavesEverythingAsItWas) {
    const auto h1 = binned_household(api, "H1", "2026-03-02 08:00:00");
    const auto h2 = binned_household(api, "H2", "2026-03-02 08:00:00");
    const auto r1 = make_resident(api, nullptr, "单删一", "在世", "2026-03-01 08:00:00");
    const auto r2 = make_resident(api, nullptr, "单删二", "在世", "2026-03-01 08:00:00");
    exec(api, "INSERT INTO veterans(resident_id, name) VALUES(%s,'单删一')", {r1});
    // Each household gets a binned member, a live one and list rows, so that a restore or purge
    // has several tables to write before it reaches the second id.
    for (const auto h : {h1, h2}) {
        const auto binned = make_resident(api, h, "同删", "在世", "2026-03-02 08:00:00");
        make_resident(api, h, "在册");
        exec(api, "INSERT INTO veterans(resident_id, name) VALUES(%s,'同删')", {binned});
        exec(api, "INSERT INTO dibao_households(household_id, head_name) VALUES(%s,'x')", {h});
    }
    // Taken once and used for each case, so a change left behind by one failure would also fail
    // the cases after it.
    const auto before = snapshot(api);
    // The trigger raises an error when its event hits a row of the table that meets the condition
    // in when. ids is ordered so that the second id is the one that fails.
    struct Case {
        const char* trigger;
        const char* event;
        const char* table;
        std::string when;
        const char* route;
        const char* type;
        Ids ids;
    };
    // Each time the request's very last write fails, after the first id's writes went through.
    const Case cases[] = {
        {"fail_restore", "BEFORE UPDATE", "residents",
         "NEW.household_id=" + std::to_string(h2) + " AND NEW.deleted_at IS NULL", "/api/recycle/restore", "household",
         {h1, h2}},
        {"fail_restore_resident", "BEFORE UPDATE", "residents", "NEW.id=" + std::to_string(r2), "/api/recycle/restore",
         "resident", {r1, r2}},
        {"fail_purge", "BEFORE DELETE", "households", "OLD.id=" + std::to_string(h2), "/api/recycle/purge", "household",
         {h1, h2}},
        {"fail_purge_resident", "BEFORE DELETE", "residents", "OLD.id=" + std::to_string(r2), "/api/recycle/purge",
         "resident", {r1, r2}},
    };
    // In the first case h1 and its member are restored, then the update of h2's member is refused.
    // The answer must be 500 and h1 must be back in the bin, which holds only if all ids share one
    // transaction.
    for (const auto& c : cases) {
        add_trigger(api, c.trigger, c.event, c.table, c.when, raise_error("disk full"));
        const auto r = api.post(c.route, {{"entity_type", c.type}, {"ids", c.ids}});
        EXPECT_EQ(r.status, 500) << c.trigger;
        EXPECT_EQ(snapshot(api), before) << c.trigger;
        // A trigger left in place would also act on later requests: fail_restore would stop the
        // final restore of h2.
        exec(api, std::string("DROP TRIGGER ") + c.trigger);
    }
    // With the triggers gone the same ids restore normally. The count is 2 because it covers the
    // households alone, not the member that comes back with each.
    EXPECT_EQ(restore(api, "household", {h1, h2})["restored"], 2);
}

}  // namespace
}  // namespace vamor::test
