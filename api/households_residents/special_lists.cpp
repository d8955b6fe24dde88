/*
 * Turns request bodies into list records by table-driven models, describes the lists in a
 * registry, and writes their rows and the benefit periods that depend on them. The models drive
 * both ends: parse_model walks a model's fields to build a record, and the registry copies the
 * same field names as the columns that upsert_by_link accepts. The SQL of the upserts is assembled
 * from registry names, while values travel as bound parameters. The status rules work on plain
 * values without touching the database; the operations that store party members, veterans or
 * subsidies call on them.
 */
#include "api/households_residents/special_lists.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "api/auth/masking.hpp"
#include "api/form_fields.hpp"
#include "api/web/http_error.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

using F = FieldKind;

// The separator goes between names and never after the last one. The UPDATE builder relies on
// this: {"name", "phone"} with "=%s, " gives "name=%s, phone", and the caller adds the closing
// "=%s".
std::string joined(const std::vector<std::string>& names, std::string_view sep) {
    std::string out;
    for (const auto& n : names) {
        if (!out.empty()) out += sep;
        out += n;
    }
    return out;
}

// Builds an entry whose table has the same name as its kind and whose writable columns are the
// model's fields. The model is kept by pointer, so it has to outlive the entry; the ones passed
// here are constants with static lifetime.
SpecialKind register_list(std::string kind, std::string label, std::vector<std::string> search, const InputModel& model,
                          std::string detail_field, ListLink link) {
    SpecialKind k;
    // Copied before the next line moves `kind` away; in the other order the table name would be
    // taken from a moved-from string.
    k.table = kind;
    k.kind = std::move(kind);
    k.label = std::move(label);
    k.search = std::move(search);
    k.model = &model;
    for (const auto& f : model.fields) k.fields.emplace_back(f.name);
    k.detail_field = std::move(detail_field);
    k.link = link;
    return k;
}

// Reads one model field into `out`. Problems with a value are left to `f`, which parse_model asks
// at the end, so one bad field does not stop the reading of the next.
void read_field(web::Fields& f, const ModelField& field, Json& out) {
    const std::string_view key = field.name;
    // Indexing creates the key with a null value at once. A link id or date that yields nothing
    // therefore still appears in the record as null, without an assignment.
    Json& value = out[field.name];
    switch (field.kind) {
        case F::link_id:
            if (const auto v = row_id(f, key, integer_or_null(f, key))) value = *v;
            return;
        case F::text:
            // A width of 0 means no limit, so such a field, e.g. service_status or remark, takes
            // the plain text reader instead of the length-checked one.
            value = field.max_chars ? text_within(f, key, field.max_chars, field.fallback.get<std::string>())
                                    : f.text(key, field.fallback.get<std::string>());
            return;
        case F::gender:
            value = normalize_gender(f.raw(key), field.fallback.get<std::string>());
            return;
        case F::date:
            if (const auto d = date_or_null(f, key, true)) value = *d;
            return;
        case F::whole:
            value = integer_or(f, key, field.fallback.get<std::int64_t>());
            return;
        case F::amount:
            value = number_or(f, key, field.fallback.get<double>());
            return;
    }
}

// SELECT … of the first row of `table` with `column` = `id` (table and column from the registry).
std::optional<db::Row> first_row_by(db::Connection& conn, const SpecialKind& kind, const char* column,
                                    std::int64_t id) {
    // Names cannot be bound as parameters, hence the concatenation. Ordering by id makes the
    // choice stable: with rows 4 and 9 for the same link, it is 4 that gets updated or deleted.
    return conn.fetch_one("SELECT id FROM " + kind.table + " WHERE " + column + "=%s ORDER BY id LIMIT 1", {id});
}

