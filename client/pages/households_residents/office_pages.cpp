/*
 * Registers the office pages by handing one MainPage to each page's own register function in turn;
 * it keeps no state and builds no widget itself.
 */
#include "client/pages/households_residents/office_pages.hpp"

#include "client/pages/households_residents/buildings_page.hpp"
#include "client/pages/households_residents/change_log_page.hpp"
#include "client/pages/households_residents/recycle_page.hpp"
#include "client/pages/households_residents/reports_page.hpp"
#include "client/pages/households_residents/visits_page.hpp"

namespace vamor::client {

void register_office_pages(MainPage& page) {
    register_visits_page(page);
    register_buildings_page(page);
    register_change_log_page(page);
    register_recycle_page(page);
    register_reports_page(page);
}

}  // namespace vamor::client
