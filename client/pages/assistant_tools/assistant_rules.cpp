/*
 * Turns typed form texts into request bodies and server answers into table rows and summary lines.
 * The form functions trim their texts, check dates, amounts and ids through shared parsers, and
 * throw FormError at the first field that fails, before a body exists. The row functions go the
 * other way and are lenient: missing or unreadable numbers become 0 and unknown codes fall back to
 * a default. No function keeps state apart from the two constant lists, so they can be used
 * without any widget.
 */
#include "client/pages/assistant_tools/assistant_rules.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "client/dialogs.hpp"
#include "common/text.hpp"

namespace vamor::client::assistant {
namespace {

// The trimmed text of `key`, "" when the form has none.
std::string text_of(const Texts& texts, const char* key) {
    const auto it = texts.find(key);
    return it == texts.end() ? std::string() : trim(it->second);
}

// The explicit test makes an empty text fail here without relying on how all_digits treats one.
bool digits(std::string_view s) { return !s.empty() && all_digits(s); }

// A number of a record's value: numbers as they are, texts read as decimals, anything else 0.
double number_of(const Json& value) {
    if (value.is_number()) return value.get<double>();
    // A text that decimal_text refuses, such as "1,200", counts as 0, just like null or a boolean.
    if (value.is_string()) return decimal_text(value.get<std::string>()).value_or(0.0);
    return 0;
}

// Fractions are cut toward zero, so 7.0 and 7.9 both give 7. Null, booleans, arrays and objects
// give nullopt.
std::optional<std::int64_t> id_value(const Json& value) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number()) return static_cast<std::int64_t>(value.get<double>());
    if (value.is_string()) return whole_text(value.get<std::string>());
    return std::nullopt;
}

}  // namespace

// The shape is checked by hand because strtod alone would also take "1e3", "nan" or hexadecimal.
// For "-3.5" the sign is set aside, "3" and "5" pass as digits, and strtod then reads the whole
// trimmed text to give -3.5.
std::optional<double> decimal_text(std::string_view text) {
    const std::string t = trim(text);
    std::string_view s = t;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
    const auto point = s.find('.');
    // Without a point, find gives npos and substr takes the whole rest, so "12" is all whole part
    // and no fraction.
    const std::string_view whole = s.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : s.substr(point + 1);
    // A point must be followed by digits: "5." is refused while ".5" passes.
    if (point != std::string_view::npos && fraction.empty()) return std::nullopt;
    if (!(whole.empty() || all_digits(whole)) || !(fraction.empty() || all_digits(fraction))) return std::nullopt;
    // Reached with both parts empty for "" and for a lone sign, which would otherwise be read as
    // 0.
    if (whole.empty() && fraction.empty()) return std::nullopt;
    // Reads `t` and not `s`, so the sign counts and the text is null-terminated as strtod
    // requires.
    const double v = std::strtod(t.c_str(), nullptr);
    // A row of several hundred digits passes the shape check but overflows to infinity, which is
    // refused here.
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

double form_number(const std::string& text, const std::string& label) {
    if (trim(text).empty()) return 0;
    const auto v = decimal_text(text);
    if (!v) throw FormError("「" + label + "」须为数字");
    return *v;
}

std::optional<std::int64_t> form_whole(const std::string& text, const std::string& label) {
    if (trim(text).empty()) return std::nullopt;
    const auto v = whole_text(text);
    if (!v) throw FormError("「" + label + "」须为整数");
    return v;
}

// The text is not trimmed, so a blank on either side fails the length test. "2024-05" passes;
// "2024-13" fails on the month and "0000-05" on the year.
bool month_or_empty(std::string_view text) {
    if (text.empty()) return true;
    if (text.size() != 7 || text[4] != '-' || !digits(text.substr(0, 4)) || !digits(text.substr(5, 2))) return false;
    const int month = std::atoi(std::string(text.substr(5, 2)).c_str());
    return std::atoi(std::string(text.substr(0, 4)).c_str()) >= 1 && month >= 1 && month <= 12;
}

std::string money_text(const Json& value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", round_half_even(number_of(value), 2));
    std::string text = buf;
    // The sign is taken off before grouping, because it would count as a digit: "-123.00" would
    // become "-,123.00".
    const bool negative = text.front() == '-';
    if (negative) text.erase(0, 1);
    const auto point = text.find('.');
    // Walks left from the point in steps of three. For "1234567.50" the point is at 7, so commas
    // go in at 4 and then 1, giving "1,234,567.50". Stopping at 0 keeps "123.45" free of a leading
    // comma.
    for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(point) - 3; i > 0; i -= 3) text.insert(static_cast<std::size_t>(i), ",");
    // A small negative such as -0.001 rounds to zero, and the sign is dropped so that it does not
    // show as "-0.00".
    return (negative && text != "0.00" ? "-" : "") + text;
}

