// The rules of the check page that need no widgets: roster rows and their merge with the stored
// results, the status line's texts, the batch size, the filter rule, the household walk's order,
// the addresses the page opens and the detail window's sizes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "platform/file_viewer.hpp"

namespace vamor::client::yibao_check {

// One resident of the roster beside its stored result.
struct RosterRow {
    std::string id, household_id, name, id_card, phone, group_name;
    std::string relation;  // with sort_order: what the household walk reads when the dossier fails
    Json sort_order;
    std::string status = "待查";
    std::string insure_status, person_type, insure_place, fee_periods, personal_pay, fiscal_sub, national_status;
    std::string note;
    std::optional<std::int64_t> db_person_id;

    // The value of column `key` (the twelve keys of roster_columns()); "" for another key.
    const std::string& field(std::string_view key) const;
};

// The roster table's columns in order: key, heading, width, stretches.
struct RosterColumn {
    const char* key;
    const char* heading;
    int width;
    bool stretch;
};
const std::vector<RosterColumn>& roster_columns();
// The row's values in the order of roster_columns().
std::vector<std::string> roster_values(const RosterRow& row);

// A roster row of a resident record of the residents route (no stored result yet).
RosterRow roster_row(const Json& resident);
// Takes status, summary fields, note and person id from a stored person of the store's list
// (null: the row becomes 待查 with nothing stored). A stored 已收录 without any summary is 查无.
void apply_stored(RosterRow& row, const Json& person);

// A number as a viewer sees it holds '*'; a plain number is the real one.
bool plain_number(std::string_view id_card);

// Stored persons of the store's list, found for residents. A person is a resident's when it was
// stored for that resident (`resident_id`) under the resident's number (both as the service
// answered them, so masked alike for a viewer: a resident whose number changed since is not
// given the old number's result); else, when the resident's number is plain, the person stored
// under that very number (stored without a resident id, or for another record of the number). A
// masked number alone never finds a person: residents share a mask.
class StoredPersons {
public:
    explicit StoredPersons(Json persons);  // a JSON array; entries that are no objects are skipped
    // The stored person of resident `resident_id` with number `id_card`; null when none.
    const Json* find(const std::string& resident_id, const std::string& id_card) const;

private:
    Json persons_;
    std::unordered_map<std::string, std::vector<std::size_t>> by_resident_;
    std::unordered_map<std::string, std::size_t> by_number_;  // plain numbers only, by number_key
};

// The roster: rows by resident id in the order first met; a later row of the same id replaces
// the earlier one in its place. Rows are shared and never changed in place: a copy of rows() is a
// snapshot that a worker may read while the roster changes.
class Roster {
public:
    using RowPtr = std::shared_ptr<const RosterRow>;

    void put(RosterRow row);
    const RosterRow* find(const std::string& id) const;
    std::optional<std::size_t> index_of(const std::string& id) const;
    const RosterRow& at(std::size_t index) const { return *rows_[index]; }
    const std::vector<RowPtr>& rows() const { return rows_; }
    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }

private:
    std::vector<RowPtr> rows_;
    std::unordered_map<std::string, std::size_t> index_;
};

// "名单 {n}/{n} · 待查 {a} · 已收录 {b} · 查无 {c}".
std::string roster_summary(const Roster& roster);
// The status line while a roster loads: "正在加载名单…", then, once pages of it have come and more
// are to come, "正在加载名单…已加载 {loaded} / {total}".
std::string roster_loading_text(std::int64_t loaded = 0, std::int64_t total = 0);
// The status line up to its first "｜", trimmed.
std::string status_base(const std::string& line);
// The words after "｜「name」" for a status phase of the page script while it queries and reads
// the site; `message` is that message. The error phase shows the script's own message. (Its
// "done" phase has no words: what became of the capture is the page's to say.)
std::string phase_text(const Json& message);

// The batch-size choice as a number: empty or no number 1, clamped to 1..100.
std::int64_t batch_size_of(std::string_view text);
// The values of the batch-size choice: 1, 3, 5, 10, 20, 50 and a stored value not among them.
std::vector<std::string> batch_choices(std::int64_t stored);

// Why a query the host was asked to start did not start; empty when it started ("ok").
std::string query_refusal(const std::string& result);

// Only web addresses are opened, in the embedded site or outside.
using platform::web_address;

// An ID-card number as the site reads it: blanks removed, letters in upper case.
std::string number_key(std::string_view id_card);

// ---- Filter window ----
struct ColumnFilter {
    std::string key;
    std::string include, exclude;
};
// Every column's value, lower-cased, contains its include text and not its exclude text (both
// trimmed and lower-cased; empty texts set no condition). Matched as plain text.
bool row_matches(const RosterRow& row, const std::vector<ColumnFilter>& filters);

// ---- Household walk ----
struct Member {
    std::string id, name, id_card, phone, relation;
    Json sort_order;
    std::string household_id;
};
// A member of a dossier or resident record; none without an id.
std::optional<Member> member_of(const Json& record);
// The roster's rows of household `household_id` as members.
std::vector<Member> roster_members(const Roster& roster, const std::string& household_id);
// 户主 first, then the sort order (absent or no number: last), then the id as text; repeated ids dropped.
std::vector<Member> order_members(std::vector<Member> members);
// The confirmation of the household walk.
std::string household_confirm_text(const std::vector<Member>& members);

// ---- Detail window ----
// Width of a result column by its heading.
int detail_column_width(std::string_view heading);
// The window's width on a screen `screen_w` wide (0: unknown, read as 1400).
int detail_window_width(int screen_w);

}  // namespace vamor::client::yibao_check
