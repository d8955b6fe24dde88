/*
 * Keeps the awards given to party members: a paged, searchable list, and create, update and delete
 * for users who pass require_write. Both writes read the body through parse_award_in and bind it
 * through award_values, so a new column touches those two and both statements. Only create fills
 * gaps from the party_members record. In the list one `plain` flag decides both how ID numbers are
 * searched and how they are shown.
 */
#include "api/village_affairs/party_awards.hpp"

#include "api/form_fields.hpp"
#include "api/number_search.hpp"
#include "api/paging.hpp"
#include "api/report_dates.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

constexpr const char* kAwardMissing = "记录不存在";
constexpr const char* kDefaultTitle = "优秀党员";

// An award as it will be stored. The two ids and the date may be null; the texts are trimmed and
// empty when not given.
struct PartyAwardIn {
    std::optional<std::int64_t> party_member_id, resident_id;
    std::string name, id_card, party_branch, award_title, award_level, remark;
    std::int64_t award_year = 0;  // the current year when 0
    std::optional<std::string> award_date;
};

PartyAwardIn parse_award_in(const Body& body) {
    web::Fields f(body);
    PartyAwardIn in;
    in.party_member_id = integer_or_null(f, "party_member_id");
    in.resident_id = integer_or_null(f, "resident_id");
    in.name = trim(f.text("name", ""));
    in.id_card = trim(f.text("id_card", ""));
    in.party_branch = trim(f.text("party_branch", ""));
    in.award_year = integer_or(f, "award_year", 0);
    in.award_title = trim(f.text("award_title", kDefaultTitle));
    in.award_level = trim(f.text("award_level", ""));
    in.award_date = date_or_null(f, "award_date", true);
    in.remark = trim(f.text("remark", ""));
    f.done();
    // A year left out, or sent as 0, becomes the current one, so 0 is not stored as a year.
    if (in.award_year == 0) in.award_year = report_dates_now().ymd.year;
    // The default above covers a missing title; this covers one sent empty or as blanks.
    if (in.award_title.empty()) in.award_title = kDefaultTitle;
    return in;
}

// The ten stored fields, in the order of the INSERT and UPDATE below.
db::Params award_values(const PartyAwardIn& in) {
    // The order is a contract with both statements: a value moved here would land in another
    // column without an error where the types allow it.
    return {json_or_null(in.party_member_id), json_or_null(in.resident_id), in.name,        in.id_card,
            in.party_branch,             in.award_year,           in.award_title, in.award_level,
            json_or_null(in.award_date),      in.remark};
}

void list_awards(App& app, const Services& s) {
    app.get("/api/party-awards", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        const std::string q = trim(rq.query_text("q"));
        const std::string year = trim(rq.query_text("year"));
        // Worked out before the search is built, since number_match needs it as well as the
        // masking at the end.
        const bool plain = s.can_see_plain(user, rq.query_bool("online", true));
        const Paging page = read_paging(rq, 50, 500);
        std::string where = " WHERE 1=1";
        db::Params params;
        if (!q.empty()) {
            // The order of these steps matters. The name pattern is first, number_match then gets
            // `params` to add what its own condition needs, and the two patterns for branch and
            // title follow, matching the order of the conditions in the text.
            params.push_back(like_pattern(q));
            const std::string id_card = number_match("id_card", NumberKind::id_card, q, plain, params);
            where += " AND (name LIKE %s OR " + id_card + " OR party_branch LIKE %s OR award_title LIKE %s)";
            params.insert(params.end(), 2, like_pattern(q));
        }
        // A year that is not all digits is ignored, so the list then covers all years instead of
        // failing.
        if (!year.empty() && all_digits(year)) {
            where += " AND award_year=%s";
            // Digits that do not parse as an integer, such as a number too long for it, are bound
            // as text instead of dereferencing an empty result.
            params.push_back(web::parse_int_text(year) ? Json(*web::parse_int_text(year)) : Json(year));
        }
        auto block = s.db();
        // The count uses the filter parameters alone; size and offset are appended after it.
        const Json total = block->fetch_value("SELECT COUNT(*) FROM party_excellent_awards" + where, params);
        params.push_back(page.size);
        params.push_back(page.offset());
        auto items = block->fetch_all("SELECT * FROM party_excellent_awards" + where +
                                          " ORDER BY award_year DESC, id DESC LIMIT %s OFFSET %s",
                                      params);
        // The rows come with the stored ID number, so each one passes through the mask before it
        // leaves the handler.
        for (auto& item : items) item["id_card"] = s.mask_id_card(item["id_card"], plain);
        return Json{{"items", std::move(items)}, {"total", json_int(total)}, {"page", page.page}, {"page_size", page.size}};
    });
}

