/*
 * Reduces stored rows to the few values that lists and exports show. Free-form period text is
 * first rewritten so that year-months become six digits, then cut into tokens, and each token gets
 * a sortable key; the same key ranks the tokens of one text and the fee rows against each other.
 * person_summary joins the winning fee row with the preferred status rows. The functions work on
 * the values passed in and share only constant patterns and separators.
 */
#include "api/insurance/result_summary.hpp"

#include <regex>

#include "common/text.hpp"

namespace vamor::api {
namespace {

using Key = std::pair<std::int64_t, std::string>;

const std::regex& year_month_pattern() {
    // std::regex over char matches single bytes, so 年 stands in an alternation and 月 in a group;
    // in brackets, or bare before the ?, they would not be treated as whole characters. The
    // month's range is not checked.
    static const std::regex re(R"(((?:19|20)\d{2})\s*(?:-|\.|/|年)\s*(\d{1,2})(?:月)?)");
    return re;
}
const std::regex& six_digits_pattern() {
    // No boundary is asked for, so "20241231" gives "202412".
    static const std::regex re(R"((?:19|20)\d{4})");
    return re;
}

// Every year-month written out as YYYYMM.
std::string rewrite_year_months(std::string_view text) {
    std::string out;
    const std::string s(text);
    std::size_t last = 0;
    for (std::sregex_iterator it(s.begin(), s.end(), year_month_pattern()), end; it != end; ++it) {
        const auto& m = *it;
        // Copies the text between matches: "2023年1月至2024年12月" becomes "202301至202412".
        out.append(s, last, static_cast<std::size_t>(m.position(0)) - last);
        const std::string month = m.str(2);
        out += m.str(1) + (month.size() == 1 ? "0" + month : month);
        last = static_cast<std::size_t>(m.position(0) + m.length(0));
    }
    out.append(s, last, std::string::npos);
    return out;
}

std::vector<std::string> six_digit_runs(const std::string& s) {
    std::vector<std::string> out;
    for (std::sregex_iterator it(s.begin(), s.end(), six_digits_pattern()), end; it != end; ++it) out.push_back(it->str());
    return out;
}

// The text cut at runs of the period separators.
std::vector<std::string> split_periods(const std::string& s) {
    static const std::vector<std::string_view> seps{",", "，", "、", ";", "/", "\\", "|", "~", " ", "\t", "\n", "\r",
                                                    "\u3000", "-", "–", "—", "至", "到"};
    std::vector<std::string> out;
    std::string part;
    for (std::size_t i = 0; i < s.size();) {
        bool cut = false;
        for (const auto sep : seps) {
            // Separators are compared as whole byte sequences; UTF-8 lead bytes differ from
            // continuation bytes, so none matches inside another character.
            if (s.compare(i, sep.size(), sep) == 0) {
                i += sep.size();
                cut = true;
                break;
            }
        }
        if (cut) {
            // Runs of separators yield no empty part. The clear is needed because a moved-from
            // string has no specified content.
            if (!part.empty()) out.push_back(std::move(part)), part.clear();
            continue;
        }
        part += s[i++];
    }
    if (!part.empty()) out.push_back(std::move(part));
    return out;
}

std::vector<std::string> period_tokens(std::string_view text) {
    const std::string s = rewrite_year_months(text);
    auto runs = six_digit_runs(s);
    // Six-digit runs win outright: "2022、202301" gives just "202301", while "2023、2024" is split
    // into two years.
    return runs.empty() ? split_periods(s) : runs;
}

std::string digits_of(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c >= '0' && c <= '9') out += c;
    return out;
}

Key period_key(const std::string& text) {
    std::int64_t best = -1;
    for (const auto& run : six_digit_runs(text)) best = std::max<std::int64_t>(best, std::stoll(run));
    if (best < 0) {
        const std::string d = digits_of(text);
        // Without a run, a bare year ranks as month 00: "2024" gives 202400, after 202312 and
        // before 202401. Text with fewer than four digits ranks 0.
        best = d.size() >= 6 ? std::stoll(d.substr(0, 6)) : d.size() >= 4 ? std::stoll(d.substr(0, 4)) * 100 : 0;
    }
    return {best, text};
}

std::string text_at(const Json& row, const char* key) {
    const auto it = row.find(key);
    return it == row.end() || it->is_null() ? std::string() : value_text(*it);
}

std::string without_blanks(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r') { ++i; continue; }
        if (s.compare(i, 3, "\u3000") == 0) { i += 3; continue; }
        out += s[i++];
    }
    return out;
}

}  // namespace

