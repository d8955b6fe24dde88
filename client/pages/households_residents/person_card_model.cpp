/*
 * Turns resident records in JSON into the strings, colours and column numbers that person cards
 * show. Nearly every field is read through shown, which maps absent, null and non-object input to
 * an empty string, so the rules above it test for emptiness instead of JSON types.
 * clean_card_inputs works on copies and returns a person and extras in the same shape that
 * identity_lines reads. identity_lines does not look for repeated rows itself, so the cleaning has
 * to come first if repeats are to stay off the card. No state is kept between calls.
 */
#include "client/pages/households_residents/person_card_model.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "common/text.hpp"

namespace vamor::client {
namespace {

constexpr const char* kWideSpace = "\u3000";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A number as text reads, or nullopt (the whole trimmed text must be the number).
std::optional<double> number_of(const std::string& text) {
    // The end pointer must reach the end of the trimmed text, so "450.0" is a number while "450元"
    // is not. The finite check also refuses "inf" and "nan", which strtod accepts.
    const std::string t = trim(text);
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Missing or non-numeric text counts as 0, so sums and comparisons never need a separate case for
// it.
double amount_of(const Json& row, const std::string& key) { return number_of(shown(row, key)).value_or(0.0); }

// An empty object counts as no record, the same as null, so neither produces a line.
bool is_record(const Json& v) { return v.is_object() && !v.empty(); }

// Joins the non-empty parts with `sep`.
std::string join_nonempty(const std::vector<std::string>& parts, const std::string& sep) {
    std::string out;
    for (const auto& p : parts) {
        if (p.empty()) continue;
        if (!out.empty()) out += sep;
        out += p;
    }
    return out;
}

// A row is open while its end date is missing, null or blank. Anything that is not an object is
// never open, which lets callers pass unchecked array elements.
bool is_open(const Json& row) { return row.is_object() && shown(row, "end_date").empty(); }

// The first open row of each of the four types that have lines of their own.
const Json* first_open(const Json& benefits, const std::string& type) {
    // The result points into `benefits`, so that array must outlive it and stay unchanged while
    // the pointer is in use.
    if (!benefits.is_array()) return nullptr;
    for (const Json& row : benefits)
        if (is_open(row) && shown(row, "benefit_type") == type) return &row;
    return nullptr;
}

// " 450.0 元/月" after an allowance line, when the source's amount is neither empty nor zero.
std::string allowance_amount(const Json& source) {
    std::string amount = shown(source, "amount");
    // The monthly amount is read only when "amount" is blank. An "amount" of "0" is not blank, so
    // it stays chosen and the next check then leaves the sum off the line.
    if (amount.empty()) amount = shown(source, "monthly_amount");
    const auto v = number_of(amount);
    // Text that is not a number passes this test and is shown as written; only a blank or a
    // numeric zero hides the amount.
    if (amount.empty() || (v && *v == 0)) return {};
    std::string unit = shown(source, "unit");
    if (unit.empty()) unit = "元/月";
    return kWideSpace + amount + unit;
}

// The order of `keys` is the order of preference: the first one with non-blank text wins.
std::string first_of(const Json& source, std::initializer_list<const char*> keys, const char* fallback) {
    for (const char* key : keys)
        if (std::string v = shown(source, key); !v.empty()) return v;
    return fallback;
}

// Recognises a row that sums up a disability instead of paying a separate benefit. A row needs "级"
// in its category or label plus one of the listed words, so a category "肢体二级" matches; a label
// naming a nursing or living subsidy rules this second route out. The type "disabled" or a label
// with "残疾人保障" matches at once.
bool looks_like_disability_summary(const Json& row) {
    const std::string type = shown(row, "benefit_type"), label = shown(row, "benefit_label"),
                      category = shown(row, "category");
    if (type == "disabled" || contains(label, "残疾人保障")) return true;
    if (!contains(category, "级") && !contains(label, "级")) return false;
    const std::string all = type + label + category;
    bool named = false;
    for (const char* word : {"视力", "听力", "言语", "肢体", "智力", "精神", "残疾", "一级", "二级", "三级", "四级"})
        named = named || contains(all, word);
    return named && !contains(label, "护理") && !contains(label, "生活补贴");
}

// Fixed two decimals give equal amounts equal text: 450 and 450.0 both become "450.00", which the
// duplicate key in clean_card_inputs relies on.
std::string two_decimals(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

std::string fmt_amount(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

}  // namespace

std::string shown(const Json& record, const std::string& key) {
    // Callers may pass a null Json, such as a special that the extras lack, and get empty text
    // back instead of an exception.
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return {};
    if (it->is_string()) return trim(it->get<std::string>());
    if (it->is_boolean()) return it->get<bool>() ? "1" : "0";
    return it->dump();
}

std::string age_text(const std::string& birth_date, const std::string& id_card, const id_card::Ymd& today) {
    const auto from_id = [&]() -> std::string {
        if (trim(id_card).empty()) return {};
        const auto info = id_card::parse_id_card(id_card, today);
        return info ? std::to_string(info->age) + "岁" : std::string();
    };
    const std::string birth = trim(birth_date);
    if (birth.empty()) return from_id();
    // Cutting to ten characters drops a time part, so "1988-05-01 00:00:00" is read as
    // "1988-05-01". An unreadable date falls back to the ID card, but a readable one that lies
    // ahead does not: it gives no age.
    const auto ymd = id_card::read_iso_date(u8_truncate(birth, 10));
    if (!ymd) return from_id();
    const int age = id_card::full_years(*ymd, today);
    return age < 0 ? std::string() : std::to_string(age) + "岁";
}

std::string land_text(const Json& value) {
    std::string text = value.is_string() ? trim(value.get<std::string>()) : value.is_null() ? "" : value.dump();
    if (text.empty()) return "0";
    // Zero is handled before formatting so that "-0" and "0.00" also come out as "0".
    const auto v = number_of(text);
    if (!v) return text;
    if (*v == 0) return "0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", *v);
    return buf;
}

bool copyable(const std::string& text) {
    const std::string t = trim(text);
    return !t.empty() && t != "-" && t != "无";
}

std::string copy_toast_text(const std::string& field, const std::string& text) {
    const std::string t = trim(text);
    std::string out = "已复制" + field + "：" + u8_truncate(t, 36);
    if (u8_length(t) > 36) out += "…";
    return out;
}

std::string card_gender(const Json& person) {
    const std::string stored = shown(person, "gender");
    if (stored == "男" || stored == "女") return stored;
    if (std::string g = id_card::gender_from_id_card(shown(person, "id_card")); !g.empty()) return g;
    return stored.empty() ? "-" : stored;
}

std::string card_birth(const Json& person) {
    if (std::string b = shown(person, "birth_date"); !b.empty()) return b;
    return id_card::birth_date_from_id_card(shown(person, "id_card")).value_or("-");
}

bool is_deceased(const Json& person) { return shown(person, "life_status") == "去世"; }
bool is_head(const Json& person) { return shown(person, "relation") == "户主"; }

CardLook card_look(bool deceased, bool focus, bool head) {
    // The order of the tests is the precedence: the deceased look wins over focus and head, and a
    // focused head is tested before either role alone.
    if (deceased) return {"card_deceased", "#C5CECA", 1};
    if (focus && head) return {"card_head", "accent", 2};
    if (focus) return {"accent_soft", "accent", 2};
    if (head) return {"card_head", "card_head_line", 1};
    return {"card_member", "line", 1};
}

std::vector<std::string> identity_lines(const Json& person, const Json& extras) {
    std::vector<std::string> lines;
    const Json specials = extras.is_object() ? extras.value("specials", Json::object()) : Json::object();
    const Json benefits = extras.is_object() ? extras.value("benefits", Json::array()) : Json::array();
    const Json veteran = specials.value("veteran", Json()), party = specials.value("party_member", Json()),
               disabled = specials.value("disabled", Json());

    if (is_record(veteran)) {
        std::string status = shown(veteran, "service_status");
        if (status.empty()) status = "退役军人";
        lines.push_back("军人：" + join_nonempty({status, shown(veteran, "military_type"), shown(veteran, "rank_title")},
                                                 kWideSpace));
    }
    if (is_record(party)) {
        const std::string rest =
            join_nonempty({shown(party, "party_status"), shown(party, "party_branch"), shown(party, "duty")}, kWideSpace);
        lines.push_back(rest.empty() ? "党员" : "党员：" + rest);
    }
    // An open benefit row takes precedence over the household record in extras. With neither there
    // is no line; with a source whose keys are all blank the line still appears, with "是" as its
    // text.
    const auto allowance = [&](const char* type, const char* extras_key, const char* title,
                               std::initializer_list<const char*> keys) {
        const Json* open = first_open(benefits, type);
        const Json household = extras.is_object() ? extras.value(extras_key, Json()) : Json();
        if (!open && !is_record(household)) return;
        const Json& source = open ? *open : household;
        lines.push_back(std::string(title) + first_of(source, keys, "是") + allowance_amount(source));
    };
    allowance("dibao", "dibao", "低保：", {"category", "benefit_label"});
    allowance("tekun", "tekun", "特困：", {"support_type", "category", "benefit_label"});

    // A tag alone is enough for the line. Without a record, shown returns empty text for type,
    // level and certificate, and the line is just "残疾".
    if (is_record(disabled) || contains(shown(person, "special_tags"), "残疾")) {
        const std::string kind = join_nonempty({shown(disabled, "disability_type"), shown(disabled, "disability_level")},
                                               kWideSpace);
        std::string line = kind.empty() ? std::string("残疾") : "残疾：" + kind;
        if (const std::string no = shown(disabled, "certificate_no"); !no.empty()) line += kWideSpace + ("证号 " + no);
        lines.push_back(line);
        const std::string level = shown(disabled, "disability_level");
        bool severe = false;
        // Levels may be written with Chinese, Arabic or Roman numerals, so "二级", "2" and "Ⅱ" all
        // count as severe, while "三级" does not and gets no subsidy line.
        for (const char* mark : {"一", "二", "1", "2", "Ⅰ", "Ⅱ"}) severe = severe || contains(level, mark);
        if (is_record(disabled) && severe) {
            const auto part = [&](const char* type, const char* key, const char* title) -> std::string {
                const Json* open = first_open(benefits, type);
                // An open row is shown even when its amount is blank, as "0 元/月". The amount
                // stored in the disability record is used only when no such row is open, and is
                // left out when blank or zero.
                std::string amount = open ? shown(*open, "amount") : shown(disabled, key);
                const auto v = number_of(amount);
                if (!open && (amount.empty() || (v && *v == 0))) return {};
                if (amount.empty()) amount = "0";
                return std::string(title) + amount + " 元/月";
            };
            const std::string subsidies = join_nonempty(
                {part("disabled_nursing", "nursing_amount", "护理补贴 "), part("disabled_living", "living_amount", "生活补贴 ")},
                kWideSpace);
            if (!subsidies.empty()) lines.push_back(subsidies);
        }
    }

    int others = 0;
    if (benefits.is_array())
        for (const Json& row : benefits) {
            if (!is_open(row)) continue;
            const std::string type = shown(row, "benefit_type");
            // These four types already have lines of their own above, so they neither repeat here
            // nor use up the limit below.
            if (type == "dibao" || type == "tekun" || type == "disabled_nursing" || type == "disabled_living") continue;
            // The counter rises before the test, so eight other rows are listed and the ninth ends
            // the loop.
            if (others++ == 8) break;
            std::string line = shown(row, "benefit_label");
            if (line.empty()) line = type;
            if (std::string c = shown(row, "category"); !c.empty()) line += " / " + c;
            if (std::string a = shown(row, "amount"); !a.empty()) line += " / " + a + shown(row, "unit");
            lines.push_back(line);
        }
    return lines;
}

std::vector<std::string> split_tags(const std::string& tags) {
    std::string text = trim(tags);
    if (text == "无") return {};
    // Both commas become "、" first, so one separator is left to split on: "党员, 退役，党员" yields "党员"
    // and "退役".
    for (const std::string comma : {"，", ","}) {
        for (std::size_t at = text.find(comma); at != std::string::npos; at = text.find(comma, at))
            text.replace(at, comma.size(), "、");
    }
    std::vector<std::string> out;
    std::set<std::string> seen;
    std::size_t start = 0;
    const std::string sep = "、";
    while (start <= text.size()) {
        // After the last separator find returns npos, which min turns into the text's end. The
        // next start then lies past the end and stops the loop.
        const std::size_t end = std::min(text.find(sep, start), text.size());
        const std::string tag = trim(text.substr(start, end - start));
        if (!tag.empty() && seen.insert(tag).second) out.push_back(tag);
        start = end + sep.size();
    }
    return out;
}

CleanCard clean_card_inputs(const Json& person, const Json& extras) {
    CleanCard out{person, extras, std::nullopt};
    const Json specials = extras.is_object() ? extras.value("specials", Json::object()) : Json::object();
    const Json disabled = specials.value("disabled", Json());

    // A veteran record already says the service status; the same words among the tags repeat it.
    if (is_record(specials.value("veteran", Json()))) {
        const std::vector<std::string> tags = split_tags(shown(person, "special_tags"));
        std::vector<std::string> kept;
        for (const auto& t : tags)
            if (t != "现役" && t != "退役" && t != "现役军人" && t != "退役军人") kept.push_back(t);
        // The tags are rewritten only when one was removed; otherwise the stored text keeps its
        // own separators and repeats.
        if (kept.size() != tags.size()) {
            std::string joined;
            for (const auto& t : kept) joined += (joined.empty() ? "" : "、") + t;
            out.person["special_tags"] = joined;
        }
    }

    const Json benefits = extras.is_object() ? extras.value("benefits", Json()) : Json();
    if (!benefits.is_array() || benefits.empty()) return out;
    const auto last_open_amount = [&](const char* type) {
        double v = 0;
        for (const Json& row : benefits)
            if (is_open(row) && shown(row, "benefit_type") == type) v = amount_of(row, "amount");
        return v;
    };
    double nurse = last_open_amount("disabled_nursing"), live = last_open_amount("disabled_living");
    if (is_record(disabled)) {
        // The record's amounts fill in only where the open rows gave nothing above zero.
        if (nurse <= 0) nurse = amount_of(disabled, "nursing_amount");
        if (live <= 0) live = amount_of(disabled, "living_amount");
    }
    const bool subsidy_shown = nurse > 0 || live > 0;
    const double combined = nurse + live;

    Json kept = Json::array();
    std::set<std::string> open_seen;
    int dropped = 0, kept_open = 0;
    for (const Json& row : benefits) {
        if (!row.is_object()) {
            ++dropped;
            continue;
        }
        // Closed rows pass through without any duplicate check and are not counted in kept_open.
        if (!is_open(row)) {
            kept.push_back(row);
            continue;
        }
        const std::string type = shown(row, "benefit_type"), label = shown(row, "benefit_label");
        const double amount = amount_of(row, "amount");
        // Subsidy rows themselves are exempt, so this filter cannot remove the rows that the
        // amounts came from. With nursing 80 and living 70, another open row of 150 is taken as
        // their sum and dropped; the 0.05 tolerance absorbs rounding.
        if (type != "disabled_nursing" && type != "disabled_living" && subsidy_shown &&
            (looks_like_disability_summary(row) || (combined > 0 && std::fabs(amount - combined) <= 0.05) ||
             contains(label, "护理补贴") || contains(label, "生活补贴"))) {
            ++dropped;
            continue;
        }
        // The first row with a given type, label and amount stays and later ones go. The "\x1f"
        // separator keeps neighbouring fields from running together into the same key.
        if (!open_seen.insert(type + "\x1f" + label + "\x1f" + two_decimals(amount)).second) {
            ++dropped;
            continue;
        }
        kept.push_back(row);
        ++kept_open;
    }
    // With nothing dropped, extras stay as they came and no proof line is set.
    if (dropped > 0) {
        out.extras["benefits"] = std::move(kept);
        out.proof = "benefits dedupe v3 dropped=" + std::to_string(dropped) +
                    " show_nl=" + (subsidy_shown ? "True" : "False") + " nurse=" + fmt_amount(nurse) +
                    " live=" + fmt_amount(live) + " kept_open=" + std::to_string(kept_open);
    }
    return out;
}

GridColumns grid_columns(int width, int min_card_w, int max_card_w, int max_cols) {
    constexpr int gap = 8;
    // A row of n cards has n - 1 gaps between them, hence the added gap: width 900 gives 908 / 288
    // = 3 columns. The inner max keeps the clamp's bounds in order when max_cols is below 1.
    const int columns = std::clamp((width + gap) / (min_card_w + gap), 1, std::max(1, max_cols));
    // Here the outer margins count too: (900 - 32) / 3 = 289 pixels. A host narrower than one card
    // still gets min_card_w, and min_card_w must not exceed max_card_w, as std::clamp requires.
    const int card = std::clamp((width - gap * (columns + 1)) / columns, min_card_w, max_card_w);
    return {columns, card};
}

}  // namespace vamor::client
