/*
 * Lists, creates, updates and deletes visit records, one route per function. Create and update
 * read the form through the same parser, so a field rule changed there holds for both. A writing
 * handler calls require_write first, runs its SQL in an inner scope and writes the log once that
 * scope has closed, so an exception before then leaves no log entry. The handlers keep a reference
 * to Services, which has to outlive the App.
 */
#include "api/households_residents/visits.hpp"

#include "api/form_fields.hpp"
#include "api/paging.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

constexpr const char* kVisitMissing = "走访记录不存在";

struct VisitIn {
    std::optional<std::int64_t> household_id;
    std::optional<std::int64_t> resident_id;
    std::string visit_date;
    std::string visit_type;
    std::string reason;
    std::string result;
    std::optional<std::string> next_follow_date;
    std::string staff_name;
    std::string remark;
};

VisitIn parse_visit_in(const Body& body) {
    Fields f(body);
    VisitIn in;
    in.household_id = row_id(f, "household_id", f.opt_integer("household_id"));
    in.resident_id = row_id(f, "resident_id", f.opt_integer("resident_id"));
    in.visit_date = date_field(f, "visit_date");
    in.visit_type = text_within(f, "visit_type", 32, "巡查");
    in.reason = f.text("reason", "");
    in.result = f.text("result", "");
    in.next_follow_date = date_or_null(f, "next_follow_date", false);
    in.staff_name = text_within(f, "staff_name", 64);
    in.remark = f.text("remark", "");
    f.done();
    return in;
}

Json optional_id(const std::optional<std::int64_t>& id) { return id ? Json(*id) : Json(nullptr); }
// An id of 0 counts as not given, the same as null.
bool given(const std::optional<std::int64_t>& id) { return id && *id != 0; }

// The name a visit is registered under when the form leaves it empty.
std::string default_staff_name(const Json& user) {
    // display_name wins; a missing, non-string or empty one falls through to username, so
    // {"display_name": "", "username": "li"} gives "li". With neither usable the name stays empty.
    for (const char* key : {"display_name", "username"}) {
        const Json& v = user.contains(key) ? user[key] : Json();
        if (v.is_string() && !v.get_ref<const std::string&>().empty()) return v.get<std::string>();
    }
    return {};
}

void list_visits(App& app, const Services& s) {
    app.get("/api/visits", [&s](Request& rq) -> Reply {
        s.current_user(rq);
        const std::string q = trim(rq.query_text("q"));
        const std::int64_t household_id = rq.query_int("household_id", 0);
        const std::int64_t resident_id = rq.query_int("resident_id", 0);
        const Paging page = read_paging(rq, 50, 200);

        // 1=1 lets each filter append its own AND. Placeholders are positional, so every condition
        // added to the text must push its values in the same order.
        std::string where = " WHERE 1=1";
        db::Params params;
        if (household_id) {
            where += " AND v.household_id=%s";
            params.push_back(household_id);
        }
        if (resident_id) {
            where += " AND v.resident_id=%s";
            params.push_back(resident_id);
        }
        if (!q.empty()) {
            where += " AND (v.reason LIKE %s OR v.result LIKE %s OR v.staff_name LIKE %s OR h.head_name LIKE %s"
                     " OR r.name LIKE %s)";
            // One copy of the pattern for each of the five LIKE placeholders above; a searched
            // column added there needs the number here raised too.
            params.insert(params.end(), 5, like_pattern(q));
        }
        // LEFT JOIN keeps visits whose household, resident or user row is absent. The count shares
        // this text because the search condition refers to h and r.
        const std::string from =
            " FROM visit_records v LEFT JOIN households h ON h.id=v.household_id"
            " LEFT JOIN residents r ON r.id=v.resident_id LEFT JOIN users u ON u.id=v.user_id";
        auto block = s.db();
        const Json total = block->fetch_value("SELECT COUNT(*)" + from + where, params);
        // Pushed only after the count has run, as that statement has no LIMIT and OFFSET
        // placeholders.
        params.push_back(page.size);
        params.push_back(page.offset());
        // v.id breaks ties between visits of the same date, so a row does not drift between pages.
        auto rows = block->fetch_all("SELECT v.*, h.head_name, h.household_no, r.name AS resident_name,"
                                     " u.display_name AS operator_name" +
                                         from + where + " ORDER BY v.visit_date DESC, v.id DESC LIMIT %s OFFSET %s",
                                     params);
        return Json{{"total", json_int(total)}, {"items", std::move(rows)}};
    });
}

