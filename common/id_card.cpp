/*
 * Reads birth date, gender and age out of ID-card numbers and decides which numbers are
 * acceptable. Input is normalised first, then split by length into its date and gender digit, and
 * the date is tested against the calendar. parse_id_card and id_card_problem also apply the 1900
 * and not-after-today bounds, while the age readers further down use looser rules of their own.
 * Most functions take today's date as an argument, so their result depends on the arguments alone;
 * the short overloads read the clock.
 */
#include "common/id_card.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "common/clock.hpp"
#include "common/text.hpp"

namespace vamor::id_card {
namespace {

// Does not check its input: callers pass at most four characters that all_digits has accepted,
// which also rules out overflow.
int digits_value(std::string_view s) {
    int v = 0;
    for (const char c : s) v = v * 10 + (c - '0');
    return v;
}

// The shape of a normalised number: where its birth date and gender digit are.
struct Layout {
    Ymd birth;
    char gender_digit = '0';
};

std::optional<Layout> read_layout(const std::string& n) {
    // Just an upper-case X is accepted, so the number must be normalised before it gets here.
    // Offsets count from 0: year 6-9, month 10-11, day 12-13, gender digit 16.
    if (n.size() == 18 && all_digits(std::string_view(n).substr(0, 17)) && (all_digits(n.substr(17)) || n[17] == 'X'))
        return Layout{{digits_value(n.substr(6, 4)), digits_value(n.substr(10, 2)), digits_value(n.substr(12, 2))},
                      n[16]};
    // The short form has a two-digit year, so everything after it sits two places earlier: "85" at
    // 6-7 is read as 1985.
    if (n.size() == 15 && all_digits(n))
        return Layout{{1900 + digits_value(n.substr(6, 2)), digits_value(n.substr(8, 2)), digits_value(n.substr(10, 2))},
                      n[14]};
    return std::nullopt;
}

bool plausible_birth(const Ymd& b, const Ymd& today) {
    // Ymd compares year, then month, then day, so <= is calendar order.
    return is_real_date(b.year, b.month, b.day) && b.year >= 1900 && b <= today;
}

}  // namespace

bool is_real_date(int year, int month, int day) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month was range-checked above, which keeps the index within the table. 2000 and 2024 are
    // leap years, 1900 is not.
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

std::optional<Ymd> read_iso_date(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const auto y = text.substr(0, 4), m = text.substr(5, 2), d = text.substr(8, 2);
    if (!all_digits(y) || !all_digits(m) || !all_digits(d)) return std::nullopt;
    const Ymd out{digits_value(y), digits_value(m), digits_value(d)};
    if (!is_real_date(out.year, out.month, out.day)) return std::nullopt;
    return out;
}

std::string iso_text(const Ymd& d) {
    char out[32];
    // Zero padding keeps the fixed width that read_iso_date requires, so a real date can be read
    // back.
    std::snprintf(out, sizeof out, "%04d-%02d-%02d", d.year, d.month, d.day);
    return out;
}

// Dereferenced without a check, so it depends on today_local writing exactly the form
// read_iso_date accepts; the two must change together.
Ymd today_ymd() { return *read_iso_date(today_local()); }

int full_years(const Ymd& birth, const Ymd& today) {
    int years = today.year - birth.year;
    // Month and day are compared as a pair. Born 2000-05-20, a person is 25 on 2026-05-19 and 26
    // the day after.
    if (std::pair(today.month, today.day) < std::pair(birth.month, birth.day)) --years;
    return years;
}

std::string normalize_id_card(std::string_view raw) {
    const std::string t = trim(raw);
    std::string out;
    out.reserve(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == ' ') continue;
        // U+3000 takes three bytes: two are skipped here and the loop's own step skips the third.
        // An inner tab is kept, and the digit tests then reject it.
        if (t.compare(i, 3, "\xE3\x80\x80") == 0) {
            i += 2;
            continue;
        }
        out += t[i];
    }
    return ascii_upper(out);
}

std::optional<IdCardInfo> parse_id_card(std::string_view raw, const Ymd& today) {
    const auto layout = read_layout(normalize_id_card(raw));
    if (!layout || !plausible_birth(layout->birth, today)) return std::nullopt;
    IdCardInfo info;
    info.birth = layout->birth;
    // An odd digit means 男, an even one 女.
    info.gender = (layout->gender_digit - '0') % 2 == 1 ? "男" : "女";
    info.age = std::max(0, full_years(layout->birth, today));
    return info;
}

std::optional<IdCardInfo> parse_id_card(std::string_view raw) { return parse_id_card(raw, today_ymd()); }

std::string gender_from_id_card(std::string_view raw) {
    const auto info = parse_id_card(raw);
    return info ? info->gender : std::string();
}

