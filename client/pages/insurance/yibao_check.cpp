/*
 * Talks to the service's /api/yibao routes for stored check results. Each call first refuses a
 * build without the check, and answers that are used must have the expected form or a DecodeError
 * is thrown. The lookups lead from a resident or a card number to the store's person id, with
 * which get_person reads the pages. Nobody found is a value and not an error: an object with a
 * null "person" and empty "pages". page_preview makes no request and works on a person already
 * fetched.
 */
#include "client/pages/insurance/yibao_check.hpp"

#include <algorithm>

#include "client/dialogs.hpp"
#include "client/pages/insurance/check_rules.hpp"
#include "client/shell/page_catalogue.hpp"
#include "common/text.hpp"
#include "platform/atomic_file.hpp"

namespace vamor::client::yibao_check {
namespace {

// A workbook of many persons takes the service a while to build.
constexpr double kExportTimeout = 120;
// The upper bound load_prefs puts on the stored batch size.
constexpr std::int64_t kMaxAutoBatch = 9999;

// The store is part of the client only while the medical-insurance check is.
void require_enabled() {
    if (!yibao_enabled()) throw ClientError("Win7 版不含湘医保核对");
}

// Passes an object through and refuses the rest. Callers rely on it, because Json::value() throws
// a type error on anything but an object.
Json object_answer(Json answer) {
    if (!answer.is_object()) throw DecodeError("服务返回的医保数据格式不正确");
    return answer;
}

// A count that is missing, null or not a whole number is taken as 0.
std::int64_t count_at(const Json& person, const char* key) { return whole_value(person.value(key, Json())).value_or(0); }

bool found_nothing(const std::string& status) {
    return status == kStatusNone || status == "未查询到参保信息" || status == "未查询到人员信息";
}

}  // namespace

std::string DEFAULT_QUERY_URL() { return default_query_url(); }

const std::array<ResultPage, 3>& PAGE_SPECS() { return result_pages(); }

void ensure_schema(const Api& api) {
    require_enabled();
    // Every store route sets the store's tables up first; the preferences are its smallest read.
    object_answer(api.get("/api/yibao/prefs"));
}

// Sends only the conditions that are set and returns the bare "items" array. An answer without
// that array is an error, not an empty list, so a malformed answer cannot pass for an empty store.
Json list_persons(const Api& api, const PersonQuery& query) {
    require_enabled();
    Params params;
    if (!query.q.empty()) params.emplace_back("q", query.q);
    if (!query.resident_id.empty()) params.emplace_back("resident_id", query.resident_id);
    if (query.light) params.emplace_back("light", "1");
    const Json answer = object_answer(api.get("/api/yibao/persons", params));
    const auto it = answer.find("items");
    if (it == answer.end() || !it->is_array()) throw DecodeError("服务返回的医保数据格式不正确");
    return *it;
}

Json get_person_by_id_card(const Api& api, const std::string& id_card) {
    require_enabled();
    const std::string number = trim(id_card);
    // A blank number gives a null JSON without a request, unlike an unknown number, which gives an
    // object.
    if (number.empty()) return nullptr;
    if (number.find('/') == std::string::npos)
        return object_answer(api.get("/api/yibao/by-id-card/" + percent_encode(number)));
    // The service reads path segments decoded, so a '/' cannot travel inside one: find the person
    // by number first, then read it by id.
    const Json found = object_answer(api.post("/api/yibao/persons/by-id-cards", Json{{"id_cards", {number}}}));
    const Json person = found.value("by_id_card", Json::object()).value(number, Json());
    const auto id = person.is_object() ? whole_value(person.value("id", Json())) : std::nullopt;
    // The same two keys as a found person's answer, so callers can read both alike.
    if (!id) return Json{{"person", nullptr}, {"pages", Json::object()}};
    return get_person(api, *id);
}

// A removed person comes out as an ApiError with status 404; get_person_of_resident and the detail
// window handle that case.
Json get_person(const Api& api, std::int64_t person_id) {
    require_enabled();
    return object_answer(api.get("/api/yibao/persons/" + std::to_string(person_id)));
}

// Collects candidates by resident id and by card number, lets StoredPersons choose among them, and
// then reads the chosen person in full.
Json get_person_of_resident(const Api& api, const std::string& resident_id, const std::string& id_card) {
    require_enabled();
    const std::string rid = trim(resident_id), number = trim(id_card);
    Json persons = Json::array();
    // A blank resident id must not be asked for: list_persons would leave the condition out and so
    // list persons of other residents.
    if (!rid.empty()) persons = list_persons(api, {.q = {}, .resident_id = rid, .light = true});
    // A plain number is the store's own key: a person stored without a resident id is found by it.
    if (plain_number(number)) {
        const Json found = object_answer(api.post("/api/yibao/persons/by-id-cards", Json{{"id_cards", {number}}}));
        for (const auto& p : found.value("items", Json::array())) persons.push_back(p);
    }
    const StoredPersons stored(std::move(persons));
    const Json* person = stored.find(rid, number);
    const auto id = person ? whole_value(person->value("id", Json())) : std::nullopt;
    const Json nothing{{"person", nullptr}, {"pages", Json::object()}};
    if (!id) return nothing;
    try {
        return get_person(api, *id);
    } catch (const ApiError& e) {
        if (e.status() == 404) return nothing;  // removed since it was listed
        throw;
    }
}

Json save_capture_bundle(const Api& api, const CaptureBundle& bundle) {
    require_enabled();
    // Refused before anything is sent, so a masked number such as 1234****5678 cannot be stored as
    // if it were the person's own.
    if (bundle.id_card.find('*') != std::string::npos) throw ClientError("身份证号已脱敏，无法收录查询结果");
    const Json body{{"resident_id", bundle.resident_id}, {"name", bundle.name},
                    {"id_card", bundle.id_card},         {"group_name", bundle.group_name},
                    {"phone", bundle.phone},             {"pages", bundle.pages.is_null() ? Json::object() : bundle.pages}};
    return object_answer(api.post("/api/yibao/capture", body));
}

// Without `pages` the service gets a null, which is distinct from an empty list. The bytes are
// checked before writing, so a failed request or a wrong answer leaves `path` as it was.
void export_selected(const Api& api, const std::vector<std::int64_t>& person_ids,
                     const std::optional<std::vector<std::string>>& pages, const std::filesystem::path& path) {
    require_enabled();
    const Json body{{"person_ids", person_ids}, {"pages", pages ? Json(*pages) : Json(nullptr)}};
    const std::string bytes = api.post_bytes("/api/yibao/export", body, kExportTimeout);
    // An xlsx workbook is a ZIP archive; anything else (a proxy's page) is no export.
    if (!bytes.starts_with(std::string_view("PK\x03\x04", 4))) throw DecodeError("服务返回的不是 xlsx 工作簿");
    try {
        // The workbook holds plain ID-card numbers: readable by this user only.
        platform::write_file_atomic(path, bytes, 0600);
    } catch (const std::exception&) {
        throw ClientError("无法写入文件：" + path.string());
    }
}

Prefs load_prefs(const Api& api) {
    require_enabled();
    const Json answer = object_answer(api.get("/api/yibao/prefs"));
    Prefs p;
    p.query_url = trim(string_at(answer, "query_url"));
    // A missing value becomes 1, 0 is raised to 1 and 20000 is lowered to 9999.
    p.auto_batch = std::clamp<std::int64_t>(whole_value(answer.value("auto_batch", Json())).value_or(1), 1, kMaxAutoBatch);
    return p;
}

// Sends the values as given; the batch size is brought into range when it is loaded.
void save_prefs(const Api& api, const std::string& query_url, std::int64_t auto_batch) {
    require_enabled();
    api.put("/api/yibao/prefs", Json{{"query_url", query_url}, {"auto_batch", auto_batch}});
}

// A one-line summary of a stored person. Rows count more than the status: 2, 1 and 0 rows give
// 参保2条·缴费1条·全国0条, followed by the insuring unit or else the national one. No rows and a status
// outside found_nothing give an empty text.
std::string page_preview(const Json& person, std::size_t limit) {
    if (!person.is_object()) return {};
    const std::int64_t insure = count_at(person, "insure_rows");
    const std::int64_t fee = count_at(person, "fee_rows");
    const std::int64_t national = count_at(person, "national_rows");
    std::string text;
    if (insure + fee + national > 0) {
        text = "参保" + std::to_string(insure) + "条·缴费" + std::to_string(fee) + "条·全国" + std::to_string(national) + "条";
        std::string unit = trim(string_at(person, "insure_unit"));
        if (unit.empty()) unit = trim(string_at(person, "national_unit"));
        if (!unit.empty()) text += "；单位：" + unit;
    } else if (found_nothing(trim(string_at(person, "status")))) {
        text = "未查到参保信息";
    }
    // A limit of 0 means no cut and is tested first, as limit - 1 would wrap around. The ellipsis
    // counts: with a limit of 10, a text of 12 characters keeps 9 and the ellipsis.
    if (limit == 0 || u8_length(text) <= limit) return text;
    return u8_truncate(text, limit - 1) + "…";
}

}  // namespace vamor::client::yibao_check
