/*
 * Prepares resident rows for display and finds residents that share an ID-card number. Names are
 * split into UTF-8 code points and scanned from the end, so that a trailing age can be cut without
 * breaking a Chinese character. finish_resident_row applies the per-row steps and expects joined
 * household columns, with tags and member count added by the caller. Tags are gathered for many
 * residents at once from three list tables, and a failing query costs only its own tag.
 */
#include "api/households_residents/resident_rows.hpp"

#include <algorithm>

#include "api/households_residents/doorplates.hpp"
#include "api/households_residents/household_tags.hpp"
#include "api/households_residents/special_lists.hpp"
#include "api/sql_in_list.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

// One code point of a name, as its UTF-8 bytes.
std::vector<std::string_view> code_points(std::string_view s) {
    // The lead byte gives the length: 0xxxxxxx is 1 byte, 110xxxxx 2, 1110xxxx 3 and 11110xxx 4;
    // any other byte counts as 1, so the loop always advances. A character cut off at the end is
    // shortened to what is there. The views point into `s`, which must outlive them.
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto lead = static_cast<unsigned char>(s[i]);
        const std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
        out.push_back(s.substr(i, std::min(n, s.size() - i)));
        i += n;
    }
    return out;
}

// The last case is U+3000, the full-width space.
bool is_space(std::string_view cp) {
    return cp == " " || cp == "\t" || cp == "\n" || cp == "\r" || cp == "\f" || cp == "\v" || cp == "\xE3\x80\x80";
}

// ASCII digits and the full-width digits of Chinese input methods.
bool is_digit(std::string_view cp) {
    // The full-width digits ０ to ９ are the bytes EF BC 90 to EF BC 99.
    if (cp.size() == 1) return cp[0] >= '0' && cp[0] <= '9';
    return cp.size() == 3 && cp.substr(0, 2) == "\xEF\xBC" && static_cast<unsigned char>(cp[2]) >= 0x90 &&
           static_cast<unsigned char>(cp[2]) <= 0x99;
}

// Gives the end that remains once the matching code points before `end` are dropped; 0 when all of
// them match.
std::size_t skip_back(const std::vector<std::string_view>& cps, std::size_t end, bool (*pred)(std::string_view)) {
    while (end > 0 && pred(cps[end - 1])) --end;
    return end;
}

std::string joined(const std::vector<std::string_view>& cps, std::size_t end) {
    std::string out;
    for (std::size_t i = 0; i < end; ++i) out += cps[i];
    return trim(out);
}

// "…[blanks]NNN[blanks]岁[blanks]": the last one to three digits before 岁 go, and the blanks before
// them too when the digits are not preceded by a further digit.
std::string drop_age_with_sui(const std::string& name) {
    // "张三 67岁" has 6 code points: 岁 is the last, the digits run from 3 to 5, and dropping the
    // blank before them leaves 2, "张三".
    const auto cps = code_points(name);
    std::size_t end = skip_back(cps, cps.size(), is_space);
    if (end == 0 || cps[end - 1] != "岁") return name;
    end = skip_back(cps, end - 1, is_space);
    const std::size_t run_start = skip_back(cps, end, is_digit);
    const std::size_t run = end - run_start;
    if (run == 0) return name;
    // Only the last three digits of a longer run go, and no blanks: "张三1234岁" becomes "张三1".
    if (run > 3) return joined(cps, end - 3);
    return joined(cps, skip_back(cps, run_start, is_space));
}

// "…<blanks>NNN[blanks]": one to three digits set apart by at least one blank.
std::string drop_spaced_number(const std::string& name) {
    const auto cps = code_points(name);
    const std::size_t end = skip_back(cps, cps.size(), is_space);
    const std::size_t run_start = skip_back(cps, end, is_digit);
    const std::size_t run = end - run_start;
    // The test for run_start 0 comes first because it guards the index after it; it also leaves a
    // name made only of digits alone. "张三15" fails the blank test and stays.
    if (run == 0 || run > 3 || run_start == 0 || !is_space(cps[run_start - 1])) return name;
    return joined(cps, skip_back(cps, run_start, is_space));
}


// Keeps the order of first insertion, which is the order the tags are shown in.
void add_tag(std::vector<std::string>& tags, const std::string& tag) {
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
}

// `in` holds only placeholders and the ids are bound. If the detailed query fails, a simpler one
// that needs nothing but resident_id still yields the plain tag.
void add_veteran_tags(db::Connection& conn, const db::Params& ids, const std::string& in,
                      std::map<std::int64_t, std::vector<std::string>>& tags) {
    try {
        const auto today = id_card::today_ymd();
        // The left join keeps veterans without a resident row, and the order by v.id keeps the
        // tags in a stable order when someone has several rows.
        for (const auto& row : conn.fetch_all("SELECT v.resident_id, v.service_status, r.birth_date, r.id_card "
                                              "FROM veterans v LEFT JOIN residents r ON r.id = v.resident_id "
                                              "WHERE v.resident_id IN (" + in + ") ORDER BY v.id",
                                              ids)) {
            auto& list = tags[json_int(row["resident_id"])];
            const std::string status = normalize_veteran_status(row["service_status"]);
            add_tag(list, status);
            if (is_youfu_veteran(status, row["birth_date"], row["id_card"], today)) add_tag(list, kYoufuLabel);
        }
        return;
    } catch (const db::DbError&) {
        // A veterans table of another shape: at least the plain tag.
    }
    try {
        for (const auto& row : conn.fetch_all("SELECT DISTINCT resident_id FROM veterans WHERE resident_id IN (" + in + ")", ids)) {
            auto& list = tags[json_int(row["resident_id"])];
            if (list.empty()) list.push_back("退役军人");
        }
    } catch (const db::DbError&) {
        // The tag is left out.
    }
}

}  // namespace