std::string farm_fmt(const Json& value) {
    double v = 0;
    if (value.is_number()) {
        v = value.get<double>();
    } else if (value.is_string()) {
        const auto read = decimal_text(value.get<std::string>());
        if (!read) return "0";
        v = *read;
    } else {
        return "0";
    }
    if (!std::isfinite(v) || std::fabs(v) < 1e-12) return "0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    // Stripping zeros stops at the point, so the zeros of the whole part survive: "10.000000"
    // becomes "10." and then "10", and "2.500000" becomes "2.5".
    std::string text = buf;
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    // A value such as -0.0000001 passes the size test above but prints as "-0.000000", which
    // strips down to "-0".
    return text == "-0" ? "0" : text;
}

// ---- 一卡通 -------------------------------------------------------------------------------------

const std::vector<std::string>& HEAD_CARD_STATUSES() {
    static const std::vector<std::string> statuses{kAllStatuses, "正常", "未登记", "挂失", "注销"};
    return statuses;
}

// The search text is sent even when empty, but an empty choice and the "all" entries are left out,
// so those display texts are not sent as filter values.
Params head_card_params(const std::string& q, const std::string& group, const std::string& status) {
    Params p{{"q", trim(q)}, {"page_size", "500"}, {"online", "true"}};
    if (!group.empty() && group != kAllGroups) p.emplace_back("group_name", group);
    if (!status.empty() && status != kAllStatuses) p.emplace_back("status", status);
    return p;
}

std::vector<std::string> head_card_row(const Json& item) {
    // The values follow the column order of the table, with card_no taking precedence and
    // bank_account filling in when it is empty.
    std::string account = record_text(item, "card_no");
    if (account.empty()) account = record_text(item, "bank_account");
    return {record_text(item, "id"),    record_text(item, "group_name"), record_text(item, "head_name"),
            record_text(item, "id_card"), record_text(item, "phone"),    account,
            record_text(item, "bank_name"), record_text(item, "status")};
}

Json head_card_body(const Texts& texts) {
    const auto text = [&texts](const char* key) { return text_of(texts, key); };
    // The checks run in the order name, household id, resident id, and the first failure is the
    // one reported.
    if (text("head_name").empty()) throw FormError("请填写姓名");
    const auto household = form_whole(text("household_id"), "关联户籍户ID");
    const auto resident = form_whole(text("resident_id"), "关联居民ID");
    const std::string status = text("status");
    // The single account text goes into both card_no and bank_account, so head_card_row shows the
    // same number whichever it picks. Empty ids are sent as null and an empty status as "正常".
    return Json{{"head_name", text("head_name")},
                {"group_name", text("group_name")},
                {"id_card", text("id_card")},
                {"phone", text("phone")},
                {"card_no", text("account")},
                {"bank_account", text("account")},
                {"bank_name", text("bank_name")},
                {"status", status.empty() ? "正常" : status},
                {"household_id", household ? Json(*household) : Json(nullptr)},
                {"resident_id", resident ? Json(*resident) : Json(nullptr)},
                {"remark", text("remark")}};
}

// ---- Vamor账本 ----------------------------------------------------------------------------------

