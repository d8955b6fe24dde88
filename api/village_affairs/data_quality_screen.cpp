/*
 * Connects three read routes to the scan, checkup and analytics functions and registers the schema
 * step for the figure indexes. The first two routes fetch numbers as stored and mask them here for
 * users who may not see them plain, so a new field holding such a number needs masking here as
 * well. The handlers keep a reference to the services, which must outlive the app.
 */
#include "api/village_affairs/data_quality_screen.hpp"

#include "api/village_affairs/analytics_screen.hpp"
#include "api/village_affairs/figure_indexes.hpp"
#include "api/village_affairs/data_checkup.hpp"
#include "api/village_affairs/duplicate_scan.hpp"
#include "common/clock.hpp"

namespace vamor::api {

void register_data_quality_screen(App& app, const Services& s) {
    s.add_schema_step("figure_indexes", ensure_figure_indexes);
    app.get("/api/quality/duplicates", [&s](Request& rq) -> Reply {
        const bool plain = s.can_see_plain(s.current_user(rq), true);
        Json out;
        {
            auto block = s.db();
            out = scan_duplicates(block.conn());
        }
        if (plain) return out;
        for (auto& group : out["groups"]) {
            // In this type the key is the full ID-card number, so masking the people alone would
            // still reveal it. Other types have composite keys and are left as they are.
            if (group["type"] == kExactIdCard) group["key"] = s.mask_id_card(group["key"], false);
            for (auto& person : group["items"]) {
                person["id_card"] = s.mask_id_card(person["id_card"], false);
                person["phone"] = s.mask_phone(person["phone"], false);
            }
        }
        return out;
    });
    app.get("/api/quality/checkup", [&s](Request& rq) -> Reply {
        const bool plain = s.can_see_plain(s.current_user(rq), true);
        Json out;
        {
            auto block = s.db();
            out = data_checkup(block.conn());
        }
        if (!plain)
            for (auto& issue : out["items"])
                if (issue["type"] == "invalid_id_card") issue["extra"]["id_card"] = s.mask_id_card(issue["extra"]["id_card"], false);
        return out;
    });
    app.get("/api/screen", [&s](Request& rq) -> Reply {
        s.current_user(rq);
        auto block = s.db();
        return analytics_screen(block.conn(), report_dates_now(), now_local());
    });
}

}  // namespace vamor::api