void create_award(App& app, const Services& s) {
    app.post("/api/party-awards", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        // Not const, unlike in update_award, because the member's record may fill in some of the
        // fields.
        PartyAwardIn in = parse_award_in(rq.body());
        std::int64_t id = 0;
        {
            auto block = s.db();
            if (in.party_member_id) {  // the member's person fills what the body left empty
                const auto member = block->fetch_one(
                    "SELECT resident_id, name, id_card, party_branch FROM party_members WHERE id=%s", {*in.party_member_id});
                // A member id that matches no record is refused, so nothing is stored under it.
                if (!member) throw HttpError(400, "党员档案不存在");
                // Each pair ties a field of the form to its column. Only empty fields are filled,
                // so what the user typed wins: with a name given and no branch, the name stays and
                // the branch comes from the member.
                for (auto [field, column] : {std::pair{&in.name, "name"}, std::pair{&in.id_card, "id_card"},
                                             std::pair{&in.party_branch, "party_branch"}})
                    if (field->empty()) *field = trim(string_or_empty((*member)[column]));
                // The resident link is taken over only when the body gave none and the member has
                // one; otherwise it stays null.
                if (!in.resident_id && !(*member)["resident_id"].is_null())
                    in.resident_id = json_int((*member)["resident_id"]);
            }
            // Checked after the filling, so choosing a member is enough when that record has a
            // name.
            if (in.name.empty()) throw HttpError(400, "请填写姓名或选择党员");
            id = block
                     ->execute("INSERT INTO party_excellent_awards(party_member_id, resident_id, name, id_card,"
                               " party_branch, award_year, award_title, award_level, award_date, remark)"
                               " VALUES(%s,%s,%s,%s,%s,%s,%s,%s,%s,%s)",
                               award_values(in))
                     .lastrowid;
        }
        // For year 2024, the default title and a name X the log text reads "2024优秀党员:X".
        s.write_log(user, "create", "party_excellent_awards", id,
                    std::to_string(in.award_year) + in.award_title + ":" + in.name);
        return Json{{"id", id}};
    });
}

// Replaces all ten fields with the body. The party_members record is not read here, so a field
// left empty is stored empty even when a member id is given.
void update_award(App& app, const Services& s) {
    app.put("/api/party-awards/{aid}", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t aid = rq.path_int("aid");
        const PartyAwardIn in = parse_award_in(rq.body());
        // The name has to be in the body itself, which can be checked before the database is
        // opened.
        if (in.name.empty()) throw HttpError(400, "请填写姓名");
        {
            auto block = s.db();
            if (!block->fetch_one("SELECT id FROM party_excellent_awards WHERE id=%s", {aid}))
                throw HttpError(404, kAwardMissing);
            db::Params params = award_values(in);
            // The id is the eleventh value, after the ten fields, for the WHERE at the end.
            params.push_back(aid);
            block->execute("UPDATE party_excellent_awards SET party_member_id=%s, resident_id=%s, name=%s, id_card=%s,"
                           " party_branch=%s, award_year=%s, award_title=%s, award_level=%s, award_date=%s, remark=%s"
                           " WHERE id=%s",
                           params);
        }
        s.write_log(user, "update", "party_excellent_awards", aid, in.name);
        return Json{{"ok", true}};
    });
}

void delete_award(App& app, const Services& s) {
    app.del("/api/party-awards/{aid}", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t aid = rq.path_int("aid");
        // Declared outside the block because the log entry needs it after the row is gone.
        std::string name;
        {
            auto block = s.db();
            // Read before the delete, both to give 404 for an unknown id and to keep the name for
            // the log.
            const auto award = block->fetch_one("SELECT name FROM party_excellent_awards WHERE id=%s", {aid});
            if (!award) throw HttpError(404, kAwardMissing);
            name = string_or_empty((*award)["name"]);
            block->execute("DELETE FROM party_excellent_awards WHERE id=%s", {aid});
        }
        s.write_log(user, "delete", "party_excellent_awards", aid, name);
        return Json{{"ok", true}};
    });
}

}  // namespace

// The handlers keep a reference to `s`, so it has to stay alive while the app serves requests.
void register_party_awards(App& app, const Services& s) {
    list_awards(app, s);
    create_award(app, s);
    update_award(app, s);
    delete_award(app, s);
}

}  // namespace vamor::api
