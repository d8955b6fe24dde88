// Small helpers of the register suites: direct SQL on the test storage and rows made without the
// routes under test.
#pragma once

#include <chrono>
#include <string>

#include "api/services.hpp"
#include "common/id_card.hpp"
#include "support/api_fixture.hpp"

namespace vamor::test {

inline std::int64_t exec(const ApiServer& api, const std::string& sql, const db::Params& params = {}) {
    auto block = api.storage().block();
    return block->execute(sql, params).lastrowid;
}

inline Json value(const ApiServer& api, const std::string& sql, const db::Params& params = {}) {
    auto block = api.storage().block();
    return block->fetch_value(sql, params);
}

inline std::vector<db::Row> rows(const ApiServer& api, const std::string& sql, const db::Params& params = {}) {
    auto block = api.storage().block();
    return block->fetch_all(sql, params);
}

// A valid 18-digit ID-card number: `first17` and its check character.
inline std::string id18(const std::string& first17) { return first17 + id_card::check_char(first17); }

// The ISO date `years` before today (28 February for a 29 February that year lacks), moved by `days`.
inline std::string years_ago(int years, int days = 0) {
    using namespace std::chrono;
    const auto t = id_card::today_ymd();
    year_month_day then{year{t.year - years}, month{static_cast<unsigned>(t.month)}, day{static_cast<unsigned>(t.day)}};
    if (!then.ok()) then = then.year() / then.month() / last;
    const year_month_day d{sys_days{then} + std::chrono::days{days}};
    return id_card::iso_text({static_cast<int>(d.year()), static_cast<int>(static_cast<unsigned>(d.month())),
                              static_cast<int>(static_cast<unsigned>(d.day()))});
}

inline std::int64_t make_group(const ApiServer& api, const std::string& name, int sort_order = 0) {
    return exec(api, "INSERT INTO village_groups(name, sort_order) VALUES(%s,%s)", {name, sort_order});
}

inline std::int64_t make_house(const ApiServer& api, const std::string& building = "", const std::string& unit = "",
                               const std::string& room_no = "", const std::string& address = "") {
    return exec(api, "INSERT INTO houses(building, unit, room_no, address) VALUES(%s,%s,%s,%s)",
                {building, unit, room_no, address});
}

inline std::int64_t make_household(const ApiServer& api, const std::string& no, const std::string& head,
                                   const Json& house_id = nullptr, const Json& group_id = nullptr) {
    return exec(api, "INSERT INTO households(household_no, head_name, house_id, group_id) VALUES(%s,%s,%s,%s)",
                {no, head, house_id, group_id});
}

inline std::int64_t make_resident(const ApiServer& api, const Json& household_id, const std::string& name,
                                  const Json& life_status = "在世", const Json& deleted_at = nullptr) {
    return exec(api,
                "INSERT INTO residents(household_id, name, life_status, deleted_at) VALUES(%s,%s,%s,%s)",
                {household_id, name, life_status, deleted_at});
}

// A member of a household with a relation to the head and a gender.
inline std::int64_t make_member(const ApiServer& api, const Json& household_id, const std::string& name,
                                const std::string& relation, const std::string& gender = "男",
                                const Json& life_status = "在世") {
    return exec(api, "INSERT INTO residents(household_id, name, relation, gender, life_status) VALUES(%s,%s,%s,%s,%s)",
                {household_id, name, relation, gender, life_status});
}

// One directed family link: `relation` is what `to` is to `from`.
inline std::int64_t make_link(const ApiServer& api, std::int64_t from, std::int64_t to, const std::string& relation,
                              const Json& household_id = nullptr) {
    return exec(api, "INSERT INTO resident_links(household_id, resident_id, related_id, relation) VALUES(%s,%s,%s,%s)",
                {household_id, from, to, relation});
}

// A trigger on either backend: `body` (one statement) runs for each row of `event` on `table`
// (e.g. "BEFORE INSERT") that meets `when` (SQL on NEW). Used to make a write fail half way.
inline void add_trigger(const ApiServer& api, const std::string& name, const std::string& event,
                        const std::string& table, const std::string& when, const std::string& body) {
    const bool sqlite = test_backend() == db::Backend::sqlite;
    exec(api, sqlite ? "CREATE TRIGGER " + name + " " + event + " ON " + table + " WHEN " + when + " BEGIN " + body +
                           "; END"
                     : "CREATE TRIGGER " + name + " " + event + " ON " + table + " FOR EACH ROW BEGIN IF " + when +
                           " THEN " + body + "; END IF; END");
}

// The trigger statement that fails the write with `message` (plain ASCII).
inline std::string raise_error(const std::string& message) {
    return test_backend() == db::Backend::sqlite ? "SELECT RAISE(ABORT, '" + message + "')"
                                                 : "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = '" + message + "'";
}

// The change rows of one record, oldest first.
inline std::vector<db::Row> change_rows(const ApiServer& api, const std::string& entity_type, std::int64_t id) {
    return rows(api,
                "SELECT action, field_name, old_value, new_value, detail, user_id FROM change_logs "
                "WHERE entity_type=%s AND entity_id=%s ORDER BY id",
                {entity_type, id});
}

// A resident's stored relation and household.
inline Json relation_of(const ApiServer& api, std::int64_t id) {
    return value(api, "SELECT relation FROM residents WHERE id=%s", {id});
}
inline Json household_of(const ApiServer& api, std::int64_t id) {
    return value(api, "SELECT household_id FROM residents WHERE id=%s", {id});
}

// A request the service must refuse with `status` and, when `detail` is not empty, that message.
struct Refusal {
    std::string method, path;
    Json body;  // null: no body
    As as;
    int status;
    std::string detail;
};

inline void expect_refusals(const ApiServer& api, const std::vector<Refusal>& refusals) {
    for (const auto& c : refusals) {
        const auto r = api.send(c.method, c.path, c.body.is_null() ? std::nullopt : std::optional(c.body.dump()), c.as);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body;
        if (!c.detail.empty()) {
            EXPECT_EQ(r.detail(), c.detail) << c.method << " " << c.path << " " << c.body;
        }
    }
}

inline Json op_log(const ApiServer& api, const std::string& action, const std::string& target_type) {
    auto block = api.storage().block();
    auto row = block->fetch_one(
        "SELECT user_id, target_id, detail FROM op_logs WHERE action=%s AND target_type=%s ORDER BY id DESC LIMIT 1",
        {action, target_type});
    return row ? *row : Json(nullptr);
}

}  // namespace vamor::test