void create_visit(App& app, const Services& s) {
    app.post("/api/visits", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const VisitIn in = parse_visit_in(rq.body());
        if (!given(in.household_id) && !given(in.resident_id)) throw HttpError(400, "请选择户籍户或居民");
        // A name of blanks alone also takes the default; any other name is stored as typed, outer
        // blanks included.
        const std::string staff = trim(in.staff_name).empty() ? default_staff_name(user) : in.staff_name;
        std::int64_t id = 0;
        {
            auto block = s.db();
            Json household = optional_id(in.household_id);
            // A visit given only a resident is filed under that resident's household as it stands
            // now. Reading *in.resident_id relies on the 400 check above: without a household, the
            // resident id must be there.
            if (!given(in.household_id))
                household = block->fetch_value("SELECT household_id FROM residents WHERE id=%s", {*in.resident_id});
            id = block
                     ->execute("INSERT INTO visit_records(household_id, resident_id, visit_date, visit_type, reason, "
                               "result, next_follow_date, staff_name, user_id, remark) "
                               "VALUES(%s,%s,%s,%s,%s,%s,%s,%s,%s,%s)",
                               {household, optional_id(in.resident_id), in.visit_date, in.visit_type, in.reason,
                                in.result, in.next_follow_date ? Json(*in.next_follow_date) : Json(nullptr), staff,
                                user["id"], in.remark})
                     .lastrowid;
        }
        s.write_log(user, "create", "visit", id, in.reason.empty() ? in.visit_type : in.reason);
        return Json{{"id", id}};
    });
}

void update_visit(App& app, const Services& s) {
    app.put("/api/visits/{vid}", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t vid = rq.path_int("vid");
        const VisitIn in = parse_visit_in(rq.body());
        {
            auto block = s.db();
            // The 404 rests on this lookup and not on the row count of the UPDATE, which some
            // databases report as 0 when the new values equal the old ones.
            if (!block->fetch_one("SELECT id FROM visit_records WHERE id=%s", {vid})) throw HttpError(404, kVisitMissing);
            // user_id is not in the list, so operator_name in the listing still shows the user who
            // created the visit.
            block->execute("UPDATE visit_records SET household_id=%s, resident_id=%s, visit_date=%s, visit_type=%s, "
                           "reason=%s, result=%s, next_follow_date=%s, staff_name=%s, remark=%s WHERE id=%s",
                           {optional_id(in.household_id), optional_id(in.resident_id), in.visit_date, in.visit_type,
                            in.reason, in.result, in.next_follow_date ? Json(*in.next_follow_date) : Json(nullptr),
                            in.staff_name, in.remark, vid});
        }
        s.write_log(user, "update", "visit", vid);
        return Json{{"ok", true}};
    });
}

void delete_visit(App& app, const Services& s) {
    app.del("/api/visits/{vid}", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t vid = rq.path_int("vid");
        {
            auto block = s.db();
            // A delete that hits no row means the visit was not there; the throw also skips the
            // log entry below.
            if (block->execute("DELETE FROM visit_records WHERE id=%s", {vid}).rowcount <= 0)
                throw HttpError(404, kVisitMissing);
        }
        s.write_log(user, "delete", "visit", vid);
        return Json{{"ok", true}};
    });
}

}  // namespace

void register_visits(App& app, const Services& s) {
    list_visits(app, s);
    create_visit(app, s);
    update_visit(app, s);
    delete_visit(app, s);
}

}  // namespace vamor::api
