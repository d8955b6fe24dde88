#include "client/shell/code_words.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "client/shell/page_catalogue.hpp"
#include "common/change_labels.hpp"
#include "common/text.hpp"

namespace vamor::client {
namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// The actions of the log in the order its filter offers them.
constexpr std::string_view kLogActions[] = {
    "login",  "create",  "update",        "delete",        "export",       "import",        "upload",
    "backup", "restore", "purge",         "soft_delete",   "clear_database", "move_in",     "move_out",
    "decease", "revive", "head_change",   "split",         "merge",        "locate",        "issue",
    "portal_unlock", "set_portal_pin", "yibao_capture", "yibao_status", "yibao_clear", "yibao_migrate",
};

// Words of the actions the change history has no word for (or another one: it moves no record to
// the recycle bin).
constexpr Pair kActions[] = {
    {"login", "登录"},
    {"delete", "删除"},
    {"export", "导出"},
    {"import", "导入"},
    {"upload", "上传"},
    {"backup", "备份"},
    {"purge", "彻底删除"},
    {"soft_delete", "移入回收站"},
    {"clear_database", "清空数据库"},
    {"locate", "定位"},
    {"issue", "出具文书"},
    {"portal_unlock", "账本报账解锁"},
    {"set_portal_pin", "设置二次密码"},
    {"yibao_capture", "医保收录"},
    {"yibao_status", "医保收录状态"},
    {"yibao_clear", "清空医保结果"},
    {"yibao_migrate", "医保结果迁移"},
};

// Kinds of record that are no list page of their own, and list kinds whose page title is no
// name of one record.
constexpr Pair kKinds[] = {
    {"user", "账号"},
    {"system", "系统"},
    {"settings", "系统设置"},
    {"backup", "备份文件"},
    {"resident", "居民"},
    {"household", "户籍户"},
    {"house", "房屋"},
    {"group", "村民小组"},
    {"household_hukou", "户口状态"},
    {"household_land", "户主耕地"},
    {"visit", "巡查记录"},
    {"attachment", "附件"},
    {"resident_link", "亲属关系"},
    {"resident_benefits", "待遇记录"},
    {"notice", "通知公告"},
    {"dispute", "调解诉求"},
    {"grid", "网格"},
    {"party_branches", "党支部"},
    {"party_excellent_awards", "优秀党员表彰"},
    {"committee_members", "村干部"},
    {"party_members", "党员"},
    {"disabled_persons", "残疾人"},
    {"portal", "账本报账"},
    {"ledger_records", "Vamor账本"},
    {"reimburse_records", "报账登记"},
    {"village_docs", "文书"},
    {"village_doc_templates", "文书模板"},
    {"doc_tpl_style", "文书样式"},
    {"docs_seal", "公章"},
    {"head_onecard", "一卡通"},
    {"photo_collection", "照片收集"},
    {"farm_plots", "种田地块"},
    {"farm_plot", "种田地块"},
    {"farm_planter", "种植人"},
    {"farm_crops", "稻作"},
    {"farm_planting", "种植记录"},
    {"farm_split", "拆分种植"},
    {"farm_fill_planters", "批量填种植人"},
    {"farm_fill_crops", "本组全种"},
    {"farm_clear", "种田清空"},
    {"report_population", "人口报表"},
    {"report_special", "专项报表"},
    {"yibao_person", "医保人员"},
};

// Details that are a code as a whole.
constexpr Pair kDetails[] = {
    {"change_password", "修改密码"},
    {"jwt_rotate", "轮换签名密钥"},
    {"jwt_secret", "设置签名密钥"},
    {"flags", "户标记"},
    {"close", "结束享受"},
    {"plantings", "仅种植与稻作"},
    {"all", "全部"},
};

// Codes that begin or end a detail of several parts, and coded values of "name=value" parts.
constexpr Pair kDetailParts[] = {
    {"links_only", "仅恢复附件链路"},
    {"sync", "同步"},
    {"replace", "替换导入"},
    {"smart-suggest", "智能建议"},
    {"suggest-hh", "按户建议"},
    {"apply-doorplates", "生成门牌"},
    {"clear", "清除"},
};

// Coded values of "name=value" parts that are no part of their own: the modes of the clearing of
// insurance results (every mode but all keeps the persons, back to 待查).
constexpr Pair kDetailValues[] = {
    {"all", "全部"}, {"pages", "保留名单"}, {"keep_roster", "保留名单"}, {"reset", "保留名单"},
};

// Names of "name=value" parts, worded for what their writers count: "skip" is the farm import's
// count of households it updated, "pages" the clearing of insurance results' count of result rows.
constexpr Pair kDetailNames[] = {
    {"rows", "行数"},         {"q", "搜索"},          {"created", "新增"},   {"skipped", "跳过"},
    {"deleted", "删除"},      {"errors", "错误"},     {"years", "年度"},     {"filled", "已填"},
    {"ok", "新增"},           {"skip", "更新"},       {"mode", "方式"},      {"persons", "人数"},
    {"pages", "结果行数"},    {"count", "数量"},      {"apply", "应用"},     {"staff", "添加网格员"},
    {"remove_staff", "移除网格员"}, {"village_name", "村名"}, {"office", "村委会位置"}, {"backfill", "补录"},
    {"backup", "先备份"},     {"safety", "恢复前备份"}, {"links", "附件链路"}, {"conn", "连接"},
    {"group", "村民小组"},    {"user", "账号"},       {"household_no", "户号"}, {"head", "户主"},
    {"members", "连同成员"},  {"with_household", "随户籍户"},
};

// Names of "name=value" parts whose value is a name the clerk gave (an account, a household
// number, a head): shown as it is, never read as a code.
constexpr std::string_view kNamingParts[] = {"user", "household_no", "head", "with_household"};

constexpr Pair kPhotoCategories[] = {{"meeting", "会议照片"}, {"visit", "走访照片"}, {"project", "项目照片"}};
constexpr Pair kPhotoSlots[] = {{"photo", "会议照片"}, {"signin", "签到册"}};
// How the population report groups its people.
constexpr Pair kGroupings[] = {{"building", "按楼栋"}, {"grid", "按网格"}};

template <std::size_t N>
const std::string_view* word_in(const Pair (&table)[N], std::string_view code) {
    for (const auto& [c, word] : table)
        if (c == code) return &word;
    return nullptr;
}

template <std::size_t N>
const std::string_view* code_in(const Pair (&table)[N], std::string_view word) {
    for (const auto& [code, w] : table)
        if (w == word) return &code;
    return nullptr;
}

bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || c == '_'; }

