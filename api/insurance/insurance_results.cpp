/*
 * Serves the stored insurance results: listing and looking up persons, storing captured pages,
 * setting a status, clearing, preferences and the import of older data. A person row holds
 * identity and status, and its result rows live in one table per entry of result_pages(). Capture
 * and migrate share one path: upsert_person gives the id, then replace_pages swaps the rows of
 * every page. Reading handlers pass each person row through Masking before it goes into the
 * answer. Handlers that change stored results log after their database scope has closed, so a
 * failed change leaves no log entry.
 */
#include "api/insurance/insurance_results.hpp"

#include <algorithm>

#include "api/insurance/insurance_export.hpp"
#include "api/insurance/result_store.hpp"
#include "api/insurance/result_summary.hpp"
#include "api/number_search.hpp"
#include "api/paging.hpp"
#include "api/sql_in_list.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

// Upper bound for auto_batch when the preferences are saved.
constexpr std::int64_t kMaxAutoBatch = 9999;

// Viewers see ID-card and phone numbers masked here as everywhere.
struct Masking {
    // Borrowed, so a Masking should live no longer than the request that made it.
    const Services& s;
    bool plain;
    // Works on its own copy and touches only the fields that are present, so a row selected
    // without a phone does not gain one.
    Json person(Json row) const {
        if (!row.is_object()) return row;
        if (row.contains("id_card")) row["id_card"] = s.mask_id_card(row["id_card"], plain);
        if (row.contains("phone")) row["phone"] = s.mask_phone(row["phone"], plain);
        return row;
    }
};
Masking masking_for(const Services& s, const Json& user) { return {s, s.can_see_plain(user, true)}; }

// Keeps the order of the rows. Call it before the rows are moved from.
std::vector<std::int64_t> ids_of(const std::vector<db::Row>& rows) {
    std::vector<std::int64_t> ids;
    for (const auto& r : rows) ids.push_back(json_int(r["id"]));
    return ids;
}

// Returns a reference into m, or to a shared empty list when the id has no rows; the map must
// outlive the result, so do not pass a temporary.
const std::vector<Json>& rows_or_empty(const std::map<std::int64_t, std::vector<Json>>& m, std::int64_t id) {
    static const std::vector<Json> none;
    const auto it = m.find(id);
    return it == m.end() ? none : it->second;
}

// Every page key appears in the answer, with an empty list where nothing is stored, so a client
// need not test for missing keys.
Json detail(db::Connection& conn, const db::Row& person, const Masking& mask) {
    Json pages = Json::object();
    const std::int64_t id = json_int(person["id"]);
    for (const auto& page : result_pages()) {
        const auto rows = page_rows(conn, page, {id});
        pages[std::string(page.key)] = Json(rows_or_empty(rows, id));
    }
    return Json{{"person", mask.person(person)}, {"pages", std::move(pages)}};
}

// Folds the stored spellings into the keys used for counting: null or blank becomes
// kStatusPending, the two "not found" texts become kStatusNone, and anything else counts under its
// own trimmed text.
std::string counted_status(const Json& v) {
    const std::string status = v.is_string() ? trim(v.get<std::string>()) : std::string();
    if (status.empty()) return std::string(kStatusPending);
    if (status == "未查询到参保信息" || status == "未查询到人员信息") return std::string(kStatusNone);
    return status;
}

Json status_counts(db::Connection& conn) {
    // The three known statuses start at 0 so that they are present even when no person has them.
    Json counts = Json{{std::string(kStatusPending), 0}, {std::string(kStatusStored), 0}, {std::string(kStatusNone), 0}};
    try {
        for (const auto& r : conn.fetch_all("SELECT status, COUNT(*) AS n FROM yibao_person GROUP BY status")) {
            const std::string key = counted_status(r["status"]);
            // Adds instead of assigning, because several groups can fold into one key: 3 rows with
            // NULL and 2 with an empty status give 5 pending.
            counts[key] = json_int(counts.value(key, Json(0))) + json_int(r["n"]);
        }
    } catch (const db::DbError&) {
        // A failing count must not fail the whole listing, so it falls back to zeros.
        return Json{{std::string(kStatusPending), 0}, {std::string(kStatusStored), 0}, {std::string(kStatusNone), 0}};
    }
    return counts;
}

