// ID-card numbers: reading, what may be stored, and the age rules of residents.
#include "common/id_card.hpp"

#include <gtest/gtest.h>

namespace vamor::id_card {
namespace {

constexpr Ymd kToday{2025, 6, 15};

// A valid 18-digit number for the given first 17 digits.
std::string with_check(const std::string& first17) { return first17 + check_char(first17); }

TEST(IdCard, NormalisesBlanksIdeographicSpacesAndCase) {
    EXPECT_EQ(normalize_id_card("  4301 0219\xE3\x80\x80" "90010112 3x\xE3\x80\x80"), "43010219900101123X");
    EXPECT_EQ(normalize_id_card(""), "");
    EXPECT_EQ(normalize_id_card("\t\xE3\x80\x80 "), "");
}

TEST(IdCard, ParsesEighteenAndFifteenDigitNumbers) {
    struct Case {
        std::string number;
        std::optional<std::string> birth;  // nullopt: not a valid number
        std::string gender;
        int age;
    };
    const std::vector<Case> cases = {
        {"430102199001011234", "1990-01-01", "男", 35},
        {"43010219900615121x", "1990-06-15", "男", 35},  // lower-case x, birthday today
        {"430102199006161210", "1990-06-16", "男", 34},  // birthday tomorrow
        {"430102900615121", "1990-06-15", "男", 35},     // 15 digits: 19YYMMDD, gender = last digit
        {"430102000101122", "1900-01-01", "女", 125},
        {"4301 0219 9006 1512 1X", "1990-06-15", "男", 35},
        {"\xE3\x80\x80" "430102199006151210\xE3\x80\x80", "1990-06-15", "男", 35},
        {"430102199006151219", "1990-06-15", "男", 35},  // arbitrary last digit: readers do not check it
        {"430102189912311210", std::nullopt, "", 0},     // before 1900
        {"430102199002301210", std::nullopt, "", 0},     // 30 February
        {"430102202506161210", std::nullopt, "", 0},     // tomorrow
        {"43010219900615121", std::nullopt, "", 0},      // 17 characters
        {"43010219900615121Y", std::nullopt, "", 0},
        {"4301021990061512X0", std::nullopt, "", 0},
        {"43010290061512", std::nullopt, "", 0},
        {"", std::nullopt, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        const auto info = parse_id_card(c.number, kToday);
        ASSERT_EQ(info.has_value(), c.birth.has_value());
        if (!info) continue;
        EXPECT_EQ(iso_text(info->birth), *c.birth);
        EXPECT_EQ(info->gender, c.gender);
        EXPECT_EQ(info->age, c.age);
    }
}

TEST(IdCard, GenderFollowsTheParityOfTheGenderDigit) {
    for (char d = '0'; d <= '9'; ++d) {
        const auto info = parse_id_card(std::string("4301021990010112") + d + "0", kToday);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->gender, (d - '0') % 2 ? "男" : "女") << d;
    }
}

TEST(IdCard, LeapDayBirthdayIsReachedOnFirstOfMarch) {
    const Ymd born{2004, 2, 29};
    EXPECT_EQ(full_years(born, {2025, 2, 28}), 20);
    EXPECT_EQ(full_years(born, {2025, 3, 1}), 21);
    EXPECT_EQ(full_years(born, {2028, 2, 29}), 24);
    const auto info = parse_id_card("430102200402291210", {2025, 2, 28});
    ASSERT_TRUE(info);
    EXPECT_EQ(info->age, 20);
    EXPECT_FALSE(parse_id_card("430102200502291210", {2025, 6, 1}));  // no 29 February in 2005
}

TEST(IdCard, ProblemsRefuseWhatMayNotBeStored) {
    const std::string good = with_check("43010219900615121");
    std::string bad_check = good;
    bad_check[17] = bad_check[17] == '0' ? '1' : '0';
    struct Case {
        std::string number;
        std::optional<std::string> problem;
    };
    const std::vector<Case> cases = {
        {"", std::nullopt},
        {"  ", std::nullopt},
        {good, std::nullopt},
        {" " + good.substr(0, 6) + "\xE3\x80\x80" + good.substr(6) + " ", std::nullopt},
        {"430102900615121", std::nullopt},  // old numbers have no check character
        {bad_check, "身份证号校验位不正确，请核对号码"},
        {"4301021990061512", "身份证号格式不正确：应为18位（末位可为X）或15位数字"},
        {"43010219900615121Y", "身份证号格式不正确：应为18位（末位可为X）或15位数字"},
        {"43010219900615121a", "身份证号格式不正确：应为18位（末位可为X）或15位数字"},
        {with_check("43010219900230121"), "身份证号中的出生日期不正确"},
        {with_check("43010218991231121"), "身份证号中的出生日期不正确"},
        {"430102901315121", "身份证号中的出生日期不正确"},
        {with_check("43010220250616121"), "身份证号中的出生日期晚于今天"},
    };
    for (const auto& c : cases) EXPECT_EQ(id_card_problem(c.number, kToday), c.problem) << c.number;
    // A lower-case check character is the same number.
    const std::string with_x = with_check("11010519491231002");
    ASSERT_EQ(with_x.back(), 'X');
    EXPECT_EQ(id_card_problem(with_x.substr(0, 17) + "x", kToday), std::nullopt);
}

TEST(IdCard, AgeRulesOfResidentRows) {
    struct Case {
        std::string birth, id;
        std::optional<int> age;
    };
    const std::vector<Case> cases = {
        {"1990-06-16", "", 34},
        {"1990-06-15 00:00:00", "", 35},
        {"2026-01-01", "", -1},                     // a future birth date is shown as it is
        {"1990/06/15", "430102200001011210", 25},   // unreadable birth date: the number
        {"", "430102195006151210", 75},
        {"", "430102500615121", 75},                // old number: 1950-06-15, not characters 7-14
        {"", "110101850612124", 40},                // characters 7-14 are no date
        {"", "430102200801011", 104},               // characters 7-14 would read 2008-01-01
        {"", "43010219500615", 75},                 // any length from 14 with a date at 7-14
        {"", "4301021990061", std::nullopt},
        {"", "430102190006151210", std::nullopt},   // 125 years
        {"", "430102203006151210", std::nullopt},   // future
        {"", "430102199002301210", std::nullopt},   // impossible date
        {"", "", std::nullopt},
        {"0000-00-00", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(person_age(c.birth, c.id, kToday), c.age) << c.birth << " " << c.id;
}

TEST(IdCard, BirthWrittenInANumberWithoutBounds) {
    const struct {
        std::string id;
        std::optional<Ymd> birth;
    } cases[] = {
        {"430102199006151210", Ymd{1990, 6, 15}},
        {" 430102 19900615 121x ", Ymd{1990, 6, 15}},
        {"43010219900615121?", Ymd{1990, 6, 15}},   // the last character is not read
        {"430102500615121", Ymd{1950, 6, 15}},      // old number: "19" + characters 7-12
        {"430102180006151210", Ymd{1800, 6, 15}},   // no plausibility bounds
        {"430102203006151210", Ymd{2030, 6, 15}},
        {"430102199002301210", std::nullopt},       // no such day
        {"43010219900615121", std::nullopt},        // 17 characters
        {"4301021990061512100", std::nullopt},      // 19 characters
        {"43010219900615", std::nullopt},           // 14 characters
        {"4301021990061X121", std::nullopt},
        {"43010250061512X", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(birth_in_number(c.id), c.birth) << c.id;
}

TEST(IdCard, AgeNeverBelowZeroOfTheAnalyticsScreen) {
    const struct {
        std::string birth, id;
        std::optional<int> age;
    } cases[] = {
        {"1990-06-16", "", 34},
        {"1990-06-15 08:00:00", "", 35},
        {"2026-01-01", "", 0},                     // a future birth date counts as 0
        {"1990/06/15", "430102200001011210", 25},  // unreadable birth date: the number
        {"", "430102500615121", 75},               // old number
        {"", "430102180006151210", 225},           // no upper bound
        {"", "430102203006151210", 0},
        {"", "43010219500615", std::nullopt},      // 14 characters: not a number's layout
        {"", "430102199002301210", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(age_not_below_zero(c.birth, c.id, kToday), c.age) << c.birth << " " << c.id;
}

TEST(IdCard, ReadsIsoDatesStrictly) {
    EXPECT_EQ(read_iso_date("2024-02-29"), (Ymd{2024, 2, 29}));
    for (const char* bad : {"2023-02-29", "2024-2-29", "2024-02-29x", "24-02-29", "2024/02/29", "", "abcd-ef-gh"})
        EXPECT_FALSE(read_iso_date(bad)) << bad;
}

}  // namespace
}  // namespace vamor::id_card
