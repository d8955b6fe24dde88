/*
 * Turns resident records and stored persons into roster rows, and rows into table cells, filter
 * matches, status texts and the order of a household walk. roster_row builds a row from a
 * resident; StoredPersons finds the person whose result belongs to it, and apply_stored lays that
 * result over the row. Roster keeps the rows by id and hands them out as shared constants. The key
 * table in FIELDS drives the cell lookup, the filters and the merge alike, so its order and keys
 * bind all three.
 */
#include "client/pages/insurance/check_rules.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <span>
#include <tuple>

#include "client/dialogs.hpp"
#include "client/pages/insurance/yibao_check.hpp"
#include "common/text.hpp"

namespace vamor::client::yibao_check {
namespace {

using Field = std::string RosterRow::*;

// Order matters here: summary_fields() cuts entries 3 to 9 out by position, so an entry added or
// moved before "national_status" makes apply_stored clear and fill the wrong fields.
const std::vector<std::pair<const char*, Field>>& FIELDS() {
    static const std::vector<std::pair<const char*, Field>> fields{
        {"name", &RosterRow::name},
        {"id_card", &RosterRow::id_card},
        {"group_name", &RosterRow::group_name},
        {"insure_status", &RosterRow::insure_status},
        {"person_type", &RosterRow::person_type},
        {"insure_place", &RosterRow::insure_place},
        {"fee_periods", &RosterRow::fee_periods},
        {"personal_pay", &RosterRow::personal_pay},
        {"fiscal_sub", &RosterRow::fiscal_sub},
        {"national_status", &RosterRow::national_status},
        {"status", &RosterRow::status},
        {"note", &RosterRow::note},
    };
    return fields;
}

// The seven summary fields a stored person gives its row: 参保状态 to 全国参保状态.
std::span<const std::pair<const char*, Field>> summary_fields() { return std::span(FIELDS()).subspan(3, 7); }

// A missing key and a null both read as "", so callers need a single test for absence.
std::string text_of(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it == record.end() || it->is_null() ? std::string() : value_text(*it);
}

}  // namespace

// The reference points into the row and lives no longer than it does.
const std::string& RosterRow::field(std::string_view key) const {
    // Static because it is returned by reference; a local string would be gone when the caller
    // reads it.
    static const std::string none;
    for (const auto& [k, member] : FIELDS())
        if (key == k) return this->*member;
    return none;
}

const std::vector<RosterColumn>& roster_columns() {
    static const std::vector<RosterColumn> columns{
        {"name", "姓名", 60, false},           {"id_card", "身份证号", 130, false},     {"group_name", "小组", 50, false},
        {"insure_status", "参保状态", 70, false}, {"person_type", "人员类型", 70, false},   {"insure_place", "参保地", 90, true},
        {"fee_periods", "费款所属期", 100, true}, {"personal_pay", "个人实缴", 70, false},  {"fiscal_sub", "财政补助", 70, false},
        {"national_status", "全国参保状态", 80, false}, {"status", "收录", 55, false},    {"note", "摘要", 120, true},
    };
    return columns;
}

// Cells are looked up by key, not by position, so the columns may be reordered without touching
// FIELDS. A column key that FIELDS lacks shows as an empty cell.
std::vector<std::string> roster_values(const RosterRow& row) {
    std::vector<std::string> values;
    values.reserve(FIELDS().size());
    for (const auto& column : roster_columns()) values.push_back(row.field(column.key));
    return values;
}

// A record that is no object gives a default row with an empty id. relation is trimmed because
// order_members compares it exactly with 户主; sort_order stays raw Json until whole_value reads it
// there.
RosterRow roster_row(const Json& resident) {
    RosterRow row;
    if (!resident.is_object()) return row;
    row.id = text_of(resident, "id");
    row.household_id = text_of(resident, "household_id");
    row.name = text_of(resident, "name");
    row.id_card = trim(text_of(resident, "id_card"));
    row.phone = text_of(resident, "phone");
    row.group_name = text_of(resident, "group_name");
    row.relation = trim(text_of(resident, "relation"));
    row.sort_order = resident.value("sort_order", Json());
    return row;
}

void apply_stored(RosterRow& row, const Json& person) {
    // Everything stored is cleared first, so a row that carried an earlier result keeps none of it
    // when `person` is null.
    for (const auto& [key, member] : summary_fields()) row.*member = {};
    row.note.clear();
    row.db_person_id.reset();
    if (!person.is_object()) {
        row.status = std::string(kStatusPending);
        return;
    }
    row.status = trim(text_of(person, "status"));
    if (row.status.empty()) row.status = std::string(kStatusPending);
    bool any = false;
    for (const auto& [key, member] : summary_fields()) {
        row.*member = trim(text_of(person, key));
        // Counted after trimming: a summary of blanks alone is no summary.
        any = any || !(row.*member).empty();
    }
    // Runs after the default above, so a person without a status stays pending and does not become
    // 查无.
    if (row.status == kStatusStored && !any) row.status = std::string(kStatusNone);
    row.note = page_preview(person, 80);
    row.db_person_id = whole_value(person.value("id", Json()));
}

bool plain_number(std::string_view id_card) { return id_card.find('*') == std::string_view::npos; }

// Both indexes hold positions in persons_, which must therefore not change after construction. One
// resident may have several persons; of several persons with one plain number the last in the list
// wins.
StoredPersons::StoredPersons(Json persons) : persons_(std::move(persons)) {
    if (!persons_.is_array()) persons_ = Json::array();
    for (std::size_t i = 0; i < persons_.size(); ++i) {
        const Json& p = persons_[i];
        if (!p.is_object()) continue;
        if (const std::string rid = trim(text_of(p, "resident_id")); !rid.empty()) by_resident_[rid].push_back(i);
        const std::string key = number_key(text_of(p, "id_card"));
        if (!key.empty() && plain_number(key)) by_number_.insert_or_assign(key, i);
    }
}

// An empty number finds nobody, even when the resident id is known. The pointer leads into
// persons_ and is good only while this object lives.
const Json* StoredPersons::find(const std::string& resident_id, const std::string& id_card) const {
    const std::string key = number_key(id_card);
    if (key.empty()) return nullptr;
    if (const auto it = by_resident_.find(trim(resident_id)); it != by_resident_.end())
        for (const std::size_t i : it->second)
            if (number_key(text_of(persons_[i], "id_card")) == key) return &persons_[i];
    // Reached once the resident's own persons did not match; a masked number ends here, before the
    // search by number alone.
    if (!plain_number(key)) return nullptr;
    const auto it = by_number_.find(key);
    return it == by_number_.end() ? nullptr : &persons_[it->second];
}

// A known id keeps its position and an unknown one gets the current size, which is where push_back
// then puts it. No row is removed, so positions stay valid.
void Roster::put(RosterRow row) {
    const auto [it, added] = index_.try_emplace(row.id, rows_.size());
    // A replaced row gets a new object. Snapshots keep the old one alive, but a bare pointer from
    // find() does not: copy what is needed before putting the same id again.
    auto shared = std::make_shared<const RosterRow>(std::move(row));
    if (added) rows_.push_back(std::move(shared));
    else rows_[it->second] = std::move(shared);
}

const RosterRow* Roster::find(const std::string& id) const {
    const auto it = index_.find(id);
    return it == index_.end() ? nullptr : rows_[it->second].get();
}

std::optional<std::size_t> Roster::index_of(const std::string& id) const {
    const auto it = index_.find(id);
    if (it == index_.end()) return std::nullopt;
    return it->second;
}

// A row with some other status counts in the total only, so the three numbers may add up to less
// than it.
std::string roster_summary(const Roster& roster) {
    std::size_t pending = 0, stored = 0, none = 0;
    for (const auto& row : roster.rows()) {
        const std::string& s = row->status;
        if (s == kStatusStored) ++stored;
        else if (s == kStatusNone) ++none;
        else if (s == kStatusPending || s.empty()) ++pending;
    }
    const std::string n = std::to_string(roster.size());
    return "名单 " + n + "/" + n + " · 待查 " + std::to_string(pending) + " · 已收录 " + std::to_string(stored) + " · 查无 " +
           std::to_string(none);
}

std::string roster_loading_text(std::int64_t loaded, std::int64_t total) {
    if (loaded <= 0) return "正在加载名单…";
    return "正在加载名单…已加载 " + std::to_string(loaded) + " / " + std::to_string(total);
}

// Lets a new remark replace the old one: "名单 3/3｜查询失败" gives "名单 3/3".
std::string status_base(const std::string& line) {
    const auto bar = line.find("｜");
    return trim(bar == std::string::npos ? line : line.substr(0, bar));
}

std::string phase_text(const Json& message) {
    const std::string phase = message.is_object() ? text_of(message, "phase") : std::string();
    if (phase == "waiting") return "等待查询结果…";
    if (phase == "insure") return "收录参保信息…";
    if (phase == "resident_fee") return "收录居民缴费…";
    if (phase == "national_insure") return "收录全国参保…";
    // The script's own words are preferred; a blank message falls back to a general text.
    if (phase == "error") {
        const std::string why = trim(text_of(message, "message"));
        return why.empty() ? "查询出错" : why;
    }
    return "自动收录进行中…";
}

std::int64_t batch_size_of(std::string_view text) {
    const std::string t = trim(text);
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    // from_chars stops at the first character that is no digit, so the end must be checked too:
    // "12" gives 12, "12x" and "abc" give 1, "0" is clamped to 1 and "500" to 100.
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) {
        // Digits too many for a number are still a (very large) number.
        if (!t.empty() && ec == std::errc::result_out_of_range) return 100;
        return 1;
    }
    return std::clamp<std::int64_t>(n, 1, 100);
}

