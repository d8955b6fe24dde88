// The administration pages' rules without Tk: the log query and rows, account rows and roles, the
// cadre choices, the security status line, backup rows and the texts backups and restores report.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "client/pages/admin/admin_rules.hpp"

namespace vamor::client::admin {
namespace {

// Checks the plain functions behind the administration pages. JSON answers go in and the exact
// strings of a table row, status line or message come out, while words typed or chosen in a form
// go back to codes. The tests share no state, so they may run in any order. Most results are
// compared as whole strings or rows, so a changed separator, wide space or column order fails here
// even when the facts shown are right.
TEST(AdminRules, LogQuerySendsTheCodesOfTheWordsChosenOrTyped) {
    const struct {
        std::string action;
        // nullopt means that the action parameter must be absent, which is what the "all" choice,
        // an empty choice and a blank one have in common.
        std::optional<std::string> sent;
    } actions[] = {{"全部操作", std::nullopt}, {"", std::nullopt},   {"  ", std::nullopt},
                   {"登录", "login"},          {"恢复", "restore"},   {"清空数据库", "clear_database"},
                   {"restore", "restore"},     {" 修改 ", "update"}};
    for (const auto& c : actions) {
        const Params q = log_query("  张三 ", c.action);
        // The parameters are read by position: the trimmed search text is at 0, "100" at 2 and the
        // action, when there is one, comes last as the fourth. Reordering them in log_query breaks
        // these lookups.
        EXPECT_EQ(q.at(0), (std::pair<std::string, std::string>{"q", "张三"}));
        EXPECT_EQ(q.at(2).second, "100");
        // ASSERT, because without an action q.back() below would be some other parameter.
        ASSERT_EQ(q.size() == 4, c.sent.has_value()) << c.action;
        if (c.sent) {
            EXPECT_EQ(q.back(), (std::pair<std::string, std::string>{"action", *c.sent}));
        }
    }
    // The words the table shows find their rows: an object or a coded detail searches by its code.
    for (const auto& [typed, sent] : std::vector<std::pair<std::string, std::string>>{
             {"账号", "user"}, {" 系统 ", "system"}, {"修改密码", "change_password"}, {"轮换签名密钥", "jwt_rotate"},
             {"军人", "veterans"}, {"admin", "admin"}, {"王会计", "王会计"}})
        EXPECT_EQ(log_query(typed, "").at(0).second, sent) << typed;
}

TEST(AdminRules, LogRowsSpeakChineseAndNameTheActor) {
    const struct {
        const char* action;
        const char* target;
        const char* detail;
        // These fill cells 2, 3 and 5 of the row. How a detail reads depends on its action and
        // target: "all" becomes 全部 for a special report, but stays "all" where it is the account
        // name in user=all. In household_no=DS2 head=李秀英;members=3 each key turns into its word,
        // "=" into a space and ";" into "；".
        std::vector<std::string> shown;  // 动作, 对象类型, 详情
    } cases[] = {
        {"login", "user", "", {"登录", "账号", ""}},
        // What went to the recycle bin, came back or went for good, and who signed in, by name: a
        // name stays as it is, codes or not.
        {"login", "user", "user=all", {"登录", "账号", "账号 all"}},
        {"soft_delete", "resident", "张三", {"移入回收站", "居民", "张三"}},
        {"soft_delete", "household", "household_no=DS2 head=李秀英;members=3", {"移入回收站", "户籍户", "户号 DS2 户主 李秀英；连同成员 3"}},
        {"restore", "household", "household_no= head=李秀英", {"恢复", "户籍户", "户主 李秀英"}},
        {"purge", "resident", "王小明;with_household=DS2", {"彻底删除", "居民", "王小明；随户籍户 DS2"}},
        {"update", "user", "change_password", {"修改", "账号", "修改密码"}},
        {"update", "settings", "jwt_rotate", {"修改", "系统设置", "轮换签名密钥"}},
        {"backup", "system", "vamor_backup_1.vbak;links=3;conn=-", {"备份", "系统", "vamor_backup_1.vbak；附件链路 3；连接 -"}},
        {"clear_database", "system", "backup=-", {"清空数据库", "系统", "先备份 -"}},
        // A part of no value is left out with its separator.
        {"export", "veterans", "q= rows=12", {"导出", "军人", "行数 12"}},
        {"export", "residents", "q=张 三 rows=2", {"导出", "居民", "搜索 张 三 行数 2"}},
        {"update", "settings", "village_name=;office=clear", {"修改", "系统设置", "村委会位置 清除"}},
        // Report exports and photo uploads name their choices in words.
        {"export", "report_population", "2026年/building", {"导出", "人口报表", "2026年 按楼栋"}},
        {"export", "report_population", "2026年Q4/grid", {"导出", "人口报表", "2026年第4季度 按网格"}},
        {"export", "report_special", "all", {"导出", "专项报表", "全部"}},
        {"export", "report_special", "dibao_households", {"导出", "专项报表", "低保户"}},
        {"export", "report_special", "disabled_persons", {"导出", "专项报表", "残疾人"}},
        {"upload", "photo_collection", "meeting/村委会会议/photo", {"上传", "照片收集", "会议照片：村委会会议"}},
        {"upload", "photo_collection", "meeting/党员会议/signin", {"上传", "照片收集", "签到册：党员会议"}},
        {"upload", "photo_collection", "visit/低保走访/photo", {"上传", "照片收集", "走访照片：低保走访"}},
        {"upload", "photo_collection", "project/3/4组水渠/photo", {"上传", "照片收集", "项目照片：3/4组水渠"}},
        {"delete", "photo_collection", "会议/签到.jpg", {"删除", "照片收集", "会议/签到.jpg"}},
        {"import", "dibao_households", "created=3 skipped=1", {"导入", "低保户", "新增 3 跳过 1"}},
        {"update", "settings", "village_name=东村;office=clear", {"修改", "系统设置", "村名 东村；村委会位置 清除"}},
        // The farm import stores the households it updated as skip; the clearing of insurance
        // results stores its result rows as pages.
        {"import", "farm_plots", "ok=0,skip=4", {"导入", "种田地块", "新增 0，更新 4"}},
        {"yibao_clear", "yibao_person", "mode=pages; persons=2; pages=9",
         {"清空医保结果", "医保人员", "方式 保留名单；人数 2；结果行数 9"}},
        {"yibao_clear", "yibao_person", "mode=all; persons=2; pages=9", {"清空医保结果", "医保人员", "方式 全部；人数 2；结果行数 9"}},
        {"update", "farm_fill_crops", "ratoon_rice", {"修改", "本组全种", "再生稻"}},
        // The clerk's own text stays exactly as typed, codes in it or not.
        {"create", "notice", "放假 通知; all close", {"新增", "通知公告", "放假 通知; all close"}},
        {"portal_unlock", "portal", "账本报账二次登录", {"账本报账解锁", "账本报账", "账本报账二次登录"}},
    };
    for (const auto& c : cases) {
        // A null display_name falls back to the username, so the actor is "li", and target_id 0
        // leaves its cell empty.
        const auto row = log_row(Json{{"created_at", "2026-01-02 03:04:05"}, {"username", "li"}, {"display_name", nullptr},
                                      {"action", c.action}, {"target_type", c.target}, {"target_id", 0}, {"detail", c.detail}});
        EXPECT_EQ(row, (std::vector<std::string>{"2026-01-02 03:04:05", "li", c.shown[0], c.shown[1], "", c.shown[2]}))
            << c.action << " " << c.detail;
    }
    // A display name takes the place of the username. These objects have no time, action, target
    // type or detail, so log_row also has to cope with absent keys.
    EXPECT_EQ(log_row(Json{{"username", "li"}, {"display_name", "李四"}, {"target_id", 12}}).at(1), "李四");
    // A real id is shown as text, unlike the 0 in the cases above.
    EXPECT_EQ(log_row(Json{{"username", "li"}, {"display_name", "李四"}, {"target_id", 12}}).at(4), "12");
}

TEST(AdminRules, AccountRowsShowChineseWords) {
    const Json user{{"id", 7},           {"username", "clerk"},     {"display_name", "王[会计]"}, {"role", "staff"},
                    {"status", 1},       {"created_at", "2026-01-01 08:00:00"}, {"is_reimburse_clerk", 1},
                    {"has_portal_pin", 0}, {"committee_member_id", nullptr}, {"cadre_label", ""}};
    // The cells don't follow the order of the JSON keys: the cadre comes right after the role, and
    // the status only after the clerk and PIN cells. The empty cadre_label shows as a dash.
    EXPECT_EQ(user_row(user), (std::vector<std::string>{"7", "clerk", "王[会计]", "录入员", "—", "是", "未设", "启用",
                                                        "2026-01-01 08:00:00"}));
    Json other = user;
    // A role without a Chinese word is shown by its code, so the table doesn't hide it.
    // role_cn_to_en, in the other direction, turns an unknown word into staff.
    other["role"] = "auditor";
    other["status"] = 0;
    other["is_reimburse_clerk"] = 0;
    other["has_portal_pin"] = 1;
    other["cadre_label"] = "村委·书记 张三";
    EXPECT_EQ(user_row(other), (std::vector<std::string>{"7", "clerk", "王[会计]", "auditor", "村委·书记 张三", "否", "已设",
                                                         "停用", "2026-01-01 08:00:00"}));
}

TEST(AdminRules, RoleLabelsAndCodesBecomeRoles) {
    // Labels are trimmed, codes pass through, and a label with a note after it, as in 管理员（全部）,
    // still gives its role. Empty and unknown words become staff, so a word that isn't recognised
    // doesn't make an administrator.
    const std::pair<const char*, const char*> cases[] = {{"管理员", "admin"}, {" 只读 ", "viewer"}, {"录入员", "staff"},
                                                         {"admin", "admin"}, {"viewer", "viewer"}, {"管理员（全部）", "admin"},
                                                         {"", "staff"},      {"审计", "staff"}};
    for (const auto& [text, role] : cases) EXPECT_EQ(role_cn_to_en(text), role) << text;
}

TEST(AdminRules, CadreChoicesSkipRepeatsAndBoundCadres) {
    // Each member tries one rule: the second id 1 is a repeat, 无编号 has no id to bind, id 2 has a
    // blank name and title, id 4 an empty team and id 5 a team without a word of its own.
    const std::vector<Json> members{
        Json{{"id", 1}, {"name", "张三"}, {"role_title", " 书记 "}, {"team_type", "committee"}},
        Json{{"id", 2}, {"name", " "}, {"role_title", ""}, {"team_type", "stationed"}},
        Json{{"id", 1}, {"name", "张三"}, {"team_type", "committee"}},
        Json{{"name", "无编号"}, {"team_type", "finance"}},
        Json{{"id", 3}, {"name", "李四"}, {"team_type", "grid"}},
        Json{{"id", 4}, {"name", "赵五"}, {"team_type", ""}},
        Json{{"id", 5}, {"name", "钱六"}, {"team_type", "other"}},
        Json{{"id", 6}, {"name", "孙七"}, {"team_type", "finance"}},
    };
    // The set holds the ids of cadres already bound, so 李四 is not offered. Of eight members five
    // remain, after the leading choice that binds nobody.
    const auto choices = cadre_choices(members, {3});
    std::vector<std::string> labels;
    for (const auto& c : choices) labels.push_back(c.label);
    // A label is the team's word, then "·" and the trimmed title if there is one, then the name. A
    // blank name is replaced by "#" and the id, which keeps the entry recognisable. An empty team
    // reads 村委 and an unknown one 村干部.
    EXPECT_EQ(labels, (std::vector<std::string>{"（不绑定）", "村委·书记 张三", "驻村 #2", "村委 赵五", "村干部 钱六", "理财 孙七"}));
    EXPECT_EQ(cadre_id_of(choices, " 理财 孙七 "), 6);
    // The choice that binds nobody and a label not in the list both give nullopt, so the result
    // alone doesn't tell a caller which of the two it was.
    EXPECT_EQ(cadre_id_of(choices, "（不绑定）"), std::nullopt);
    EXPECT_EQ(cadre_id_of(choices, "不在列表"), std::nullopt);
    // The name is what follows the team and title. For a cadre without a name that is the "#2"
    // standing in for it, not an empty string.
    EXPECT_EQ(cadre_name_of("村委·书记 张三"), "张三");
    EXPECT_EQ(cadre_name_of("驻村 #2"), "#2");
}

TEST(AdminRules, StatusLineHasFiveItemsAndDefaults) {
    // Whether the database is encrypted comes in as the separate bool, not from the JSON. An empty
    // backup time reads 无 and a null interval counts as 24 hours. The items are parted by two
    // ideographic spaces (U+3000).
    EXPECT_EQ(security_status_line(Json{{"must_change_password", false}, {"jwt_customized", false},
                                        {"last_backup_at", ""}, {"backup_interval_hours", nullptr}},
                                   false),
              "弱密码提醒：否\u3000\u3000JWT已自定义：否（使用环境变量）\u3000\u3000库加密：未开启\u3000\u3000上次备份：无"
              "\u3000\u3000自动间隔：24 小时");
    EXPECT_EQ(security_status_line(Json{{"must_change_password", true}, {"jwt_customized", true},
                                        {"last_backup_at", "2026-03-01 10:00:00"}, {"backup_interval_hours", 12}},
                                   true),
              "弱密码提醒：是（请立即修改）\u3000\u3000JWT已自定义：是\u3000\u3000库加密：已开启\u3000\u3000上次备份："
              "2026-03-01 10:00:00\u3000\u3000自动间隔：12 小时");
}

TEST(AdminRules, BackupRowsShowKilobytesAndTheFormat) {
    // 1536 / 1024 = 1.5, shown with one decimal. The last cell is 是 for an encrypted backup and 旧
    // for one in the older format.
    EXPECT_EQ(backup_row(Json{{"name", "a.vbak"}, {"size", 1536}, {"mtime", "2026-01-01 00:00:00"}, {"encrypted", true}}),
              (std::vector<std::string>{"a.vbak", "1.5 KB", "2026-01-01 00:00:00", "是"}));
    EXPECT_EQ(backup_row(Json{{"name", "old.zip"}, {"size", 0}, {"encrypted", false}}).at(3), "旧");
    // Size 0 is still written out instead of being left blank, and the absent time and encrypted
    // flag do no harm.
    EXPECT_EQ(backup_row(Json{{"name", "old.zip"}, {"size", 0}}).at(1), "0.0 KB");
    // 1.05 KB would be 1075.2 bytes, so 1075 is the largest whole size that still rounds down to
    // 1.0.
    EXPECT_EQ(backup_row(Json{{"name", "b"}, {"size", 1075}}).at(1), "1.0 KB");  // 1.0498… KB
}

TEST(AdminRules, ABackupsShortNameIsWhatTellsItFromTheOthers) {
    // The common prefix and one extension are cut off, the extension in either case. Only the last
    // extension goes, so x.zip.vbak keeps its .zip, and a name without the prefix loses nothing
    // but the extension.
    const std::pair<const char*, const char*> cases[] = {{"vamor_backup_20261217_101500.vbak", "20261217_101500"},
                                                         {"vamor_backup_20261217_101500_2_upload.VBAK", "20261217_101500_2_upload"},
                                                         {"vamor_backup_20240101_080000.zip", "20240101_080000"},
                                                         {"村里的备份.vbak", "村里的备份"},
                                                         {"vamor_backup_x.zip.vbak", "x.zip"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(backup_short_name(in), out);
}

TEST(AdminRules, ChosenBackupPathsEndInVbak) {
    // An existing .vbak in either case is left as typed. Another extension is kept and .vbak added
    // after it, so a.zip becomes a.zip.vbak and can't be taken for a zip file.
    const std::pair<const char*, const char*> cases[] = {
        {"/media/u/盘/备份", "/media/u/盘/备份.vbak"}, {"/x/a.VBAK", "/x/a.VBAK"}, {"/x/a.vbak", "/x/a.vbak"}, {"/x/a.zip", "/x/a.zip.vbak"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(with_vbak(in), out);
}

TEST(AdminRules, BackupMessagesNameTheConnection) {
    // mysql_host is empty, so the text names remote_url as the connection.
    const Json answer{{"name", "vamor_backup_1.vbak"}, {"attachment_link_count", 3}, {"has_conn_prefs", true},
                      {"mysql_host", ""}, {"remote_url", "http://10.0.0.2:18765"}};
    EXPECT_EQ(backup_done_text(answer, std::nullopt),
              "已生成加密备份：vamor_backup_1.vbak\n证件/附件链路：3 条\n连接设置：已纳入（http://10.0.0.2:18765）");
    Json none = answer;
    // The flag decides alone: remote_url is still in the object, yet the text says that no
    // connection settings were included.
    none["has_conn_prefs"] = false;
    // A path means a copy was saved on this computer, which selects the longer text. With nullopt
    // only the backup's own name is given.
    EXPECT_EQ(backup_done_text(none, std::string("/media/u/b.vbak")),
              "已备份到本机：\n/media/u/b.vbak\n\n含数据表、登录账号、附件链路（3）\n连接设置：未纳入\n系统内备份名：vamor_backup_1.vbak");
}

TEST(AdminRules, TheRestoreQuestionNamesEachSettingItWouldChange) {
    // Each entry is the setting's name, its value now and its value in the backup. Swapping the
    // last two would still compile but would ask the user the opposite question.
    EXPECT_EQ(restored_prefs_question({{"附件存储目录", "/home/a/附件", "/mnt/b/附件"}, {"登录账号", "zhang", "admin"}}),
              "恢复的备份会改变本机的下列设置：\n【附件存储目录】\n现在：/home/a/附件\n备份：/mnt/b/附件\n【登录账号】\n"
              "现在：zhang\n备份：admin\n\n改用备份里的设置吗？\n选「否」则本机保留现在的设置。");
}

TEST(AdminRules, RestoreMessageSaysWhatBecameOfThePreferences) {
    const Json answer{{"msg", "已从备份恢复"}, {"restored_from", "x_upload.vbak"}, {"users_restored", 2},
                      {"attachment_links_restored", 5}, {"conn_prefs", Json{{"mysql_host", " db.lan "}}}};
    // This part is the same for every outcome; only the connection lines after it differ.
    const std::string head = "已从备份恢复\n来源：x_upload.vbak\n登录账号：2 个\n证件/附件链路：5 条\n";
    const struct {
        RestoredPrefs prefs;
        // `in_use` is filled only for `kept`, whose text adds a line naming the service still in
        // use.
        std::string in_use, conn;
    } cases[] = {
        {RestoredPrefs::written, "", "连接设置：已写回本机（db.lan）\n"},
        {RestoredPrefs::failed, "", "连接设置：写回失败\n"},
        {RestoredPrefs::none, "", "连接设置：备份中无\n"},
        {RestoredPrefs::kept, "其他电脑 http://10.0.0.2:18765",
         "连接设置：未写回，本机保留现在的设置\n现在使用的服务：其他电脑 http://10.0.0.2:18765\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(restore_done_text(answer, c.prefs, c.in_use), head + c.conn + "（未恢复图片文件）");
    // An empty answer falls back to a default first line. Only the start is compared, so the
    // defaults of the later lines are not pinned here.
    EXPECT_TRUE(restore_done_text(Json::object(), RestoredPrefs::none).starts_with("已恢复\n"));
    // A null backup name reads 无, while the empty export time below becomes "-".
    EXPECT_EQ(clear_done_text(Json{{"msg", "数据库已清空"}, {"backup_name", nullptr}}), "数据库已清空\n备份文件：无");
    EXPECT_EQ(upload_done_text(Json{{"name", "a.vbak"}, {"exported_at", ""}, {"table_count", 40}}),
              "已上传：a.vbak\n导出时间：-\n表数量：40");
}

}  // namespace
}  // namespace vamor::client::admin
