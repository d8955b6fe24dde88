/*
 * Serves list, create, update and delete for the registered kinds through one set of handlers,
 * with the SpecialKind deciding table, fields and masking. A read goes from the query to SQL
 * conditions, then to a page of raw rows, and only then to masked items, since the veteran rule
 * needs the unmasked numbers. Writes check permission first, work inside one connection block and
 * log after it has ended, so a refused request logs nothing. Benefits are kept in step as well:
 * disabled_persons syncs them on create and update, and a deletion closes open periods.
 */
#include "api/households_residents/special_list_routes.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "api/households_residents/special_list_query.hpp"
#include "api/schema/party_schema.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

using KindPtr = std::shared_ptr<const SpecialKind>;
using ResidentMap = std::map<std::int64_t, db::Row>;

// Limits the markers in one IN list: 1200 distinct ids are read in three queries of 500, 500 and
// 200.
constexpr std::size_t kIdsPerQuery = 500;

std::int64_t int_of(const Json& row, const char* key) { return web::json_to_int(row.value(key, Json())).value_or(0); }

// Birth date and ID-card number of the residents the rows link to, by resident id, read with
// IN lists; nullopt when the read fails.
std::optional<ResidentMap> linked_residents(db::Connection& conn, const std::vector<db::Row>& rows) {
    // The set drops repeated links, and with no link at all the loop below runs no query, so an
    // empty IN () is not sent.
    std::set<std::int64_t> ids;
    for (const auto& row : rows)
        if (const auto id = int_of(row, "resident_id"); id > 0) ids.insert(id);
    ResidentMap out;
    try {
        auto it = ids.begin();
        while (it != ids.end()) {
            db::Params chunk;
            std::string marks;
            for (; it != ids.end() && chunk.size() < kIdsPerQuery; ++it) {
                marks += marks.empty() ? "%s" : ",%s";
                chunk.push_back(*it);
            }
            for (auto& r :
                 conn.fetch_all("SELECT id, birth_date, id_card FROM residents WHERE id IN (" + marks + ")", chunk)) {
                const auto id = int_of(r, "id");
                out[id] = std::move(r);
            }
        }
    } catch (const db::DbError&) {
        // Kept apart from an empty map because the callers differ: read_youfu_page goes on with
        // the rows' own numbers, decorate_veterans flags nobody.
        return std::nullopt;
    }
    return out;
}

// The entitled-veteran rule on a veterans row: the linked resident's birth date and number, or,
// without one, the row's own stored (never masked) number.
bool youfu_of(const db::Row& row, const ResidentMap& residents, const id_card::Ymd& today) {
    const Json& status = row.value("service_status", Json());
    // A resident that was found wins over the row's own copy of the number. A link whose resident
    // is not in the map is handled like no link: no birth date, just the row's number.
    if (const auto it = residents.find(int_of(row, "resident_id")); it != residents.end())
        return is_youfu_veteran(status, it->second["birth_date"], it->second["id_card"], today);
    return is_youfu_veteran(status, nullptr, row.value("id_card", Json()), today);
}

// Entitled mode: every non-active veteran matching the search, kept by the rule and paged here.
ListPage read_youfu_page(db::Connection& conn, const SpecialKind& kind, SqlWhere where, const ListQuery& query) {
    where.add("COALESCE(service_status, '') NOT IN (%s,%s)", {"现役", "现役军人"});
    // No LIMIT here: the rule is worked out in C++, so total and page are known only once every
    // candidate row has been tested. COALESCE in the condition lets rows with a null status
    // through, which NOT IN alone would drop.
    auto rows = conn.fetch_all("SELECT * FROM " + kind.table + where.clause() + " ORDER BY id DESC", where.params);
    const ResidentMap residents = linked_residents(conn, rows).value_or(ResidentMap{});
    const auto today = id_card::today_ymd();
    std::erase_if(rows, [&](const db::Row& r) { return !youfu_of(r, residents, today); });
    ListPage out;
    out.total = static_cast<std::int64_t>(rows.size());
    out.paging = query.paging;
    // Works on the ids left after filtering, in list order, and comes before the offset is taken,
    // since it can change the page.
    if (out.paging.locate) {
        std::vector<std::int64_t> ids;
        for (const auto& row : rows) ids.push_back(json_int(row["id"]));
        out.paging.find_record(ids);
    }
    // Both ends are clamped to the rows kept. With 45 rows and a size of 20, offset 40 gives the
    // last five rows; offset 60 becomes 45 and the page is empty, while total stays 45.
    const auto offset = static_cast<std::size_t>(std::min(out.paging.offset(), out.total));
    const auto end = std::min(rows.size(), offset + static_cast<std::size_t>(out.paging.size));
    out.rows.assign(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(offset)),
                    std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(end)));
    return out;
}