std::vector<std::string> batch_choices(std::int64_t stored) {
    std::vector<std::string> values{"1", "3", "5", "10", "20", "50"};
    const std::string s = std::to_string(stored);
    // An unlisted value goes to the end, not into numeric order: 7 follows 50.
    if (std::find(values.begin(), values.end(), s) == values.end()) values.push_back(s);
    return values;
}

std::string query_refusal(const std::string& result) {
    const std::string r = trim(result);
    if (r == "ok") return {};
    if (r == "busy") return "上一次查询尚未结束";
    if (r == "no_fn") return "网页未加载查询脚本，请等页面打开后再试";
    if (r == "no_input") return "找不到身份证号码输入框";
    if (r == "no_id") return "无身份证";
    // An unknown result is shown as it came, so that its reason is not lost; a blank one means
    // there was no usable answer.
    return r.empty() ? "网页未应答" : r;
}

// Both sides of a comparison must pass through here: " 12 3x" and "123X" give the same key. '*' is
// kept, so masked numbers compare as well.
std::string number_key(std::string_view id_card) {
    std::string out;
    for (const char c : id_card)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
    return out;
}

// All filters must agree. An unknown column key reads as "", so an include text on it rejects the
// row and an exclude text does not.
bool row_matches(const RosterRow& row, const std::vector<ColumnFilter>& filters) {
    for (const auto& f : filters) {
        const std::string include = ascii_lower(trim(f.include)), exclude = ascii_lower(trim(f.exclude));
        if (include.empty() && exclude.empty()) continue;
        const std::string value = ascii_lower(row.field(f.key));
        if (!include.empty() && value.find(include) == std::string::npos) return false;
        if (!exclude.empty() && value.find(exclude) != std::string::npos) return false;
    }
    return true;
}

