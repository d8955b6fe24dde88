#include "client/shell/page_catalogue.hpp"

#include <mutex>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

#include "common/text.hpp"
#include "platform/paths.hpp"

namespace vamor::client {
namespace fs = std::filesystem;
namespace {

using Strings = std::vector<std::string>;
using Fields = std::vector<FieldLabel>;

// ---- Page kinds ----

TabDef base(std::string kind, std::string title, std::string mode, std::string add_label, Strings columns,
            std::string hint) {
    TabDef d;
    d.kind = std::move(kind);
    d.title = std::move(title);
    d.group = "户籍信息";
    d.columns = std::move(columns);
    d.add_label = std::move(add_label);
    d.mode = std::move(mode);
    d.hint = std::move(hint);
    return d;
}

TabDef special(std::string kind, std::string title, std::string group, std::string pick, std::string team_type,
               std::string add_label, Strings columns, Fields extra_fields, std::string hint) {
    TabDef d;
    d.kind = std::move(kind);
    d.title = std::move(title);
    d.group = std::move(group);
    d.columns = std::move(columns);
    d.add_label = std::move(add_label);
    d.pick = std::move(pick);
    d.extra_fields = std::move(extra_fields);
    d.team_type = std::move(team_type);
    d.hint = std::move(hint);
    return d;
}

std::vector<TabDef> build_base_tabs() {
    return {
        base("residents", "居民", "resident", "新增居民",
             {"id", "name", "age", "group_name", "household_no", "id_card", "phone", "gender", "relation",
              "life_status", "special_tags", "house_address"},
             "按生产组排序；一页可加载较多记录。库中有多个生产组时，请用上方「生产组」筛选或点翻页查看全部"),
        base("households", "户籍户", "household", "新增户籍户",
             {"id", "household_no", "head_name", "member_count", "land_area", "group_name", "special_tags",
              "flag_tags", "house_address", "actual_address", "room_no"},
             "可归属村民小组；可填户主耕地面积；可标记空挂户/人户分离；实际住址与户籍住址分开填写"),
        base("houses", "房屋", "house", "新增房屋", {"id", "building", "unit", "room_no", "address", "map_mark"},
             "维护楼栋、单元、门牌；可打开卫星地图标注位置"),
        base("groups", "村民小组", "group", "新增村民小组",
             {"id", "name", "code", "leader_name", "phone", "household_count", "sort_order", "remark"},
             "村民小组管理；户籍户可挂到小组；双击查看本组成员户"),
    };
}

std::vector<TabDef> build_special_tabs() {
    // The four rosters share their columns (but grid_workers) and their fields.
    const Strings roster_columns = {"id",      "name",      "id_card",  "phone",          "role_title",
                                    "duty_desc", "term_start", "term_end", "is_current_label", "address"};

    const Fields roster_fields = {{"role_title", "职务"},
                                  {"duty_desc", "分管分工"},
                                  {"term_start", "任期起(YYYY-MM-DD)"},
                                  {"term_end", "任期止(YYYY-MM-DD)"},
                                  {"address", "地址"},
                                  {"remark", "备注"}};
    return {
        special("committee_members", "村委成员", "村情管理", "resident", "committee", "添加村委成员", roster_columns,
                roster_fields, "两委班子：从居民中选择并登记职务、分管分工与任期；在任/卸任可切换"),
        special("stationed_cadres", "驻村干部", "村情管理", "resident", "stationed", "添加驻村干部", roster_columns,
                roster_fields, "登记驻村第一书记、队员、辅警等；可手填非本村人员；可填分管分工"),
        special("finance_team", "理财小组", "村情管理", "resident", "finance", "添加理财小组成员", roster_columns,
                roster_fields, "登记村级理财监督小组成员；可填写分管分工；在任/卸任可切换"),
        special("grid_workers", "网格员", "村情管理", "resident", "grid", "添加网格员",
                {"id", "name", "id_card", "phone", "role_title", "duty_desc", "grid_name", "term_start", "term_end",
                 "is_current_label"},
                roster_fields, "从居民中选择网格员/网格长，填写分管分工并可挂到具体网格"),
        special("veterans", "军人", "户籍信息", "resident", "", "从居民选择",
                {"id", "name", "id_card", "phone", "service_status", "enlist_date", "discharge_date", "military_type",
                 "rank_title", "merit_info"},
                {{"service_status", "军人类型"},
                 {"enlist_date", "入伍时间(YYYY-MM-DD)"},
                 {"discharge_date", "退伍时间(YYYY-MM-DD)"},
                 {"military_type", "军种类别"},
                 {"rank_title", "军衔职务"},
                 {"disability_level", "伤残等级"},
                 {"merit_info", "立功信息"},
                 {"address", "地址"},
                 {"remark", "备注"}},
                "从已有居民中选择，区分退役军人/现役军人，并补充入伍/退伍时间、立功等信息"),
        special("party_members", "党建", "户籍信息", "resident", "", "从居民选择",
                {"id", "name", "id_card", "phone", "party_branch", "party_status", "join_date", "duty"},
                {{"party_branch", "党支部"},
                 {"party_status", "状态(正式党员/预备党员/入党积极分子)"},
                 {"join_date", "入党日期(YYYY-MM-DD)"},
                 {"duty", "党内职务"},
                 {"introducer", "介绍人"},
                 {"address", "地址"},
                 {"remark", "备注"}},
                "党支部下分正式党员、预备党员、入党积极分子三份名单；点选支部可分别查看三类名册"),
        special("dibao_households", "低保户", "民政救助", "household", "", "从户籍户选择",
                {"id", "head_name", "id_card", "phone", "member_count", "category", "monthly_amount", "start_date",
                 "address"},
                {{"id_card", "身份证"},
                 {"phone", "手机"},
                 {"member_count", "保障人数"},
                 {"category", "低保类别"},
                 {"monthly_amount", "月保障金"},
                 {"start_date", "开始日期(YYYY-MM-DD)"},
                 {"address", "地址"},
                 {"remark", "备注"}},
                "从已有户籍户中选择并补充低保信息"),
        special("tekun_households", "特困户", "民政救助", "household", "", "从户籍户选择",
                {"id", "head_name", "id_card", "phone", "support_type", "monthly_amount", "start_date", "address"},
                {{"id_card", "身份证"},
                 {"phone", "手机"},
                 {"support_type", "供养方式(集中/分散)"},
                 {"monthly_amount", "月救助金"},
                 {"start_date", "开始日期(YYYY-MM-DD)"},
                 {"address", "地址"},
                 {"remark", "备注"}},
                "从已有户籍户中选择并补充特困信息"),
        special("disabled_persons", "残疾人信息", "民政救助", "resident", "", "从居民选择",
                {"id", "name", "id_card", "phone", "disability_type", "disability_level", "nursing_amount",
                 "living_amount", "certificate_no", "address"},
                {{"disability_type", "残疾类别"},
                 {"disability_level", "残疾等级(一级/二级有护理与生活补贴)"},
                 {"certificate_no", "残疾证号"},
                 {"nursing_amount", "护理补贴(元/月)"},
                 {"living_amount", "生活补贴(元/月)"},
                 {"address", "地址"},
                 {"remark", "备注"}},
                "从已有居民中选择并补充残疾信息；一级、二级可填护理补贴与生活补贴"),
        special("only_children", "独生子女", "民政救助", "resident", "", "从居民选择",
                {"id", "name", "id_card", "phone", "certificate_no", "cert_date", "address", "remark"},
                {{"certificate_no", "证件号"},
                 {"cert_date", "办证日期(YYYY-MM-DD)"},
                 {"address", "地址"},
                 {"remark", "备注"}},
                "从已有居民中选择并登记独生子女信息"),
        special("two_daughter_households", "二女户", "民政救助", "household", "", "从户籍户选择",
                {"id", "head_name", "id_card", "phone", "cert_date", "address", "remark"},
                {{"id_card", "身份证"},
                 {"phone", "手机"},
                 {"cert_date", "办证日期(YYYY-MM-DD)"},
                 {"address", "地址"},
                 {"remark", "备注"}},
                "从已有户籍户中选择并登记二女户信息"),
        special("unsupported_children", "事实无人抚养", "民政救助", "resident", "", "从居民选择",
                {"id", "name", "id_card", "phone", "reason", "guardian", "cert_date", "address", "remark"},
                {{"reason", "认定原因"},
                 {"guardian", "监护人"},
                 {"cert_date", "认定日期(YYYY-MM-DD)"},
                 {"address", "地址"},
                 {"remark", "备注"}},
                "从已有居民中选择并登记事实无人抚养儿童信息"),
        special("shidu_elderly", "失独老人", "民政救助", "resident", "", "从居民选择",
                {"id", "name", "id_card", "phone", "cert_date", "address", "remark"},
                {{"cert_date", "认定日期(YYYY-MM-DD)"}, {"address", "地址"}, {"remark", "备注"}},
                "从已有居民中选择并登记失独老人信息"),
        special("shinen_elderly", "失能老人", "民政救助", "resident", "", "从居民选择",
                {"id", "name", "id_card", "phone", "care_level", "care_info", "cert_date", "address", "remark"},
                {{"care_level", "失能等级"},
                 {"care_info", "护理情况"},
                 {"cert_date", "认定日期(YYYY-MM-DD)"},
                 {"address", "地址"},
                 {"remark", "备注"}},
                "从已有居民中选择并登记失能老人信息"),
    };
}

std::vector<TabDef> specials_of(const std::string& group) {
    std::vector<TabDef> out;
    for (const TabDef& d : SPECIAL_TABS())
        if (d.group == group) out.push_back(d);
    return out;
}

// ---- Menus ----

std::vector<MenuItem> items_of_group(const std::string& group) {
    std::vector<MenuItem> out;
    for (const TabDef& d : TAB_DEFS())
        if (d.group == group) out.push_back({d.kind, d.title});
    return out;
}

std::vector<NavMenu> build_menus() {
    std::vector<NavMenu> m;
    m.push_back({"office",
                 "日常办公",
                 {{"workbench", "工作台"},
                  {"notices", "通知公告"},
                  {"visits", "巡查记录"},
                  {"buildings", "楼栋视图"},
                  {"disputes", "调解诉求"},
                  {"change_logs", "变更历史"},
                  {"recycle", "回收站"}},
                 false,
                 false,
                 {}});
    m.push_back({"hukou", "户籍信息", items_of_group("户籍信息"), false, false, {}});
    NavMenu cunqing{"cunqing", "村情管理", items_of_group("村情管理"), false, false, {}};
    cunqing.items.push_back({"grids", "网格管理"});
    m.push_back(std::move(cunqing));
    m.push_back({"civil", "民政救助", items_of_group("民政救助"), false, false, {}});
    m.push_back({"assistant",
                 "Vamor助手",
                 {{"assistant_home", "功能中心"},
                  {"farm_subsidy", "种田补贴助手"},
                  {"ledger", "Vamor账本"},
                  {"reimburse", "村账报账登记"},
                  {"head_card", "一卡通"},
                  {"yibao_check", "湘医保核对"},
                  {"docs", "文书"},
                  {"cert_archive", "证件归档"},
                  {"photo_collect", "照片收集"},
                  {"image_search", "互联网找图"}},
                 false,
                 true,
                 {{"farm_subsidy", "种田补贴助手", "导入耕地、标注种植人、分解面积，并查看数据分析", "#E7F5F0"},
                  {"ledger", "Vamor账本", "单位收支记账、摘要说明、按月汇总与导出", "#F5F0E7"},
                  {"reimburse", "村账报账登记", "待报账到已支付五库登记，费用项可设，支持组合开票", "#EAF1F8"},
                  {"docs", "文书", "证明开具与起草存稿，模板可预览并改样式", "#F8F0E8"},
                  {"head_card", "一卡通", "每人可登记银行账号与开户行", "#F0EAF5"},
                  {"yibao_check", "湘医保核对", "半自动：打开湘医保查询，回填参保与2026缴费结论", "#EAF6F0"},
                  {"cert_archive", "证件归档", "归档身份证、户口本等证件照片；人员卡片可点击查看", "#F3EEE6"},
                  {"photo_collect", "照片收集", "查看手机上传的会议 / 走访 / 项目照片；可按年月筛选并预览", "#E8F3FA"},
                  {"image_search", "互联网找图", "用百度/必应/搜狗在网上搜图片，支持应用内浏览或以图搜图",
                   "#E8F0F8"}}});
    m.push_back({"analytics",
                 "分析质检",
                 {{"dashboard", "数据看板"},
                  {"screen", "统计大屏"},
                  {"reports", "报表中心"},
                  {"duplicates", "智能查重"},
                  {"checkup", "数据质检"}},
                 false,
                 false,
                 {}});
    m.push_back({"system",
                 "系统管理",
                 {{"op_logs", "操作日志"},
                  {"update_log", "更新记录"},
                  {"users", "账号权限"},
                  {"village", "村名设置"},
                  {"security", "安全备份"}},
                 true,
                 false,
                 {}});
    m.push_back({"personal",
                 "个人设置",
                 {{"theme", "界面风格"}, {"autostart", "开机启动"}, {"_check_update", "检查更新"}, {"_password", "修改密码"}},
                 false,
                 false,
                 {}});
    return m;
}

// ---- Column headings ----

std::map<std::string, std::string> build_col_labels() {
    return {
        {"id", "编号"},
        {"name", "姓名"},
        {"id_card", "身份证号"},
        {"phone", "手机号"},
        {"gender", "性别"},
        {"age", "年龄"},
        {"relation", "与户主关系"},
        {"ethnicity", "民族"},
        {"education", "学历"},
        {"identity_info", "身份信息"},
        {"work_info", "务工信息"},
        {"house_address", "房屋地址"},
        {"household_no", "户号"},
        {"head_name", "户主"},
        {"room_no", "门牌"},
        {"building", "楼栋"},
        {"unit", "单元"},
        {"address", "地址"},
        {"map_mark", "地图"},
        {"special_tags", "专项身份"},
        {"flag_tags", "空挂/人户分离"},
        {"actual_address", "实际住址"},
        {"group_name", "生产组"},
        {"group_code", "小组编号"},
        {"card_no", "银行账号"},
        {"bank_name", "开户行"},
        {"bank_account", "银行账号"},
        {"issue_date", "发卡日期"},
        {"land_area", "户主耕地"},
        {"status", "状态"},
        {"leader_name", "组长"},
        {"code", "编号"},
        {"household_count", "户籍户数"},
        {"sort_order", "排序"},
        {"planter_name", "种植人"},
        {"plant_area", "种植面积"},
        {"early_rice", "早稻"},
        {"middle_rice", "中稻"},
        {"late_rice", "晚稻"},
        {"ratoon_rice", "再生稻"},
        {"year", "年度"},
        {"village", "村"},
        {"life_status", "在世状态"},
        {"death_date", "去世日期"},
        {"death_cause", "去世原因"},
        {"enlist_date", "入伍时间"},
        {"discharge_date", "退伍时间"},
        {"military_type", "军种类别"},
        {"rank_title", "军衔职务"},
        {"service_status", "军人类型"},
        {"disability_level", "伤残/残疾等级"},
        {"nursing_amount", "护理补贴"},
        {"living_amount", "生活补贴"},
        {"merit_info", "立功信息"},
        {"party_branch", "党支部"},
        {"party_branch_id", "党支部ID"},
        {"join_date", "入党日期"},
        {"apply_date", "申请入党日期"},
        {"confirmation_date", "转正日期"},
        {"party_status", "党员状态"},
        {"duty", "党内职务"},
        {"introducer", "介绍人"},
        {"secretary_name", "书记"},
        {"member_count", "人口数"},
        {"award_year", "评选年度"},
        {"award_title", "荣誉称号"},
        {"award_level", "表彰层级"},
        {"award_date", "表彰日期"},
        {"role_title", "职务"},
        {"term_start", "任期起"},
        {"term_end", "任期止"},
        {"is_current_label", "在任状态"},
        {"category", "低保类别"},
        {"monthly_amount", "月保障金"},
        {"start_date", "开始日期"},
        {"support_type", "供养方式"},
        {"disability_type", "残疾类别"},
        {"certificate_no", "残疾证号"},
        {"cert_date", "办证/认定日期"},
        {"reason", "认定原因"},
        {"guardian", "监护人"},
        {"care_level", "失能等级"},
        {"care_info", "护理情况"},
        {"remark", "备注"},
    };
}

// ---- House map ----

struct HouseMapSlot {
    std::mutex mutex;
    HouseMapOpener opener;
};

HouseMapSlot& house_map_slot() {
    static HouseMapSlot slot;
    return slot;
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

}  // namespace

// ---- Roles ----

const std::vector<RoleChoice>& ROLE_CHOICES() {
    static const std::vector<RoleChoice> choices = {{"管理员", "admin"}, {"录入员", "staff"}, {"只读", "viewer"}};
    return choices;
}

const std::map<std::string, std::string>& ROLE_LABELS() {
    static const std::map<std::string, std::string> labels = [] {
        std::map<std::string, std::string> m;
        for (const auto& c : ROLE_CHOICES()) m.emplace(c.code, c.label);
        return m;
    }();
    return labels;
}

const std::map<std::string, std::string>& ROLE_EN() {
    static const std::map<std::string, std::string> codes = [] {
        std::map<std::string, std::string> m;
        for (const auto& c : ROLE_CHOICES()) m.emplace(c.label, c.code);
        return m;
    }();
    return codes;
}

std::string role_label(const std::string& code) {
    const auto it = ROLE_LABELS().find(code);
    return it == ROLE_LABELS().end() ? code : it->second;
}

const std::vector<std::string>& HEAD_RELATION_OPTIONS() {
    static const std::vector<std::string> terms = {
        "户主", "配偶", "夫",   "妻",   "丈夫", "妻子", "子",   "女",   "长子", "次子",   "三子",
        "长女", "次女", "三女", "养子", "养女", "继子", "继女", "父",   "母",   "父亲",   "母亲",
        "继父", "继母", "岳父", "岳母", "公公", "婆婆", "兄",   "弟",   "姐",   "妹",     "兄弟",
        "姐妹", "孙子", "孙女", "外孙", "外孙女", "孙媳", "孙女婿", "儿媳", "女婿", "侄",   "侄女",
        "外甥", "外甥女", "伯父", "叔父", "姑母", "舅父", "姨母", "家属", "非亲属", "其他"};
    return terms;
}

// ---- Page kinds ----

const std::vector<TabDef>& BASE_TABS() {
    static const std::vector<TabDef> tabs = build_base_tabs();
    return tabs;
}

const std::vector<TabDef>& SPECIAL_TABS() {
    static const std::vector<TabDef> tabs = build_special_tabs();
    return tabs;
}

const std::vector<TabDef>& TAB_DEFS() {
    static const std::vector<TabDef> tabs = [] {
        std::vector<TabDef> all = BASE_TABS();
        all.insert(all.end(), SPECIAL_TABS().begin(), SPECIAL_TABS().end());
        return all;
    }();
    return tabs;
}

const std::vector<TabDef>& HUKOU_EXTRA_TABS() {
    static const std::vector<TabDef> tabs = specials_of("户籍信息");
    return tabs;
}

const std::vector<TabDef>& VILLAGE_TABS() {
    static const std::vector<TabDef> tabs = specials_of("村情管理");
    return tabs;
}

const std::vector<TabDef>& CIVIL_TABS() {
    static const std::vector<TabDef> tabs = specials_of("民政救助");
    return tabs;
}

const TabDef* find_tab_def(std::string_view kind) {
    for (const TabDef& d : TAB_DEFS())
        if (d.kind == kind) return &d;
    return nullptr;
}

// ---- Column headings ----

const std::map<std::string, std::string>& COL_LABELS() {
    static const std::map<std::string, std::string> labels = build_col_labels();
    return labels;
}

std::string column_heading(std::string_view kind, const std::string& key) {
    if (const TabDef* d = find_tab_def(kind))
        for (const auto& [k, label] : d->extra_fields)
            if (k == key) return label;
    return print_heading(key);
}

std::string print_heading(const std::string& key) {
    const auto it = COL_LABELS().find(key);
    return it == COL_LABELS().end() ? key : it->second;
}

// ---- Menus ----

const std::vector<NavMenu>& NAV_MENUS() {
    static const std::vector<NavMenu> menus = build_menus();
    return menus;
}

const std::map<std::string, std::string>& KIND_TO_MENU() {
    static const std::map<std::string, std::string> map = [] {
        std::map<std::string, std::string> m;
        for (const NavMenu& menu : NAV_MENUS())
            for (const MenuItem& item : menu.items) m.emplace(item.kind, menu.id);
        m.emplace("todos", "office");
        return m;
    }();
    return map;
}

const NavMenu* find_menu(std::string_view id) {
    for (const NavMenu& m : NAV_MENUS())
        if (m.id == id) return &m;
    return nullptr;
}

// ---- Windows 7 switch ----

bool win7_marker_in(const fs::path& exe_dir) {
    if (exe_dir.empty()) return false;
    return is_file(exe_dir / "win7.mode") || is_file(exe_dir / "_internal" / "win7.mode");
}

bool is_win7_build() {
    const std::string v = ascii_lower(platform::env_text("VAMOR_WIN7"));
    if (v == "1" || v == "true" || v == "yes" || v == "win7") return true;
    return win7_marker_in(platform::executable_dir());
}

bool windows_version_is_7_or_older(int major, int minor) { return major < 6 || (major == 6 && minor <= 1); }

bool is_windows7_or_older() { return false; }

bool is_win7_client() { return is_win7_build() || is_windows7_or_older(); }

bool yibao_enabled() { return !is_win7_client(); }

// ---- House map ----

void set_house_map_opener(HouseMapOpener opener) {
    HouseMapSlot& slot = house_map_slot();
    std::lock_guard lock(slot.mutex);
    slot.opener = std::move(opener);
}

bool house_map_available() {
    HouseMapSlot& slot = house_map_slot();
    std::lock_guard lock(slot.mutex);
    return static_cast<bool>(slot.opener);
}

void open_house_map(const HouseMapArgs& args) {
    HouseMapOpener opener;
    {
        HouseMapSlot& slot = house_map_slot();
        std::lock_guard lock(slot.mutex);
        opener = slot.opener;
    }
    if (!opener) throw std::runtime_error("卫星地图模块未加载，无法打开房屋地图");
    opener(args);
}

}  // namespace vamor::client
