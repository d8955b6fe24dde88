// Resident ID-card numbers and the ages derived from them: the one place where the service and the
// desktop client read a number (birth date, gender, age); the service also checks one before it is
// stored. Pure functions, no database.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vamor::id_card {

// A calendar date.
struct Ymd {
    int year = 0, month = 0, day = 0;
    auto operator<=>(const Ymd&) const = default;
};

// True for a date that exists in the Gregorian calendar (29 February only in leap years).
bool is_real_date(int year, int month, int day);
// "YYYY-MM-DD" of exactly ten characters naming a real date; nullopt otherwise.
std::optional<Ymd> read_iso_date(std::string_view text);
std::string iso_text(const Ymd& d);
// The local date of this machine.
Ymd today_ymd();
// Full years from `birth` to `today`: the year difference, minus one while today's month and day
// come before the birth's (a 29 February birthday is reached on 1 March of a common year).
// Negative when `birth` lies after `today`.
int full_years(const Ymd& birth, const Ymd& today);

// Trimmed (blanks, tabs, U+3000), every blank and U+3000 removed, ASCII upper-cased. The form in
// which numbers are stored and compared.
std::string normalize_id_card(std::string_view raw);

struct IdCardInfo {
    Ymd birth;
    std::string gender;  // "男" or "女"
    int age = 0;         // full years at `today`, never below 0
};

// Reads a number after normalising it: 18 characters (17 digits, then a digit or "X") with the
// birth date at characters 7-14, or 15 digits with "19" + characters 7-12. The date must be real,
// in 1900 or later and not after `today`. The check character is not verified here: readers accept
// what is on file; id_card_problem decides what may be stored.
std::optional<IdCardInfo> parse_id_card(std::string_view raw, const Ymd& today);
std::optional<IdCardInfo> parse_id_card(std::string_view raw);  // at today's date

std::string gender_from_id_card(std::string_view raw);                         // "" when not valid
std::optional<std::string> birth_date_from_id_card(std::string_view raw);      // "YYYY-MM-DD"
std::optional<int> age_from_id_card(std::string_view raw);

// The check character of an 18-digit number ("0"-"9" or "X") from its first 17 digits.
char check_char(std::string_view first17);

// Why a number may not be stored, as a Chinese sentence for the user; nullopt for an acceptable
// one. An empty number is acceptable (not every resident has one). Beyond parse_id_card, an
// 18-character number must carry the right check character.
std::optional<std::string> id_card_problem(std::string_view raw, const Ymd& today);

// The age rules of resident rows, also used for the entitled-veteran rule and the dashboard.
// From a stored birth date: its first ten characters as an ISO date; no lower bound (a future
// birth date gives a negative age). nullopt for an empty or unreadable value.
std::optional<int> age_from_birth(std::string_view birth, const Ymd& today);
// From the number (normalised): a 15-digit number is read as parse_id_card reads it (19YYMMDD);
// any other number of 14 characters or more by characters 7-14 as YYYYMMDD. Kept only when the
// date is real and the age lies in 0..120.
std::optional<int> age_from_id(std::string_view raw, const Ymd& today);
// The birth-date rule, else the number rule.
std::optional<int> person_age(std::string_view birth, std::string_view raw_id, const Ymd& today);

// The birth date written in a number, read without the bounds parse_id_card applies: after
// normalising, 18 characters whose first 17 are digits give characters 7-14 as YYYYMMDD, 15
// digits give "19" + characters 7-12; the date must exist. The duplicate scan groups by it.
std::optional<Ymd> birth_in_number(std::string_view raw);
// The age of the analytics screen: from the stored birth date (first ten characters), else from
// birth_in_number; full years, never below 0 and without an upper bound.
std::optional<int> age_not_below_zero(std::string_view birth, std::string_view raw_id, const Ymd& today);

}  // namespace vamor::id_card
