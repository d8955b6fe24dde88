// The client's tables: roles, relations, list kinds, headings, menus, the kind-to-menu
// map, the local address, the Windows 7 switch and the house-map hook.
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/shell/page_catalogue.hpp"
#include "platform/paths.hpp"
#include "support/scoped_env.hpp"
#include "support/test_storage.hpp"

namespace vamor::client {
namespace {
namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using Strings = std::vector<std::string>;

// Checks the catalogue tables cell by cell against literal copies kept here, so a changed label,
// key or order fails until the copy is changed as well. Tests walk a table by index where order
// counts and through find_tab_def where a row is looked up by kind; kinds_of reduces a group to
// its kinds so one expectation covers content and order. Further checks tie tables together:
// columns to headings, menu items to the kind-to-menu map. The last groups drive the Windows 7
// decision through an environment variable and temporary marker files, and the house map through
// one opener slot that outlives a single test.
std::vector<std::string> kinds_of(const std::vector<TabDef>& tabs) {
    std::vector<std::string> out;
    for (const auto& d : tabs) out.push_back(d.kind);
    return out;
}

TEST(Roles, LabelsChoicesAndReverseMap) {
    // Asserted, not just expected: the indexing below would read past the end of a shorter list.
    ASSERT_EQ(ROLE_CHOICES().size(), 3u);
    EXPECT_EQ(ROLE_CHOICES()[0].label, "管理员");
    EXPECT_EQ(ROLE_CHOICES()[0].code, "admin");
    EXPECT_EQ(ROLE_CHOICES()[1].label, "录入员");
    EXPECT_EQ(ROLE_CHOICES()[1].code, "staff");
    EXPECT_EQ(ROLE_CHOICES()[2].label, "只读");
    EXPECT_EQ(ROLE_CHOICES()[2].code, "viewer");
    EXPECT_EQ(ROLE_LABELS().size(), 3u);
    EXPECT_EQ(ROLE_LABELS().at("staff"), "录入员");
    // ROLE_EN runs the other way from ROLE_LABELS, from the shown label back to the code, so both
    // must change together when a role is renamed.
    EXPECT_EQ(ROLE_EN().at("只读"), "viewer");
    EXPECT_EQ(ROLE_EN().at("管理员"), "admin");
    EXPECT_EQ(role_label("admin"), "管理员");
    EXPECT_EQ(role_label("auditor"), "auditor");  // a code without a label is shown unchanged
}

TEST(HeadRelations, FiftyFourDistinctTermsInOrder) {
    const auto& terms = HEAD_RELATION_OPTIONS();
    // Stops the test on a short list, because index 52 below needs at least 53 terms.
    ASSERT_EQ(terms.size(), 54u);
    EXPECT_EQ(terms.front(), "户主");
    EXPECT_EQ(terms[1], "配偶");
    // Checks in the middle and near the end catch a term inserted or moved: one more term before
    // this place would push 外孙女 to index 38.
    EXPECT_EQ(terms[37], "外孙女");
    EXPECT_EQ(terms[52], "非亲属");
    EXPECT_EQ(terms.back(), "其他");
    // A set drops repeats, so one duplicated term would leave 53 entries against 54.
    EXPECT_EQ(std::set<std::string>(terms.begin(), terms.end()).size(), terms.size());
}

// Expected side of one TabDef. An empty string is a value to be matched too: it says that the list
// has no form mode, no pick source or no team type.
struct TabRow {
    const char* kind;
    const char* title;
    const char* group;
    const char* mode;
    const char* pick;
    const char* team_type;
    const char* add_label;
};

// Rows stand in catalogue order, four register lists and then fourteen special ones. The group
// does not follow from the position: veterans and party_members come after the village lists but
// belong to 户籍信息. A register row has a mode and no pick, a special row the reverse, and only the
// four village rows carry a team type.
const TabRow kTabRows[] = {
    {"residents", "居民", "户籍信息", "resident", "", "", "新增居民"},
    {"households", "户籍户", "户籍信息", "household", "", "", "新增户籍户"},
    {"houses", "房屋", "户籍信息", "house", "", "", "新增房屋"},
    {"groups", "村民小组", "户籍信息", "group", "", "", "新增村民小组"},
    {"committee_members", "村委成员", "村情管理", "", "resident", "committee", "添加村委成员"},
    {"stationed_cadres", "驻村干部", "村情管理", "", "resident", "stationed", "添加驻村干部"},
    {"finance_team", "理财小组", "村情管理", "", "resident", "finance", "添加理财小组成员"},
    {"grid_workers", "网格员", "村情管理", "", "resident", "grid", "添加网格员"},
    {"veterans", "军人", "户籍信息", "", "resident", "", "从居民选择"},
    {"party_members", "党建", "户籍信息", "", "resident", "", "从居民选择"},
    {"dibao_households", "低保户", "民政救助", "", "household", "", "从户籍户选择"},
    {"tekun_households", "特困户", "民政救助", "", "household", "", "从户籍户选择"},
    {"disabled_persons", "残疾人信息", "民政救助", "", "resident", "", "从居民选择"},
    {"only_children", "独生子女", "民政救助", "", "resident", "", "从居民选择"},
    {"two_daughter_households", "二女户", "民政救助", "", "household", "", "从户籍户选择"},
    {"unsupported_children", "事实无人抚养", "民政救助", "", "resident", "", "从居民选择"},
    {"shidu_elderly", "失独老人", "民政救助", "", "resident", "", "从居民选择"},
    {"shinen_elderly", "失能老人", "民政救助", "", "resident", "", "从居民选择"},
};

TEST(TabDefs, KindsTitlesGroupsModesPicksTeamsAndAddLabels) {
    const auto& defs = TAB_DEFS();
    // The loop runs over defs but also indexes kTabRows, so unequal sizes have to end the test
    // here.
    ASSERT_EQ(defs.size(), std::size(kTabRows));
    for (std::size_t i = 0; i < defs.size(); ++i) {
        // Adds the kind to any failure message inside the loop; the index alone would not tell
        // which list is wrong.
        SCOPED_TRACE(kTabRows[i].kind);
        const TabDef& d = defs[i];
        EXPECT_EQ(d.kind, kTabRows[i].kind);
        EXPECT_EQ(d.title, kTabRows[i].title);
        EXPECT_EQ(d.group, kTabRows[i].group);
        EXPECT_EQ(d.mode, kTabRows[i].mode);
        EXPECT_EQ(d.pick, kTabRows[i].pick);
        EXPECT_EQ(d.team_type, kTabRows[i].team_type);
        EXPECT_EQ(d.add_label, kTabRows[i].add_label);
        EXPECT_FALSE(d.hint.empty());
        // Compares addresses: the lookup has to return the entry inside TAB_DEFS itself, not a
        // copy. It also rules out a repeated kind, since one lookup cannot return the addresses of
        // two entries.
        EXPECT_EQ(find_tab_def(d.kind), &d);
        // Register kinds have a form mode and no extra fields; special lists pick and ask fields.
        EXPECT_EQ(d.mode.empty(), !d.extra_fields.empty());
    }
    // grids is a menu entry without a list definition, and an unknown kind gives a null pointer
    // that callers can test for.
    EXPECT_EQ(find_tab_def("grids"), nullptr);
}

TEST(TabDefs, BaseThenSpecialAndTheThreeGroupLists) {
    EXPECT_EQ(kinds_of(BASE_TABS()), (Strings{"residents", "households", "houses", "groups"}));
    // Together with the four base lists this makes the 18 rows of kTabRows. The three groups
    // checked below split the 14 without a rest: 2 + 4 + 8.
    ASSERT_EQ(SPECIAL_TABS().size(), 14u);
    EXPECT_EQ(SPECIAL_TABS().front().kind, "committee_members");
    EXPECT_EQ(kinds_of(HUKOU_EXTRA_TABS()), (Strings{"veterans", "party_members"}));
    EXPECT_EQ(kinds_of(VILLAGE_TABS()),
              (Strings{"committee_members", "stationed_cadres", "finance_team", "grid_workers"}));
    EXPECT_EQ(kinds_of(CIVIL_TABS()),
              (Strings{"dibao_households", "tekun_households", "disabled_persons", "only_children",
                       "two_daughter_households", "unsupported_children", "shidu_elderly", "shinen_elderly"}));
}

// Expected columns of one list, from left to right.
struct ColumnsRow {
    const char* kind;
    Strings columns;
};

TEST(TabDefs, Columns) {
    // Shared by three of the team lists. grid_workers is written out on its own because it has a
    // grid_name column and no address.
    const Strings roster = {"id",        "name",       "id_card",  "phone",           "role_title",
                            "duty_desc", "term_start", "term_end", "is_current_label", "address"};
    const std::vector<ColumnsRow> rows = {
        {"residents",
         {"id", "name", "age", "group_name", "household_no", "id_card", "phone", "gender", "relation", "life_status",
          "special_tags", "house_address"}},
        {"households",
         {"id", "household_no", "head_name", "member_count", "land_area", "group_name", "special_tags", "flag_tags",
          "house_address", "actual_address", "room_no"}},
        {"houses", {"id", "building", "unit", "room_no", "address", "map_mark"}},
        {"groups", {"id", "name", "code", "leader_name", "phone", "household_count", "sort_order", "remark"}},
        {"committee_members", roster},
        {"stationed_cadres", roster},
        {"finance_team", roster},
        {"grid_workers",
         {"id", "name", "id_card", "phone", "role_title", "duty_desc", "grid_name", "term_start", "term_end",
          "is_current_label"}},
        {"veterans",
         {"id", "name", "id_card", "phone", "service_status", "enlist_date", "discharge_date", "military_type",
          "rank_title", "merit_info"}},
        {"party_members", {"id", "name", "id_card", "phone", "party_branch", "party_status", "join_date", "duty"}},
        {"dibao_households",
         {"id", "head_name", "id_card", "phone", "member_count", "category", "monthly_amount", "start_date",
          "address"}},
        {"tekun_households",
         {"id", "head_name", "id_card", "phone", "support_type", "monthly_amount", "start_date", "address"}},
        {"disabled_persons",
         {"id", "name", "id_card", "phone", "disability_type", "disability_level", "nursing_amount", "living_amount",
          "certificate_no", "address"}},
        {"only_children", {"id", "name", "id_card", "phone", "certificate_no", "cert_date", "address", "remark"}},
        {"two_daughter_households", {"id", "head_name", "id_card", "phone", "cert_date", "address", "remark"}},
        {"unsupported_children",
         {"id", "name", "id_card", "phone", "reason", "guardian", "cert_date", "address", "remark"}},
        {"shidu_elderly", {"id", "name", "id_card", "phone", "cert_date", "address", "remark"}},
        {"shinen_elderly",
         {"id", "name", "id_card", "phone", "care_level", "care_info", "cert_date", "address", "remark"}},
    };
    // Rows are found by kind, so a list added to the catalogue without a row here would go
    // unnoticed if the counts were not compared.
    ASSERT_EQ(rows.size(), TAB_DEFS().size());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        const TabDef* d = find_tab_def(row.kind);
        // Ends the whole test on an unknown kind, since the next line dereferences the pointer.
        ASSERT_NE(d, nullptr);
        // Vector equality covers order as well as content, so swapping two columns fails.
        EXPECT_EQ(d->columns, row.columns);
    }
}

// Expected form fields of one list, as key and label pairs in the order of the form.
struct FieldsRow {
    const char* kind;
    std::vector<FieldLabel> fields;
};

TEST(TabDefs, ExtraFields) {
    // Unlike the columns, these fields are the same for all four team lists, grid_workers
    // included.
    const std::vector<FieldLabel> roster = {{"role_title", "职务"},
                                            {"duty_desc", "分管分工"},
                                            {"term_start", "任期起(YYYY-MM-DD)"},
                                            {"term_end", "任期止(YYYY-MM-DD)"},
                                            {"address", "地址"},
                                            {"remark", "备注"}};
    // The same key may carry another label in another form: cert_date is 办证日期 for only_children
    // but 认定日期 for unsupported_children. The four register kinds are listed with no fields so that
    // the count below still matches the catalogue.
    const std::vector<FieldsRow> rows = {
        {"residents", {}},
        {"households", {}},
        {"houses", {}},
        {"groups", {}},
        {"committee_members", roster},
        {"stationed_cadres", roster},
        {"finance_team", roster},
        {"grid_workers", roster},
        {"veterans",
         {{"service_status", "军人类型"},
          {"enlist_date", "入伍时间(YYYY-MM-DD)"},
          {"discharge_date", "退伍时间(YYYY-MM-DD)"},
          {"military_type", "军种类别"},
          {"rank_title", "军衔职务"},
          {"disability_level", "伤残等级"},
          {"merit_info", "立功信息"},
          {"address", "地址"},
          {"remark", "备注"}}},
        {"party_members",
         {{"party_branch", "党支部"},
          {"party_status", "状态(正式党员/预备党员/入党积极分子)"},
          {"join_date", "入党日期(YYYY-MM-DD)"},
          {"duty", "党内职务"},
          {"introducer", "介绍人"},
          {"address", "地址"},
          {"remark", "备注"}}},
        {"dibao_households",
         {{"id_card", "身份证"},
          {"phone", "手机"},
          {"member_count", "保障人数"},
          {"category", "低保类别"},
          {"monthly_amount", "月保障金"},
          {"start_date", "开始日期(YYYY-MM-DD)"},
          {"address", "地址"},
          {"remark", "备注"}}},
        {"tekun_households",
         {{"id_card", "身份证"},
          {"phone", "手机"},
          {"support_type", "供养方式(集中/分散)"},
          {"monthly_amount", "月救助金"},
          {"start_date", "开始日期(YYYY-MM-DD)"},
          {"address", "地址"},
          {"remark", "备注"}}},
        {"disabled_persons",
         {{"disability_type", "残疾类别"},
          {"disability_level", "残疾等级(一级/二级有护理与生活补贴)"},
          {"certificate_no", "残疾证号"},
          {"nursing_amount", "护理补贴(元/月)"},
          {"living_amount", "生活补贴(元/月)"},
          {"address", "地址"},
          {"remark", "备注"}}},
        {"only_children",
         {{"certificate_no", "证件号"}, {"cert_date", "办证日期(YYYY-MM-DD)"}, {"address", "地址"}, {"remark", "备注"}}},
        {"two_daughter_households",
         {{"id_card", "身份证"},
          {"phone", "手机"},
          {"cert_date", "办证日期(YYYY-MM-DD)"},
          {"address", "地址"},
          {"remark", "备注"}}},
        {"unsupported_children",
         {{"reason", "认定原因"},
          {"guardian", "监护人"},
          {"cert_date", "认定日期(YYYY-MM-DD)"},
          {"address", "地址"},
          {"remark", "备注"}}},
        {"shidu_elderly", {{"cert_date", "认定日期(YYYY-MM-DD)"}, {"address", "地址"}, {"remark", "备注"}}},
        {"shinen_elderly",
         {{"care_level", "失能等级"},
          {"care_info", "护理情况"},
          {"cert_date", "认定日期(YYYY-MM-DD)"},
          {"address", "地址"},
          {"remark", "备注"}}},
    };
    ASSERT_EQ(rows.size(), TAB_DEFS().size());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        EXPECT_EQ(find_tab_def(row.kind)->extra_fields, row.fields);
    }
}

