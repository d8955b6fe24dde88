// Household and population services on a large village: a batch move and a batch death
// registration of 100 residents, a change of head with relations recalculated, a split and a
// merge, each timed from request to answer through the data service in this process on loopback
// over a SQLite file (make one with vamor-gen-data). Prints p50 and max per operation.
//
//   bench_population PATH.db [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "bench/local_service.hpp"

namespace {

using namespace vamor;
using Clock = std::chrono::steady_clock;

struct Timings {
    std::vector<double> ms;
    void print(const char* name) {
        std::sort(ms.begin(), ms.end());
        std::printf("%-40s %3zu runs  p50 %7.1f ms  max %7.1f ms\n", name, ms.size(), ms.empty() ? 0 : ms[ms.size() / 2],
                    ms.empty() ? 0 : ms.back());
    }
};

class Caller {
public:
    Caller(int port, std::string token) : cli_("127.0.0.1", port), auth_{{"Authorization", "Bearer " + token}} {}

    // Sends one JSON request, adds its time to `t`, gives the answer; exits on anything but 200.
    Json send(const char* method, const std::string& path, const Json& body, Timings* t = nullptr) {
        const auto t0 = Clock::now();
        auto r = std::string(method) == "GET" ? cli_.Get(path, auth_)
                                              : cli_.Post(path, auth_, body.dump(), "application/json");
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (!r || r->status != 200) {
            std::fprintf(stderr, "%s %s failed: %s\n", method, path.c_str(), r ? r->body.c_str() : "no answer");
            std::exit(1);
        }
        if (t) t->ms.push_back(ms);
        return Json::parse(r->body);
    }

private:
    httplib::Client cli_;
    httplib::Headers auth_;
};

std::vector<std::int64_t> ids_of(const std::vector<db::Row>& rows) {
    std::vector<std::int64_t> ids;
    for (const auto& r : rows) ids.push_back(r["id"].get<std::int64_t>());
    return ids;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_population PATH.db [rounds]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
    bench::LocalService service(argv[1]);

    auto conn = db::connect(service.storage);
    Caller api(service.port, service.admin_token());
    std::printf("residents: %s, households: %s\n",
                conn->fetch_value("SELECT COUNT(*) FROM residents").dump().c_str(),
                conn->fetch_value("SELECT COUNT(*) FROM households").dump().c_str());

    // Households of three living members or more with a head, for head changes, splits and merges.
    const auto families = ids_of(conn->fetch_all(
        "SELECT h.id FROM households h WHERE h.deleted_at IS NULL AND (SELECT COUNT(*) FROM residents r WHERE "
        "r.household_id=h.id AND r.deleted_at IS NULL AND (r.life_status IS NULL OR r.life_status='在世'))>=3 "
        "AND EXISTS(SELECT 1 FROM residents r WHERE r.household_id=h.id AND r.relation='户主') ORDER BY h.id LIMIT %s",
        {rounds * 3}));
    // The batches take residents from the other end of the register, so that they never empty a
    // family the later operations need.
    const auto living = ids_of(conn->fetch_all(
        "SELECT id FROM residents WHERE deleted_at IS NULL AND (life_status IS NULL OR life_status='在世') "
        "AND household_id IS NOT NULL ORDER BY id DESC LIMIT %s",
        {rounds * 200 + 100}));
    const auto targets = ids_of(conn->fetch_all("SELECT id FROM households ORDER BY id DESC LIMIT 2"));
    if (families.size() < static_cast<std::size_t>(rounds * 3) || living.size() < static_cast<std::size_t>(rounds * 200)) {
        std::fprintf(stderr, "the database is too small for %d rounds\n", rounds);
        return 1;
    }

    // The generated register has no family links: the families get theirs from the relations to
    // the head first, so that the relation plans have links to follow.
    for (int i = 0; i < rounds * 2; ++i)
        api.send("POST", "/api/households/" + std::to_string(families[i]) + "/family-links/suggest-from-relations?apply=true",
                 Json::object());

    Timings moves, deaths, heads, splits, merges;
    for (int i = 0; i < rounds; ++i) {
        const std::vector<std::int64_t> batch(living.begin() + i * 100, living.begin() + (i + 1) * 100);
        api.send("POST", "/api/residents/batch-move", {{"resident_ids", batch}, {"household_id", targets[i % 2]}}, &moves);
    }
    for (int i = 0; i < rounds; ++i) {
        const std::vector<std::int64_t> batch(living.begin() + (rounds + i) * 100, living.begin() + (rounds + i + 1) * 100);
        api.send("POST", "/api/residents/batch-decease", {{"resident_ids", batch}, {"death_date", "2024-05-06"}}, &deaths);
    }
    // A living member of the household other than its head.
    const auto other_member = [&](std::int64_t hid) {
        const Json id = conn->fetch_value(
            "SELECT id FROM residents WHERE household_id=%s AND deleted_at IS NULL AND relation<>'户主' AND "
            "(life_status IS NULL OR life_status='在世') ORDER BY id LIMIT 1",
            {hid});
        if (id.is_null()) {
            std::fprintf(stderr, "household %lld has no living member besides its head\n", static_cast<long long>(hid));
            std::exit(1);
        }
        return id.get<std::int64_t>();
    };
    for (int i = 0; i < rounds; ++i) {
        const std::int64_t hid = families[i];
        api.send("POST", "/api/households/" + std::to_string(hid) + "/change-head-recalc",
                 {{"new_head_resident_id", other_member(hid)}}, &heads);
    }
    for (int i = 0; i < rounds; ++i) {
        const std::int64_t hid = families[rounds + i];
        const std::int64_t head = other_member(hid);
        const Json split = api.send("POST", "/api/households/" + std::to_string(hid) + "/split",
                                    {{"new_head_resident_id", head}, {"take_resident_ids", {head}},
                                     {"household_no", "BENCH-" + std::to_string(hid)}},
                                    &splits);
        api.send("POST", "/api/households/" + std::to_string(hid) + "/merge",
                 {{"from_household_id", split["new_household_id"]}}, &merges);
    }
    moves.print("batch move of 100");
    deaths.print("batch death registration of 100");
    heads.print("change of head, relations recalculated");
    splits.print("split");
    merges.print("merge");
    return 0;
}