std::optional<Member> member_of(const Json& record) {
    if (!record.is_object()) return std::nullopt;
    Member m;
    m.id = text_of(record, "id");
    // Blank ids are refused, but an accepted id is kept untrimmed, as roster_row keeps it, so that
    // the two still match.
    if (trim(m.id).empty()) return std::nullopt;
    m.name = text_of(record, "name");
    m.id_card = trim(text_of(record, "id_card"));
    m.phone = text_of(record, "phone");
    m.relation = trim(text_of(record, "relation"));
    m.sort_order = record.value("sort_order", Json());
    m.household_id = text_of(record, "household_id");
    return m;
}

// Only the row's side is trimmed, so `household_id` must come in trimmed.
std::vector<Member> roster_members(const Roster& roster, const std::string& household_id) {
    std::vector<Member> members;
    for (const auto& row : roster.rows())
        if (trim(row->household_id) == household_id)
            members.push_back({.id = row->id, .name = row->name, .id_card = row->id_card, .phone = row->phone,
                               .relation = row->relation, .sort_order = row->sort_order, .household_id = row->household_id});
    return members;
}

std::vector<Member> order_members(std::vector<Member> members) {
    constexpr std::int64_t kLast = 1000000000;
    // The id is compared as text, so "10" comes before "9" when the rest is equal.
    const auto key = [&](const Member& m) {
        return std::tuple(m.relation == "户主" ? 0 : 1, whole_value(m.sort_order).value_or(kLast), m.id);
    };
    std::stable_sort(members.begin(), members.end(), [&](const Member& a, const Member& b) { return key(a) < key(b); });
    std::set<std::string> seen;
    std::vector<Member> out;
    // Repeats are dropped after sorting, so the best-placed copy stays: with id 5 at sort orders 2
    // and 1, the one at 1 is kept.
    for (auto& m : members)
        if (seen.insert(m.id).second) out.push_back(std::move(m));
    return out;
}

// Expects the order of order_members, since it names the front member as the start. Ten members
// show eight names and then 等10人.
std::string household_confirm_text(const std::vector<Member>& members) {
    if (members.empty()) return {};
    const auto shown = [](const Member& m) { return m.name.empty() ? m.id : m.name; };
    std::string names;
    for (std::size_t i = 0; i < members.size() && i < 8; ++i) names += (i ? "、" : "") + shown(members[i]);
    const std::string n = std::to_string(members.size());
    if (members.size() > 8) names += " 等" + n + "人";
    return "将从「" + shown(members.front()) + "」起，对本户共 " + n + " 人重新查询医保并覆盖已有收录：\n\n" + names + "\n\n是否继续？";
}

int detail_column_width(std::string_view heading) {
    static const std::set<std::string_view> wide{"参保单位", "单位名称", "参保地", "统筹区"};
    static const std::set<std::string_view> middle{"医保区划",     "单位编号",       "特殊身份",       "险种名称",
                                                   "险种类型",     "乡镇医保区划",   "参保单位编号",   "基层医保区划",
                                                   "对应费款所属期结束", "对应费款所属期起始", "费款所属期"};
    if (wide.count(heading)) return 220;
    if (middle.count(heading)) return 160;
    return 118;
}

// The margin of 40 is applied last and beats the minimum of 1280: 1920 gives 1689, 1366 gives
// 1280, and 1280 gives 1240.
int detail_window_width(int screen_w) {
    const int screen = screen_w > 0 ? screen_w : 1400;
    return std::min(std::max(screen * 88 / 100, 1280), screen - 40);
}

}  // namespace vamor::client::yibao_check
