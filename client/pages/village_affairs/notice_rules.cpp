/*
 * Reads notices as they come from the service and turns them into table text, a request body or a
 * looked-up copy, with no state of its own. The draft test feeds both the row's title mark and the
 * status of an edited notice.
 */
#include "client/pages/village_affairs/notice_rules.hpp"

#include "common/text.hpp"

namespace vamor::client {

// A missing or null status counts as published. The text test catches a status sent as a string: "
// 0 " trims to "0" and is a draft.
bool notice_is_draft(const Json& notice) {
    if (!notice.is_object()) return false;
    const auto it = notice.find("status");
    if (it == notice.end() || it->is_null()) return false;
    return !truthy(*it) || (it->is_string() && trim(it->get<std::string>()) == "0");
}

std::vector<std::string> notice_row(const Json& notice) {
    const std::string title = string_at(notice, "title");
    return {value_text(notice.value("id", Json())),
            truthy(notice.value("is_pinned", Json())) ? "是" : "",
            notice_is_draft(notice) ? "【草稿】" + title : title,
            string_at(notice, "author_name"),
            value_text(notice.value("created_at", Json()))};
}

Json notice_body(const std::string& title, const std::string& content, bool pinned, const Json* edited) {
    int status = 1;
    if (edited) status = notice_is_draft(*edited) ? 0 : 1;
    return Json{{"title", trim(title)}, {"content", trim(content)}, {"is_pinned", pinned}, {"status", status}};
}

// Ids are compared as the text shown in the first column; the first match is returned as a copy.
std::optional<Json> find_notice(const Json& items, const std::string& id) {
    if (!items.is_array()) return std::nullopt;
    for (const Json& n : items)
        if (n.is_object() && value_text(n.value("id", Json())) == id) return n;
    return std::nullopt;
}

}  // namespace vamor::client