void list_persons(App& app, const Services& s) {
    app.get("/api/yibao/persons", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        const Masking mask = masking_for(s, user);
        const std::string q = trim(rq.query_text("q"));
        const std::string status = trim(rq.query_text("status"));
        const std::string resident = trim(rq.query_text("resident_id"));
        // Light mode leaves out the three page lookups and the summary fields.
        const bool light = rq.query_int("light", 0) != 0;
        std::int64_t page = rq.query_int("page", 0);
        const std::int64_t page_size = rq.query_int("page_size", 0);
        std::string where = " WHERE 1=1";
        db::Params params;
        if (!q.empty()) {
            // These two belong to name and group_name and must be pushed before number_match is
            // handed params, since its condition comes third in the text.
            params.push_back(like_pattern(q));
            params.push_back(like_pattern(q));
            where += " AND (name LIKE %s OR group_name LIKE %s OR " +
                     number_match("id_card", NumberKind::id_card, q, mask.plain, params) + ")";
        }
        // "全部" is the choice for all statuses and adds no condition.
        if (!status.empty() && status != "全部") {
            where += " AND status=%s";
            params.push_back(status);
        }
        // The persons stored for one resident of the register: found without the number, which a
        // viewer only ever sees masked.
        if (!resident.empty()) {
            where += " AND resident_id=%s";
            params.push_back(resident);
        }
        // Persons still to be queried come first, then those already stored, then the rest; id
        // settles the order within a group, which paging depends on.
        const std::string order =
            " ORDER BY CASE WHEN status='待查' THEN 0 WHEN status='已收录' THEN 1 ELSE 2 END, id";
        auto block = s.db();
        auto& conn = block.conn();
        std::int64_t total = 0;
        std::vector<db::Row> rows;
        // A page_size of 0 or less returns all matching rows as page 1, and the answer then
        // reports the total as its page_size. With paging, a page below 1 is read as 1.
        if (page_size > 0) {
            page = std::max<std::int64_t>(page, 1);
            total = json_int(conn.fetch_value("SELECT COUNT(*) FROM yibao_person" + where, params));
            // LIMIT and OFFSET values go into a copy, so params goes on matching the placeholders
            // of where alone.
            db::Params paged = params;
            paged.push_back(page_size);
            paged.push_back(Paging{page, page_size}.offset());
            rows = conn.fetch_all(std::string("SELECT ") + kPersonColumns + " FROM yibao_person" + where + order +
                                      " LIMIT %s OFFSET %s",
                                  paged);
        } else {
            rows = conn.fetch_all(std::string("SELECT ") + kPersonColumns + " FROM yibao_person" + where + order, params);
            total = static_cast<std::int64_t>(rows.size());
            page = 1;
        }
        Json items = Json::array();
        if (light) {
            for (auto& r : rows) items.push_back(mask.person(std::move(r)));
        } else {
            // Collected first, because the loop below moves the rows away. Fetching each page for
            // all ids together also avoids a lookup per person.
            const auto ids = ids_of(rows);
            const auto& pages = result_pages();
            // The pages are taken by position: entries 0, 1 and 2 of result_pages() must stay
            // insure, fee and national, or person_summary gets the wrong lists.
            const auto insure = page_rows(conn, pages[0], ids);
            const auto fee = page_rows(conn, pages[1], ids);
            const auto national = page_rows(conn, pages[2], ids);
            for (auto& r : rows) {
                // Read before the row is moved into mask.person.
                const std::int64_t id = json_int(r["id"]);
                Json item = mask.person(std::move(r));
                const Json summary =
                    person_summary(rows_or_empty(insure, id), rows_or_empty(fee, id), rows_or_empty(national, id));
                // A summary field with the same name as a person column replaces it.
                for (const auto& [k, v] : summary.items()) item[k] = v;
                items.push_back(std::move(item));
            }
        }
        // counts covers the whole table, whatever filters were sent, while total follows the
        // filters.
        return Json{{"items", std::move(items)},
                    {"total", total},
                    {"page", page},
                    {"page_size", page_size > 0 ? page_size : total},
                    {"counts", status_counts(conn)}};
    });
}

