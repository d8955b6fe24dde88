/*
 * Creates the branch and award tables, adds missing columns to party_members, and links members to
 * branches by the branch name in their text. It does not create party_members; where SQLite has no
 * such table, the work ends after the first two. The branch table and the party_branch_id column
 * must both exist before the linking step. That step fills in only missing ids, so links already
 * made survive a repeated run.
 */
#include "api/schema/party_schema.hpp"

#include <set>
#include <string>

#include "api/schema/table_create.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

// Column lists both dialects accept alike (SQLite gives INT and INT UNSIGNED integer affinity);
// only the key, the time stamps and the table options differ.
constexpr const char* kBranchColumns =
    " name VARCHAR(100) NOT NULL DEFAULT '', code VARCHAR(30) NOT NULL DEFAULT '',"
    " secretary_name VARCHAR(50) NOT NULL DEFAULT '', phone VARCHAR(30) NOT NULL DEFAULT '',"
    " address VARCHAR(255) NOT NULL DEFAULT '', remark VARCHAR(255) NOT NULL DEFAULT '',"
    " sort_order INT NOT NULL DEFAULT 0,";

// An award keeps its own name, card number and branch text, so it can stand without a linked
// member or resident. The list ends in a comma because more of the table definition follows it.
constexpr const char* kAwardColumns =
    " party_member_id INT UNSIGNED NULL, resident_id INT UNSIGNED NULL,"
    " name VARCHAR(50) NOT NULL DEFAULT '', id_card VARCHAR(32) NOT NULL DEFAULT '',"
    " party_branch VARCHAR(100) NOT NULL DEFAULT '', award_year INT NOT NULL DEFAULT 0,"
    " award_title VARCHAR(100) NOT NULL DEFAULT '优秀党员', award_level VARCHAR(50) NOT NULL DEFAULT '',"
    " award_date DATE NULL, remark VARCHAR(255) NOT NULL DEFAULT '',";

// The same statement serves both dialects.
constexpr struct {
    // Must equal the column named in `add`; otherwise the column would never count as present and
    // the ALTER would fail on the second run.
    const char* name;
    const char* add;
} kMemberColumns[] = {
    {"party_branch_id", "ALTER TABLE party_members ADD COLUMN party_branch_id INTEGER"},
    {"apply_date", "ALTER TABLE party_members ADD COLUMN apply_date DATE"},
    {"activist_date", "ALTER TABLE party_members ADD COLUMN activist_date DATE"},
    {"probation_date", "ALTER TABLE party_members ADD COLUMN probation_date DATE"},
    {"confirmation_date", "ALTER TABLE party_members ADD COLUMN confirmation_date DATE"},
    {"introducer", "ALTER TABLE party_members ADD COLUMN introducer VARCHAR(100) NOT NULL DEFAULT ''"},
};

// Every branch name a member's text names gets a branch row, and members without a branch id get
// the id of the branch their trimmed text names.
void link_members_to_branches(db::Connection& conn) {
    // The set merges spellings that differ only in outer blanks: "A" and "A " become one branch.
    // Text that is all blanks is dropped.
    std::set<std::string> names;
    for (const auto& row : conn.fetch_all("SELECT DISTINCT party_branch FROM party_members WHERE party_branch<>''"))
        if (auto name = trim(string_or_empty(row["party_branch"])); !name.empty()) names.insert(std::move(name));
    for (const auto& name : names)
        if (!conn.fetch_one("SELECT id FROM party_branches WHERE name=%s", {name}))
            conn.execute("INSERT IGNORE INTO party_branches(name) VALUES(%s)", {name});
    // Works per distinct text, not per member, so one UPDATE covers all members who share a
    // spelling. An id of 0 counts as missing.
    for (const auto& row : conn.fetch_all("SELECT DISTINCT party_branch FROM party_members"
                                          " WHERE (party_branch_id IS NULL OR party_branch_id=0) AND party_branch<>''")) {
        // The lookup uses the trimmed name, but the UPDATE below binds the text as stored, so that
        // it finds the rows it came from. If several branches matched, the lowest id would win.
        const auto branch = conn.fetch_one("SELECT id FROM party_branches WHERE name=%s ORDER BY id LIMIT 1",
                                           {trim(string_or_empty(row["party_branch"]))});
        // Without a matching branch, as for text that is all blanks, the members keep no id and
        // are looked at again on the next run.
        if (branch)
            conn.execute("UPDATE party_members SET party_branch_id=%s WHERE (party_branch_id IS NULL OR party_branch_id=0)"
                         " AND party_branch=%s",
                         {(*branch)["id"], row["party_branch"]});
    }
}

}  // namespace

void ensure_party_tables(db::Connection& conn) {
    const bool sqlite = conn.is_sqlite();
    // The unique name is what lets INSERT IGNORE pass over a branch that already exists.
    conn.execute(create_table_sql("party_branches", kBranchColumns, sqlite, "PRIMARY KEY (id), UNIQUE KEY uk_name (name)"));
    conn.execute(create_table_sql("party_excellent_awards", kAwardColumns, sqlite, "PRIMARY KEY (id)"));
    std::set<std::string> present;
    for (const auto& row : conn.fetch_all("SHOW COLUMNS FROM party_members"))
        if (const auto it = row.find("Field"); it != row.end() && it->is_string()) present.insert(it->get<std::string>());
    if (present.empty()) return;  // no party_members table (SQLite lists no columns)
    for (const auto& col : kMemberColumns)
        if (!present.count(col.name)) conn.execute(col.add);
    // Runs on each call, not just after columns were added, so members who have since gained only
    // a branch text are linked too.
    link_members_to_branches(conn);
}

}  // namespace vamor::api
