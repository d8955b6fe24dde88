/*
 * Runs the map window in which houses and the village office are marked. Opening builds the
 * widgets, then loads the marked houses with the organisation record and, once those are shown,
 * the full house list; each answer refills the list. Positions are kept in WGS-84 and converted to
 * the current layer's datum on their way to the map, and back when a click arrives. Selecting a
 * house and clicking the map leaves a pending position that only a save sends to the service. Run
 * counters in the shared state let newer list fills and marker placements stop older ones still
 * spread over the event loop.
 */
#include "client/pages/households_residents/house_map_window.hpp"

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "client/dialogs.hpp"
#include "client/extensions.hpp"
#include "client/http_client.hpp"
#include "client/list_page/list_page_toolbar.hpp"
#include "client/look.hpp"
#include "client/pages/households_residents/dossier_model.hpp"
#include "client/pages/households_residents/person_card_model.hpp"
#include "client/shell/main_page.hpp"
#include "client/themes.hpp"
#include "client/tk/fit.hpp"
#include "client/tk/frames.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/runtime.hpp"
#include "common/text.hpp"
#include "platform/data_files.hpp"

namespace vamor::client {
namespace {

using MapPtr = std::shared_ptr<HouseMap>;
// Latitude first, in WGS-84 like every stored position here, so it still goes through to_view
// before it reaches the map.
constexpr LatLng kDefaultCentre{30.5728, 104.0668};

// Uses at(), so an index outside `layers` throws instead of reading past the end; an empty layer
// list therefore fails here.
const TileLayer& layer_of(const HouseMap& m) { return m.layers.at(m.layer); }
// Anything handed to the map (markers, centre, imagery check) must pass through here. On a layer
// without gcj02 the point comes back unchanged.
LatLng to_view(const HouseMap& m, const LatLng& p) { return layer_of(m).gcj02 ? wgs84_to_gcj02(p.first, p.second) : p; }
LatLng from_view(const HouseMap& m, const LatLng& p) { return layer_of(m).gcj02 ? gcj02_to_wgs84(p.first, p.second) : p; }
// Needs both coordinates to be numeric. A record whose office_lat or office_lng is null therefore
// counts as having no office, which is what clear_office relies on.
std::optional<LatLng> office_of(const HouseMap& m) { return point_of(m.org, "office_lat", "office_lng"); }

// Answers can arrive late, so the label is checked before it is written.
void status(const MapPtr& m, const std::string& text) {
    if (m->status.exists()) m->status.configure({"-text", text});
}
// Read back so that place_markers can append its note to whatever the caller has just written.
std::string status_text(const MapPtr& m) { return m->status.exists() ? m->status.cget("-text") : std::string(); }

// With the window gone the box gets an empty parent path, so the text of a late failure can still
// be shown.
void message(MainPage& page, const MapPtr& m, const std::string& title, const std::string& text, const std::string& icon = "info") {
    tk::show_message(page.rt(), {.title = title, .text = text, .icon = icon, .type = "ok",
                                 .parent = m->window.exists() ? m->window.path() : std::string()});
}
bool ask(MainPage& page, const MapPtr& m, const std::string& title, const std::string& text) {
    return tk::show_message(page.rt(), {.title = title, .text = text, .icon = "question", .type = "yesno",
                                        .parent = m->window.path()}) == "yes";
}

// The house's record: from the houses received, else from the filter's finds.
Json* house_with(const MapPtr& m, std::int64_t id) {
    // Received houses are searched before the filter's finds, so an id in both yields the received
    // record. The pointer leads into the JSON array: it must not be kept across anything that
    // replaces or grows `houses` or `found`.
    for (Json* houses : {&m->houses, &m->found})
        for (Json& h : *houses)
            if (id_of(h) == id) return &h;
    return nullptr;
}

// Gives the house's records (received and found) the position, or none; a house found by the
// filter that now stands on the map joins the houses received, so that it keeps its marker.
void set_house_point(const MapPtr& m, std::int64_t id, const std::optional<LatLng>& at) {
    // Both arrays can hold their own copy of one house, so the loops run on after a hit and update
    // each copy. `received` records whether the one place_markers draws from was among them.
    bool received = false;
    for (Json* houses : {&m->houses, &m->found})
        for (Json& h : *houses)
            if (id_of(h) == id) {
                h["lat"] = at ? Json(at->first) : Json(nullptr);
                h["lng"] = at ? Json(at->second) : Json(nullptr);
                received = received || houses == &m->houses;
            }
    // Here the house exists at most in `found`, so the record being copied is not an element of
    // the array that grows.
    if (!received && at)
        if (const Json* h = house_with(m, id)) m->houses.push_back(*h);
    // The house's row shows whether it is marked.
    if (const Json* h = house_with(m, id); h && m->list && m->list->view().call({"exists", std::to_string(id)}).text() == "1")
        m->list->view().call({"item", std::to_string(id), "-values", tk::Obj::list({house_list_label(*h)})});
}

// A missing key, a non-integer, zero or a negative number all give 0, so callers can take the
// maximum with a size they know and never convert a negative value to size_t.
std::size_t count_in(const Json& answer, const char* key) {
    const Json v = answer.is_object() ? answer.value(key, Json()) : Json();
    return v.is_number_integer() && v.get<std::int64_t>() > 0 ? static_cast<std::size_t>(v.get<std::int64_t>()) : 0;
}

// Counts by the same point_of test that decides on markers, so a house with only one coordinate is
// not counted as marked.
std::size_t marked_count(const Json& houses) {
    return static_cast<std::size_t>(std::count_if(houses.begin(), houses.end(), [](const Json& h) { return point_of(h).has_value(); }));
}

// Without an office point the view stays where it is and only the status changes, so callers that
// need some view must set their own, as open_house_map does.
void centre_office(const MapPtr& m, int zoom) {
    const auto office = office_of(*m);
    if (!office) return status(m, "尚未设置村委会坐标（管理员可在地图点击后「设为村委会」）");
    m->map->set_position(to_view(*m, *office), zoom);
    status(m, "已定位到村委会：" + position_text(*office));
}

void draw_office(const MapPtr& m) {
    // Removed first and set again only when a point exists, so a record without an office leaves
    // no old marker behind.
    m->map->remove_marker("office");
    if (const auto office = office_of(*m)) m->map->set_marker("office", to_view(*m, *office), office_marker_text(m->org));
}

// Trimmed, so that blanks around the text neither count as a filter nor start a new run.
std::string filter_text(const MapPtr& m) { return trim(m->filter ? m->filter->value() : std::string()); }

// The answer's houses, taken out of it (thousands of records: never copied on the Tk thread).
Json take_houses(Json& answer) {
    // An answer of any other shape becomes an empty array, which callers can loop over without
    // checks. Only "items" is moved out; the counts beside it stay readable, and callers read
    // "total" afterwards.
    if (!answer.is_object() || !answer.contains("items") || !answer["items"].is_array()) return Json::array();
    return std::move(answer["items"]);
}

// The list's selection follows the chosen house (when the list holds it); `see` scrolls to it.
void show_selected(const MapPtr& m, bool see) {
    if (!m->list || !m->selected) return;
    const tk::Widget& view = m->list->view();
    const std::string item = std::to_string(*m->selected);
    if (view.call({"exists", item}).text() != "1") return;
    // Setting a selection raises <<TreeviewSelect>> again, so an item that is already selected is
    // left alone.
    if (m->list->selection() != std::vector<std::string>{item}) view.call({"selection", "set", item});
    if (see) view.call({"see", item});
}

// Fills the list, for filter run `run`, with the houses received (`found`: the filter's finds) that
// match `filter` (lower-cased; empty: every house), then calls `done` with their number. Rows are
// made a few hundred per turn of the event loop and go into the list 60 at a time, so that the
// window answers while thousands of houses are listed; a newer run stops an older one.
void fill_list(const MapPtr& m, std::uint64_t run, bool found, const std::string& filter,
               std::function<void(std::size_t)> done, std::size_t from = 0, std::size_t listed = 0) {
    // Tested on every turn: draw_list raises filter_run, and the window may close between two
    // turns. A stale run returns without calling `done`.
    if (run != m->filter_run || !m->window.exists()) return;
    // Only the first turn clears; later turns append to the rows already there.
    if (from == 0) m->list->clear();
    const Json& houses = found ? m->found : m->houses;
    std::vector<tk::Row> rows;
    // With 1200 houses the turns cover 0-499, 500-999 and 1000-1199. The first two end with `at`
    // below the size and defer the next turn; the third reaches 1200 and goes on to the final
    // insert. Exactly 500 houses finish in a single turn.
    std::size_t at = from;
    for (; at < houses.size() && at < from + 500; ++at) {
        const Json& h = houses[at];
        const auto id = id_of(h);
        // A record without a usable id gets no row, since the id is the row's key. It is missing
        // from the number passed to `done` too.
        if (!id || (!filter.empty() && !house_matches(h, filter))) continue;
        rows.push_back({{house_list_label(h)}, {}, std::to_string(*id)});
    }
    // Carries the sum over the turns, so `done` receives the total and not the size of the last
    // batch.
    listed += rows.size();
    if (at < houses.size()) {
        m->list->insert_rows(std::move(rows));
        // The pending turn holds the window's state only weakly, as the list's callbacks do.
        m->window.rt().ui().defer([weak = std::weak_ptr(m), run, found, filter, done = std::move(done), at, listed] {
            if (const auto m = weak.lock()) fill_list(m, run, found, filter, done, at, listed);
        }, m->window.life());
        return;
    }
    // The last rows also go in bit by bit, so the run is checked again when they are in.
    // `shown_run` then tells that this run's rows are complete.
    m->list->insert_rows(std::move(rows), [weak = std::weak_ptr(m), run, done = std::move(done), listed] {
        const auto m = weak.lock();
        if (!m || run != m->filter_run) return;
        show_selected(m, false);
        m->shown_run = run;
        if (done) done(listed);
    });
}

// Fills the list for the filter's text. While the window holds every house the text is matched
// here; otherwise the service searches the whole register, off the Tk thread.
void draw_list(MainPage& page, const MapPtr& m) {
    if (!m->list) return;
    const std::string text = filter_text(m);
    // Remembered so that the typing timer can tell a changed text from a key that altered nothing,
    // such as an arrow key.
    m->filtered = text;
    // Raised before the branch, so a fill or a search still under way for the former text is
    // outdated at once, whichever path this one takes.
    const std::uint64_t run = ++m->filter_run;
    // An empty text lists what is held even while the full list is on its way. A text is matched
    // locally only when nothing is missing: 300 marked houses of 4000 would hide finds, so that
    // case asks the service.
    if (text.empty() || m->houses.size() >= m->total) {
        m->found = Json::array();
        fill_list(m, run, false, ascii_lower(text), [weak = std::weak_ptr(m), text](std::size_t n) {
            // Reports only for a real filter, so that an unfiltered fill leaves the status its
            // caller wrote. Locally every match is listed, hence the same number twice.
            if (const auto m = weak.lock(); m && !text.empty()) status(m, filter_count_text(n, n));
        });
        return;
    }
    status(m, "筛选中…");
    page.rt().ui().run_async(
        [text] { return api().get("/api/houses", {{"q", text}, {"page_size", "500"}}); },
        [m, run](tk::Result<Json> r) {
            if (run != m->filter_run) return;  // the text changed meanwhile
            if (!r.ok()) return status(m, "筛选失败：" + zh_err(r.error()));
            // Taking the items leaves "total" in the answer, which is read below.
            Json found = take_houses(r.value());
            sort_like_map_list(found);
            m->found = std::move(found);
            const std::size_t n = m->found.size();
            // A page holds up to 500 houses while "total" may say more: 500 listed with a total of
            // 1300 reports both. The maximum covers an answer whose total is missing or too small.
            status(m, filter_count_text(n, std::max(n, count_in(r.value(), "total"))));
            // The finds are already filtered and the status already written, so neither a filter
            // nor a `done` is passed.
            fill_list(m, run, true, {}, {});
        },
        m->window.life());
}

// Redraws the markers from `houses` alone; finds of the filter appear only once set_house_point
// has moved them over. Run it after anything that changes positions, the office or the layer,
// since markers hold converted coordinates.
void place_markers(MainPage& page, const MapPtr& m) {
    for (const Json& h : m->houses)
        if (const auto id = id_of(h)) m->map->remove_marker("h" + std::to_string(*id));
    draw_office(m);
    const MarkerPick pick = houses_to_mark(m->houses, office_of(*m));
    // Appended to the current status, so callers write their own text first. The 200 in the text
    // is the default limit of houses_to_mark, and the two must change together.
    if (pick.trimmed) status(m, status_text(m) + " · 地图仅显示附近200个标点");
    // A copy shared by the steps, because `houses` may be replaced by a load between two of them.
    auto houses = std::make_shared<std::vector<Json>>(pick.houses);
    // The number is captured by the stepper; the next placement raises it, and pending steps of
    // this one then return without drawing.
    const std::uint64_t run = ++m->marker_run;
    // 40 markers per step, one step per millisecond: the window answers while they arrive.
    // The pending step holds the stepper; the stepper itself holds no hold on itself.
    auto step = std::make_shared<std::function<void(std::size_t)>>();
    *step = [&page, m, houses, run, weak = std::weak_ptr(step)](std::size_t from) {
        if (run != m->marker_run || !m->window.exists()) return;
        // With 200 houses the steps start at 0, 40, 80, 120 and 160. The last ends at 200,
        // schedules nothing more, and the stepper is released.
        const std::size_t to = std::min(from + 40, houses->size());
        for (std::size_t i = from; i < to; ++i) {
            const Json& h = (*houses)[i];
            // Dereferenced unchecked, since houses_to_mark keeps only houses with both
            // coordinates. The "h" prefix keeps house markers apart from "office", and clicking,
            // clearing and redrawing must build the same key.
            m->map->set_marker("h" + shown(h, "id"), to_view(*m, *point_of(h)), u8_truncate(house_marker_title(h), 18));
        }
        if (const auto self = weak.lock(); self && to < houses->size())
            page.rt().ui().after(1, [self, to] { (*self)(to); }, m->window.life());
    };
    (*step)(0);
}

// Works in two stages: the marked houses give a map early, then the full list follows for the left
// panel. The requests run off the Tk thread and touch no window state; `m` changes only in the
// callbacks.
void load(MainPage& page, const MapPtr& m) {
    page.rt().ui().run_async(
        [] {
            // Both requests start together, so the organisation record does not wait for the
            // houses.
            auto marked = std::async(std::launch::async, [] { return api().get("/api/houses/map", {{"marked_only", "1"}}); });
            auto org = std::async(std::launch::async, [] { return api().get("/api/org"); });
            Json houses;
            bool fallback = marked.wait_for(std::chrono::seconds(20)) != std::future_status::ready;
            if (!fallback) {
                try {
                    houses = marked.get();
                } catch (const std::exception&) {
                    // An error from the marked-only request is not reported; the unrestricted
                    // request is tried instead, and only its failure reaches the user.
                    fallback = true;
                }
            }
            if (fallback) houses = api().get("/api/houses/map");
            Json record;
            if (org.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
                try {
                    // A failure leaves `record` null. The houses are still shown, and the callback
                    // keeps the organisation record it already had.
                    record = org.get();
                } catch (const std::exception&) {
                }
            }
            return Json{{"houses", houses}, {"org", record}};
        },
        [&page, m](tk::Result<Json> r) {
            if (!r.ok()) return status(m, "加载失败：" + zh_err(r.error()));
            Json& a = r.value();
            m->houses = take_houses(a["houses"]);
            // The total counts houses not yet received. While it exceeds the number held,
            // draw_list sends filter texts to the service.
            m->total = std::max(count_in(a["houses"], "total"), m->houses.size());
            if (a["org"].is_object() && !a["org"].empty()) m->org = a["org"];
            // Written before the list and the markers, because place_markers may append to it and
            // a filter run may replace it.
            status(m, "已标注 " + shown(a["houses"], "marked") + "/" + shown(a["houses"], "total") + " · 高德快瓦片+本地缓存");
            draw_list(page, m);
            place_markers(page, m);
            // Only the first load moves the view; a refresh leaves the user where they are.
            if (!m->first_view_done) {
                centre_office(m, 16);
                m->first_view_done = true;
            }
            // Raised once per stage, so 2 or more means that a full list has arrived at least
            // once; house_map_filter relies on this.
            ++m->loads_done;
            // The full list for the left panel follows.
            page.rt().ui().run_async([] { return api().get("/api/houses/map"); },
                                     [&page, m](tk::Result<Json> full) {
                                         // A failure here is silent: the marked houses and their
                                         // markers stay usable, and filtering goes on through the
                                         // service if the total is larger.
                                         if (!full.ok()) return;
                                         if (Json items = take_houses(full.value()); !items.empty()) {
                                             // The service sends at most 5000 houses: the marked ones it
                                             // left out stay, with their markers.
                                             std::set<std::int64_t> listed;
                                             for (const Json& h : items)
                                                 if (const auto id = id_of(h)) listed.insert(*id);
                                             // Records are moved out of the old array, which the
                                             // assignment below then replaces. Unmarked houses
                                             // missing from the new answer are dropped.
                                             for (Json& h : m->houses)
                                                 if (const auto id = id_of(h); id && !listed.count(*id) && point_of(h))
                                                     items.push_back(std::move(h));
                                             m->houses = std::move(items);
                                         }
                                         // Can only grow here, so a short or missing count does
                                         // not make a partial list look complete to draw_list.
                                         m->total = std::max({m->total, count_in(full.value(), "total"), m->houses.size()});
                                         status(m, house_count_text(m->houses.size(), m->total, marked_count(m->houses)));
                                         draw_list(page, m);
                                         ++m->loads_done;
                                     },
                                     m->window.life());
        },
        m->window.life());
}

void save_mark(MainPage& page, const MapPtr& m) {
    if (!m->selected) return message(page, m, "提示", "请先选择房屋");
    Json* h = house_with(m, *m->selected);
    // The pending click comes first. Without one the stored position is sent again, so a house
    // needs a click only if it has no position yet.
    std::optional<LatLng> at = m->pending;
    if (!at && h) at = point_of(*h);
    if (!at) return message(page, m, "提示", "请先在地图上点击位置");
    // The map is asked in its layer's datum, while the request below sends the WGS-84 point.
    if (!m->map->imagery_at(to_view(*m, *at)) && !ask(page, m, "保存房屋标注", "此处未加载底图，仍要标注？")) return;
    page.rt().ui().run_async(
        [id = *m->selected, at] {
            return api().put("/api/houses/" + std::to_string(id) + "/location", Json{{"lat", at->first}, {"lng", at->second}});
        },
        [&page, m, id = *m->selected, at](tk::Result<Json> r) {
            if (!r.ok()) return message(page, m, "保存失败", zh_err(r.error()), "error");
            // The local records change only after the service has accepted the position, and
            // before place_markers reads them.
            set_house_point(m, id, at);
            m->pending.reset();
            status(m, "已保存标注");
            place_markers(page, m);
        },
        m->window.life());
}

void clear_mark(MainPage& page, const MapPtr& m) {
    if (!m->selected) return;
    Json* h = house_with(m, *m->selected);
    // A house in neither array has no title to ask about, so `h` is tested before the question is
    // put.
    if (!h || !tk::ask_to_destroy(page.rt(), {.title = "清除标注", .text = "清除「" + house_marker_title(*h) + "」的地图标注？",
                                              .icon = "question", .parent = m->window.path()}))
        return;
    page.rt().ui().run_async(
        [id = *m->selected] {
            // Two nulls stand for no position, matching what set_house_point stores locally.
            return api().put("/api/houses/" + std::to_string(id) + "/location", Json{{"lat", nullptr}, {"lng", nullptr}});
        },
        [&page, m, id = *m->selected](tk::Result<Json> r) {
            if (!r.ok()) return message(page, m, "失败", zh_err(r.error()), "error");
            set_house_point(m, id, std::nullopt);
            m->pending.reset();
            // Needed besides the redraw: a house known only from the filter's finds is not in
            // `houses`, so place_markers would not remove the marker that a click gave it.
            m->map->remove_marker("h" + std::to_string(id));
            status(m, "已清除");
            place_markers(page, m);
        },
        m->window.life());
}

// The organisation record as stored now, with the office point replaced: the introduction and
// every later edit made elsewhere stay as they are.
Json office_body(const std::optional<LatLng>& at) {
    // Does a request, so it must run inside the worker part of run_async. A failed read throws,
    // and nothing is then written.
    const Json org = api().get("/api/org");
    std::string name = shown(org, "village_name");
    Json body{{"village_name", name},
              {"village_code", shown(org, "village_code")},
              {"village_intro", shown(org, "village_intro")},
              {"office_lat", at ? Json(at->first) : Json(nullptr)},
              {"office_lng", at ? Json(at->second) : Json(nullptr)}};
    return body;
}

void set_office(MainPage& page, const MapPtr& m) {
    if (!page.is_admin) return message(page, m, "提示", "仅管理员可设置村委会位置");
    // `last_click` serves when no house was selected, or when selecting one has dropped the
    // pending point.
    const std::optional<LatLng> at = m->pending ? m->pending : m->last_click;
    if (!at) return message(page, m, "提示", "请先在地图上点击村委会位置");
    // 是 replaces the office point every map opens at.
    if (!tk::ask_to_destroy(page.rt(), {.title = "设为村委会", .text = "将此处设为村委会？\n" + position_text(*at),
                                        .icon = "question", .parent = m->window.path()}))
        return;
    page.rt().ui().run_async(
        [at] {
            Json body = office_body(at);
            // A blank village name is replaced before sending, so the office can be set before a
            // name has been entered.
            if (trim(body["village_name"].get<std::string>()).empty()) body["village_name"] = "本村";
            Json answer = api().put("/api/org", body);
            for (const auto& [k, v] : body.items())
                if (!answer.contains(k)) answer[k] = v;
            return answer;
        },
        [&page, m](tk::Result<Json> r) {
            if (!r.ok()) return message(page, m, "失败", zh_err(r.error()), "error");
            for (const auto& [k, v] : r.value().items()) m->org[k] = v;
            // The marker and the view both read the point from `org`, so they follow the merge.
            draw_office(m);
            centre_office(m, 17);
            // Written after centre_office, which sets a status of its own.
            status(m, "村委会位置已保存，下次打开地图将定位到此");
        },
        m->window.life());
}

void clear_office(MainPage& page, const MapPtr& m) {
    if (!page.is_admin) return;
    // Checks the window's copy to spare a request; the worker repeats the test on the freshly read
    // record, whose name may have been changed elsewhere.
    if (shown(m->org, "village_name").empty()) return message(page, m, "提示", "请先在「村名设置」填写村名");
    if (!tk::ask_to_destroy(page.rt(), {.title = "清除村委会点", .text = "清除预设的村委会地图位置？", .icon = "question",
                                        .parent = m->window.path()}))
        return;
    page.rt().ui().run_async(
        [] {
            const Json body = office_body(std::nullopt);
            // The exception reaches the callback as a failed result, so the text appears in the
            // same error box as a service failure.
            if (trim(body["village_name"].get<std::string>()).empty()) throw std::runtime_error("请先在「村名设置」填写村名");
            return api().put("/api/org", body);
        },
        [&page, m](tk::Result<Json> r) {
            if (!r.ok()) return message(page, m, "失败", zh_err(r.error()), "error");
            for (const auto& [k, v] : r.value().items()) m->org[k] = v;
            // Set after the merge, so that office_of finds no point even if the answer omits the
            // two fields.
            m->org["office_lat"] = nullptr;
            m->org["office_lng"] = nullptr;
            m->map->remove_marker("office");
            status(m, "已清除村委会坐标");
        },
        m->window.life());
}

}  // namespace

void house_map_select(MainPage&, const MapPtr& m, std::int64_t house_id) {
    m->selected = house_id;
    // A click made for the former house must not be saved for this one.
    m->pending.reset();
    show_selected(m, true);
    const Json* h = house_with(m, house_id);
    // The id stays selected even when no record is held, but there is then no position to show and
    // no title to name.
    if (!h) return;
    if (const auto p = point_of(*h)) m->map->set_position(to_view(*m, *p), 18);
    status(m, "已选：" + house_marker_title(*h) + "  — 点击地图放置标注");
}

void house_map_click(MainPage& page, const MapPtr& m, const LatLng& wgs) {
    // Kept before the permission and selection checks, because set_office can use a click that
    // belongs to no house.
    m->last_click = wgs;
    if (!page.can_write) return status(m, "点击：" + position_text(wgs) + "（只读）");
    if (!m->selected) return status(m, "已点选：" + position_text(wgs) + " — 可「设为村委会」或先选房屋");
    m->pending = wgs;
    // Moves the house's marker as a preview under the same key; the record keeps its old position
    // until save_mark succeeds.
    if (const Json* h = house_with(m, *m->selected))
        m->map->set_marker("h" + std::to_string(*m->selected), to_view(*m, wgs), u8_truncate(house_marker_title(*h), 18));
    status(m, "待保存房屋标注：" + position_text(wgs));
}

void house_map_filter(MainPage& page, const MapPtr& m) {
    // A direct call overtakes a waiting one, so the same text is not run a second time when the
    // timer fires.
    if (m->filter_timer) page.rt().ui().cancel(*m->filter_timer);
    m->filter_timer.reset();
    draw_list(page, m);
    // Before the full list has arrived the count would describe the marked houses only, so the
    // load's own status is left standing.
    if (filter_text(m).empty() && m->loads_done >= 2)
        status(m, house_count_text(m->houses.size(), m->total, marked_count(m->houses)));
}

void house_map_switch_layer(MainPage& page, const MapPtr& m) {
    // Wraps around: with three layers, 2 is followed by 0. The list must not be empty, or the
    // remainder is undefined.
    m->layer = (m->layer + 1) % m->layers.size();
    m->map->set_layer(layer_of(*m));
    // The new layer may use the other datum, so each marker has to be converted again and not just
    // left in place.
    place_markers(page, m);
    status(m, "已切换：" + layer_of(*m).label);
}

std::shared_ptr<HouseMap> open_house_map(MainPage& page) {
    Json settings;
    try {
        settings = load_settings();
    } catch (const std::exception&) {
    }
    return open_house_map(page, map_layers(settings), platform::map_tile_cache_file());
}

std::shared_ptr<HouseMap> open_house_map(MainPage& page, std::vector<TileLayer> layers, const std::filesystem::path& tile_cache) {
    tk::Runtime& rt = page.rt();
    auto m = std::make_shared<HouseMap>();
    m->layers = std::move(layers);
    // The page's organisation record is preferred and the one stored with the user is the
    // fallback, so the office can be shown before the first answer.
    m->org = page.org.is_object() && !page.org.empty() ? page.org : page.user.value("_org", Json::object());
    if (!m->org.is_object()) m->org = Json::object();

    // Over the main window like the other dialogs, kept above it, not modal.
    m->window = tk::create(rt.root(), "toplevel", {"-background", color("bg")});
    const std::string& w = m->window.path();
    rt.call({"wm", "title", w, "房屋卫星地图"});
    const std::string owner = rt.call({"winfo", "toplevel", page.widget().path()}).text();
    // Tk gives a transient window the state of its master, so a master that is not mapped would
    // keep this window hidden too.
    if (rt.call({"winfo", "ismapped", owner}).text() == "1") rt.call({"wm", "transient", w, owner});
    fit_dialog_geometry(page, m->window, 1100, 720, 900, 560);
    // Shared by the button and the window manager's close request; the check makes a second call
    // harmless.
    const auto close = [win = m->window] {
        if (win.exists()) win.destroy();
    };
    rt.call({"wm", "protocol", w, "WM_DELETE_WINDOW", tk::Obj::list({m->window.command([close](const auto&) { close(); })})});

    const tk::Widget top = tk::create(m->window, "frame", {"-background", color("bg")});
    top.pack({"-side", "top", "-fill", "x", "-padx", 12, "-pady", tk::Obj::list({8, 4})});
    list_button(top, "关闭", ListButtonStyle::dark, 90, close).pack({"-side", "right", "-padx", tk::Obj::list({10, 0})});
    const tk::Widget hint = tk::create(top, "label",
                                       {"-text", "默认使用高德卫星（国内更快）。左侧选房屋 → 点地图 → 保存。管理员可「设为村委会」。",
                                        "-font", rt.font(font(12)), "-foreground", color("muted"), "-background", color("bg"),
                                        "-anchor", "w", "-justify", "left"});
    hint.pack({"-side", "left", "-fill", "x", "-expand", 1});
    tk::wrap_to_width(hint);

    const tk::Widget body = tk::create(m->window, "frame", {"-background", color("bg")});
    body.pack({"-side", "top", "-fill", "both", "-expand", 1, "-padx", 12, "-pady", tk::Obj::list({0, 12})});
    const tk::RoundedFrame left(body, {.fill = "panel", .border = "line", .surface = "bg", .radius = 12, .padding = 8});
    left.widget().pack({"-side", "left", "-fill", "y"});
    const tk::Widget column = tk::create(left.body(), "frame", {"-background", color("panel"), "-width", 280});
    column.pack({"-fill", "both", "-expand", 1});
    const tk::Widget filter_box = tk::min_box(column, 264, 34);
    filter_box.pack({"-side", "top", "-fill", "x"});
    m->filter.emplace(filter_box, "筛选楼栋/门牌", 1);
    tk::fill_box(filter_box, m->filter->widget(), m->filter->text_need());
    // The list follows the text once typing pauses: each key only restarts the wait, so that what
    // is typed meanwhile (an input method's characters too) goes into the field at once.
    m->filter->widget().bind("<KeyRelease>", [&page, m](const auto&) {
        tk::Dispatcher& ui = page.rt().ui();
        if (m->filter_timer) ui.cancel(*m->filter_timer);
        // A key released within 250 ms cancels this timer and starts a new one, so only the last
        // key of a burst leads to a run.
        m->filter_timer = ui.after(250, [&page, m] {
            // Forgotten first, because the timer has already fired and house_map_filter would
            // otherwise try to cancel it.
            m->filter_timer.reset();
            if (m->filtered != filter_text(m)) house_map_filter(page, m);
        }, m->window.life());
    });

    // Buttons at the bottom, the status above them, the list taking the rest.
    const tk::Widget buttons = tk::create(column, "frame", {"-background", color("panel")});
    buttons.pack({"-side", "bottom", "-fill", "x"});
    m->status = tk::create(column, "label",
                           {"-text", "加载中…", "-font", rt.font(font(11)), "-foreground", color("ink2"), "-background",
                            color("panel"), "-anchor", "w", "-justify", "left", "-wraplength", 264});
    m->status.pack({"-side", "bottom", "-fill", "x", "-pady", 6});
    m->list.emplace(column, std::vector<tk::Column>{{.key = "house", .heading = "房屋", .width = 240}}, 10);
    m->list->view().configure({"-selectmode", "browse"});
    m->list->widget().pack({"-side", "top", "-fill", "both", "-expand", 1, "-pady", tk::Obj::list({6, 0})});
    m->list->view().bind("<<TreeviewSelect>>", [&page, m](const auto&) {
        const auto chosen = m->list->selection();
        if (chosen.size() != 1) return;
        const auto id = id_in_text(chosen.front());
        // show_selected raises this same event when it sets the selection; comparing the ids stops
        // that echo from selecting again and dropping the pending point.
        if (id && *id != m->selected) house_map_select(page, m, *id);
    });
    // Two buttons a row, in pairs that belong together, so that the list keeps the height.
    rt.call({"grid", "columnconfigure", buttons.path(), tk::Obj::list({0, 1}), "-weight", 1, "-uniform", "b"});
    int at = 0;
    // `at` is the next free cell, two to a row. With both optional pairs shown, 刷新 comes at 6,
    // that is row 3, column 0. Each condition adds two buttons so that `at` is even there; an odd
    // count would push the full-width button into column 1.
    const auto button = [&](const std::string& text, ListButtonStyle style, std::function<void()> fn, int span = 1) {
        list_button(buttons, text, style, 128, std::move(fn), 32)
            .grid({"-row", at / 2, "-column", at % 2, "-columnspan", span, "-sticky", "ew", "-padx",
                   tk::Obj::list({at % 2 ? 2 : 0, at % 2 || span == 2 ? 0 : 2}), "-pady", 2});
        at += span;
    };
    button("回到村委会", ListButtonStyle::soft, [m] { centre_office(m, 17); });
    button("切换底图", ListButtonStyle::soft, [&page, m] { house_map_switch_layer(page, m); });
    if (page.can_write) {
        button("保存房屋标注", ListButtonStyle::accent, [&page, m] { save_mark(page, m); });
        button("清除房屋标注", ListButtonStyle::soft, [&page, m] { clear_mark(page, m); });
    }
    if (page.is_admin) {
        button("设为村委会", ListButtonStyle::dark, [&page, m] { set_office(page, m); });
        button("清除村委会点", ListButtonStyle::danger, [&page, m] { clear_office(page, m); });
    }
    button("刷新", ListButtonStyle::soft, [&page, m] { load(page, m); }, 2);

    const tk::Widget holder = tk::create(body, "frame", {"-background", "#1B2430"});
    holder.pack({"-side", "left", "-fill", "both", "-expand", 1, "-padx", tk::Obj::list({10, 0})});
    m->map = std::make_unique<SlippyMap>(holder, tile_cache, layer_of(*m));
    m->map->widget().pack({"-fill", "both", "-expand", 1});
    // Clicks arrive in the datum of the layer shown at that moment and are converted here, so
    // house_map_click and the state behind it hold WGS-84 only.
    m->map->on_click([&page, m](const LatLng& p) { house_map_click(page, m, from_view(*m, p)); });
    // First view: the office at zoom 15, else the default centre at zoom 12.
    if (office_of(*m))
        centre_office(m, 15);
    else
        m->map->set_position(to_view(*m, kDefaultCentre), 12);
    // Comes last, since its callbacks use the status label, the list and the map created above.
    load(page, m);
    return m;
}

}  // namespace vamor::client
