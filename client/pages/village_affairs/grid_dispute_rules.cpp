/*
 * Translates between the server's JSON and what the grid and dispute pages show: records become
 * rows of text, and the texts of dialog fields become request bodies. The functions keep no state
 * and work on their arguments alone. Bodies are checked while they are built, and a FormError
 * leaves the function before there is anything to send. Row values must stay in the order of the
 * columns the pages declare, as they are matched by position.
 */
#include "client/pages/village_affairs/grid_dispute_rules.hpp"

#include "common/text.hpp"

namespace vamor::client {
namespace {

// A missing key, an empty field and one with nothing but spaces all give an empty string, so
// callers need a single check.
std::string text(const Texts& texts, const char* key) {
    const auto it = texts.find(key);
    return it == texts.end() ? std::string() : trim(it->second);
}

// The test is whether there is a number, not whether it differs from zero: "0" is sent as 0 and an
// empty field as null.
Json whole_number(const Texts& texts, const char* key, const std::string& label) {
    const auto v = whole_or_null(text(texts, key), label);
    return v ? Json(*v) : Json(nullptr);
}

// The mark goes between parts: "1", "2", "3" become "1、2、3", and an empty list gives an empty
// string.
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "、") + p;
    return out;
}

}  // namespace

std::vector<std::string> grid_row(const Json& g) {
    std::string buildings;
    if (g.contains("buildings") && g["buildings"].is_array()) {
        std::vector<std::string> names;
        // Buildings may come as text or as numbers; dump() would put quotes round a string, so
        // ["1", 2] is read in two ways to give "1、2".
        for (const Json& b : g["buildings"]) names.push_back(b.is_string() ? b.get<std::string>() : b.dump());
        buildings = joined(names);
    } else {
        buildings = record_text(g, "buildings");
    }
    // A grid without `stats` is given an empty object, so the four figures below can be read in
    // the same way.
    const Json stats = g.value("stats", Json::object());
    std::vector<std::string> staff;
    if (g.contains("staff") && g["staff"].is_array())
        for (const Json& s : g["staff"]) {
            std::string name = record_text(s, "display_name");
            if (name.empty()) name = record_text(s, "username");
            if (truthy(s.value("is_leader", Json()))) name += "*";
            staff.push_back(name);
        }
    return {record_text(g, "name"),           buildings,
            record_text(stats, "households"), record_text(stats, "visit_rate"),
            record_text(stats, "visits_month"), record_text(stats, "disputes_open"),
            joined(staff)};
}

std::vector<std::string> grid_household_row(const Json& h) {
    std::vector<std::string> row;
    for (const char* key : {"id", "household_no", "head_name", "building", "unit", "room_no", "house_address"})
        row.push_back(record_text(h, key));
    return row;
}

std::vector<std::string> dispute_row(const Json& d) {
    std::vector<std::string> row;
    for (const char* key :
         {"id", "occur_date", "category", "status", "title", "head_name", "grid_name", "handler_name", "result"})
        row.push_back(record_text(d, key));
    return row;
}

Params dispute_params(const std::string& q, const std::string& status, const std::string& category, bool admin) {
    Params p{{"q", trim(q)}, {"page", "1"}, {"page_size", "100"}};
    // 未办结 is no status of its own but covers two, so it goes out as open=true, while 处理中 goes out
    // as status=处理中. Never are both sent.
    if (status == kOpenDisputes) p.emplace_back("open", "true");
    else if (status != "全部状态") p.emplace_back("status", status);
    if (category != "全部类别") p.emplace_back("category", category);
    if (!admin) p.emplace_back("mine", "true");
    return p;
}

Json grid_body(const Texts& texts) {
    if (text(texts, "name").empty()) throw FormError("请填写网格名称");
    return Json{{"name", text(texts, "name")},
                {"code", text(texts, "code")},
                {"buildings", text(texts, "buildings")},
                {"remark", text(texts, "remark")}};
}

Json grid_staff_body(const Texts& texts) {
    const Json user = whole_number(texts, "user_id", "用户ID");
    if (user.is_null()) throw FormError("用户ID请填写整数");
    // Anything but "1" after trimming, an empty field included, means no leader.
    return Json{{"user_id", user}, {"is_leader", text(texts, "is_leader") == "1"}};
}

Json dispute_add_body(const Texts& texts) {
    if (text(texts, "title").empty()) throw FormError("请填写标题");
    // Checks run in a fixed order, title, the three ids, then the date, and the first to fail is
    // the one the user reads about.
    Json b{{"household_id", whole_number(texts, "household_id", "户籍户ID")},
           {"resident_id", whole_number(texts, "resident_id", "居民ID")},
           {"grid_id", whole_number(texts, "grid_id", "网格ID")}};
    const std::string category = text(texts, "category"), status = text(texts, "status");
    b["title"] = text(texts, "title");
    b["category"] = category.empty() ? "矛盾调解" : category;
    b["status"] = status.empty() ? "待处理" : status;
    b["occur_date"] = date_or_null(text(texts, "occur_date"), "发生日期");
    for (const char* key : {"content", "result", "handler_name", "remark"}) b[key] = text(texts, key);
    return b;
}

Json dispute_update_body(const Json& row, const Texts& texts, const std::string& today) {
    std::string status = text(texts, "status");
    // The status is settled before the close date, which depends on it: with the field cleared on
    // a dispute already 已办结, the row's status counts, and an empty close date becomes today.
    if (status.empty()) status = record_text(row, "status");
    std::string close = text(texts, "close_date");
    if (close.empty() && status == "已办结") close = today;
    Json b = Json::object();
    for (const char* key : {"title", "category", "content", "result", "handler_name", "remark"}) b[key] = text(texts, key);
    b["status"] = status;
    b["close_date"] = date_or_null(close, "办结日期");
    // What the dialog does not show goes back as it was.
    for (const char* key : {"household_id", "resident_id", "grid_id", "occur_date", "contact_name", "contact_phone"})
        b[key] = row.is_object() && row.contains(key) ? row[key] : Json(nullptr);
    return b;
}

}  // namespace vamor::client
