/*
 * Turns the service's JSON answers into table rows, choices and message texts, and turns what the
 * clerk typed or chose into query parameters, role codes and ids. Nearly every field is read
 * through text_of or set_flag, which accept a value that is no object, and several texts put a
 * default word where a field came back empty. Nothing here calls the service or touches a window;
 * the only thing kept between calls is the action list, built on first use.
 */
#include "client/pages/admin/admin_rules.hpp"

#include <fmt/format.h>

#include "client/shell/code_words.hpp"
#include "client/shell/page_catalogue.hpp"
#include "common/text.hpp"

namespace vamor::client::admin {
namespace {

// Two ideographic spaces.
constexpr const char* kGap = "\u3000\u3000";

std::string text_of(const Json& obj, const char* key) {
    return obj.is_object() ? value_text(obj.value(key, Json())) : std::string();
}

// contains() has to come before obj[key], since a const object must not be indexed by a missing
// key. The comparison with "0" makes a flag sent as the text "0" count as not set, whatever
// truthy() makes of it.
bool set_flag(const Json& obj, const char* key) {
    return obj.is_object() && obj.contains(key) && truthy(obj[key]) && value_text(obj[key]) != "0";
}

// Empty when `s` is shorter than `n`, which keeps s.size() - n from wrapping round. Callers
// compare with a lower-case ending, so an empty result matches none.
std::string ends_lower(const std::string& s, std::size_t n) {
    return s.size() >= n ? ascii_lower(s.substr(s.size() - n)) : std::string();
}

}  // namespace

const std::vector<std::string>& LOG_ACTIONS() {
    // Built once, on the first call; later calls return the same vector, so the reference stays
    // good for the whole run.
    static const std::vector<std::string> actions = [] {
        std::vector<std::string> out{kAllActions};
        for (const std::string& word : LOG_ACTION_WORDS()) out.push_back(word);
        return out;
    }();
    return actions;
}

Params log_query(const std::string& search, const std::string& action) {
    Params q{{"q", log_search_text(search)}, {"page", "1"}, {"page_size", "100"}};
    // Trimmed before both tests, so an action of blanks only adds no filter.
    const std::string a = trim(action);
    if (!a.empty() && a != kAllActions) q.emplace_back("action", log_action_code(a));
    return q;
}

std::vector<std::string> log_row(const Json& item) {
    std::string who = trim(text_of(item, "display_name"));
    // A display name of blanks only counts as none and gives way to the username.
    if (who.empty()) who = text_of(item, "username");
    std::string target = text_of(item, "target_id");
    // A target id of 0 is shown as an empty cell.
    if (target == "0") target.clear();
    const std::string kind = text_of(item, "target_type");
    return {text_of(item, "created_at"), who, log_action_word(text_of(item, "action")), record_kind_word(kind), target,
            log_detail_text(kind, text_of(item, "detail"))};
}

std::vector<std::string> user_row(const Json& item) {
    const std::string cadre = text_of(item, "cadre_label");
    const Json status = item.value("status", Json());
    // Accepts both forms of the status, a value whose text is "1" and a boolean true; whatever
    // else comes reads as 停用.
    const bool enabled = value_text(status) == "1" || (status.is_boolean() && status.get<bool>());
    return {text_of(item, "id"),
            text_of(item, "username"),
            text_of(item, "display_name"),
            role_label(text_of(item, "role")),
            cadre.empty() ? "—" : cadre,
            set_flag(item, "is_reimburse_clerk") ? "是" : "否",
            set_flag(item, "has_portal_pin") ? "已设" : "未设",
            enabled ? "启用" : "停用",
            text_of(item, "created_at")};
}

std::string role_cn_to_en(const std::string& text) {
    const std::string t = trim(text);
    // Exact matches are tried over all choices first, so a label that another label begins with
    // cannot win over the exact one.
    for (const RoleChoice& c : ROLE_CHOICES())
        if (t == c.label || t == c.code) return c.code;
    // Only labels are tried as beginnings, in the order of ROLE_CHOICES; a code with more text
    // after it does not match by its code.
    for (const RoleChoice& c : ROLE_CHOICES())
        if (t.starts_with(c.label)) return c.code;
    return "staff";
}

std::string cadre_choice_label(const Json& member) {
    const std::string team = trim(text_of(member, "team_type"));
    // Stays for a team type not listed below, while an empty one counts as 村委. With team "grid",
    // role "组长" and name "甲" the label is "网格员·组长 甲"; without a role it is "网格员 甲".
    std::string label = "村干部";
    if (team.empty() || team == "committee") label = "村委";
    else if (team == "stationed") label = "驻村";
    else if (team == "finance") label = "理财";
    else if (team == "grid") label = "网格员";
    std::string name = trim(text_of(member, "name"));
    // Keeps a nameless member selectable, and cadre_name_of then gives the "#" and id as the name.
    if (name.empty()) name = "#" + text_of(member, "id");
    const std::string role = trim(text_of(member, "role_title"));
    return role.empty() ? label + " " + name : label + "·" + role + " " + name;
}

std::vector<CadreChoice> cadre_choices(const std::vector<Json>& members, const std::set<std::int64_t>& bound) {
    std::vector<CadreChoice> out{{"（不绑定）", std::nullopt}};
    std::set<std::int64_t> seen;
    for (const Json& m : members) {
        // A row that is no object gets a null id and is skipped by the next line, as is an id that
        // is not an integer.
        const Json id = m.is_object() ? m.value("id", Json()) : Json();
        if (!id.is_number_integer()) continue;
        const std::int64_t v = id.get<std::int64_t>();
        // insert() reports false for an id already met, so the first row of a repeated id supplies
        // the label.
        if (!seen.insert(v).second || bound.count(v)) continue;
        out.push_back({cadre_choice_label(m), v});
    }
    return out;
}

// Labels are not made unique: two members of the same team, role and name share one, and the id of
// the first is given.
std::optional<std::int64_t> cadre_id_of(const std::vector<CadreChoice>& choices, const std::string& text) {
    const std::string t = trim(text);
    for (const CadreChoice& c : choices)
        if (c.label == t) return c.id;
    return std::nullopt;
}

// Relies on cadre_choice_label putting the name after the last blank: "村委·主任 甲" gives "甲". A name
// that itself contains a blank loses the part before it, and a text without blanks, such as
// "（不绑定）", comes back whole.
std::string cadre_name_of(const std::string& label) {
    const std::string t = trim(label);
    const auto blank = t.find_last_of(' ');
    return blank == std::string::npos ? t : t.substr(blank + 1);
}

// `sealing_on` is the caller's knowledge; the other four items come from `status`, where an empty
// time reads as 无 and an empty interval as 24.
std::string security_status_line(const Json& status, bool sealing_on) {
    std::string last = trim(text_of(status, "last_backup_at"));
    if (last.empty()) last = "无";
    std::string interval = text_of(status, "backup_interval_hours");
    if (interval.empty()) interval = "24";
    return std::string("弱密码提醒：") + (set_flag(status, "must_change_password") ? "是（请立即修改）" : "否") + kGap +
           "JWT已自定义：" + (set_flag(status, "jwt_customized") ? "是" : "否（使用环境变量）") + kGap +
           "库加密：" + (sealing_on ? "已开启" : "未开启") + kGap + "上次备份：" + last + kGap + "自动间隔：" + interval +
           " 小时";
}

std::vector<std::string> backup_row(const Json& item) {
    const Json size = item.value("size", Json(0));
    // A size that is not a number counts as 0 bytes. 1536 bytes give "1.5 KB", and 2304 bytes,
    // exactly 2.25, give "2.2 KB", as a tie goes to the even digit.
    const double bytes = size.is_number() ? size.get<double>() : 0.0;
    return {text_of(item, "name"), fmt::format("{:.1f}", round_half_even(bytes / 1024.0, 1)) + " KB", text_of(item, "mtime"),
            set_flag(item, "encrypted") ? "是" : "旧"};
}

std::string backup_short_name(const std::string& name) {
    constexpr std::string_view kPrefix = "vamor_backup_";
    std::string rest = name.starts_with(kPrefix) ? name.substr(kPrefix.size()) : name;
    // The size test keeps a name that is nothing but an ending. One ending at most is removed:
    // "vamor_backup_a.zip.vbak" becomes "a.zip".
    for (const std::string tail : {".vbak", ".zip"})
        if (rest.size() > tail.size() && ends_lower(rest, tail.size()) == tail) {
            rest.resize(rest.size() - tail.size());
            break;
        }
    return rest;
}

// "a.VBAK" stays as it is and "a.zip" becomes "a.zip.vbak". download_selected_backup also uses an
// unchanged result as its test for an encrypted backup's ending.
std::string with_vbak(const std::string& path) { return ends_lower(path, 5) == ".vbak" ? path : path + ".vbak"; }

std::string backup_done_text(const Json& answer, const std::optional<std::string>& saved_to) {
    std::string conn = "连接设置：未纳入";
    if (set_flag(answer, "has_conn_prefs")) {
        std::string host = text_of(answer, "mysql_host");
        if (host.empty()) host = text_of(answer, "remote_url");
        conn = "连接设置：已纳入（" + host + "）";
    }
    const std::string name = text_of(answer, "name"), links = text_of(answer, "attachment_link_count");
    // Also the text when the save dialog was cancelled or the backup dialog was gone, as then only
    // the service's copy exists.
    if (!saved_to)
        return "已生成加密备份：" + name + "\n证件/附件链路：" + links + " 条\n" + conn;
    return "已备份到本机：\n" + *saved_to + "\n\n含数据表、登录账号、附件链路（" + links + "）\n" + conn +
           "\n系统内备份名：" + name;
}

std::string restore_done_text(const Json& answer, RestoredPrefs prefs, const std::string& in_use) {
    std::string msg = text_of(answer, "msg");
    if (msg.empty()) msg = "已恢复";
    std::string conn = "连接设置：备份中无";
    if (prefs == RestoredPrefs::written) {
        // The record is read only for `written`; the other outcomes need no host, and `none` keeps
        // the text set above.
        const Json record = answer.value("conn_prefs", Json::object());
        std::string host = trim(text_of(record, "mysql_host"));
        if (host.empty()) host = trim(text_of(record, "remote_url"));
        conn = "连接设置：已写回本机" + (host.empty() ? std::string() : "（" + host + "）");
    } else if (prefs == RestoredPrefs::kept) {
        conn = "连接设置：未写回，本机保留现在的设置";
    } else if (prefs == RestoredPrefs::failed) {
        conn = "连接设置：写回失败";
    }
    // Added whatever became of the preferences, so a kept or failed write-back still names the
    // service.
    if (!in_use.empty()) conn += "\n现在使用的服务：" + in_use;
    return msg + "\n来源：" + text_of(answer, "restored_from") + "\n登录账号：" + text_of(answer, "users_restored") +
           " 个\n证件/附件链路：" + text_of(answer, "attachment_links_restored") + " 条\n" + conn + "\n（未恢复图片文件）";
}

// write_back_prefs asks this only when `changes` is not empty, and treats 否 as
// RestoredPrefs::kept, which the closing lines promise.
std::string restored_prefs_question(const std::vector<ConnChange>& changes) {
    std::string text = "恢复的备份会改变本机的下列设置：";
    for (const ConnChange& c : changes) text += "\n【" + c.what + "】\n现在：" + c.now + "\n备份：" + c.restored;
    return text + "\n\n改用备份里的设置吗？\n选「否」则本机保留现在的设置。";
}

std::string clear_done_text(const Json& answer) {
    std::string msg = text_of(answer, "msg");
    if (msg.empty()) msg = "已清空";
    std::string backup = text_of(answer, "backup_name");
    // An empty backup name is told as 无, so the message does not end in a bare colon.
    if (backup.empty()) backup = "无";
    return msg + "\n备份文件：" + backup;
}

std::string upload_done_text(const Json& answer) {
    std::string exported = text_of(answer, "exported_at");
    if (exported.empty()) exported = "-";
    return "已上传：" + text_of(answer, "name") + "\n导出时间：" + exported + "\n表数量：" + text_of(answer, "table_count");
}

}  // namespace vamor::client::admin
