/*
 * Serves the houses table over HTTP: a filtered, paged list, a map view, create, update, locate
 * and delete, plus a batch run that applies doorplates. Each route that changes data calls
 * require_write first, parses its body if it has one, works in a short database block and writes a
 * log entry once that block has closed. The two reading routes ask only for a current user and
 * pass their rows through attach_house_doorplates before answering.
 */
#include "api/households_residents/houses.hpp"

#include "api/households_residents/doorplates.hpp"
#include "api/form_fields.hpp"
#include "api/paging.hpp"
#include "api/households_residents/register_columns.hpp"
#include "common/text.hpp"

namespace vamor::api {
namespace {

constexpr const char* kHouseMissing = "房屋不存在";
constexpr const char* kHouseEmpty = "请至少填写一项房屋信息（楼栋、单元、门牌、地址或备注）";
constexpr int kMapMarkedMax = 3000;
constexpr int kMapAllMax = 5000;

struct HouseIn {
    std::string building, unit, room_no, address, remark;
    std::optional<double> lat, lng;
};

// A coordinate as the forms send it: anything that is not a number counts as none.
std::optional<double> coordinate(const Json& v) {
    // Booleans are ruled out before the conversion, so true or false means no coordinate, whatever
    // json_to_float would make of it.
    if (v.is_boolean()) return std::nullopt;
    return web::json_to_float(v);
}

HouseIn parse_house_in(const Body& body) {
    Fields f(body);
    HouseIn in;
    in.building = text_within(f, "building", 64);
    in.unit = text_within(f, "unit", 32);
    in.room_no = text_within(f, "room_no", 64);
    in.address = text_within(f, "address", 255);
    in.remark = f.text("remark", "");
    in.lat = coordinate(f.raw("lat"));
    in.lng = coordinate(f.raw("lng"));
    f.done();
    // A house with nothing on it names no dwelling: it would only stand in the lists as a blank row.
    const bool blank = trim(in.building).empty() && trim(in.unit).empty() && trim(in.room_no).empty() &&
                       trim(in.address).empty() && trim(in.remark).empty() && !in.lat && !in.lng;
    // Spaces alone count as blank, but one coordinate is enough to pass, even 0, because the test
    // asks whether the optional holds a value and not what it is.
    if (blank) throw HttpError(400, kHouseEmpty);
    return in;
}

struct HouseLocationIn {
    std::optional<double> lat, lng;
};

HouseLocationIn parse_house_location_in(const Body& body) {
    Fields f(body);
    HouseLocationIn in{coordinate(f.raw("lat")), coordinate(f.raw("lng"))};
    f.done();
    return in;
}

Json opt_number(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

// Needed ahead of the writes by id: an UPDATE or DELETE that matches no row is no error in SQL, so
// without this a missing house would be answered with ok.
void require_house(db::Connection& conn, std::int64_t hid) {
    if (!conn.fetch_one("SELECT id FROM houses WHERE id=%s", {hid})) throw HttpError(404, kHouseMissing);
}

void get_houses(App& app, const Services& s) {
    app.get("/api/houses", [&s](Request& rq) -> Reply {
        s.current_user(rq);
        return list_houses(s, {.q = rq.query_text("q"), .building = rq.query_text("building"),
                               .paging = read_paging(rq, 20, 500)});
    });
}

void get_house_map(App& app, const Services& s) {
    app.get("/api/houses/map", [&s](Request& rq) -> Reply {
        s.current_user(rq);
        const bool marked_only = rq.query_bool("marked_only", false);
        const std::string columns = "SELECT id, building, unit, room_no, address, remark, lat, lng FROM houses";
        // The id settles the order of houses with the same building, unit and room, so the cut at
        // the limit does not shift between reads of unchanged data.
        const std::string order = " ORDER BY building, unit, room_no, id LIMIT %s";
        auto block = s.db();
        std::vector<db::Row> rows;
        Json total;
        if (marked_only) {
            rows = block->fetch_all(columns + " WHERE lat IS NOT NULL AND lng IS NOT NULL" + order, {kMapMarkedMax});
            // The rows hold only located houses here, so the total needs its own count: with 10
            // houses, 4 of them located, the answer has total 10, marked 4 and 4 items.
            total = json_int(block->fetch_value("SELECT COUNT(*) FROM houses"));
        } else {
            rows = block->fetch_all(columns + order, {kMapAllMax});
            total = rows.size();
        }
        std::size_t marked = 0;
        for (const auto& row : rows) marked += !row["lat"].is_null() && !row["lng"].is_null();
        // Works on the rows in place, so it has to run before they are moved into the answer.
        attach_house_doorplates(block.conn(), rows, true);
        return Json{{"total", total}, {"marked", marked}, {"items", std::move(rows)}};
    });
}

void apply_doorplates(App& app, const Services& s) {
    app.post("/api/houses/apply-doorplates", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        int updated = 0;
        {
            auto block = s.db();
            updated = apply_house_doorplates(block.conn());
        }
        // The run is not about one house, so the entry carries id 0 and the number changed: 12
        // gives apply-doorplates:12.
        s.write_log(user, "update", "house", 0, "apply-doorplates:" + std::to_string(updated));
        return Json{{"ok", true}, {"updated", updated}};
    });
}

void create_house(App& app, const Services& s) {
    app.post("/api/houses", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const HouseIn in = parse_house_in(rq.body());
        std::int64_t id = 0;
        {
            auto block = s.db();
            id = block
                     ->execute("INSERT INTO houses(building, unit, room_no, address, remark, lat, lng) "
                               "VALUES(%s,%s,%s,%s,%s,%s,%s)",
                               {in.building, in.unit, in.room_no, in.address, in.remark, opt_number(in.lat),
                                opt_number(in.lng)})
                     .lastrowid;
        }
        // A house without an address is logged by its room number: an empty address and room 302
        // log 302.
        s.write_log(user, "create", "house", id, in.address.empty() ? in.room_no : in.address);
        return Json{{"id", id}};
    });
}

void update_house(App& app, const Services& s) {
    app.put("/api/houses/{hid}", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t hid = rq.path_int("hid");
        const HouseIn in = parse_house_in(rq.body());
        {
            auto block = s.db();
            require_house(block.conn(), hid);
            // Writes the full set of columns, so a form whose lat and lng parse to none also
            // clears a location stored earlier.
            block->execute("UPDATE houses SET building=%s, unit=%s, room_no=%s, address=%s, remark=%s, lat=%s, lng=%s "
                           "WHERE id=%s",
                           {in.building, in.unit, in.room_no, in.address, in.remark, opt_number(in.lat),
                            opt_number(in.lng), hid});
        }
        s.write_log(user, "update", "house", hid);
        return Json{{"ok", true}};
    });
}