// Looks up many persons by number in one call and returns them both as a list and keyed by number.
// The path does not clash with /persons/{person_id}, as this one is POST and that one is GET.
void persons_by_id_cards(App& app, const Services& s) {
    app.post("/api/yibao/persons/by-id-cards", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        const Masking mask = masking_for(s, user);
        const Json* sent = rq.body().find("id_cards");
        if (sent && !sent->is_null() && !sent->is_array())
            throw HttpError(422, Json::array({Json{{"loc", {"body", "id_cards"}}, {"msg", "value is not a valid list"},
                                                   {"type", "type_error.list"}}}));
        std::vector<std::string> numbers;
        if (sent && sent->is_array())
            for (const auto& v : *sent) {
                // Entries are trimmed, and blanks and repeats are dropped, so each number is bound
                // once.
                const std::string n = trim(stored_text(v));
                if (!n.empty() && std::find(numbers.begin(), numbers.end(), n) == numbers.end()) numbers.push_back(n);
            }
        Json items = Json::array();
        Json by_card = Json::object();
        // Leaves before the database is used; an IN list without placeholders would not be valid
        // SQL.
        if (numbers.empty()) return Json{{"items", std::move(items)}, {"by_id_card", std::move(by_card)}};
        auto block = s.db();
        constexpr std::size_t kChunk = 500;
        // 1200 numbers run as 500, 500 and 200. ORDER BY id holds within one chunk, so a longer
        // list comes back sorted chunk by chunk and not as a whole.
        for (std::size_t at = 0; at < numbers.size(); at += kChunk) {
            const std::size_t n = std::min(kChunk, numbers.size() - at);
            db::Params params(numbers.begin() + static_cast<std::ptrdiff_t>(at), numbers.begin() + static_cast<std::ptrdiff_t>(at + n));
            for (auto& r : block->fetch_all(std::string("SELECT ") + kPersonColumns + " FROM yibao_person WHERE id_card IN (" +
                                                placeholders(n) + ") ORDER BY id",
                                            params)) {
                Json row = mask.person(std::move(r));
                // The key is read from the row after masking, so a viewer who may not see full
                // numbers does not get them through the keys either. The row is copied here and
                // moved only on the next line.
                by_card[value_text(row["id_card"])] = row;
                items.push_back(std::move(row));
            }
        }
        return Json{{"items", std::move(items)}, {"by_id_card", std::move(by_card)}};
    });
}

void person_details(App& app, const Services& s) {
    app.get("/api/yibao/persons/{person_id}", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        const std::int64_t id = rq.path_int("person_id");
        auto block = s.db();
        const auto person = block->fetch_one(std::string("SELECT ") + kPersonColumns + " FROM yibao_person WHERE id=%s", {id});
        if (!person) throw HttpError(404, "记录不存在");
        return detail(block.conn(), *person, masking_for(s, user));
    });
    app.get("/api/yibao/by-id-card/{id_card}", [&s](Request& rq) -> Reply {
        const Json user = s.current_user(rq);
        const std::string number = trim(rq.path_text("id_card"));
        auto block = s.db();
        const auto person =
            block->fetch_one(std::string("SELECT ") + kPersonColumns + " FROM yibao_person WHERE id_card=%s", {number});
        // An unknown number is an ordinary answer here, with a null person and no pages, while the
        // route by id gives 404.
        if (!person) return Json{{"person", nullptr}, {"pages", Json::object()}};
        return detail(block.conn(), *person, masking_for(s, user));
    });
}

