/*
 * Turns what a user typed about a template into the field records, body text and prefix that get
 * stored. Labels are walked by UTF-8 code point so that Chinese ones can serve as keys as they
 * are. normalize_fields takes a ready list, or splits a label string and hands it to
 * fields_from_labels, which derives keys with label_to_key. default_body writes its marks from the
 * finished fields. The functions hold no state, and storing is left to the callers.
 */
#include "api/assistant_tools/doc_template_fields.hpp"

#include <set>

#include "api/web/body.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

constexpr std::size_t kKeyMax = 40;

// The next code point of `s` from `pos` (advanced past it); an invalid byte counts as itself.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
    const auto b = static_cast<unsigned char>(s[pos]);
    // The high bits of the lead byte give the length: 0xE5 is 1110 0101, so 3 bytes. A stray
    // continuation byte matches no pattern and gets length 1.
    const int n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    if (pos + n > s.size()) {
        ++pos;
        return b;
    }
    // 0x7F >> n keeps the payload bits of the lead byte. For 姓 (E5 A7 93) the value goes from 5 to
    // 0x167 to U+59D3.
    char32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (int i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
    pos += n;
    return cp;
}

// Letters, digits and "_" of any script. Outside ASCII every code point counts as a letter except
// the blocks of punctuation, symbols, spaces and emoji that labels are written with.
bool is_word_char(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    // The gaps matter: U+3005 to U+3007 (々, 〆, 〇) and the full-width digits stay word characters
    // and survive in keys.
    static constexpr std::pair<char32_t, char32_t> kNonWord[] = {
        {0x80, 0xBF},     {0xD7, 0xD7},     {0xF7, 0xF7},     {0x2000, 0x206F}, {0x20A0, 0x20CF},
        {0x2190, 0x23FF}, {0x2500, 0x27BF}, {0x2900, 0x2BFF}, {0x3000, 0x3004}, {0x3008, 0x3020},
        {0x3030, 0x3030}, {0x303D, 0x303D}, {0x30FB, 0x30FB}, {0xFE10, 0xFE1F}, {0xFE30, 0xFE6F},
        {0xFF00, 0xFF0F}, {0xFF1A, 0xFF20}, {0xFF3B, 0xFF40}, {0xFF5B, 0xFF65}, {0xFFE0, 0xFFFF},
        {0x2600, 0x26FF}, {0x1F000, 0x1FAFF},
    };
    for (const auto& [lo, hi] : kNonWord)
        if (c >= lo && c <= hi) return false;
    return true;
}

bool is_textarea_label(const std::string& label) {
    for (const char* word : {"正文", "说明", "事由", "内容", "情况"})
        if (label.find(word) != std::string::npos) return true;
    return false;
}

Json field_record(const std::string& key, const std::string& label, const std::string& type, bool required) {
    return Json{{"key", key}, {"label", label}, {"type", type}, {"required", required}};
}

// A run of separators makes one cut: "a,,b" gives a and b. A leading or trailing separator still
// yields an empty entry, which fields_from_labels skips but counts in its index.
std::vector<std::string> split_labels(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    bool in_run = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = next_code_point(text, pos);
        const bool sep = c == ',' || c == ';' || c == '\n' || c == '\r' || c == '\t' || c == U'，' || c == U'；';
        if (sep) {
            if (!in_run) out.push_back(std::move(current));
            current.clear();
            in_run = true;
        } else {
            current.append(text.substr(start, pos - start));
            in_run = false;
        }
    }
    out.push_back(std::move(current));
    return out;
}

}  // namespace

// "电话（手机）" becomes "电话_手机_" and then "电话_手机". Underscores at the ends go before the digit test, so
// "_1" ends as "f_1", and the cut comes last so that it covers the added "f_".
std::string label_to_key(std::string_view label, std::size_t index) {
    std::string key;
    for (std::size_t pos = 0; pos < label.size();) {
        const std::size_t start = pos;
        if (is_word_char(next_code_point(label, pos))) key.append(label.substr(start, pos - start));
        else if (key.empty() || key.back() != '_') key += '_';
    }
    const auto first = key.find_first_not_of('_');
    key = first == std::string::npos ? std::string() : key.substr(first, key.find_last_not_of('_') - first + 1);
    if (key.empty()) return "f" + std::to_string(index);
    if (key[0] >= '0' && key[0] <= '9') key = "f_" + key;
    return u8_truncate(key, kKeyMax);
}

Json fields_from_labels(const std::vector<std::string>& labels) {
    Json fields = Json::array();
    std::set<std::string> used;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const std::string label = trim(labels[i]);
        if (label.empty()) continue;
        const std::string base = label_to_key(label, i + 1);
        std::string key = base;
        // Each try starts from the same base: the labels a, a_2, a give the keys a, a_2 and a_3,
        // since a_2 is already taken.
        for (int n = 2; used.count(key); ++n) key = base + "_" + std::to_string(n);
        used.insert(key);
        fields.push_back(field_record(key, label, is_textarea_label(label) ? "textarea" : "text", true));
    }
    return fields;
}

std::string default_body(const Json& fields) {
    std::string body = "兹证明：\n\n";
    for (const auto& f : fields) {
        const std::string label = value_text(f.value("label", Json("")));
        const std::string name = label.empty() ? value_text(f.value("key", Json(""))) : label;
        body += label + "：{{" + name + "}}\n";
    }
    return body + "\n特此证明。";
}

Json normalize_fields(const Json& fields, std::string_view field_labels) {
    Json source = fields.is_array() ? fields : Json::array();
    // A non-empty list wins even if none of its entries survives the loop below; the result is
    // then empty and the caller has to deal with it.
    if (source.empty() && !trim(field_labels).empty()) source = fields_from_labels(split_labels(field_labels));
    Json out = Json::array();
    for (std::size_t i = 0; i < source.size(); ++i) {
        const Json& f = source[i];
        if (!f.is_object()) continue;
        std::string label = trim(value_text(f.value("label", Json(nullptr))));
        if (label.empty()) label = trim(value_text(f.value("name", Json(nullptr))));
        if (label.empty()) continue;
        std::string key = trim(value_text(f.value("key", Json(nullptr))));
        // The index counts skipped entries too, so a label of punctuation alone in third place
        // gets the key f3.
        if (key.empty()) key = label_to_key(label, i + 1);
        const std::string type = value_text(f.value("type", Json(nullptr)));
        const auto required = web::json_to_bool(f.value("required", Json(true)));
        out.push_back(field_record(key, label, type == "textarea" ? "textarea" : "text", required.value_or(true)));
    }
    return out;
}

std::string normalize_prefix(std::string_view prefix) {
    std::string out;
    // Works byte by byte: UTF-8 bytes outside ASCII fail all three ranges, so "证明-AB 12" gives
    // "AB12".
    for (const char c : trim(prefix))
        if (((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && out.size() < 8) out += c;
    return out.empty() ? "ZM" : out;
}

}  // namespace vamor::api
