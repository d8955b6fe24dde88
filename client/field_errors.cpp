/*
 * Turns the error list of a refused request into Chinese text for the clerk and finds the field to
 * go back to. field_errors_text passes the entries to sentence one by one, which takes the label
 * from label_of and the kind of failure from rule_of, then joins them into wording that may carry
 * a number from the message. Labels come from two constant tables, the route-specific one searched
 * before the common one. A message that already contains Chinese skips all of this and is kept.
 * There is no mutable shared state, so the functions depend on nothing but their arguments.
 */
#include "client/field_errors.hpp"

#include <array>
#include <optional>
#include <vector>

#include "common/date_rule.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

// Both views point at string literals, which live as long as the program, so a row can be copied
// or returned from freely. A field code should stand once in the table: field_label stops at the
// first row that matches.
struct FieldWord {
    std::string_view field;
    std::string_view label;
};

// The common label of each field the service's input models and queries read.
constexpr FieldWord kLabels[] = {
    // accounts, sign-in, organisation and security
    {"username", "账号"},
    {"password", "密码"},
    {"display_name", "显示名"},
    {"role", "角色"},
    {"status", "状态"},
    {"is_reimburse_clerk", "报账员"},
    {"portal_pin", "二次密码"},
    {"pin", "二次密码"},
    {"old_pin", "原二次密码"},
    {"committee_member_id", "绑定村干部"},
    {"old_password", "原密码"},
    {"new_password", "新密码"},
    {"confirm_text", "确认文字"},
    {"backup_first", "先备份"},
    {"conn_prefs", "连接设置"},
    {"secret", "签名密钥"},
    {"village_name", "村名"},
    {"village_code", "村编码"},
    {"village_intro", "村情介绍"},
    {"office_lat", "村委会纬度"},
    {"office_lng", "村委会经度"},
    // residents
    {"name", "姓名"},
    {"id_card", "身份证号"},
    {"id_cards", "身份证号"},
    {"phone", "手机号"},
    {"gender", "性别"},
    {"birth_date", "出生日期"},
    {"relation", "与户主关系"},
    {"ethnicity", "民族"},
    {"education", "学历"},
    {"identity_info", "身份信息"},
    {"work_info", "务工信息"},
    {"life_status", "在世状态"},
    {"remark", "备注"},
    {"is_dibao", "低保"},
    {"is_tekun", "特困"},
    {"is_disabled", "残疾"},
    {"is_party_member", "党员"},
    {"is_veteran", "退役军人"},
    {"death_date", "去世日期"},
    {"death_cause", "去世原因"},
    {"death_remark", "去世备注"},
    {"related_id", "关系人"},
    {"create_reverse", "同时建立反向关系"},
    // households, houses, groups
    {"household_id", "户籍户"},
    {"resident_id", "居民"},
    {"resident_ids", "所选居民"},
    {"house_id", "房屋"},
    {"household_no", "户号"},
    {"head_name", "户主姓名"},
    {"group_id", "村民小组"},
    {"group_name", "村民小组"},
    {"land_area", "户主耕地面积"},
    {"hukou_status", "户口状态"},
    {"is_vacant", "空挂户"},
    {"is_separated", "人户分离"},
    {"actual_address", "实际居住地址"},
    {"building", "楼栋"},
    {"unit", "单元"},
    {"room_no", "门牌"},
    {"address", "地址"},
    {"lat", "纬度"},
    {"lng", "经度"},
    {"code", "编号"},
    {"leader_name", "组长"},
    {"sort_order", "排序"},
    {"dibao_households", "低保户"},
    {"tekun_households", "特困户"},
    {"new_head_resident_id", "新户主"},
    {"old_head_relation", "原户主改为"},
    {"relation_overrides", "关系调整"},
    {"recalc_from_links", "按亲属关系重算"},
    {"keep_head_mode", "保留户主方式"},
    {"keep_head_resident_id", "保留的户主"},
    {"from_household_id", "并入的户籍户"},
    {"create_links_to_head", "建立与户主的亲属关系"},
    {"soft_delete_empty", "删除并空的户"},
    {"take_resident_ids", "分出的成员"},
    {"detail", "说明"},
    // visits, attachments, recycle bin
    {"visit_date", "日期"},
    {"visit_type", "类型"},
    {"reason", "事由"},
    {"result", "结果"},
    {"next_follow_date", "下次跟进日期"},
    {"staff_name", "经办人"},
    {"entity_type", "对象类型"},
    {"entity_id", "对象"},
    {"category", "类别"},
    {"file", "文件"},
    {"ids", "所选记录"},
    // benefits
    {"benefit_type", "待遇类型"},
    {"benefit_label", "待遇名称"},
    {"start_date", "开始日期"},
    {"end_date", "结束日期"},
    {"amount", "金额"},
    {"year", "年度"},
    // special lists and the resident form's sections of them
    {"service_status", "军人类型"},
    {"enlist_date", "入伍时间"},
    {"discharge_date", "退伍时间"},
    {"military_type", "军种类别"},
    {"rank_title", "军衔职务"},
    {"merit_info", "立功信息"},
    {"veteran_service_status", "军人类型"},
    {"veteran_enlist_date", "入伍时间"},
    {"veteran_discharge_date", "退伍时间"},
    {"veteran_military_type", "军种类别"},
    {"veteran_rank_title", "军衔职务"},
    {"veteran_disability_level", "伤残等级"},
    {"veteran_merit_info", "立功信息"},
    {"veteran_address", "地址"},
    {"veteran_remark", "备注"},
    {"party_branch_id", "党支部"},
    {"party_branch", "党支部"},
    {"join_date", "入党日期"},
    {"apply_date", "申请入党日期"},
    {"activist_date", "确定积极分子日期"},
    {"probation_date", "预备党员日期"},
    {"confirmation_date", "转正日期"},
    {"party_status", "党员状态"},
    {"duty", "党内职务"},
    {"introducer", "介绍人"},
    {"party_join_date", "入党日期"},
    {"party_apply_date", "申请入党日期"},
    {"party_activist_date", "确定积极分子日期"},
    {"party_probation_date", "预备党员日期"},
    {"party_confirmation_date", "转正日期"},
    {"party_duty", "党内职务"},
    {"party_introducer", "介绍人"},
    {"party_address", "地址"},
    {"party_remark", "备注"},
    {"member_count", "保障人数"},
    {"monthly_amount", "月保障金"},
    {"support_type", "供养方式"},
    {"dibao_member_count", "保障人数"},
    {"dibao_monthly_amount", "月保障金"},
    {"dibao_start_date", "低保开始日期"},
    {"dibao_category", "低保类别"},
    {"dibao_address", "地址"},
    {"dibao_remark", "备注"},
    {"tekun_monthly_amount", "月救助金"},
    {"tekun_start_date", "特困开始日期"},
    {"tekun_support_type", "供养方式"},
    {"tekun_address", "地址"},
    {"tekun_remark", "备注"},
    {"disability_type", "残疾类别"},
    {"disability_level", "残疾等级"},
    {"certificate_no", "证件号"},
    {"nursing_amount", "护理补贴"},
    {"living_amount", "生活补贴"},
    {"disability_certificate_no", "残疾证号"},
    {"disability_nursing_amount", "护理补贴"},
    {"disability_living_amount", "生活补贴"},
    {"disability_address", "地址"},
    {"disability_remark", "备注"},
    {"cert_date", "办证/认定日期"},
    {"guardian", "监护人"},
    {"care_level", "失能等级"},
    {"care_info", "护理情况"},
    // notices, grids, disputes
    {"title", "标题"},
    {"content", "内容"},
    {"is_pinned", "置顶"},
    {"buildings", "覆盖楼栋"},
    {"leader_user_id", "负责人"},
    {"is_leader", "是否负责人"},
    {"user_id", "用户"},
    {"grid_id", "网格"},
    {"occur_date", "发生日期"},
    {"close_date", "办结日期"},
    {"contact_name", "当事人"},
    {"contact_phone", "联系电话"},
    {"handler_name", "经办人"},
    // party organisation and team rosters
    {"secretary_name", "书记"},
    {"party_member_id", "党员"},
    {"award_year", "评选年度"},
    {"award_title", "荣誉称号"},
    {"award_level", "表彰层级"},
    {"award_date", "表彰日期"},
    {"role_title", "职务"},
    {"duty_desc", "分管分工"},
    {"team_type", "队伍"},
    {"term_start", "任期起"},
    {"term_end", "任期止"},
    {"is_current", "在任状态"},
    // ledger, reimbursements, documents
    {"type", "类型"},
    {"record_date", "日期"},
    {"note", "备注"},
    {"summary", "事由"},
    {"bundle_category", "汇总费用项"},
    {"require_project", "需关联项目"},
    {"template_key", "模板"},
    {"kind", "类型"},
    {"doc_no", "文号"},
    {"doc_date", "日期"},
    {"body_text", "正文"},
    {"body", "正文"},
    {"fields", "字段"},
    {"field_labels", "字段名"},
    {"use_seal", "加盖公章"},
    {"party_name", "当事人"},
    {"prefix", "文号前缀"},
    {"font_size", "正文字号"},
    {"title_size", "标题字号"},
    {"line_height", "行距"},
    {"margin_mm", "页边距"},
    {"id", "编号"},
    // one-card accounts, farm subsidies, photos
    {"bank_name", "开户行"},
    {"bank_account", "银行账号"},
    {"card_no", "银行账号"},
    {"live_group", "居住小组"},
    {"area", "面积"},
    {"crop", "作物"},
    {"early_rice", "早稻"},
    {"middle_rice", "中稻"},
    {"late_rice", "晚稻"},
    {"ratoon_rice", "再生稻"},
    {"planter_name", "种植人"},
    {"plot_ids", "所选地块"},
    {"only_empty", "只填空白"},
    {"household", "户主"},
    {"village", "村"},
    {"mode", "方式"},
    {"value", "名称"},
    {"subject", "主题"},
    {"meeting_type", "会议类型"},
    {"slot", "照片类别"},
    // medical-insurance results
    {"persons", "人员"},
    {"pages", "查询结果"},
    {"query_url", "查询地址"},
    {"auto_batch", "自动收录"},
    // queries
    {"q", "搜索内容"},
    {"page", "页码"},
    {"page_size", "每页条数"},
    {"month", "月份"},
    {"age_min", "年龄下限"},
    {"age_max", "年龄上限"},
    {"limit", "条数"},
    {"action", "动作"},
    {"age_mode", "年龄算法"},
    {"also_reverse", "同时删除反向关系"},
    {"apply", "应用"},
    {"branch_id", "党支部"},
    {"current_only", "只看在任"},
    {"death_from", "去世日期起"},
    {"death_to", "去世日期止"},
    {"enabled", "启用"},
    {"exclude_id", "排除的记录"},
    {"flag", "标记"},
    {"from_hid", "来源户籍户"},
    {"group_by", "分组方式"},
    {"include_draft", "含草稿"},
    {"light", "简要"},
    {"lite", "简要"},
    {"marked_only", "只看已标记"},
    {"mine", "只看我的"},
    {"new_head_id", "新户主"},
    {"occur_month", "发生月份"},
    {"op_month", "月份"},
    {"online", "在线"},
    {"period", "统计期"},
    {"quarter", "季度"},
    {"scope", "范围"},
    {"special", "专项"},
    {"ym", "月份"},
};