// The order lets two endings go: "张三 15 67岁" first becomes "张三 15", then "张三". A name that is
// nothing but "67岁" comes out empty, so callers that need a name must test the result.
std::string sanitize_resident_name(std::string_view name) {
    std::string out = trim(name);
    if (out.empty()) return out;
    out = trim(drop_age_with_sui(out));
    return trim(drop_spaced_number(out));
}

void attach_resident_age(Json& row, const id_card::Ymd& today) {
    const auto age = id_card::person_age(value_text(row.value("birth_date", Json())), value_text(row.value("id_card", Json())), today);
    const Json value = age ? Json(*age) : Json("");
    row["age"] = value;
    row["person_age"] = value;
}

// A stored status wins; the vacant and separated marks are consulted only when it is missing or
// empty.
void attach_resident_hukou_status(Json& row) {
    if (!value_text(row.value("hukou_status", Json())).empty()) return;
    row["hukou_status"] = hukou_status_from_flags(row.value("is_vacant", Json()), row.value("is_separated", Json()));
}

// The age must be set before the numbers are masked, since it may be worked out from id_card.
void finish_resident_row(Json& row, const Services& s, bool online, const id_card::Ymd& today) {
    attach_resident_age(row, today);
    attach_resident_hukou_status(row);
    row["name"] = sanitize_resident_name(value_text(row["name"]));
    row["id_card"] = s.mask_id_card(row["id_card"], online);
    row["phone"] = s.mask_phone(row["phone"], online);
    if (row["group_name"].is_null()) row["group_name"] = "";
    if (row["group_code"].is_null()) row["group_code"] = "";
    // Built after the group name has lost its null. An empty label leaves the address from the
    // query in place.
    const std::string label = fmt_house_address_label(value_text(row["group_name"]), value_text(row["head_name"]), row["member_count"]);
    if (!label.empty()) row["house_address"] = label;
}

std::map<std::int64_t, std::string> resident_tags_map(db::Connection& conn, const std::vector<Json>& ids) {
    const db::Params params = distinct_positive_ids(ids);
    std::map<std::int64_t, std::string> out;
    // An empty list would produce "IN ()", which MySQL rejects.
    if (params.empty()) return out;
    const std::string in = placeholders(params.size());
    std::map<std::int64_t, std::vector<std::string>> tags;
    add_veteran_tags(conn, params, in, tags);
    // The table names come from this fixed list, so they can be joined into the SQL. Each query
    // has its own try, so one failing table does not cost the other's tag.
    for (const auto& [table, tag] : {std::pair{"party_members", "党员"}, std::pair{"disabled_persons", "残疾人"}}) {
        try {
            for (const auto& row : conn.fetch_all(std::string("SELECT DISTINCT resident_id FROM ") + table +
                                                      " WHERE resident_id IN (" + in + ")",
                                                  params))
                add_tag(tags[json_int(row["resident_id"])], tag);
        } catch (const db::DbError&) {
            // The tag is left out.
        }
    }
    // Turns each list into text, such as "退役军人、党员".
    for (const auto& [id, list] : tags) {
        std::string text;
        for (const auto& t : list) {
            if (!text.empty()) text += "、";
            text += t;
        }
        if (!text.empty()) out[id] = std::move(text);
    }
    return out;
}

std::string resident_tags(db::Connection& conn, std::int64_t resident_id) {
    const auto tags = resident_tags_map(conn, {Json(resident_id)});
    const auto it = tags.find(resident_id);
    return it == tags.end() ? std::string() : it->second;
}

// Matches up to three spellings: the normalised number, the trimmed text as typed, and the
// normalised number with a lower-case x. Equal spellings in the list do no harm.
std::vector<db::Row> find_id_card_dupes(db::Connection& conn, std::string_view id_card, std::int64_t exclude_id) {
    const std::string typed = trim(id_card);
    if (typed.empty()) return {};
    // Numbers are stored normalised; rows written before that may still carry the typed form or a
    // lower-case x, and must not let the same person in twice.
    const std::string normal = id_card::normalize_id_card(typed);
    std::string lower_x = normal;
    if (!lower_x.empty() && lower_x.back() == 'X') lower_x.back() = 'x';
    std::string sql = "SELECT id, name, id_card, phone, household_id FROM residents "
                      "WHERE id_card IN (%s,%s,%s) AND deleted_at IS NULL";
    db::Params params{normal, typed, lower_x};
    // An update passes its own id here, so that a resident does not clash with themselves.
    if (exclude_id != 0) {
        sql += " AND id<>%s";
        params.push_back(exclude_id);
    }
    return conn.fetch_all(sql + " ORDER BY id", params);
}

}  // namespace vamor::api
