/*
 * Serves five registers of the same shape, described by data and handled by one set of list, add,
 * update and delete functions. civil_meta gives each register's table, searched columns and stored
 * fields; the CREATE TABLE statements, the handlers' SQL and the routes all follow from it. A
 * write is parsed into a record, its ID-card number is normalized, and it is stored inside a
 * database block; the operation log is written once that block has ended. Registration also brings
 * in the routes of the certificate archive.
 */
#include "api/households_residents/civil_affairs_lists.hpp"

#include "api/households_residents/certificate_archive.hpp"
#include "api/households_residents/special_list_query.hpp"

namespace vamor::api {
namespace {

using F = FieldKind;

// One model serves the four resident lists; each stores only its own fields. Text widths are
// those of the columns, so that both backends refuse the same input.

const InputModel CivilResidentIn{"CivilResidentIn",
                                 {{"resident_id", F::link_id, nullptr},
                                  {"name", F::text, "", 50},
                                  {"id_card", F::text, "", 32},
                                  {"phone", F::text, "", 32},
                                  {"gender", F::text, "未知", 10},
                                  {"certificate_no", F::text, "", 64},
                                  {"cert_date", F::date, nullptr},
                                  {"reason", F::text, "", 255},
                                  {"guardian", F::text, "", 64},
                                  {"care_level", F::text, "", 32},
                                  {"care_info", F::text, "", 255},
                                  {"address", F::text, "", 255},
                                  {"remark", F::text, "", 255}}};

// Used by the register that links to a household. Its person is the head, so head_name stands
// where the resident model has name.
const InputModel CivilHouseholdIn{"CivilHouseholdIn",
                                  {{"household_id", F::link_id, nullptr},
                                   {"head_name", F::text, "", 50},
                                   {"id_card", F::text, "", 32},
                                   {"phone", F::text, "", 32},
                                   {"cert_date", F::date, nullptr},
                                   {"address", F::text, "", 255},
                                   {"remark", F::text, "", 255}}};

// Builds a description from the parts in which the registers differ. The name in `kind` serves as
// table name, route segment and log type at once and is pasted into SQL, so it must be a fixed
// plain identifier. The link selects the input model and the field that names the person. The
// model is held by pointer, which works because both models live as long as the program.
SpecialKind civil_kind(const char* kind, const char* label, ListLink link, std::vector<std::string> search,
                       std::vector<std::string> fields) {
    SpecialKind k;
    k.kind = kind;
    k.table = kind;
    k.label = label;
    k.search = std::move(search);
    k.model = link == ListLink::resident ? &CivilResidentIn : &CivilHouseholdIn;
    k.fields = std::move(fields);
    k.detail_field = link == ListLink::resident ? "name" : "head_name";
    k.link = link;
    k.civil = true;
    return k;
}

// Built on the first call and kept from then on. In each entry the first list holds the searched
// columns and the second the stored ones. A searched column must also be stored, or the table will
// not have it, and each stored field needs an entry in kColumnTypes.
const std::vector<SpecialKind>& civil_meta() {
    static const std::vector<SpecialKind> kinds{
        civil_kind(
            "only_children", "独生子女", ListLink::resident, {"name", "id_card", "phone", "certificate_no", "address"},
            {"resident_id", "name", "id_card", "phone", "gender", "certificate_no", "cert_date", "address", "remark"}),
        civil_kind("two_daughter_households", "二女户", ListLink::household,
                   {"head_name", "id_card", "phone", "address"},
                   {"household_id", "head_name", "id_card", "phone", "cert_date", "address", "remark"}),
        civil_kind("unsupported_children", "事实无人抚养", ListLink::resident,
                   {"name", "id_card", "phone", "reason", "guardian", "address"},
                   {"resident_id", "name", "id_card", "phone", "gender", "reason", "guardian", "cert_date", "address",
                    "remark"}),
        civil_kind("shidu_elderly", "失独老人", ListLink::resident, {"name", "id_card", "phone", "address"},
                   {"resident_id", "name", "id_card", "phone", "gender", "cert_date", "address", "remark"}),
        civil_kind("shinen_elderly", "失能老人", ListLink::resident,
                   {"name", "id_card", "phone", "care_level", "address"},
                   {"resident_id", "name", "id_card", "phone", "gender", "care_level", "care_info", "cert_date",
                    "address", "remark"}),
    };
    return kinds;
}

struct ColumnType {
    const char* name;
    const char* mysql;
    const char* sqlite;
};

// One definition per column name, shared by the registers that have the column. The VARCHAR widths
// repeat the limits of the input models, so change both together. SQLite's TEXT enforces no width,
// which leaves the model as the only limit there.
constexpr ColumnType kColumnTypes[] = {
    {"resident_id", "INT UNSIGNED NULL", "INTEGER"},
    {"household_id", "INT UNSIGNED NULL", "INTEGER"},
    {"name", "VARCHAR(50) NOT NULL DEFAULT ''", "TEXT NOT NULL DEFAULT ''"},
    {"head_name", "VARCHAR(50) NOT NULL DEFAULT ''", "TEXT NOT NULL DEFAULT ''"},
    {"id_card", "VARCHAR(32) NOT NULL DEFAULT ''", "TEXT NOT NULL DEFAULT ''"},
    {"phone", "VARCHAR(32) NOT NULL DEFAULT ''", "TEXT NOT NULL DEFAULT ''"},
    {"gender", "VARCHAR(10) NOT NULL DEFAULT '未知'", "TEXT NOT NULL DEFAULT '未知'"},
    {"certificate_no", "VARCHAR(64) NOT NULL DEFAULT ''", "TEXT NOT NULL DEFAULT ''"},
    {"reason", "VARCHAR(255) NOT NULL DEFAULT ''", "TEXT NOT NULL DEFAULT ''"},
    {"guardian", "VARCHAR(64) NOT NULL DEFAULT ''", "TEXT NOT NULL DEFAULT ''"},
    {"care_level", "VARCHAR(32) NOT NULL DEFAULT ''", "TEXT NOT NULL DEFAULT ''"},
    {"care_info", "VARCHAR(255) NOT NULL DEFAULT ''", "TEXT NOT NULL DEFAULT ''"},
    {"cert_date", "DATE NULL", "TEXT NULL"},
    {"address", "VARCHAR(255) NOT NULL DEFAULT ''", "TEXT NOT NULL DEFAULT ''"},
    {"remark", "VARCHAR(255) NOT NULL DEFAULT ''", "TEXT NOT NULL DEFAULT ''"},
};

// Throws for a name without an entry, so a register with an undefined field fails in the schema
// step instead of getting a table that lacks the column.
const ColumnType& column_type(const std::string& name) {
    for (const auto& c : kColumnTypes)
        if (name == c.name) return c;
    throw std::logic_error("no column type for " + name);
}

// Writes the statement from the field list, in its order: for two_daughter_households on SQLite
// the id is followed by "household_id INTEGER", then head_name and the rest. An existing table is
// left as it is, so a field added to a register later does not reach databases that already have
// the table.
std::string create_table_sql(const SpecialKind& kind, bool sqlite) {
    std::string sql = "CREATE TABLE IF NOT EXISTS " + kind.table +
                      (sqlite ? " (id INTEGER PRIMARY KEY AUTOINCREMENT" : " (id INT UNSIGNED NOT NULL AUTO_INCREMENT");
    for (const auto& field : kind.fields) {
        const auto& type = column_type(field);
        sql += ", " + field + " " + (sqlite ? type.sqlite : type.mysql);
    }
    if (sqlite)  // SQLite's CURRENT_TIMESTAMP is UTC; the system's time stamps are local time
        return sql +
               ", created_at TEXT DEFAULT (datetime('now','localtime')), "
               "updated_at TEXT DEFAULT (datetime('now','localtime')))";
    // In MySQL the table itself admits one row per resident or household. Rows without a link can
    // still be many, because a unique key there accepts repeated nulls.
    const bool resident = kind.link == ListLink::resident;
    return sql +
           ", created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP, "
           "updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP, PRIMARY KEY (id), " +
           (resident ? "UNIQUE KEY uk_resident (resident_id)" : "UNIQUE KEY uk_household (household_id)") +
           ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4";
}

// The schema step of the five tables; idempotent.
void ensure_civil_tables(db::Connection& conn) {
    for (const auto& kind : civil_meta()) conn.execute(create_table_sql(kind, conn.is_sqlite()));
}

// The row's time stamps as ISO 8601 date-times ("2024-03-05T08:09:10"), whichever backend stored
// them: MySQL hands a DATETIME over as "2024-03-05 08:09:10", and SQLite keeps that text.
void iso_time_stamps(db::Row& row) {
    for (const char* key : {"created_at", "updated_at"}) {
        const auto it = row.find(key);
        if (it == row.end() || !it->is_string()) continue;
        auto& text = it->get_ref<std::string&>();
        // The length is tested first so that the positions read after it exist. A bare date, or a
        // text that already has its "T", fails the test and stays unchanged, so a second run does
        // no harm.
        const bool date_time = text.size() >= 19 && text[4] == '-' && text[7] == '-' && text[10] == ' ' &&
                               text[13] == ':' && text[16] == ':';
        if (date_time) text[10] = 'T';
    }
}

// Create and update both read their input here, so an ID-card number is stored in the same form
// whichever route wrote it. Both models have an id_card field, which is why the kind need not be
// asked.
Json read_record(const SpecialKind& kind, Request& rq) {
    Json record = parse_model(*kind.model, rq.body());
    record["id_card"] = id_card::normalize_id_card(text_value(record["id_card"]));
    return record;
}

Reply list_civil(const Services& s, const SpecialKind& kind, Request& rq) {
    const Json user = s.current_user(rq);
    const ListQuery query = read_list_query(rq);
    // Depends on the caller's rights and on the mode the page asked for. The same flag governs the
    // number search, the masking of rows and the "online" value answered, so a page learns which
    // mode it really got.
    const bool plain = s.can_see_plain(user, query.online);
    SqlWhere where;
    add_search(where, kind, query.q, plain);
    auto block = s.db();
    const ListPage page = read_list_page(block.conn(), kind, where, query);
    Json items = Json::array();
    // Each row is copied because the page is const, while the time stamps are edited in place and
    // the row is then moved on.
    for (auto row : page.rows) {
        iso_time_stamps(row);
        items.push_back(serialize_row(std::move(row), plain, kind.mask));
    }
    Json answer{{"total", page.total}, {"items", std::move(items)}, {"online", plain}};
    page.paging.tell(answer);
    return answer;
}

Reply create_civil(const Services& s, const SpecialKind& kind, Request& rq) {
    const Json user = s.require_write(rq);
    Json record = read_record(kind, rq);
    std::int64_t id = 0;
    {
        auto block = s.db();
        // The link is settled before the insert and on the same connection; if this step throws,
        // no row is added.
        link_new_row(block.conn(), kind, record);
        id = insert_row(block.conn(), kind, record);
    }
    // Reached only when the block above ended without an exception, so a failed insert leaves no
    // "create" entry. The id is declared outside the block for this use.
    s.write_log(user, "create", kind.kind, id, kind.label);
    return Json{{"id", id}};
}

// The link of a row is fixed when it is added; an update rewrites every other field, and a row
// that no longer exists is reported rather than "saved" into nothing.
Reply update_civil(const Services& s, const SpecialKind& kind, Request& rq) {
    const Json user = s.require_write(rq);
    const std::int64_t rid = rq.path_id("rid");
    const Json record = read_record(kind, rq);
    // Leaves out the link column: of the nine fields of only_children, eight are written. A link
    // sent with an update is parsed but not stored.
    std::vector<std::string> columns;
    for (const auto& field : kind.fields)
        if (field != kind.link_column()) columns.push_back(field);
    {
        auto block = s.db();
        require_row(block.conn(), kind, rid);
        update_row(block.conn(), kind, rid, record, columns);
    }
    s.write_log(user, "update", kind.kind, rid);
    return Json{{"ok", true}};
}

// Unlike the update, this does not ask whether the row exists. Deleting the same id twice removes
// nothing the second time, but is logged and answered with ok again.
Reply delete_civil(const Services& s, const SpecialKind& kind, Request& rq) {
    const Json user = s.require_write(rq);
    const std::int64_t rid = rq.path_id("rid");
    {
        auto block = s.db();
        block->execute("DELETE FROM " + kind.table + " WHERE id=%s", {rid});
    }
    s.write_log(user, "delete", kind.kind, rid);
    return Json{{"ok", true}};
}

}  // namespace

void register_civil_affairs_lists(App& app, const Services& s) {
    // One step covers all five tables, so it is added once, outside the loop.
    s.add_schema_step("civil_affairs_tables", ensure_civil_tables);
    for (const auto& meta : civil_meta()) {
        SPECIAL.add(meta);
        // The entry must be added before it can be looked up. The handlers capture the result by
        // value, because the local variable ends with each turn of the loop. For only_children the
        // routes become /api/only_children and /api/only_children/{rid}.
        const auto kind = SPECIAL.find(meta.kind);
        const std::string base = "/api/" + meta.kind;
        app.get(base, [&s, kind](Request& rq) { return list_civil(s, *kind, rq); });
        app.post(base, [&s, kind](Request& rq) { return create_civil(s, *kind, rq); });
        app.put(base + "/{rid}", [&s, kind](Request& rq) { return update_civil(s, *kind, rq); });
        app.del(base + "/{rid}", [&s, kind](Request& rq) { return delete_civil(s, *kind, rq); });
    }
    register_certificate_archive(app, s);
}

}  // namespace vamor::api