TEST(TabDefs, Hints) {
    // Full texts, punctuation included, so even a small change of wording in the catalogue must be
    // repeated here.
    const std::vector<std::pair<const char*, const char*>> rows = {
        {"residents", "按生产组排序；一页可加载较多记录。库中有多个生产组时，请用上方「生产组」筛选或点翻页查看全部"},
        {"households", "可归属村民小组；可填户主耕地面积；可标记空挂户/人户分离；实际住址与户籍住址分开填写"},
        {"houses", "维护楼栋、单元、门牌；可打开卫星地图标注位置"},
        {"groups", "村民小组管理；户籍户可挂到小组；双击查看本组成员户"},
        {"committee_members", "两委班子：从居民中选择并登记职务、分管分工与任期；在任/卸任可切换"},
        {"stationed_cadres", "登记驻村第一书记、队员、辅警等；可手填非本村人员；可填分管分工"},
        {"finance_team", "登记村级理财监督小组成员；可填写分管分工；在任/卸任可切换"},
        {"grid_workers", "从居民中选择网格员/网格长，填写分管分工并可挂到具体网格"},
        {"veterans", "从已有居民中选择，区分退役军人/现役军人，并补充入伍/退伍时间、立功等信息"},
        {"party_members", "党支部下分正式党员、预备党员、入党积极分子三份名单；点选支部可分别查看三类名册"},
        {"dibao_households", "从已有户籍户中选择并补充低保信息"},
        {"tekun_households", "从已有户籍户中选择并补充特困信息"},
        {"disabled_persons", "从已有居民中选择并补充残疾信息；一级、二级可填护理补贴与生活补贴"},
        {"only_children", "从已有居民中选择并登记独生子女信息"},
        {"two_daughter_households", "从已有户籍户中选择并登记二女户信息"},
        {"unsupported_children", "从已有居民中选择并登记事实无人抚养儿童信息"},
        {"shidu_elderly", "从已有居民中选择并登记失独老人信息"},
        {"shinen_elderly", "从已有居民中选择并登记失能老人信息"},
    };
    ASSERT_EQ(rows.size(), TAB_DEFS().size());
    // The kind is streamed into the message in place of a trace, as there is just one check for
    // each row.
    for (const auto& [kind, hint] : rows) EXPECT_EQ(find_tab_def(kind)->hint, hint) << kind;
}

