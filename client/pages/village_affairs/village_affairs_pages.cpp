/*
 * Gives the caller one function that runs the registration of each page in this group on the same
 * MainPage. A new page of the group needs its register call added to that list.
 */
#include "client/pages/village_affairs/village_affairs_pages.hpp"

#include "client/pages/village_affairs/analytics_window.hpp"
#include "client/pages/village_affairs/dashboard_page.hpp"
#include "client/pages/village_affairs/notice_page.hpp"
#include "client/pages/village_affairs/quality_pages.hpp"
#include "client/pages/village_affairs/workbench_page.hpp"

namespace vamor::client {

void register_village_affairs_pages(MainPage& page) {
    register_workbench_page(page);
    register_notice_page(page);
    register_dashboard_page(page);
    register_screen_page(page);
    register_quality_pages(page);
}

}  // namespace vamor::client