void locate_house(App& app, const Services& s) {
    app.put("/api/houses/{hid}/location", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t hid = rq.path_int("hid");
        const HouseLocationIn in = parse_house_location_in(rq.body());
        if (in.lat && (*in.lat < -90 || *in.lat > 90)) throw HttpError(400, "纬度无效");
        if (in.lng && (*in.lng < -180 || *in.lng > 180)) throw HttpError(400, "经度无效");
        // Runs after the range checks, so a lone latitude of 95 is reported as out of range, not
        // as unpaired. Past this line both values are set or both are empty, and empty means clear
        // the location.
        if (in.lat.has_value() != in.lng.has_value()) throw HttpError(400, "经纬度需同时填写或同时清空");
        {
            auto block = s.db();
            require_house(block.conn(), hid);
            block->execute("UPDATE houses SET lat=%s, lng=%s WHERE id=%s", {opt_number(in.lat), opt_number(in.lng), hid});
        }
        // Testing lat alone is enough before reading lng, since the pair check has passed: 30.5
        // and 120.25 log 30.5,120.25.
        s.write_log(user, "locate", "house", hid,
                    in.lat ? Json(*in.lat).dump() + "," + Json(*in.lng).dump() : std::string("clear"));
        return Json{{"ok", true}, {"lat", opt_number(in.lat)}, {"lng", opt_number(in.lng)}};
    });
}

void delete_house(App& app, const Services& s) {
    app.del("/api/houses/{hid}", [&s](Request& rq) -> Reply {
        const Json user = s.require_write(rq);
        const std::int64_t hid = rq.path_int("hid");
        {
            auto block = s.db();
            require_house(block.conn(), hid);
            block->execute("DELETE FROM houses WHERE id=%s", {hid});
        }
        s.write_log(user, "delete", "house", hid);
        return Json{{"ok", true}};
    });
}

}  // namespace

Json list_houses(const Services& s, const HouseListQuery& query) {
    const std::string q = trim(query.q);
    const std::string building = trim(query.building);
    // The condition that always holds lets each filter add its own AND, whichever of them are
    // given.
    std::string where = " WHERE 1=1";
    db::Params params;
    if (!q.empty()) {
        where += " AND (building LIKE %s OR unit LIKE %s OR room_no LIKE %s OR address LIKE %s)";
        // One copy of the pattern for each of the four placeholders above; the parameters must
        // keep the order of the text.
        params.insert(params.end(), 4, like_pattern(q));
    }
    if (!building.empty()) {
        where += " AND building LIKE %s";
        params.push_back(like_pattern(building));
    }
    Paging page = query.paging;
    auto block = s.db();
    const std::string order = " ORDER BY id DESC";
    page.find_newest_first(block.conn(), " FROM houses", where, params);
    const Json total = block->fetch_value("SELECT COUNT(*) FROM houses" + where, params);
    // Added only now, because the count above takes the same parameters but has no LIMIT and
    // OFFSET placeholders. Size goes first, as in the statement.
    params.push_back(page.size);
    params.push_back(page.offset());
    auto rows = block->fetch_all("SELECT * FROM houses" + where + order + " LIMIT %s OFFSET %s", params);
    attach_house_doorplates(block.conn(), rows, true);
    Json answer{{"total", json_int(total)}, {"items", std::move(rows)}};
    page.tell(answer);
    return answer;
}

// The handlers capture the services by reference, so these must outlive the routes.
void register_houses(App& app, const Services& s) {
    s.add_schema_step("house_coords", ensure_house_coords);
    get_houses(app, s);
    get_house_map(app, s);
    apply_doorplates(app, s);
    create_house(app, s);
    update_house(app, s);
    locate_house(app, s);
    delete_house(app, s);
}

}  // namespace vamor::api