// The display status and the entitled flag of each veteran item (items serialised from `rows`).
void decorate_veterans(db::Connection& conn, const std::vector<db::Row>& rows, Json& items) {
    const auto residents = linked_residents(conn, rows);
    const auto today = id_card::today_ymd();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Json& item = items[i];
        // When the residents could not be read, the item keeps its serialised status and gets
        // neither service_status_raw nor youfu_label.
        if (!residents) {
            item["is_youfu"] = false;
            continue;
        }
        const bool youfu = youfu_of(rows[i], *residents, today);
        const std::string raw = normalize_veteran_status(rows[i].value("service_status", Json()));
        item["is_youfu"] = youfu;
        // The label replaces the status for display; service_status_raw still carries the
        // normalised one.
        item["service_status"] = youfu ? kYoufuLabel : raw;
        item["service_status_raw"] = raw;
        item["youfu_label"] = youfu ? kYoufuLabel : "";
    }
}

Reply list_special(const Services& s, const SpecialKind& kind, Request& rq) {
    const Json user = s.current_user(rq);
    const ListQuery query = read_list_query(rq);
    const std::string status = kind.kind == "veterans" ? trim(rq.query_text("service_status")) : std::string();
    return list_special_page(s, kind, user, query, status);
}

// The body as stored: the number normalised, a veteran's status normalised.
Json read_record(const SpecialKind& kind, Request& rq) {
    Json record = parse_model(*kind.model, rq.body());
    // On create, link_new_row replaces this with the linked resident's number for a kind that
    // links to residents; on update no such copy is made.
    record["id_card"] = id_card::normalize_id_card(text_value(record["id_card"]));
    if (kind.kind == "veterans") record["service_status"] = normalize_veteran_status(record["service_status"]);
    return record;
}

void sync_disabled_row(db::Connection& conn, const Json& record, const Json& household_id, std::int64_t row_id) {
    DisabilitySubsidy p;
    p.resident_id = web::json_to_int(record["resident_id"]);
    p.name = text_value(record["name"]);
    p.id_card = text_value(record["id_card"]);
    p.household_id = web::json_to_int(household_id);
    p.disability_level = text_value(record["disability_level"]);
    p.nursing_amount = record["nursing_amount"].get<double>();
    p.living_amount = record["living_amount"].get<double>();
    // Names the list row behind the benefits, for example disabled_persons:12, so create and
    // update of one row pass the same reference.
    p.source_ref = "disabled_persons:" + std::to_string(row_id);
    sync_disabled_subsidy_benefits(conn, p);
}

Reply create_special(const Services& s, const SpecialKind& kind, Request& rq) {
    const Json user = s.require_write(rq);
    Json record = read_record(kind, rq);
    std::int64_t id = 0;
    {
        auto block = s.db();
        auto& conn = block.conn();
        // Comes first because it fills in identity columns that the next steps read and store. The
        // insert then has to precede the subsidy sync, which needs the new id.
        const db::Row linked = link_new_row(conn, kind, record);
        if (kind.kind == "party_members") record = prepare_party_member_data(conn, record);
        id = insert_row(conn, kind, record);
        if (kind.kind == "disabled_persons") sync_disabled_row(conn, record, linked.value("household_id", Json()), id);
    }
    s.write_log(user, "create", kind.kind, id, text_value(record.value(kind.detail_field, Json())));
    return Json{{"id", id}};
}

Reply update_special(const Services& s, const SpecialKind& kind, Request& rq) {
    const Json user = s.require_write(rq);
    const std::int64_t rid = rq.path_int("rid");
    Json record = read_record(kind, rq);
    {
        auto block = s.db();
        auto& conn = block.conn();
        require_row(conn, kind, rid);
        check_link_target(conn, kind, record);
        if (kind.kind == "party_members") record = prepare_party_member_data(conn, record);
        // Writes all fields of the kind, not a selection: one absent from the parsed record
        // becomes null.
        update_row(conn, kind, rid, record, kind.fields);
        if (kind.kind == "disabled_persons") {
            // Stays null when the row links to no resident; otherwise the household comes from the
            // resident, not from the body.
            Json household_id;
            if (const auto resident = web::json_to_int(record["resident_id"]))
                household_id = conn.fetch_value("SELECT household_id FROM residents WHERE id=%s", {*resident});
            sync_disabled_row(conn, record, household_id, rid);
        }
    }
    s.write_log(user, "update", kind.kind, rid);
    return Json{{"ok", true}};
}

