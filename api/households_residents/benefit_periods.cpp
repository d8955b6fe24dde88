/*
 * Turns rows of the special lists into benefit periods and ends the periods an import no longer
 * covers. A row's kind gives the benefit type, the type decides which columns supply category,
 * amount and start, and the row is then resolved to a household and to the persons it covers. A
 * period is inserted only for a person without an open one of that type, so passing the same row
 * again opens nothing while those periods stay open. Open means that end_date is NULL, here
 * without regard to today's date. Everything runs on the caller's connection, so later checks see
 * earlier inserts.
 */
#include "api/households_residents/benefit_periods.hpp"

#include <cstdio>

#include "api/households_residents/benefit_values.hpp"
#include "api/households_residents/special_lists.hpp"
#include "api/services.hpp"
#include "api/sql_in_list.hpp"
#include "common/clock.hpp"

namespace vamor::api {

// The "other" entry must stay last: benefit_type_info returns the last entry for an unknown type.
// An empty unit means that the type has no default unit.
const std::vector<BenefitType> BENEFIT_LABELS{
    {"dibao", "低保", "元/月"},
    {"tekun", "特困救助", "元/月"},
    {"farm_subsidy", "种田补贴", "元/年"},
    {"veteran", "退役军人优待", ""},
    {"disabled", "残疾人保障", ""},
    {"disabled_nursing", "护理补贴", "元/月"},
    {"disabled_living", "生活补贴", "元/月"},
    {"party", "党内身份", ""},
    {"head_card", "一卡通", ""},
    {"other", "其他待遇", ""},
};

// The reference points into the table itself, so it stays valid for as long as the table is left
// unchanged.
const BenefitType& benefit_type_info(std::string_view type) {
    for (const auto& t : BENEFIT_LABELS)
        if (type == t.type) return t;
    return BENEFIT_LABELS.back();
}

// Each name here needs an entry in list_benefit_type, because the backfill uses the type without
// checking for nullopt.
const std::vector<std::string> kBenefitListKinds{"dibao_households", "tekun_households", "veterans", "disabled_persons",
                                                 "party_members",    "farm_subsidies",   "head_onecards"};

std::optional<std::string> list_benefit_type(std::string_view kind) {
    static constexpr std::pair<const char*, const char*> kTypes[] = {
        {"dibao_households", "dibao"}, {"tekun_households", "tekun"},   {"veterans", "veteran"},
        {"disabled_persons", "disabled"}, {"party_members", "party"}, {"farm_subsidies", "farm_subsidy"},
        {"head_onecards", "head_card"},
    };
    for (const auto& [k, type] : kTypes)
        if (kind == k) return std::string(type);
    return std::nullopt;
}

namespace {

// Limits how many ids one UPDATE lists, so that neither its text nor its parameter count grows
// with the number of periods ended.
constexpr std::size_t kIdsPerStatement = 500;

// Treats 0 like a missing value, so that an id, year or amount of 0 in a list row is stored as
// NULL or looked up by other means.
std::optional<std::int64_t> nonzero(std::optional<std::int64_t> v) { return v && *v != 0 ? v : std::nullopt; }
std::optional<double> nonzero(std::optional<double> v) { return v && *v != 0 ? v : std::nullopt; }

// The order of the keys is the order of preference; a key that is absent, null or blank is passed
// over.
std::string first_text(const Json& row, std::initializer_list<const char*> keys) {
    for (const char* key : keys)
        if (auto t = row_text(row, key); !t.empty()) return t;
    return {};
}

// `by` is put into the SQL text, so it must be a fixed column name and never input; the value goes
// in as a parameter. The lowest id wins among several matches. The stored name and number take
// precedence, and the given ones only fill what the resident lacks.
std::optional<BenefitPerson> live_resident(db::Connection& conn, const char* by, const Json& value, const std::string& name,
                                           const std::string& id_card) {
    const auto r = conn.fetch_one(std::string("SELECT id, name, id_card FROM residents WHERE ") + by +
                                      "=%s AND deleted_at IS NULL ORDER BY id LIMIT 1",
                                  {value});
    if (!r) return std::nullopt;
    BenefitPerson p{json_int((*r)["id"]), row_text(*r, "name"), row_text(*r, "id_card")};
    if (p.name.empty()) p.name = name;
    if (p.id_card.empty()) p.id_card = id_card;
    return p;
}

Json optional_json(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }
Json optional_json(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

// The values one list row gives to every person it covers; the person and the source reference are
// added on insertion.
struct Period {
    std::string type, label, category, unit, start, remark;
    std::optional<double> amount;
    std::optional<std::int64_t> year, household;
};

// Writes end_date as NULL, so each inserted period is open and will be found by has_open_benefit
// and close_open_benefits.
void insert_period(db::Connection& conn, const Period& p, const BenefitPerson& who, const std::string& source_ref) {
    conn.execute(
        "INSERT INTO resident_benefits(resident_id, household_id, id_card, name, benefit_type, benefit_label, category, "
        "amount, unit, start_date, end_date, year, source, source_ref, remark) "
        "VALUES(%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,NULL,%s,'import',%s,%s)",
        {optional_json(who.id), optional_json(p.household), who.id_card, who.name, p.type, p.label, p.category,
         optional_json(p.amount), p.unit, p.start, optional_json(p.year), source_ref, p.remark});
}

}  // namespace

BenefitPerson resolve_resident(db::Connection& conn, const Json& row) {
    const auto rid = nonzero(read_whole(row_value(row, "resident_id")));
    const std::string name = first_text(row, {"name", "head_name", "household_name", "planter_name"});
    const std::string id_card = row_text(row, "id_card");
    // A resident_id that leads to no live resident is not final: the search goes on with the
    // ID-card number, which may belong to another, live record of the same person.
    if (rid)
        if (auto p = live_resident(conn, "id", *rid, name, id_card)) return *p;
    if (!id_card.empty())
        if (auto p = live_resident(conn, "id_card", id_card, name, id_card)) return *p;
    return {std::nullopt, name, id_card};
}

// Goes from the most direct reference to the least. A household number that matches no live
// household falls through to the ID card instead of ending the search.
std::optional<std::int64_t> resolve_household(db::Connection& conn, const Json& row) {
    if (const auto hid = nonzero(read_whole(row_value(row, "household_id")))) return hid;
    if (const auto no = row_text(row, "household_no"); !no.empty()) {
        const Json id = conn.fetch_value(
            "SELECT id FROM households WHERE household_no=%s AND deleted_at IS NULL ORDER BY id LIMIT 1", {no});
        if (!id.is_null()) return json_int(id);
    }
    if (const auto id_card = row_text(row, "id_card"); !id_card.empty()) {
        const Json id = conn.fetch_value(
            "SELECT household_id FROM residents WHERE id_card=%s AND deleted_at IS NULL AND household_id IS NOT NULL "
            "ORDER BY id LIMIT 1",
            {id_card});
        if (!id.is_null()) return json_int(id);
    }
    return std::nullopt;
}

std::vector<BenefitPerson> household_members(db::Connection& conn, std::optional<std::int64_t> household,
                                             const std::string& id_card, const std::string& name) {
    std::vector<BenefitPerson> out;
    if (household) {
        // COALESCE keeps members without a life_status: comparing NULL with <> gives NULL, which
        // would drop them.
        for (const auto& r : conn.fetch_all(
                 "SELECT id, name, id_card FROM residents WHERE household_id=%s AND deleted_at IS NULL "
                 "AND COALESCE(life_status, '') <> '去世' ORDER BY CASE WHEN relation='户主' THEN 0 ELSE 1 END, id",
                 {*household}))
            out.push_back({json_int(r["id"]), row_text(r, "name"), row_text(r, "id_card")});
        // A household without living members falls through to the person named by the row, as a
        // missing household does.
        if (!out.empty()) return out;
    }
    if (!id_card.empty())
        if (auto p = live_resident(conn, "id_card", id_card, name, id_card)) return {*p};
    // With neither a name nor a number the result stays empty, so the caller opens nothing.
    if (!name.empty() || !id_card.empty()) out.push_back({std::nullopt, name, id_card});
    return out;
}

// With a resident only resident_id is compared, otherwise only the ID-card number. A person with
// neither would be compared with an empty number, so callers skip such persons first. Without a
// year a period of any year counts.
bool has_open_benefit(db::Connection& conn, std::string_view type, const BenefitPerson& person,
                      std::optional<std::int64_t> year) {
    std::string sql = "SELECT 1 FROM resident_benefits WHERE benefit_type=%s AND end_date IS NULL AND ";
    db::Params params{std::string(type)};
    if (person.id) {
        sql += "resident_id=%s";
        params.emplace_back(*person.id);
    } else {
        sql += "id_card=%s";
        params.emplace_back(person.id_card);
    }
    if (year) {
        sql += " AND year=%s";
        params.emplace_back(*year);
    }
    return conn.fetch_one(sql + " LIMIT 1", params).has_value();
}

// Fills one Period from the row, settles who it is for, and inserts it for each person still
// without one. The row is read through read_* and row_text, so cells may be texts from a sheet or
// typed database values.
int open_benefit_from_row(db::Connection& conn, std::string_view kind, const Json& row, const std::string& source_ref) {
    const auto type = list_benefit_type(kind);
    if (!type) return 0;
    const BenefitType& info = benefit_type_info(*type);
    // Label and unit come from the type table, and the start from the row's start_date or else
    // today; the branches below override what their list knows better.
    Period p{*type, info.label, "", info.unit, read_date(row_value(row, "start_date")).value_or(today_local()),
             row_text(row, "remark"), std::nullopt, nonzero(read_whole(row_value(row, "year"))), std::nullopt};
    // Gives the first readable date among the keys and keeps the start already set when there is
    // none.
    const auto date_or_start = [&](std::initializer_list<const char*> keys) {
        for (const char* key : keys)
            if (auto d = read_date(row_value(row, key))) return *d;
        return p.start;
    };
    if (*type == "dibao" || *type == "tekun") {
        p.category = row_text(row, *type == "dibao" ? "category" : "support_type");
        p.amount = nonzero(read_decimal(row_value(row, "monthly_amount")));
        p.unit = "元/月";
    } else if (*type == "farm_subsidy") {
        // For 2023 the category reads "2023年度种田补贴" and the period starts on 2023-01-01; without a
        // year only the fixed words remain.
        p.category = (p.year ? std::to_string(*p.year) : std::string()) + "年度种田补贴";
        p.amount = nonzero(read_decimal(row_value(row, "subsidy_amount")));
        p.unit = "元/年";
        // The range keeps the year at four digits, as an ISO date needs; for a year outside it the
        // start set above stays.
        if (p.year && *p.year >= 1 && *p.year <= 9999) {
            char start[16];
            std::snprintf(start, sizeof start, "%04d-01-01", static_cast<int>(*p.year));
            p.start = start;
        }
    } else if (*type == "veteran") {
        p.category = first_text(row, {"military_type", "rank_title"});
        p.start = date_or_start({"discharge_date", "enlist_date"});
    } else if (*type == "disabled") {
        const std::string kind_text = row_text(row, "disability_type"), level = row_text(row, "disability_level");
        // The space goes in only between two non-empty parts; with one of them missing the other
        // stands alone.
        p.category = kind_text.empty() || level.empty() ? kind_text + level : kind_text + " " + level;
    } else if (*type == "party") {
        p.category = row_text(row, "party_status");
        if (p.category.empty()) p.category = "正式党员";
        // The label follows the party status, so the history shows the status itself and not the
        // general "党内身份".
        p.label = p.category;
        p.start = date_or_start({"join_date"});
    } else if (*type == "head_card") {
        p.category = first_text(row, {"card_no", "bank_account"});
        p.label = "一卡通（银行账号）";
    }
    p.household = resolve_household(conn, row);

    std::vector<BenefitPerson> persons;
    // These two benefits belong to a household, so each living member gets a period; the other
    // types concern only the person the row names.
    if (*type == "dibao" || *type == "tekun") {
        persons = household_members(conn, p.household, row_text(row, "id_card"),
                                    first_text(row, {"name", "head_name", "household_name"}));
    } else {
        BenefitPerson who = resolve_resident(conn, row);
        if (who.name.empty()) who.name = first_text(row, {"head_name", "household_name"});
        if (who.id_card.empty()) who.id_card = row_text(row, "id_card");
        persons.push_back(std::move(who));
    }

    int opened = 0;
    for (const auto& who : persons) {
        // Such a period could not be recognised later, and each further run would add another.
        if (!who.id && who.id_card.empty()) continue;
        // Asked anew for each person, so someone who occurs twice in the list gets one period, the
        // second check finding the first insert.
        if (has_open_benefit(conn, p.type, who, p.year)) continue;
        insert_period(conn, p, who, source_ref);
        ++opened;
    }
    const std::string level = row_text(row, "disability_level");
    // The two subsidies are checked by their own types, so they are opened even when the
    // disability period itself already exists. They share its start and household but carry no
    // year, and an unreadable amount becomes 0 here, not NULL.
    if (*type == "disabled" && is_grade_12_disability(level)) {
        for (const auto& [sub_type, field] : {std::pair{"disabled_nursing", "nursing_amount"},
                                              std::pair{"disabled_living", "living_amount"}}) {
            const BenefitType& sub = benefit_type_info(sub_type);
            const Period s{sub_type, sub.label, level, "元/月", p.start, "", read_decimal(row_value(row, field)).value_or(0),
                           std::nullopt, p.household};
            for (const auto& who : persons) {
                if (!who.id && who.id_card.empty()) continue;
                if (has_open_benefit(conn, sub_type, who, std::nullopt)) continue;
                insert_period(conn, s, who, source_ref);
                ++opened;
            }
        }
    }
    return opened;
}

// Selects first and updates afterwards, because the comparison with `keep` is made here and not in
// SQL.
std::int64_t close_open_benefits(db::Connection& conn, std::string_view type, std::optional<std::int64_t> year,
                                 const std::set<std::string>* keep) {
    std::string sql = "SELECT id, id_card, resident_id FROM resident_benefits WHERE benefit_type=%s AND end_date IS NULL";
    db::Params params{std::string(type)};
    if (year) {
        sql += " AND year=%s";
        params.emplace_back(*year);
    }
    std::vector<Json> ended;
    for (const auto& r : conn.fetch_all(sql, params)) {
        std::string key = row_text(r, "id_card");
        // The prefix keeps a resident id apart from an ID-card number. Resident 17 without a
        // number gives "r:17", and with the year 2023 "r:17|2023"; the keys in `keep` must be
        // built the same way.
        if (key.empty()) key = "r:" + row_text(r, "resident_id");
        if (year) key += "|" + std::to_string(*year);
        // A null `keep` ends every selected period, and so does an empty set, since no key is
        // found in it.
        if (keep && keep->count(key)) continue;
        ended.push_back(r["id"]);
    }
    const std::string today = today_local();
    // With 1201 periods the statements take 500, 500 and 201 ids; with none the loop does not run,
    // so no empty IN list is sent.
    for (std::size_t at = 0; at < ended.size(); at += kIdsPerStatement) {
        const std::size_t n = std::min(kIdsPerStatement, ended.size() - at);
        // The date comes first because SET precedes the IN list in the statement.
        db::Params ids{today};
        ids.insert(ids.end(), ended.begin() + static_cast<std::ptrdiff_t>(at),
                   ended.begin() + static_cast<std::ptrdiff_t>(at + n));
        conn.execute("UPDATE resident_benefits SET end_date=%s WHERE id IN (" + placeholders(n) + ")", ids);
    }
    return static_cast<std::int64_t>(ended.size());
}

}  // namespace vamor::api