// Shared body of the two public upserts. The arguments are checked before `enabled` is looked at,
// so a wrong kind or column throws even on a call that would have changed nothing.
void upsert_by_link(db::Connection& conn, std::string_view kind_name, ListLink link, std::int64_t link_id,
                    std::optional<bool> enabled, const Json& fields) {
    // The shared pointer keeps this description alive for the whole call, even if another thread
    // replaces the registry entry meanwhile.
    const auto kind = SPECIAL.find(kind_name);
    // A household list passed to the resident upsert would be searched by a column of the wrong
    // link, so the link must match. Civil-affairs kinds are refused whatever their link.
    if (!kind || kind->link != link || kind->civil)
        throw std::invalid_argument("not a list keyed that way: " + std::string(kind_name));
    if (!fields.is_object()) throw std::invalid_argument("list fields must be an object");
    // Column names go into the SQL text, so each has to be one the registry lists. The link column
    // is refused too, because its value comes from `link_id` and an INSERT would otherwise name it
    // twice.
    for (const auto& [column, value] : fields.items())
        if (!kind->has_field(column) || column == kind->link_column())
            throw std::invalid_argument("not a column of " + kind->table + ": " + column);
    // Absent and false differ: absent leaves a stored row alone, false goes on to delete it.
    if (!enabled) return;

    const auto existing = first_row_by(conn, *kind, kind->link_column(), link_id);
    if (!*enabled) {
        if (existing) conn.execute("DELETE FROM " + kind->table + " WHERE id=%s", {(*existing)["id"]});
        return;
    }
    // Filled in step: the value at position i belongs to the column at position i. Both statements
    // below depend on that.
    std::vector<std::string> columns;
    db::Params params;
    for (const auto& [column, value] : fields.items()) {
        columns.push_back(column);
        // Only a string id_card is normalised; null or another type is passed on as it came.
        params.push_back(column == "id_card" && value.is_string()
                             ? Json(id_card::normalize_id_card(value.get<std::string>()))
                             : value);
    }
    if (existing) {
        // With no columns the SET list would be empty, which is not valid SQL. The row exists
        // already, so nothing is left to do.
        if (columns.empty()) return;
        params.push_back((*existing)["id"]);
        // For the fields name and phone of row 7 this gives "SET name=%s, phone=%s WHERE id=%s"
        // with the parameters name, phone, 7. The id has to be pushed last to meet the last mark.
        conn.execute("UPDATE " + kind->table + " SET " + joined(columns, "=%s, ") + "=%s WHERE id=%s", params);
        return;
    }
    // The link column and its value both go to the front, which keeps the two lists aligned. With
    // empty `fields` the new row carries the link alone and the other columns are left to the
    // table's defaults.
    columns.insert(columns.begin(), kind->link_column());
    params.insert(params.begin(), link_id);
    // One mark per column, starting from the link column that is always present: three columns
    // give "%s,%s,%s".
    std::string marks = "%s";
    for (std::size_t i = 1; i < columns.size(); ++i) marks += ",%s";
    conn.execute("INSERT INTO " + kind->table + " (" + joined(columns, ", ") + ") VALUES (" + marks + ")", params);
}

// Whether the level ends in a lone 1 or 2: a digit 1 or 2 with no digit before it and nothing
// but "级" (or the end) after it.
bool has_lone_grade_digit(const std::string& t) {
    // Scanning bytes is sound here because no byte of a multi-byte UTF-8 character equals an ASCII
    // digit. In "等级2" the 2 follows a non-digit and ends the text, so it counts; in "12" the 1 is
    // followed by a digit and the 2 is preceded by one, so neither does.
    static const std::string kJi = "级";
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] != '1' && t[i] != '2') continue;
        if (i > 0 && t[i - 1] >= '0' && t[i - 1] <= '9') continue;
        if (i + 1 == t.size() || t.compare(i + 1, kJi.size(), kJi) == 0) return true;
    }
    return false;
}

// Makes 0 the same as no id, so callers need a single test for "not linked". Other values,
// negative ones included, pass through unchanged.
std::optional<std::int64_t> positive_id(const std::optional<std::int64_t>& id) {
    return id && *id != 0 ? id : std::nullopt;
}

}  // namespace

// ---- input models ----

// Text widths are those of the base schema's columns, so that both backends refuse the same input.
const InputModel VeteranIn{"VeteranIn",
                           {{"resident_id", F::link_id, nullptr},
                            {"name", F::text, "", 64},
                            {"id_card", F::text, "", 32},
                            {"phone", F::text, "", 64},
                            {"gender", F::gender, "未知"},
                            {"service_status", F::text, "退役军人"},
                            {"enlist_date", F::date, nullptr},
                            {"discharge_date", F::date, nullptr},
                            {"military_type", F::text, "", 64},
                            {"rank_title", F::text, "", 64},
                            {"disability_level", F::text, "", 32},
                            {"merit_info", F::text, "", 500},
                            {"address", F::text, "", 255},
                            {"remark", F::text}}};