// The benefit types whose open periods end when a row of the kind is deleted.
std::vector<std::string_view> ended_benefit_types(std::string_view kind) {
    if (kind == "veterans") return {"veteran"};
    if (kind == "party_members") return {"party"};
    if (kind == "disabled_persons") return {"disabled", "disabled_nursing", "disabled_living"};
    if (kind == "dibao_households") return {"dibao"};
    if (kind == "tekun_households") return {"tekun"};
    return {};
}

void end_open_benefits(db::Connection& conn, const SpecialKind& kind, const db::Row& row) {
    const std::int64_t resident_id = int_of(row, "resident_id");
    const std::string id_card = trim(text_value(row.value("id_card", Json())));
    const std::int64_t household_id = int_of(row, "household_id");
    const std::string today = today_local();
    for (const auto type : ended_benefit_types(kind.kind)) {
        const bool household_benefit = type == "dibao" || type == "tekun";
        // Picks the first key the row has: resident id, then number, then household, the last just
        // for dibao and tekun. A row with no resident, no number and household 7 closes "dibao" by
        // household_id=7; for a type such as "veteran" there is no key and the update is skipped.
        const char* by = resident_id > 0                         ? "resident_id"
                         : !id_card.empty()                      ? "id_card"
                         : household_benefit && household_id > 0 ? "household_id"
                                                                 : nullptr;
        if (!by) continue;
        // Follows the same order of choice as the column above; the two must change together, or
        // the value would be compared with the wrong column.
        const Json who = resident_id > 0 ? Json(resident_id) : !id_card.empty() ? Json(id_card) : Json(household_id);
        conn.execute(
            std::string("UPDATE resident_benefits SET end_date=%s WHERE benefit_type=%s AND end_date IS NULL AND ") +
                by + "=%s",
            {today, std::string(type), who});
    }
}

Reply delete_special(const Services& s, const SpecialKind& kind, Request& rq) {
    const Json user = s.require_write(rq);
    const std::int64_t rid = rq.path_int("rid");
    {
        auto block = s.db();
        auto& conn = block.conn();
        const db::Row row = require_row(conn, kind, rid);
        // Uses the links held in the row, so the row is read before the delete.
        end_open_benefits(conn, kind, row);
        conn.execute("DELETE FROM " + kind.table + " WHERE id=%s", {rid});
    }
    s.write_log(user, "delete", kind.kind, rid);
    return Json{{"ok", true}};
}

}  // namespace

Json list_special_page(const Services& s, const SpecialKind& kind, const Json& user, const ListQuery& query,
                       std::string_view service_status) {
    const bool veterans = kind.kind == "veterans";
    const std::string status = veterans ? std::string(service_status) : std::string();
    // One flag governs three things: whether the search accepts parts of a number, whether items
    // are masked, and what the answer reports as online, which can therefore differ from what was
    // asked.
    const bool plain = s.can_see_plain(user, query.online);

    SqlWhere where;
    add_search(where, kind, query.q, plain);
    const bool youfu_mode = status == kYoufuLabel || status == "优抚";
    // These two are compared in SQL; the entitled mode is left to read_youfu_page, and any other
    // text adds no condition.
    if (status == "退役军人" || status == "现役军人") where.add("service_status=%s", {status});

    auto block = s.db();
    const ListPage page = youfu_mode ? read_youfu_page(block.conn(), kind, where, query)
                                     : read_list_page(block.conn(), kind, where, query);
    Json items = Json::array();
    for (const auto& row : page.rows) items.push_back(serialize_row(row, plain, kind.mask));
    if (veterans) decorate_veterans(block.conn(), page.rows, items);
    Json answer{{"total", page.total}, {"items", std::move(items)}, {"online", plain}};
    page.paging.tell(answer);
    return answer;
}

void register_special_list_routes(App& app, const Services& s) {
    s.add_schema_step("veteran_columns", ensure_veteran_columns);
    s.add_schema_step("party_tables", ensure_party_tables);
    // Each handler holds its own KindPtr, which keeps the registry entry alive; s is captured by
    // reference and must outlive the handlers.
    for (const char* name : kRegisterListKinds) {
        const KindPtr kind = SPECIAL.find(name);
        const std::string base = std::string("/api/") + name;
        app.get(base, [&s, kind](Request& rq) { return list_special(s, *kind, rq); });
        app.post(base, [&s, kind](Request& rq) { return create_special(s, *kind, rq); });
        app.put(base + "/{rid}", [&s, kind](Request& rq) { return update_special(s, *kind, rq); });
        app.del(base + "/{rid}", [&s, kind](Request& rq) { return delete_special(s, *kind, rq); });
    }
}

}  // namespace vamor::api
