// Every row is written under a savepoint of its own: a row that fails leaves nothing behind (no
// village group, household or branch made for it), while the rows before and after it stay.
// The columns and tables written that came after the base schema (land areas, veteran columns,
// party branches) are schema steps, passed before any connection is handed out: no DDL, which
// would commit on MySQL, runs inside the replace.
#include "api/spreadsheets/replace_import.hpp"

#include <set>

#include "api/households_residents/benefit_periods.hpp"
#include "api/households_residents/benefit_values.hpp"
#include "api/households_residents/households.hpp"
#include "api/households_residents/residents.hpp"
#include "api/spreadsheets/import_rows.hpp"
#include "api/spreadsheets/import_rules.hpp"
#include "api/spreadsheets/import_sheet.hpp"
#include "api/sql_in_list.hpp"
#include "api/storage/transaction.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

// Limits the messages in the answer; the log entry gives the full number of failures.
constexpr std::size_t kMaxErrors = 50;

// Refuses a single row. replace_route catches it together with database errors, rolls the row back
// and adds the message to the errors of the answer.
struct RowFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

bool is(const ImportKind& kind, std::string_view name) { return kind.kind == name; }

bool person_list(const ImportKind& kind) {
    return is(kind, "veterans") || is(kind, "party_members") || is(kind, "disabled_persons");
}