TEST(ColumnHeadings, EightyFourKeysAndTheSharedHeadings) {
    EXPECT_EQ(COL_LABELS().size(), 84u);
    // Headings are not unique: id and code share 编号, card_no and bank_account share 银行账号, so a
    // heading cannot be turned back into a key. Where forms label one key differently, the shared
    // heading joins both, as in 办证/认定日期 for cert_date.
    const std::vector<std::pair<const char*, const char*>> rows = {
        {"id", "编号"},           {"code", "编号"},          {"card_no", "银行账号"},
        {"bank_account", "银行账号"}, {"name", "姓名"},        {"remark", "备注"},
        {"flag_tags", "空挂/人户分离"}, {"group_name", "生产组"}, {"disability_level", "伤残/残疾等级"},
        {"cert_date", "办证/认定日期"}, {"land_area", "户主耕地"}, {"member_count", "人口数"},
        {"party_branch_id", "党支部ID"}, {"ratoon_rice", "再生稻"}, {"care_info", "护理情况"},
    };
    for (const auto& [key, heading] : rows) EXPECT_EQ(COL_LABELS().at(key), heading) << key;
    // Every list column but two has a heading of its own (grid_name and duty_desc come from the form).
    for (const TabDef& d : TAB_DEFS()) {
        for (const auto& col : d.columns) {
            if (col != "grid_name" && col != "duty_desc") {
                // Counting instead of fetching lets the loop go on, so one run names each list and
                // column that lacks a heading.
                EXPECT_TRUE(COL_LABELS().count(col)) << d.kind << " " << col;
            }
        }
    }
}