// One part of a detail: a code, "name=value" or "name:value" with a known name, else as it is;
// nothing for a known name without a value.
std::optional<std::string> part_text(std::string_view part) {
    if (const auto* w = word_in(kDetailParts, part)) return std::string(*w);
    const std::size_t cut = part.find_first_of("=:");
    if (cut == std::string_view::npos || cut == 0) return std::string(part);
    const std::string_view name = part.substr(0, cut);
    for (const char c : name)
        if (!is_name_char(c) && c != '-') return std::string(part);
    const std::string_view value = part.substr(cut + 1);
    const std::string_view* word = word_in(kDetailNames, name);
    if (!word) word = word_in(kDetailParts, name);
    if (!word) return std::string(part);
    if (value.empty()) return std::nullopt;
    if (std::find(std::begin(kNamingParts), std::end(kNamingParts), name) != std::end(kNamingParts))
        return std::string(*word) + " " + std::string(value);
    const std::string_view* value_word = word_in(kDetailValues, value);
    if (!value_word) value_word = word_in(kDetailParts, value);
    return std::string(*word) + " " + std::string(value_word ? *value_word : value);
}

// A report's period: a quarter "2026年Q1" as "2026年第1季度", a year "2026年" as it is.
std::string period_text(std::string_view period) {
    const std::size_t q = period.rfind('Q');
    if (q == std::string_view::npos || q + 2 != period.size() || period[q + 1] < '1' || period[q + 1] > '4')
        return std::string(period);
    return std::string(period.substr(0, q)) + "第" + period[q + 1] + "季度";
}

