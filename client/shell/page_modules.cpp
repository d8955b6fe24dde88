/*
 * Pairs each module's path text with its install function in one constant table and hands that
 * table out as a read-only view, so a caller can walk it without including the page headers.
 */
#include "client/shell/page_modules.hpp"

#include <array>

#include "client/list_page/list_page.hpp"
#include "client/pages/admin/admin_pages.hpp"
#include "client/pages/assistant_tools/assistant_tools_pages.hpp"
#include "client/pages/households_residents/households_residents_pages.hpp"
#include "client/pages/insurance/check_page.hpp"
#include "client/pages/village_affairs/village_affairs_pages.hpp"
#include "client/pages/village_affairs/organisation_pages.hpp"

namespace vamor::client {
namespace {

// The length is deduced from the rows, so a new module needs its header above and one row here.
constexpr std::array kPageModules{
    PageModule{"list_page", register_list_pages},
    PageModule{"pages/households_residents", register_households_residents_pages},
    PageModule{"pages/village_affairs", register_village_affairs_pages},
    PageModule{"pages/village_affairs/organisation_pages", register_organisation_pages},
    PageModule{"pages/insurance", register_check_page},
    PageModule{"pages/admin", register_admin_pages},
    PageModule{"pages/assistant_tools", register_assistant_tools_pages},
};

}  // namespace

// The span points into static storage, so it stays valid for the whole run.
std::span<const PageModule> page_modules() { return kPageModules; }

}  // namespace vamor::client
