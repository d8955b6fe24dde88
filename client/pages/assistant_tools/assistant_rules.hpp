// The rules of the assistant-tools pages without widgets: what a typed number, date or month may
// be, how amounts and farm areas are written, the request bodies of the one-card, ledger and
// reimbursement forms, and the table rows of the one-card, money-book and farm pages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/http_client.hpp"
#include "client/pages/households_residents/record_bodies.hpp"
#include "common/json.hpp"

namespace vamor::client::assistant {

// ---- Typed values -----------------------------------------------------------------------------

// A decimal number as typed, blanks around it ignored: an optional sign, digits, an optional point
// and fraction ("12", "-3.5", ".5"). nullopt for anything else ("", "abc", "nan", "inf", "1e3").
std::optional<double> decimal_text(std::string_view text);
// 0 for an empty field, else the decimal typed; throws FormError "「<label>」须为数字".
double form_number(const std::string& text, const std::string& label);
// nullopt for an empty field, else the whole number typed; throws FormError "「<label>」须为整数".
std::optional<std::int64_t> form_whole(const std::string& text, const std::string& label);
// An empty text or a real month "YYYY-MM".
bool month_or_empty(std::string_view text);

// "12,345.60": thousands separators and two decimals (a value that is no number reads as 0).
std::string money_text(const Json& value);
// A farm area or crop as the farm page shows it: 6 decimals with trailing zeros and point removed;
// "0" for a value that is no number or below 1e-12 in size.
std::string farm_fmt(const Json& value);

// ---- 一卡通 -------------------------------------------------------------------------------------

inline constexpr const char* kAllGroups = "全部小组";
inline constexpr const char* kAllStatuses = "全部状态";
const std::vector<std::string>& HEAD_CARD_STATUSES();  // 全部状态, 正常, 未登记, 挂失, 注销
// The list's (and the export's) query: q, page_size 500, online, the group and status unless "all".
Params head_card_params(const std::string& q, const std::string& group, const std::string& status);
// 编号, 村民小组, 姓名, 身份证号, 手机号, 银行账号 (card_no, else bank_account), 开户行, 状态.
std::vector<std::string> head_card_row(const Json& item);
// The form's body from its trimmed texts (keys head_name, group_name, id_card, phone, account,
// bank_name, status, household_id, resident_id, remark); throws FormError "请填写姓名" or for an id
// that is not a whole number.
Json head_card_body(const Texts& texts);

// ---- Vamor账本 ----------------------------------------------------------------------------------

// {month, type ("" for 全部, income, expense), q}.
Params ledger_params(const std::string& month, const std::string& type_label, const std::string& q);
// The line beside the balance, named by what it counts: "<month> 收入 ¥… · 支出 ¥… · <count> 笔" for
// a month chosen, "全部收入 ¥… · 支出 ¥… · <count> 笔" for the whole ledger; the sums are `totals`'
// income and expense.
std::string ledger_month_line(const std::string& month, const Json& totals, std::size_t count);
// 编号, 日期, 类型, 摘要, 金额, 流水结余.
std::vector<std::string> ledger_row(const Json& item);
// The form's body from 收入/支出 and the trimmed texts record_date, amount, note; throws FormError
// for a date or an amount that cannot be sent.
Json ledger_body(const std::string& type_label, const Texts& texts);

// ---- 村账报账登记 --------------------------------------------------------------------------------

struct Stage {
    const char* code;
    const char* label;
};
const std::vector<Stage>& STAGES();  // 待报账 pending … 已支付 paid
// The code of a stage label; "pending" for any other text.
std::string stage_code(const std::string& label);
// The label of a stage code; "待报账" for any other code.
std::string stage_label(const std::string& code);
// 编号, 发生日期, 费用项, 事由, 金额, 操作日, 标记 ("汇总" for a bundle).
std::vector<std::string> reimburse_row(const Json& item);
// "<count> 笔 · ¥<amount>" of a stage's summary entry.
std::string stage_cell_text(const Json& entry);
// The form's body from the trimmed texts occur_date, category, amount, summary, note.
Json reimburse_body(const Texts& texts);

// ---- 种田补贴助手 --------------------------------------------------------------------------------

// What a row of the farm table stands for.
struct FarmMeta {
    std::int64_t plot_id = 0;
    std::optional<std::int64_t> planting_id;  // none for a plot without plantings
    std::string household;
    bool multi = false;  // the plot has more than one planting
    double land = 0;
};
struct FarmRow {
    std::string id;  // "p<plot>" or "p<plot>_<planting>"
    std::vector<std::string> values;
    FarmMeta meta;
};
// The rows of a /api/farm/plots answer, plot by plot in answer order, one per planting.
std::vector<FarmRow> farm_rows(const Json& answer);
// The village, group and search of the farm filters as query parameters.
Params farm_params(const std::string& village, const std::string& group, const std::string& q);
// The summary line above the table.
std::string farm_summary_text(const Json& answer);

}  // namespace vamor::client::assistant