// The details their writers join with "/": a population report's "<period>/<grouping>" and a photo
// upload's "<category>/<subject>/<column>" (the subject may hold a "/" of its own). Nothing for
// another detail.
std::optional<std::string> joined_detail(std::string_view target, std::string_view detail) {
    const std::size_t first = detail.find('/'), last = detail.rfind('/');
    if (first == std::string_view::npos) return std::nullopt;
    const std::string_view head = detail.substr(0, first), tail = detail.substr(last + 1);
    if (target == "report_population" && first == last)
        if (const auto* grouping = word_in(kGroupings, tail)) return period_text(head) + " " + std::string(*grouping);
    if (target == "photo_collection" && first != last) {
        const auto* category = word_in(kPhotoCategories, head);
        const auto* slot = word_in(kPhotoSlots, tail);
        // A meeting's photos fall in two columns; a visit's or a project's have one.
        if (category && slot)
            return std::string(head == "meeting" ? *slot : *category) + "：" +
                   std::string(detail.substr(first + 1, last - first - 1));
    }
    return std::nullopt;
}

// How strongly a separator parts a detail: a semicolon more than a comma, a comma more than a blank.
int separator_rank(char c) { return c == ';' ? 3 : c == ',' ? 2 : c == ' ' ? 1 : 0; }

}  // namespace

std::string log_action_word(std::string_view action) {
    const auto* w = word_in(kActions, action);
    return w ? std::string(*w) : change_action_label(action);
}

std::string log_action_code(std::string_view word) {
    for (const std::string_view code : kLogActions)
        if (log_action_word(code) == word) return std::string(code);
    return std::string(word);
}

const std::vector<std::string>& LOG_ACTION_WORDS() {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> out;
        for (const std::string_view code : kLogActions) out.push_back(log_action_word(code));
        return out;
    }();
    return words;
}

std::string record_kind_word(std::string_view kind) {
    if (const auto* w = word_in(kKinds, kind)) return std::string(*w);
    if (const TabDef* d = find_tab_def(kind)) return d->title;
    return std::string(kind);
}

std::string log_detail_text(std::string_view target, std::string_view detail) {
    if (const auto* w = word_in(kDetails, detail)) return std::string(*w);
    // 本组全种 logs the crop it filled by its column key.
    for (const std::string_view crop : {"early_rice", "middle_rice", "late_rice", "ratoon_rice"})
        if (detail == crop) return COL_LABELS().at(std::string(crop));
    if (auto joined = joined_detail(target, detail)) return std::move(*joined);
    // A special report names the list it exports.
    if (target == "report_special") return record_kind_word(detail);
    // Parts are separated by blanks, semicolons and commas. A part left out takes its separator
    // along: two parts shown are parted by the strongest separator between them.
    std::string out;
    bool coded = false;
    char gap = 0;
    for (std::size_t start = 0;;) {
        const std::size_t end = detail.find_first_of(" ;,", start);
        const std::string_view part = detail.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const std::optional<std::string> text = part_text(part);
        coded = coded || !text || *text != part;
        if (text && !text->empty()) {
            if (!out.empty()) out += gap == ';' ? "；" : gap == ',' ? "，" : " ";
            out += *text;
            gap = 0;
        }
        if (end == std::string_view::npos) break;
        if (separator_rank(detail[end]) > separator_rank(gap)) gap = detail[end];
        start = end + 1;
    }
    // A detail without a coded part is the clerk's own text (a title, a name): kept exactly.
    return coded ? out : std::string(detail);
}

std::string photo_category_word(std::string_view category) {
    const auto* w = word_in(kPhotoCategories, category);
    return std::string(w ? *w : category);
}

std::string photo_slot_word(std::string_view slot) {
    const auto* w = word_in(kPhotoSlots, slot);
    return std::string(w ? *w : slot);
}

std::string log_search_text(std::string_view text) {
    const std::string t = trim(text);
    if (const auto* c = code_in(kKinds, t)) return std::string(*c);
    if (const auto* c = code_in(kDetails, t)) return std::string(*c);
    if (const auto* c = code_in(kDetailParts, t)) return std::string(*c);
    for (const TabDef& d : TAB_DEFS())
        if (d.title == t) return d.kind;
    return t;
}

}  // namespace vamor::client