// The nullptr given for link ids and dates is not read by read_field, which leaves those fields
// null by itself. The branch may arrive as an id or as a name; prepare_party_member_data settles
// which one counts.
const InputModel PartyMemberIn{"PartyMemberIn",
                               {{"resident_id", F::link_id, nullptr},
                                {"name", F::text, "", 64},
                                {"id_card", F::text, "", 32},
                                {"phone", F::text, "", 64},
                                {"gender", F::gender, "未知"},
                                {"party_branch_id", F::link_id, nullptr},
                                {"party_branch", F::text, "", 100},
                                {"join_date", F::date, nullptr},
                                {"apply_date", F::date, nullptr},
                                {"activist_date", F::date, nullptr},
                                {"probation_date", F::date, nullptr},
                                {"confirmation_date", F::date, nullptr},
                                {"party_status", F::text, "正式党员"},
                                {"duty", F::text, "", 100},
                                {"introducer", F::text, "", 100},
                                {"address", F::text, "", 255},
                                {"remark", F::text}}};

// The household lists store head_name where the resident lists store name, and their registry
// entries name it as the detail field. A blank member_count becomes 1, not 0.
const InputModel DibaoIn{"DibaoIn",
                         {{"household_id", F::link_id, nullptr},
                          {"head_name", F::text, "", 64},
                          {"id_card", F::text, "", 32},
                          {"phone", F::text, "", 64},
                          {"member_count", F::whole, 1},
                          {"category", F::text, "", 64},
                          {"monthly_amount", F::amount, 0.0},
                          {"start_date", F::date, nullptr},
                          {"address", F::text, "", 255},
                          {"remark", F::text}}};

// Field names here double as column names of the table, in insert order, because the registry
// copies them. Renaming or adding one therefore needs the matching schema column.
const InputModel TekunIn{"TekunIn",
                         {{"household_id", F::link_id, nullptr},
                          {"head_name", F::text, "", 64},
                          {"id_card", F::text, "", 32},
                          {"phone", F::text, "", 64},
                          {"support_type", F::text, "", 64},
                          {"monthly_amount", F::amount, 0.0},
                          {"start_date", F::date, nullptr},
                          {"address", F::text, "", 255},
                          {"remark", F::text}}};

// The two amounts are separate because each belongs to its own benefit period: nursing_amount to
// "disabled_nursing" and living_amount to "disabled_living".
const InputModel DisabledIn{"DisabledIn",
                            {{"resident_id", F::link_id, nullptr},
                             {"name", F::text, "", 64},
                             {"id_card", F::text, "", 32},
                             {"phone", F::text, "", 64},
                             {"gender", F::gender, "未知"},
                             {"disability_type", F::text, "", 64},
                             {"disability_level", F::text, "", 32},
                             {"certificate_no", F::text, "", 64},
                             {"nursing_amount", F::amount, 0.0},
                             {"living_amount", F::amount, 0.0},
                             {"address", F::text, "", 255},
                             {"remark", F::text}}};

// If `f` is not ok right after taking the body, no field is read and control goes straight to
// done().
Json parse_model(const InputModel& model, const web::Body& body) {
    web::Fields f(body);
    Json out = Json::object();
    if (f.ok())
        for (const auto& field : model.fields) read_field(f, field, out);
    // Must come after the loop: the errors of all fields are gathered first and raised together,
    // so a half-filled `out` is not returned.
    f.done();
    return out;
}

// ---- the registry ----

bool SpecialKind::has_field(std::string_view column) const {
    // Exact, case-sensitive comparison; this is the check that guards the column names put into
    // SQL.
    return std::find(fields.begin(), fields.end(), column) != fields.end();
}

