/*
 * Attaches the administration pages to the main page: each page group registers itself, then two
 * hooks are filled so that code holding the page object can start the password dialog or the
 * second-password check.
 */
#include "client/pages/admin/admin_pages.hpp"

#include "client/pages/admin/account_pages.hpp"
#include "client/pages/admin/personal_pages.hpp"
#include "client/pages/admin/security_page.hpp"
#include "client/pages/admin/update_pages.hpp"
#include "client/pages/admin/village_page.hpp"
#include "client/shell/main_page.hpp"

namespace vamor::client {

void register_admin_pages(MainPage& page) {
    admin::register_logs_page(page);
    admin::register_users_page(page);
    admin::register_security_page(page);
    admin::register_village_page(page);
    admin::register_personal_pages(page);
    admin::register_update_pages(page);
    // Both hooks keep a reference to `page`, not a copy.
    page.hooks.change_password_dialog = [&page] { change_password_dialog(page); };
    page.hooks.ensure_portal_unlocked = [&page] { return ensure_portal_unlocked(page); };
}

}  // namespace vamor::client