// The lists of `pages` by page key; 422 for a value that is not a list.
Json page_lists(const Json* pages) {
    // Missing or null pages count as an empty object, which makes capture store a person without
    // rows.
    if (!pages || pages->is_null()) return Json::object();
    // Errors are gathered so that one answer names each bad key: {"insure": 1, "resident_fee":
    // "x"} yields two entries.
    Json errors = Json::array();
    if (!pages->is_object()) {
        errors.push_back(Json{{"loc", {"body", "pages"}}, {"msg", "value is not a valid dict"}, {"type", "type_error.dict"}});
    } else {
        for (const auto& [key, value] : pages->items())
            if (!value.is_array())
                errors.push_back(Json{{"loc", {"body", "pages", key}}, {"msg", "value is not a valid list"}, {"type", "type_error.list"}});
    }
    if (!errors.empty()) throw HttpError(422, errors);
    return *pages;
}

// Replaces all three pages of the person; gives the rows stored per page.
Json replace_pages(db::Connection& conn, std::int64_t person_id, const Json& pages) {
    Json counts = Json::object();
    // The loop follows result_pages() and not the keys sent. A page left out of the request is
    // replaced by an empty list, so its earlier rows go, and an unknown key is ignored.
    for (const auto& page : result_pages()) {
        const auto it = pages.is_object() ? pages.find(std::string(page.key)) : pages.end();
        const auto rows = normalise_rows(page, it == pages.end() ? Json::array() : *it);
        counts[std::string(page.key)] = replace_page_rows(conn, person_id, page, rows);
    }
    return counts;
}

// Copies only the keys that are present; the others keep the defaults of PersonIn. status is not
// read here: capture derives it and migrate sets it itself.
PersonIn person_in(const Json& body) {
    PersonIn in;
    for (auto [key, field] : {std::pair{"resident_id", &in.resident_id}, std::pair{"name", &in.name},
                              std::pair{"id_card", &in.id_card}, std::pair{"group_name", &in.group_name},
                              std::pair{"phone", &in.phone}})
        if (body.is_object() && body.contains(key)) *field = body[key];
    return in;
}

void capture(App& app, const Services& s) {
    app.post("/api/yibao/capture", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const Json& body = rq.body().json();
        if (!body.is_object())
            throw HttpError(422, Json::array({Json{{"loc", {"body"}}, {"msg", "value is not a valid dict"}, {"type", "type_error.dict"}}}));
        // Checked before the database is used, so a malformed request changes nothing.
        const Json pages = page_lists(rq.body().find("pages"));
        const PersonIn in = person_in(body);
        std::int64_t id = 0;
        Json counts;
        std::string status;
        {
            auto block = s.db();
            auto& conn = block.conn();
            // The upsert comes first because the page rows are stored under the id it returns.
            id = upsert_person(conn, in);
            counts = replace_pages(conn, id, pages);
            // The status follows from what was stored, not from the request: counts of 2, 0 and 1
            // add up to 3 and give kStatusStored, while all zeros give kStatusNone, meaning
            // queried without a result.
            std::int64_t stored = 0;
            for (const auto& [k, v] : counts.items()) stored += json_int(v);
            status = std::string(stored > 0 ? kStatusStored : kStatusNone);
            // Taken once so that captured_at and updated_at agree exactly.
            const std::string now = now_local();
            conn.execute("UPDATE yibao_person SET status=%s, captured_at=%s, updated_at=%s WHERE id=%s", {status, now, now, id});
        }
        s.write_log(user, "yibao_capture", "yibao_person", id, stored_text(in.id_card));
        return Json{{"person_id", id}, {"counts", std::move(counts)}, {"status", status}};
    });
}