// A row applies when its field equals the asked one and its route occurs anywhere in the path, not
// just at the start. So "/benefits" also covers a path with an id before it, and "unit" is 单位
// there but 单元 elsewhere. If two rows share a field and one route contains the other, the longer
// route has to stand first.
struct RouteWord {
    std::string_view route;  // a piece of the path, such as "/api/groups"
    std::string_view field;
    std::string_view label;
};

// Where a route's form calls a field otherwise; the first route piece found in the path decides.
constexpr RouteWord kRouteLabels[] = {
    {"/api/groups", "name", "小组名称"},
    {"/api/groups", "code", "小组编号"},
    {"/api/party-branches", "name", "支部名称"},
    {"/api/party-branches", "code", "支部编号"},
    {"/api/grids", "name", "网格名称"},
    {"/api/grids", "code", "网格编号"},
    {"/api/portal/reimburse/categories", "name", "费用项名称"},
    {"/api/portal/reimburse", "category", "费用项"},
    {"/api/portal/ledger", "note", "摘要"},
    {"/api/portal/ledger", "type", "收支类型"},
    {"/api/portal/docs/templates", "title", "模板名称"},
    {"/api/photo-collections", "category", "照片类别"},
    {"/api/disputes", "result", "处理结果"},
    {"/api/dibao_households", "category", "低保类别"},
    {"/api/tekun_households", "monthly_amount", "月救助金"},
    {"/api/disabled_persons", "certificate_no", "残疾证号"},
    {"/api/unsupported_children", "reason", "认定原因"},
    {"/benefits", "unit", "单位"},
    {"/api/attachments", "category", "附件类别"},
    {"/api/backups", "password", "备份密码"},
    {"/api/security/clear-database", "password", "备份密码"},
};

