// Reading and writing the stored results: persons by ID-card number, the normalised rows of a
// result page, and the rows of many persons at once.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/schema/insurance_schema.hpp"
#include "api/storage/db.hpp"

namespace vamor::api {

// The columns of a person row, in order.
inline constexpr const char* kPersonColumns =
    "id, resident_id, name, id_card, group_name, phone, status, captured_at, updated_at, note";

// A value as stored text: null → "", text as it is, numbers and booleans written out, other JSON dumped.
std::string stored_text(const Json& v);

struct PersonIn {
    Json resident_id = "";
    Json name = "";
    Json id_card = "";
    Json group_name = "";
    Json phone = "";
    std::optional<std::string> status;  // nullopt: a new person starts "待查", a stored one keeps its status
};

// Inserts the person of `in.id_card` (trimmed) or updates the stored one; gives its id.
// HttpError 400 "缺少身份证号" for an empty number.
std::int64_t upsert_person(db::Connection& conn, const PersonIn& in);

// The rows a capture's list becomes on `page`: objects only, each cut to the page's columns as
// trimmed text, rows with no value (or, on the two insurance pages, no status) dropped, `_row_no`
// kept or the list position. Each row also carries "_row_no" as text.
std::vector<Json> normalise_rows(const ResultPage& page, const Json& list);

// Replaces the person's rows of `page` with `rows` (from normalise_rows) and stamps the person's
// captured_at and updated_at; gives the number stored.
std::int64_t replace_page_rows(db::Connection& conn, std::int64_t person_id, const ResultPage& page,
                               const std::vector<Json>& rows);

// The stored rows of `page` for `person_ids`, by person, each list by row_no then id. A row is its
// row_json object when that parses to one, else its columns with null as "".
std::map<std::int64_t, std::vector<Json>> page_rows(db::Connection& conn, const ResultPage& page,
                                                    const std::vector<std::int64_t>& person_ids);

}  // namespace vamor::api