void set_status(App& app, const Services& s) {
    app.put("/api/yibao/persons/{person_id}/status", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t id = rq.path_int("person_id");
        web::Fields f(rq.body());
        const std::string sent = f.text("status", std::string(kStatusPending));
        f.done();
        {
            auto block = s.db();
            const auto r = block->execute("UPDATE yibao_person SET status=%s, updated_at=%s WHERE id=%s", {trim(sent), now_local(), id});
            // A row count of 0 can also mean that the values did not change, so the lookup decides
            // whether the person is really missing.
            if (r.rowcount == 0 && block->fetch_value("SELECT id FROM yibao_person WHERE id=%s", {id}).is_null())
                throw HttpError(404, "记录不存在");
        }
        s.write_log(user, "yibao_status", "yibao_person", id, sent);
        return Json{{"ok", true}};
    });
}

void clear_results(App& app, const Services& s) {
    app.post("/api/yibao/clear", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const Json* sent = rq.body().find("mode");
        std::string mode = ascii_lower(trim(sent ? stored_text(*sent) : std::string()));
        if (mode.empty()) mode = "all";
        // These three names mean the same: empty the result tables but keep the persons. Any other
        // value, like a missing one, deletes the persons too, so a new mode has to be added here
        // to keep them. Case and outer blanks were removed above.
        const bool keep_persons = mode == "pages" || mode == "keep_roster" || mode == "reset";
        std::int64_t rows = 0;
        std::int64_t persons = 0;
        {
            auto block = s.db();
            auto& conn = block.conn();
            for (const auto& page : result_pages()) {
                try {
                    const auto r = conn.execute("DELETE FROM " + std::string(page.table));
                    // A negative row count is taken as 0 so that it cannot lower the sum.
                    rows += std::max<std::int64_t>(r.rowcount, 0);
                } catch (const db::DbError&) {
                    // A row table that cannot be emptied is left as it is.
                }
            }
            // Kept persons all go back to pending without a capture time, as their rows have been
            // cleared.
            const auto r = keep_persons
                               ? conn.execute("UPDATE yibao_person SET status=%s, captured_at=NULL, updated_at=%s",
                                              {std::string(kStatusPending), now_local()})
                               : conn.execute("DELETE FROM yibao_person");
            persons = std::max<std::int64_t>(r.rowcount, 0);
        }
        // The id is 0 because the entry concerns the whole table and not one person.
        s.write_log(user, "yibao_clear", "yibao_person", 0,
                    "mode=" + mode + "; persons=" + std::to_string(persons) + "; pages=" + std::to_string(rows));
        return Json{{"ok", true}, {"mode", mode}, {"persons", persons}, {"pages", rows}};
    });
}

void prefs(App& app, const Services& s) {
    app.get("/api/yibao/prefs", [&s](Request& rq) -> Reply {
        s.current_user(rq);
        std::optional<db::Row> row;
        {
            auto block = s.db();
            row = block->fetch_one("SELECT query_url, auto_batch FROM yibao_prefs WHERE id=1");
        }
        std::string url = row ? trim(stored_text((*row)["query_url"])) : std::string();
        std::int64_t batch = row ? json_int((*row)["auto_batch"]) : 0;
        // Defaults are filled in on reading: a missing row or blank address gives
        // default_query_url(), and a batch of 0 gives 1.
        return Json{{"query_url", url.empty() ? default_query_url() : url}, {"auto_batch", batch == 0 ? 1 : batch}};
    });
    app.put("/api/yibao/prefs", [&s](Request& rq) -> Reply {
        s.require_write(rq);
        web::Fields f(rq.body());
        const std::string url = trim(f.opt_text("query_url").value_or(""));
        const std::int64_t sent = f.opt_integer("auto_batch").value_or(0);
        f.done();
        // 0 or a missing value means 1; the rest is clamped, so -5 becomes 1 and 20000 becomes
        // 9999.
        const std::int64_t batch = sent == 0 ? 1 : std::clamp<std::int64_t>(sent, 1, kMaxAutoBatch);
        {
            auto block = s.db();
            // The preferences are a single row with id 1. The insert runs only if the update
            // touched nothing and the lookup finds no row, because saving unchanged values may
            // also report 0 rows.
            if (block->execute("UPDATE yibao_prefs SET query_url=%s, auto_batch=%s WHERE id=1", {url, batch}).rowcount == 0 &&
                block->fetch_value("SELECT id FROM yibao_prefs WHERE id=1").is_null())
                block->execute("INSERT INTO yibao_prefs(id, query_url, auto_batch) VALUES(1,%s,%s)", {url, batch});
        }
        // A blank address is stored blank and replaced only in the answer, so such a row goes on
        // following default_query_url().
        return Json{{"ok", true}, {"query_url", url.empty() ? default_query_url() : url}, {"auto_batch", batch}};
    });
}