// What a field error says, read from its type (and from its message for older answers).
enum class Rule {
    missing,
    too_long,
    too_short,
    date,
    integer,
    number,
    boolean,
    // Shared by the text, list and dictionary type errors, since the clerk gets the same sentence
    // for all three.
    wrong_kind,
    too_few,
    not_a_choice,
    too_big,
    too_small,
    // The bound itself is refused here, unlike too_small, where the bound is still accepted; the
    // two sentences differ for that reason (必须大于 against 不能小于).
    not_above,
    out_of_range,
    unreadable_body,
    nul,
    // The fallback when neither type nor message is recognised; sentence then names the field and
    // says no more than that it is filled in wrongly.
    unknown,
};

// Looks the type up by exact match first and searches the English message for key phrases when
// that fails. An unlisted type is therefore no dead end: with the message "field required" it
// still gives Rule::missing.
Rule rule_of(std::string_view type, std::string_view msg) {
    struct TypeRule {
        std::string_view type;
        Rule rule;
    };
    // Several spellings lead to one rule, such as "value_error.missing" and "missing". A new type
    // needs a row here when its message holds none of the phrases tested below.
    static constexpr TypeRule kTypes[] = {
        {"value_error.missing", Rule::missing},
        {"missing", Rule::missing},
        {"type_error.none.not_allowed", Rule::missing},
        {"value_error.any_str.max_length", Rule::too_long},
        {"string_too_long", Rule::too_long},
        {"value_error.any_str.min_length", Rule::too_short},
        {"string_too_short", Rule::too_short},
        {"value_error.date", Rule::date},
        {"type_error.integer", Rule::integer},
        {"type_error.float", Rule::number},
        {"type_error.bool", Rule::boolean},
        {"type_error.str", Rule::wrong_kind},
        {"type_error.list", Rule::wrong_kind},
        {"type_error.dict", Rule::wrong_kind},
        {"value_error.list.min_items", Rule::too_few},
        {"value_error.const", Rule::not_a_choice},
        {"value_error.number.not_le", Rule::too_big},
        {"value_error.number.not_lt", Rule::too_big},
        {"value_error.number.not_ge", Rule::too_small},
        {"value_error.number.not_gt", Rule::not_above},
        {"value_error.number.not_in_range", Rule::out_of_range},
        {"value_error.jsondecode", Rule::unreadable_body},
        {"value_error.str.nul", Rule::nul},
    };
    for (const auto& t : kTypes)
        if (t.type == type) return t.rule;
    // The order of these tests matters, because some phrases contain others. "at least" with
    // "items" has to come before plain "at least", or a list that is too short would be reported
    // as a text that is too short. Likewise "greater than or equal" comes before "greater than",
    // or a bound that is allowed would be described as one that is not.
    const std::string m = ascii_lower(msg);
    const auto has = [&m](std::string_view key) { return m.find(key) != std::string::npos; };
    if (has("field required") || has("none is not an allowed value")) return Rule::missing;
    if (has("at most")) return Rule::too_long;
    if (has("at least") && has("items")) return Rule::too_few;
    if (has("at least")) return Rule::too_short;
    if (has("date")) return Rule::date;
    if (has("valid integer")) return Rule::integer;
    if (has("valid float") || has("valid number")) return Rule::number;
    if (has("boolean")) return Rule::boolean;
    if (has("less than or equal")) return Rule::too_big;
    if (has("greater than or equal")) return Rule::too_small;
    if (has("greater than")) return Rule::not_above;
    return Rule::unknown;
}