Params ledger_params(const std::string& month, const std::string& type_label, const std::string& q) {
    // Any label other than the two types gives "", which leaves the type open.
    const std::string type = type_label == "收入" ? "income" : type_label == "支出" ? "expense" : "";
    return {{"month", trim(month)}, {"type", type}, {"q", trim(q)}};
}

std::string ledger_month_line(const std::string& month, const Json& totals, std::size_t count) {
    // A missing sum counts as 0. Month "2024-05" with income 1200, expense 300 and 4 entries reads
    // "2024-05 收入 ¥1,200.00 · 支出 ¥300.00 · 4 笔".
    return (month.empty() ? std::string("全部") : month + " ") + "收入 ¥" + money_text(totals.value("income", Json(0))) +
           " · 支出 ¥" + money_text(totals.value("expense", Json(0))) + " · " + std::to_string(count) + " 笔";
}

std::vector<std::string> ledger_row(const Json& item) {
    // A null or absent balance stays a blank cell, which keeps it apart from a real balance of
    // 0.00.
    const Json balance = item.value("running_balance", Json());
    return {record_text(item, "id"),
            record_text(item, "record_date"),
            record_text(item, "type") == "income" ? "收入" : "支出",
            record_text(item, "note"),
            money_text(item.value("amount", Json())),
            balance.is_null() ? std::string() : money_text(balance)};
}

Json ledger_body(const std::string& type_label, const Texts& texts) {
    const auto text = [&texts](const char* key) { return text_of(texts, key); };
    // The date is checked before the amount, so it is the one reported when both are wrong. An
    // empty amount is accepted and sent as 0.
    const Json date = date_or_null(text("record_date"), "日期");
    const double amount = form_number(text("amount"), "金额");
    return Json{{"type", type_label == "收入" ? "income" : "expense"},
                {"record_date", date},
                {"amount", amount},
                {"note", text("note")}};
}

// ---- 村账报账登记 --------------------------------------------------------------------------------

const std::vector<Stage>& STAGES() {
    // Both lookups below search this list, so a code and its label change together here. Their
    // fallback texts repeat the first entry and have to be kept equal to it.
    static const std::vector<Stage> stages{
        {"pending", "待报账"}, {"invoiced", "已开票"}, {"counted", "已统计"}, {"claimed", "已报账"}, {"paid", "已支付"}};
    return stages;
}

std::string stage_code(const std::string& label) {
    for (const Stage& s : STAGES())
        if (label == s.label) return s.code;
    return "pending";
}

std::string stage_label(const std::string& code) {
    for (const Stage& s : STAGES())
        if (code == s.code) return s.label;
    return "待报账";
}

std::vector<std::string> reimburse_row(const Json& item) {
    // The mark appears for the number 1 or a text read as 1; an absent or null value leaves the
    // cell empty.
    const auto bundle = id_value(item.value("is_bundle", Json()));
    return {record_text(item, "id"),      record_text(item, "occur_date"), record_text(item, "category"),
            record_text(item, "summary"), money_text(item.value("amount", Json())), record_text(item, "op_date"),
            bundle && *bundle == 1 ? "汇总" : ""};
}

std::string stage_cell_text(const Json& entry) {
    // A stage entry without a count or amount reads "0 笔 · ¥0.00".
    const auto count = id_value(entry.value("count", Json()));
    return std::to_string(count.value_or(0)) + " 笔 · ¥" + money_text(entry.value("amount", Json()));
}

Json reimburse_body(const Texts& texts) {
    const auto text = [&texts](const char* key) { return text_of(texts, key); };
    const Json date = date_or_null(text("occur_date"), "发生日期");
    const double amount = form_number(text("amount"), "金额");
    return Json{{"occur_date", date},
                {"category", text("category")},
                {"amount", amount},
                {"summary", text("summary")},
                {"note", text("note")}};
}

// ---- 种田补贴助手 --------------------------------------------------------------------------------