Json opt(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Fields that normalize stores as decimals, with 0 for text that does not read as a number.
bool decimal_field(std::string_view f) {
    for (const char* d : {"monthly_amount", "subsidy_amount", "land_area", "plant_area", "early_rice", "middle_rice",
                          "late_rice", "ratoon_rice", "nursing_amount", "living_amount"})
        if (f == d) return true;
    return false;
}

// Fields that normalize stores as whole numbers. Those ending in "_id" become null instead of 0.
bool whole_field(std::string_view f) {
    for (const char* w : {"member_count", "year", "house_id", "household_id", "resident_id", "party_branch_id", "group_id"})
        if (f == w) return true;
    return false;
}

// The household a resident row belongs to: found (and moved into the row's group), made from the
// row's household number, or none.
Json resident_household(db::Connection& conn, const Json& row) {
    const auto group = ensure_group_id(conn, row_text(row, "group_name"));
    // A household that is found is moved when the row names a group and it has none or another
    // one. The explicit IS NULL matters because <> is not true for NULL.
    if (const auto found = resolve_household(conn, row)) {
        if (group)
            conn.execute("UPDATE households SET group_id=%s WHERE id=%s AND (group_id IS NULL OR group_id<>%s)",
                         {*group, *found, *group});
        return *found;
    }
    const std::string no = row_text(row, "household_no");
    if (no.empty()) return nullptr;
    // A new household gets a head from the first of these that is filled: the resident's name, the
    // row's head_name, or the household number itself.
    std::string head = row_text(row, "name");
    if (head.empty()) head = row_text(row, "head_name");
    if (head.empty()) head = no;
    return conn
        .execute("INSERT INTO households(household_no, head_name, group_id, remark) VALUES(%s,%s,%s,'')",
                 {no, head, opt(group)})
        .lastrowid;
}

std::string party_status(const std::string& text) {
    // An empty status counts as full membership, and wording outside these short forms is stored
    // as it is.
    if (text.empty() || text == "正式") return "正式党员";
    if (text == "预备") return "预备党员";
    if (text == "积极分子" || text == "发展对象") return "入党积极分子";
    return text;
}

Json party_branch_id(db::Connection& conn, const std::string& name) {
    // With several branches of one name the lowest id is used, so repeated rows settle on the same
    // branch.
    const Json id = conn.fetch_value("SELECT id FROM party_branches WHERE name=%s ORDER BY id LIMIT 1", {name});
    if (!id.is_null()) return id;
    return conn.execute("INSERT INTO party_branches(name) VALUES(%s)", {name}).lastrowid;
}

// The row as it is written: persons and households found, groups, households and branches made,
// values read as their columns hold them. Throws RowFailure with the reason.
Json normalize(db::Connection& conn, const ImportKind& kind, Json row) {
    // The row is a copy, so the caller's record stays as the file gave it. Lookups come first
    // because they read the cells as texts; the loop at the end converts the values to what the
    // columns hold.
    if (person_list(kind) || is(kind, "residents")) {
        const BenefitPerson who = resolve_resident(conn, row);
        if (who.id) {
            row["resident_id"] = *who.id;
            // Stored details only fill gaps: a name or card number given in the file is kept even
            // when a resident was matched.
            if (row_text(row, "name").empty()) row["name"] = who.name;
            if (row_text(row, "id_card").empty()) row["id_card"] = who.id_card;
        } else if (row_text(row, "name").empty()) {
            // Without a match, the first filled one of these columns stands in for the missing
            // name.
            for (const char* key : {"head_name", "household_name", "planter_name"})
                if (const auto t = row_text(row, key); !t.empty()) {
                    row["name"] = t;
                    break;
                }
        }
        if (person_list(kind) && row_text(row, "name").empty()) throw RowFailure("缺少姓名，且无法从身份证匹配居民");
    }
    if (is(kind, "dibao_households") || is(kind, "tekun_households") || is(kind, "farm_subsidies") ||
        is(kind, "head_onecards"))
        if (const auto household = resolve_household(conn, row)) row["household_id"] = *household;
    if (is(kind, "households")) {
        // Set only when the row names a group; otherwise a group_id already in the row is kept.
        if (const auto group = ensure_group_id(conn, row_text(row, "group_name"))) row["group_id"] = *group;
        row["is_vacant"] = parse_yes_no(row_text(row, "is_vacant"));
        row["is_separated"] = parse_yes_no(row_text(row, "is_separated"));
    }
    if (is(kind, "party_members")) {
        row["party_status"] = party_status(row_text(row, "party_status"));
        if (const auto branch = row_text(row, "party_branch"); !branch.empty())
            row["party_branch_id"] = party_branch_id(conn, branch);
    }
    if (is(kind, "veterans")) {
        const auto status = row_text(row, "service_status");
        // Everything but the two spellings of active service, an empty cell included, is stored as
        // "退役军人".
        row["service_status"] = status == "现役" || status == "现役军人" ? "现役军人" : "退役军人";
    }
    if (is(kind, "head_onecards")) {
        // card_no is preferred and bank_account is the fallback; both columns then get the same
        // number, so they agree whichever one the file filled in.
        std::string account = row_text(row, "card_no");
        if (account.empty()) account = row_text(row, "bank_account");
        row["card_no"] = account;
        row["bank_account"] = account;
        const auto status = row_text(row, "status");
        row["status"] = status.empty() ? "正常" : status == "未发卡" ? "未登记" : status;
    }
    if (is(kind, "residents")) {
        row["gender"] = import_gender(row_text(row, "gender"));
        row["life_status"] = import_life_status(row_text(row, "life_status"));
        // Comes after the resident lookup above, so a name filled in from a stored resident can
        // serve as the head of a new household.
        row["household_id"] = resident_household(conn, row);
    }
    // Runs last so that ids set above pass through the same conversion. Only values change here;
    // adding a key to the row inside this loop could invalidate the iteration.
    for (auto& [field, value] : row.items()) {
        if (ends_with(field, "date")) {
            // An unreadable date becomes null and the row is still written, whereas the plain
            // import refuses such a row.
            const auto d = read_date(value);
            value = d ? Json(*d) : Json(nullptr);
        } else if (decimal_field(field)) {
            value = read_decimal(value).value_or(0.0);
        } else if (whole_field(field)) {
            const auto n = read_whole(value).value_or(0);
            // Zero and unreadable text are treated alike: in household_id both give null, meaning
            // no link, while in year both give 0.
            value = n == 0 && ends_with(field, "_id") ? Json(nullptr) : Json(n);
        }
    }
    return row;
}

void check_row(const ImportKind& kind, const Json& row) {
    if (is(kind, "residents") && row_text(row, "name").empty()) throw RowFailure("缺少姓名");
    // Works on the normalized row: a matched resident is enough by itself, while an unmatched
    // person needs both a name and a card number.
    if (person_list(kind) && row_value(row, "resident_id").is_null() &&
        (row_text(row, "name").empty() || row_text(row, "id_card").empty()))
        throw RowFailure("缺少姓名或身份证，且未匹配到居民");
    if (is(kind, "houses") && row_text(row, "building").empty() && row_text(row, "address").empty())
        throw RowFailure("楼栋或地址至少填一项");
    if (is(kind, "households") && row_text(row, "head_name").empty()) throw RowFailure("缺少户主姓名");
}

std::int64_t insert_row(db::Connection& conn, const ImportKind& kind, const Json& row) {
    std::string columns, marks;
    db::Params values;
    for (const char* column : kind.insert_columns) {
        const std::string_view c = column;
        const bool named = c == "name" || c == "head_name" || c == "household_name";
        // A column the row lacks is left out of the statement, so the database applies its
        // default. The three name columns are listed regardless.
        if (!row.contains(column) && !named) continue;
        columns += (columns.empty() ? "" : ", ") + std::string(column);
        marks += marks.empty() ? "%s" : ",%s";
        // Names, marks and values grow together and must stay in step. For building and room_no
        // the statement lists "building, room_no" with "%s,%s" and two values in that order; cell
        // contents travel only as parameters.
        values.push_back(row_value(row, column));
    }
    return conn.execute(std::string("INSERT INTO ") + kind.table + "(" + columns + ") VALUES(" + marks + ")", values)
        .lastrowid;
}

// Empties what the replace of `kind` empties; gives the number of rows deleted from its own table.
std::int64_t empty_tables(db::Connection& conn, const ImportKind& kind, const std::vector<std::int64_t>& years) {
    // Only the years named in the file are deleted, and other years stay. The list cannot be empty
    // here, because required_years has refused a file without years; an empty IN list would be a
    // syntax error on MySQL.
    if (is(kind, "farm_subsidies"))
        return conn.execute("DELETE FROM farm_subsidies WHERE year IN (" + placeholders(years.size()) + ")",
                            db::Params(years.begin(), years.end()))
            .rowcount;
    // Replacing the residents also empties the three person lists, before the residents themselves
    // are deleted at the end.
    if (is(kind, "residents"))
        for (const char* table : {"veterans", "party_members", "disabled_persons"})
            conn.execute(std::string("DELETE FROM ") + table);
    if (is(kind, "households")) {
        for (const char* table : {"dibao_households", "tekun_households", "head_onecards"})
            conn.execute(std::string("DELETE FROM ") + table);
        // Residents outlive a replace of the households, so their links are cleared before the
        // households they point to are deleted.
        conn.execute("UPDATE residents SET household_id=NULL WHERE household_id IS NOT NULL");
    }
    return conn.execute(std::string("DELETE FROM ") + kind.table).rowcount;
}

// Ends the periods of the kind's benefit type whose person the file no longer names.
void close_uncovered(db::Connection& conn, const ImportKind& kind, const std::vector<Json>& rows,
                     const std::vector<std::int64_t>& years) {
    // Kinds without a benefit type have no periods to end.
    const auto type = list_benefit_type(kind.kind);
    if (!type) return;
    const bool farm = is(kind, "farm_subsidies");
    std::set<std::string> covered;
    for (const auto& row : rows) {
        const std::string card = row_text(row, "id_card");
        // A row without a card number covers nobody, as the card number is the key by which people
        // are compared.
        if (card.empty()) continue;
        const auto year = read_whole(row_value(row, "year")).value_or(0);
        // Farm subsidies are compared per person and year: a row for 2024 gives the key card|2024,
        // which does not cover the same person for 2023. Other kinds use the card number alone.
        covered.insert(farm && year != 0 ? card + "|" + std::to_string(year) : card);
    }
    if (farm)
        for (const auto year : years) close_open_benefits(conn, *type, year, &covered);
    else
        close_open_benefits(conn, *type, std::nullopt, &covered);
}

// One transaction on both backends, taken with the locks under which the register's forms check
// a new ID-card or household number before writing it (the replace writes both; on SQLite the
// transaction's write lock is already all of them).
void begin_replace(db::Connection& conn, const ImportKind& kind) {
    if (!conn.is_sqlite()) {
        // Taken in the same order as in the plain import, ID-card lock first, so that the two
        // imports cannot each hold the lock the other waits for. Any waiting happens before the
        // transaction begins.
        if (is(kind, "residents")) conn.lock_for_write(kResidentIdCardLock);
        if (is(kind, "residents") || is(kind, "households")) conn.lock_for_write(kHouseholdNoLock);
    }
    db::begin_transaction(conn);
}

std::string reason_of(const std::exception& e) {
    if (const auto* h = dynamic_cast<const HttpError*>(&e)) return value_text(h->detail());
    return e.what();
}

Reply replace_route(const Services& s, Request& rq) {
    const Json user = s.require_write(rq);
    const std::string_view upload = upload_bytes(rq);
    const ImportKind* found = import_kind(rq.path_text("kind"));
    if (!found) throw HttpError(400, "不支持的导入类型");
    const ImportKind& kind = *found;
    // The file is opened, its sheet and header recognised and its years checked before the
    // connection is taken, so a file refused here leaves the stored data untouched.
    const xlsx::Workbook book = open_workbook(upload);
    const ImportRows file = import_rows(book, kind);
    if (file.size() == 0) throw HttpError(400, "文件无有效数据行");
    // For other kinds the list stays empty, and the answer then has an empty years array.
    const std::vector<std::int64_t> years =
        is(kind, "farm_subsidies") ? required_years(file) : std::vector<std::int64_t>{};
    std::vector<Json> rows;
    rows.reserve(file.size());
    for (std::size_t i = 0; i < file.size(); ++i) rows.push_back(file.record(i));

    std::int64_t deleted = 0, created = 0;
    std::vector<std::string> errors;
    {
        auto block = s.db();
        auto& conn = block.conn();
        begin_replace(conn, kind);
        close_uncovered(conn, kind, rows, years);
        // Must come before the loop: emptying the tables later would delete the rows just written.
        deleted = empty_tables(conn, kind, years);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            Json row;
            std::int64_t id = 0;
            // Opened before normalize, which can already insert groups, households and branches; a
            // rollback then undoes those along with the row.
            db::Savepoint row_step(conn);
            try {
                row = normalize(conn, kind, rows[i]);
                check_row(kind, row);
                id = insert_row(conn, kind, row);
            } catch (const std::exception& e) {
                row_step.rollback();
                // The number counts data rows after blank and example rows were dropped, not rows
                // of the sheet: the first data row is "第1行" even if it lies on the sheet's third
                // row.
                errors.push_back("第" + std::to_string(i + 1) + "行：" + reason_of(e));
                continue;
            }
            // Released before the periods are attempted, so that a failure there can undo only the
            // periods and not the row.
            row_step.release();
            ++created;
            db::Savepoint periods_step(conn);
            try {
                // The last argument ties the periods to the row that caused them: table
                // farm_subsidies and id 17 give "farm_subsidies:17".
                open_benefit_from_row(conn, kind.kind, row, std::string(kind.table) + ":" + std::to_string(id));
                periods_step.release();
            } catch (const std::exception&) {
                periods_step.rollback();  // the row stays written; only its periods are missing
            }
        }
    }
    s.write_log(user, "import", kind.kind, nullptr,
                "replace deleted=" + std::to_string(deleted) + " created=" + std::to_string(created) +
                    " errors=" + std::to_string(errors.size()) + " years=[" + years_text(years, ", ") + "]");
    // Cut only after the log entry has been written: 120 failed rows are logged as errors=120,
    // while the answer lists the first 50.
    if (errors.size() > kMaxErrors) errors.resize(kMaxErrors);
    return Json{{"ok", true}, {"kind", kind.kind}, {"deleted", deleted}, {"created", created},
                {"errors", errors}, {"years", years}};
}

}  // namespace

void register_replace_import(App& app, const Services& s) {
    // The handler refers to the services without owning them, so they must live as long as the app
    // can call this route.
    app.post("/api/import/replace/{kind}", [&s](Request& rq) { return replace_route(s, rq); });
}

}  // namespace vamor::api
