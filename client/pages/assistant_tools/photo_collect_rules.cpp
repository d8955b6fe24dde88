/*
 * Turns the photo page's filter texts into request parameters, answers into table rows and ids
 * into file names, with no widget or connection of its own. photo_filters checks and normalises
 * the bar first, and photo_items relies on its category codes and trimmed keyword. The request is
 * passed in as `fetch`, which photo_items calls once or twice.
 */
#include "client/pages/assistant_tools/photo_collect_rules.hpp"

#include <algorithm>
#include <array>

#include "client/pages/assistant_tools/assistant_rules.hpp"
#include "client/pages/households_residents/preview_names.hpp"
#include "client/pages/households_residents/record_bodies.hpp"
#include "client/shell/code_words.hpp"
#include "common/text.hpp"

namespace vamor::client::assistant {
namespace {

// Items of `answer` whose joined `keys` contain the keyword (letters compared in lower case).
Json matching(const Json& answer, const std::string& keyword, const std::array<const char*, 4>& keys) {
    const std::string needle = ascii_lower(keyword);
    Json out = Json::array();
    for (const Json& item : answer.value("items", Json::array())) {
        std::string joined;
        // A null key ends the list early, so three keys fit the array of four. The "|" stops
        // matches across two fields: "ab" and "cd" join to "ab|cd", where "bc" is not found.
        for (std::size_t k = 0; k < keys.size() && keys[k]; ++k) joined += (k ? "|" : "") + record_text(item, keys[k]);
        if (ascii_lower(joined).find(needle) != std::string::npos) out.push_back(item);
    }
    return out;
}

}  // namespace

std::string photo_category(const std::string& label) {
    const std::string t = trim(label);
    if (t.starts_with("走访")) return "visit";
    if (t.starts_with("项目")) return "project";
    return "meeting";
}

std::optional<PhotoFilters> photo_filters(const PhotoBar& bar) {
    PhotoFilters f;
    f.category = photo_category(bar.category);
    // Trimming comes before the cut, since a leading space would use up one of the seven
    // characters: " 2026-10" would become " 2026-1".
    f.ym = u8_truncate(trim(bar.month), 7);
    if (!month_or_empty(f.ym)) return std::nullopt;
    f.keyword = trim(bar.keyword);
    if (f.category == "meeting") {
        if (bar.meeting_type != "全部会议") f.meeting_type = bar.meeting_type;
        if (bar.slot == "会议照片") f.slot = "photo";
        else if (bar.slot == "签到册") f.slot = "signin";
    }
    return f;
}

Json photo_items(const PhotoFilters& f, const std::function<Json(const Params&)>& fetch) {
    // The meeting keyword is matched only against what this one request returns, and 200 is the
    // limit it asks for.
    Params params{{"category", f.category}, {"limit", "200"}};
    if (!f.ym.empty()) params.emplace_back("ym", f.ym);
    if (f.category == "meeting") {
        if (!f.meeting_type.empty()) params.emplace_back("meeting_type", f.meeting_type);
        if (!f.slot.empty()) params.emplace_back("slot", f.slot);
        const Json answer = fetch(params);
        if (f.keyword.empty()) return answer.value("items", Json::array());
        return matching(answer, f.keyword, {"meeting_type", "file_name", "subject", "remark"});
    }
    if (f.keyword.empty()) return fetch(params).value("items", Json::array());
    // The subject goes into a copy, so that `params` stays without it for the wider second
    // request.
    Params exact = params;
    exact.emplace_back("subject", f.keyword);
    Json found = fetch(exact).value("items", Json::array());
    if (!found.empty()) return found;
    return matching(fetch(params), f.keyword, {"subject", "file_name", "meeting_type", nullptr});
}

std::vector<std::string> photo_row(const Json& item) {
    const std::string category = record_text(item, "category");
    const std::string meeting_type = record_text(item, "meeting_type");
    // A meeting type takes the third cell when there is one, otherwise the subject does. The slot
    // cell stays blank outside meetings.
    return {record_text(item, "id"),
            photo_category_word(category),
            meeting_type.empty() ? record_text(item, "subject") : meeting_type,
            record_text(item, "year_month"),
            category == "meeting" ? photo_slot_word(record_text(item, "slot")) : std::string(),
            record_text(item, "file_name"),
            record_text(item, "created_at")};
}

std::string photo_file_name(std::int64_t id, const std::string& file_name) {
    return file_name.empty() ? "photo_" + std::to_string(id) + ".jpg" : file_name;
}

std::string photo_preview_name(std::int64_t id, const std::string& file_name) {
    return viewer_file_name("vamor_pc_photo_", id, file_name, Viewable::images);
}

}  // namespace vamor::client::assistant
