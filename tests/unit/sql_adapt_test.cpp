// The SQLite rewriter of MySQL-dialect statements: each rule as input -> output, then
// a few rewritten statements run on a real SQLite database through the C API.
#include "api/storage/sql_adapt.hpp"

#include <sqlite3.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vamor::db {
namespace {

// Row of a rewrite table. The name becomes part of the gtest test name, so it must be unique
// within its table and hold only letters, digits and underscores. All three pointers refer to
// string literals, so nothing is owned or freed.
struct Case {
    const char* name;
    const char* in;
    const char* out;
};

// gtest finds this by argument-dependent lookup when it prints the parameter of a failed test.
// Without it the report shows the raw bytes of the struct, which are just pointer values.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

// One fixture serves all the tables: each INSTANTIATE_TEST_SUITE_P below feeds its rows to the
// same TEST_P, so a new rule needs only a table and an instantiation.
class AdaptSql : public ::testing::TestWithParam<Case> {};

// Every row passes through the complete adapt_sql, not just the step its table is named after.
// That is why expected texts in the tables for other steps already have ? where the input has %s.
TEST_P(AdaptSql, Rewrites) {
    const Case& c = GetParam();
    EXPECT_EQ(adapt_sql(c.in), c.out) << "input: " << c.in;
}

// ---- step 1: SHOW COLUMNS ------------------------------------------------------------------
const Case kShowColumns[] = {
    {"show_like", "SHOW COLUMNS FROM households LIKE 'land_area'",
     "SELECT name AS Field FROM pragma_table_info('households') WHERE name='land_area'"},
    {"show_all", "SHOW COLUMNS FROM veterans", "SELECT name AS Field FROM pragma_table_info('veterans')"},
    {"show_backticks_case_blanks", "  show\tcolumns\n from `residents`   like '%s_x'  \n",
     // final: the LIKE text is compared for equality and %s is not touched
     "SELECT name AS Field FROM pragma_table_info('residents') WHERE name='%s_x'"},
    {"show_backticks_no_like", "Show Columns From `t1`", "SELECT name AS Field FROM pragma_table_info('t1')"},
    {"show_like_chinese_text", "SHOW COLUMNS FROM t LIKE '备注'",
     "SELECT name AS Field FROM pragma_table_info('t') WHERE name='备注'"},
    {"show_trailing_semicolon_not_matched", "SHOW COLUMNS FROM t;", "SHOW COLUMNS FROM t;"},
    {"show_tables_passes", "SHOW TABLES", "SHOW TABLES"},
    {"show_columns_with_extra_passes", "SHOW COLUMNS FROM t WHERE x=%s", "SHOW COLUMNS FROM t WHERE x=?"},
};
// The lambda names each test after its row instead of its index. SHOW COLUMNS is matched as a
// whole statement: surrounding blanks are allowed, but a semicolon or a WHERE clause stops the
// match. Unmatched text goes on to the later steps, so x=%s still becomes x=?, whereas a match
// ends the work at once.
INSTANTIATE_TEST_SUITE_P(ShowColumns, AdaptSql, ::testing::ValuesIn(kShowColumns),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- step 2: ON DUPLICATE KEY UPDATE ---------------------------------------------------------
const Case kOnDuplicate[] = {
    {"settings_write", "INSERT INTO app_settings(k, v) VALUES(%s,%s) ON DUPLICATE KEY UPDATE v=VALUES(v)",
     "INSERT INTO app_settings (k, v) VALUES (?,?) ON CONFLICT(k) DO UPDATE SET v=excluded.v"},
    {"backticks_case_linebreaks",
     "insert into `app_settings` (`k`,`v` , `updated_at`)\n values (%s, %s, %s)\n on duplicate key update\n"
     "  `v` = values( `v` ), Updated_At = VALUES(updated_at) ;; \n",
     "INSERT INTO app_settings (k, v, updated_at) VALUES (?, ?, ?) ON CONFLICT(k) DO UPDATE SET "
     "v=excluded.v, Updated_At=excluded.updated_at"},
    {"other_assignments_kept",
     "INSERT INTO counters (name, n) VALUES (%s, 1) ON DUPLICATE KEY UPDATE n = n + 1, note='x', m=VALUES(n);",
     "INSERT INTO counters (name, n) VALUES (?, 1) ON CONFLICT(name) DO UPDATE SET n = n + 1, note='x', "
     "m=excluded.n"},
    {"assignment_with_function_kept",
     "INSERT INTO t (k, v, ts) VALUES (%s, %s, %s) ON DUPLICATE KEY UPDATE ts=NOW(), v=VALUES(v)",
     "INSERT INTO t (k, v, ts) VALUES (?, ?, ?) ON CONFLICT(k) DO UPDATE SET ts=NOW(), v=excluded.v"},
    {"text_before_insert_dropped", "/* settings */ INSERT INTO s (k,v) VALUES ('a','b') ON DUPLICATE KEY UPDATE v='c'",
     "INSERT INTO s (k, v) VALUES ('a','b') ON CONFLICT(k) DO UPDATE SET v='c'"},
    {"function_in_values_unchanged",
     "INSERT INTO t (k, ts) VALUES (%s, NOW()) ON DUPLICATE KEY UPDATE ts=VALUES(ts)",
     "INSERT INTO t (k, ts) VALUES (?, NOW()) ON DUPLICATE KEY UPDATE ts=VALUES(ts)"},
    {"plain_insert_unchanged", "INSERT INTO t (k, v) VALUES (%s, %s)", "INSERT INTO t (k, v) VALUES (?, ?)"},
    {"insert_ignore_with_duplicate_not_step2",
     "INSERT IGNORE INTO t (k) VALUES (1) ON DUPLICATE KEY UPDATE k=k",
     "INSERT OR IGNORE INTO t (k) VALUES (1) ON DUPLICATE KEY UPDATE k=k"},
};
// In the rewritten rows the conflict target is the first column of the insert list: (name, n)
// gives ON CONFLICT(name). The table therefore needs a unique key on exactly that column.
// VALUES(c) turns into excluded.c and other assignments stay as written. A parenthesis inside the
// inserted values, as in NOW(), blocks the rewrite, while one in the update list does not.
INSTANTIATE_TEST_SUITE_P(OnDuplicate, AdaptSql, ::testing::ValuesIn(kOnDuplicate),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- step 3: FIELD ---------------------------------------------------------------------------
const Case kField[] = {
    {"head_first", "SELECT * FROM residents ORDER BY FIELD(relation,'户主') DESC, id",
     "SELECT * FROM residents ORDER BY (CASE relation WHEN '户主' THEN 1 ELSE 0 END) DESC, id"},
    {"card_status", "ORDER BY FIELD(st,'正常','未登记','挂失','注销'), st",
     "ORDER BY (CASE st WHEN '正常' THEN 1 WHEN '未登记' THEN 2 WHEN '挂失' THEN 3 WHEN '注销' THEN 4 ELSE 0 END), st"},
    {"case_and_blank_before_paren", "order by field (x , 'a' ,  \"b\")",
     "order by (CASE x WHEN 'a' THEN 1 WHEN \"b\" THEN 2 ELSE 0 END)"},
    {"quoted_comma", "ORDER BY FIELD(x, 'a,b', 'c')",
     "ORDER BY (CASE x WHEN 'a,b' THEN 1 WHEN 'c' THEN 2 ELSE 0 END)"},
    {"one_argument_unchanged", "ORDER BY FIELD(x)", "ORDER BY FIELD(x)"},
    {"nested_paren_unchanged", "ORDER BY FIELD(IFNULL(x,''), 'a')", "ORDER BY FIELD(IFNULL(x,''), 'a')"},
    {"repeated", "ORDER BY FIELD(a,1,2), FIELD(b,'x'), field(c,%s)",
     "ORDER BY (CASE a WHEN 1 THEN 1 WHEN 2 THEN 2 ELSE 0 END), (CASE b WHEN 'x' THEN 1 ELSE 0 END), "
     "(CASE c WHEN ? THEN 1 ELSE 0 END)"},
    {"inner_rewritten_outer_kept", "FIELD(FIELD(a,b,c), 1)", "FIELD((CASE a WHEN b THEN 1 WHEN c THEN 2 ELSE 0 END), 1)"},
    {"field_word_before_call", "FIELD FIELD(a,b)", "FIELD (CASE a WHEN b THEN 1 ELSE 0 END)"},
    {"not_a_whole_word", "SELECT myfield(a,b), field_x(a,b), field FROM t",
     "SELECT myfield(a,b), field_x(a,b), field FROM t"},
};
// Positions count from 1 and ELSE 0 covers unlisted values, so '挂失', third in the card_status
// list, gives 3. Arguments holding a parenthesis are not rewritten: in FIELD(FIELD(a,b,c), 1) only
// the inner call changes. A call with one argument has nothing to compare with and stays too.
INSTANTIATE_TEST_SUITE_P(Field, AdaptSql, ::testing::ValuesIn(kField),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- step 4: INSERT IGNORE, CHAR_LENGTH, CAST ... AS UNSIGNED --------------------------------
const Case kFuncs[] = {
    {"insert_ignore", "INSERT IGNORE INTO t(a) VALUES(%s)", "INSERT OR IGNORE INTO t(a) VALUES(?)"},
    {"insert_ignore_blanks_case", "insert\n  ignore into t(a) VALUES(1)", "INSERT OR IGNORE into t(a) VALUES(1)"},
    {"ignore_alone_unchanged", "SELECT ignore FROM t", "SELECT ignore FROM t"},
    {"char_length", "WHERE CHAR_LENGTH(name) > 2 AND char_length (x)=1",
     "WHERE length(name) > 2 AND length(x)=1"},
    {"char_length_not_word", "SELECT my_char_length(x)", "SELECT my_char_length(x)"},
    {"cast_unsigned", "ORDER BY CAST(group_name AS UNSIGNED), group_name",
     "ORDER BY CAST(group_name AS INTEGER), group_name"},
    {"cast_case_blanks", "order by cast( p.group_name   as unsigned )", "order by CAST(p.group_name AS INTEGER)"},
    {"cast_inner_paren_unchanged", "ORDER BY CAST(IFNULL(vg.name,'') AS UNSIGNED)",
     "ORDER BY CAST(IFNULL(vg.name,'') AS UNSIGNED)"},
    {"cast_signed_unchanged", "CAST(x AS SIGNED)", "CAST(x AS SIGNED)"},
    {"cast_char_unchanged", "CAST(x AS CHAR)", "CAST(x AS CHAR)"},
};
// Names match only as whole words, so my_char_length survives. The cast rule wants AS UNSIGNED and
// an operand free of parentheses; SIGNED and CHAR casts pass through. Blanks around the operand
// are removed, but the case of unrelated words such as "into" is kept.
INSTANTIATE_TEST_SUITE_P(Funcs, AdaptSql, ::testing::ValuesIn(kFuncs),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- step 5: GROUP_CONCAT --------------------------------------------------------------------
const Case kGroupConcat[] = {
    {"order_and_separator", "SELECT GROUP_CONCAT(planter_name ORDER BY id SEPARATOR '、') FROM t",
     "SELECT GROUP_CONCAT(planter_name, '、') FROM t"},
    {"distinct_other_separator",
     "SELECT GROUP_CONCAT(DISTINCT p.group_name ORDER BY CAST(p.group_name AS UNSIGNED), p.group_name "
     "SEPARATOR '、') AS groups FROM p",
     "SELECT vamor_group_concat_distinct(p.group_name, '、') AS groups FROM p"},
    {"distinct_comma_separator", "SELECT GROUP_CONCAT(DISTINCT x ORDER BY x SEPARATOR ',') FROM t",
     "SELECT GROUP_CONCAT(DISTINCT x) FROM t"},
    {"distinct_order_only", "SELECT group_concat(distinct x order by x desc) FROM t",
     "SELECT GROUP_CONCAT(distinct x) FROM t"},
    {"order_only", "SELECT GROUP_CONCAT(name ORDER BY id) FROM t", "SELECT GROUP_CONCAT(name, ',') FROM t"},
    {"separator_only", "SELECT GROUP_CONCAT(name SEPARATOR '; ') FROM t", "SELECT GROUP_CONCAT(name, '; ') FROM t"},
    {"nested_parens_and_blanks", "SELECT GROUP_CONCAT ( CONCAT(a, '-', b)  ORDER BY IFNULL(c,0)  SEPARATOR ' | ' ) x",
     "SELECT GROUP_CONCAT(CONCAT(a, '-', b), ' | ') x"},
    {"separator_backslash_quote", R"(SELECT GROUP_CONCAT(a SEPARATOR 'x\'y') FROM t)",
     "SELECT GROUP_CONCAT(a, 'x''y') FROM t"},
    {"separator_doubled_quote", "SELECT GROUP_CONCAT(a SEPARATOR 'x''y') FROM t", "SELECT GROUP_CONCAT(a, 'x''y') FROM t"},
    {"every_call_rebuilt", "SELECT GROUP_CONCAT(a SEPARATOR '/'), GROUP_CONCAT(b), group_concat(DISTINCT c) FROM t",
     "SELECT GROUP_CONCAT(a, '/'), GROUP_CONCAT(b, ','), GROUP_CONCAT(DISTINCT c) FROM t"},
    {"plain_unchanged", "SELECT GROUP_CONCAT(name) FROM t", "SELECT GROUP_CONCAT(name) FROM t"},
    {"distinct_plain_unchanged", "SELECT GROUP_CONCAT(DISTINCT name) FROM t WHERE a=%s",
     "SELECT GROUP_CONCAT(DISTINCT name) FROM t WHERE a=?"},
    {"order_outside_call_unchanged", "SELECT GROUP_CONCAT(name) FROM t GROUP BY g ORDER BY g",
     "SELECT GROUP_CONCAT(name) FROM t GROUP BY g ORDER BY g"},
    {"separator_percent_s_becomes_placeholder", "SELECT GROUP_CONCAT(a SEPARATOR '%s')",
     "SELECT GROUP_CONCAT(a, '?')"},
};
// ORDER BY inside the call is dropped. SQLite allows DISTINCT only on an aggregate with one
// argument, so a separator other than a comma needs vamor_group_concat_distinct, while the comma
// is already the built-in default. Once one call in a statement has an ORDER BY or SEPARATOR, the
// others are rebuilt with it: GROUP_CONCAT(b) becomes GROUP_CONCAT(b, ','). An ORDER BY outside
// the parentheses does not count.
INSTANTIATE_TEST_SUITE_P(GroupConcat, AdaptSql, ::testing::ValuesIn(kGroupConcat),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- step 6 and pass-through -----------------------------------------------------------------
const Case kPlaceholders[] = {
    {"placeholders", "SELECT * FROM t WHERE a=%s AND b LIKE %s LIMIT %s OFFSET %s",
     "SELECT * FROM t WHERE a=? AND b LIKE ? LIMIT ? OFFSET ?"},
    {"inside_literal_too", "SELECT '%s', x FROM t", "SELECT '?', x FROM t"},
    {"double_percent_kept", "SELECT DATE_FORMAT(d, '%%Y') FROM t WHERE a=%s",
     "SELECT DATE_FORMAT(d, '%%Y') FROM t WHERE a=?"},
    {"no_params", "SELECT 1", "SELECT 1"},
    {"empty", "", ""},
    {"passes_through",
     "SELECT IFNULL(a,0), NULLIF(b,''), COALESCE(c,d) FROM `t` WHERE e REGEXP '^x' AND CURDATE() LIMIT 5 OFFSET 10",
     "SELECT IFNULL(a,0), NULLIF(b,''), COALESCE(c,d) FROM `t` WHERE e REGEXP '^x' AND CURDATE() LIMIT 5 OFFSET 10"},
    {"sqlite_forms_pass", "INSERT OR REPLACE INTO t(k) VALUES(1) ON CONFLICT(k) DO NOTHING",
     "INSERT OR REPLACE INTO t(k) VALUES(1) ON CONFLICT(k) DO NOTHING"},
    {"pragma", "PRAGMA table_info(t)", "PRAGMA table_info(t)"},
};
// The placeholder step looks at plain text and ignores quotes, so '%s' becomes '?', which SQLite
// reads as a literal and not as a parameter to bind. Doubled percent signs stay doubled. Functions
// and forms that SQLite or the connection must handle pass through untouched.
INSTANTIATE_TEST_SUITE_P(Placeholders, AdaptSql, ::testing::ValuesIn(kPlaceholders),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the steps one by one --------------------------------------------------------------------
TEST(SqlAdaptSteps, SplitArgs) {
    // A comma inside either kind of quotes does not split, and a single quote within double quotes
    // opens nothing: "d,'e" stays one piece. Blanks around a piece go, its quotes stay.
    EXPECT_EQ(split_args(" a , 'b,c' ,\"d,'e\" "), (std::vector<std::string>{"a", "'b,c'", "\"d,'e\""}));
    EXPECT_EQ(split_args("x"), (std::vector<std::string>{"x"}));
    // Empty input gives an empty list, not a list with one empty argument.
    EXPECT_EQ(split_args(""), (std::vector<std::string>{}));
    EXPECT_EQ(split_args("a,"), (std::vector<std::string>{"a"}));            // nothing after the last comma
    EXPECT_EQ(split_args("a, "), (std::vector<std::string>{"a", ""}));       // blanks after it
    // The doubled quote must leave the scan outside the text by the time it meets the comma;
    // otherwise b would be swallowed into the first piece.
    EXPECT_EQ(split_args("'it''s',b"), (std::vector<std::string>{"'it''s'", "b"}));
}

// An empty optional is how this step reports that the statement is not its business, as opposed to
// a rewritten text, which is final.
TEST(SqlAdaptSteps, ShowColumnsNoValueWhenRuleDoesNotApply) {
    EXPECT_FALSE(rewrite_show_columns("SELECT 1").has_value());
    // The name in LIKE goes into a quoted SQL literal, so text with a quote of its own is refused
    // rather than copied into one that would end early.
    EXPECT_FALSE(rewrite_show_columns("SHOW COLUMNS FROM t LIKE 'a'b'").has_value());
    // A hyphen cannot be part of an unquoted table name, so the whole pattern fails.
    EXPECT_FALSE(rewrite_show_columns("SHOW COLUMNS FROM t-x").has_value());
    EXPECT_EQ(rewrite_show_columns("SHOW COLUMNS FROM t").value(), "SELECT name AS Field FROM pragma_table_info('t')");
}

// Calls the steps directly, which pins what each one does without help from its neighbours.
TEST(SqlAdaptSteps, EachStepAlone) {
    EXPECT_EQ(rewrite_on_duplicate("INSERT INTO a(k) VALUES(1) ON DUPLICATE KEY UPDATE k=VALUES(k)"),
              "INSERT INTO a (k) VALUES (1) ON CONFLICT(k) DO UPDATE SET k=excluded.k");
    EXPECT_EQ(rewrite_field("FIELD(a,b)"), "(CASE a WHEN b THEN 1 ELSE 0 END)");
    // This step covers both the simple functions and GROUP_CONCAT. The second CAST stands inside
    // the ORDER BY that is dropped, so it leaves no trace, while the one outside becomes AS
    // INTEGER.
    EXPECT_EQ(rewrite_mysql_funcs("INSERT IGNORE INTO t SELECT CHAR_LENGTH(a), CAST(b AS UNSIGNED), "
                                  "GROUP_CONCAT(c ORDER BY CAST(c AS UNSIGNED) SEPARATOR ';') FROM u"),
              "INSERT OR IGNORE INTO t SELECT length(a), CAST(b AS INTEGER), GROUP_CONCAT(c, ';') FROM u");
    // An explicit empty separator must survive as '' and must not fall back to the default comma.
    EXPECT_EQ(rewrite_group_concat("GROUP_CONCAT(a SEPARATOR '')"), "GROUP_CONCAT(a, '')");
    // Read from the left this is %s, %% and %s, so the middle pair stays and both ends become ?.
    EXPECT_EQ(rewrite_placeholders("%s%%%s"), "?%%?");
    // A percent sign at the very end has no character after it and is kept.
    EXPECT_EQ(rewrite_placeholders("%"), "%");
}

// This works because no output contains the words that trigger its rule: ON CONFLICT is not ON
// DUPLICATE KEY, INSERT OR IGNORE is not INSERT IGNORE, and ? is not %s.
TEST(SqlAdaptSteps, RewritingIsStable) {
    // A rewritten statement goes through adapt_sql unchanged a second time.
    for (const char* sql : {
             "INSERT INTO app_settings(k, v) VALUES(%s,%s) ON DUPLICATE KEY UPDATE v=VALUES(v)",
             "ORDER BY FIELD(st,'正常','未登记','挂失','注销'), st",
             "SELECT GROUP_CONCAT(DISTINCT g ORDER BY g SEPARATOR '、') FROM p",
             "SELECT GROUP_CONCAT(n ORDER BY id SEPARATOR '、') FROM p",
             "INSERT IGNORE INTO t SELECT CHAR_LENGTH(a), CAST(b AS UNSIGNED) FROM u",
         }) {
        const std::string once = adapt_sql(sql);
        // Compares with the first result, not a literal, so the test holds whatever exact form the
        // tables above require.
        EXPECT_EQ(adapt_sql(once), once) << sql;
    }
}

// ---- on a real SQLite database ---------------------------------------------------------------

// A stand-in for the aggregate the SQLite connection registers: distinct values joined by sep.
struct DistinctConcat {
    // Raw pointers, because SQLite hands out zeroed bytes and runs no constructor or destructor on
    // them. dc_step creates both objects and dc_final deletes them.
    std::set<std::string>* seen;
    std::string* text;
    // True once a value was appended. An empty text cannot show this: the values '' and 'b' joined
    // by '/' must give "/b", and only this flag tells that '' came first.
    bool any;
};
// Runs once for each row of a group, with the value in argv[0] and the separator in argv[1].
void dc_step(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // The first call in a group allocates zeroed memory of this size and later calls return the
    // same block, so a null seen marks the first row.
    auto* st = static_cast<DistinctConcat*>(sqlite3_aggregate_context(ctx, sizeof(DistinctConcat)));
    if (!st->seen) {
        st->seen = new std::set<std::string>;
        st->text = new std::string;
    }
    // NULL is skipped, as in the built-in aggregates. This follows the allocation, so a group of
    // NULLs alone reaches dc_final with both objects set and any still false.
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return;
    // Copied because the pointer from SQLite is valid only for a short time, while the set lives
    // until the group ends.
    const std::string v(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])));
    // insert reports false for a value already seen, so repeats leave before a separator is added:
    // '2组', '10组', '2组' with '、' gives "2组、10组".
    if (!st->seen->insert(v).second) return;
    if (st->any) st->text->append(reinterpret_cast<const char*>(sqlite3_value_text(argv[1])));
    st->text->append(v);
    st->any = true;
}
void dc_final(sqlite3_context* ctx) {
    // Size 0 asks for the existing block without allocating one, so the result is null when no row
    // reached dc_step.
    auto* st = static_cast<DistinctConcat*>(sqlite3_aggregate_context(ctx, 0));
    if (!st || !st->seen) {
        sqlite3_result_null(ctx);
        return;
    }
    // SQLITE_TRANSIENT makes SQLite take its own copy before the call returns, which is what
    // allows the text to be deleted below. A group without any non-NULL value yields NULL, not an
    // empty string.
    if (st->any)
        sqlite3_result_text(ctx, st->text->c_str(), static_cast<int>(st->text->size()), SQLITE_TRANSIENT);
    else
        sqlite3_result_null(ctx);
    // Only the two heap objects are freed here; the block that holds their pointers belongs to
    // SQLite.
    delete st->seen;
    delete st->text;
}

// Gives each test its own database and a way to run MySQL-dialect text on it, which proves that
// SQLite accepts the rewritten form and gives the intended rows.
class SqliteRun : public ::testing::Test {
protected:
    void SetUp() override {
        // An in-memory database belongs to this one connection and vanishes when it closes, so
        // tests cannot see each other's tables. A failed ASSERT here keeps the test body from
        // running.
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        // The name and the two arguments must match the call that the GROUP_CONCAT step writes. A
        // null scalar callback together with step and final callbacks registers an aggregate.
        ASSERT_EQ(sqlite3_create_function(db_, "vamor_group_concat_distinct", 2, SQLITE_UTF8, nullptr, nullptr,
                                          dc_step, dc_final),
                  SQLITE_OK);
    }
    // sqlite3_close refuses while a statement is still open, so run has to finalize each one it
    // prepares.
    void TearDown() override { sqlite3_close(db_); }

    // Runs the adapted statement with text parameters; gives every row as "c1|c2|…".
    std::vector<std::string> run(const std::string& mysql_sql, const std::vector<std::string>& params = {}) {
        const std::string sql = adapt_sql(mysql_sql);
        sqlite3_stmt* st = nullptr;
        std::vector<std::string> rows;
        // Only the first statement of the text is compiled, so each call of run carries one. On
        // failure the handle stays null and needs no finalize.
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            // ADD_FAILURE records the error and goes on; the ASSERT macros cannot be used in a
            // function that returns a value.
            ADD_FAILURE() << sqlite3_errmsg(db_) << " in: " << sql;
            return rows;
        }
        // SQLite numbers parameters from 1, hence i + 1. Every value is bound as text, and
        // comparison with an INTEGER column converts it.
        for (std::size_t i = 0; i < params.size(); ++i)
            sqlite3_bind_text(st, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
        // Declared outside the loop because the code that ended it is checked afterwards.
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::string row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                if (c) row += '|';
                // A null pointer stands for SQL NULL and is shown as the word NULL, which would
                // look the same as a stored text 'NULL'.
                const auto* t = sqlite3_column_text(st, c);
                row += t ? reinterpret_cast<const char*>(t) : "NULL";
            }
            rows.push_back(row);
        }
        // Anything but SQLITE_DONE means the statement stopped on an error, such as a broken
        // constraint. CREATE and INSERT reach it at once and return no rows.
        EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db_) << " in: " << sql;
        sqlite3_finalize(st);
        return rows;
    }

    sqlite3* db_ = nullptr;
};

TEST_F(SqliteRun, FieldOrderGivesZeroForUnlistedValues) {
    run("CREATE TABLE cards(id INTEGER PRIMARY KEY, st TEXT)");
    // The ids follow the order of the values, 1 to 6, which the queries below use to make their
    // row order definite.
    run("INSERT INTO cards(st) VALUES ('注销'),('正常'),('其他'),('挂失'),(NULL),('未登记')");
    // NULL equals no WHEN value, so it falls to ELSE 0 just like the unlisted '其他'.
    EXPECT_EQ(run("SELECT st, FIELD(st,'正常','未登记','挂失','注销') FROM cards ORDER BY id"),
              (std::vector<std::string>{"注销|4", "正常|1", "其他|0", "挂失|3", "NULL|0", "未登记|2"}));
    // Both zeros come first and are told apart by id: '其他' has 3 and the NULL row has 5. The
    // listed values follow at 1 to 4.
    EXPECT_EQ(run("SELECT IFNULL(st,'-') FROM cards ORDER BY FIELD(st,'正常','未登记','挂失','注销'), id"),
              (std::vector<std::string>{"其他", "-", "正常", "未登记", "挂失", "注销"}));

    run("CREATE TABLE residents(id INTEGER PRIMARY KEY, name TEXT, relation TEXT)");
    run("INSERT INTO residents(name, relation) VALUES (%s,%s),(%s,%s),(%s,%s)",
        {"张三", "子", "李四", "户主", "王五", "配偶"});
    // With DESC the single 1 of '户主' leads; the other two tie at 0 and keep their id order.
    EXPECT_EQ(run("SELECT name FROM residents ORDER BY FIELD(relation,'户主') DESC, id"),
              (std::vector<std::string>{"李四", "张三", "王五"}));
}

TEST_F(SqliteRun, OnDuplicateKeyUpdateUpserts) {
    // The primary key on k is what ON CONFLICT(k) refers to; without a unique key there, SQLite
    // refuses to prepare the statement.
    run("CREATE TABLE app_settings(k TEXT PRIMARY KEY, v TEXT)");
    const std::string write = "INSERT INTO app_settings(k, v) VALUES(%s,%s) ON DUPLICATE KEY UPDATE v=VALUES(v)";
    run(write, {"village_name", "甲村"});
    run(write, {"theme", "light"});
    // Hits the key from the first write, so it must replace the value and leave two rows, not
    // three.
    run(write, {"village_name", "乙村"});
    EXPECT_EQ(run("SELECT k, v FROM app_settings ORDER BY k"),
              (std::vector<std::string>{"theme|light", "village_name|乙村"}));
}

TEST_F(SqliteRun, CastOrdersNumericGroupNames) {
    run("CREATE TABLE g(name TEXT)");
    run("INSERT INTO g VALUES ('10组'),('2组'),('1组')");
    // As plain text '10组' would come before '2组'. The cast takes the leading digits, giving 10, 2
    // and 1, which sort as numbers.
    EXPECT_EQ(run("SELECT name FROM g ORDER BY CAST(name AS UNSIGNED), name"),
              (std::vector<std::string>{"1组", "2组", "10组"}));
    // With a parenthesis inside, the cast stays as written and SQLite still takes the leading integer.
    EXPECT_EQ(run("SELECT name FROM g ORDER BY CAST(IFNULL(name,'') AS UNSIGNED), name"),
              (std::vector<std::string>{"1组", "2组", "10组"}));
}

TEST_F(SqliteRun, ShowColumnsGroupConcatAndFuncsRun) {
    run("CREATE TABLE p(id INTEGER PRIMARY KEY, planter_name TEXT, group_name TEXT)");
    run("INSERT INTO p(planter_name, group_name) VALUES ('甲','2组'),('乙','10组'),('丙','2组')");
    EXPECT_EQ(run("SHOW COLUMNS FROM p LIKE 'group_name'"), (std::vector<std::string>{"group_name"}));
    // A column that does not exist gives no rows and no error.
    EXPECT_TRUE(run("SHOW COLUMNS FROM p LIKE 'land_area'").empty());
    EXPECT_EQ(run("SHOW COLUMNS FROM `p`"), (std::vector<std::string>{"id", "planter_name", "group_name"}));

    const auto joined = run("SELECT GROUP_CONCAT(planter_name ORDER BY id SEPARATOR '、') FROM p");
    ASSERT_EQ(joined.size(), 1u);
    // Only the length is compared, since the ORDER BY is gone and SQLite promises no order of
    // joined values: five characters of 3 bytes each make 15 in any order.
    EXPECT_EQ(joined[0].size(), std::string("甲、乙、丙").size());
    // The separator is not a comma, so this goes through the aggregate registered in SetUp. '2组'
    // occurs twice but must appear once, and either order is accepted.
    const auto groups = run(
        "SELECT GROUP_CONCAT(DISTINCT p.group_name ORDER BY CAST(p.group_name AS UNSIGNED), p.group_name "
        "SEPARATOR '、') FROM p");
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_TRUE(groups[0] == "2组、10组" || groups[0] == "10组、2组") << groups[0];
    // A comma separator takes the built-in DISTINCT form. The check is that it runs with a bound
    // parameter and gives the one row of an ungrouped aggregate.
    EXPECT_EQ(run("SELECT GROUP_CONCAT(DISTINCT group_name ORDER BY group_name SEPARATOR ',') FROM p WHERE id<%s",
                  {"3"})
                  .size(),
              1u);

    // UNIQUE is what gives INSERT OR IGNORE something to ignore; without it the second insert
    // would make the count 2.
    run("CREATE TABLE u(name TEXT UNIQUE)");
    run("INSERT IGNORE INTO u(name) VALUES (%s)", {"a"});
    run("INSERT IGNORE INTO u(name) VALUES (%s)", {"a"});
    // length counts characters of a text, so two Chinese characters and three letters give 5,
    // although they take 9 bytes.
    EXPECT_EQ(run("SELECT COUNT(*), CHAR_LENGTH(%s) FROM u", {"户主abc"}), (std::vector<std::string>{"1|5"}));
}

}  // namespace
}  // namespace vamor::db
