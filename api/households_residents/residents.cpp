/*
 * Serves the residents' list, single view, create, update and soft delete, and the check for an
 * ID-card number already in use. Create and update share one path: the form is cleaned and
 * validated, duplicates are refused under a write lock, the household, party section and list
 * texts are checked, and only then is the resident row written. The lock is released after that
 * write, the special lists and change rows follow, and the operation log comes after the database
 * block. Reads gather a row with its tags, specials and member count before the shared dressing
 * step masks it.
 */
#include "api/households_residents/residents.hpp"

#include <array>

#include "api/households_residents/change_log.hpp"
#include "api/households_residents/living_members.hpp"
#include "api/storage/text_columns.hpp"
#include "api/households_residents/resident_in.hpp"
#include "api/households_residents/resident_list.hpp"
#include "api/households_residents/resident_rows.hpp"
#include "api/households_residents/resident_specials.hpp"
#include "api/households_residents/special_lists.hpp"
#include "api/paging.hpp"
#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

constexpr const char* kNoResident = "居民不存在";


// For optional columns: an absent value is stored as NULL and not as an empty text or 0.
Json nullable(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json nullable(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

// ---- the form ----

// The form after the ID-card step and name cleaning, refused with 422 when the number cannot be
// stored or no name is left. `stored_id_card` is the number on file (update): a record imported
// with a number that fails today's check stays editable as long as the number is not changed.
ResidentIn checked_form(const Request& rq, const id_card::Ymd& today, const std::optional<std::string>& stored_id_card) {
    // The ID-card step runs first and the cleaning works on its result. Cleaning can empty a name,
    // for example "67岁", so the name is tested only afterwards.
    ResidentIn in = apply_id_card_to_resident_body(parse_resident_in(rq.body()), today);
    in.name = sanitize_resident_name(in.name);
    for (auto* text : {&in.ethnicity, &in.education, &in.identity_info, &in.work_info}) *text = trim(*text);
    // Problems are collected and thrown together, so one answer can name both the name and the
    // number.
    Json errors = Json::array();
    if (in.name.empty()) errors.push_back(web::field_error(Json::array({"body", "name"}), "field required", "value_error.missing"));
    // The stored number is normalised before it is compared, so a mere difference in spelling does
    // not count as a change. Without a stored number, as on create, the number is checked every
    // time.
    const bool unchanged = stored_id_card && id_card::normalize_id_card(*stored_id_card) == in.id_card;
    if (!unchanged)
        if (const auto problem = id_card::id_card_problem(in.id_card, today))
            errors.push_back(web::field_error(Json::array({"body", "id_card"}), *problem, "value_error.id_card"));
    if (!errors.empty()) throw HttpError(422, errors);
    return in;
}

// Holds the write lock from here until the row is stored, so that two requests with one new
// number cannot both pass the check before either has stored it. Without a number there is
// nothing to check, and no writer waits.
void refuse_duplicates(db::Connection& conn, const ResidentIn& in, std::int64_t exclude_id) {
    if (trim(in.id_card).empty()) return;
    conn.lock_for_write(kResidentIdCardLock);
    const auto dupes = find_id_card_dupes(conn, in.id_card, exclude_id);
    if (dupes.empty()) return;
    const auto& first = dupes.front();
    // The matches come ordered by id, so the message names the resident with the lowest id.
    throw HttpError(400, "身份证号已存在：#" + value_text(first["id"]) + " " + value_text(first["name"]));
}

// The list sections are written after the resident row, and MySQL commits each statement: their
// texts are checked before the first write, and a refusal names the form's field.
void check_list_sections(db::Connection& conn, const ResidentIn& in, const Json& party) {
    // The exception is caught by reference, its column renamed and the same object thrown on. For
    // a veteran, "service_status" becomes "veteran_service_status"; "party_status" already has its
    // prefix and stays. certificate_no is handled first, because its form name is spelled out in
    // full.
    const auto check = [&conn](bool ticked, const char* table, const Json& section, std::string_view prefix) {
        if (!ticked) return;
        try {
            db::check_record_texts(conn, table, section);
        } catch (db::TextRefused& e) {
            if (e.column == "certificate_no") e.column = "disability_certificate_no";
            else if (!e.column.starts_with(prefix)) e.column = std::string(prefix) + e.column;
            throw;
        }
    };
    // A flag that is absent or false compares unequal to true, and its section is skipped: no text
    // from it is about to be stored.
    check(in.is_veteran == true, "veterans", in.veteran, "veteran_");
    check(in.is_party_member == true, "party_members", party, "party_");
    check(in.is_disabled == true, "disabled_persons", in.disability, "disability_");
}

// A household in the recycle bin is refused like one that does not exist.
void require_household(db::Connection& conn, std::int64_t household_id) {
    if (!conn.fetch_one("SELECT id FROM households WHERE id=%s AND deleted_at IS NULL", {household_id}))
        throw HttpError(400, "户籍户不存在");
}

// The twelve stored columns, in the order of the INSERT and UPDATE below.
db::Params row_values(const ResidentIn& in) {
    // The order must match both column lists, since the parameters are bound by position. The
    // update adds the resident's id as a thirteenth value.
    return {nullable(in.household_id), in.name,     in.id_card,   in.phone,         in.gender,    nullable(in.birth_date),
            in.relation,               in.ethnicity, in.education, in.identity_info, in.work_info, in.remark};
}

// ---- dressing answers ----

Json resident_specials(db::Connection& conn, std::int64_t rid, bool online) {
    // A key appears only for a list that has the resident; if there are several rows, the one with
    // the lowest id is taken.
    Json specials = Json::object();
    for (const auto& [table, key] : {std::pair{"veterans", "veteran"}, std::pair{"party_members", "party_member"},
                                     std::pair{"disabled_persons", "disabled"}}) {
        if (auto row = conn.fetch_one(std::string("SELECT * FROM ") + table + " WHERE resident_id=%s ORDER BY id LIMIT 1", {rid}))
            specials[key] = serialize_row(std::move(*row), online);
    }
    return specials;
}

Json one_resident(const Services& s, std::int64_t rid, bool online) {
    Json row, specials;
    {
        auto block = s.db();
        auto& conn = block.conn();
        // The left joins keep a resident without household, house or group. The house's address is
        // selected twice because finish_resident_row may replace house_address with the list
        // label, while house_own_address keeps the real one.
        auto found = conn.fetch_one(
            "SELECT r.*, h.head_name, h.household_no, h.group_id, COALESCE(h.is_vacant, 0) AS is_vacant, "
            "COALESCE(h.is_separated, 0) AS is_separated, ho.address AS house_address, "
            "COALESCE(ho.address, '') AS house_own_address, ho.room_no, ho.building, ho.unit, "
            "g.name AS group_name, g.code AS group_code FROM residents r LEFT JOIN households h ON h.id = r.household_id "
            "LEFT JOIN houses ho ON ho.id = h.house_id LEFT JOIN village_groups g ON g.id = h.group_id WHERE r.id = %s",
            {rid});
        if (!found) throw HttpError(404, kNoResident);
        row = std::move(*found);
        // Tags and member count need the connection, so they are read inside the block. The count
        // must be there before finish_resident_row, which builds the address label from it.
        row["special_tags"] = resident_tags(conn, rid);
        specials = resident_specials(conn, rid, online);
        row["member_count"] = living_member_count(conn, row["household_id"]);
    }
    finish_resident_row(row, s, online, id_card::today_ymd());
    return Json{{"item", std::move(row)}, {"specials", std::move(specials)}};
}

// ---- change rows ----

void log_creation(db::Connection& conn, const Json& user, std::int64_t rid, const ResidentIn& in) {
    // One row for the resident, and a second for the household when the resident starts in one, so
    // that the household's own history shows the new member.
    write_change(conn, {.user_id = user["id"], .entity_type = "resident", .entity_id = rid, .action = "create",
                        .detail = in.name});
    if (in.household_id)
        write_change(conn, {.user_id = user["id"], .entity_type = "household", .entity_id = *in.household_id,
                            .action = "move_in", .field_name = "member", .old_value = "", .new_value = in.name,
                            .detail = "新增成员"});
}

// `old` must be the row as it was before the update, since every old value is taken from it.
void log_update(db::Connection& conn, const Json& user, std::int64_t rid, const Json& old,
                const ResidentIn& in) {
    static constexpr std::array<std::string_view, 11> kCompared{"household_id", "name", "id_card", "phone",
                                                                 "gender", "relation", "ethnicity", "education",
                                                                 "identity_info", "work_info", "remark"};
    const Json now{{"household_id", nullable(in.household_id)},
                   {"name", in.name},
                   {"id_card", in.id_card},
                   {"phone", in.phone},
                   {"gender", in.gender},
                   {"relation", in.relation},
                   {"ethnicity", in.ethnicity},
                   {"education", in.education},
                   {"identity_info", in.identity_info},
                   {"work_info", in.work_info},
                   {"remark", in.remark}};
    diff_and_log(conn, {.user_id = user["id"], .entity_type = "resident", .entity_id = rid, .old_row = old,
                        .new_row = now, .fields = kCompared});
    // Both sides are compared as text, with "" for no household, so a number and an absent value
    // can be compared directly.
    const std::string old_household = value_text(old["household_id"]);
    const std::string new_household = in.household_id ? std::to_string(*in.household_id) : std::string();
    if (old_household != new_household) {
        // The action describes the resident's move as a whole: going from 12 to 30 writes move_in
        // on both households, and leaving 12 for none writes a single move_out.
        const char* action = in.household_id ? "move_in" : "move_out";
        if (!old_household.empty())
            write_change(conn, {.user_id = user["id"], .entity_type = "household", .entity_id = json_int(old["household_id"]),
                                .action = action, .field_name = "member", .old_value = in.name, .new_value = "",
                                .detail = "成员变更"});
        if (in.household_id)
            write_change(conn, {.user_id = user["id"], .entity_type = "household", .entity_id = *in.household_id,
                                .action = action, .field_name = "member", .old_value = "", .new_value = in.name,
                                .detail = "成员变更"});
    }
    // The relation is also among the fields compared above; this row records the change under its
    // own action as well.
    if (const std::string before = value_text(old["relation"]); before != in.relation)
        write_change(conn, {.user_id = user["id"], .entity_type = "resident", .entity_id = rid,
                            .action = "relation_change", .field_name = "relation", .old_value = before,
                            .new_value = in.relation, .detail = "与户主关系变更"});
}

// ---- routes ----


Json create_resident(const Services& s, const Request& rq) {
    const Json user = s.require_write(rq);
    const auto today = id_card::today_ymd();
    const ResidentIn in = checked_form(rq, today, std::nullopt);
    std::int64_t rid = 0;
    {
        auto block = s.db();
        auto& conn = block.conn();
        // Everything that can refuse the form runs before the INSERT, so a refusal leaves no
        // resident row behind. The lock taken here stays held through these checks until the
        // number is stored.
        refuse_duplicates(conn, in, 0);
        if (in.household_id) require_household(conn, *in.household_id);
        const Json party = prepared_party_section(conn, in);
        check_list_sections(conn, in, party);
        // The new id is needed by the list rows, the change rows and the answer.
        rid = conn.execute("INSERT INTO residents(household_id, name, id_card, phone, gender, birth_date, relation, "
                           "ethnicity, education, identity_info, work_info, remark) "
                           "VALUES(%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s)",
                           row_values(in))
                  .lastrowid;
        conn.release_write_locks();  // the number is stored: the next check sees it
        sync_resident_specials(conn, rid, in, party);
        log_creation(conn, user, rid, in);
    }
    s.write_log(user, "create", "resident", rid, in.name);
    Json age = "";
    // The ID card comes first. birth_date is consulted only when the number does not parse, and
    // the age stays "" when neither gives one.
    if (const auto info = id_card::parse_id_card(in.id_card, today)) age = info->age;
    else if (in.birth_date)
        if (const auto years = id_card::age_from_birth(*in.birth_date, today)) age = *years;
    Json out = Json::object();
    out["id"] = rid;
    out["age"] = age;
    out["birth_date"] = in.birth_date.value_or("");
    return out;
}

Json update_resident(const Services& s, const Request& rq) {
    const Json user = s.require_write(rq);
    const std::int64_t rid = rq.path_int("rid");
    const auto today = id_card::today_ymd();
    {
        auto block = s.db();
        auto& conn = block.conn();
        conn.lock_for_write(kResidentIdCardLock);  // the row read now is the row the update replaces
        const auto old = conn.fetch_one("SELECT * FROM residents WHERE id=%s", {rid});
        // The form is read inside the block because its check needs the number on file. When the
        // resident does not exist there is no such number, and the 404 comes only after the form
        // and the duplicate check have passed.
        const ResidentIn in =
            checked_form(rq, today, old ? std::optional(value_text((*old)["id_card"])) : std::nullopt);
        refuse_duplicates(conn, in, rid);
        if (!old) throw HttpError(404, kNoResident);
        // The household is tested only when it changes, so a resident whose household is in the
        // recycle bin can still be edited in place.
        const bool moves = value_text((*old)["household_id"]) != (in.household_id ? std::to_string(*in.household_id) : "");
        if (moves && in.household_id) require_household(conn, *in.household_id);
        const Json party = prepared_party_section(conn, in);
        check_list_sections(conn, in, party);
        db::Params values = row_values(in);
        // Bound to the WHERE clause, the last placeholder of the statement.
        values.push_back(rid);
        conn.execute("UPDATE residents SET household_id=%s, name=%s, id_card=%s, phone=%s, gender=%s, birth_date=%s, "
                     "relation=%s, ethnicity=%s, education=%s, identity_info=%s, work_info=%s, remark=%s WHERE id=%s",
                     values);
        // The lock protects the number alone, so other writers need not wait for the lists and
        // change rows below.
        conn.release_write_locks();
        sync_resident_specials(conn, rid, in, party);
        log_update(conn, user, rid, *old, in);
    }
    s.write_log(user, "update", "resident", rid);
    return Json{{"ok", true}};
}

Json soft_delete_resident(const Services& s, const Request& rq) {
    const Json user = s.require_write(rq);
    const std::int64_t rid = rq.path_int("rid");
    std::string name;
    {
        auto block = s.db();
        // A resident already in the recycle bin is not found, so a repeated delete gets 404 and
        // the first deletion time is kept.
        const auto row = block->fetch_one("SELECT name FROM residents WHERE id=%s AND deleted_at IS NULL", {rid});
        if (!row) throw HttpError(404, "居民不存在或已在回收站");
        // Only the time is set; the household link and the list rows are left as they are.
        block->execute("UPDATE residents SET deleted_at=%s WHERE id=%s", {now_local(), rid});
        name = value_text((*row)["name"]);
    }
    s.write_log(user, "soft_delete", "resident", rid, name);
    return Json{{"ok", true}, {"soft", true}};
}

}  // namespace

// The schema steps are handed over here together with the routes whose queries use those indexes
// and columns. The handlers hold `s` by reference, so it must outlive them.
void register_residents(App& app, const Services& s) {
    s.add_schema_step("resident_list_indexes", ensure_resident_list_indexes);
    s.add_schema_step("veteran_columns", ensure_veteran_columns);
    app.get("/api/residents", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        return list_residents(s, user, read_resident_list_query(rq));
    });
    app.get("/api/residents/{rid}", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        const std::int64_t rid = rq.path_int("rid");
        // `online` is only a request: what can_see_plain makes of it for this user decides whether
        // the numbers are masked.
        return one_resident(s, rid, s.can_see_plain(user, rq.query_bool("online", true)));
    });
    app.post("/api/residents", [&s](Request& rq) -> Reply { return create_resident(s, rq); });
    app.put("/api/residents/{rid}", [&s](Request& rq) -> Reply { return update_resident(s, rq); });
    app.del("/api/residents/{rid}", [&s](Request& rq) -> Reply { return soft_delete_resident(s, rq); });
}

void register_check_id_card(App& app, const Services& s) {
    // Only for those who may write: it serves the add and edit forms, and would otherwise confirm
    // which of the few numbers a masked one can stand for exists.
    app.get("/api/check/id_card", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::string number = rq.query_text("id_card");
        // The edit form can pass its own resident here; 0 leaves nobody out.
        const std::int64_t exclude = rq.query_int_opt("exclude_id").value_or(0);
        std::vector<db::Row> items;
        {
            auto block = s.db();
            items = find_id_card_dupes(block.conn(), number, exclude);
        }
        // Masking comes after the search, which has to compare full numbers. The caller's right to
        // see them decides here, with no query parameter involved.
        const bool plain = s.can_see_plain(user, true);
        Json list = Json::array();
        for (auto& row : items) {
            row["id_card"] = s.mask_id_card(row["id_card"], plain);
            row["phone"] = s.mask_phone(row["phone"], plain);
            list.push_back(std::move(row));
        }
        // Taken before the list is moved into the answer, since a moved-from list can no longer be
        // asked.
        const bool exists = !list.empty();
        return Json{{"exists", exists}, {"items", std::move(list)}};
    });
}

}  // namespace vamor::api