// The screen lookup tries the form label of the given kind, then COL_LABELS, then falls back to
// the key itself. Printing takes no kind, so it starts at COL_LABELS: enlist_date loses the date
// pattern that the form label shows to whoever types it.
TEST(ColumnHeadings, ScreenPrefersTheFormLabelPrintUsesColLabels) {
    EXPECT_EQ(column_heading("veterans", "enlist_date"), "入伍时间(YYYY-MM-DD)");
    EXPECT_EQ(print_heading("enlist_date"), "入伍时间");
    // groups has no form fields, so this and the next three headings come from COL_LABELS.
    EXPECT_EQ(column_heading("groups", "remark"), "备注");
    EXPECT_EQ(column_heading("groups", "id"), "编号");
    EXPECT_EQ(column_heading("groups", "code"), "编号");
    EXPECT_EQ(column_heading("groups", "name"), "姓名");
    // grid_name is not among the form fields of grid_workers, and the lookup ends at the raw key.
    // duty_desc is among them and gets its form label.
    EXPECT_EQ(column_heading("grid_workers", "grid_name"), "grid_name");
    EXPECT_EQ(column_heading("grid_workers", "duty_desc"), "分管分工");
    // An unknown kind is no error; it merely skips the form step and still finds the shared
    // heading.
    EXPECT_EQ(column_heading("no_such_kind", "phone"), "手机号");
    EXPECT_EQ(print_heading("no_such_key"), "no_such_key");
}