// The order of these calls is the order in which all() returns the lists. No lock is taken, since
// no other thread can reach the object before its constructor ends.
SpecialRegistry::SpecialRegistry() {
    const auto add_list = [this](SpecialKind k) {
        // Entries are const once stored, so readers can use them without holding the lock; a
        // change means swapping in a new entry.
        entries_.push_back(std::make_shared<const SpecialKind>(std::move(k)));
    };
    add_list(register_list("veterans", "军人",
                           {"name", "id_card", "phone", "military_type", "service_status", "address"}, VeteranIn,
                           "name", ListLink::resident));
    add_list(register_list("party_members", "党员",
                           {"name", "id_card", "phone", "party_branch", "duty", "introducer", "address"}, PartyMemberIn,
                           "name", ListLink::resident));
    add_list(register_list("dibao_households", "低保户", {"head_name", "id_card", "phone", "category", "address"},
                           DibaoIn, "head_name", ListLink::household));
    add_list(register_list("tekun_households", "特困户", {"head_name", "id_card", "phone", "support_type", "address"},
                           TekunIn, "head_name", ListLink::household));
    add_list(register_list("disabled_persons", "残疾人",
                           {"name", "id_card", "phone", "disability_type", "certificate_no", "address"}, DisabledIn,
                           "name", ListLink::resident));
}

// The entry is built before the lock is taken, which keeps readers blocked just for the search and
// the swap.
void SpecialRegistry::add(SpecialKind kind) {
    auto entry = std::make_shared<const SpecialKind>(std::move(kind));
    std::unique_lock lock(mutex_);
    for (auto& e : entries_)
        if (e->kind == entry->kind) {
            // Assigning through the reference keeps the entry's position. Callers that got the
            // former entry from find() or all() go on using it until they drop their pointer.
            e = std::move(entry);
            return;
        }
    entries_.push_back(std::move(entry));
}

// Returns shared ownership rather than a reference, because the vector may grow or the entry be
// replaced as soon as the lock is released.
std::shared_ptr<const SpecialKind> SpecialRegistry::find(std::string_view kind) const {
    std::shared_lock lock(mutex_);
    for (const auto& e : entries_)
        if (e->kind == kind) return e;
    return nullptr;
}

// The copy is a snapshot taken under the lock: kinds added later do not show up in it, and
// iterating over it needs no lock.
std::vector<std::shared_ptr<const SpecialKind>> SpecialRegistry::all() const {
    std::shared_lock lock(mutex_);
    return entries_;
}

// Has to stay below the input models. Objects of one source file are initialised in order of
// definition, and this constructor copies the field names out of the models; placed above them it
// would read vectors not yet built.
SpecialRegistry SPECIAL;

// ---- status rules ----

std::string text_value(const Json& v) {
    // A value that json_to_text cannot turn into text also ends up empty, so the rules below treat
    // it like a blank one.
    if (v.is_null()) return {};
    return web::json_to_text(v).value_or(std::string());
}

std::string normalize_gender(const Json& value, std::string_view fallback) {
    const std::string t = trim(text_value(value));
    if (t == "男" || t == "女" || t == "未知") return t;
    return std::string(fallback);
}

// The trimmed text must equal an alias in full; parts do not match. Blank or null input meets the
// "" entry and gives "正式党员", the same result as the fallback after the loop.
std::string normalize_party_status(const Json& value) {
    static const std::pair<std::string_view, const char*> kAliases[] = {
        {"", "正式党员"},
        {"正式", "正式党员"},
        {"正式党员", "正式党员"},
        {"预备", "预备党员"},
        {"预备党员", "预备党员"},
        {"积极分子", "入党积极分子"},
        {"入党积极分子", "入党积极分子"},
        {"极积分子", "入党积极分子"},
        {"发展对象", "入党积极分子"},
    };
    const std::string t = trim(text_value(value));
    for (const auto& [alias, status] : kAliases)
        if (t == alias) return status;
    return kPartyStatuses[0];
}

// Blank, null and unknown texts all fall to the retired side, so is_youfu_veteran goes on to check
// the age for a row without a status.
std::string normalize_veteran_status(const Json& value) {
    const std::string t = trim(text_value(value));
    return t == "现役" || t == "现役军人" ? "现役军人" : "退役军人";
}

bool is_retired_veteran_status(const Json& value) { return normalize_veteran_status(value) == "退役军人"; }

std::optional<int> person_age_years(const Json& birth, const Json& id_card, const id_card::Ymd& today) {
    return id_card::person_age(text_value(birth), text_value(id_card), today);
}