// The whole numbers written in `msg`, in order ("between 0 and 9" gives 0 and 9).
std::vector<std::string> numbers_in(std::string_view msg) {
    // Digits are collected as text and not converted, so a long number cannot overflow and is
    // shown to the clerk just as the message wrote it.
    std::vector<std::string> out;
    std::string current;
    for (const char c : msg) {
        if (c >= '0' && c <= '9') {
            current += c;
        } else if (!current.empty()) {
            out.push_back(current);
            current.clear();
        }
    }
    // A number at the very end of the message, as in "at most 200", has no following character to
    // close it and would be lost without this.
    if (!current.empty()) out.push_back(current);
    return out;
}

// A string is returned without JSON quotes. Anything else is dumped on one line, and bytes that
// are not valid UTF-8 are replaced, since the default dump would throw while an error is being
// reported.
std::string text_form(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The label of the error's field: the deepest named entry of its location that has one (a list
// of items is named by its own field, not by the position in it).
std::optional<std::string> label_of(const Json& loc, std::string_view path) {
    // Walks the location from its end. For ["body", "persons", 2, "phone"] it tries "phone" first
    // and gives 手机号; had "phone" no label, it would pass over the 2 and give 人员. A missing
    // location arrives as null and ends here without a label.
    if (!loc.is_array()) return std::nullopt;
    for (auto it = loc.rbegin(); it != loc.rend(); ++it) {
        if (!it->is_string()) continue;
        const std::string key = it->get<std::string>();
        // These entries say where the value travelled and name no input, so they must not be
        // looked up as fields.
        if (key == "body" || key == "query") continue;
        // Reached when the path parameter behind this entry had no label of its own; such an error
        // is then described by the general word for a number or code.
        if (key == "path") return std::string("编号");
        if (std::string label = field_label(path, key); !label.empty()) return label;
    }
    return std::nullopt;
}

// Builds the sentence for one error. It tries the sources in order: an entry that is not an
// object, a Chinese message, then label, rule and number together.
std::string sentence(const Json& e, std::string_view path) {
    if (!e.is_object()) {
        // An entry that is a bare value is shown when it contains Chinese; otherwise a general
        // sentence hides the English or the raw JSON.
        const std::string t = text_form(e);
        return has_cjk(t) ? t : "填写内容不正确";
    }
    std::string msg;
    // An empty "msg" does not stop the search, so "message" still gets its turn. If neither has
    // content, msg stays empty and the type alone decides the rule.
    for (const char* key : {"msg", "message"})
        if (const auto it = e.find(key); it != e.end() && truthy(*it)) {
            msg = text_form(*it);
            break;
        }
    // The service's own checks that answer in Chinese already say which field.
    if (has_cjk(msg)) return trim(msg);
    // Without a type this is an empty string, which equals no row of rule_of's table, so the
    // message decides.
    const std::string type = e.contains("type") ? text_form(e["type"]) : std::string();
    const auto label = label_of(e.value("loc", Json()), path);
    const std::string field = label.value_or("填写内容");
    const auto nums = numbers_in(msg);
    // The first number is taken as the limit: "at most 200 characters" gives 200. When it is
    // empty, the cases below that print it choose a wording without a number.
    const std::string n = nums.empty() ? std::string() : nums.front();
    switch (rule_of(type, msg)) {
    // The one case that tests label itself: the general word in field would make an odd sentence
    // here, so an unnamed field gets a sentence of its own.
    case Rule::missing: return label ? "请填写" + *label : std::string("请填写必填项");
    case Rule::too_long:
        if (n.empty()) return field + "太长，请删减";
        // A limit in bytes must not be shown as a count of characters, because a Chinese character
        // in this block takes three bytes in UTF-8.
        if (ascii_lower(msg).find("bytes") != std::string::npos) return field + "太长，请删减（最多 " + n + " 字节）";
        return field + "不能超过 " + n + " 个字";
    case Rule::too_short:
        // A minimum length of 1 means that the field was left empty, so it is worded like a
        // missing field and not as a length.
        if (n == "1") return "请填写" + field;
        return n.empty() ? field + "太短" : field + "至少 " + n + " 位";
    case Rule::date: {
        // The refused text, when the answer names it, tells a date that names no day from another form.
        const std::string typed = e.contains("input") ? text_form(e["input"]) : std::string();
        // date_problem may return no sentence; the general wording then takes its place. typed is
        // empty when the answer did not repeat the input.
        return date_problem(field, typed).value_or(field + "填写不正确");
    }
    case Rule::integer: return field + "请填写整数";
    case Rule::number: return field + "请填写数字";
    case Rule::boolean: return field + "请选择是或否";
    case Rule::wrong_kind: return field + "格式不正确";
    case Rule::too_few: return field + "至少选择一项";
    case Rule::not_a_choice: return field + "不在可选范围内";
    case Rule::too_big: return n.empty() ? field + "太大" : field + "不能大于 " + n;
    case Rule::too_small: return n.empty() ? field + "太小" : field + "不能小于 " + n;
    case Rule::not_above: return n.empty() ? field + "太小" : field + "必须大于 " + n;
    case Rule::out_of_range:
        // Needs both bounds: "between 0 and 9" gives 应在 0 到 9 之间. With fewer than two numbers it
        // avoids reading past the end of nums and says only that the value is out of range.
        return nums.size() >= 2 ? field + "应在 " + nums[0] + " 到 " + nums[1] + " 之间" : field + "超出范围";
    case Rule::unreadable_body: return "提交的内容格式不正确";
    case Rule::nul: return field + "含有无法保存的字符";
    case Rule::unknown: break;
    }
    return field + "填写不正确";
}

}  // namespace