// Expected side of one menu without its feature cards, which have a test of their own.
struct MenuRow {
    const char* id;
    const char* title;
    bool admin_only;
    bool card_home;
    std::vector<MenuItem> items;
};

TEST(NavMenus, IdsTitlesFlagsAndItems) {
    // Both the menus and the items inside them are compared in order. Only system is limited to
    // admins, and only assistant opens on a page of cards.
    const std::vector<MenuRow> rows = {
        {"office",
         "日常办公",
         false,
         false,
         {{"workbench", "工作台"},
          {"notices", "通知公告"},
          {"visits", "巡查记录"},
          {"buildings", "楼栋视图"},
          {"disputes", "调解诉求"},
          {"change_logs", "变更历史"},
          {"recycle", "回收站"}}},
        {"hukou",
         "户籍信息",
         false,
         false,
         {{"residents", "居民"},
          {"households", "户籍户"},
          {"houses", "房屋"},
          {"groups", "村民小组"},
          {"veterans", "军人"},
          {"party_members", "党建"}}},
        {"cunqing",
         "村情管理",
         false,
         false,
         {{"committee_members", "村委成员"},
          {"stationed_cadres", "驻村干部"},
          {"finance_team", "理财小组"},
          {"grid_workers", "网格员"},
          {"grids", "网格管理"}}},
        {"civil",
         "民政救助",
         false,
         false,
         {{"dibao_households", "低保户"},
          {"tekun_households", "特困户"},
          {"disabled_persons", "残疾人信息"},
          {"only_children", "独生子女"},
          {"two_daughter_households", "二女户"},
          {"unsupported_children", "事实无人抚养"},
          {"shidu_elderly", "失独老人"},
          {"shinen_elderly", "失能老人"}}},
        {"assistant",
         "Vamor助手",
         false,
         true,
         {{"assistant_home", "功能中心"},
          {"farm_subsidy", "种田补贴助手"},
          {"ledger", "Vamor账本"},
          {"reimburse", "村账报账登记"},
          {"head_card", "一卡通"},
          {"yibao_check", "湘医保核对"},
          {"docs", "文书"},
          {"cert_archive", "证件归档"},
          {"photo_collect", "照片收集"},
          {"image_search", "互联网找图"}}},
        {"analytics",
         "分析质检",
         false,
         false,
         {{"dashboard", "数据看板"},
          {"screen", "统计大屏"},
          {"reports", "报表中心"},
          {"duplicates", "智能查重"},
          {"checkup", "数据质检"}}},
        {"system",
         "系统管理",
         true,
         false,
         {{"op_logs", "操作日志"},
          {"update_log", "更新记录"},
          {"users", "账号权限"},
          {"village", "村名设置"},
          {"security", "安全备份"}}},
        {"personal",
         "个人设置",
         false,
         false,
         {{"theme", "界面风格"}, {"autostart", "开机启动"}, {"_check_update", "检查更新"}, {"_password", "修改密码"}}},
    };
    const auto& menus = NAV_MENUS();
    // Guards the indexing of menus by a position taken from rows.
    ASSERT_EQ(menus.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(menus[i].id, rows[i].id);
        EXPECT_EQ(menus[i].title, rows[i].title);
        EXPECT_EQ(menus[i].admin_only, rows[i].admin_only);
        EXPECT_EQ(menus[i].card_home, rows[i].card_home);
        EXPECT_EQ(menus[i].items, rows[i].items);
        // Cards and the card_home flag have to go together: for assistant both sides are false,
        // for each other menu both are true. A flag without cards, or cards without the flag,
        // fails.
        EXPECT_EQ(menus[i].feature_cards.empty(), !rows[i].card_home);
        // As with the lists, the lookup must point into the table itself and each id must be
        // unique.
        EXPECT_EQ(find_menu(rows[i].id), &menus[i]);
    }
}

