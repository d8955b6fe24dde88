/*
 * Serves the routes over resident_benefits: listing, registering, changing, ending, deleting and
 * backfilling benefit periods. The writing handlers take the user from require_write, do their
 * database work in an inner scope so that the block has ended before write_log runs, and report a
 * missing record by throwing HttpError. Form bodies go through parse_benefit_in and then kind_of,
 * while rows on their way out go through format_benefit. The status shown is not stored: it is
 * worked out from end_date and today's local date. Backfill leaves finding persons and opening
 * periods to the shared functions of benefit_periods.
 */
#include "api/households_residents/benefit_history.hpp"

#include "api/form_fields.hpp"
#include "api/households_residents/benefit_periods.hpp"
#include "api/households_residents/benefit_values.hpp"
#include "api/number_search.hpp"
#include "api/paging.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

constexpr const char* kMissing = "记录不存在";

// The form of a period as sent by the client, shared by create and update. An absent optional
// becomes SQL NULL through opt(); the texts are stored trimmed, and an empty type, label or unit
// is first replaced by kind_of.
struct BenefitIn {
    std::optional<std::int64_t> resident_id, household_id, year;
    std::string id_card, name, benefit_type, benefit_label, category, unit, remark;
    std::optional<double> amount;
    std::optional<std::string> start_date, end_date;
};

// Reads every field through one Fields object and calls done() only after the last of them. The
// numbers passed to text_within are the length limits of the stored texts; remark is read without
// one.
BenefitIn parse_benefit_in(const Body& body) {
    Fields f(body);
    BenefitIn in;
    in.resident_id = row_id(f, "resident_id", integer_or_null(f, "resident_id"));
    in.household_id = row_id(f, "household_id", integer_or_null(f, "household_id"));
    in.id_card = text_within(f, "id_card", 32);
    in.name = text_within(f, "name", 64);
    in.benefit_type = text_within(f, "benefit_type", 32, "other");
    in.benefit_label = text_within(f, "benefit_label", 64);
    in.category = text_within(f, "category", 255);
    // A blank amount leaves the optional empty, so that it is stored as NULL and not as 0.
    if (!is_blank(f.raw("amount"))) in.amount = f.opt_number("amount");
    in.unit = text_within(f, "unit", 16);
    in.start_date = date_or_null(f, "start_date", true);
    in.end_date = date_or_null(f, "end_date", true);
    in.year = integer_or_null(f, "year");
    in.remark = f.text("remark", "");
    f.done();
    return in;
}