// Scans for three-byte UTF-8 sequences and rebuilds their code points. 中 is E4 B8 AD, which gives
// 0x4000 + 0xE00 + 0x2D = 0x4E2D, inside the block. Chinese punctuation such as ； (U+FF1B) lies
// outside it and does not count.
bool has_cjk(std::string_view s) {
    // Written as i + 2 < size, since size - 2 would wrap round to a huge number for a text shorter
    // than two bytes.
    for (std::size_t i = 0; i + 2 < s.size(); ++i) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        const auto b1 = static_cast<unsigned char>(s[i + 1]);
        const auto b2 = static_cast<unsigned char>(s[i + 2]);
        // Going on by a single byte is enough to find the next character: a continuation byte
        // begins with the bits 10 and so cannot pass as a lead byte, which here begins with 1110.
        if ((b0 & 0xF0) != 0xE0 || (b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) continue;
        const unsigned cp = ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
        if (cp >= 0x4E00 && cp <= 0x9FFF) return true;
    }
    return false;
}

// Both tables are searched from the top, which is cheap enough for text built when a request
// fails. The result is a copy, so the caller need not care about the tables.
std::string field_label(std::string_view path, std::string_view field) {
    // Cut first, so that a query value containing a route piece cannot select that route's word.
    // Without a "?" find gives npos and the whole path stays.
    path = path.substr(0, path.find('?'));
    // Must run before the common table, which also has "name", "code" and "category" and would
    // answer with the general word.
    for (const auto& r : kRouteLabels)
        if (r.field == field && path.find(r.route) != std::string_view::npos) return std::string(r.label);
    for (const auto& l : kLabels)
        if (l.field == field) return std::string(l.label);
    return {};
}