TEST(NavMenus, AssistantFeatureCards) {
    struct Card {
        const char* kind;
        const char* title;
        const char* desc;
        const char* tone;
    };
    // Nine cards stand against ten menu items, because assistant_home has no card. The order is
    // the cards' own: docs comes before head_card here but after yibao_check in the menu.
    const Card rows[] = {
        {"farm_subsidy", "种田补贴助手", "导入耕地、标注种植人、分解面积，并查看数据分析", "#E7F5F0"},
        {"ledger", "Vamor账本", "单位收支记账、摘要说明、按月汇总与导出", "#F5F0E7"},
        {"reimburse", "村账报账登记", "待报账到已支付五库登记，费用项可设，支持组合开票", "#EAF1F8"},
        {"docs", "文书", "证明开具与起草存稿，模板可预览并改样式", "#F8F0E8"},
        {"head_card", "一卡通", "每人可登记银行账号与开户行", "#F0EAF5"},
        {"yibao_check", "湘医保核对", "半自动：打开湘医保查询，回填参保与2026缴费结论", "#EAF6F0"},
        {"cert_archive", "证件归档", "归档身份证、户口本等证件照片；人员卡片可点击查看", "#F3EEE6"},
        {"photo_collect", "照片收集", "查看手机上传的会议 / 走访 / 项目照片；可按年月筛选并预览", "#E8F3FA"},
        {"image_search", "互联网找图", "用百度/必应/搜狗在网上搜图片，支持应用内浏览或以图搜图", "#E8F0F8"},
    };
    const NavMenu* assistant = find_menu("assistant");
    // The pointer is dereferenced on the next line, so a missing menu has to end the test.
    ASSERT_NE(assistant, nullptr);
    ASSERT_EQ(assistant->feature_cards.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const FeatureCard& c = assistant->feature_cards[i];
        EXPECT_EQ(c.kind, rows[i].kind);
        EXPECT_EQ(c.title, rows[i].title);
        EXPECT_EQ(c.desc, rows[i].desc);
        EXPECT_EQ(c.tone, rows[i].tone);
    }
}