// Gives SQL parameters and JSON the same form for a missing value: null.
template <class T>
Json opt(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// Type, label and unit, each defaulted from the type table.
struct Kind {
    std::string type, label, unit;
};
// Each text is trimmed before the test, so one of spaces alone also takes the default. The type is
// settled first because label and unit are looked up by it: an empty form gives "other" with the
// label "其他待遇" and no unit. A type outside the table is kept as entered but gets the label of
// "other".
Kind kind_of(const BenefitIn& in) {
    Kind k{trim(in.benefit_type), trim(in.benefit_label), trim(in.unit)};
    if (k.type.empty()) k.type = "other";
    const BenefitType& info = benefit_type_info(k.type);
    if (k.label.empty()) k.label = info.label;
    if (k.unit.empty()) k.unit = info.unit;
    return k;
}

// A period has ended once its end date has come: an end date still ahead counts as enjoyed.
bool has_ended(const Json& end_date, const std::string& today) {
    // Only the first ten characters are compared, which drops a time of day after the date; for
    // ISO dates text order is date order. With today 2024-05-01, an end date of 2024-05-01 has
    // ended and one of 2024-05-02 has not. A null end date gives an empty text and counts as open.
    const std::string end = value_cell_text(end_date);
    return !end.empty() && end.substr(0, 10) <= today;
}

// Takes the row by value so that callers can move it in and get the changed row back. `today` is
// passed in, so all rows of one reply are judged against the same day even if midnight passes
// meanwhile.
Json format_benefit(db::Row row, const Services& s, bool plain, const std::string& today) {
    // Whole and fractional amounts both go out as floating-point numbers; a NULL amount stays
    // null.
    if (Json& amount = row["amount"]; amount.is_number()) amount = amount.get<double>();
    row["status_text"] = has_ended(row["end_date"], today) ? "已结束" : "享受中";
    if (!plain) row["id_card"] = s.mask_id_card(row["id_card"], false);
    return row;
}

// Maps each type to a pair of label and unit, for example dibao to ["低保", "元/月"], so that a client
// can offer the types without a table of its own.
Json types_table() {
    Json types = Json::object();
    for (const auto& t : BENEFIT_LABELS) types[t.type] = Json::array({t.label, t.unit});
    return types;
}

// Gathers periods by three routes: those tied to the resident, those carrying the same ID-card
// number, and the household's dibao and tekun periods, which count for all its members. The
// conditions are joined by OR in one query, so a period that meets several of them is still listed
// once.
Reply resident_benefits(const Services& s, Request& rq) {
    const Json user = s.current_user(rq);
    const std::int64_t rid = rq.path_int("rid");
    const bool plain = s.can_see_plain(user, rq.query_bool("online", true));
    const std::string today = today_local();
    auto block = s.db();
    const auto resident = block->fetch_one("SELECT id, name, id_card, household_id FROM residents WHERE id=%s", {rid});
    if (!resident) throw HttpError(404, "居民不存在");
    std::string where = "resident_id=%s";
    db::Params params{rid};
    // An empty number must not become a condition: it would match the periods of everyone stored
    // without a number.
    if (const std::string card = row_text(*resident, "id_card"); !card.empty()) {
        where += " OR id_card=%s";
        params.emplace_back(card);
    }
    if (const Json& hid = (*resident)["household_id"]; !hid.is_null()) {
        where += " OR (household_id=%s AND benefit_type IN ('dibao','tekun'))";
        params.push_back(hid);
    }
    // Added last because its placeholder stands in the ORDER BY, after those of the WHERE
    // conditions.
    params.emplace_back(today);
    Json items = Json::array();
    // Open periods come first, then ended ones; within each group dated periods precede undated
    // ones, the latest start first, and the higher id decides between equal dates.
    for (auto& row : block->fetch_all("SELECT * FROM resident_benefits WHERE " + where +
                                          " ORDER BY CASE WHEN end_date IS NULL OR end_date > %s THEN 0 ELSE 1 END, "
                                          "(start_date IS NULL), start_date DESC, id DESC",
                                      params))
        items.push_back(format_benefit(std::move(row), s, plain, today));
    // Counted before the array is moved into the reply, after which its size could no longer be
    // relied on.
    const auto total = items.size();
    return Json{{"items", std::move(items)},
                {"total", total},
                {"person", {{"id", rid}, {"name", (*resident)["name"]}}}};
}

// Builds one WHERE text with its parameters and uses both for the count and for the page, so that
// total covers every match and not just the rows returned.
Reply list_benefits(const Services& s, Request& rq) {
    const Json user = s.current_user(rq);
    const std::string q = trim(rq.query_text("q"));
    const std::string type = trim(rq.query_text("benefit_type"));
    const std::string status = trim(rq.query_text("status"));
    const Paging page = read_paging(rq, 50, 200);
    const bool plain = s.can_see_plain(user, rq.query_bool("online", true));
    const std::string today = today_local();

    // The condition that always holds lets each filter below be appended with AND, whether or not
    // another came before it.
    std::string where = " WHERE 1=1";
    db::Params params;
    if (!q.empty()) {
        params.push_back(like_pattern(q));
        // Parameters must follow the order of the placeholders: name first, then whatever
        // number_match adds for the ID card, then label and category. It is also told whether the
        // user may see plain numbers.
        const std::string card = number_match("id_card", NumberKind::id_card, q, plain, params);
        params.insert(params.end(), {like_pattern(q), like_pattern(q)});
        where += " AND (name LIKE %s OR " + card + " OR benefit_label LIKE %s OR category LIKE %s)";
    }
    if (!type.empty() && type != "全部") {
        where += " AND benefit_type=%s";
        params.emplace_back(type);
    }
    // The two filters draw the same line as has_ended: a period ending today is listed as ended.
    // Any other status text, the empty one included, filters nothing.
    if (status == "享受中") {
        where += " AND (end_date IS NULL OR end_date > %s)";
        params.emplace_back(today);
    } else if (status == "已结束") {
        where += " AND end_date <= %s";
        params.emplace_back(today);
    }
    auto block = s.db();
    const std::int64_t total = json_int(block->fetch_value("SELECT COUNT(*) FROM resident_benefits" + where, params));
    // Size and offset join the parameters only now, since the count above has no placeholders for
    // them.
    params.emplace_back(page.size);
    params.emplace_back(page.offset());
    Json items = Json::array();
    for (auto& row : block->fetch_all("SELECT * FROM resident_benefits" + where + " ORDER BY id DESC LIMIT %s OFFSET %s", params))
        items.push_back(format_benefit(std::move(row), s, plain, today));
    return Json{{"items", std::move(items)}, {"total", total}, {"types", types_table()}};
}

// Registers a period with source 'manual'. Values in the form win over those of the chosen
// resident, who only fills an empty name, number or household.
Reply create_benefit(const Services& s, Request& rq) {
    const Json user = s.require_write(rq);
    BenefitIn in = parse_benefit_in(rq.body());
    const Kind k = kind_of(in);
    std::string name = trim(in.name), id_card = trim(in.id_card);
    std::optional<std::int64_t> household = in.household_id;
    std::int64_t id = 0;
    {
        auto block = s.db();
        if (in.resident_id) {
            const auto r = block->fetch_one("SELECT name, id_card, household_id FROM residents WHERE id=%s", {*in.resident_id});
            // The resident id comes from the body and not from the path, so an unknown one is
            // answered with 400 instead of 404.
            if (!r) throw HttpError(400, "居民不存在");
            if (name.empty()) name = row_text(*r, "name");
            if (id_card.empty()) id_card = row_text(*r, "id_card");
            if (!household && !(*r)["household_id"].is_null()) household = json_int((*r)["household_id"]);
        }
        // Checked after the resident has filled the gaps, so choosing a resident who has a name or
        // a number is enough.
        if (name.empty() && id_card.empty()) throw HttpError(400, "请填写姓名或选择居民");
        // Without a start date the period begins today; without an end date it is stored open.
        id = block
                 ->execute("INSERT INTO resident_benefits(resident_id, household_id, id_card, name, benefit_type, "
                           "benefit_label, category, amount, unit, start_date, end_date, year, source, source_ref, remark) "
                           "VALUES(%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,'manual','',%s)",
                           {opt(in.resident_id), opt(household), id_card, name, k.type, k.label, trim(in.category),
                            opt(in.amount), k.unit, in.start_date.value_or(today_local()), opt(in.end_date),
                            opt(in.year), trim(in.remark)})
                 .lastrowid;
    }
    s.write_log(user, "create", "resident_benefits", id, name + ":" + k.label);
    return Json{{"id", id}};
}

void require_period(db::Block& block, std::int64_t bid) {
    if (!block->fetch_one("SELECT id FROM resident_benefits WHERE id=%s", {bid})) throw HttpError(404, kMissing);
}

// Replaces all the editable fields, so a field left out of the body is emptied or reset to its
// default instead of keeping its old value. Unlike create, it fills nothing from the resident and
// leaves a missing start date NULL. The source and source_ref columns are not touched.
Reply update_benefit(const Services& s, Request& rq) {
    const Json user = s.require_write(rq);
    const std::int64_t bid = rq.path_int("bid");
    const BenefitIn in = parse_benefit_in(rq.body());
    const Kind k = kind_of(in);
    {
        auto block = s.db();
        // Turns an unknown id into a 404; the UPDATE alone would change no row and still be
        // answered with ok.
        require_period(block, bid);
        block->execute("UPDATE resident_benefits SET resident_id=%s, household_id=%s, id_card=%s, name=%s, "
                       "benefit_type=%s, benefit_label=%s, category=%s, amount=%s, unit=%s, start_date=%s, "
                       "end_date=%s, year=%s, remark=%s WHERE id=%s",
                       {opt(in.resident_id), opt(in.household_id), trim(in.id_card), trim(in.name), k.type, k.label,
                        trim(in.category), opt(in.amount), k.unit, opt(in.start_date), opt(in.end_date), opt(in.year),
                        trim(in.remark), bid});
    }
    s.write_log(user, "update", "resident_benefits", bid, in.name);
    return Json{{"ok", true}};
}

// Ends an open period today, which has_ended already counts as ended.
Reply close_benefit(const Services& s, Request& rq) {
    const Json user = s.require_write(rq);
    const std::int64_t bid = rq.path_int("bid");
    {
        auto block = s.db();
        const auto row = block->fetch_one("SELECT end_date FROM resident_benefits WHERE id=%s", {bid});
        if (!row) throw HttpError(404, kMissing);
        // A period that already has an end date, even one still ahead, keeps it; the repeated call
        // succeeds without a log entry.
        if (!(*row)["end_date"].is_null()) return Json{{"ok", true}};
        block->execute("UPDATE resident_benefits SET end_date=%s WHERE id=%s", {today_local(), bid});
    }
    s.write_log(user, "update", "resident_benefits", bid, "close");
    return Json{{"ok", true}};
}

Reply delete_benefit(const Services& s, Request& rq) {
    const Json user = s.require_write(rq);
    const std::int64_t bid = rq.path_int("bid");
    std::string name;
    {
        auto block = s.db();
        const auto row = block->fetch_one("SELECT name FROM resident_benefits WHERE id=%s", {bid});
        if (!row) throw HttpError(404, kMissing);
        // The name is read before the row goes, as the log entry needs it afterwards.
        name = row_text(*row, "name");
        block->execute("DELETE FROM resident_benefits WHERE id=%s", {bid});
    }
    s.write_log(user, "delete", "resident_benefits", bid, name);
    return Json{{"ok", true}};
}

// Opens what the lists hold and the history lacks; counts the periods it opened, so that a
// second run reports 0.
Reply backfill_benefits(const Services& s, Request& rq) {
    const Json user = s.require_write(rq);
    std::int64_t created = 0;
    {
        auto block = s.db();
        auto& conn = block.conn();
        // The table name is put into the SQL text and the type is dereferenced unchecked, so each
        // entry of kBenefitListKinds must be a real table with a benefit type.
        for (const std::string& table : kBenefitListKinds) {
            const std::string type = *list_benefit_type(table);
            for (const auto& row : conn.fetch_all("SELECT * FROM " + table + " ORDER BY id")) {
                const BenefitPerson who = resolve_resident(conn, row);
                // Without a resident or an ID-card number there is nothing to recognise the person
                // by on a later run.
                if (!who.id && who.id_card.empty()) continue;
                auto year = read_whole(row_value(row, "year"));
                // Year 0 stands for no year, as in open_benefit_from_row; kept as 0, it would look
                // for open periods of year 0.
                if (year == 0) year.reset();
                // An open period of the person the row names skips the whole row. For the rest,
                // open_benefit_from_row checks again for each person it covers, and its count is
                // what is added up.
                if (has_open_benefit(conn, type, who, year)) continue;
                // The source reference names table and row, such as "veterans:12", so that a
                // period can be traced to its origin.
                created += open_benefit_from_row(conn, table, row, table + ":" + row_text(row, "id"));
            }
        }
    }
    s.write_log(user, "create", "resident_benefits", nullptr, "backfill=" + std::to_string(created));
    return Json{{"created", created}};
}

}  // namespace

// The handlers hold `s` by reference, so it must outlive the app's routes.
void register_benefit_history(App& app, const Services& s) {
    app.get("/api/residents/{rid}/benefits", [&s](Request& rq) { return resident_benefits(s, rq); });
    app.get("/api/benefits", [&s](Request& rq) { return list_benefits(s, rq); });
    app.post("/api/benefits", [&s](Request& rq) { return create_benefit(s, rq); });
    app.put("/api/benefits/{bid}", [&s](Request& rq) { return update_benefit(s, rq); });
    app.post("/api/benefits/{bid}/close", [&s](Request& rq) { return close_benefit(s, rq); });
    app.del("/api/benefits/{bid}", [&s](Request& rq) { return delete_benefit(s, rq); });
    app.post("/api/benefits/backfill", [&s](Request& rq) { return backfill_benefits(s, rq); });
}

}  // namespace vamor::api