// Gives the field code and not its label, so unlike label_of it accepts a name that no table
// knows. List positions are passed over because they are numbers, not strings.
std::string first_error_field(const Json& errors) {
    if (!errors.is_array() || errors.empty() || !errors.front().is_object()) return {};
    // A missing "loc" becomes null here, which the array test below turns into an empty result.
    const Json loc = errors.front().value("loc", Json());
    if (!loc.is_array()) return {};
    for (auto it = loc.rbegin(); it != loc.rend(); ++it)
        if (it->is_string() && *it != "body" && *it != "query" && *it != "path") return it->get<std::string>();
    return {};
}

// Duplicates are compared as finished sentences, not as errors. Two list items that both lack the
// same field give the same text and so appear once, while two different rules on one field both
// stay.
std::string field_errors_text(const Json& errors, std::string_view path) {
    std::vector<std::string> parts;
    if (errors.is_array())
        for (const Json& e : errors) {
            std::string part = sentence(e, path);
            bool repeated = false;
            for (const auto& p : parts) repeated = repeated || p == part;
            if (!repeated) parts.push_back(std::move(part));
        }
    // Covers an answer that is not a list as well as an empty list, so the caller gets a readable
    // sentence in either case.
    if (parts.empty()) return "提交的内容不正确";
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "；") + p;
    return out;
}

}  // namespace vamor::client
