// The check page's access to the medical-insurance result store of the data service: persons and
// their stored results, saving a capture bundle, the workbook export and the check preferences.
// Every operation is one or two calls of `api` (the client's HTTP client); nothing is kept between
// calls, so the ID-card and phone numbers the service answers (masked for viewers) go straight to
// the caller and are never stored here. Safe on any thread.
//
// Every call throws ClientError with a Chinese sentence for a message box: the service's answer
// (401, 403, 404 "记录不存在", 400 "缺少身份证号", …), a network failure, or "Win7 版不含湘医保核对"
// while the medical-insurance check is off in this client (yibao_enabled() false).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/http_client.hpp"
#include "common/insurance_pages.hpp"
#include "common/json.hpp"

namespace vamor::client::yibao_check {

// The query page of this deployment's query site, used when the preferences hold no address.
std::string DEFAULT_QUERY_URL();
// insure, resident_fee, national_insure with their labels and columns: the order of tabs and
// export sheets.
const std::array<ResultPage, 3>& PAGE_SPECS();

// Makes sure the service's result store is ready (its tables exist); throws when it is not.
void ensure_schema(const Api& api);

// Which stored persons list_persons gives; empty texts set no condition.
struct PersonQuery {
    std::string q;            // name, group or ID-card number contains it (one person read back after its capture)
    std::string resident_id;  // stored for this resident of the register
    bool light = false;       // the person rows alone, without their summaries
};
// The stored persons, pending first, each with its summary (`insure_status`, `person_type`,
// `insure_place`, `insure_unit`, `fee_periods`, `personal_pay`, `fiscal_sub`, `national_status`,
// `national_unit`, row counts) unless `light`. A JSON array.
Json list_persons(const Api& api, const PersonQuery& query = {});

// The stored person of an ID-card number with the rows of the three pages:
// {person, pages}; `person` is null and `pages` empty when nothing is stored for it.
// Null without a call for a blank number.
Json get_person_by_id_card(const Api& api, const std::string& id_card);

// The stored person `person_id` with the rows of the three pages: {person, pages}. Throws
// "记录不存在" when there is none.
Json get_person(const Api& api, std::int64_t person_id);

// The stored result of resident `resident_id` (may be empty), whose ID-card number is `id_card` as
// the service answers it to this user (masked for a viewer): {person, pages}, `person` null when
// nothing is stored. Found as StoredPersons finds a roster row's: never by a masked number.
Json get_person_of_resident(const Api& api, const std::string& resident_id, const std::string& id_card);

// One resident's capture: the three pages' rows keyed by page key, each a list of objects keyed by
// column heading.
struct CaptureBundle {
    std::string resident_id;
    std::string name;
    std::string id_card;
    std::string group_name;
    std::string phone;
    Json pages = Json::object();
};
// Replaces the person's stored rows with the bundle's; {person_id, counts, status}. A masked
// number (holding '*') is refused before anything is sent: it would store a second person under
// a number nobody can query.
Json save_capture_bundle(const Api& api, const CaptureBundle& bundle);

// Writes the workbook of the persons `person_ids` (order and repeats kept) at `path`: the
// overview sheet and one sheet per page of `pages` (all three when absent). The file appears
// whole or not at all.
void export_selected(const Api& api, const std::vector<std::int64_t>& person_ids,
                     const std::optional<std::vector<std::string>>& pages, const std::filesystem::path& path);

struct Prefs {
    std::string query_url;       // trimmed; the service answers its default address when none is stored
    std::int64_t auto_batch = 1;  // 1..9999
};
Prefs load_prefs(const Api& api);
// Stores both values (a writer's right); the service clamps the batch size to 1..9999.
void save_prefs(const Api& api, const std::string& query_url, std::int64_t auto_batch);

// A short text of a listed person's stored result for the 摘要 column, at most `limit` code points
// (cut with "…"; no limit when `limit` is 0): row counts and the insurance unit, "未查到参保信息"
// when the check found nothing, '' when nothing is stored.
std::string page_preview(const Json& person, std::size_t limit = 80);

}  // namespace vamor::client::yibao_check
