/*
 * Turns captured lists into database rows and reads them back, with persons found by ID-card
 * number. A capture goes through normalise_rows, and replace_page_rows relies on that output,
 * since it reads "_row_no" and the column keys without checking for them. Each row is stored both
 * as single columns and as one JSON text; page_rows prefers the JSON and falls back to the
 * columns. No transaction is opened here, so a caller that wants delete, insert and stamp to stand
 * or fall together must provide one on its connection.
 */
#include "api/insurance/result_store.hpp"

#include "api/services.hpp"
#include "api/sql_in_list.hpp"
#include "api/web/body.hpp"
#include "api/web/http_error.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

// Column names cannot be bound as parameters, so they are spliced into the SQL text.
std::string quoted(std::string_view column) { return "`" + std::string(column) + "`"; }

bool has_any_non_blank(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r') { ++i; continue; }
        // The ideographic space is three bytes in UTF-8, so it is compared and skipped as a unit;
        // near the end compare sees fewer bytes and does not match.
        if (s.compare(i, 3, "\u3000") == 0) { i += 3; continue; }
        return true;
    }
    return false;
}

// A present `_row_no` that is a whole number or holds digits; nullopt for absent, empty or zero.
std::optional<std::int64_t> own_row_no(const Json& entry) {
    const auto it = entry.find("_row_no");
    if (it == entry.end() || it->is_null()) return std::nullopt;
    std::optional<std::int64_t> n = web::json_to_int(*it);
    if (!n && it->is_string()) {
        std::string digits;
        for (char c : it->get<std::string>())
            if (c >= '0' && c <= '9') digits += c;
        // Digits are picked out of the text, so "第12行" gives 12. At most 17 digits are accepted,
        // which keeps stoll inside 64 bits.
        if (!digits.empty() && digits.size() < 18) n = std::stoll(digits);
    }
    if (!n || *n == 0) return std::nullopt;
    return n;
}

}  // namespace

std::string stored_text(const Json& v) {
    if (v.is_null()) return "";
    if (v.is_string()) return v.get<std::string>();
    if (const auto t = web::json_to_text(v)) return *t;
    return v.dump();
}

// Looks the person up by the trimmed number, then updates by id or inserts. An update writes every
// text field, so members left at their defaults blank the stored name, group and phone.
std::int64_t upsert_person(db::Connection& conn, const PersonIn& in) {
    const std::string id_card = trim(stored_text(in.id_card));
    if (id_card.empty()) throw web::HttpError(400, "缺少身份证号");
    const std::string resident = trim(stored_text(in.resident_id));
    // A blank resident id is stored as NULL, unlike the other texts, which are stored as empty
    // strings.
    const Json resident_id = resident.empty() ? Json(nullptr) : Json(resident);
    const std::string name = trim(stored_text(in.name));
    const std::string group = trim(stored_text(in.group_name));
    const std::string phone = trim(stored_text(in.phone));
    const std::string now = now_local();
    if (const Json found = conn.fetch_value("SELECT id FROM yibao_person WHERE id_card=%s", {id_card}); !found.is_null()) {
        std::string sql = "UPDATE yibao_person SET resident_id=%s, name=%s, group_name=%s, phone=%s, updated_at=%s";
        db::Params params{resident_id, name, group, phone, now};
        if (in.status) {
            sql += ", status=%s";
            params.push_back(*in.status);
        }
        // Placeholders are filled by position: the id belongs to the final WHERE, so it goes in
        // after the optional status.
        params.push_back(found);
        conn.execute(sql + " WHERE id=%s", params);
        return json_int(found);
    }
    const auto r = conn.execute(
        "INSERT INTO yibao_person(resident_id, name, id_card, group_name, phone, status, updated_at) VALUES(%s,%s,%s,%s,%s,%s,%s)",
        {resident_id, name, id_card, group, phone, in.status.value_or(std::string(kStatusPending)), now});
    if (r.lastrowid > 0) return r.lastrowid;
    return json_int(conn.fetch_value("SELECT id FROM yibao_person WHERE id_card=%s", {id_card}));
}