void migrate(App& app, const Services& s) {
    app.post("/api/yibao/migrate", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const Json* sent = rq.body().find("persons");
        // Unlike the id_cards list above, persons is required: a missing field and a value of the
        // wrong type both give 422, with different messages.
        if (!sent || !sent->is_array())
            throw HttpError(422, Json::array({Json{{"loc", {"body", "persons"}}, {"msg", sent ? "value is not a valid list" : "field required"},
                                                   {"type", sent ? "type_error.list" : "value_error.missing"}}}));
        std::int64_t count = 0;
        {
            auto block = s.db();
            auto& conn = block.conn();
            for (const auto& entry : *sent) {
                if (!entry.is_object()) continue;
                // Two shapes are accepted: {"person": {...}, "pages": {...}}, or a flat person
                // object that carries its own pages.
                const bool wrapped = entry.contains("person") && entry["person"].is_object();
                const Json& person = wrapped ? entry["person"] : entry;
                const Json pages = wrapped ? entry.value("pages", Json::object()) : person.value("pages", Json::object());
                // The ID number is what identifies an imported person, so an entry without one is
                // skipped and not counted.
                if (trim(stored_text(person.value("id_card", Json("")))).empty()) continue;
                PersonIn in = person_in(person);
                const std::string status = trim(stored_text(person.value("status", Json(""))));
                // An entry without a status is taken as already stored; unlike capture, the number
                // of rows plays no part.
                in.status = status.empty() ? std::string(kStatusStored) : status;
                const std::int64_t id = upsert_person(conn, in);
                replace_pages(conn, id, pages.is_object() ? pages : Json::object());
                // Runs only if the entry brings a status or capture time of its own. captured_at
                // is set only when its key is present, and a null there clears the column.
                if (person.contains("captured_at") || person.contains("status")) {
                    std::string sql = "UPDATE yibao_person SET status=%s, updated_at=%s";
                    db::Params params{*in.status, now_local()};
                    if (person.contains("captured_at")) {
                        sql += ", captured_at=%s";
                        params.push_back(person["captured_at"].is_null() ? Json(nullptr) : Json(stored_text(person["captured_at"])));
                    }
                    // Must be pushed last, since the WHERE placeholder follows the optional
                    // captured_at one.
                    params.push_back(id);
                    conn.execute(sql + " WHERE id=%s", params);
                }
                // Counts persons stored, not entries sent: of five entries, one not an object and
                // one without a number, three are counted.
                ++count;
            }
        }
        s.write_log(user, "yibao_migrate", "yibao_person", 0, "count=" + std::to_string(count));
        return Json{{"ok", true}, {"count", count}};
    });
}

}  // namespace

void register_insurance_results(App& app, const Services& s) {
    s.add_schema_step("insurance_results", ensure_insurance_tables);
    list_persons(app, s);
    persons_by_id_cards(app, s);
    person_details(app, s);
    capture(app, s);
    set_status(app, s);
    clear_results(app, s);
    prefs(app, s);
    migrate(app, s);
    // The export route is registered from here, so a caller of this function must not register it
    // again.
    register_insurance_export(app, s);
}

}  // namespace vamor::api
