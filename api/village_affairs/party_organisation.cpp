/*
 * Sets up the party organisation module in one call: the schema step for its tables is added
 * first, then the routes for roster, branches and awards.
 */
#include "api/village_affairs/party_organisation.hpp"

#include "api/schema/party_schema.hpp"
#include "api/village_affairs/party_awards.hpp"
#include "api/village_affairs/party_branches.hpp"
#include "api/village_affairs/party_roster.hpp"

namespace vamor::api {

void register_party_organisation(App& app, const Services& s) {
    s.add_schema_step("party_tables", ensure_party_tables);  // the same step as the register's party members
    register_party_roster(app, s);
    register_party_branches(app, s);
    register_party_awards(app, s);
}

}  // namespace vamor::api
