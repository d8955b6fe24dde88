// The administration pages' rules without Tk: the rows of the log, account and backup tables, the
// cadre choices, the security status line and the texts that backups and restores report.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/http_client.hpp"
#include "client/shell/restored_connection.hpp"

namespace vamor::client::admin {

// ---- Operation log ----
inline constexpr const char* kAllActions = "全部操作";
// 全部操作, then the action words (登录, 新增, 修改, 删除, 导出, 导入, …).
const std::vector<std::string>& LOG_ACTIONS();
// The query of a log load: q (an object or detail word as its code), page 1, page_size 100, and
// the action's code unless the action is empty or 全部操作 (a typed code is sent as it is).
Params log_query(const std::string& search, const std::string& action);
// Time, actor, and the action, object and detail in Chinese words.
std::vector<std::string> log_row(const Json& item);

// ---- Accounts ----
std::vector<std::string> user_row(const Json& item);
// The role of a label typed or chosen: a label or code of the three roles, a text beginning with a
// label, else staff.
std::string role_cn_to_en(const std::string& text);

struct CadreChoice {
    std::string label;
    std::optional<std::int64_t> id;  // none: 不绑定
};
// "<team>·<role> <name>" or "<team> <name>" of a committee-member row.
std::string cadre_choice_label(const Json& member);
// ("（不绑定）", none), then one choice per member with an id, in order, skipping repeats and ids
// in `bound`.
std::vector<CadreChoice> cadre_choices(const std::vector<Json>& members, const std::set<std::int64_t>& bound);
// The id of the choice labelled `text` (trimmed); none for 不绑定 and for a text of no choice.
std::optional<std::int64_t> cadre_id_of(const std::vector<CadreChoice>& choices, const std::string& text);
// The last blank-separated word of a cadre label: the cadre's name.
std::string cadre_name_of(const std::string& label);

// ---- Security page ----
// The five items of the status line, separated by two ideographic spaces.
std::string security_status_line(const Json& status, bool sealing_on);
// name, size "<kb> KB" (one decimal), time, 是/旧.
std::vector<std::string> backup_row(const Json& item);

// ---- Backups, restore, clearing ----
// A backup's name without what every backup's name has ("vamor_backup_" before, ".vbak" or ".zip"
// after): the part that tells it from the others ("20261217_101500"), short enough for a note.
std::string backup_short_name(const std::string& name);
// The path with ".vbak" appended unless it ends so in any case.
std::string with_vbak(const std::string& path);
// The message of a finished backup; `saved_to` is the chosen file of a copy on this PC.
std::string backup_done_text(const Json& answer, const std::optional<std::string>& saved_to);
// What became of the connection preferences a restored backup carries: none in the backup,
// written to this PC, kept as this PC had them (the clerk's choice), or not writable.
enum class RestoredPrefs { none, written, kept, failed };
// The message of a finished restore; `in_use` (when given) names the service this PC uses now.
std::string restore_done_text(const Json& answer, RestoredPrefs prefs, const std::string& in_use = {});
// The question asked before a restored backup's preferences are written back over settings of
// this PC they would change: each of `changes` as it is now and as the backup has it.
std::string restored_prefs_question(const std::vector<ConnChange>& changes);
std::string clear_done_text(const Json& answer);
std::string upload_done_text(const Json& answer);

}  // namespace vamor::client::admin