TEST(KindToMenu, EveryItemKindAndTodos) {
    const auto& map = KIND_TO_MENU();
    EXPECT_EQ(map.at("grids"), "cunqing");
    EXPECT_EQ(map.at("_password"), "personal");
    EXPECT_EQ(map.at("_check_update"), "personal");
    EXPECT_EQ(map.at("todos"), "office");
    EXPECT_EQ(map.at("photo_collect"), "assistant");
    EXPECT_EQ(map.at("residents"), "hukou");
    EXPECT_EQ(map.at("security"), "system");
    // Counted from the menus, not written as a number, so a new item needs no change here. With
    // the present rows it is 7 + 6 + 5 + 8 + 10 + 5 + 5 + 4 = 50, and the map holds 51.
    std::size_t items = 0;
    for (const NavMenu& m : NAV_MENUS())
        for (const MenuItem& it : m.items) {
            ++items;
            // A kind listed under two menus fails here, because the map can name only one of them.
            EXPECT_EQ(map.at(it.kind), m.id) << it.kind;
        }
    EXPECT_EQ(map.size(), items + 1);  // + todos
    // Makes sure that each list belongs to some menu.
    for (const TabDef& d : TAB_DEFS()) EXPECT_TRUE(map.count(d.kind)) << d.kind;
}

// ---- Windows 7 switch ----

TEST(Win7, EnvironmentVariable) {
    // Has to come first: the cases below expect false for several values, which holds only if
    // nothing but the variable can turn the switch on.
    ASSERT_FALSE(win7_marker_in(platform::executable_dir())) << "a win7.mode beside the test binary spoils these cases";
    // Surrounding blanks, tabs and line breaks are ignored and so is letter case; what remains
    // must be 1, true, yes or win7. Other text, such as 2 or win10, leaves the switch off. An
    // empty optional stands for an unset variable, as distinct from one set to empty text.
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {" YES ", true}, {"1", true},      {"true", true}, {"TRUE", true}, {"yes", true}, {"Win7", true},
        {"\twin7\n", true}, {"0", false},  {"no", false},  {"", false},    {"false", false}, {"win10", false},
        {"2", false},    {std::nullopt, false},
    };
    for (const auto& [value, expected] : cases) {
        // The value is read only when there is one; dereferencing an empty optional is undefined.
        SCOPED_TRACE(value ? "VAMOR_WIN7='" + *value + "'" : std::string("VAMOR_WIN7 unset"));
        // Declared inside the loop, so each override ends before the next case begins.
        ScopedEnv env("VAMOR_WIN7", value);
        EXPECT_EQ(is_win7_build(), expected);
        // On Linux the system version adds nothing, so the client answer equals the build answer.
        // The yibao feature is the exact opposite: " YES " gives true, true and false.
        EXPECT_EQ(is_win7_client(), expected);
        EXPECT_EQ(yibao_enabled(), !expected);
    }
}