std::string latest_period(std::string_view text) {
    const auto tokens = period_tokens(text);
    if (tokens.empty()) return "";
    const std::string* best = nullptr;
    Key best_key;
    for (const auto& t : tokens) {
        Key k = period_key(t);
        if (!best || k > best_key) best = &t, best_key = std::move(k);
    }
    const std::string d = digits_of(*best);
    // A token without digits comes back as it is, so such text still counts as a period for fee
    // rows, with the lowest rank.
    return d.size() >= 6 ? d.substr(0, 6) : trim(*best);
}

std::string fee_row_period(const Json& row) {
    std::string text = trim(text_at(row, "费款所属期"));
    if (text.empty()) text = trim(text_at(row, "fee_periods"));
    if (text.empty()) {
        for (const char* key : {"对应费款所属期起始", "对应费款所属期结束"}) {
            const std::string part = trim(text_at(row, key));
            if (part.empty()) continue;
            // Without the space, "2023" and "2024" would run together and be read as "202320".
            if (!text.empty()) text += ' ';
            text += part;
        }
    }
    if (text.empty()) return "";
    const std::string latest = latest_period(text);
    // Text of separators alone, such as "-", yields no token and is kept as written.
    return latest.empty() ? text : latest;
}

std::optional<Json> latest_fee_row(const std::vector<Json>& rows) {
    std::optional<Json> best;
    Key best_key;
    for (const auto& row : rows) {
        std::string period = fee_row_period(row);
        if (period.empty()) continue;
        Key k = period_key(period);
        // The key comes from the reduced period, so different spellings of one month tie.
        if (!best || k > best_key) {
            // The period is written into a copy, so the caller's rows keep their own text.
            best = row;
            (*best)["费款所属期"] = period;
            best_key = std::move(k);
        }
    }
    return best;
}

std::optional<Json> preferred_row(const std::vector<Json>& rows, std::string_view status_column) {
    if (rows.empty()) return std::nullopt;
    const std::string column(status_column);
    for (const auto& row : rows) {
        const std::string status = without_blanks(text_at(row, column.c_str()));
        // Blanks are gone by now, so "正 常" matches; a status holding both words is passed over.
        if (status.find("正常") != std::string::npos && status.find("暂停") == std::string::npos) return row;
    }
    return rows.front();
}

Json person_summary(const std::vector<Json>& insure, const std::vector<Json>& fee, const std::vector<Json>& national) {
    const auto pick = [](const std::optional<Json>& row, const char* key) { return row ? text_at(*row, key) : std::string(); };
    const auto ins = preferred_row(insure, "人员参保状态");
    const auto nat = preferred_row(national, "参保状态");
    const auto latest = latest_fee_row(fee);
    Json out = Json::object();
    out["insure_status"] = pick(ins, "人员参保状态");
    out["person_type"] = pick(ins, "人员类型");
    out["insure_place"] = pick(ins, "参保地");
    out["insure_unit"] = pick(ins, "参保单位");
    out["fee_periods"] = pick(latest, "费款所属期");
    out["personal_pay"] = pick(latest, "个人实缴金额");
    out["fiscal_sub"] = pick(latest, "财政补助金额");
    out["national_status"] = pick(nat, "参保状态");
    out["national_unit"] = pick(nat, "单位名称");
    // Counts cover the whole lists, whichever row was picked above.
    out["insure_rows"] = insure.size();
    out["fee_rows"] = fee.size();
    out["national_rows"] = national.size();
    return out;
}

std::optional<int> export_age(std::string_view raw, const id_card::Ymd& today) {
    const std::string number = ascii_upper(trim(raw));
    std::string date;
    // The 15-digit form must be tested first, as it also meets the length test below, which would
    // take eight characters. "800215" at positions 7-12 becomes "19800215", read as 1980, 2, 15.
    if (number.size() == 15 && all_digits(number)) date = "19" + number.substr(6, 6);
    else if (number.size() >= 14 && all_digits(number.substr(6, 8))) date = number.substr(6, 8);
    else return std::nullopt;
    const id_card::Ymd birth{std::stoi(date.substr(0, 4)), std::stoi(date.substr(4, 2)), std::stoi(date.substr(6, 2))};
    // Digits alone do not make a date: month 13 is refused before an age is worked out.
    if (!id_card::is_real_date(birth.year, birth.month, birth.day)) return std::nullopt;
    const int age = id_card::full_years(birth, today);
    if (age < 0 || age > 120) return std::nullopt;
    return age;
}

}  // namespace vamor::api
