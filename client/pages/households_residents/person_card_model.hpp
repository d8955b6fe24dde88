// What the person cards and their card grid show, worked out from the records alone: ages, land
// areas, the copy toast, the card's colours, the lines of "身份与待遇" and the cleaning of
// repeated tags and benefit rows before a card is built, and the grid's column arithmetic.
// Pure functions, no widgets, so the rules can be checked on their own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/id_card.hpp"
#include "common/json.hpp"

namespace vamor::client {

// A record's value as display text: strings trimmed, numbers as the service writes them (450.0),
// null or missing "".
std::string shown(const Json& record, const std::string& key);

// "37岁" from the birth date's first ten characters (full years up to `today`), else from the
// ID-card number; "" when neither gives an age, or when the birth date lies ahead.
std::string age_text(const std::string& birth_date, const std::string& id_card, const id_card::Ymd& today);

// A land area in mu: the shortest general form with at most six significant digits (2.50 → 2.5,
// 3.0 → 3, 12.345678 → 12.3457), "0" for an empty or zero value, other text unchanged.
std::string land_text(const Json& value);

// Whether a click copies `text`: its trimmed form is not "", "-" or "无".
bool copyable(const std::string& text);
// The toast after a copy: "已复制<field>：" and the first 36 characters of the trimmed text, with
// "…" when it is longer.
std::string copy_toast_text(const std::string& field, const std::string& text);

// The gender chip: the stored "男"/"女", else the one the ID card gives, else the stored value,
// else "-".
std::string card_gender(const Json& person);
// The birth line's date: the stored birth date, else the ID card's (YYYY-MM-DD), else "-".
std::string card_birth(const Json& person);
bool is_deceased(const Json& person);
bool is_head(const Json& person);

struct CardLook {
    std::string background;  // a colour key of C(), or "#RRGGBB"
    std::string border;
    int border_width = 1;
};
CardLook card_look(bool deceased, bool focus, bool head);

// The open benefit rows, dibao/tekun sources and specials of a card, as the lines under
// "身份与待遇" (empty: no block). `extras` holds specials, benefits, dibao, tekun.
std::vector<std::string> identity_lines(const Json& person, const Json& extras);

// Tags split at "、" (full- and half-width commas too), trimmed, empty and repeated ones dropped.
std::vector<std::string> split_tags(const std::string& tags);

// The inputs of one card after the filter of repeated content: service-status tags that repeat
// a veteran record, and benefit rows that repeat the disability subsidy line or an earlier open
// row. `proof` is the diagnostic line written when rows were dropped.
struct CleanCard {
    Json person;
    Json extras;
    std::optional<std::string> proof;
};
CleanCard clean_card_inputs(const Json& person, const Json& extras);

// The card grid's columns for a host `width` pixels wide.
struct GridColumns {
    int columns = 1;
    int card_width = 0;
};
GridColumns grid_columns(int width, int min_card_w = 280, int max_card_w = 400, int max_cols = 4);

}  // namespace vamor::client