std::vector<Json> normalise_rows(const ResultPage& page, const Json& list) {
    std::vector<Json> out;
    if (!list.is_array()) return out;
    for (std::size_t pos = 0; pos < list.size(); ++pos) {
        const Json& entry = list[pos];
        if (!entry.is_object()) continue;
        Json row = Json::object();
        bool any = false;
        for (const auto column : page.columns) {
            const auto it = entry.find(std::string(column));
            const std::string text = it == entry.end() ? std::string() : trim(stored_text(*it));
            any = any || !text.empty();
            row[std::string(column)] = text;
        }
        if (!any) continue;
        if (!page.status_column.empty() && !has_any_non_blank(value_text(row[std::string(page.status_column)]))) continue;
        // Positions count from 0 over the whole list, skipped entries included, so an object after
        // one non-object gets "1". Duplicate numbers are not refused; page_rows settles ties by
        // id.
        row["_row_no"] = std::to_string(own_row_no(entry).value_or(static_cast<std::int64_t>(pos)));
        out.push_back(std::move(row));
    }
    return out;
}

std::int64_t replace_page_rows(db::Connection& conn, std::int64_t person_id, const ResultPage& page,
                               const std::vector<Json>& rows) {
    const std::string table = std::string(page.table);
    // An empty list still deletes the old rows and stamps the person.
    conn.execute("DELETE FROM " + table + " WHERE person_id=%s", {person_id});
    if (!rows.empty()) {
        std::string columns = "person_id, row_no";
        std::string marks = "%s,%s";
        // Column list, marks and parameters must keep one order: person_id, row_no, the page
        // columns, row_json. Two page columns make five marks.
        for (const auto c : page.columns) columns += ", " + quoted(c), marks += ",%s";
        std::vector<db::Params> seq;
        for (const auto& row : rows) {
            db::Params p{person_id, std::stoll(value_text(row["_row_no"]))};
            for (const auto c : page.columns) p.push_back(row[std::string(c)]);
            // Invalid UTF-8 is replaced in the dump; the default handler would throw, after the
            // delete has already run.
            p.push_back(row.dump(-1, ' ', false, Json::error_handler_t::replace));
            seq.push_back(std::move(p));
        }
        conn.executemany("INSERT INTO " + table + " (" + columns + ", row_json) VALUES(" + marks + ",%s)", seq);
    }
    const std::string now = now_local();
    conn.execute("UPDATE yibao_person SET updated_at=%s, captured_at=%s WHERE id=%s", {now, now, person_id});
    return static_cast<std::int64_t>(rows.size());
}

std::map<std::int64_t, std::vector<Json>> page_rows(db::Connection& conn, const ResultPage& page,
                                                    const std::vector<std::int64_t>& person_ids) {
    std::map<std::int64_t, std::vector<Json>> out;
    if (person_ids.empty()) return out;
    std::string columns;
    for (const auto c : page.columns) columns += ", " + quoted(c);
    constexpr std::size_t kChunk = 500;  // persons per statement
    std::vector<db::Row> rows;
    // Chunks bound the number of parameters per statement: 1200 ids go out as 500, 500 and 200.
    // The ids should be distinct, since one repeated in another chunk has its rows read twice.
    for (std::size_t at = 0; at < person_ids.size(); at += kChunk) {
        const std::size_t n = std::min(kChunk, person_ids.size() - at);
        const db::Params params(person_ids.begin() + static_cast<std::ptrdiff_t>(at),
                                person_ids.begin() + static_cast<std::ptrdiff_t>(at + n));
        auto part = conn.fetch_all("SELECT person_id, row_json" + columns + " FROM " + std::string(page.table) +
                                       " WHERE person_id IN (" + placeholders(n) + ") ORDER BY row_no, id",
                                   params);
        for (auto& r : part) rows.push_back(std::move(r));
    }
    for (const auto& r : rows) {
        Json row;
        if (const Json& raw = r["row_json"]; raw.is_string()) {
            // Parsing without exceptions gives a discarded value for broken text; that is not an
            // object, so the columns are used below.
            row = Json::parse(raw.get<std::string>(), nullptr, false);
        }
        if (!row.is_object()) {
            row = Json::object();
            for (const auto c : page.columns) row[std::string(c)] = stored_text(r[std::string(c)]);
        }
        // Rows of one person keep the order of their statement. A person without rows gets no
        // entry in the map.
        out[json_int(r["person_id"])].push_back(std::move(row));
    }
    return out;
}

}  // namespace vamor::api
