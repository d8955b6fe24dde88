/*
 * Joins three route groups into one module, so the caller registers them with a single call.
 */
#include "api/admin/org_security_backups.hpp"

#include "api/admin/backups.hpp"
#include "api/admin/org_security.hpp"
#include "api/admin/restore_clear.hpp"

namespace vamor::api {

void register_org_security_backups(App& app, const Services& s) {
    register_org_security(app, s);
    register_backups(app, s);
    register_restore_clear(app, s);
}

}  // namespace vamor::api