std::optional<std::string> birth_date_from_id_card(std::string_view raw) {
    const auto info = parse_id_card(raw);
    return info ? std::optional(iso_text(info->birth)) : std::nullopt;
}

std::optional<int> age_from_id_card(std::string_view raw) {
    const auto info = parse_id_card(raw);
    return info ? std::optional(info->age) : std::nullopt;
}

// Weights each of the 17 digits, sums them and uses the remainder by 11 as an index into kMap. A 1
// followed by sixteen zeros sums to 7, and kMap[7] is '5'. The characters must be digits; anything
// after the 17th is ignored, so a whole number may be passed.
char check_char(std::string_view first17) {
    static constexpr int kWeights[] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    static constexpr char kMap[] = "10X98765432";
    int sum = 0;
    for (std::size_t i = 0; i < 17 && i < first17.size(); ++i) sum += (first17[i] - '0') * kWeights[i];
    return kMap[sum % 11];
}

// The first failing test decides the message, so the order runs from shape to date to check
// character. The later tests rely on the layout having been read.
std::optional<std::string> id_card_problem(std::string_view raw, const Ymd& today) {
    const std::string n = normalize_id_card(raw);
    if (n.empty()) return std::nullopt;
    const auto layout = read_layout(n);
    if (!layout) return "身份证号格式不正确：应为18位（末位可为X）或15位数字";
    if (!is_real_date(layout->birth.year, layout->birth.month, layout->birth.day) || layout->birth.year < 1900)
        return "身份证号中的出生日期不正确";
    if (layout->birth > today) return "身份证号中的出生日期晚于今天";
    // A 15-digit number has no check character, so it passes once its date is accepted.
    if (n.size() == 18 && check_char(n) != n[17]) return "身份证号校验位不正确，请核对号码";
    return std::nullopt;
}

std::optional<int> age_from_birth(std::string_view birth, const Ymd& today) {
    // substr from 0 shortens a date with a time behind it and leaves shorter text whole, which
    // read_iso_date then refuses.
    const auto b = read_iso_date(birth.substr(0, 10));
    if (!b) return std::nullopt;
    return full_years(*b, today);
}

std::optional<int> age_from_id(std::string_view raw, const Ymd& today) {
    const std::string n = normalize_id_card(raw);
    std::optional<Ymd> birth;
    // A 15-character text that is not all digits stops in this branch; it does not fall through to
    // the eight-digit reading below.
    if (n.size() == 15) {
        if (all_digits(n)) birth = Ymd{1900 + digits_value(n.substr(6, 2)), digits_value(n.substr(8, 2)),
                                       digits_value(n.substr(10, 2))};
    } else if (n.size() >= 14 && all_digits(n.substr(6, 8))) {
        birth = Ymd{digits_value(n.substr(6, 4)), digits_value(n.substr(10, 2)), digits_value(n.substr(12, 2))};
    }
    if (!birth || !is_real_date(birth->year, birth->month, birth->day)) return std::nullopt;
    const int age = full_years(*birth, today);
    // An implausible age counts as unreadable and is not clamped: 121 gives nullopt, not 120.
    if (age < 0 || age > 120) return std::nullopt;
    return age;
}

std::optional<int> person_age(std::string_view birth, std::string_view raw_id, const Ymd& today) {
    // The number is consulted only when the stored date cannot be read; a negative age from a
    // future date is returned as it is.
    if (auto a = age_from_birth(birth, today)) return a;
    return age_from_id(raw_id, today);
}

std::optional<Ymd> birth_in_number(std::string_view raw) {
    const std::string n = normalize_id_card(raw);
    std::optional<Ymd> birth;
    // The 18th character is not looked at, so a number with a wrong ending still yields its date.
    if (n.size() == 18 && all_digits(std::string_view(n).substr(0, 17)))
        birth = Ymd{digits_value(n.substr(6, 4)), digits_value(n.substr(10, 2)), digits_value(n.substr(12, 2))};
    else if (n.size() == 15 && all_digits(n))
        birth = Ymd{1900 + digits_value(n.substr(6, 2)), digits_value(n.substr(8, 2)), digits_value(n.substr(10, 2))};
    if (!birth || !is_real_date(birth->year, birth->month, birth->day)) return std::nullopt;
    return birth;
}

std::optional<int> age_not_below_zero(std::string_view birth, std::string_view raw_id, const Ymd& today) {
    auto age = age_from_birth(birth, today);
    if (!age) {
        const auto written = birth_in_number(raw_id);
        if (!written) return std::nullopt;
        age = full_years(*written, today);
    }
    // A birth date of tomorrow gives -1 in full years and is reported as 0.
    return std::max(0, *age);
}

}  // namespace vamor::id_card
