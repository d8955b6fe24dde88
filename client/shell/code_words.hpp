// The Chinese words of the service's codes that pages show in place of the codes: the actions and
// objects of the operation log and the coded details it records, and the kinds of record that log
// rows and checkup issues point at. What is stored keeps its code; a code without a word is shown
// as it is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vamor::client {

// "登录" for login, "修改" for update, "清空数据库" for clear_database …
std::string log_action_word(std::string_view action);
// The action of a word of log_action_word; the text itself when no action has that word.
std::string log_action_code(std::string_view word);
// Every action word, in the order a filter offers them (登录, 新增, 修改, 删除, 导出, 导入 first).
const std::vector<std::string>& LOG_ACTION_WORDS();

// The kind of record a log row or a checkup issue points at: "账号" for user, "系统" for system,
// "户籍户" for household, "居民" for resident, "军人" for veterans, the list's title for the other
// list kinds …
std::string record_kind_word(std::string_view kind);

// A log row's detail as a clerk reads it, `target` being the kind of record the row points at: a
// detail that is a code ("change_password") as its word ("修改密码"), the names of "name=value"
// parts ("rows=12") as words ("行数 12"; "household_no=DS2 head=李秀英;members=3" as "户号 DS2 户主
// 李秀英；连同成员 3", the value of a part that names a record as it is) with the parts of no value
// left out, a report export's choices ("2026年Q1/grid": "2026年第1季度 按网格", "veterans": "军人")
// and a photo upload's category, subject and column ("meeting/村委会会议/signin": "签到册：村委会会议")
// in words; any other text as it is.
std::string log_detail_text(std::string_view target, std::string_view detail);

// The category of a collected photo: "会议照片" for meeting, "走访照片" for visit, "项目照片" for
// project; another code as it is.
std::string photo_category_word(std::string_view category);
// The column of a meeting's photo: "会议照片" for photo, "签到册" for signin; another code as it is.
std::string photo_slot_word(std::string_view slot);

// What the search of the log sends for `text`: the code of an object or detail word (so that
// "账号" finds the rows about accounts, "修改密码" the password changes), else the text itself.
std::string log_search_text(std::string_view text);

}  // namespace vamor::client