// An unknown age counts as not entitled. With a retired status, 60 gives true and 59 gives false;
// someone still serving is refused before the age is worked out.
bool is_youfu_veteran(const Json& service_status, const Json& birth, const Json& id_card, const id_card::Ymd& today) {
    if (!is_retired_veteran_status(service_status)) return false;
    const auto age = person_age_years(birth, id_card, today);
    return age && *age >= 60;
}

// Runs three tests from loose to strict on the text without spaces: a grade mark anywhere, a bare
// numeral as the whole text, then a lone digit. "Ⅱ级" passes the first, "2" the second, "等级2" the
// third, and "3级" none.
bool is_grade_12_disability(std::string_view level) {
    std::string t;
    const std::string trimmed = trim(level);
    // Removes spaces inside the text as well, so "1 级" is compared as "1级". The ideographic space
    // takes three bytes: i += 2 and the loop's own step skip it together.
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        if (trimmed[i] == ' ') continue;
        if (trimmed.compare(i, 3, "\xE3\x80\x80") == 0) {  // U+3000
            i += 2;
            continue;
        }
        t += trimmed[i];
    }
    if (t.empty()) return false;
    // Searched as substrings, so a mark is found with other words around it, e.g. in "肢体二级".
    static constexpr const char* kMarks[] = {"一级", "二级", "1级",  "2级", "一等",
                                             "二等", "壹级", "贰级", "Ⅰ级", "Ⅱ级"};
    for (const char* mark : kMarks)
        if (t.find(mark) != std::string::npos) return true;
    // Numerals without a unit must be the entire text. As substrings they would match too much:
    // "II" is contained in "III", which is grade 3.
    static constexpr const char* kWhole[] = {"一", "二", "1", "2", "Ⅰ", "Ⅱ", "I", "II"};
    for (const char* whole : kWhole)
        if (t == whole) return true;
    return has_lone_grade_digit(t);
}

// ---- database operations ----

void ensure_veteran_columns(db::Connection& conn) {
    // An empty answer means there is no table to alter, and a service_status column already
    // present ends the step, so it can be run again on every start.
    const auto columns = conn.fetch_all("SHOW COLUMNS FROM veterans");
    if (columns.empty()) return;
    for (const auto& c : columns)
        if (c.value("Field", Json()) == "service_status") return;
    // SQLite's ALTER TABLE accepts neither COMMENT nor AFTER, hence two statements. NOT NULL with
    // a default gives existing rows the value "退役军人".
    conn.execute(conn.is_sqlite()
                     ? "ALTER TABLE veterans ADD COLUMN service_status VARCHAR(20) NOT NULL DEFAULT '退役军人'"
                     : "ALTER TABLE veterans ADD COLUMN service_status VARCHAR(20) NOT NULL DEFAULT '退役军人' "
                       "COMMENT '退役军人/现役军人' AFTER gender");
}

// The id has priority over the name: when both are sent and disagree, the name sent is overwritten
// by the stored one. An id of 0 counts as none and leads to the lookup by name.
Json prepare_party_member_data(db::Connection& conn, const Json& record) {
    Json out = record;
    out["party_status"] = normalize_party_status(record.value("party_status", Json()));
    const auto branch_id = positive_id(web::json_to_int(record.value("party_branch_id", Json())));
    if (branch_id) {
        const auto branch = conn.fetch_one("SELECT id, name FROM party_branches WHERE id=%s", {*branch_id});
        if (!branch) throw web::HttpError(400, "党支部不存在");
        out["party_branch_id"] = (*branch)["id"];
        out["party_branch"] = text_value((*branch)["name"]);
        return out;
    }
    // Trimmed before the lookup, so a name with stray blanks finds the existing branch instead of
    // creating a second one.
    const std::string name = trim(text_value(record.value("party_branch", Json())));
    if (name.empty()) throw web::HttpError(400, "请选择所属党支部");
    if (const auto branch = conn.fetch_one("SELECT id, name FROM party_branches WHERE name=%s", {name})) {
        out["party_branch_id"] = (*branch)["id"];
        out["party_branch"] = text_value((*branch)["name"]);
    } else {
        // Runs on the caller's connection, so the new branch belongs to the same block as the
        // member record that is about to point to it.
        out["party_branch_id"] = conn.execute("INSERT INTO party_branches(name) VALUES(%s)", {name}).lastrowid;
        out["party_branch"] = name;
    }
    return out;
}

