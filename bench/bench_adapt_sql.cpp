// What the SQLite dialect rewriter costs next to the statements it prepares. adapt_sql runs on every
// statement of the service; the aim is well under a microsecond for an ordinary statement and
// under 2% of a typical indexed SELECT on a table of 50,000 rows (compare BM_AdaptSql/plain_select
// with BM_SqliteIndexedSelect/*).
#include "api/storage/sql_adapt.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

namespace {

using vamor::db::adapt_sql;

// Each iteration pays for the rewrite and for building and freeing the result string, as a caller
// would.
void BM_AdaptSql(benchmark::State& state, const std::string& sql) {
    for (auto _ : state) {
        std::string out = adapt_sql(sql);
        benchmark::DoNotOptimize(out.data());
    }
    // Throughput counts the bytes of the input, not of the rewritten text, so short and long
    // statements compare per byte read.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(sql.size()));
}

const std::string kPlainSelect =
    "SELECT r.id, r.name, r.id_card, r.relation, r.phone, h.household_no, h.group_name "
    "FROM residents r JOIN households h ON h.id = r.household_id "
    "WHERE r.household_id = %s AND r.is_deleted = 0 ORDER BY r.id LIMIT %s OFFSET %s";
// In MySQL FIELD gives 1 for the listed relation and 0 for any other, so DESC puts the head of the
// household first.
const std::string kFieldOrder =
    "SELECT id, name, relation FROM residents WHERE household_id = %s ORDER BY FIELD(relation,'户主') DESC, id";
// Here the four listed states sort as 1 to 4, and an unlisted one as 0, ahead of them.
const std::string kFieldStatus =
    "SELECT id, card_no, st FROM cards WHERE village_id = %s ORDER BY FIELD(st,'正常','未登记','挂失','注销'), st";
const std::string kSettingsUpsert =
    "INSERT INTO app_settings(k, v) VALUES(%s,%s) ON DUPLICATE KEY UPDATE v=VALUES(v)";
const std::string kGroupConcat =
    "SELECT household_id, GROUP_CONCAT(planter_name ORDER BY id SEPARATOR '、') AS planters "
    "FROM plantings WHERE year = %s GROUP BY household_id";
// The cast sorts group names by their leading number, so that "2组" comes before "10组".
const std::string kGroupConcatDistinct =
    "SELECT GROUP_CONCAT(DISTINCT p.group_name ORDER BY CAST(p.group_name AS UNSIGNED), p.group_name "
    "SEPARATOR '、') AS groups FROM plantings p WHERE p.year = %s";
const std::string kShowColumns = "SHOW COLUMNS FROM households LIKE 'land_area'";

// About 4 KB: a wide export query, plain (only the %s pass applies) or with every rule's trigger.
std::string long_statement(bool with_rules) {
    std::string sql = "SELECT ";
    // The size is tested before each column, so the list ends with the first column that reaches
    // 3000 bytes. The filters below fill up to 4000 in the same way, and the tail comes on top.
    for (int i = 0; sql.size() < 3000; ++i) {
        if (i) sql += ", ";
        sql += "IFNULL(r.column_" + std::to_string(i) + ", '') AS col_" + std::to_string(i);
    }
    // WHERE 1=1 lets every generated filter start with AND, the first one included.
    sql += " FROM residents r LEFT JOIN households h ON h.id = r.household_id WHERE 1=1";
    for (int i = 0; sql.size() < 4000; ++i) sql += " AND r.filter_" + std::to_string(i) + " = %s";
    // The two variants differ only in this tail, so the gap between their timings is about what
    // the extra rules cost.
    if (with_rules) {
        sql += " AND CHAR_LENGTH(r.name) > 1 ORDER BY FIELD(r.relation,'户主','配偶','子','女') DESC, "
               "CAST(h.group_name AS UNSIGNED), r.id";
    } else {
        sql += " ORDER BY r.household_id, r.id";
    }
    return sql;
}
const std::string kLongPlain = long_statement(false);
const std::string kLongRules = long_statement(true);

BENCHMARK_CAPTURE(BM_AdaptSql, plain_select, kPlainSelect);
BENCHMARK_CAPTURE(BM_AdaptSql, field_head_first, kFieldOrder);
BENCHMARK_CAPTURE(BM_AdaptSql, field_card_status, kFieldStatus);
BENCHMARK_CAPTURE(BM_AdaptSql, settings_upsert, kSettingsUpsert);
BENCHMARK_CAPTURE(BM_AdaptSql, group_concat_separator, kGroupConcat);
BENCHMARK_CAPTURE(BM_AdaptSql, group_concat_distinct, kGroupConcatDistinct);
BENCHMARK_CAPTURE(BM_AdaptSql, show_columns_like, kShowColumns);
BENCHMARK_CAPTURE(BM_AdaptSql, long_4k_plain, kLongPlain);
BENCHMARK_CAPTURE(BM_AdaptSql, long_4k_with_rules, kLongRules);

// ---- the statement itself --------------------------------------------------------------------

void check(int rc, sqlite3* db, const char* what) {
    // One test serves all calls: open and prepare succeed with SQLITE_OK, a step with SQLITE_ROW
    // or SQLITE_DONE.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// A temporary SQLite file with 50,000 residents in 12,500 households, opened as the service opens
// its connections (WAL, synchronous NORMAL); removed at exit.
class ResidentsDb {
public:
    // Four residents share a household, so keep this a multiple of 4 or the last household comes
    // out short.
    static constexpr int kRows = 50'000;

    ResidentsDb() {
        // A writable array, since mkdtemp puts the final name into it.
        char tmpl[] = "/tmp/vamor_bench_XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
        dir_ = tmpl;
        check(sqlite3_open((dir_ / "bench.db").c_str(), &db_), db_, "open");
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        exec("CREATE TABLE residents(id INTEGER PRIMARY KEY AUTOINCREMENT, household_id INTEGER NOT NULL, "
             "name TEXT NOT NULL, id_card TEXT UNIQUE, relation TEXT, phone TEXT, group_name TEXT, "
             "is_deleted INTEGER NOT NULL DEFAULT 0, created_at TEXT)");
        // Serves the lookup by household; the one by id_card uses the index that its UNIQUE
        // constraint creates.
        exec("CREATE INDEX idx_residents_household ON residents(household_id)");
        // One transaction for all rows; without it every insert would be a commit of its own.
        exec("BEGIN");
        sqlite3_stmt* ins = nullptr;
        check(sqlite3_prepare_v2(db_,
                                 adapt_sql("INSERT INTO residents(household_id, name, id_card, relation, phone, "
                                           "group_name, created_at) VALUES(%s,%s,%s,%s,%s,%s,%s)")
                                     .c_str(),
                                 -1, &ins, nullptr),
              db_, "prepare insert");
        static const char* kRelations[] = {"户主", "配偶", "子", "女"};
        char card[32], phone[16], name[32], group[16];
        for (int i = 0; i < kRows; ++i) {
            // 18 characters, different for every i as UNIQUE demands: i = 7 gives
            // "430100000000000007". The lookup benchmark builds its keys with the same format.
            std::snprintf(card, sizeof card, "4301%014d", i);
            std::snprintf(phone, sizeof phone, "138%08d", i);
            std::snprintf(name, sizeof name, "村民%d", i);
            std::snprintf(group, sizeof group, "%d组", 1 + i % 12);
            // Rows 0 to 3 go to household 1, and the last row, 49999, to household 12500.
            sqlite3_bind_int(ins, 1, 1 + i / 4);
            // SQLITE_TRANSIENT makes SQLite copy the text, as the next round overwrites the
            // buffer; the literals can be bound as SQLITE_STATIC.
            sqlite3_bind_text(ins, 2, name, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 3, card, -1, SQLITE_TRANSIENT);
            // Within a household the index runs 0, 3, 2, 1, so each relation occurs once.
            sqlite3_bind_text(ins, 4, kRelations[(i * 7) % 4], -1, SQLITE_STATIC);
            sqlite3_bind_text(ins, 5, phone, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 6, group, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 7, "2024-01-01 08:00:00", -1, SQLITE_STATIC);
            check(sqlite3_step(ins), db_, "insert");
            // A stepped statement must be reset before it takes new bindings.
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        exec("COMMIT");
        // Gathers index statistics for the query planner once the rows are in.
        exec("ANALYZE");
    }
    // Closes the database before its directory goes, together with any WAL files in it. The
    // error_code overload keeps a failed removal from throwing out of a destructor.
    ~ResidentsDb() {
        sqlite3_close(db_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    ResidentsDb(const ResidentsDb&) = delete;
    ResidentsDb& operator=(const ResidentsDb&) = delete;

    sqlite3* db() const { return db_; }

    // Built at the first call and shared by all lookup benchmarks, so a run filtered to
    // BM_AdaptSql does not pay for filling the table.
    static ResidentsDb& get() {
        static ResidentsDb instance;
        return instance;
    }

private:
    void exec(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            // Copied before sqlite3_free, as the message belongs to SQLite's allocator.
            std::string msg = err ? err : "?";
            sqlite3_free(err);
            throw std::runtime_error(msg);
        }
    }

    std::filesystem::path dir_;
    sqlite3* db_ = nullptr;
};

// One statement as the service runs it: prepare (every request prepares afresh), bind, step through
// the rows reading every column, finalize. With `adapt` the rewrite is part of the loop.
enum class Lookup { ByHousehold, ByIdCard };

// The database is fetched ahead of the timed loop, so filling it is not measured. Comparing a
// benchmark with its _with_adapt twin shows the share of the rewrite.
void BM_SqliteIndexedSelect(benchmark::State& state, Lookup lookup, bool adapt) {
    sqlite3* db = ResidentsDb::get().db();
    const std::string mysql_sql =
        lookup == Lookup::ByHousehold
            ? "SELECT id, household_id, name, id_card, relation, phone, group_name FROM residents "
              "WHERE household_id = %s AND is_deleted = 0 ORDER BY id"
            : "SELECT id, household_id, name, id_card, relation, phone, group_name FROM residents "
              "WHERE id_card = %s";
    const std::string prepared = adapt_sql(mysql_sql);
    char card[32];
    int64_t rows = 0;
    int i = 0;
    for (auto _ : state) {
        // Without `adapt` this still copies the prepared text, so the difference between twins is
        // the rewrite less one string copy.
        const std::string sql = adapt ? adapt_sql(mysql_sql) : prepared;
        sqlite3_stmt* st = nullptr;
        check(sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr), db, "prepare");
        // Scatters the lookups over the table in a repeatable order: 0, 1, 7920, 18481 and so on.
        // The largest product, 49999 * 7919, is about 396 million and fits an int.
        i = (i * 7919 + 1) % ResidentsDb::kRows;
        if (lookup == Lookup::ByHousehold) {
            // The same mapping as at the insert, so the household exists: i = 7920 asks for
            // household 1981.
            sqlite3_bind_int(st, 1, 1 + i / 4);
        } else {
            std::snprintf(card, sizeof card, "4301%014d", i);
            // No copy is needed: card outlives the statement and is rewritten only after the
            // finalize.
            sqlite3_bind_text(st, 1, card, -1, SQLITE_STATIC);
        }
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            // Reading every column as text includes the conversion of the integer ones.
            for (int c = 0; c < sqlite3_column_count(st); ++c)
                benchmark::DoNotOptimize(sqlite3_column_text(st, c));
            ++rows;
        }
        // The loop ends on SQLITE_DONE or on an error; only the error throws.
        check(rc, db, "step");
        sqlite3_finalize(st);
    }
    // Shows that the lookups hit: 4 rows are expected by household and 1 by id_card.
    state.counters["rows_per_stmt"] =
        benchmark::Counter(static_cast<double>(rows) / static_cast<double>(state.iterations()));
}

BENCHMARK_CAPTURE(BM_SqliteIndexedSelect, by_household, Lookup::ByHousehold, false);
BENCHMARK_CAPTURE(BM_SqliteIndexedSelect, by_household_with_adapt, Lookup::ByHousehold, true);
BENCHMARK_CAPTURE(BM_SqliteIndexedSelect, by_id_card, Lookup::ByIdCard, false);
BENCHMARK_CAPTURE(BM_SqliteIndexedSelect, by_id_card_with_adapt, Lookup::ByIdCard, true);

}  // namespace

BENCHMARK_MAIN();