TEST(Win7, MarkerFileBesideTheExecutableOrInInternal) {
    TempDir dir;
    EXPECT_FALSE(win7_marker_in(dir.path()));
    // A folder that does not exist, like an empty path, counts as having no marker and must not
    // throw.
    EXPECT_FALSE(win7_marker_in(dir.path() / "missing-folder"));
    EXPECT_FALSE(win7_marker_in(fs::path()));

    // The unnamed stream is destroyed at the end of the statement, so the file exists and is
    // closed before the check. It stays empty: its presence decides, not its content.
    std::ofstream(dir.path() / "win7.mode") << "";
    EXPECT_TRUE(win7_marker_in(dir.path()));
    // Removed so that the _internal case below is tested alone, and so that the name is free for
    // the folder made at the end.
    fs::remove(dir.path() / "win7.mode");

    fs::create_directories(dir.path() / "_internal");
    // The _internal folder by itself is not enough; the marker has to be inside it.
    EXPECT_FALSE(win7_marker_in(dir.path()));
    std::ofstream(dir.path() / "_internal" / "win7.mode") << "";
    EXPECT_TRUE(win7_marker_in(dir.path()));
    fs::remove(dir.path() / "_internal" / "win7.mode");

    fs::create_directories(dir.path() / "win7.mode");  // a folder of that name is no marker file
    EXPECT_FALSE(win7_marker_in(dir.path()));
}

TEST(Win7, ExecutableDirIsTheFolderOfThisBinary) {
    const fs::path dir = platform::executable_dir();
    // An empty path would make the last check look in the current working directory instead.
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(fs::is_directory(dir));
    // Relies on the test binary being called client_tests without an extension; renaming the
    // target means changing this line.
    EXPECT_TRUE(fs::exists(dir / "client_tests"));
}

TEST(Win7, WindowsVersionRule) {
    EXPECT_TRUE(windows_version_is_7_or_older(6, 1));
    EXPECT_TRUE(windows_version_is_7_or_older(6, 0));
    // The major number decides first and the minor only within 6: 5.1 and 6.1 are old, 6.2 is not.
    // 10.0 is not old either, though its minor number is 0.
    EXPECT_TRUE(windows_version_is_7_or_older(5, 1));
    EXPECT_FALSE(windows_version_is_7_or_older(6, 2));
    EXPECT_FALSE(windows_version_is_7_or_older(6, 3));
    EXPECT_FALSE(windows_version_is_7_or_older(10, 0));
    EXPECT_FALSE(is_windows7_or_older());  // Linux has no Windows version
}

// ---- House map ----

class HouseMap : public ::testing::Test {
protected:
    // The slot is shared by all tests in the process, and one opener below refers to local
    // variables of its test. Clearing it here, which also happens after a failed assertion, keeps
    // later tests from calling into variables that are gone.
    void TearDown() override { set_house_map_opener(nullptr); }
};

TEST_F(HouseMap, EmptySlotRaisesAChineseError) {
    // Empties the slot explicitly, so the test does not depend on which tests ran before it.
    set_house_map_opener(nullptr);
    EXPECT_FALSE(house_map_available());
    try {
        open_house_map({});
        // Reached only if nothing was thrown.
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        // what() returns a C string, so the text is compared by content and not by address.
        EXPECT_STREQ(e.what(), "卫星地图模块未加载，无法打开房屋地图");
    }
}

TEST_F(HouseMap, InstalledOpenerGetsEveryArgument) {
    HouseMapArgs seen;
    int calls = 0;
    // The opener writes through references to seen and calls, so it may be called only while this
    // test body runs.
    set_house_map_opener([&](const HouseMapArgs& a) {
        seen = a;
        ++calls;
    });
    EXPECT_TRUE(house_map_available());
    HouseMapArgs args;
    args.master = ".main";
    args.can_write = true;
    args.is_admin = false;
    args.colors = {{"accent", "#C8102E"}};
    // A callable cannot be compared with another, so the copy is checked further down by calling
    // it and looking at the size it returns.
    args.font = [](int size, const std::string& weight) { return FontSpec{"X", size, weight}; };
    args.org = Json{{"office_lat", 28.1}, {"office_lng", 112.9}};
    open_house_map(args);
    // Exactly one call, already finished when open_house_map returns; the checks on seen depend on
    // that.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen.master, ".main");
    EXPECT_TRUE(seen.can_write);
    EXPECT_FALSE(seen.is_admin);
    EXPECT_EQ(seen.colors.at("accent"), "#C8102E");
    EXPECT_EQ(seen.font(12, "bold").size, 12);
    EXPECT_EQ(seen.org["office_lng"], 112.9);
}

TEST_F(HouseMap, OpenerFailureReachesTheCaller) {
    // The exception must pass through open_house_map and not be swallowed there, so that the
    // caller can report it.
    set_house_map_opener([](const HouseMapArgs&) { throw std::runtime_error("地图加载失败"); });
    EXPECT_THROW(open_house_map({}), std::runtime_error);
}

}  // namespace
}  // namespace vamor::client