void upsert_by_resident(db::Connection& conn, std::string_view kind, std::int64_t resident_id,
                        std::optional<bool> enabled, const Json& fields) {
    upsert_by_link(conn, kind, ListLink::resident, resident_id, enabled, fields);
}

void upsert_household_list(db::Connection& conn, std::string_view kind, std::int64_t household_id, const Json& fields,
                           std::optional<bool> enabled) {
    // Here `fields` comes before `enabled`, so that `enabled` can have a default; the shared
    // function takes them the other way round.
    upsert_by_link(conn, kind, ListLink::household, household_id, enabled, fields);
}

// Handles both subsidy types alike and can be repeated, since an open period is updated rather
// than added again. Going from "二级" to "三级" ends both periods today; a later return to "一级" opens
// new ones, because ended rows no longer match the search.
void sync_disabled_subsidy_benefits(db::Connection& conn, const DisabilitySubsidy& p) {
    const auto resident_id = positive_id(p.resident_id);
    if (!resident_id && p.id_card.empty()) return;
    const bool severe = is_grade_12_disability(p.disability_level);
    const std::string today = today_local();
    const std::string category = trim(p.disability_level);
    // The column name is one of two literals, so nothing from the record gets into the SQL text.
    // With a resident id, periods stored under the ID-card number alone are not looked up.
    const std::string by = resident_id ? "resident_id" : "id_card";
    const Json who = resident_id ? Json(*resident_id) : Json(p.id_card);
    const struct {
        const char* type;
        const char* label;
        double amount;
    } subsidies[] = {{"disabled_nursing", "护理补贴", p.nursing_amount},
                     {"disabled_living", "生活补贴", p.living_amount}};

    for (const auto& s : subsidies) {
        // A null end_date is what marks a period as open.
        const auto open =
            conn.fetch_one("SELECT id FROM resident_benefits WHERE benefit_type=%s AND end_date IS NULL AND " + by +
                               "=%s ORDER BY id LIMIT 1",
                           {s.type, who});
        // Ending sets the date and nothing else, so the row keeps the amount and level it last
        // had. Without an open period there is nothing to end.
        if (!severe) {
            if (open) conn.execute("UPDATE resident_benefits SET end_date=%s WHERE id=%s", {today, (*open)["id"]});
        } else if (open) {
            // start_date stays as it is, because the period goes on. COALESCE keeps the stored
            // household when the person comes without one, instead of clearing it.
            conn.execute(
                "UPDATE resident_benefits SET benefit_label=%s, category=%s, amount=%s, unit=%s, name=%s, id_card=%s, "
                "source_ref=%s, household_id=COALESCE(%s, household_id) WHERE id=%s",
                {s.label, category, s.amount, "元/月", p.name, p.id_card, p.source_ref,
                 p.household_id ? Json(*p.household_id) : Json(), (*open)["id"]});
        } else {
            // end_date is written as NULL, which is how the next call finds this row again. The
            // two literal NULLs take no parameter, so thirteen marks meet thirteen values.
            conn.execute(
                "INSERT INTO resident_benefits (resident_id, household_id, id_card, name, benefit_type, benefit_label, "
                "category, amount, unit, start_date, end_date, year, source, source_ref, remark) "
                "VALUES (%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,NULL,NULL,%s,%s,%s)",
                {resident_id ? Json(*resident_id) : Json(), p.household_id ? Json(*p.household_id) : Json(), p.id_card,
                 p.name, s.type, s.label, category, s.amount, "元/月", today, "system", p.source_ref, ""});
        }
    }
}

// `plain` is handed on to the mask functions, which are called for plain viewers too. A whole
// number such as 300 in monthly_amount becomes 300.0, so an amount has one JSON type whatever the
// database returned; the size test keeps key.size() - 6 from wrapping round on short names.
Json serialize_row(Json row, bool plain, bool do_mask) {
    for (auto& [key, value] : row.items()) {
        if (do_mask && key == "id_card")
            value = auth::mask_id_card(value.is_null() ? Json("") : value, plain);
        else if (do_mask && key == "phone")
            value = auth::mask_phone(value.is_null() ? Json("") : value, plain);
        else if (value.is_number() && key.size() >= 6 && key.compare(key.size() - 6, 6, "amount") == 0)
            value = value.get<double>();
    }
    return row;
}

}  // namespace vamor::api