std::vector<FarmRow> farm_rows(const Json& answer) {
    // A plot 5 with plantings 8 and 9 gives rows "p5_8" and "p5_9", and a plot 6 without plantings
    // gives the single row "p6".
    std::vector<FarmRow> rows;
    // Plantings are looked up by the plot id as text, which is why plot_id is kept as a string
    // beside the numeric id in the meta.
    const Json& plantings = answer.contains("plantings") ? answer["plantings"] : Json::object();
    for (const Json& plot : answer.value("items", Json::array())) {
        const std::string plot_id = record_text(plot, "id");
        const std::string household = record_text(plot, "household");
        FarmMeta meta{.plot_id = id_value(plot.value("id", Json())).value_or(0),
                      .planting_id = std::nullopt,
                      .household = household,
                      .multi = false,
                      .land = number_of(plot.value("land_area", Json()))};
        // The key is tested first because indexing a const object with a missing key is not
        // allowed. An absent entry becomes an empty array and takes the branch for plots without
        // plantings.
        const Json& own = plantings.is_object() && plantings.contains(plot_id) ? plantings[plot_id] : Json::array();
        const std::string land = farm_fmt(plot.value("land_area", Json()));
        if (!own.is_array() || own.empty()) {
            // Thirteen values, in the same order as the planting rows below: five for the plot,
            // then split area, area left, planter, planted area and four crops. Both branches have
            // to stay in step with the table's columns.
            rows.push_back({"p" + plot_id,
                            {plot_id, record_text(plot, "group_name"), household, record_text(plot, "id_card"), land,
                             farm_fmt(plot.value("split_area", Json())), farm_fmt(plot.value("left_area", Json())), "", "",
                             "0", "0", "0", "0"},
                            meta});
            continue;
        }
        // Set before the loop because each row takes its own copy of the meta; the planting id is
        // then filled in on that copy.
        meta.multi = own.size() > 1;
        for (std::size_t i = 0; i < own.size(); ++i) {
            const Json& p = own[i];
            const std::string area = farm_fmt(p.value("area", Json()));
            FarmRow row{"p" + plot_id + "_" + record_text(p, "id"), {}, meta};
            row.meta.planting_id = id_value(p.value("id", Json()));
            // The first row carries the plot's own cells and later ones show ditto marks. For
            // household "H" the second row begins "", "〃", "H 拆", "〃", "〃".
            if (i == 0)
                row.values = {plot_id, record_text(plot, "group_name"), household, record_text(plot, "id_card"), land};
            else
                row.values = {"", "〃", meta.multi ? household + " 拆" : household, "〃", "〃"};
            // The area left belongs to the plot, so it is shown once and then as "—". The
            // planting's area appears twice, as the split area and again after the planter's name.
            row.values.insert(row.values.end(),
                              {area, i == 0 ? farm_fmt(plot.value("left_area", Json())) : "—", record_text(p, "planter_name"),
                               area, farm_fmt(p.value("early_rice", Json())), farm_fmt(p.value("middle_rice", Json())),
                               farm_fmt(p.value("late_rice", Json())), farm_fmt(p.value("ratoon_rice", Json()))});
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

Params farm_params(const std::string& village, const std::string& group, const std::string& q) {
    Params p{{"q", trim(q)}};
    // The placeholder entries of the filter boxes are display texts and are dropped, so they do
    // not filter by a village or group of that name.
    if (!village.empty() && village != "全部村") p.emplace_back("village", village);
    if (!group.empty() && group != "请选择组别" && group != "全部组别") p.emplace_back("group_name", group);
    return p;
}

std::string farm_summary_text(const Json& answer) {
    const Json filters = answer.value("filters", Json::object());
    std::string group = record_text(filters, "group_name");
    if (group.empty()) group = "当前";
    const Json items = answer.value("items", Json::array());
    double land = 0;
    // Adds up the plots and not the table rows, so land split among several plantings counts once.
    // The six-decimal format hides binary rounding, so 0.1 + 0.2 shows as 0.3.
    for (const Json& item : items) land += number_of(item.value("land_area", Json()));
    return group + " · " + std::to_string(items.size()) + " 户 · 耕地 " + farm_fmt(land) +
           " 亩\u3000｜\u3000双击编辑；+拆分耕地；表头全种按组一键填稻作";
}

}  // namespace vamor::client::assistant
